// DOS text streams: carriage returns dropped and Ctrl-Z as the end on reading,
// line feeds written as carriage return and line feed.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>

#include "platform/internal.h"
#include "platform/platform.h"

namespace platform {
namespace {

constexpr std::uint8_t kCtrlZ = 26;

}  // namespace

int TextReader::open(std::string_view dos_path) {
  close();
  const int fd = open_file(dos_path, Access::kRead);
  if (fd < 0) return -1;
  if (open_descriptor(File(fd)) == 0) return 0;
  internal::note_path_failure(dos_path, last_error());
  return -1;
}

int TextReader::open_descriptor(File file) {
  close();
  file_ = std::move(file);
  // DOS refuses to open a directory as a file; Linux opens it and refuses
  // only its first read. So the reader's first fill, which it makes anyway,
  // is made here, and a directory is refused at the open.
  if (!fill() && failed_ && last_error() == EISDIR) {
    close();
    return internal::fail(EISDIR);
  }
  return 0;
}

void TextReader::open_bytes(std::span<const std::uint8_t> bytes) {
  close();
  bytes_ = bytes;
  from_bytes_ = true;
}

// The next piece of the source into buffer_: the byte count, 0 at its end, or
// -1 when the read failed.
long TextReader::read_source() {
  if (!from_bytes_) return platform::read(file_.fd(), buffer_);
  const std::size_t n = std::min(bytes_.size(), sizeof buffer_);
  if (n > 0) std::memcpy(buffer_, bytes_.data(), n);
  bytes_ = bytes_.subspan(n);
  return static_cast<long>(n);
}

bool TextReader::fill() {
  while (!at_end_) {
    const long n = read_source();
    if (n <= 0) {
      failed_ = n < 0;
      at_end_ = true;
      return false;
    }
    std::size_t size = static_cast<std::size_t>(n);
    if (const void* z = std::memchr(buffer_, kCtrlZ, size); z != nullptr) {
      size = static_cast<std::size_t>(static_cast<const std::uint8_t*>(z) - buffer_);
      at_end_ = true;
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < size; ++i) {
      if (buffer_[i] != '\r') buffer_[kept++] = buffer_[i];
    }
    pos_ = 0;
    end_ = kept;
    if (kept > 0) return true;
  }
  return false;
}

int TextReader::get_char() {
  if (pos_ == end_ && !fill()) return -1;
  return buffer_[pos_++];
}

std::size_t TextReader::read_line(std::span<char> buffer) {
  if (buffer.empty()) return 0;
  std::size_t n = 0;
  while (n + 1 < buffer.size()) {
    const int c = get_char();
    if (c < 0) break;
    buffer[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buffer[n] = '\0';
  return n;
}

int TextReader::close() {
  pos_ = 0;
  end_ = 0;
  at_end_ = false;
  failed_ = false;
  bytes_ = {};
  from_bytes_ = false;
  return file_.close();
}

int TextWriter::create(std::string_view dos_path) {
  close();
  const int fd = create_truncate_no_link(dos_path);
  if (fd < 0) return -1;
  file_ = File(fd);
  return 0;
}

int TextWriter::flush() {
  if (used_ == 0) return 0;
  const std::size_t size = used_;
  used_ = 0;
  const long n =
      platform::write(file_.fd(), std::span(reinterpret_cast<const std::uint8_t*>(buffer_), size));
  if (n < 0) {
    failed_ = true;
    return -1;
  }
  if (static_cast<std::size_t>(n) < size) {
    // A short write means the disk is full, as the runtime library treats it.
    failed_ = true;
    return internal::fail(ENOSPC);
  }
  return 0;
}

int TextWriter::write(std::string_view text) {
  if (!file_.is_open()) return internal::fail(EBADF);
  for (const char c : text) {
    if (failed_) break;
    if (used_ + 2 > sizeof buffer_) flush();
    if (c == '\n') buffer_[used_++] = '\r';
    buffer_[used_++] = c;
  }
  return failed_ ? -1 : 0;
}

int TextWriter::close() {
  if (!file_.is_open()) return 0;
  const int flushed = failed_ ? -1 : flush();
  const int closed = file_.close();
  used_ = 0;
  const bool ok = !failed_ && flushed == 0 && closed == 0;
  failed_ = false;
  return ok ? 0 : -1;
}

}  // namespace platform
