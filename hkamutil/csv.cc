// Reading and writing RFC 4180 rows.

#include "hkamutil/csv.h"

namespace hkamutil {

// The returned text alone tells success: after an error, rows still holds the rows completed
// before the bad one. The numbering counts rows, so line breaks inside quotes do not advance it.
std::string parse_csv(std::string_view text, std::vector<CsvRow>& rows) {
  rows.clear();
  // Left in place, the mark would become part of the first field, or make an opening quote there
  // look like one inside an unquoted field.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::size_t at = 0;
  std::size_t row_number = 0;
  while (at < text.size()) {
    ++row_number;
    CsvRow row{row_number, {}};
    bool row_ended = false;
    // An empty line is no row of one empty field but nothing; it still counts
    // in the numbering, as a spreadsheet counts it.
    if (text[at] == '\n' || text.substr(at, 2) == "\r\n") {
      at += text[at] == '\n' ? 1u : 2u;
      continue;
    }
    while (!row_ended) {
      std::string field;
      if (at < text.size() && text[at] == '"') {
        ++at;
        for (;;) {
          // Commas and line breaks are data inside quotes, so a missing closing quote shows only
          // when the text runs out.
          if (at >= text.size()) {
            return "row " + std::to_string(row_number) + ": a quoted field has no closing quote";
          }
          if (text[at] == '"') {
            // For "a""b" the pair adds one quote and at moves past both, giving a"b.
            if (at + 1 < text.size() && text[at + 1] == '"') {
              field.push_back('"');
              at += 2;
              continue;
            }
            ++at;
            break;
          }
          field.push_back(text[at++]);
        }
        // A CR without an LF ends nothing: it is refused here but kept as data in an unquoted
        // field.
        if (at < text.size() && text[at] != ',' && text[at] != '\n' &&
            text.substr(at, 2) != "\r\n") {
          return "row " + std::to_string(row_number) + ": text after a closing quote";
        }
      } else {
        while (at < text.size() && text[at] != ',' && text[at] != '\n' &&
               text.substr(at, 2) != "\r\n") {
          if (text[at] == '"') {
            return "row " + std::to_string(row_number) + ": a quote inside an unquoted field";
          }
          field.push_back(text[at++]);
        }
      }
      row.fields.push_back(std::move(field));
      if (at >= text.size()) {
        row_ended = true;
      } else if (text[at] == ',') {
        // The row stays open even when the comma is the last byte, so "a," gives two fields, the
        // second empty.
        ++at;
      } else {
        at += text[at] == '\n' ? 1u : 2u;
        row_ended = true;
      }
    }
    rows.push_back(std::move(row));
  }
  return {};
}

std::string csv_field(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted.push_back('"');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

std::string csv_row(const std::vector<std::string>& fields) {
  std::string row;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) row.push_back(',');
    row += csv_field(fields[i]);
  }
  row += "\r\n";
  return row;
}

}  // namespace hkamutil
