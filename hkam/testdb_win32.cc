// The database fixture's child processes on Windows, which cannot fork: the
// body runs in the test's own process. A second open of a file there is
// refused a lock as another process is, so a body that checks locks serves
// as it is; a body that must end a process of its own (a killed writer, a
// fault plan that exits) or run beside the test is left out of the Windows
// tests. The screen reports of a body are caught with standard error sent into a pipe while
// it runs (a test program under CTest has no console, so the reports go to
// standard error, as a batch run's do).

#include <windows.h>

#include <functional>
#include <string>
#include <thread>

#include "hkam/testdb.h"
#include "platform/platform.h"

namespace testdb {

// The body runs here and now; its result stands in for the process id, and
// wait_child hands it back.
int start_child(const std::function<int()>& body) {
  return body();
}

int wait_child(int pid) {
  return pid;
}

Screen run_without_terminal(const std::function<int()>& body) {
  Screen screen;
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, nullptr, 1 << 16)) {
    ADD_FAILURE() << "pipe";
    return screen;
  }
  std::thread reader([&] {
    char buffer[512];
    DWORD n = 0;
    while (::ReadFile(read_end, buffer, sizeof buffer, &n, nullptr) && n > 0)
      screen.text.append(buffer, n);
  });
  const HANDLE saved = ::GetStdHandle(STD_ERROR_HANDLE);
  ::SetStdHandle(STD_ERROR_HANDLE, write_end);
  screen.result = body();
  ::SetStdHandle(STD_ERROR_HANDLE, saved);
  ::CloseHandle(write_end);
  reader.join();
  ::CloseHandle(read_end);
  return screen;
}

bool replace_open_file(const std::string& from, const std::string& to) {
  return platform::rename_file(to, to + ".OLD") == 0 && platform::rename_file(from, to) == 0;
}

bool remove_open_file(const std::string& path) {
  return platform::remove_file(path) == 0;
}

}  // namespace testdb
