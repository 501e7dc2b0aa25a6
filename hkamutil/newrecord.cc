// Checking the fields of a new record and adding it through the dispatcher.

#include "hkamutil/newrecord.h"

#include <cstring>
#include <span>

#include "hkam/hkam.h"

namespace hkamutil {

// Turns the texts of one new record into a zero-filled image and hands that to the record manager.
// validate makes the checks and fills the NewRecord without touching a database, while add_record
// checks nothing, so it should get only a record for which validate returned an empty text.
// unmatchable_name just gives a reason; validate decides whether it refuses the name.
std::string unmatchable_name(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      return std::string("holds the control character 0x") + kHex[byte >> 4] + kHex[byte & 0x0F];
    }
  }
  if (name.starts_with(' ')) return "begins with a blank";
  if (name.ends_with(' ')) return "ends with a blank";
  if (name.find("  ") != std::string_view::npos) return "holds two blanks in a row";
  return {};
}

std::string validate(Kind kind, const FieldTexts& texts, CodePage page, bool option_names,
                     bool any_name, NewRecord& record) {
  // After a failure the record may be partly filled, so it must not be added.
  record = NewRecord{};
  if (texts.name.empty()) return "the name is empty";
  std::string name;
  if (const std::string problem = from_utf8(texts.name, page, name); !problem.empty()) {
    return "the name '" + texts.name + "' " + problem;
  }
  // One byte of the width stays free, so the zeroed image ends the name: the copy below adds no
  // zero byte. The limit counts bytes after conversion to the code page.
  const std::size_t limit = kind == Kind::kUser ? records::kUserNameWidth - 1 : kHkamKeySize - 1;
  if (name.size() > limit) {
    return "the name '" + texts.name + "' is longer than " + std::to_string(limit) + " characters";
  }
  // The record keeps the name up to its first zero byte, so it would be stored
  // as another name.
  if (name.find('\0') != std::string::npos) {
    return "the name '" + texts.name + "' holds a zero byte, which would end it in the record";
  }
  // any_name lifts this check alone; the empty, length and zero byte checks above hold regardless.
  if (const std::string why = unmatchable_name(name); !why.empty() && !any_name) {
    return "the name '" + texts.name + "' " + why + ", so a board can never match it" +
           " (--any-name takes it as it is)";
  }
  record.name = name;
  const std::span<std::uint8_t> image(record.image.data(),
                                      static_cast<std::size_t>(layout_of(kind).record_size));
  if (kind == Kind::kUser) {
    std::memcpy(image.data() + records::kUserNameOffset, name.data(), name.size());
  }
  for (const auto& [field, value] : texts.values) {
    // A field not given keeps its zero bytes.
    if (value.empty()) continue;
    if (const std::string problem = store_field(*field, value, page, option_names, image);
        !problem.empty()) {
      return problem;
    }
  }
  return {};
}

int add_record(Database& database, const NewRecord& record, bool no_reuse) {
  struct HKAM* handle = database.handle();
  database.set_key(record.name);
  if (database.kind() == Kind::kUser) {
    std::memcpy(handle->USER_REC, record.image.data(), records::kUserRecordSize);
  } else {
    std::memcpy(handle->USER_MSG_REC, record.image.data(), records::kUserMsgRecordSize);
    // The binary key is read back from the image, so key and stored caller number agree; it is 0
    // when none was given.
    handle->BINARY_KEY = records::get_u32(record.image, records::kUserMsgCallerNoOffset);
  }
  return HKAM(no_reuse ? kHkamAddNoScan : kHkamAdd, handle);
}

}  // namespace hkamutil
