// DOS text streams: whatever the bytes of a file, reading it by lines and
// characters gives the file with every carriage return dropped, cut at the
// first Ctrl-Z, whether the reader opens it by name, is handed an open
// descriptor, or reads the bytes from memory. Lines never exceed their buffer
// and end only at a line feed, a full buffer or the end.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "fuzz/support.h"
#include "platform/platform.h"

namespace {

std::string expected_text(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    if (c == '\x1a') break;
    if (c != '\r') text.push_back(c);
  }
  return text;
}

// Reads the whole stream, choosing from the input's own bytes between a
// character and a line of some buffer size at every step, and checks each
// result against the expected text at the position reached. A line is
// compared byte by byte up to its terminator's place, as a zero byte in the
// file may stand inside it.
void read_all(platform::TextReader& reader, std::string_view bytes, const std::string& expected,
              std::string_view how) {
  const std::string where = " (" + std::string(how) + ")";
  std::size_t pos = 0;
  char line[130];
  for (std::size_t step = 0;; ++step) {
    const auto choice = bytes.empty() ? 0u : static_cast<unsigned char>(bytes[step % bytes.size()]);
    const std::size_t size = 1 + choice % sizeof line;
    if (choice % 4 == 0 || size == 1) {
      if (size == 1) {
        // A 1-byte buffer holds only the terminator: nothing is read.
        fuzz::check(reader.read_line(std::span(line, 1)) == 0 && line[0] == '\0',
                    "read_line read into a 1-byte buffer" + where);
      }
      const int c = reader.get_char();
      if (pos == expected.size()) {
        fuzz::check(c == -1, "get_char gave a character past the end" + where);
        break;
      }
      fuzz::check(c == static_cast<unsigned char>(expected[pos]),
                  "get_char gave another character than the file's" + where);
      ++pos;
      continue;
    }
    const std::size_t line_feed = expected.find('\n', pos);
    const std::size_t to_line_end =
        line_feed == std::string::npos ? expected.size() - pos : line_feed - pos + 1;
    const std::size_t n = std::min(size - 1, to_line_end);
    const std::size_t got = reader.read_line(std::span(line, size));
    fuzz::check(got == n, "read_line's count differs from the text left" + where);
    fuzz::check(expected.compare(pos, n, line, n) == 0 && line[n] == '\0',
                "a line differs from the file's text" + where);
    if (got == 0) break;
    pos += n;
  }
  fuzz::check(!reader.failed(), "reading a readable file failed" + where);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::start_input();
  const std::string_view bytes = fuzz::as_text(data, size);
  const std::string expected = expected_text(bytes);
  const std::string path = fuzz::scratch_path("zq.cnf");
  fuzz::write_file(path, bytes);

  platform::TextReader by_name;
  fuzz::check(by_name.open(fuzz::scratch() + "\\ZQ.CNF") == 0, "the file did not open");
  read_all(by_name, bytes, expected, "by name");
  fuzz::check(by_name.close() == 0, "close failed");

  platform::File file(platform::open_file(path, platform::Access::kRead));
  platform::TextReader by_descriptor;
  fuzz::check(by_descriptor.open_descriptor(std::move(file)) == 0, "the descriptor did not open");
  read_all(by_descriptor, bytes, expected, "from a descriptor");
  by_descriptor.close();

  platform::TextReader by_bytes;
  by_bytes.open_bytes(fuzz::as_bytes(bytes));
  read_all(by_bytes, bytes, expected, "from memory");
  return 0;
}
