// The tick clock and the sleeps, against the real monotonic clock.

#include <time.h>

#include <cstdlib>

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
  const double s0 = seconds_now();
  platform::sleep_until_tick(platform::ticks() - 5);
  EXPECT_LT(seconds_now() - s0, 0.01);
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
