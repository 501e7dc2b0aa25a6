// The rows of an import file, read and checked in full before anything is
// added: a CSV file with a header row, or JSON (an array of objects, as
// `list --json` writes it, or JSON Lines, one object a line). This is the
// whole of the import that needs no database, so it can be run in-process on
// any bytes (a fuzzer does).
//
// Columns (CSV, without regard to case) and members (JSON) are the names of
// the JSON object's members: `name` is required; `record` and `hash_code` are
// accepted and ignored; every other field of the kind may be given; anything
// else is refused. An empty cell, a JSON null or an absent member is a field
// not given. JSON takes booleans or 0 and 1 for flags, unsigned integers for
// numbers, strings for texts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hkamutil/base.h"
#include "hkamutil/codepage.h"
#include "hkamutil/newrecord.h"

namespace hkamutil {

enum class ImportFormat { kCsv, kJson };

struct ImportRow {
  std::string label;  // "row 5" (CSV), "object 3" (a JSON array), "line 7" (JSON Lines)
  NewRecord record;
};

// Reads and checks the whole text. Returns one message per problem ("row 3:
// home is longer than 30 characters"), empty when every row is good; `rows`
// then holds the records in the file's order.
std::vector<std::string> read_import(Kind kind, ImportFormat format, std::string_view text,
                                     CodePage page, bool any_name, std::vector<ImportRow>& rows);

}  // namespace hkamutil
