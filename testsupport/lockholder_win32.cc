// The lockhold helper of LockHolder started and stopped on Windows: a child
// process with pipes for its standard input and output.

#include <windows.h>

#include <optional>
#include <string>

#include "gtest/gtest.h"
#include "testsupport/os.h"
#include "testsupport/spawn_win32.h"
#include "testsupport/testsupport.h"

namespace testsupport {

std::optional<std::string> os::start_lockhold(const std::string& host_path, std::uint32_t offset,
                                              std::uint32_t length, unsigned hold_ms, int& process,
                                              int& control_fd) {
  HANDLE control_read = nullptr;
  HANDLE control_write = nullptr;
  HANDLE reply_read = nullptr;
  HANDLE reply_write = nullptr;
  if (!win32::make_pipe(control_read, control_write) ||
      !win32::make_pipe(reply_read, reply_write)) {
    ADD_FAILURE() << "pipe: error " << ::GetLastError();
    return std::nullopt;
  }
  const HANDLE child =
      // lockhold takes its path, as the test spells it, through the C
      // runtime's narrow arguments: in the ANSI code page.
      win32::spawn({win32::widen(bin_path("lockhold")), win32::widen(host_path),
                    win32::widen(std::to_string(offset)), win32::widen(std::to_string(length)),
                    win32::widen(std::to_string(hold_ms))},
                   control_read, reply_write, ::GetStdHandle(STD_ERROR_HANDLE), nullptr, L"");
  ::CloseHandle(control_read);
  ::CloseHandle(reply_write);
  if (child == nullptr) {
    ADD_FAILURE() << "cannot start lockhold: error " << ::GetLastError();
    ::CloseHandle(control_write);
    ::CloseHandle(reply_read);
    return std::nullopt;
  }
  // LockHolder keeps ints: Windows keeps handle values within 32 bits so that
  // they may be passed as such.
  process = ::HandleToLong(child);
  control_fd = ::HandleToLong(control_write);

  // Wait for the helper's one line, "locked" once it holds the range.
  std::string line;
  const DWORD deadline = ::GetTickCount() + 10000;
  while (static_cast<int>(deadline - ::GetTickCount()) > 0) {
    DWORD available = 0;
    if (!::PeekNamedPipe(reply_read, nullptr, 0, nullptr, &available, nullptr)) break;
    if (available == 0) {
      ::Sleep(2);
      continue;
    }
    char c;
    DWORD n = 0;
    if (!::ReadFile(reply_read, &c, 1, &n, nullptr) || n == 0 || c == '\n') break;
    if (c == '\r') continue;  // the C runtime's text mode
    line.push_back(c);
  }
  ::CloseHandle(reply_read);
  return line;
}

void os::stop_lockhold(int& process, int& control_fd) {
  if (control_fd != -1) ::CloseHandle(::LongToHandle(control_fd));
  control_fd = -1;
  if (process != -1) {
    ::WaitForSingleObject(::LongToHandle(process), INFINITE);
    ::CloseHandle(::LongToHandle(process));
  }
  process = -1;
}

}  // namespace testsupport
