// hkamutil on a terminal: set --password-stdin asks for the password on
// standard error and reads it with echo off, and the terminal echoes again
// once it has ended.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "hkamutil/dbfixture.h"
#include "testsupport/testsupport.h"

namespace {

// Reads what is there on fd within `ms` milliseconds, until `until` is in it
// or the other end is closed.
std::string read_for(int fd, int ms, const std::string& until = {}) {
  std::string text;
  for (;;) {
    if (!until.empty() && text.find(until) != std::string::npos) return text;
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, ms) <= 0) return text;
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

TEST(Terminal, SetAsksForThePasswordAndShowsNothingOfIt) {
  testsupport::TempDir dir;
  const std::string base = dir.file("USER");
  dbfixture::write(base, dbfixture::build({{"JO BLOGGS", 0, false, false, 'V'}}));
  const std::string before = testsupport::read_file(base + ".CTL");

  const int controller = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (controller < 0 || ::grantpt(controller) != 0 || ::unlockpt(controller) != 0) {
    GTEST_SKIP() << "no pseudo terminal here";
  }
  const int terminal = ::open(::ptsname(controller), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  int err[2];
  ASSERT_EQ(::pipe(err), 0);
  const std::string tool = testsupport::bin_path("hkamutil");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setsid();
    ::dup2(terminal, 0);
    ::dup2(err[1], 1);
    ::dup2(err[1], 2);
    ::close(err[0]);
    ::close(err[1]);
    ::execl(tool.c_str(), "hkamutil", "set", base.c_str(), "JO BLOGGS", "--password-stdin",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(err[1]);
  // Typed only once asked for, as a sysop types it.
  std::string shown = read_for(err[0], 10000, "Password: ");
  ASSERT_EQ(shown, "Password: ");
  ASSERT_EQ(::write(controller, "s3cret\n", 7), 7);
  shown += read_for(err[0], 10000);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(err[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << shown;
  EXPECT_EQ(shown, "Password: \n");
  // The terminal showed nothing of what was typed, and echoes again.
  EXPECT_EQ(read_for(controller, 200), "");
  termios settings{};
  ASSERT_EQ(::tcgetattr(terminal, &settings), 0);
  EXPECT_NE(settings.c_lflag & ECHO, 0u);
  ::close(terminal);
  ::close(controller);

  std::string data = before;
  data.replace(176 + 113, 21, "s3cret" + std::string(15, '\0'));
  EXPECT_EQ(testsupport::read_file(base + ".CTL"), data);
}

}  // namespace
