// Calendar time, the 18.2065 Hz tick clock on the monotonic clock, and sleeps
// that never spin.

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>

#include "platform/platform.h"

namespace platform {
namespace {

// The tick rate as a fraction: 182065 ticks every 10^4 seconds.
constexpr std::int64_t kTicksNumerator = 182065;
constexpr std::int64_t kTicksDenominator = 10000;
constexpr std::int64_t kNanosPerSecond = 1000000000;
constexpr std::int64_t kLastTick = std::numeric_limits<std::int64_t>::max() / kTicksDenominator;

timespec monotonic_now() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

const timespec& start_time() {
  static const timespec start = monotonic_now();
  return start;
}

// Takes the start reading while the program starts, before main runs.
[[maybe_unused]] const timespec& start_at_load = start_time();

// The skipped pauses: whether they are skipped, and the time they would have
// taken, which the tick clock counts as elapsed.
bool skipping = false;
std::int64_t skipped_seconds = 0;
std::int64_t skipped_nanos = 0;  // 0 to 10^9 - 1

constexpr std::int64_t kSecondsPerDay = 24 * 60 * 60;

void skip(std::int64_t seconds, std::int64_t nanos) {
  skipped_seconds += seconds + nanos / kNanosPerSecond;
  skipped_nanos += nanos % kNanosPerSecond;
  if (skipped_nanos >= kNanosPerSecond) {
    skipped_nanos -= kNanosPerSecond;
    ++skipped_seconds;
  }
}

void sleep_for(timespec wait) {
  while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

}  // namespace

LocalTime local_time_now() {
  const time_t now = ::time(nullptr);
  tm parts{};
  ::localtime_r(&now, &parts);
  return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                   parts.tm_min,         parts.tm_sec,     parts.tm_wday};
}

long ticks() {
  const timespec now = monotonic_now();
  const timespec& start = start_time();
  std::int64_t seconds = now.tv_sec - start.tv_sec + skipped_seconds;
  std::int64_t nanos = now.tv_nsec - start.tv_nsec + skipped_nanos;
  if (nanos < 0) {
    nanos += kNanosPerSecond;
    --seconds;
  } else if (nanos >= kNanosPerSecond) {
    nanos -= kNanosPerSecond;
    ++seconds;
  }
  // floor(elapsed * 18.2065) in integers, exact and without overflow.
  const std::int64_t scaled = seconds * kTicksNumerator + nanos * kTicksNumerator / kNanosPerSecond;
  return static_cast<long>(scaled / kTicksDenominator);
}

void sleep_until_tick(long tick) {
  if (tick <= 0) return;
  if (skipping) {
    // Forward by whole ticks' worth of time until the clock shows the tick.
    const long now = ticks();
    const std::int64_t wanted = std::min<std::int64_t>(
        tick - std::min<long>(now, tick), kSecondsPerDay * kTicksNumerator / kTicksDenominator);
    if (wanted <= 0) return;
    const std::int64_t rest = wanted * kTicksDenominator % kTicksNumerator;
    skip(wanted * kTicksDenominator / kTicksNumerator,
         (rest * kNanosPerSecond + kTicksNumerator - 1) / kTicksNumerator);
    while (ticks() < now + wanted)
      skip(0, 1000);
    return;
  }
  // Tick t begins ceil(t * 10^4 / 182065) seconds after the start, less the
  // pauses skipped, which the clock counts as elapsed. A tick beyond the last
  // one that product holds (some 1.6 million years away) is waited for as
  // that one, so the arithmetic cannot overflow.
  const std::int64_t t = std::min<std::int64_t>(tick, kLastTick);
  const std::int64_t whole = t * kTicksDenominator / kTicksNumerator;
  const std::int64_t rest = t * kTicksDenominator % kTicksNumerator;
  const std::int64_t rest_nanos = (rest * kNanosPerSecond + kTicksNumerator - 1) / kTicksNumerator;
  const timespec& start = start_time();
  std::int64_t seconds = start.tv_sec + whole + rest_nanos / kNanosPerSecond - skipped_seconds;
  std::int64_t nanos = start.tv_nsec + rest_nanos % kNanosPerSecond - skipped_nanos;
  if (nanos >= kNanosPerSecond) {
    nanos -= kNanosPerSecond;
    ++seconds;
  } else if (nanos < 0) {
    nanos += kNanosPerSecond;
    --seconds;
  }
  timespec target{};
  target.tv_sec = static_cast<time_t>(seconds);
  target.tv_nsec = static_cast<long>(nanos);
  while (ticks() < t) {
    const int result = ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &target, nullptr);
    if (result != 0 && result != EINTR) return;
  }
}

void sleep_seconds(unsigned seconds) {
  if (skipping) return skip(std::min<std::int64_t>(seconds, kSecondsPerDay), 0);
  sleep_for(timespec{static_cast<time_t>(seconds), 0});
}

void sleep_ms(unsigned milliseconds) {
  if (skipping) {
    return skip(std::min<std::int64_t>(milliseconds / 1000, kSecondsPerDay),
                static_cast<std::int64_t>(milliseconds % 1000) * 1000000);
  }
  sleep_for(timespec{static_cast<time_t>(milliseconds / 1000),
                     static_cast<long>(milliseconds % 1000) * 1000000L});
}

void skip_pauses(bool skip_them) {
  skipping = skip_them;
}

bool pauses_skipped() {
  return skipping;
}

}  // namespace platform
