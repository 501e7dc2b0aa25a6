// The start of a program and its environment; the console: standard output
// written at once, and the screen (the controlling terminal) for clearing and
// for direct reports.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/internal.h"
#include "platform/platform.h"

namespace platform {
namespace {

constexpr std::string_view kClearScreen = "\x1b[H\x1b[2J";

// The controlling terminal opened for writing, or -1 when there is none.
int open_terminal() {
  int fd;
  do {
    fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

namespace internal {

int write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno();
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace internal

int start_program(std::string_view, int, char**, BrokenPipe broken_pipe,
                  std::vector<TypedArgument>*) {
  // The arguments are the bytes the caller gave, as every text of the board;
  // they are the text typed too, so `typed` stays empty.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number: this very descriptor.
    const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) ::close(null);
  }
  ::signal(SIGXFSZ, SIG_IGN);
  if (broken_pipe == BrokenPipe::kFailsWrite) ::signal(SIGPIPE, SIG_IGN);
  return 0;
}

std::optional<std::string_view> get_env(const char* name, std::string*) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

void clear_screen() {
  const int tty = open_terminal();
  if (tty < 0) return;
  internal::write_all(tty, kClearScreen.data(), kClearScreen.size());
  ::close(tty);
}

int print(std::string_view text) {
  return internal::write_all(1, text.data(), text.size());
}

int print_error(std::string_view text) {
  return internal::write_all(2, text.data(), text.size());
}

void direct_output(std::string_view text) {
  const int tty = open_terminal();
  internal::write_all(tty < 0 ? 2 : tty, text.data(), text.size());
  if (tty >= 0) ::close(tty);
}

bool is_terminal(int fd) {
  return ::isatty(fd) == 1;
}

}  // namespace platform
