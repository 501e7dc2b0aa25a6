// The echo of a terminal turned off while a secret is typed, on a pseudo
// terminal: back on at the end of the scope, when a signal ends the program
// meanwhile and while it is stopped; nothing done on a descriptor that is no
// terminal.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/platform.h"

namespace {

// Both ends of a new pseudo terminal, closed at the end of the scope.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    controller_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (controller_ < 0 || ::grantpt(controller_) != 0 || ::unlockpt(controller_) != 0) return;
    const char* name = ::ptsname(controller_);
    if (name != nullptr) terminal_ = ::open(name, O_RDWR | O_NOCTTY);
  }
  ~PseudoTerminal() {
    if (terminal_ >= 0) ::close(terminal_);
    if (controller_ >= 0) ::close(controller_);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool ok() const { return terminal_ >= 0; }
  int terminal() const { return terminal_; }
  bool echoes() const {
    termios settings{};
    return ::tcgetattr(terminal_, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
  }

 private:
  int controller_ = -1;
  int terminal_ = -1;
};

// A forked child, and the read end of its pipe: a child that a failed
// assertion leaves behind is killed, not waited for.
struct Reaper {
  pid_t pid;
  int fd;
  ~Reaper() {
    if (fd >= 0) ::close(fd);
    if (pid < 0) return;
    ::kill(pid, SIGKILL);
    int ended = 0;
    ::waitpid(pid, &ended, 0);
  }
};

// Waits up to ten seconds for the child to end (or, with WUNTRACED among
// `options`, to stop), so that a child that the signal did not end fails the
// test instead of hanging it; false when the child did neither.
bool waited_for(pid_t pid, int& status, int options = 0) {
  for (int i = 0; i < 1000; ++i) {
    const pid_t reaped = ::waitpid(pid, &status, options | WNOHANG);
    if (reaped == pid) return true;
    if (reaped < 0 && errno != EINTR) return false;
    ::usleep(10000);
  }
  return false;
}

TEST(EchoOffTest, EchoIsOffForTheScopeOnATerminalOnly) {
  PseudoTerminal pty;
  if (!pty.ok()) GTEST_SKIP() << "no pseudo terminal here";
  ASSERT_TRUE(pty.echoes());
  // What the program does on each signal that EchoOff takes over meanwhile.
  const auto actions = [] {
    std::vector<void (*)(int)> handlers;
    for (const int signal : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGTSTP}) {
      struct sigaction action {};
      ::sigaction(signal, nullptr, &action);
      handlers.push_back(action.sa_handler);
    }
    return handlers;
  };
  const std::vector<void (*)(int)> before = actions();
  {
    platform::EchoOff off(pty.terminal());
    EXPECT_TRUE(off.active());
    EXPECT_FALSE(pty.echoes());
    // One at a time: a second one does nothing, and its end changes nothing.
    {
      platform::EchoOff again(pty.terminal());
      EXPECT_FALSE(again.active());
    }
    EXPECT_FALSE(pty.echoes());
  }
  EXPECT_TRUE(pty.echoes());
  EXPECT_EQ(actions(), before) << "a signal's action was not put back";

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    platform::EchoOff off(fds[0]);
    EXPECT_FALSE(off.active());
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

// A program ended by a signal while echo is off leaves the terminal echoing,
// and still ends by that signal.
TEST(EchoOffTest, ASignalThatEndsTheProgramTurnsEchoBackOn) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    PseudoTerminal pty;
    if (!pty.ok()) GTEST_SKIP() << "no pseudo terminal here";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(ready[0]);
      // A test program started under nohup, or as a background job of a
      // script, is handed SIGHUP or SIGINT ignored, and EchoOff rightly
      // leaves an ignored signal ignored: the child would never end.
      ::signal(signal, SIG_DFL);
      platform::EchoOff off(pty.terminal());
      const char byte = off.active() ? 1 : 0;
      if (::write(ready[1], &byte, 1) != 1) ::_exit(2);
      for (;;)
        ::pause();
    }
    ::close(ready[1]);
    Reaper reaper{pid, ready[0]};
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_EQ(byte, 1);
    EXPECT_FALSE(pty.echoes());
    ASSERT_EQ(::kill(pid, signal), 0);
    int status = 0;
    ASSERT_TRUE(waited_for(pid, status)) << "the signal did not end the child";
    reaper.pid = -1;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    EXPECT_TRUE(pty.echoes());
  }
}

// Ctrl-Z while echo is off: the stopped program leaves the terminal echoing
// for the shell, and turns echo off again when it goes on, before more of the
// secret is typed.
TEST(EchoOffTest, AStoppedProgramLeavesTheTerminalEchoingUntilItGoesOn) {
  PseudoTerminal pty;
  if (!pty.ok()) GTEST_SKIP() << "no pseudo terminal here";
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(report[0]);
    // A process group of its own, whose parent is outside it: the system stops
    // no process of an orphaned group on SIGTSTP, as none could be continued.
    ::setpgid(0, 0);
    ::signal(SIGTSTP, SIG_DFL);
    // The terminal as standard input, descriptor 0, where a secret is read.
    ::dup2(pty.terminal(), 0);
    platform::EchoOff off(0);
    // One byte now, and one each time the handler has run: whether echo is
    // off at that moment. SIGTSTP is let through only while the child waits,
    // so that none comes between a report and the wait for the next signal.
    sigset_t stop{};
    ::sigemptyset(&stop);
    ::sigaddset(&stop, SIGTSTP);
    sigset_t waiting{};
    ::sigprocmask(SIG_BLOCK, &stop, &waiting);
    ::sigdelset(&waiting, SIGTSTP);
    for (;;) {
      termios settings{};
      const char byte = ::tcgetattr(0, &settings) == 0 && (settings.c_lflag & ECHO) == 0 ? 1 : 0;
      if (::write(report[1], &byte, 1) != 1) ::_exit(2);
      ::sigsuspend(&waiting);
    }
  }
  ::close(report[1]);
  Reaper reaper{pid, report[0]};
  // The next report, or nothing within ten seconds.
  const auto next_report = [&](char& byte) {
    pollfd ready{report[0], POLLIN, 0};
    return ::poll(&ready, 1, 10000) == 1 && ::read(report[0], &byte, 1) == 1;
  };
  char byte = 0;
  ASSERT_TRUE(next_report(byte));
  EXPECT_EQ(byte, 1);

  ASSERT_EQ(::kill(pid, SIGTSTP), 0);
  int status = 0;
  ASSERT_TRUE(waited_for(pid, status, WUNTRACED)) << "SIGTSTP did not stop the child";
  EXPECT_TRUE(WIFSTOPPED(status) && WSTOPSIG(status) == SIGTSTP) << status;
  EXPECT_TRUE(pty.echoes());

  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  ASSERT_TRUE(next_report(byte)) << "the child went on without turning echo off again";
  EXPECT_EQ(byte, 1);
  EXPECT_FALSE(pty.echoes());

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  ASSERT_TRUE(waited_for(pid, status)) << "SIGTERM did not end the child";
  reaper.pid = -1;
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_TRUE(pty.echoes());
}

}  // namespace
