// Text, JSON and CSV forms of the two record kinds.

#include "hkamutil/render.h"

#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string_view>

#include "records/records.h"
#include "hkamutil/console.h"
#include "hkamutil/csv.h"

namespace hkamutil {
namespace {

using Json = nlohmann::ordered_json;

USER_RECORD decode_user(std::span<const std::uint8_t> bytes) {
  USER_RECORD user{};
  records::decode(bytes.first<records::kUserRecordSize>(), user);
  return user;
}

USER_MSG_RECORD decode_message(std::span<const std::uint8_t> bytes) {
  USER_MSG_RECORD message{};
  records::decode(bytes.first<records::kUserMsgRecordSize>(), message);
  return message;
}

// A one-character field: empty when it holds 0.
std::string letter(std::int8_t value) {
  return value == 0 ? std::string() : std::string(1, static_cast<char>(value));
}

template <std::size_t N>
std::string text(const TextField<N>& field) {
  return std::string(records::get_text(field));
}

std::string hex16(std::uint16_t value) {
  std::array<char, 8> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "0x%04X", static_cast<unsigned>(value));
  return buffer.data();
}

std::string flag(bool set) {
  return set ? "1" : "0";
}

std::string padded(std::string value, std::size_t width, bool right) {
  if (value.size() >= width) return value;
  const std::string pad(width - value.size(), ' ');
  return right ? pad + value : value + pad;
}

Json user_json(const RecordImage& record) {
  const USER_RECORD user = decode_user(record.bytes);
  Json json;
  json["record"] = record.number;
  json["name"] = text(user.USER_NAME);
  json["deleted"] = user.USER_DELETED != 0;
  json["banned"] = user.USER_BANNED != 0;
  json["level"] = letter(user.USER_PRIVEL);
  json["caller_no"] = user.USER_CALLER_NO;
  json["home"] = text(user.USER_HOME);
  json["phone"] = text(user.USER_PHONE);
  json["hash_code"] = user.USER_HASH_CODE;
  json["first_date"] = text(user.USER_FIRST_DATE);
  json["first_time"] = text(user.USER_FIRST_TIME);
  json["last_date"] = text(user.USER_LAST_DATE);
  json["last_time"] = text(user.USER_LAST_TIME);
  json["credit"] = user.USER_CREDIT;
  json["charges"] = user.USER_CHARGES;
  json["times_on"] = user.USER_TIMES_ON;
  json["expert"] = user.USER_EXPERT != 0;
  json["more"] = user.USER_MORE != 0;
  json["calls"] = user.USER_CALLS;
  json["accum_time"] = user.USER_ACCUM_TIME;
  json["protocol"] = letter(user.USER_PROTOCOL);
  json["screen_length"] = user.USER_SCREEN_LGTH;
  json["upload_k"] = user.USER_UPLOAD_K;
  json["upload_files"] = user.USER_UPLOAD_FILES;
  json["download_k"] = user.USER_DNLOAD_K;
  json["download_files"] = user.USER_DNLOAD_FILES;
  return json;
}

Json message_json(const RecordImage& record) {
  const USER_MSG_RECORD message = decode_message(record.bytes);
  Json json;
  json["record"] = record.number;
  json["caller_no"] = message.USER_MSG_CALLER_NO;
  json["deleted"] = message.USER_MSG_DELETED != 0;
  json["banned"] = message.USER_MSG_BANNED != 0;
  json["hash_code"] = message.USER_MSG_HASH_CODE;
  json["prior_read"] = message.USER_MSG_PRIOR_READ;
  json["highest_read"] = message.USER_MSG_HIGHEST_READ;
  return json;
}

}  // namespace

std::string record_text(Kind kind, const RecordImage& record) {
  // Labels stand in a column of 11, a longer one followed by one blank.
  auto line = [](std::string_view label, const std::string& value) {
    return padded(std::string(label) + " ", 11, false) + printable(value) + "\n";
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
  return line("record", std::to_string(record.number)) + line("name", text(user.USER_NAME)) +
         line("level", letter(user.USER_PRIVEL)) +
         line("caller_no", std::to_string(user.USER_CALLER_NO)) +
         line("deleted", user.USER_DELETED != 0 ? "yes" : "no") +
         line("banned", user.USER_BANNED != 0 ? "yes" : "no") + line("home", text(user.USER_HOME)) +
         line("phone", text(user.USER_PHONE)) + line("hash_code", hex16(user.USER_HASH_CODE));
}

std::string list_heading(Kind kind) {
  if (kind == Kind::kUserMsg) return "record  flags   caller_no  hash_code\n";
  return "record  flags  level   caller_no  name\n";
}

std::string list_line(Kind kind, const RecordImage& record) {
  auto flags = [](bool deleted, bool banned) {
    std::string shown;
    if (deleted) shown.push_back('D');
    if (banned) shown.push_back('B');
    return shown.empty() ? std::string("-") : shown;
  };
  const std::string number = padded(std::to_string(record.number), 6, true);
  if (kind == Kind::kUserMsg) {
    const USER_MSG_RECORD message = decode_message(record.bytes);
    return number + "  " +
           padded(flags(message.USER_MSG_DELETED != 0, message.USER_MSG_BANNED != 0), 5, false) +
           padded(std::to_string(message.USER_MSG_CALLER_NO), 12, true) + "  " +
           hex16(message.USER_MSG_HASH_CODE) + "\n";
  }
  const USER_RECORD user = decode_user(record.bytes);
  return number + "  " + padded(flags(user.USER_DELETED != 0, user.USER_BANNED != 0), 5, false) +
         "  " + padded(printable(letter(user.USER_PRIVEL)), 5, false) + "  " +
         padded(std::to_string(user.USER_CALLER_NO), 10, true) + "  " +
         printable(text(user.USER_NAME)) + "\n";
}

std::string record_json(Kind kind, const RecordImage& record, int indent) {
  const Json json = kind == Kind::kUserMsg ? message_json(record) : user_json(record);
  return json.dump(indent, ' ', false, Json::error_handler_t::replace);
}

std::string csv_heading(Kind kind) {
  if (kind == Kind::kUserMsg) {
    return csv_row(
        {"record", "caller_no", "deleted", "banned", "hash_code", "prior_read", "highest_read"});
  }
  return csv_row({"name", "level", "caller_no", "deleted", "banned", "home", "phone"});
}

std::string csv_record(Kind kind, const RecordImage& record) {
  if (kind == Kind::kUserMsg) {
    const USER_MSG_RECORD message = decode_message(record.bytes);
    return csv_row({std::to_string(record.number), std::to_string(message.USER_MSG_CALLER_NO),
                    flag(message.USER_MSG_DELETED != 0), flag(message.USER_MSG_BANNED != 0),
                    std::to_string(message.USER_MSG_HASH_CODE),
                    std::to_string(message.USER_MSG_PRIOR_READ),
                    std::to_string(message.USER_MSG_HIGHEST_READ)});
  }
  const USER_RECORD user = decode_user(record.bytes);
  return csv_row({text(user.USER_NAME), letter(user.USER_PRIVEL),
                  std::to_string(user.USER_CALLER_NO), flag(user.USER_DELETED != 0),
                  flag(user.USER_BANNED != 0), text(user.USER_HOME), text(user.USER_PHONE)});
}

}  // namespace hkamutil
