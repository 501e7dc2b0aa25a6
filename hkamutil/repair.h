// repair: brings a database back to clean from its data file, which holds every
// record whole. Under both token locks (the data lock alone when the index is
// missing), a database that check calls clean is left as it is, and so is one
// whose index entries fit only the other kind's records, or whose two files
// look swapped (of_swapped_files()); any other gets
//   - a part record at the end of the data file copied to BASE.CUT and cut
//     off (never over an existing BASE.CUT: then nothing at all is changed),
//     and a data file shorter than record 0 made up to it with zero bytes;
//   - in a user database, USER_HASH_CODE set to the hash of the name where
//     they differ;
//   - of two or more live records of one key, all but one marked deleted: the
//     one the present index reaches by that key stays, else the lowest number;
//   - a new index: every whole record after record 0 entered, live or deleted
//     as its flag says, by its hash as an add places it, every live entry
//     before any deleted one and each group in record order; the smallest table
//     whose fill limit holds every record, never smaller than the present
//     table; the header's record count right. It replaces base.IDX with the
//     rebuild's swap, keeping the former index as BASE.BAK.
// A record whose name has no terminator cannot be indexed: it stays in the data
// file, left out of the index, and is named. The result is checked again
// before repair reports.
#pragma once

#include <string>
#include <vector>

#include "hkamutil/base.h"
#include "hkamutil/check.h"

namespace hkamutil {

struct RepairReport {
  bool needed = false;                // check found problems, or the index was missing
  std::vector<std::string> mends;     // what was changed, one line each
  std::vector<std::string> unmended;  // what could not be mended, one line each
  Analysis after;                     // the check of the files as repair left them
  bool refused = false;               // the files are of the other kind: nothing done
};

// repair as a function. Returns 0 when the database is now clean, 1 when
// something could not be mended (named in `report.unmended`), or 3 after a
// message on standard error when a file cannot be opened, read, written or
// locked. Prints nothing on standard output.
int repair_database(const Base& base, Kind kind, bool locking, RepairReport& report);

// The summary line that ends repair's output.
std::string repair_summary(const RepairReport& report, const Base& base, Kind kind);

}  // namespace hkamutil
