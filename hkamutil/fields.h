// The fields of the two record kinds, named as the members of their JSON
// objects and the columns of their CSV rows, in that order, with their places
// in the record image. One table serves the output (list, get, find), the
// input (add, import) and the changes of `set`, so the three agree on every
// name, width and range. The option of a field is "--" and its name with '_'
// written '-' ("--caller-no").
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "hkamutil/base.h"
#include "hkamutil/codepage.h"

namespace hkamutil {

enum class FieldType {
  kText,    // a zero-terminated text of at most width - 1 bytes
  kFlag,    // one byte, 0 or 1 (any non-zero byte is shown as set)
  kLetter,  // one byte: one character, or empty for the zero byte
  kU16,     // little-endian unsigned
  kU32,
};

enum class FieldRole {
  kData,      // `set` may change it
  kKey,       // the record's key: USER_NAME, or USER_MSG_CALLER_NO
  kDeleted,   // the deleted flag, changed by delete and undelete only
  kHashCode,  // stored by the add; shown, never read in
  kPassword,  // USER_PASSWORD: shown and exported only when asked for
};

struct Field {
  std::string_view name;
  FieldType type;
  FieldRole role;
  std::size_t offset;
  std::size_t width;
};

// The kind's fields in the order of its JSON object (after `record`); a user
// record's password comes last.
std::span<const Field> fields_of(Kind kind);
// The field of that name, or nullptr.
const Field* find_field(Kind kind, std::string_view name);

// "--name-with-dashes" for option names, else the name itself.
std::string field_label(const Field& field, bool option_names);

// Checks `value` for the field and writes it into the record image: a text
// through the code page, zero-filled to the field's width; a flag 0 or 1; a
// letter of one character or empty; a number in decimal, or hexadecimal after
// 0x, within the field's range. Returns an empty text, or what is wrong,
// naming the field as an option or a column; nothing is written then. A
// password's value is never quoted in the message.
std::string store_field(const Field& field, std::string_view value, CodePage page,
                        bool option_names, std::span<std::uint8_t> record);

// What store_field says of a text too long for the field: "--home is longer
// than 30 characters".
std::string longer_than(const Field& field, bool option_names);

// The field's value as CSV and plain text show it: a text up to its
// terminator (the whole field when it has none) through the code page, a
// letter likewise, a flag "0" or "1", a number in decimal.
std::string field_value(const Field& field, std::span<const std::uint8_t> record, CodePage page);
// The field's number (flags 0 or 1, letters their byte).
std::uint32_t field_number(const Field& field, std::span<const std::uint8_t> record);

// A number in decimal, or in hexadecimal after 0x; nothing when the text is
// not one or exceeds `max`.
std::optional<std::uint32_t> parse_number(std::string_view text, std::uint32_t max);

}  // namespace hkamutil
