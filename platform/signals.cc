// The ending signals held off while a step that must not be left half done
// runs, and let through at its end.

#include <signal.h>

#include "platform/platform.h"

namespace platform {
namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};

sigset_t ending_signals() {
  sigset_t set;
  ::sigemptyset(&set);
  for (const int s : kEndingSignals)
    ::sigaddset(&set, s);
  return set;
}

// The mask before the hold, put back at its end.
sigset_t saved_mask;

// The ending signals ignored when the hold began, as nohup ignores a hangup
// and a shell its background jobs' interrupt and quit. Linux keeps such a
// signal pending while it is held off, and drops it only once let through.
sigset_t ignored;

}  // namespace

EndingSignalsHeld::EndingSignalsHeld() {
  ::sigemptyset(&ignored);
  for (const int s : kEndingSignals) {
    struct sigaction action {};
    if (::sigaction(s, nullptr, &action) == 0 && action.sa_handler == SIG_IGN)
      ::sigaddset(&ignored, s);
  }
  const sigset_t set = ending_signals();
  ::sigprocmask(SIG_BLOCK, &set, &saved_mask);
}

// Putting the mask back delivers a signal that came meanwhile, which then ends
// the program as it would have.
EndingSignalsHeld::~EndingSignalsHeld() {
  ::sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
}

bool EndingSignalsHeld::pending() const {
  sigset_t waiting;
  if (::sigpending(&waiting) != 0) return false;
  for (const int s : kEndingSignals) {
    if (::sigismember(&waiting, s) == 1 && ::sigismember(&saved_mask, s) != 1 &&
        ::sigismember(&ignored, s) != 1)
      return true;
  }
  return false;
}

}  // namespace platform
