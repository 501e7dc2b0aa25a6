// A record to be added, from the options of `add` or the cells of one CSV row
// of `import`, checked field by field before anything is written. Texts longer
// than their fields are refused, never cut.
//
// The record is all zero bytes but the fields given. A user database's record
// carries the name as typed in USER_NAME, the level letter in USER_PRIVEL, the
// caller number, the two flags, USER_HOME and USER_PHONE. A usermsg database's
// record carries only the caller number (its binary key) and the two flags; its
// name is the text whose hash indexes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hkamutil/base.h"
#include "hkamutil/database.h"

namespace hkamutil {

// The fields as typed; nothing means not given.
struct FieldTexts {
  std::string name;
  std::optional<std::string> level;
  std::optional<std::string> caller_no;
  std::optional<std::string> deleted;  // "0" or "1"
  std::optional<std::string> banned;   // "0" or "1"
  std::optional<std::string> home;
  std::optional<std::string> phone;
};

struct NewRecord {
  std::string name;
  char level = '\0';
  std::uint32_t caller_no = 0;
  bool deleted = false;
  bool banned = false;
  std::string home;
  std::string phone;
};

// A number in decimal, or in hexadecimal after 0x; nothing when the text is
// not one or exceeds `max`.
std::optional<std::uint32_t> parse_number(std::string_view text, std::uint32_t max);

// Checks every field and fills `record`. Returns an empty text, or what is
// wrong with the first bad field, naming it as an option ("--home") or as a
// CSV column ("home"). The fields a usermsg record lacks must be absent.
std::string validate(Kind kind, const FieldTexts& texts, bool option_names, NewRecord& record);

// Puts the key and the encoded record into the handle and adds it (operation
// 3, or 7 without re-use of deleted records elsewhere in the index). Returns
// the record manager's result.
int add_record(Database& database, const NewRecord& record, bool no_reuse);

}  // namespace hkamutil
