/*
 * Counts system calls by forking a child that stops itself, then resuming it from one system call
 * stop to the next. The child runs setup, a marker, work and a second marker; the parent counts
 * entries seen while exactly one marker has passed. Success needs both markers and exit code 0.
 */
#include "bench/syscount.h"

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace bench {
namespace {

// The marker: a call that none of the stores makes.
void marker() {
  syscall(SYS_getppid);
}

}  // namespace

long count_system_calls(const std::function<bool()>& setup, const std::function<bool()>& work) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(2);
    raise(SIGSTOP);
    if (!setup()) _exit(3);
    marker();
    const bool done = work();
    marker();
    _exit(done ? 0 : 4);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return -1;
  ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  long counted = 0;
  int markers = 0;
  int signal = 0;
  for (;;) {
    if (ptrace(PTRACE_SYSCALL, child, nullptr, signal) != 0) break;
    signal = 0;
    if (waitpid(child, &status, 0) != child) break;
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (!WIFSTOPPED(status)) continue;
    // With TRACESYSGOOD, system call stops carry bit 0x80, which tells them from real signals.
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      signal = WSTOPSIG(status);  // the child's own signal, passed on
      continue;
    }
    __ptrace_syscall_info info{};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info) <= 0) continue;
    // A call stops the child at entry and exit; counting entries alone avoids doubling.
    if (info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
    if (info.entry.nr == SYS_getppid) {
      ++markers;
      continue;
    }
    if (markers == 1) ++counted;
  }
  const bool exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!WIFEXITED(status) && !WIFSIGNALED(status)) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  return exited && markers == 2 ? counted : -1;
}

}  // namespace bench
