// The file-sharing support in the test's own process: the tick wait, the lock
// retries against a real second process, and the probe for lock support.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "helomat/helomat.h"
#include "platform/fault.h"
#include "platform/platform.h"
#include "testsupport/testsupport.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs the test in a fresh current directory, where the probe file lies.
class ShareSupport : public testing::Test {
 protected:
  ShareSupport() : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir_.path());
  }
  ~ShareSupport() override { std::filesystem::current_path(previous_); }

  testsupport::TempDir dir_;
  std::filesystem::path previous_;
};

TEST(WaitTicks, ZeroOrLessReturnsAtOnce) {
  for (const int ticks : {0, -1, -32768}) {
    const auto start = Clock::now();
    helomat::WAIT_TICKS(static_cast<std::int16_t>(ticks));
    EXPECT_LT(seconds_since(start), 0.02) << ticks;
  }
}

TEST(WaitTicks, NineTicksSleepUntilTheClockHasAdvancedByNine) {
  const long first = platform::ticks();
  const auto start = Clock::now();
  const std::clock_t cpu = std::clock();
  helomat::WAIT_TICKS(9);
  const double waited = seconds_since(start);
  EXPECT_GE(platform::ticks() - first, 9);
  EXPECT_GT(waited, 8 / platform::kTicksPerSecond);
  EXPECT_LT(waited, 10 / platform::kTicksPerSecond);
  // It sleeps: the processor is not kept busy.
  EXPECT_LT(static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC, 0.05);
}

TEST(Lockfile, WithoutSharingNothingIsTried) {
  helomat::state.DOSSHARE = 0;
  const auto start = Clock::now();
  EXPECT_EQ(helomat::LOCKFILE(-1, 0, 0x7FFFFFFF, "NAME"), 0);
  EXPECT_EQ(helomat::UNLOCKFILE(-1, 0, 0x7FFFFFFF, "NAME"), 0);
  EXPECT_LT(seconds_since(start), 0.02);
}

TEST_F(ShareSupport, LockfileRetriesUntilTheHolderLetsGo) {
  testsupport::write_file(dir_.file("MESSAGE.CTL"), "");
  platform::File file(platform::open_file(dir_.file("MESSAGE.CTL"), platform::Access::kReadWrite));
  ASSERT_TRUE(file.is_open());
  helomat::state.DOSSHARE = 1;
  testsupport::LockHolder holder(dir_.file("MESSAGE.CTL"), 0, 0x7FFFFFFF, 1000);
  const auto start = Clock::now();
  EXPECT_EQ(helomat::LOCKFILE(file.fd(), 0, 0x7FFFFFFF, "MESSAGE.CTL"), 0);
  EXPECT_GT(seconds_since(start), 0.8);
  EXPECT_EQ(helomat::UNLOCKFILE(file.fd(), 0, 0x7FFFFFFF, "MESSAGE.CTL"), 0);
}

// A range that stays refused: 21 attempts, 20 waits of 9 ticks between them,
// then error 5 (lock) or 6 (unlock) with the name, and -1. The pauses are
// skipped, so the tick clock moves by exactly what was waited for.
TEST(Lockfile, ARefusedRangeIsTriedTwentyOneTimesNineTicksApart) {
  struct Case {
    int (*call)(int, std::int32_t, std::int32_t, std::string_view);
    platform::fault::Call kind;
    std::string line;
  };
  const Case cases[] = {
      {helomat::LOCKFILE, platform::fault::Call::kLock,
       "  HELOMAT:  Unable to LOCK and Update =>  C:\\MAIL\\MESSAGE.CTL \a\n"},
      {helomat::UNLOCKFILE, platform::fault::Call::kUnlock,
       "  HELOMAT:  Unable to UNLOCK =>  C:\\MAIL\\MESSAGE.CTL \a\n"},
  };
  testsupport::TempDir dir;
  testsupport::write_file(dir.file("MESSAGE.CTL"), "");
  platform::File file(platform::open_file(dir.file("MESSAGE.CTL"), platform::Access::kReadWrite));
  ASSERT_TRUE(file.is_open());
  helomat::state.DOSSHARE = 1;
  platform::skip_pauses(true);
  for (const Case& c : cases) {
    platform::fault::arm(c.kind, 1, platform::fault::Action::kFail, EACCES, true);
    platform::fault::reset_counts();
    const long before = platform::ticks();
    testing::internal::CaptureStdout();
    const int result = c.call(file.fd(), 0, 0x7FFFFFFF, "C:\\MAIL\\MESSAGE.CTL");
    const std::string printed = testing::internal::GetCapturedStdout();
    const long waited = platform::ticks() - before;
    platform::fault::disarm_all();
    EXPECT_EQ(result, -1) << c.line;
    EXPECT_EQ(platform::fault::calls(c.kind), 21) << c.line;
    EXPECT_GE(waited, 20 * 9) << c.line;
    EXPECT_LT(waited, 20 * 9 + 9) << c.line;
    // The console of a Windows program is its own handle, which the capture
    // of the C runtime's descriptor does not see.
    if (platform::host_system() == platform::HostSystem::kLinux) {
      EXPECT_EQ(printed, c.line);
    }
  }
  platform::skip_pauses(false);
  helomat::state.DOSSHARE = 0;
}

TEST_F(ShareSupport, ProbeFindsLocksAndLeavesNoFile) {
  helomat::IS_SHARE_LOADED();
  EXPECT_EQ(helomat::state.DOSSHARE, 1);
  EXPECT_FALSE(testsupport::file_exists(dir_.file("@@$work$.{x}")));
}

TEST_F(ShareSupport, ProbeHeldByAnotherNodeStillFindsLocks) {
  testsupport::write_file(dir_.file("@@$work$.{x}"), "");
  testsupport::LockHolder other_node(dir_.file("@@$work$.{x}"), 0, 0x7FFFFFFF);
  helomat::IS_SHARE_LOADED();
  EXPECT_EQ(helomat::state.DOSSHARE, 1);
}

// A probe that cannot be made says nothing about locks. A directory of the
// probe's name stops its creation for any user, root included.
TEST_F(ShareSupport, ProbeThatCannotBeMadeLeavesLockingOn) {
  testsupport::make_dir(dir_.file("@@$work$.{x}"));
  helomat::state.DOSSHARE = 0;
  helomat::IS_SHARE_LOADED();
  EXPECT_EQ(helomat::state.DOSSHARE, 1);
  EXPECT_TRUE(std::filesystem::is_directory(dir_.file("@@$work$.{x}")));
}

// Only a refusal that means "this file system has no byte-range locks"
// turns locking off.
TEST_F(ShareSupport, TrialLockRefusalsThatTurnLockingOff) {
  struct Refusal {
    int error;
    std::int16_t dosshare;
  };
  for (const Refusal r : {Refusal{ENOLCK, 0}, Refusal{EINVAL, 0}, Refusal{EOPNOTSUPP, 0},
                          Refusal{ENOSYS, 0}, Refusal{EACCES, 1}, Refusal{EAGAIN, 1},
                          Refusal{EIO, 1}, Refusal{EBADF, 1}, Refusal{EINTR, 1}}) {
    platform::fault::arm(platform::fault::Call::kLock, 1, platform::fault::Action::kFail, r.error);
    helomat::IS_SHARE_LOADED();
    platform::fault::disarm_all();
    EXPECT_EQ(helomat::state.DOSSHARE, r.dosshare) << std::strerror(r.error);
    EXPECT_FALSE(testsupport::file_exists(dir_.file("@@$work$.{x}"))) << std::strerror(r.error);
  }
}

// A run whose user database cannot be opened ends with status 0 and keeps the
// handle only until it ends: the same process can run again and again without
// leaking one (the leak check of the asan preset sees it at exit), nor any
// file it opened on the way.
TEST_F(ShareSupport, RunsOneAfterAnotherLeaveNoHandleBehind) {
  testsupport::make_dir(dir_.file("ZQ"));
  testsupport::make_dir(dir_.file("LOGS"));
  testsupport::write_file(dir_.file("ZQ/ZQ.CNF"), "LO " + dir_.file("LOGS") + "\r\n");
  testsupport::write_file(dir_.file("ZQ/ZQUSER.BBS"), "1 JO BLOGGS V 2400 1\r\n");
  ASSERT_EQ(setenv("ZQPATH", dir_.file("ZQ").c_str(), 1), 0);
  char program[] = "helomat";
  char level[] = "/AV";
  char base[] = "/Mmail";
  char* argv[] = {program, level, base, nullptr};
  // A Windows process opens handles of its own on the first uses of some
  // system calls (wine: two in the first run, three in the second), which
  // the count cannot tell from a leak; POSIX descriptors are the program's.
  const bool counted = platform::host_system() == platform::HostSystem::kLinux;
  const int descriptors = testsupport::open_descriptors();
  for (int run = 0; run < 3; ++run) {
    EXPECT_EQ(helomat::MAIN(3, argv), 0) << run;
    if (counted) {
      EXPECT_EQ(testsupport::open_descriptors(), descriptors) << run;
    }
  }
  unsetenv("ZQPATH");
}

}  // namespace
