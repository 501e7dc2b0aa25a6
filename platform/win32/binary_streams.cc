// Standard input, output and error move bytes unchanged, as on Linux: the C
// runtime would otherwise turn every line feed a program prints through stdio
// into carriage return and line feed, and drop carriage returns and stop at
// Ctrl-Z on reading. Linked into every program as an object of its own, so that
// it is there whether or not the program uses anything else of this file.

#include <fcntl.h>
#include <io.h>

#include <initializer_list>

namespace {

[[maybe_unused]] const bool binary_streams = [] {
  for (const int fd : {0, 1, 2})
    ::_setmode(fd, _O_BINARY);
  return true;
}();

}  // namespace
