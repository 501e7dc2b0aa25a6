// lockhold PATH OFFSET LENGTH HOLD_MS
//
// Test helper: takes an exclusive open-file-description lock on
// [OFFSET, OFFSET + LENGTH) of the existing file PATH, says "locked" on
// standard output, and holds the lock until its standard input closes or,
// when HOLD_MS is not 0, until that many milliseconds have passed. A lock it
// cannot take is reported as "failed: <reason>" and exit status 1.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: lockhold PATH OFFSET LENGTH HOLD_MS\n");
    return 2;
  }
  const int fd = ::open(argv[1], O_RDWR | O_CLOEXEC);
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(std::strtoll(argv[2], nullptr, 10));
  range.l_len = static_cast<off_t>(std::strtoll(argv[3], nullptr, 10));
  const long hold_ms = std::strtol(argv[4], nullptr, 10);
  if (fd < 0 || ::fcntl(fd, F_OFD_SETLK, &range) != 0) {
    std::printf("failed: %s\n", std::strerror(errno));
    return 1;
  }
  std::printf("locked\n");
  std::fflush(stdout);
  // Hold until the test closes our standard input, or the time is up.
  for (;;) {
    pollfd in{0, POLLIN, 0};
    const int ready = ::poll(&in, 1, hold_ms > 0 ? static_cast<int>(hold_ms) : -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char c;
    if (::read(0, &c, 1) <= 0) break;
  }
  return 0;
}
