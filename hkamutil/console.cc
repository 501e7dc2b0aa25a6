// Standard output gathered in large pieces, messages on standard error.

#include "hkamutil/console.h"

#include <cerrno>

#include "platform/platform.h"

namespace hkamutil {
namespace {

constexpr std::size_t kFlushSize = 64 * 1024;

bool write_text(int fd, std::string_view text) {
  return write_all(fd, std::span<const std::uint8_t>(
                           reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const long n = platform::write(fd, bytes);
    if (n <= 0) {
      if (n == 0) platform::set_last_error(ENOSPC);
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

Output& Output::operator<<(std::string_view text) {
  buffer_.append(text);
  if (buffer_.size() >= kFlushSize) flush();
  return *this;
}

bool Output::flush() {
  if (!buffer_.empty()) {
    if (!failed_ && !write_text(1, buffer_)) failed_ = true;
    buffer_.clear();
  }
  return !failed_;
}

void Output::reset() {
  buffer_.clear();
  failed_ = false;
}

Output& out() {
  static Output output;
  return output;
}

void write_error(std::string_view text) {
  write_text(2, text);
}

void error(std::string_view message) {
  // Names and texts in messages come from the command line, CSV files and
  // records: none may reach the terminal as a control sequence.
  std::string line = "hkamutil: ";
  line.append(printable(message));
  line.push_back('\n');
  write_error(line);
}

}  // namespace hkamutil
