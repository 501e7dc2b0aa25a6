// The database fixture's child processes on POSIX systems: fork, and a
// child in a session of its own, so without a controlling terminal.

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "hkam/testdb.h"

namespace testdb {

int start_child(const std::function<int()>& body) {
  // Text still in the stdio buffers would be copied into the child and could be printed twice.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) ADD_FAILURE() << "fork failed";
  // _exit ends the child without unwinding the test's stack or running exit handlers. The parent
  // sees just the low 8 bits of the result, so 256 would arrive as 0.
  if (pid == 0) ::_exit(body());
  return pid;
}

int wait_child(int pid) {
  if (pid < 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    // A signal can interrupt the wait while the child still runs, so EINTR means wait again.
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by signal 9 gives 137.
  return 128 + WTERMSIG(status);
}

int run_role(Role role, const std::vector<std::string>& arguments) {
  return run_child([&] { return role(arguments); });
}

// Nothing to do, since run_role has already played the role in the forked child.
void played_role(Role) {}

void free_files_for_child(TestDb&) {}

Screen run_without_terminal(const std::function<int()>& body) {
  Screen screen;
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) {
    ADD_FAILURE() << "pipe";
    return screen;
  }
  // A newly forked child leads no process group, which setsid requires. Standard error is pointed
  // at the pipe before both original descriptors are closed.
  const int pid = start_child([&] {
    ::setsid();
    ::dup2(pipe_fds[1], 2);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return body();
  });
  ::close(pipe_fds[1]);
  char buffer[512];
  ssize_t n;
  // Reading ends once no write end is open, hence the parent's close above. Draining before the
  // wait keeps a child with much output from blocking on a full pipe.
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
    screen.text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  screen.result = wait_child(pid);
  return screen;
}

Screen run_role_without_terminal(Role role, const std::vector<std::string>& arguments) {
  return run_without_terminal([&] { return role(arguments); });
}

bool replace_open_file(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

bool remove_open_file(const std::string& path) {
  return std::remove(path.c_str()) == 0;
}

}  // namespace testdb
