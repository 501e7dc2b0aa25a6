// The console: standard output written at once, the screen cleared only when
// standard output is a console, and the record manager's reports to the
// console or else to standard error.

#include <cerrno>
#include <string_view>

#include "platform/internal.h"
#include "platform/platform.h"
#include "platform/win32/win32.h"

namespace platform {
namespace {

constexpr std::string_view kClearScreen = "\x1b[H\x1b[2J";

bool is_console(HANDLE handle) {
  DWORD mode;
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && ::GetConsoleMode(handle, &mode);
}

int write_handle(HANDLE handle, const char* data, std::size_t size) {
  while (size > 0) {
    DWORD n = 0;
    if (!::WriteFile(handle, data, static_cast<DWORD>(size), &n, nullptr)) {
      return win32::fail_last();
    }
    if (n == 0) return internal::fail(EIO);
    data += n;
    size -= n;
  }
  return 0;
}

// Clears a console without escape sequences: every cell blanked in the
// current colours, the cursor put home.
void clear_with_console_api(HANDLE out) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!::GetConsoleScreenBufferInfo(out, &info)) return;
  const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
  const COORD home{0, 0};
  DWORD written;
  ::FillConsoleOutputCharacterA(out, ' ', cells, home, &written);
  ::FillConsoleOutputAttribute(out, info.wAttributes, cells, home, &written);
  ::SetConsoleCursorPosition(out, home);
}

}  // namespace

namespace internal {

int write_all(int fd, const char* data, std::size_t size) {
  const HANDLE handle = win32::handle_of(fd);
  if (handle == INVALID_HANDLE_VALUE) return fail(EBADF);
  return write_handle(handle, data, size);
}

}  // namespace internal

void clear_screen() {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (!is_console(out)) return;
  DWORD mode = 0;
  ::GetConsoleMode(out, &mode);
  if (::SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
    write_handle(out, kClearScreen.data(), kClearScreen.size());
    ::SetConsoleMode(out, mode);
  } else {
    clear_with_console_api(out);
  }
}

int print(std::string_view text) {
  // The board's texts are bytes of the OEM code page, as the console's are:
  // they go out unchanged.
  return write_handle(::GetStdHandle(STD_OUTPUT_HANDLE), text.data(), text.size());
}

int print_error(std::string_view text) {
  return write_handle(::GetStdHandle(STD_ERROR_HANDLE), text.data(), text.size());
}

void direct_output(std::string_view text) {
  const HANDLE console =
      ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (is_console(console)) {
    write_handle(console, text.data(), text.size());
  } else {
    write_handle(::GetStdHandle(STD_ERROR_HANDLE), text.data(), text.size());
  }
  if (console != INVALID_HANDLE_VALUE) ::CloseHandle(console);
}

bool is_terminal(int fd) {
  return is_console(win32::handle_of(fd));
}

}  // namespace platform
