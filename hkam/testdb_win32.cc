// The database fixture's child processes on Windows, which cannot fork: the
// body of start_child runs in the test's own process. A second open of a
// file there is refused a lock as another process is, so a body that checks
// locks serves as it is. A role that must end a process of its own (a fault
// plan that exits) runs in the test program started again for it. The screen
// reports of a body are caught with standard error sent into a pipe while it
// runs (a test program under CTest has no console, so the reports go to
// standard error, as a batch run's do).

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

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

namespace {

constexpr const char* kRoleVariable = "HKAM_TEST_ROLE";
constexpr char kSeparator = '|';

std::string self_path() {
  char path[MAX_PATH];
  const DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  return std::string(path, n);
}

// The test program run again for the running test, with the role's
// arguments; as every child of the test helpers it has no console, so its
// screen reports go to standard error.
testsupport::RunResult run_again_for(const std::vector<std::string>& arguments) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string joined;
  for (const std::string& argument : arguments) {
    if (argument.find(kSeparator) != std::string::npos) ADD_FAILURE() << "'|' in " << argument;
    if (!joined.empty()) joined += kSeparator;
    joined += argument;
  }
  testsupport::RunOptions options;
  options.set_env = {std::string(kRoleVariable) + "=" + joined};
  return testsupport::run(
      {self_path(), std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()},
      options);
}

}  // namespace

int run_role(Role, const std::vector<std::string>& arguments) {
  return run_again_for(arguments).status;
}

Screen run_role_without_terminal(Role, const std::vector<std::string>& arguments) {
  const testsupport::RunResult result = run_again_for(arguments);
  return Screen{result.err, result.status};
}

void played_role(Role role) {
  const char* value = std::getenv(kRoleVariable);
  if (value == nullptr || *value == '\0') return;
  std::vector<std::string> arguments(1);
  for (const char* c = value; *c != '\0'; ++c) {
    if (*c == kSeparator) {
      arguments.emplace_back();
    } else {
      arguments.back() += *c;
    }
  }
  std::fflush(nullptr);
  std::_Exit(role(arguments));
}

void free_files_for_child(TestDb& db) {
  db.close();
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
