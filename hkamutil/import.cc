// import: the file read and checked whole, then one add per row in order; a
// deleted row whose record a later row takes over is named.

#include "hkamutil/import.h"

#include <array>
#include <cstdint>
#include <map>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "hkam/hkam.h"
#include "hkamutil/check.h"
#include "hkamutil/commands.h"
#include "hkamutil/console.h"
#include "hkamutil/csv.h"
#include "hkamutil/database.h"
#include "hkamutil/progress.h"
#include "platform/platform.h"

namespace hkamutil {
namespace {

// Folds the ASCII letters A to Z only, whatever the locale, so the bytes of a UTF-8 sequence pass
// unchanged.
std::string lower(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

// The whole input: a file, or standard input for "-".
int read_input(const std::string& name, std::string& text) {
  // Declared outside the branch so that the opened file lives through the read loop, which uses
  // only the number in `fd`. For "-" it stays unopened and `fd` keeps 0, standard input.
  platform::File file;
  int fd = 0;
  if (name != "-") {
    file = platform::File(platform::open_file(name, platform::Access::kRead));
    if (!file.is_open()) {
      error(cannot_open(name));
      return 3;
    }
    fd = file.fd();
  }
  std::array<std::uint8_t, 64 * 1024> buffer{};
  for (;;) {
    const long n = platform::read(fd, buffer);
    if (n < 0) {
      error("cannot read " + (name == "-" ? std::string("standard input") : name) + ": " +
            std::string(platform::error_text()));
      return 3;
    }
    if (n == 0) return 0;
    // Only the `n` bytes just read are appended, because a read may fill less than the whole
    // buffer.
    text.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
  }
}

// These two names are accepted in the input, but their values are neither checked nor stored.
bool ignored(std::string_view name) {
  return name == "record" || name == "hash_code";
}

// Why a column or member of that name cannot be read; empty when it can.
// `what` is "column" or "member".
std::string unknown(Kind kind, std::string_view name, std::string_view what) {
  if (name == "name" || ignored(name) || find_field(kind, name) != nullptr) return {};
  // A name that belongs to the other kind of database gets a message saying so, rather than being
  // called unknown. read_csv tells the two cases apart by the leading word "unknown", so the
  // wording here matters to it.
  if (kind == Kind::kUserMsg && find_field(Kind::kUser, name) != nullptr) {
    return std::string(what) + " '" + std::string(name) + "' applies to user databases only";
  }
  if (kind == Kind::kUser && find_field(Kind::kUserMsg, name) != nullptr) {
    return std::string(what) + " '" + std::string(name) + "' applies to usermsg databases only";
  }
  return "unknown " + std::string(what) + " '" + std::string(name) + "'";
}

// One row's cells by name, in the order given.
struct Cells {
  // Optional so that check_object can tell a missing name from an empty one. CSV rows have it set
  // in every case, since the header must hold a 'name' column.
  std::optional<std::string> name;
  std::vector<std::pair<std::string, std::string>> values;
};

// Turns named cells into a checked record and returns the problem, or an empty string once
// `record` is filled. Each name must already have passed unknown(), so that find_field has a field
// to give, and 'name' must travel in cells.name rather than in cells.values.
std::string check_cells(Kind kind, const Cells& cells, CodePage page, bool any_name,
                        NewRecord& record) {
  FieldTexts texts;
  texts.name = cells.name.value_or("");
  for (const auto& [column, value] : cells.values) {
    if (ignored(column)) continue;
    texts.values.emplace_back(find_field(kind, column), value);
  }
  return validate(kind, texts, page, false, any_name, record);
}

void read_csv(Kind kind, std::string_view text, CodePage page, bool any_name,
              std::vector<std::string>& problems, std::vector<ImportRow>& rows) {
  std::vector<CsvRow> csv;
  // A parse problem or a bad header ends the read with that one problem, because no row can be
  // matched to columns without them. A bad data row costs only itself, and the later rows are
  // still checked.
  if (const std::string problem = parse_csv(text, csv); !problem.empty()) {
    problems.push_back(problem);
    return;
  }
  if (csv.empty()) {
    problems.push_back("no header row");
    return;
  }
  std::vector<std::string> columns;
  const std::string header = "row " + std::to_string(csv[0].number) + ": ";
  for (const std::string& cell : csv[0].fields) {
    // Header names are matched without regard to ASCII case, so "Name" serves as 'name'. JSON
    // members are not folded and must match exactly.
    const std::string name = lower(cell);
    if (const std::string why = unknown(kind, name, "column"); !why.empty()) {
      // An unknown column is quoted as the file spells it, while unknown() saw only the folded
      // name.
      problems.push_back(header +
                         (why.starts_with("unknown") ? "unknown column '" + cell + "'" : why));
      return;
    }
    // The comparison is between folded names, so a header with both "Name" and "NAME" is refused
    // as 'name' given twice.
    for (const std::string& known : columns) {
      if (known == name) {
        problems.push_back(header + "column '" + name + "' given twice");
        return;
      }
    }
    columns.push_back(name);
  }
  if (std::find(columns.begin(), columns.end(), "name") == columns.end()) {
    problems.push_back(header + "no column 'name'");
    return;
  }
  for (std::size_t i = 1; i < csv.size(); ++i) {
    const CsvRow& row = csv[i];
    const std::string label = "row " + std::to_string(row.number);
    // The count must match exactly: under a header of 3 columns, a row of 2 or 4 fields is
    // refused. The loop below relies on this when it indexes row.fields by column.
    if (row.fields.size() != columns.size()) {
      problems.push_back(label + ": " + counted(row.fields.size(), "field", "fields") +
                         ", but the header has " + std::to_string(columns.size()));
      continue;
    }
    Cells cells;
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (columns[c] == "name") {
        cells.name = row.fields[c];
      } else {
        cells.values.emplace_back(columns[c], row.fields[c]);
      }
    }
    // The label carries the number the CSV parser gave the row, not the index `i`, and run_import
    // repeats it in its own messages.
    ImportRow add{label, {}};
    if (const std::string problem = check_cells(kind, cells, page, any_name, add.record);
        !problem.empty()) {
      problems.push_back(label + ": " + problem);
      continue;
    }
    rows.push_back(std::move(add));
  }
}

using Json = nlohmann::json;

// One JSON member's value as the text a CSV cell would hold: texts and
// letters are strings, flags booleans (or 0 and 1), numbers unsigned
// integers; null is a field not given.
std::string member_text(Kind kind, const std::string& member, const Json& value,
                        std::string& text) {
  // A member with no field, such as 'name', is treated as text and so must be a string or null.
  const Field* field = find_field(kind, member);
  const FieldType type = field == nullptr ? FieldType::kText : field->type;
  const bool number = type == FieldType::kU16 || type == FieldType::kU32;
  switch (value.type()) {
    case Json::value_t::null:
      text.clear();
      return {};
    case Json::value_t::string:
      // A quoted number is refused for a number or flag field, so "5" does not pass where 5 is
      // wanted.
      if (number || type == FieldType::kFlag) break;
      text = value.get<std::string>();
      return {};
    case Json::value_t::boolean:
      if (type != FieldType::kFlag) break;
      text = value.get<bool>() ? "1" : "0";
      return {};
    case Json::value_t::number_unsigned:
      // Negative numbers and fractions have other JSON types and fall to the default case. Size is
      // not tested here: 2 for a flag becomes the text "2" and goes on to validate through
      // check_cells.
      if (!number && type != FieldType::kFlag) break;
      text = std::to_string(value.get<std::uint64_t>());
      return {};
    default:
      break;
  }
  if (number) return "member '" + member + "' must be a number from 0 up";
  if (type == FieldType::kFlag) return "member '" + member + "' must be true, false, 0 or 1";
  return "member '" + member + "' must be a string";
}

// Appends to `rows` only when the whole object passes. Otherwise it returns the first problem,
// without the label, which the caller puts in front.
std::string check_object(Kind kind, const std::string& label, const Json& object, CodePage page,
                         bool any_name, std::vector<ImportRow>& rows) {
  if (!object.is_object()) return "is not a JSON object";
  Cells cells;
  // nlohmann::json keeps members sorted by name, so with several bad members the one reported is
  // first in that order, not in the file's.
  for (const auto& [member, value] : object.items()) {
    if (const std::string why = unknown(kind, member, "member"); !why.empty()) return why;
    if (ignored(member)) continue;
    std::string text;
    if (const std::string problem = member_text(kind, member, value, text); !problem.empty()) {
      return problem;
    }
    if (member == "name") {
      // member_text lets null through as empty text, so a null name has to be caught here.
      if (!value.is_string()) return "member 'name' must be a string";
      cells.name = text;
    } else {
      cells.values.emplace_back(member, text);
    }
  }
  if (!cells.name) return "no member 'name'";
  ImportRow add{label, {}};
  if (const std::string problem = check_cells(kind, cells, page, any_name, add.record);
      !problem.empty()) {
    return problem;
  }
  rows.push_back(std::move(add));
  return {};
}

// nlohmann's message without its "[json.exception...]" tag.
std::string parse_message(const Json::exception& failure) {
  std::string_view text = failure.what();
  if (const std::size_t end = text.find("] "); text.starts_with("[") && end != text.npos) {
    text.remove_prefix(end + 2);
  }
  return std::string(text);
}

// Parses `text`; a member given twice in one object is refused, as a column
// given twice is, since the parser would keep its last value and drop the
// first unseen. `objects_at` is the nesting depth of the objects that are
// counted (1 inside an array, 0 for a line of its own): the repeat is named
// with the number of the one it lies in, or with 0 for a line.
std::optional<Json> parse_json(std::string_view text, int objects_at, std::string& problem) {
  std::vector<std::set<std::string>> open;  // the member names of each object being read
  int depth = 0;
  std::size_t object = 0;
  std::string repeated;
  std::size_t repeated_in = 0;
  const Json::parser_callback_t note = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        // The depth is compared before it is raised. In [{"a":{}},{}] the array brings it to 1, so
        // with `objects_at` 1 both outer objects are counted, while the inner one starts at depth
        // 2 and is not.
        if (depth == objects_at) ++object;
        open.emplace_back();
        ++depth;
        break;
      case Json::parse_event_t::array_start:
        ++depth;
        break;
      case Json::parse_event_t::object_end:
        open.pop_back();
        --depth;
        break;
      case Json::parse_event_t::array_end:
        --depth;
        break;
      case Json::parse_event_t::key:
        // insert() reports false when the innermost open object already has the name. Only the
        // first repeat is kept, with the number of the counted object it lies in, even when it
        // sits in a nested one.
        if (!open.back().insert(parsed.get<std::string>()).second && repeated.empty()) {
          repeated = parsed.get<std::string>();
          repeated_in = object;
        }
        break;
      case Json::parse_event_t::value:
        break;
    }
    // Returning true keeps the element; false would make the parser drop it. The callback only
    // watches.
    return true;
  };
  try {
    Json parsed = Json::parse(text, note);
    // Looked at only after a full parse, so a syntax error anywhere in the text is reported ahead
    // of a repeated member.
    if (!repeated.empty()) {
      problem = (objects_at > 0 ? "object " + std::to_string(repeated_in) + ": " : std::string()) +
                "member '" + repeated + "' given twice";
      return std::nullopt;
    }
    return parsed;
  } catch (const Json::parse_error& failure) {
    problem = parse_message(failure);
    return std::nullopt;
  } catch (const Json::out_of_range& failure) {
    // A number too large for the parser to hold at all (1e400).
    problem = parse_message(failure);
    return std::nullopt;
  }
}

void read_json(Kind kind, std::string_view text, CodePage page, bool any_name,
               std::vector<std::string>& problems, std::vector<ImportRow>& rows) {
  // A UTF-8 byte order mark is removed first; otherwise it would be taken for the first character
  // and hide a '[' behind it.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) {
    problems.push_back("no JSON object");
    return;
  }
  // The first non-blank character chooses the form. An array is parsed as one text, so a syntax
  // error in it yields a single problem and no rows, while in JSON Lines a bad line spoils only
  // itself.
  if (text[first] == '[') {
    std::string problem;
    const auto array = parse_json(text, 1, problem);
    if (!array) {
      problems.push_back(problem);
      return;
    }
    for (std::size_t i = 0; i < array->size(); ++i) {
      const std::string label = "object " + std::to_string(i + 1);
      if (const std::string why = check_object(kind, label, (*array)[i], page, any_name, rows);
          !why.empty()) {
        problems.push_back(label + ": " + why);
      }
    }
    return;
  }
  // JSON Lines: one object a line; empty lines are skipped but counted.
  std::size_t number = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    // The last line may lack its newline. `at` then moves past the end of the text and the loop
    // stops.
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    ++number;
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    const std::string label = "line " + std::to_string(number);
    std::string problem;
    const auto object = parse_json(line, 0, problem);
    if (!object) {
      problems.push_back(label + ": " + problem);
      continue;
    }
    if (const std::string why = check_object(kind, label, *object, page, any_name, rows);
        !why.empty()) {
      problems.push_back(label + ": " + why);
    }
  }
}

}  // namespace

// Returns the problems found, empty when the whole input is good. `rows` is emptied first and may
// still hold the good rows when there are problems, so a caller must look at the result before
// using them.
std::vector<std::string> read_import(Kind kind, ImportFormat format, std::string_view text,
                                     CodePage page, bool any_name, std::vector<ImportRow>& rows) {
  std::vector<std::string> problems;
  rows.clear();
  if (format == ImportFormat::kCsv) {
    read_csv(kind, text, page, any_name, problems, rows);
  } else {
    read_json(kind, text, page, any_name, problems, rows);
  }
  return problems;
}

// Returns 0 when every row was added and none was lost to a later one, 1 when some row was not
// added or not kept, 2 when the input has bad rows, and 3 when it cannot be read or held in
// memory. Other failures return the status of the step that failed. Needs at least two operands,
// the second being the input name.
int run_import(const Invocation& invocation, const Base& base) {
  const std::string& file_name = invocation.operands[1];
  const std::string shown = file_name == "-" ? std::string("standard input") : file_name;
  CodePage page = CodePage::kNone;
  if (const int status = code_page_option(invocation, page); status != 0) return status;
  // Every row is checked before the first add, and every bad one named.
  std::vector<ImportRow> adds;
  std::vector<std::string> problems;
  try {
    std::string text;
    if (const int status = read_input(file_name, text); status != 0) return status;
    problems = read_import(invocation.kind,
                           invocation.has("--json") ? ImportFormat::kJson : ImportFormat::kCsv,
                           text, page, invocation.has("--any-name"), adds);
  } catch (const std::bad_alloc&) {
    // Swapping with an empty vector gives the rows' memory back before the message strings are
    // built; clear() would keep the capacity.
    std::vector<ImportRow>().swap(adds);
    error(shown + ": out of memory reading its rows; nothing added");
    return 3;
  }
  if (!problems.empty()) {
    for (const std::string& problem : problems)
      error(shown + ": " + problem);
    error(shown + ": nothing added");
    return 2;
  }

  // The database is opened only once every row has passed, so a bad input ends the command before
  // reaching it.
  Database database(base, invocation.kind);
  if (const int status = database.open(invocation.locking()); status != 0) return status;
  if (const int status = database.refuse_foreign_files("added"); status != 0) return status;
  Progress progress("import", adds.size());
  const bool no_reuse = invocation.has("--no-reuse");
  bool refused = false;
  // The rows stored deleted, by record number: a later add may take over a
  // deleted record (through the scan, or on its own probe sequence even with
  // --no-reuse), and the row it held is then gone.
  std::map<unsigned, const ImportRow*> deleted_rows;
  // `adds` must not change from here on, because deleted_rows holds pointers to its elements.
  for (std::size_t i = 0; i < adds.size(); ++i) {
    const ImportRow& row = adds[i];
    const std::string at = shown + ": " + row.label + ": ";
    const int result = add_record(database, row.record, no_reuse);
    progress.update(i + 1);
    if (result == 0) {
      const unsigned number = database.found_record();
      // Suppose row 2 was stored deleted in record 5 and row 4 is then added into record 5: row 2
      // is named as not kept, its entry goes, and the command will return 1.
      if (const auto taken = deleted_rows.find(number); taken != deleted_rows.end()) {
        const ImportRow& lost = *taken->second;
        progress.message(
            "hkamutil: " + printable(shown + ": " + lost.label + ": " + lost.record.name) +
            ": its deleted record was taken over by " + row.label + "; not kept\n");
        deleted_rows.erase(taken);
        refused = true;
      }
      // Comes after the erase above, because a deleted row may itself take over a deleted record.
      // It is then entered under the same number, and erasing later would lose it.
      if (row.record.deleted()) deleted_rows[number] = &row;
      continue;
    }
    // A key held by a live record costs only this row, and the loop goes on. Any other failure
    // below ends the import.
    if (result == kHkamNotFound) {
      progress.message("hkamutil: " + printable(at + row.record.name) +
                       ": a live record holds the key; not added\n");
      refused = true;
      continue;
    }
    progress.finish();
    const int status = database.report_failure(result, row.record.name);
    // Rows added before the failure are not undone here. With 10 rows and a failure at index 3,
    // the message counts 10 - 3 - 1 = 6 rows after this one.
    error(at + "this row and the " + std::to_string(adds.size() - i - 1) + " after it not added");
    return status;
  }
  return refused ? 1 : 0;
}

}  // namespace hkamutil
