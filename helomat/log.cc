// The activity log: one line per posted message, appended under a whole-file
// lock so that the lines of posters on several nodes stay whole.

#include <cstdio>
#include <string_view>

#include "helomat/helomat.h"
#include "platform/platform.h"

namespace helomat {

int write_log(RunValues& run) {
  const std::string_view zqlog = text(state.ZQLOG);
  platform::File FOLOGH(platform::open_append(zqlog));
  if (!FOLOGH.is_open()) return open_failed(1, zqlog);
  join(run.HHMM, {text(run.HHMMSS).substr(0, 5)});
  // The names hold at most 30 characters each, so the line always fits.
  char LOGLINE[160];
  const int BUFSIZE =
      std::snprintf(LOGLINE, sizeof LOGLINE, "%s%9s%10s%20s%25s\r\n", run.MMDDYY.data(),
                    run.HHMM.data(), run.FNAME.data(), run.LNAME.data(), "HELOMAT Message Sent");
  if (LOCKFILE(FOLOGH.fd(), kWholeFileOffset, kWholeFileLength, zqlog) != 0) return 1;
  const std::string_view line(LOGLINE, static_cast<std::size_t>(BUFSIZE));
  const long moved = platform::write(
      FOLOGH.fd(), {reinterpret_cast<const std::uint8_t*>(line.data()), line.size()});
  if (moved != BUFSIZE) {
    // While the log is locked its end is this run's own: a line cut short by
    // a full disk is taken back out, so that the next line does not run on
    // from it, before the run's line is printed. Without locks another node
    // may have written after it.
    if (moved > 0 && state.DOSSHARE == 1) {
      const long long end = platform::length(FOLOGH.fd());
      if (end >= moved) platform::truncate_file(FOLOGH.fd(), end - moved);
    }
    PRINT_ERRORS(1, zqlog);
    UNLOCKFILE(FOLOGH.fd(), kWholeFileOffset, kWholeFileLength, zqlog);
    return 1;
  }
  if (UNLOCKFILE(FOLOGH.fd(), kWholeFileOffset, kWholeFileLength, zqlog) != 0) return 1;
  // A close that fails may have lost the line (a network file system reports
  // there what it could not store).
  if (FOLOGH.close() != 0) {
    PRINT_ERRORS(1, zqlog);
    return 1;
  }
  return kGoOn;
}

}  // namespace helomat
