// Calendar time from GetLocalTime, the 18.2065 Hz tick clock on the
// performance counter, and sleeps that never spin.

#include <algorithm>
#include <cstdint>

#include "platform/platform.h"
#include "platform/win32/win32.h"

namespace platform {
namespace {

// The tick rate as a fraction: 182065 ticks every 10^4 seconds.
constexpr std::int64_t kTicksNumerator = 182065;
constexpr std::int64_t kTicksDenominator = 10000;
// Ticks beyond this one (some 1.9 million years away) are waited for as
// this one, so that the arithmetic below cannot overflow.
constexpr std::int64_t kLastTick = std::int64_t{1} << 40;
// The longest single Sleep: an hour.
constexpr std::int64_t kLongestSleepMs = 3600 * 1000;

std::int64_t counter_now() {
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  return now.QuadPart;
}

std::int64_t frequency() {
  static const std::int64_t per_second = [] {
    LARGE_INTEGER f;
    ::QueryPerformanceFrequency(&f);
    return f.QuadPart;
  }();
  return per_second;
}

const std::int64_t& start_count() {
  static const std::int64_t start = counter_now();
  return start;
}

// Takes the start reading while the program starts, before main runs.
[[maybe_unused]] const std::int64_t& start_at_load = start_count();

// The skipped pauses: whether they are skipped, and the time they would have
// taken in counter units, which the tick clock counts as elapsed.
bool skipping = false;
std::int64_t skipped_counts = 0;

constexpr std::int64_t kMsPerDay = 24 * 60 * 60 * 1000;

void skip_ms(std::int64_t milliseconds) {
  const std::int64_t f = frequency();
  skipped_counts += (milliseconds / 1000) * f + (milliseconds % 1000) * f / 1000;
}

void sleep_for_ms(std::int64_t milliseconds) {
  while (milliseconds > 0) {
    const std::int64_t piece = std::min(milliseconds, kLongestSleepMs);
    ::Sleep(static_cast<DWORD>(piece));
    milliseconds -= piece;
  }
}

}  // namespace

LocalTime local_time_now() {
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  return LocalTime{now.wYear,   now.wMonth,  now.wDay,      now.wHour,
                   now.wMinute, now.wSecond, now.wDayOfWeek};
}

long ticks() {
  const std::int64_t elapsed = counter_now() - start_count() + skipped_counts;
  const std::int64_t f = frequency();
  // floor(elapsed / f * 18.2065) in integers, exact and without overflow.
  const std::int64_t scaled = (elapsed / f) * kTicksNumerator + (elapsed % f) * kTicksNumerator / f;
  return static_cast<long>(scaled / kTicksDenominator);
}

void sleep_until_tick(long tick) {
  if (tick <= 0) return;
  if (skipping) {
    // Forward by the time until the tick, at most a day, a millisecond more
    // at a time until the clock shows it.
    const long now = ticks();
    if (now >= tick) return;
    const std::int64_t wanted =
        std::min<std::int64_t>(tick - now, kMsPerDay / 1000 * kTicksNumerator / kTicksDenominator);
    skip_ms(wanted * kTicksDenominator * 1000 / kTicksNumerator);
    while (ticks() < now + wanted)
      skip_ms(1);
    return;
  }
  // Tick t begins t * 10^4 / 182065 seconds after the start, less the pauses
  // skipped, which the clock counts as elapsed: that moment in counter units,
  // rounded up.
  const std::int64_t t = std::min<std::int64_t>(tick, kLastTick);
  const std::int64_t f = frequency();
  const std::int64_t whole = t * kTicksDenominator / kTicksNumerator;
  const std::int64_t rest = t * kTicksDenominator % kTicksNumerator;
  const std::int64_t target = start_count() + whole * f +
                              (rest * f + kTicksNumerator - 1) / kTicksNumerator - skipped_counts;
  while (ticks() < t) {
    const std::int64_t left = target - counter_now();
    // Sleep rounds to whole milliseconds; one more keeps it from returning
    // early, and the loop looks again.
    sleep_for_ms(std::max<std::int64_t>(1, left * 1000 / f + 1));
  }
}

void sleep_seconds(unsigned seconds) {
  if (skipping) return skip_ms(std::min<std::int64_t>(std::int64_t{seconds} * 1000, kMsPerDay));
  sleep_for_ms(static_cast<std::int64_t>(seconds) * 1000);
}

void sleep_ms(unsigned milliseconds) {
  if (skipping) return skip_ms(std::min<std::int64_t>(milliseconds, kMsPerDay));
  sleep_for_ms(milliseconds);
}

void skip_pauses(bool skip_them) {
  skipping = skip_them;
}

bool pauses_skipped() {
  return skipping;
}

}  // namespace platform
