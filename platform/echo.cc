// A terminal's echo turned off while a secret is typed, and turned back on
// however the program ends, and while it is stopped (Ctrl-Z).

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
// The settings with echo off, put back when a stopped program goes on.
termios quiet_settings;
// The signals that end a program at a terminal or stop it (SIGTSTP, Ctrl-Z),
// and what each did before.
constexpr int kSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGTSTP};
constexpr std::size_t kSignalCount = std::size(kSignals);
struct sigaction saved_actions[kSignalCount];

// Puts back what each signal did before EchoOff.
void restore_actions() {
  for (std::size_t i = 0; i < kSignalCount; ++i)
    ::sigaction(kSignals[i], &saved_actions[i], nullptr);
}

void apply(const termios& settings) {
  while (::tcsetattr(saved_fd, TCSAFLUSH, &settings) != 0 && errno == EINTR) {
  }
}

void restore_settings() {
  apply(saved_settings);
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

// Puts the terminal back and stops the program as the signal would have
// stopped it, so that the shell the sysop returns to echoes, and a shell that
// keeps no terminal settings of its own does too; when the program goes on
// (fg), echo goes off again before the rest of the secret is typed. Only
// async-signal-safe calls.
void on_stop(int signal) {
  const int saved_errno = errno;
  if (saved_fd >= 0) restore_settings();
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  ::sigemptyset(&stop.sa_mask);
  struct sigaction mine {};
  ::sigaction(signal, &stop, &mine);
  // The signal is blocked while its handler runs: raised now, it stops the
  // program as soon as it is let through.
  ::raise(signal);
  sigset_t only{};
  ::sigemptyset(&only);
  ::sigaddset(&only, signal);
  sigset_t blocked{};
  ::sigprocmask(SIG_UNBLOCK, &only, &blocked);
  // Here the program goes on (SIGCONT).
  ::sigprocmask(SIG_SETMASK, &blocked, nullptr);
  ::sigaction(signal, &mine, nullptr);
  if (saved_fd >= 0) apply(quiet_settings);
  errno = saved_errno;
}

}  // namespace

EchoOff::EchoOff(int fd) {
  if (saved_fd >= 0 || ::isatty(fd) != 1 || ::tcgetattr(fd, &saved_settings) != 0) return;
  if ((saved_settings.c_lflag & ECHO) == 0) return;  // nothing to turn off
  saved_fd = fd;
  quiet_settings = saved_settings;
  quiet_settings.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHOE | ECHOK | ECHONL));
  struct sigaction action {};
  ::sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    ::sigaction(kSignals[i], nullptr, &saved_actions[i]);
    action.sa_handler = kSignals[i] == SIGTSTP ? on_stop : on_signal;
    // A signal the program was started to ignore (nohup) stays ignored.
    if (saved_actions[i].sa_handler != SIG_IGN) ::sigaction(kSignals[i], &action, nullptr);
  }
  int set;
  while ((set = ::tcsetattr(fd, TCSAFLUSH, &quiet_settings)) != 0 && errno == EINTR) {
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
