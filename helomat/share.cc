// File-sharing support: whether byte-range locks work, decided once per run,
// and the whole-file lock and unlock with their retries 9 ticks apart.

#include <cstdint>
#include <string_view>

#include "helomat/helomat.h"
#include "platform/platform.h"

namespace helomat {
namespace {

constexpr int kRetryLimit = 20;
constexpr std::int16_t kRetryTicks = 9;

using RangeCall = int (*)(int, std::uint32_t, std::uint32_t);

int try_range(RangeCall call, int error_num, int HANDLE, std::int32_t OFFSET, std::int32_t LEN,
              std::string_view NAME) {
  for (int LOOP = 0;;) {
    if (state.DOSSHARE == 0) return 0;
    if (call(HANDLE, static_cast<std::uint32_t>(OFFSET), static_cast<std::uint32_t>(LEN)) == 0) {
      return 0;
    }
    if (++LOOP > kRetryLimit) {
      PRINT_ERRORS(error_num, NAME);
      return -1;
    }
    WAIT_TICKS(kRetryTicks);
  }
}

}  // namespace

void IS_SHARE_LOADED() {
  state.DOSSHARE = 0;
  const platform::DosVersion version = platform::dos_version();
  if (version.major < 3 || (version.major == 3 && version.minor < 10)) return;
  // Locking is on unless the trial lock finds none. A probe file that cannot
  // be made (a read-only or full current directory, a symbolic link of its
  // name) tells nothing about the shared files, whose own locks then decide.
  // The probe is never written, so a leftover one needs no emptying, and
  // whatever else has its name keeps its bytes.
  state.DOSSHARE = 1;
  platform::File probe(platform::create_or_open(SHARE_TEST));
  if (!probe.is_open()) return;
  // A trial lock refused because another node holds the probe (probing at
  // the same moment) proves that locks work; only a file system without
  // byte-range locks turns them off.
  if (platform::lock_range(probe.fd(), kWholeFileOffset, kWholeFileLength) == 0) {
    platform::unlock_range(probe.fd(), kWholeFileOffset, kWholeFileLength);
  } else if (platform::no_lock_support(platform::last_error())) {
    state.DOSSHARE = 0;
  }
  probe.close();
  // Another node that probes at the same moment may have removed it already.
  platform::remove_file(SHARE_TEST);
}

void WAIT_TICKS(std::int16_t TICKS) {
  const long start = platform::ticks();
  if (TICKS <= 0) return;
  for (long latest = start; latest - start < TICKS; latest = platform::ticks()) {
    platform::sleep_until_tick(start + TICKS);
  }
}

int LOCKFILE(int HANDLE, std::int32_t OFFSET, std::int32_t LEN, std::string_view NAME) {
  return try_range(platform::lock_range, 5, HANDLE, OFFSET, LEN, NAME);
}

int UNLOCKFILE(int HANDLE, std::int32_t OFFSET, std::int32_t LEN, std::string_view NAME) {
  return try_range(platform::unlock_range, 6, HANDLE, OFFSET, LEN, NAME);
}

}  // namespace helomat
