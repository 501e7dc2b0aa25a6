// Encoding and decoding of the board's records.
//
// Each record's layout is written down once, as the list of its fields in file
// order (the lay_out_* functions). The same list drives the encoder, the
// decoder and a compile-time check that the fields add up to the record size,
// so the two directions can never disagree about an offset.
#include "records/records.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

namespace records {
namespace {

// Visits the fields of a record in the order they lie in the file. Record is
// the struct, const for encoding; visit is called once per field.
template <typename Record, typename Visit>
constexpr void lay_out_user(Record& r, Visit& visit) {
  visit(r.USER_DELETED);
  visit(r.USER_NAME);
  visit(r.USER_FIRST_DATE);
  visit(r.USER_FIRST_TIME);
  visit(r.USER_LAST_DATE);
  visit(r.USER_LAST_TIME);
  visit(r.USER_CREDIT);
  visit(r.USER_CHARGES);
  visit(r.USER_TIMES_ON);
  visit(r.USER_BANNED);
  visit(r.USER_EXPERT);
  visit(r.USER_MORE);
  visit(r.USER_HOME);
  visit(r.USER_PHONE);
  visit(r.USER_PASSWORD);
  visit(r.USER_PRIVEL);
  visit(r.USER_CALLS);
  visit(r.USER_ACCUM_TIME);
  visit(r.USER_PROTOCOL);
  visit(r.USER_SCREEN_LGTH);
  visit(r.USER_UPLOAD_K);
  visit(r.USER_UPLOAD_FILES);
  visit(r.USER_DNLOAD_K);
  visit(r.USER_DNLOAD_FILES);
  visit(r.USER_CALLER_NO);
  visit(r.USER_HASH_CODE);
  visit(r.USER_FILLER);
}

template <typename Record, typename Visit>
constexpr void lay_out_user_msg(Record& r, Visit& visit) {
  visit(r.USER_MSG_DELETED);
  visit(r.USER_MSG_PRIOR_READ);
  visit(r.USER_MSG_HIGHEST_READ);
  visit(r.USER_MSG_CALLER_NO);
  visit(r.USER_MSG_HASH_CODE);
  visit(r.USER_MSG_BANNED);
  visit(r.USER_MSG_FILLER);
}

template <typename Record, typename Visit>
constexpr void lay_out_msg(Record& r, Visit& visit) {
  visit(r.MSG_DELETED);
  visit(r.MSG_NUMBER);
  visit(r.MSG_SENDER);
  visit(r.MSG_ADDRESSEE);
  visit(r.MSG_TOPIC);
  visit(r.MSG_DATE);
  visit(r.MSG_DEST_NET);
  visit(r.MSG_TIME);
  visit(r.MSG_WEEKDAY);
  visit(r.MSG_FILLER);
  visit(r.MSG_DEST_NODE);
  visit(r.MSG_PERM_PRIV);
  visit(r.MSG_RECEIVED);
  visit(r.MSG_REPLY_NO);
  visit(r.MSG_ORIG_NO);
}

// Every field is an 8-, 16- or 32-bit integer, or an array of them; its file
// width is the sum of its elements' widths, with no gaps.
template <typename T>
concept FieldScalar = std::is_integral_v<T> &&(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4);

struct Measure {
  std::size_t size = 0;
  template <FieldScalar T>
  constexpr void operator()(const T&) {
    size += sizeof(T);
  }
  template <typename T, std::size_t N>
  constexpr void operator()(const std::array<T, N>& field) {
    for (const T& element : field)
      (*this)(element);
  }
};

class Encoder {
 public:
  explicit Encoder(std::span<std::uint8_t> out) : out_(out) {}
  template <FieldScalar T>
  void operator()(const T& value) {
    using U = std::make_unsigned_t<T>;
    const auto bits = static_cast<U>(value);
    if constexpr (sizeof(T) == 1) {
      out_[pos_] = bits;
    } else if constexpr (sizeof(T) == 2) {
      put_u16(out_, pos_, bits);
    } else {
      put_u32(out_, pos_, bits);
    }
    pos_ += sizeof(T);
  }
  template <typename T, std::size_t N>
  void operator()(const std::array<T, N>& field) {
    for (const T& element : field)
      (*this)(element);
  }

 private:
  std::span<std::uint8_t> out_;
  std::size_t pos_ = 0;
};

class Decoder {
 public:
  explicit Decoder(std::span<const std::uint8_t> in) : in_(in) {}
  template <FieldScalar T>
  void operator()(T& value) {
    if constexpr (sizeof(T) == 1) {
      value = static_cast<T>(in_[pos_]);
    } else if constexpr (sizeof(T) == 2) {
      value = static_cast<T>(get_u16(in_, pos_));
    } else {
      value = static_cast<T>(get_u32(in_, pos_));
    }
    pos_ += sizeof(T);
  }
  template <typename T, std::size_t N>
  void operator()(std::array<T, N>& field) {
    for (T& element : field)
      (*this)(element);
  }

 private:
  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
};

// The file width of a record as its field list lays it out.
template <typename Record>
consteval std::size_t laid_out_size(void (*lay_out)(const Record&, Measure&)) {
  const Record r{};
  Measure m;
  lay_out(r, m);
  return m.size;
}
static_assert(laid_out_size<USER_RECORD>(lay_out_user) == kUserRecordSize);
static_assert(laid_out_size<USER_MSG_RECORD>(lay_out_user_msg) == kUserMsgRecordSize);
static_assert(laid_out_size<MSG_RECORD>(lay_out_msg) == kMsgRecordSize);

}  // namespace

void encode(const USER_RECORD& record, std::span<std::uint8_t, kUserRecordSize> out) {
  Encoder e(out);
  lay_out_user(record, e);
}
void encode(const USER_MSG_RECORD& record, std::span<std::uint8_t, kUserMsgRecordSize> out) {
  Encoder e(out);
  lay_out_user_msg(record, e);
}
void encode(const MSG_RECORD& record, std::span<std::uint8_t, kMsgRecordSize> out) {
  Encoder e(out);
  lay_out_msg(record, e);
}

void decode(std::span<const std::uint8_t, kUserRecordSize> in, USER_RECORD& record) {
  Decoder d(in);
  lay_out_user(record, d);
}
void decode(std::span<const std::uint8_t, kUserMsgRecordSize> in, USER_MSG_RECORD& record) {
  Decoder d(in);
  lay_out_user_msg(record, d);
}
void decode(std::span<const std::uint8_t, kMsgRecordSize> in, MSG_RECORD& record) {
  Decoder d(in);
  lay_out_msg(record, d);
}

std::string printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      shown += "\\x";
      shown.push_back(kHex[byte >> 4]);
      shown.push_back(kHex[byte & 0x0F]);
    } else {
      shown.push_back(c);
    }
  }
  return shown;
}

}  // namespace records
