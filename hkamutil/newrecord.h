// A record to be added, from the options of `add` or the cells of one row of
// `import`, checked field by field before anything is written. Texts longer
// than their fields are refused, never cut.
//
// The record is all zero bytes but the fields given. A user database's record
// carries the name as typed in USER_NAME; a usermsg database's record does not
// hold its name, which is only the text whose hash indexes it, and its key is
// the caller number.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hkamutil/base.h"
#include "hkamutil/codepage.h"
#include "hkamutil/database.h"
#include "hkamutil/fields.h"
#include "records/records.h"

namespace hkamutil {

// The fields as typed. An empty value is a field not given.
struct FieldTexts {
  std::string name;
  std::vector<std::pair<const Field*, std::string>> values;
};

struct NewRecord {
  std::string name;                                            // the key text
  std::array<std::uint8_t, records::kUserRecordSize> image{};  // 176 or 16 bytes used

  bool deleted() const { return image[0] != 0; }
};

// Why a board could never find the name: it builds the key from the
// caller's first and last name with one blank between them, so a name that
// begins or ends with a blank, holds two blanks in a row or a control
// character (0x00 to 0x1F, 0x7F) is never looked up. Empty for a name a board
// can match; bytes 0x80 to 0xFF are letters of the DOS code page and allowed.
std::string unmatchable_name(std::string_view name);

// Checks the name and every field and fills `record`. Returns an empty text,
// or what is wrong with the first bad field, naming it as an option
// ("--home") or as a column ("home"). The name comes through the code page; a
// name a board cannot match is refused unless `any_name` is set.
std::string validate(Kind kind, const FieldTexts& texts, CodePage page, bool option_names,
                     bool any_name, NewRecord& record);

// Puts the key and the record into the handle and adds it (operation 3, or 7
// without re-use of deleted records elsewhere in the index). Returns the
// record manager's result.
int add_record(Database& database, const NewRecord& record, bool no_reuse);

}  // namespace hkamutil
