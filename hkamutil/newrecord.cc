// Checking the fields of a new record and adding it through the dispatcher.

#include "hkamutil/newrecord.h"

#include <array>
#include <span>

#include "records/records.h"
#include "hkam/hkam.h"

namespace hkamutil {
namespace {

std::string field_name(std::string_view column, bool option_names) {
  if (!option_names) return std::string(column);
  std::string option = "--";
  for (const char c : column)
    option.push_back(c == '_' ? '-' : c);
  return option;
}

std::string too_long(std::string_view column, bool option_names, std::size_t limit) {
  return field_name(column, option_names) + " is longer than " + std::to_string(limit) +
         " characters";
}

// A flag cell: "0", "1", or empty (not given).
std::optional<bool> parse_flag(const std::optional<std::string>& text) {
  if (!text || text->empty() || *text == "0") return false;
  if (*text == "1") return true;
  return std::nullopt;
}

template <std::size_t N>
bool fits(std::string_view text) {
  TextField<N> field{};
  return records::set_text(field, text);
}

}  // namespace

std::optional<std::uint32_t> parse_number(std::string_view text, std::uint32_t max) {
  unsigned base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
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

std::string validate(Kind kind, const FieldTexts& texts, bool option_names, NewRecord& record) {
  record = NewRecord{};
  if (texts.name.empty()) return "the name is empty";
  if (kind == Kind::kUser) {
    if (!fits<records::kUserNameWidth>(texts.name)) {
      return "the name '" + texts.name + "' is longer than " +
             std::to_string(records::kUserNameWidth - 1) + " characters";
    }
  } else if (texts.name.size() >= kHkamKeySize || texts.name.find('\0') != std::string::npos) {
    return "the name '" + texts.name + "' is longer than " + std::to_string(kHkamKeySize - 1) +
           " characters";
  }
  record.name = texts.name;

  if (texts.level && !texts.level->empty()) {
    if (texts.level->size() != 1) {
      return field_name("level", option_names) + " must be one character, not '" + *texts.level +
             "'";
    }
    record.level = (*texts.level)[0];
  }
  if (texts.caller_no && !texts.caller_no->empty()) {
    const auto number = parse_number(*texts.caller_no, 0xFFFFFFFFu);
    if (!number) {
      return field_name("caller_no", option_names) +
             " must be a number from 0 to 4294967295, not '" + *texts.caller_no + "'";
    }
    record.caller_no = *number;
  }
  const auto deleted = parse_flag(texts.deleted);
  if (!deleted) return field_name("deleted", option_names) + " must be 0 or 1";
  record.deleted = *deleted;
  const auto banned = parse_flag(texts.banned);
  if (!banned) return field_name("banned", option_names) + " must be 0 or 1";
  record.banned = *banned;

  if (texts.home) {
    if (!fits<31>(*texts.home)) return too_long("home", option_names, 30);
    record.home = *texts.home;
  }
  if (texts.phone) {
    if (!fits<11>(*texts.phone)) return too_long("phone", option_names, 10);
    record.phone = *texts.phone;
  }
  return {};
}

int add_record(Database& database, const NewRecord& record, bool no_reuse) {
  struct HKAM* handle = database.handle();
  database.set_key(record.name);
  if (database.kind() == Kind::kUser) {
    USER_RECORD user{};
    records::set_text(user.USER_NAME, record.name);
    user.USER_PRIVEL = static_cast<std::int8_t>(record.level);
    user.USER_CALLER_NO = record.caller_no;
    user.USER_DELETED = record.deleted ? 1 : 0;
    user.USER_BANNED = record.banned ? 1 : 0;
    records::set_text(user.USER_HOME, record.home);
    records::set_text(user.USER_PHONE, record.phone);
    records::encode(user, std::span<std::uint8_t, records::kUserRecordSize>(
                              handle->USER_REC, records::kUserRecordSize));
  } else {
    USER_MSG_RECORD message{};
    message.USER_MSG_CALLER_NO = record.caller_no;
    message.USER_MSG_DELETED = record.deleted ? 1 : 0;
    message.USER_MSG_BANNED = record.banned ? 1 : 0;
    records::encode(message, std::span<std::uint8_t, records::kUserMsgRecordSize>(
                                 handle->USER_MSG_REC, records::kUserMsgRecordSize));
    handle->BINARY_KEY = record.caller_no;
  }
  return HKAM(no_reuse ? kHkamAddNoScan : kHkamAdd, handle);
}

}  // namespace hkamutil
