// Comma-separated values as RFC 4180 has them: fields separated by commas,
// records ended by CRLF (a bare LF is accepted on reading), and a field that
// holds a comma, a double quote, a CR or an LF enclosed in double quotes, with
// every double quote inside doubled. Bytes are kept as they stand, so UTF-8
// text passes through unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace hkamutil {

struct CsvRow {
  std::size_t number;  // 1 for the file's first line (the header); empty lines count
  std::vector<std::string> fields;
};

// Splits a whole file into rows. A UTF-8 byte order mark at the start is
// skipped, and so are empty lines. Returns an empty text, or what is wrong and
// in which row: an unterminated quoted field, or bytes after a closing quote.
std::string parse_csv(std::string_view text, std::vector<CsvRow>& rows);

// The field as it goes into a row, quoted when it must be.
std::string csv_field(std::string_view text);
// Joins fields into one row with its CRLF.
std::string csv_row(const std::vector<std::string>& fields);

}  // namespace hkamutil
