// The tick clock and the sleeps, against the real monotonic clock.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "gtest/gtest.h"
#include "platform/platform.h"

namespace {

double seconds_now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

TEST(TimeTest, TicksRunAtAbout18PerSecond) {
  const long t0 = platform::ticks();
  const double s0 = seconds_now();
  platform::sleep_ms(550);
  const double waited = seconds_now() - s0;
  const long counted = platform::ticks() - t0;
  EXPECT_GE(waited, 0.55);
  EXPECT_NEAR(static_cast<double>(counted), waited * platform::kTicksPerSecond, 1.0);
}

TEST(TimeTest, SleepUntilTickNeverReturnsEarly) {
  for (int round = 0; round < 3; ++round) {
    const long target = platform::ticks() + 3;
    const double s0 = seconds_now();
    platform::sleep_until_tick(target);
    EXPECT_GE(platform::ticks(), target);
    // Two whole tick periods at least, and not much more than three.
    const double waited = seconds_now() - s0;
    EXPECT_GE(waited, 2.0 / platform::kTicksPerSecond);
    EXPECT_LT(waited, 4.0 / platform::kTicksPerSecond);
  }
  // A tick already past returns at once. The quickest of three tries is
  // taken, so that a loaded machine that holds the test back once does not
  // count as a wait; a sleep would show in every try.
  double quickest = 1.0;
  for (int round = 0; round < 3; ++round) {
    const double s0 = seconds_now();
    platform::sleep_until_tick(platform::ticks() - 5);
    quickest = std::min(quickest, seconds_now() - s0);
  }
  EXPECT_LT(quickest, 0.01);
}

TEST(TimeTest, TickOutOfReachSleepsWithoutSpinning) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    platform::sleep_until_tick(std::numeric_limits<long>::max());
    _exit(0);
  }
  platform::sleep_ms(200);
  int status = 0;
  const pid_t early = waitpid(pid, &status, WNOHANG);
  kill(pid, SIGKILL);
  rusage usage{};
  if (early == 0) {
    ASSERT_EQ(wait4(pid, &status, 0, &usage), pid);
  }
  EXPECT_EQ(early, 0) << "returned with status " << status;
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  EXPECT_LT(cpu, 0.05);
}

TEST(TimeTest, SkippedPausesReturnAtOnceAndMoveTheClock) {
  platform::skip_pauses(true);
  EXPECT_TRUE(platform::pauses_skipped());
  const double s0 = seconds_now();
  const long t0 = platform::ticks();
  platform::sleep_seconds(30);
  platform::sleep_ms(20 * 500);
  const long t1 = platform::ticks();
  platform::sleep_until_tick(t1 + 9);
  const long t2 = platform::ticks();
  platform::sleep_until_tick(std::numeric_limits<long>::max());
  const long t3 = platform::ticks();
  platform::skip_pauses(false);
  EXPECT_LT(seconds_now() - s0, 0.5);
  EXPECT_NEAR(static_cast<double>(t1 - t0), 40 * platform::kTicksPerSecond, 2.0);
  EXPECT_GE(t2, t1 + 9);
  EXPECT_LE(t2, t1 + 10);
  // A tick out of reach moves the clock a day, no further.
  EXPECT_NEAR(static_cast<double>(t3 - t2), 86400 * platform::kTicksPerSecond, 2.0);
  EXPECT_FALSE(platform::pauses_skipped());
  // Waits are real again, and the clock goes on from where it was moved.
  const long t4 = platform::ticks();
  platform::sleep_ms(110);
  EXPECT_GE(seconds_now() - s0, 0.11);
  EXPECT_GE(platform::ticks(), t4 + 1);
}

// The tick clock runs on from where skipped pauses moved it, and a tick waited
// for once the pauses are real again takes its own time only, not also the
// time that was skipped.
TEST(TimeTest, ATickWaitedForAfterSkippedPausesTakesOnlyItsOwnTime) {
  platform::skip_pauses(true);
  platform::sleep_seconds(5);
  platform::skip_pauses(false);
  for (const long ahead : {0L, 2L}) {
    const long target = platform::ticks() + ahead;
    const double s0 = seconds_now();
    platform::sleep_until_tick(target);
    EXPECT_GE(platform::ticks(), target);
    EXPECT_LT(seconds_now() - s0, 1.0) << ahead << " ticks ahead";
  }
}

TEST(TimeTest, LocalTimeFollowsTz) {
  auto minutes = [](const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
    const platform::LocalTime now = platform::local_time_now();
    return now.hour * 60 + now.minute;
  };
  int difference = 0;
  for (int attempt = 0; attempt < 3 && difference != 300; ++attempt) {
    difference = (minutes("UTC0") - minutes("EST5") + 1440) % 1440;
  }
  unsetenv("TZ");
  tzset();
  EXPECT_EQ(difference, 300);
}

}  // namespace
