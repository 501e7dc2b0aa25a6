// Shell patterns over bytes with a to z folded, matched by backtracking to the
// last star, which keeps the cost at pattern length times name length.

#include "hkamutil/pattern.h"

#include <cstddef>
#include <optional>

#include "futil/futil.h"

namespace hkamutil {
namespace {

unsigned char fold(char c) {
  return static_cast<unsigned char>(ascii_upper(c));
}

// Matches one byte against the set that begins at pattern[at] (just after
// the '['). Returns the position after the closing ']' and whether the byte
// is in the set; nothing when the set has no closing ']'.
std::optional<std::size_t> match_set(std::string_view pattern, std::size_t at, unsigned char byte,
                                     bool& matched) {
  bool negated = false;
  if (at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^')) {
    negated = true;
    ++at;
  }
  bool in_set = false;
  bool first = true;
  while (at < pattern.size() && (first || pattern[at] != ']')) {
    first = false;
    unsigned char low = 0;
    if (pattern[at] == '\\' && at + 1 < pattern.size()) ++at;
    low = fold(pattern[at++]);
    unsigned char high = low;
    if (at + 1 < pattern.size() && pattern[at] == '-' && pattern[at + 1] != ']') {
      ++at;
      if (pattern[at] == '\\' && at + 1 < pattern.size()) ++at;
      high = fold(pattern[at++]);
    }
    if (low <= byte && byte <= high) in_set = true;
  }
  if (at >= pattern.size()) return std::nullopt;
  matched = in_set != negated;
  return at + 1;
}

}  // namespace

bool pattern_matches(std::string_view pattern, std::string_view name) {
  std::size_t p = 0;
  std::size_t n = 0;
  std::optional<std::size_t> star_p;  // the pattern just after the last star
  std::size_t star_n = 0;             // where that star's run of bytes ends
  while (n < name.size()) {
    if (p < pattern.size()) {
      const char c = pattern[p];
      if (c == '*') {
        star_p = ++p;
        star_n = n;
        continue;
      }
      const unsigned char byte = fold(name[n]);
      if (c == '?') {
        ++p;
        ++n;
        continue;
      }
      if (c == '[') {
        bool matched = false;
        if (const auto after = match_set(pattern, p + 1, byte, matched)) {
          if (matched) {
            p = *after;
            ++n;
            continue;
          }
        } else if (byte == '[') {  // no closing ']': the '[' stands for itself
          ++p;
          ++n;
          continue;
        }
      } else {
        std::size_t literal = p;
        if (c == '\\' && p + 1 < pattern.size()) ++literal;
        if (fold(pattern[literal]) == byte) {
          p = literal + 1;
          ++n;
          continue;
        }
      }
    }
    // A mismatch: let the last star take one more byte, or fail.
    if (!star_p) return false;
    p = *star_p;
    n = ++star_n;
  }
  while (p < pattern.size() && pattern[p] == '*')
    ++p;
  return p == pattern.size();
}

}  // namespace hkamutil
