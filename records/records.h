// The board's three fixed-length records, as they lie in its files.
//
// Every record is packed without gaps, numbers are little-endian, and a text
// field of width N holds a zero-terminated text of at most N - 1 characters.
// Records are never moved between memory and disk by casting a struct: the
// encode and decode functions below place each field at its offset, whatever
// the host's struct layout. A record that this system builds is cleared to
// zero bytes first (value-initialise the struct), so every byte after a text's
// terminator is zero.
//
// USER_RECORD, 176 bytes: one caller in the user database (USER.CTL).
//   offset size field
//        0    1 USER_DELETED       0 live, non-zero deleted
//        1   31 USER_NAME          text; the database's string key
//       32    9 USER_FIRST_DATE    text
//       41    6 USER_FIRST_TIME    text
//       47    9 USER_LAST_DATE     text
//       56    6 USER_LAST_TIME     text
//       62    2 USER_CREDIT        u16
//       64    2 USER_CHARGES       u16
//       66    2 USER_TIMES_ON      u16
//       68    1 USER_BANNED        non-zero: delete refuses the record
//       69    1 USER_EXPERT
//       70    1 USER_MORE
//       71   31 USER_HOME          text
//      102   11 USER_PHONE         text
//      113   21 USER_PASSWORD      text; never read or written by this system
//      134    1 USER_PRIVEL        signed char: the access level letter
//      135    2 USER_CALLS         u16
//      137    2 USER_ACCUM_TIME    u16
//      139    1 USER_PROTOCOL      signed char
//      140    2 USER_SCREEN_LGTH   u16
//      142    2 USER_UPLOAD_K      u16
//      144    2 USER_UPLOAD_FILES  u16
//      146    2 USER_DNLOAD_K      u16
//      148    2 USER_DNLOAD_FILES  u16
//      150    4 USER_CALLER_NO     u32; matched by the read by hash code
//      154    2 USER_HASH_CODE     u16; the key hash stored by an add
//      156   20 USER_FILLER        reserved, kept unchanged
//
// USER_MSG_RECORD, 16 bytes: the messages one caller has read.
//        0    1 USER_MSG_DELETED      0 live, non-zero deleted
//        1    2 USER_MSG_PRIOR_READ   u16
//        3    2 USER_MSG_HIGHEST_READ u16
//        5    4 USER_MSG_CALLER_NO    u32; the database's binary key
//        9    2 USER_MSG_HASH_CODE    u16
//       11    1 USER_MSG_BANNED
//       12    4 USER_MSG_FILLER       reserved
//
// MSG_RECORD, 128 bytes: one message header in a message base's MESSAGE.CTL.
//        0    1 MSG_DELETED
//        1    2 MSG_NUMBER     s16
//        3   31 MSG_SENDER     text
//       34   31 MSG_ADDRESSEE  text
//       65   31 MSG_TOPIC      text
//       96    9 MSG_DATE       text, 8 characters: " 8-27-89"
//      105    2 MSG_DEST_NET   s16
//      107    6 MSG_TIME       text, 5 characters: "14:07"
//      113    1 MSG_WEEKDAY    1 Sunday .. 7 Saturday
//      114    2 MSG_FILLER     reserved
//      116    2 MSG_DEST_NODE  s16
//      118    1 MSG_PERM_PRIV
//      119    1 MSG_RECEIVED
//      120    6 MSG_REPLY_NO   three s16
//      126    2 MSG_ORIG_NO    s16
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace records {

// Record sizes and the offsets that code outside this module reads directly
// from raw record images (the record manager works on bytes).
inline constexpr std::size_t kUserRecordSize = 176;
inline constexpr std::size_t kUserMsgRecordSize = 16;
inline constexpr std::size_t kMsgRecordSize = 128;

inline constexpr std::size_t kUserDeletedOffset = 0;
inline constexpr std::size_t kUserNameOffset = 1;
inline constexpr std::size_t kUserNameWidth = 31;
inline constexpr std::size_t kUserBannedOffset = 68;
inline constexpr std::size_t kUserPrivelOffset = 134;
inline constexpr std::size_t kUserCallerNoOffset = 150;
inline constexpr std::size_t kUserHashCodeOffset = 154;

inline constexpr std::size_t kUserMsgDeletedOffset = 0;
inline constexpr std::size_t kUserMsgCallerNoOffset = 5;
inline constexpr std::size_t kUserMsgHashCodeOffset = 9;
inline constexpr std::size_t kUserMsgBannedOffset = 11;

}  // namespace records

using INTEGER = std::uint16_t;
using LONGINTEGER = std::uint32_t;
using BOOLEAN = std::uint8_t;
using BYTE = std::uint8_t;
using STRING = std::uint8_t;

// A text field of width N: the text and its terminator, zero-padded.
template <std::size_t N>
using TextField = std::array<char, N>;

struct USER_RECORD {
  BYTE USER_DELETED;
  TextField<31> USER_NAME;
  TextField<9> USER_FIRST_DATE;
  TextField<6> USER_FIRST_TIME;
  TextField<9> USER_LAST_DATE;
  TextField<6> USER_LAST_TIME;
  INTEGER USER_CREDIT;
  INTEGER USER_CHARGES;
  INTEGER USER_TIMES_ON;
  BOOLEAN USER_BANNED;
  BOOLEAN USER_EXPERT;
  BOOLEAN USER_MORE;
  TextField<31> USER_HOME;
  TextField<11> USER_PHONE;
  TextField<21> USER_PASSWORD;
  std::int8_t USER_PRIVEL;
  INTEGER USER_CALLS;
  INTEGER USER_ACCUM_TIME;
  std::int8_t USER_PROTOCOL;
  INTEGER USER_SCREEN_LGTH;
  INTEGER USER_UPLOAD_K;
  INTEGER USER_UPLOAD_FILES;
  INTEGER USER_DNLOAD_K;
  INTEGER USER_DNLOAD_FILES;
  LONGINTEGER USER_CALLER_NO;
  INTEGER USER_HASH_CODE;
  std::array<std::int8_t, 20> USER_FILLER;

  bool operator==(const USER_RECORD&) const = default;
};

struct USER_MSG_RECORD {
  BYTE USER_MSG_DELETED;
  INTEGER USER_MSG_PRIOR_READ;
  INTEGER USER_MSG_HIGHEST_READ;
  LONGINTEGER USER_MSG_CALLER_NO;
  INTEGER USER_MSG_HASH_CODE;
  BOOLEAN USER_MSG_BANNED;
  std::array<std::int8_t, 4> USER_MSG_FILLER;

  bool operator==(const USER_MSG_RECORD&) const = default;
};

struct MSG_RECORD {
  BYTE MSG_DELETED;
  std::int16_t MSG_NUMBER;
  TextField<31> MSG_SENDER;
  TextField<31> MSG_ADDRESSEE;
  TextField<31> MSG_TOPIC;
  TextField<9> MSG_DATE;
  std::int16_t MSG_DEST_NET;
  TextField<6> MSG_TIME;
  BYTE MSG_WEEKDAY;
  std::array<std::int8_t, 2> MSG_FILLER;
  std::int16_t MSG_DEST_NODE;
  BOOLEAN MSG_PERM_PRIV;
  BOOLEAN MSG_RECEIVED;
  std::array<std::int16_t, 3> MSG_REPLY_NO;
  std::int16_t MSG_ORIG_NO;

  bool operator==(const MSG_RECORD&) const = default;
};

namespace records {

void encode(const USER_RECORD& record, std::span<std::uint8_t, kUserRecordSize> out);
void encode(const USER_MSG_RECORD& record, std::span<std::uint8_t, kUserMsgRecordSize> out);
void encode(const MSG_RECORD& record, std::span<std::uint8_t, kMsgRecordSize> out);

void decode(std::span<const std::uint8_t, kUserRecordSize> in, USER_RECORD& record);
void decode(std::span<const std::uint8_t, kUserMsgRecordSize> in, USER_MSG_RECORD& record);
void decode(std::span<const std::uint8_t, kMsgRecordSize> in, MSG_RECORD& record);

// Puts text into a field of width N with its terminator, the rest zero.
// Returns false, and leaves the field unchanged, when text is longer than
// N - 1 characters or holds a zero byte: texts are refused, never cut.
template <std::size_t N>
bool set_text(TextField<N>& field, std::string_view text) {
  if (text.size() >= N || text.find('\0') != std::string_view::npos) return false;
  field.fill('\0');
  text.copy(field.data(), text.size());
  return true;
}

// The text of a field up to its terminator, or the whole field when a damaged
// record has no terminator in it.
template <std::size_t N>
std::string_view get_text(const TextField<N>& field) {
  std::size_t length = 0;
  while (length < N && field[length] != '\0')
    ++length;
  return {field.data(), length};
}

// A text of a record (or a name from a command line) as it may be shown on a
// terminal: a control character (below 0x20, and 0x7F) becomes \xNN, so that
// a topic or name a caller wrote cannot move the cursor or clear the sysop's
// screen; other bytes, the code page's letters and signs among them, stay.
std::string printable(std::string_view text);

// Little-endian access to raw record images, for code that works on bytes.
inline std::uint16_t get_u16(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}
inline std::uint32_t get_u32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(bytes[offset]) |
         (static_cast<std::uint32_t>(bytes[offset + 1]) << 8) |
         (static_cast<std::uint32_t>(bytes[offset + 2]) << 16) |
         (static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
}
inline void put_u16(std::span<std::uint8_t> bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<std::uint8_t>(value & 0xFF);
  bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}
inline void put_u32(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) {
    bytes[offset + i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
  }
}

// The USER_NAME of a raw USER_RECORD image, as get_text gives a field's
// text: up to its terminator, or all 31 bytes when a damaged record has none.
inline std::string_view user_name(std::span<const std::uint8_t> record) {
  const auto* field = reinterpret_cast<const char*>(record.data() + kUserNameOffset);
  std::size_t length = 0;
  while (length < kUserNameWidth && field[length] != '\0')
    ++length;
  return {field, length};
}

}  // namespace records
