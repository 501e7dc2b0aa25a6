// import: one add per CSV row, in order, after every row has been checked;
// a deleted row whose record a later row takes over is named.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hkam/hkam.h"
#include "hkamutil/commands.h"
#include "hkamutil/console.h"
#include "hkamutil/csv.h"
#include "hkamutil/database.h"
#include "hkamutil/newrecord.h"
#include "hkamutil/progress.h"
#include "platform/platform.h"

namespace hkamutil {
namespace {

enum class Column { kName, kLevel, kCallerNo, kDeleted, kBanned, kHome, kPhone };

struct ColumnName {
  std::string_view name;
  Column column;
  bool user_only;
};

constexpr std::array<ColumnName, 7> kColumns = {{
    {"name", Column::kName, false},
    {"level", Column::kLevel, true},
    {"caller_no", Column::kCallerNo, false},
    {"deleted", Column::kDeleted, false},
    {"banned", Column::kBanned, false},
    {"home", Column::kHome, true},
    {"phone", Column::kPhone, true},
}};

std::string lower(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

// The whole input: a file, or standard input for "-".
int read_input(const std::string& name, std::string& text) {
  platform::File file;
  int fd = 0;
  if (name != "-") {
    file = platform::File(platform::open_file(name, platform::Access::kRead));
    if (!file.is_open()) {
      error("cannot open " + name + ": " + std::string(platform::error_text()));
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
    text.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
  }
}

// The header row's columns, in order. Returns an empty text or the problem.
std::string read_header(Kind kind, const CsvRow& header, std::vector<Column>& columns) {
  columns.clear();
  bool has_name = false;
  for (const std::string& cell : header.fields) {
    const std::string name = lower(cell);
    const ColumnName* found = nullptr;
    for (const ColumnName& known : kColumns) {
      if (known.name == name) found = &known;
    }
    if (found == nullptr) return "unknown column '" + cell + "'";
    if (found->user_only && kind == Kind::kUserMsg) {
      return "column '" + name + "' applies to user databases only";
    }
    for (const Column column : columns) {
      if (column == found->column) return "column '" + name + "' given twice";
    }
    columns.push_back(found->column);
    has_name = has_name || found->column == Column::kName;
  }
  if (!has_name) return "no column 'name'";
  return {};
}

// One data row's fields; an empty cell is a field not given.
FieldTexts row_fields(const std::vector<Column>& columns, const CsvRow& row) {
  FieldTexts texts;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::string& cell = row.fields[i];
    if (columns[i] == Column::kName) {
      texts.name = cell;
      continue;
    }
    if (cell.empty()) continue;
    switch (columns[i]) {
      case Column::kLevel:
        texts.level = cell;
        break;
      case Column::kCallerNo:
        texts.caller_no = cell;
        break;
      case Column::kDeleted:
        texts.deleted = cell;
        break;
      case Column::kBanned:
        texts.banned = cell;
        break;
      case Column::kHome:
        texts.home = cell;
        break;
      case Column::kPhone:
        texts.phone = cell;
        break;
      case Column::kName:
        break;
    }
  }
  return texts;
}

struct ImportRow {
  std::size_t number;
  NewRecord record;
};

}  // namespace

int run_import(const Invocation& invocation, const Base& base) {
  const std::string& file_name = invocation.operands[1];
  const std::string shown = file_name == "-" ? std::string("standard input") : file_name;
  std::string text;
  if (const int status = read_input(file_name, text); status != 0) return status;

  std::vector<CsvRow> rows;
  if (const std::string problem = parse_csv(text, rows); !problem.empty()) {
    error(shown + ": " + problem + "; nothing added");
    return 2;
  }
  if (rows.empty()) {
    error(shown + ": no header row; nothing added");
    return 2;
  }
  std::vector<Column> columns;
  if (const std::string problem = read_header(invocation.kind, rows[0], columns);
      !problem.empty()) {
    error(shown + ": row " + std::to_string(rows[0].number) + ": " + problem + "; nothing added");
    return 2;
  }

  // Every row is checked before the first add, and every bad one named.
  std::vector<ImportRow> adds;
  bool bad = false;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const CsvRow& row = rows[i];
    const std::string at = shown + ": row " + std::to_string(row.number) + ": ";
    if (row.fields.size() != columns.size()) {
      error(at + std::to_string(row.fields.size()) + " fields, but the header has " +
            std::to_string(columns.size()));
      bad = true;
      continue;
    }
    ImportRow add{row.number, {}};
    if (const std::string problem =
            validate(invocation.kind, row_fields(columns, row), false, add.record);
        !problem.empty()) {
      error(at + problem);
      bad = true;
      continue;
    }
    adds.push_back(std::move(add));
  }
  if (bad) {
    error(shown + ": nothing added");
    return 2;
  }

  Database database(base, invocation.kind);
  if (const int status = database.open(invocation.locking()); status != 0) return status;
  Progress progress("import", adds.size());
  const bool no_reuse = invocation.has("--no-reuse");
  bool refused = false;
  // The rows stored deleted, by record number: a later add may take over a
  // deleted record (through the scan, or on its own probe sequence even with
  // --no-reuse), and the row it held is then gone.
  std::map<unsigned, const ImportRow*> deleted_rows;
  for (std::size_t i = 0; i < adds.size(); ++i) {
    const ImportRow& row = adds[i];
    const std::string at = shown + ": row " + std::to_string(row.number) + ": ";
    const int result = add_record(database, row.record, no_reuse);
    progress.update(i + 1);
    if (result == 0) {
      const unsigned number = database.found_record();
      if (const auto taken = deleted_rows.find(number); taken != deleted_rows.end()) {
        const ImportRow& lost = *taken->second;
        progress.message(
            "hkamutil: " +
            printable(shown + ": row " + std::to_string(lost.number) + ": " + lost.record.name) +
            ": its deleted record was taken over by row " + std::to_string(row.number) +
            "; not kept\n");
        deleted_rows.erase(taken);
        refused = true;
      }
      if (row.record.deleted) deleted_rows[number] = &row;
      continue;
    }
    if (result == kHkamNotFound) {
      progress.message("hkamutil: " + printable(at + row.record.name) +
                       ": a live record holds the key; not added\n");
      refused = true;
      continue;
    }
    progress.finish();
    const int status = database.report_failure(result, row.record.name);
    error(at + "this row and the " + std::to_string(adds.size() - i - 1) + " after it not added");
    return status;
  }
  return refused ? 1 : 0;
}

}  // namespace hkamutil
