// The board's text files as the documentation describes them, written out
// again independently of helomat/parse.cc so that the targets can hold the
// parsers and the file readers to it: the text a DOS text stream gives, and
// the pieces read-a-line cuts a line into.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// Carriage returns dropped, cut at the first Ctrl-Z.
inline std::string dos_text(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    if (c == '\x1a') break;
    if (c != '\r') text.push_back(c);
  }
  return text;
}

struct RefPiece {
  std::string content;  // without the line feed, cut at a zero byte
  bool line_end;        // a line feed ends the line after this piece
  bool cut;             // a zero byte ended it: the rest of its line is skipped
};

// Each line of `text` in pieces of at most 99 characters, its line feed
// counted among them; a zero byte ends its piece's content and the line's
// remaining pieces are skipped (the line still ends at its line feed, and a
// last line without one has no line end).
inline std::vector<RefPiece> pieces(std::string_view text) {
  std::vector<RefPiece> out;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    const std::string_view line =
        text.substr(0, lf == std::string_view::npos ? text.size() : lf + 1);
    text.remove_prefix(line.size());
    for (std::size_t at = 0; at < line.size(); at += 99) {
      std::string_view chunk = line.substr(at, 99);
      const bool ends_line = at + chunk.size() == line.size();
      const bool has_lf = chunk.ends_with('\n');
      if (has_lf) chunk.remove_suffix(1);
      const std::size_t zero = chunk.find('\0');
      out.push_back(RefPiece{std::string(chunk.substr(0, zero)), ends_line && has_lf, false});
      if (zero != std::string_view::npos) {
        out.back().line_end = line.ends_with('\n');
        out.back().cut = true;
        break;
      }
    }
  }
  return out;
}

}  // namespace fuzz
