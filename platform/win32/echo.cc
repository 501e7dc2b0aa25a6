// A console's echo turned off while a secret is typed, and turned back on
// when Ctrl-C or Ctrl-Break ends the program meanwhile.

#include "platform/platform.h"
#include "platform/win32/win32.h"

namespace platform {
namespace {

// The console input whose mode is to come back, for the control handler too.
HANDLE saved_input = INVALID_HANDLE_VALUE;
DWORD saved_mode = 0;

BOOL WINAPI on_control(DWORD) {
  if (saved_input != INVALID_HANDLE_VALUE) ::SetConsoleMode(saved_input, saved_mode);
  return FALSE;  // the next handler (the default one) ends the program
}

}  // namespace

EchoOff::EchoOff(int fd) {
  const HANDLE input = win32::handle_of(fd);
  if (saved_input != INVALID_HANDLE_VALUE || input == INVALID_HANDLE_VALUE ||
      !::GetConsoleMode(input, &saved_mode) || (saved_mode & ENABLE_ECHO_INPUT) == 0) {
    return;
  }
  saved_input = input;
  ::SetConsoleCtrlHandler(on_control, TRUE);
  active_ = ::SetConsoleMode(input, saved_mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
  if (!active_) {
    ::SetConsoleCtrlHandler(on_control, FALSE);
    saved_input = INVALID_HANDLE_VALUE;
  }
}

EchoOff::~EchoOff() {
  if (!active_) return;
  ::SetConsoleMode(saved_input, saved_mode);
  ::SetConsoleCtrlHandler(on_control, FALSE);
  saved_input = INVALID_HANDLE_VALUE;
}

}  // namespace platform
