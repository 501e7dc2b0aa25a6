// The field tables of USER_RECORD and USER_MSG_RECORD, and the conversion of
// each field between its bytes and its text.

#include "hkamutil/fields.h"

#include <algorithm>
#include <array>
#include <optional>

#include "records/records.h"

namespace hkamutil {
namespace {

using enum FieldType;
using enum FieldRole;

// USER_RECORD (176 bytes), in the order of its JSON object.
constexpr std::array<Field, 26> kUserFields = {{
    {"name", kText, kKey, 1, 31},
    {"deleted", kFlag, kDeleted, 0, 1},
    {"banned", kFlag, kData, 68, 1},
    {"level", kLetter, kData, 134, 1},
    {"caller_no", kU32, kData, 150, 4},
    {"home", kText, kData, 71, 31},
    {"phone", kText, kData, 102, 11},
    {"hash_code", kU16, kHashCode, 154, 2},
    {"first_date", kText, kData, 32, 9},
    {"first_time", kText, kData, 41, 6},
    {"last_date", kText, kData, 47, 9},
    {"last_time", kText, kData, 56, 6},
    {"credit", kU16, kData, 62, 2},
    {"charges", kU16, kData, 64, 2},
    {"times_on", kU16, kData, 66, 2},
    {"expert", kFlag, kData, 69, 1},
    {"more", kFlag, kData, 70, 1},
    {"calls", kU16, kData, 135, 2},
    {"accum_time", kU16, kData, 137, 2},
    {"protocol", kLetter, kData, 139, 1},
    {"screen_length", kU16, kData, 140, 2},
    {"upload_k", kU16, kData, 142, 2},
    {"upload_files", kU16, kData, 144, 2},
    {"download_k", kU16, kData, 146, 2},
    {"download_files", kU16, kData, 148, 2},
    {"password", kText, kPassword, 113, 21},
}};

// USER_MSG_RECORD (16 bytes), in the order of its JSON object.
constexpr std::array<Field, 6> kUserMsgFields = {{
    {"caller_no", kU32, kKey, 5, 4},
    {"deleted", kFlag, kDeleted, 0, 1},
    {"banned", kFlag, kData, 11, 1},
    {"hash_code", kU16, kHashCode, 9, 2},
    {"prior_read", kU16, kData, 1, 2},
    {"highest_read", kU16, kData, 3, 2},
}};

// Every field lies inside its record, and the user fields with the
// reserved bytes cover the record exactly once.
constexpr bool covers(std::span<const Field> fields, std::size_t size, std::size_t reserved) {
  // The counts are sized for the larger record, which also leaves room for the 16-byte kind.
  std::array<int, records::kUserRecordSize> uses{};
  for (const Field& field : fields) {
    // A field that overruns its record is refused before its bytes are counted, so the index into
    // `uses` stays in bounds.
    if (field.offset + field.width > size) return false;
    for (std::size_t i = 0; i < field.width; ++i)
      ++uses[field.offset + i];
  }
  for (std::size_t i = 0; i < size; ++i) {
    // The reserved bytes must be the last ones of the record and belong to no field. With size 176
    // and reserved 20, bytes 0 to 155 need a count of 1 and bytes 156 to 175 a count of 0, so an
    // overlap fails as a gap does.
    if (uses[i] != (i >= size - reserved ? 0 : 1)) return false;
  }
  return true;
}
// hash_code, at 154 with width 2, ends the used part at 156, and 176 - 156 leaves the 20 reserved
// bytes. Moving or widening a field without adjusting its neighbours stops the build here.
static_assert(covers(kUserFields, records::kUserRecordSize, 20));
static_assert(covers(kUserMsgFields, records::kUserMsgRecordSize, 4));

// Ends a refusal with the refused value, or with nothing for a password, so that callers can
// append it without looking at the role.
std::string quoted(const Field& field, std::string_view value) {
  return field.role == kPassword ? std::string() : ", not '" + std::string(value) + "'";
}

}  // namespace

// The spans view constant tables, so they and the pointers find_field takes from them stay valid
// for the whole run.
std::span<const Field> fields_of(Kind kind) {
  if (kind == Kind::kUserMsg) return kUserMsgFields;
  return kUserFields;
}

// The match is exact, in the column spelling: "caller_no" is found, "caller-no" is not.
const Field* find_field(Kind kind, std::string_view name) {
  for (const Field& field : fields_of(kind)) {
    if (field.name == name) return &field;
  }
  return nullptr;
}

std::string field_label(const Field& field, bool option_names) {
  if (!option_names) return std::string(field.name);
  std::string option = "--";
  for (const char c : field.name)
    option.push_back(c == '_' ? '-' : c);
  return option;
}

// Signs, spaces and trailing characters make the whole text no number. Leading zeros are allowed
// and stay decimal, so "010" is 10.
std::optional<std::uint32_t> parse_number(std::string_view text, std::uint32_t max) {
  unsigned base = 10;
  // At least one character must follow the prefix. A bare "0x" is therefore read as decimal and
  // fails at the 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  // Before each step the value is at most `max`, so even 0xFFFFFFFF * 16 + 15 fits in 64 bits. The
  // check inside the loop keeps it so, however long the text is: with a max of 65535, "65536" is
  // refused when 6553 * 10 + 6 is reached.
  std::uint64_t value = 0;
  for (const char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * base + digit;
    if (value > max) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// Every check of a value comes before the first write to the record, which is what leaves a
// refused record untouched. The role matters here only for hiding a password: the deleted flag and
// the hash code would be stored like other fields, so keeping them from being set is up to the
// caller.
std::string store_field(const Field& field, std::string_view value, CodePage page,
                        bool option_names, std::span<std::uint8_t> record) {
  const std::string label = field_label(field, option_names);
  // The record must reach at least to offset + width, since subspan does not check it. A full
  // record image of the field's own kind is enough.
  std::span<std::uint8_t> at = record.subspan(field.offset, field.width);
  switch (field.type) {
    case kText:
    case kLetter: {
      std::string bytes;
      // The length checks below count the converted bytes, which are what the record holds, not
      // the UTF-8 bytes of the value.
      if (const std::string problem = from_utf8(value, page, bytes); !problem.empty()) {
        // The problem would quote a letter of the password.
        if (field.role == kPassword) return label + " is no text of the code page";
        return label + " " + problem;
      }
      // field_value stops at the first zero byte, so whatever followed one inside a text would be
      // stored but no longer shown.
      if (bytes.find('\0') != std::string::npos) return label + " holds a zero byte";
      if (field.type == kLetter) {
        if (bytes.size() > 1) return label + " must be one character" + quoted(field, value);
        // An empty letter is stored as a zero byte, which field_value turns back into an empty
        // text.
        at[0] = bytes.empty() ? 0 : static_cast<std::uint8_t>(bytes[0]);
        return {};
      }
      // Equality is refused too, because one byte is kept for the terminator: a field of width 31
      // takes at most 30 bytes.
      if (bytes.size() >= field.width) return longer_than(field, option_names);
      // The fill supplies the terminator and clears the rest of a longer earlier text; without it,
      // "JO" written over "SAM PLE" would read back as "JOM PLE".
      std::fill(at.begin(), at.end(), std::uint8_t{0});
      std::copy(bytes.begin(), bytes.end(), at.begin());
      return {};
    }
    case kFlag:
      if (value != "0" && value != "1") return label + " must be 0 or 1" + quoted(field, value);
      at[0] = value == "1" ? 1 : 0;
      return {};
    case kU16:
    case kU32: {
      const std::uint32_t max = field.type == kU16 ? 0xFFFFu : 0xFFFFFFFFu;
      const auto number = parse_number(value, max);
      if (!number) {
        return label + " must be a number from 0 to " + std::to_string(max) + quoted(field, value);
      }
      if (field.type == kU16) {
        // The put functions take the whole record and the field's offset, not the narrowed span
        // `at`.
        records::put_u16(record, field.offset, static_cast<std::uint16_t>(*number));
      } else {
        records::put_u32(record, field.offset, *number);
      }
      return {};
    }
  }
  return {};
}

std::string longer_than(const Field& field, bool option_names) {
  return field_label(field, option_names) + " is longer than " + std::to_string(field.width - 1) +
         " characters";
}

std::string field_value(const Field& field, std::span<const std::uint8_t> record, CodePage page) {
  const std::span<const std::uint8_t> at = record.subspan(field.offset, field.width);
  switch (field.type) {
    case kText: {
      std::size_t length = 0;
      // The bound keeps a text without a terminator from running on into the next field.
      while (length < at.size() && at[length] != 0)
        ++length;
      return to_utf8(std::string_view(reinterpret_cast<const char*>(at.data()), length), page);
    }
    case kLetter:
      if (at[0] == 0) return {};
      return to_utf8(std::string_view(reinterpret_cast<const char*>(at.data()), 1), page);
    case kFlag:
      return at[0] != 0 ? "1" : "0";
    case kU16:
    case kU32:
      return std::to_string(field_number(field, record));
  }
  return {};
}

std::uint32_t field_number(const Field& field, std::span<const std::uint8_t> record) {
  switch (field.type) {
    case kU16:
      return records::get_u16(record, field.offset);
    case kU32:
      return records::get_u32(record, field.offset);
    case kFlag:
      return record[field.offset] != 0 ? 1 : 0;
    // A letter yields its byte; a text field would yield only its first byte.
    default:
      return record[field.offset];
  }
}

}  // namespace hkamutil
