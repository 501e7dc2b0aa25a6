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

// Owns a descriptor, so that a failed assertion or a skip leaves none open.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { close(); }
  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// A pseudo terminal for the tool to run on: the controller, which the test
// types on and reads, and the terminal. No controller where the system has no
// pseudo terminals to give.
class PseudoTerminal {
 public:
  PseudoTerminal()
      : controller_(unlocked(::posix_openpt(O_RDWR | O_NOCTTY))),
        terminal_(controller_.is_open() ? ::open(::ptsname(controller_.fd()), O_RDWR | O_NOCTTY)
                                        : -1) {}
  bool has_controller() const { return controller_.is_open(); }
  bool has_terminal() const { return terminal_.is_open(); }
  int controller() const { return controller_.fd(); }
  int terminal() const { return terminal_.fd(); }

 private:
  // The controller once its terminal may be opened, or -1 (and closed).
  static int unlocked(int fd) {
    if (fd >= 0 && (::grantpt(fd) != 0 || ::unlockpt(fd) != 0)) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  Descriptor controller_;
  Descriptor terminal_;
};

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

  const PseudoTerminal pty;
  if (!pty.has_controller()) GTEST_SKIP() << "no pseudo terminal here";
  ASSERT_TRUE(pty.has_terminal());
  int err[2];
  ASSERT_EQ(::pipe(err), 0);
  Descriptor err_read(err[0]);
  Descriptor err_write(err[1]);
  const std::string tool = testsupport::bin_path("hkamutil");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setsid();
    ::dup2(pty.terminal(), 0);
    ::dup2(err[1], 1);
    ::dup2(err[1], 2);
    ::close(err[0]);
    ::close(err[1]);
    ::execl(tool.c_str(), "hkamutil", "set", base.c_str(), "JO BLOGGS", "--password-stdin",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  err_write.close();
  // Typed only once asked for, as a sysop types it.
  std::string shown = read_for(err_read.fd(), 10000, "Password: ");
  ASSERT_EQ(shown, "Password: ");
  ASSERT_EQ(::write(pty.controller(), "s3cret\n", 7), 7);
  shown += read_for(err_read.fd(), 10000);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  err_read.close();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << shown;
  EXPECT_EQ(shown, "Password: \n");
  // The terminal showed nothing of what was typed, and echoes again.
  EXPECT_EQ(read_for(pty.controller(), 200), "");
  termios settings{};
  ASSERT_EQ(::tcgetattr(pty.terminal(), &settings), 0);
  EXPECT_NE(settings.c_lflag & ECHO, 0u);

  std::string data = before;
  data.replace(176 + 113, 21, "s3cret" + std::string(15, '\0'));
  EXPECT_EQ(testsupport::read_file(base + ".CTL"), data);
}

// reorg and check on a terminal draw their bar on standard error from 0%, and
// wipe it at the end so that the shell's prompt finds a clean line; reorg's
// shows its end, 100%, before it goes.
TEST(Terminal, TheProgressBarIsDrawnAndWipedAtTheEnd) {
  testsupport::TempDir dir;
  const std::string base = dir.file("USER");
  dbfixture::write(base, dbfixture::build({{"JO BLOGGS"}, {"ANN OTHER"}}));
  const PseudoTerminal pty;
  if (!pty.has_controller()) GTEST_SKIP() << "no pseudo terminal here";
  ASSERT_TRUE(pty.has_terminal());
  const std::string tool = testsupport::bin_path("hkamutil");
  for (const std::string command : {"reorg", "check"}) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::setsid();
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(pty.terminal(), 2);
      ::execl(tool.c_str(), "hkamutil", command.c_str(), base.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Read while it runs: a bar redrawn at every percent fills the terminal's buffer.
    const std::string shown = read_for(pty.controller(), 10000, "\x1b[K");
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << " " << status;
    const std::string bar = "\r" + command + " [";
    EXPECT_TRUE(shown.starts_with(bar + std::string(40, '-') + "]   0%")) << command << shown;
    EXPECT_TRUE(shown.ends_with("%\r\x1b[K")) << command << shown;
    if (command == "reorg") {
      EXPECT_TRUE(shown.ends_with(bar + std::string(40, '#') + "] 100%\r\x1b[K")) << shown;
    }
    EXPECT_EQ(read_for(pty.controller(), 200), "") << command;
  }
}

}  // namespace
