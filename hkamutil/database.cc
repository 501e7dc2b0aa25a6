// Opening and creating a database through the dispatcher, and the messages
// for the record manager's failure results.

#include "hkamutil/database.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "hkamutil/check.h"
#include "hkamutil/console.h"
#include "hkamutil/rawfiles.h"
#include "platform/platform.h"

namespace hkamutil {
namespace {

void copy_field(char* field, std::size_t size, std::string_view text) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), text.size() < size ? text.size() : size - 1);
}

// Names the first of the two files that does not open with that access, in
// the order the record manager opens them. The first stays open while the
// second is tried, as in the record manager's open, so that a process with
// one descriptor left (ulimit -n) is told "Too many open files" for the second.
// Where both open now (the failure passed, as an input/output error of a
// network file system may), the record manager's own failed open, `failed`,
// is named with its cause.
void report_open_failure(const Base& base, const platform::PathFailure& failed,
                         platform::Access access = platform::Access::kReadWrite) {
  platform::File files[2];
  const std::string names[2] = {base.index_file(), base.data_file()};
  for (int i = 0; i < 2; ++i) {
    files[i] = platform::File(platform::open_regular(names[i], access));
    if (!files[i].is_open()) {
      error(cannot_open(names[i]));
      return;
    }
  }
  for (const std::string& name : names) {
    std::string host;
    if (platform::map_path(name, platform::PathUse::kCreate, host) == 0 &&
        host == failed.host_path) {
      error("cannot open " + name + ": " + failed.reason);
      return;
    }
  }
  error("cannot open " + base.index_file() + " and " + base.data_file());
}

// Whether a file that opens for reading failed to open for writing because
// this user may not write it (or the file system is mounted read-only), not
// because of a passing failure.
bool write_access_refused(int error) {
  return error == EACCES || error == EPERM || error == EROFS;
}

// True when something other than a regular file stands at the name: a
// directory (EISDIR), a named pipe, a device or a socket (the platform's own
// errors for them), with that error as the current error. A directory opens
// for reading on POSIX systems and fails only at its first read; an open of a
// named pipe waits for its writer, and a device may be anything. Neither is
// opened to find out.
bool irregular_file(const std::string& name) {
  if (platform::find_first(name)) return false;
  platform::File file(platform::open_regular(name, platform::Access::kRead));
  if (file.is_open()) return false;
  switch (platform::last_error()) {
    case EISDIR:
    case platform::kErrorNamedPipe:
    case platform::kErrorDevice:
    case platform::kErrorSocket:
    case platform::kErrorNotRegular:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string failure_reason(const std::string& name) {
  std::string reason = platform::unmapped_drive(name);
  if (reason.empty()) reason = platform::error_text();
  return reason;
}

std::string cannot_open(const std::string& name) {
  return "cannot open " + name + ": " + failure_reason(name);
}

bool report_irregular_file(const Base& base) {
  for (const std::string& name : {base.index_file(), base.data_file()}) {
    if (irregular_file(name)) {
      error(cannot_open(name));
      return true;
    }
  }
  return false;
}

bool report_one_file(const Base& base) {
  platform::File data(platform::open_regular(base.data_file(), platform::Access::kRead));
  if (!data.is_open() || !platform::same_file(data.fd(), base.index_file())) return false;
  error(base.typed + ": " + base.data_file() + " and " + base.index_file() +
        " are one file, so its locks cannot both be held; a database needs two files");
  return true;
}

void report_locks_held(const Base& base) {
  // Both names for one file (a link) make the two token locks one file's,
  // which two descriptors of one process cannot both hold.
  if (report_one_file(base)) return;
  error(base.typed + ": the database is locked by another process; gave up after 10 seconds");
}

void report_locks_need_write_access(const Base& base, const platform::PathFailure& failed,
                                    int error_number) {
  if (!write_access_refused(error_number)) {
    report_open_failure(base, failed);
    return;
  }
  error(base.typed + ": --lock needs write access to " + base.data_file() + " and " +
        base.index_file() + ", which this user may only read (the locks are write locks)");
}

int Database::prepare(bool locking) {
  handle_ = make_hkam();
  if (!handle_) {
    error("out of memory");
    return 3;
  }
  const KindLayout layout = layout_of(kind_);
  handle_->DAT_RECSIZE = layout.record_size;
  handle_->DAT_KEYPOS = layout.key_position;
  handle_->DAT_KEYTYPE = layout.key_type;
  handle_->RECORD_LOCKING = locking ? 1 : 0;
  copy_field(handle_->HKAM_PATH, kHkamPathSize, base_.directory);
  copy_field(handle_->HKAM_FNAME, kHkamFnameSize, base_.name);
  return 0;
}

int Database::open(bool locking) {
  if (const int status = prepare(locking); status != 0) return status;
  // The record manager opens whatever stands at the names, and would wait for
  // ever for the writer of a named pipe.
  if (report_irregular_file(base_)) return 3;
  if (locking && report_one_file(base_)) return 3;
  if (HKAM(kHkamOpen, handle_.get()) == 0) return 0;
  report_open_failure(base_, platform::last_path_failure());
  return 3;
}

int Database::open_to_read(bool locking) {
  if (const int status = prepare(locking); status != 0) return status;
  if (report_irregular_file(base_)) return 3;
  if (locking && report_one_file(base_)) return 3;
  if (HKAM(kHkamOpen, handle_.get()) == 0) return 0;
  const int write_error = platform::last_error();
  // Still the open for writing's once the opens for reading succeed: only a
  // failure replaces it.
  const platform::PathFailure& write_failure = platform::last_path_failure();
  if (HKAM_OPEN_READ_ONLY(handle_.get()) != 0) {
    report_open_failure(base_, platform::last_path_failure(), platform::Access::kRead);
    return 3;
  }
  if (locking) {
    HKAM(kHkamClose, handle_.get());
    report_locks_need_write_access(base_, write_failure, write_error);
    return 3;
  }
  return 0;
}

int Database::create(bool locking) {
  for (const std::string& name : {base_.data_file(), base_.index_file()}) {
    if (platform::find_first(name)) {
      error(name + " exists; nothing created");
      return 1;
    }
  }
  if (const int status = prepare(locking); status != 0) return status;
  const int result = HKAM(kHkamCreate, handle_.get());
  if (result == 0) return 0;
  const std::string cause = failure_reason(base_.data_file());
  if (result == 1) {
    report_open_failure(base_, platform::last_path_failure());
    return 3;
  }
  for (const std::string& name : {base_.data_file(), base_.index_file()}) {
    // Made by another process meanwhile, or a directory of that name.
    if (platform::find_first(name) || irregular_file(name)) {
      error(name + " exists; nothing created");
      return 1;
    }
  }
  error("cannot create " + base_.data_file() + " and " + base_.index_file() + ": " + cause);
  return 3;
}

void Database::set_key(std::string_view key) {
  copy_field(handle_->STRING_KEY, kHkamKeySize, key);
}

unsigned Database::found_record() const {
  return handle_->DAT_RECSIZE > 0
             ? handle_->DATFPOS / static_cast<std::uint32_t>(handle_->DAT_RECSIZE)
             : 0;
}

int Database::report_failure(int result, std::string_view what) const {
  switch (result) {
    case kHkamLockFailed:
      report_locks_held(base_);
      return 3;
    case kHkamFull: {
      // The add's walk went round the index without an empty or re-usable
      // slot. In an index the record manager keeps, that is a full one; in
      // one that check finds damaged, the damage is what to mend.
      RawDatabase files;
      if (read_raw_database(base_, kind_, false, files) == 0) {
        const Analysis analysis = analyse(files, nullptr);
        if (analysis.other_kind || analysis.swapped ||
            interrupted_count(analysis) < analysis.problems.size()) {
          error(base_.typed + ": no index slot found for " + std::string(what) +
                ": the index is damaged, not full: " + check_summary(analysis, base_, kind_));
          return 3;
        }
      }
      error(base_.typed + ": the database is full: no record number or index slot left for " +
            std::string(what));
      return 1;
    }
    case kHkamDamaged:
      error(base_.index_file() + ": the index is damaged (its length gives no hash slot); " +
            "'hkamutil check' tells more");
      return 3;
    default:
      error(base_.data_file() + " or " + base_.index_file() +
            ": read or write failed: " + std::string(platform::error_text()));
      return 3;
  }
}

int Database::refuse_foreign_files(std::string_view done) const {
  RawDatabase files;
  if (const int status = read_raw_database(base_, kind_, false, files); status != 0) return status;
  return hkamutil::refuse_foreign_files(base_, files, done);
}

int refuse_foreign_files(const Base& base, const RawDatabase& files, std::string_view done) {
  if (of_other_kind(files)) {
    error(base.typed + ": " + other_kind_finding(files) + "; nothing " + std::string(done) + " (" +
          other_kind_remedy(files.kind) + " if it is one)");
    return 1;
  }
  if (of_swapped_files(files)) {
    error(base.typed + ": " + swapped_finding(base) + "; nothing " + std::string(done) +
          " (give each file the other's name if they are)");
    return 1;
  }
  return 0;
}

}  // namespace hkamutil
