// The name patterns of `list --name`: shell patterns as fnmatch reads them,
// over bytes, with the letters a to z folded to A to Z in both the pattern and
// the name (as the record manager compares keys; bytes 0x80 to 0xFF are never
// folded).
//   *        any run of bytes, also none
//   ?        any one byte
//   [...]    one byte of the set: single bytes and ranges a-z; a ] first in
//            the set is one of its bytes, and so is a - first or last
//   [!...]   one byte not in the set ([^...] likewise)
//   \c       the byte c itself
// A [ without its closing ] stands for itself.
#pragma once

#include <string_view>

namespace hkamutil {

bool pattern_matches(std::string_view pattern, std::string_view name);

}  // namespace hkamutil
