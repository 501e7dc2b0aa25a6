// A terminal's echo turned off while a secret is typed, and turned back on
// however the program ends.

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <iterator>

#include "platform/platform.h"

namespace platform {
namespace {

// The terminal whose settings are to come back, for the signal handler too:
// a volatile sig_atomic_t, the one kind of variable a handler may read that
// the program writes meanwhile.
volatile std::sig_atomic_t saved_fd = -1;
termios saved_settings;
// The signals that end a program at a terminal, and what each did before.
constexpr int kSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};
constexpr std::size_t kSignalCount = std::size(kSignals);
struct sigaction saved_actions[kSignalCount];

// Puts back what each signal did before EchoOff.
void restore_actions() {
  for (std::size_t i = 0; i < kSignalCount; ++i)
    ::sigaction(kSignals[i], &saved_actions[i], nullptr);
}

void restore_settings() {
  while (::tcsetattr(saved_fd, TCSAFLUSH, &saved_settings) != 0 && errno == EINTR) {
  }
}

// Puts the terminal back, then lets the signal end the program as it would
// have ended it. Only async-signal-safe calls.
void on_signal(int signal) {
  const int saved_errno = errno;
  if (saved_fd >= 0) restore_settings();
  ::signal(signal, SIG_DFL);
  ::raise(signal);
  errno = saved_errno;
}

}  // namespace

EchoOff::EchoOff(int fd) {
  if (saved_fd >= 0 || ::isatty(fd) != 1 || ::tcgetattr(fd, &saved_settings) != 0) return;
  if ((saved_settings.c_lflag & ECHO) == 0) return;  // nothing to turn off
  saved_fd = fd;
  struct sigaction action {};
  action.sa_handler = on_signal;
  ::sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    ::sigaction(kSignals[i], nullptr, &saved_actions[i]);
    // A signal the program was started to ignore (nohup) stays ignored.
    if (saved_actions[i].sa_handler != SIG_IGN) ::sigaction(kSignals[i], &action, nullptr);
  }
  termios quiet = saved_settings;
  quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHOE | ECHOK | ECHONL));
  int set;
  while ((set = ::tcsetattr(fd, TCSAFLUSH, &quiet)) != 0 && errno == EINTR) {
  }
  active_ = set == 0;
  if (!active_) {
    restore_actions();
    saved_fd = -1;
  }
}

EchoOff::~EchoOff() {
  if (!active_) return;
  restore_settings();
  saved_fd = -1;
  restore_actions();
}

}  // namespace platform
