// Text, JSON and CSV forms of the two record kinds.

#include "hkamutil/render.h"

#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "hkamutil/console.h"
#include "hkamutil/csv.h"
#include "hkamutil/fields.h"
#include "records/records.h"

namespace hkamutil {
namespace {

using Json = nlohmann::ordered_json;

// The bytes must hold at least a whole user record: first<N>() on a shorter span is undefined
// behaviour, not an error that a caller could catch. Bytes past the record size are ignored.
USER_RECORD decode_user(std::span<const std::uint8_t> bytes) {
  USER_RECORD user{};
  records::decode(bytes.first<records::kUserRecordSize>(), user);
  return user;
}

// Needs a whole usermsg record, on the same terms as decode_user.
USER_MSG_RECORD decode_message(std::span<const std::uint8_t> bytes) {
  USER_MSG_RECORD message{};
  records::decode(bytes.first<records::kUserMsgRecordSize>(), message);
  return message;
}

// A one-character field: empty when it holds 0.
std::string letter(std::int8_t value, CodePage page) {
  // The field is a signed byte; the cast to char keeps its bit pattern, so a negative value
  // reaches to_utf8 as the byte 0x80 to 0xFF that the code page maps.
  return value == 0 ? std::string() : to_utf8(std::string(1, static_cast<char>(value)), page);
}

template <std::size_t N>
std::string text(const TextField<N>& field, CodePage page) {
  return to_utf8(records::get_text(field), page);
}

// Pads with blanks on the left when right is set, else on the right: "42" at width 6 becomes four
// blanks and "42". Width counts bytes.
std::string padded(std::string value, std::size_t width, bool right) {
  // A value as wide as the column or wider comes back uncut; without this return the unsigned
  // subtraction below would wrap to a huge pad.
  if (value.size() >= width) return value;
  const std::string pad(width - value.size(), ' ');
  return right ? pad + value : value + pad;
}

// The one gate for the password in CSV and JSON. record_text does not walk the field table and
// tests options.passwords itself, so a further hidden field has to be handled there too.
bool shown(const Field& field, const RenderOptions& options) {
  return field.role != FieldRole::kPassword || options.passwords;
}

// The columns of a CSV row: the usual ones, or with all_fields every member
// of the JSON object; the password last when asked for.
std::vector<const Field*> csv_fields(Kind kind, const RenderOptions& options) {
  // The pointers outlive this call, so find_field and fields_of must hand out fields in lasting
  // storage.
  std::vector<const Field*> fields;
  if (kind == Kind::kUser && !options.all_fields) {
    for (const std::string_view name :
         {"name", "level", "caller_no", "deleted", "banned", "home", "phone", "password"}) {
      // The result is dereferenced unchecked: each name listed above must be in the user kind's
      // field table.
      const Field* field = find_field(kind, name);
      if (shown(*field, options)) fields.push_back(field);
    }
    return fields;
  }
  // A usermsg database always comes here, so all_fields makes no difference to its columns.
  for (const Field& field : fields_of(kind)) {
    if (shown(field, options)) fields.push_back(&field);
  }
  return fields;
}

// Heading and rows both ask this, which keeps the record number either in both or in neither. A
// user database's usual columns go without it.
bool csv_has_record(Kind kind, const RenderOptions& options) {
  return kind == Kind::kUserMsg || options.all_fields;
}

}  // namespace

std::string hex16(std::uint16_t value) {
  // "0x", four digits and the terminator take 7 of the 8 bytes; 0x2F gives "0x002F".
  std::array<char, 8> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "0x%04X", static_cast<unsigned>(value));
  return buffer.data();
}

std::string record_text(Kind kind, const RecordImage& record, const RenderOptions& options) {
  const CodePage page = options.page;
  // Labels stand in a column wide enough for the kind's longest label and a
  // blank (caller_no and hash_code, or highest_read), so the values line up.
  const std::size_t column = kind == Kind::kUserMsg ? 13 : 11;
  // The blank is added before padding, so even a label that fills the column stays apart from its
  // value: "highest_read" is 12 bytes, 13 with the blank.
  auto line = [column](std::string_view label, const std::string& value) {
    return padded(std::string(label) + " ", column, false) + printable(value) + "\n";
  };
  if (kind == Kind::kUserMsg) {
    const USER_MSG_RECORD message = decode_message(record.bytes);
    return line("record", std::to_string(record.number)) +
           line("caller_no", std::to_string(message.USER_MSG_CALLER_NO)) +
           line("deleted", message.USER_MSG_DELETED != 0 ? "yes" : "no") +
           line("banned", message.USER_MSG_BANNED != 0 ? "yes" : "no") +
           line("hash_code", hex16(message.USER_MSG_HASH_CODE)) +
           line("prior_read", std::to_string(message.USER_MSG_PRIOR_READ)) +
           line("highest_read", std::to_string(message.USER_MSG_HIGHEST_READ));
  }
  const USER_RECORD user = decode_user(record.bytes);
  std::string shown_text =
      line("record", std::to_string(record.number)) + line("name", text(user.USER_NAME, page)) +
      line("level", letter(user.USER_PRIVEL, page)) +
      line("caller_no", std::to_string(user.USER_CALLER_NO)) +
      line("deleted", user.USER_DELETED != 0 ? "yes" : "no") +
      line("banned", user.USER_BANNED != 0 ? "yes" : "no") +
      line("home", text(user.USER_HOME, page)) + line("phone", text(user.USER_PHONE, page)) +
      line("hash_code", hex16(user.USER_HASH_CODE));
  if (options.passwords) shown_text += line("password", text(user.USER_PASSWORD, page));
  return shown_text;
}

// The headings are spaced by hand to the widths in list_line; change both together.
std::string list_heading(Kind kind) {
  if (kind == Kind::kUserMsg) return "record  flags   caller_no  hash_code\n";
  return "record  flags  level   caller_no  name\n";
}

std::string list_line(Kind kind, const RecordImage& record, const RenderOptions& options) {
  // Both flags set give "DB"; neither gives "-", so the column is never blank.
  auto flags = [](bool deleted, bool banned) {
    std::string shown;
    if (deleted) shown.push_back('D');
    if (banned) shown.push_back('B');
    return shown.empty() ? std::string("-") : shown;
  };
  const std::string number = padded(std::to_string(record.number), 6, true);
  if (kind == Kind::kUserMsg) {
    const USER_MSG_RECORD message = decode_message(record.bytes);
    // The width of 12 includes the gap after the flags: a 32-bit caller number has at most 10
    // digits, which leaves at least two blanks.
    return number + "  " +
           padded(flags(message.USER_MSG_DELETED != 0, message.USER_MSG_BANNED != 0), 5, false) +
           padded(std::to_string(message.USER_MSG_CALLER_NO), 12, true) + "  " +
           hex16(message.USER_MSG_HASH_CODE) + "\n";
  }
  const USER_RECORD user = decode_user(record.bytes);
  // The name comes last and unpadded, so its length shifts no other column.
  return number + "  " + padded(flags(user.USER_DELETED != 0, user.USER_BANNED != 0), 5, false) +
         "  " + padded(printable(letter(user.USER_PRIVEL, options.page)), 5, false) + "  " +
         padded(std::to_string(user.USER_CALLER_NO), 10, true) + "  " +
         printable(text(user.USER_NAME, options.page)) + "\n";
}

std::string record_json(Kind kind, const RecordImage& record, int indent,
                        const RenderOptions& options) {
  // An ordered object keeps members as inserted, the record number and then the field table's
  // order, which the CSV columns under all_fields follow as well.
  Json json;
  json["record"] = record.number;
  for (const Field& field : fields_of(kind)) {
    if (!shown(field, options)) continue;
    const std::string name(field.name);
    // With no default case, a field type not listed here would silently leave its member out of
    // the object.
    switch (field.type) {
      case FieldType::kText:
      case FieldType::kLetter:
        json[name] = field_value(field, record.bytes, options.page);
        break;
      case FieldType::kFlag:
        json[name] = field_number(field, record.bytes) != 0;
        break;
      case FieldType::kU16:
      case FieldType::kU32:
        json[name] = field_number(field, record.bytes);
        break;
    }
  }
  // With the replace handler, bytes that are not UTF-8 do not make dump throw, as its strict
  // default would.
  return json.dump(indent, ' ', false, Json::error_handler_t::replace);
}

std::string csv_heading(Kind kind, const RenderOptions& options) {
  std::vector<std::string> names;
  if (csv_has_record(kind, options)) names.emplace_back("record");
  for (const Field* field : csv_fields(kind, options))
    names.emplace_back(field->name);
  return csv_row(names);
}

std::string csv_record(Kind kind, const RecordImage& record, const RenderOptions& options) {
  std::vector<std::string> values;
  if (csv_has_record(kind, options)) values.push_back(std::to_string(record.number));
  // Walks the same csv_fields list as csv_heading, so both must be given the same kind and options
  // for values to stand under their names.
  for (const Field* field : csv_fields(kind, options)) {
    values.push_back(field_value(*field, record.bytes, options.page));
  }
  return csv_row(values);
}

}  // namespace hkamutil
