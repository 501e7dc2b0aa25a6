// msgctl, the sysop's look into a message base: the headers of its
// MESSAGE.CTL, as text blocks or as JSON. The program's main() only hands its
// words to run(); list() is the reader itself, which turns a file's bytes
// into the listing without touching any file, so that tests and fuzzers can
// call it in process with any bytes at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace msgctl {

enum class Format {
  kText,  // one block of labelled lines per header
  kJson,  // a JSON array, one object a line
};

struct Listing {
  std::string text;          // the listing of every whole header
  std::size_t headers = 0;   // how many whole headers there were
  std::size_t trailing = 0;  // bytes of a partial header at the end, 0 to 127
};

// The listing of the headers in bytes, the image of a MESSAGE.CTL or of its
// first part. Any bytes give a listing; bytes that do not fill a last header
// are counted in `trailing` and not shown.
Listing list(std::span<const std::uint8_t> bytes, Format format);

// Takes what is gathered in `out` (and empties it). False when it cannot be
// written, which ends the run.
using Flush = std::function<bool(std::string& out)>;

// The whole program on the words after its name: the listing or the help
// goes to `out`, messages to `err`. Reads the file named by the one operand
// piece by piece, so that a file of any size (a wrong PATH, /dev/zero) is
// listed in little memory. When `flush` is given it takes the listing
// whenever 64 KiB of it are gathered, so that the output flows while the
// file is read; a flush that fails ends the reading with status 1 and no
// message (the caller knows why). Returns the exit status: 0; 1 when the file
// cannot be opened or read or ends in a partial header (what was read whole
// is listed all the same); 2 for a wrong command line.
int run(std::span<const std::string_view> words, std::string& out, std::string& err,
        const Flush& flush = {});

}  // namespace msgctl
