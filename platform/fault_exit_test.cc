// The fault plan's fatal action, in a forked child that it ends.

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"
#include "platform/fault.h"
#include "platform/platform.h"
#include "testsupport/testsupport.h"

namespace {

namespace fault = platform::fault;

// Arms the exit in a child process, so that the test runner outlives it and can check the child's
// status and the bytes left in the file.
std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(FaultExit, EndsTheProcessBeforeTheCall) {
  testsupport::TempDir dir;
  const std::string path = dir.file("data.bin");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    fault::disarm_all();
    platform::File file(platform::create_truncate(path));
    platform::write(file.fd(), bytes("first"));
    // Counted from here, so "first" does not use the rule up and "second" is the write it stops.
    fault::arm(fault::Call::kWrite, 1, fault::Action::kExit);
    platform::write(file.fd(), bytes("second"));
    // Reached only if the rule did not fire; status 0 then fails the parent's comparison.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), fault::kExitStatus);
  EXPECT_EQ(testsupport::read_file(path), "first");
}

}  // namespace
