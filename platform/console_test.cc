// Console output of a process without a controlling terminal, as in a batch
// run: nothing of the screen's reaches standard output.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"
#include "platform/platform.h"
#include "testsupport/testsupport.h"

namespace {

TEST(ConsoleTest, WithoutTerminalScreenReportsGoToStandardError) {
  testsupport::TempDir dir;
  const std::string out = dir.file("out");
  const std::string err = dir.file("err");
  const std::string big(200000, 'b');
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setsid();  // no controlling terminal from here on
    const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    platform::clear_screen();
    const int printed = platform::print("banner\n") + platform::print(big);
    platform::direct_output("\n\nHKAM: Permission denied\n");
    _exit(printed == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(testsupport::read_file(out), "banner\n" + big);
  EXPECT_EQ(testsupport::read_file(err), "\n\nHKAM: Permission denied\n");
}

}  // namespace
