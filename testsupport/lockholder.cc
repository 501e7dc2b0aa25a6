// The lockhold helper of LockHolder started and stopped on POSIX systems:
// fork and exec, with pipes for its standard input and output.

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "gtest/gtest.h"
#include "testsupport/os.h"
#include "testsupport/testsupport.h"

namespace testsupport {

// Runs a helper as a child process joined by two pipes: one carries its single reply line back,
// the other keeps its standard input open until it is time to end. start_lockhold hands the pid
// and the write end of that input to the caller, and stop_lockhold takes the same two ints,
// closes, waits and sets both to -1, so that a repeated call does nothing. A nullopt means that no
// child is running and that neither int was touched.
std::optional<std::string> os::start_lockhold(const std::string& host_path, std::uint32_t offset,
                                              std::uint32_t length, unsigned hold_ms, int& process,
                                              int& control_fd) {
  std::string program = bin_path("lockhold");
  std::string args[] = {host_path, std::to_string(offset), std::to_string(length),
                        std::to_string(hold_ms)};
  // The strings are made before the fork and stay in scope, so the child has only dup2, execv and
  // _exit left to call.
  char* argv[] = {program.data(), args[0].data(), args[1].data(),
                  args[2].data(), args[3].data(), nullptr};
  int control[2];
  int reply[2];
  // Close-on-exec drops the child's copy of control[1], which would otherwise keep its own
  // standard input from ever ending; the dup2 copies on 0 and 1 do not carry the flag.
  if (::pipe2(control, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return std::nullopt;
  }
  if (::pipe2(reply, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    ::close(control[0]);
    ::close(control[1]);
    return std::nullopt;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(control[0], 0);
    ::dup2(reply[1], 1);
    ::execv(argv[0], argv);
    ::_exit(127);
  }
  ::close(control[0]);
  ::close(reply[1]);
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    ::close(control[1]);
    ::close(reply[0]);
    return std::nullopt;
  }
  process = pid;
  control_fd = control[1];

  // Wait for the helper's one line, "locked" once it holds the range.
  std::string line;
  for (;;) {
    pollfd fd{reply[0], POLLIN, 0};
    // The ten seconds start anew for each byte; on a timeout the part read so far is returned.
    if (::poll(&fd, 1, 10000) <= 0) break;
    char c;
    const ssize_t n = ::read(reply[0], &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    line.push_back(c);
  }
  ::close(reply[0]);
  return line;
}

void os::stop_lockhold(int& process, int& control_fd) {
  // Closing comes before waitpid, since the helper waits for this end of input.
  if (control_fd >= 0) ::close(control_fd);
  control_fd = -1;
  if (process > 0) {
    int status;
    while (::waitpid(process, &status, 0) < 0 && errno == EINTR) {
    }
  }
  process = -1;
}

}  // namespace testsupport
