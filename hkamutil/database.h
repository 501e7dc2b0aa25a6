// The tool as a client of the record manager: one handle on one database,
// allocated, filled in and opened through the dispatcher exactly as any other
// program would, and the record manager's results turned into the tool's exit
// statuses and messages:
//   kHkamIoFailed, kHkamDamaged  3, naming the files
//   kHkamLockFailed              3, saying that another process holds the locks
//   kHkamFull                    1, saying that the database is full
#pragma once

#include <string_view>

#include "hkam/hkam.h"
#include "hkamutil/base.h"
#include "hkamutil/rawfiles.h"
#include "platform/platform.h"

namespace hkamutil {

class Database {
 public:
  Database(const Base& base, Kind kind) : base_(base), kind_(kind) {}

  // Opens both files (operation 1). Returns 0, or 3 after a message naming
  // the file that cannot be opened or is no regular file.
  int open(bool locking);
  // For the commands that only read: opens both files, for reading only when
  // this user may not write them. Locks need write access, so with `locking`
  // such files give 3 and a message that says so.
  int open_to_read(bool locking);
  // Creates both files and opens them (operation 0). Returns 0; 1 when either
  // file exists already; 3 when they cannot be created or opened.
  int create(bool locking);
  // Fills in a handle without opening the files: for the record manager's
  // calls that need only the names. Returns 0, or 3 when memory ran out.
  int prepare(bool locking);

  struct HKAM* handle() {
    return handle_.get();
  }
  const Base& base() const { return base_; }
  Kind kind() const { return kind_; }

  // Sets STRING_KEY. REQUIRES: key is shorter than kHkamKeySize.
  void set_key(std::string_view key);
  // The record number of the record the last keyed operation found.
  unsigned found_record() const;

  // For a result below -1 of a keyed operation: prints what went wrong and
  // returns the tool's status (3, or 1 for a full database). `what` names
  // the key or row concerned, for the full database's message.
  int report_failure(int result, std::string_view what) const;

  // For the commands that write records (add, import, set), after the open:
  // records of this kind written into the files of the other kind of
  // database, or into BASE.CTL and BASE.IDX under each other's names, would
  // land inside records that are there and damage them. When the files are
  // found so (as check and repair find them), says so, "BASE: ...; nothing
  // `done` (...)", and returns 1. Returns 0 for files of this kind, or 3 after
  // a message when they cannot be read.
  int refuse_foreign_files(std::string_view done) const;

 private:
  Base base_;
  Kind kind_;
  HkamPtr handle_;
};

// The same look at files already read, for the commands that read them whole
// and would show what the wrong record size makes of them (stats): says so,
// "BASE: ...; nothing `done` (...)", and returns 1, or returns 0 for files of
// their kind.
int refuse_foreign_files(const Base& base, const RawDatabase& files, std::string_view done);

// When BASE.IDX or BASE.CTL is no regular file but a directory, a named pipe,
// a device or a socket, names the first as an open that failed ("cannot open
// BASE.CTL: Is a directory", "cannot open BASE.IDX: Is a named pipe, not a
// regular file") and returns true. For the opens that would take such a file
// as it is: a directory opens for reading and fails only when read, and the
// open of a named pipe waits for its writer.
bool report_irregular_file(const Base& base);

// Why an open or create of the DOS path has just failed: the current error's
// text, or, for a drive letter without its directory, that ("DOSDRIVE_C is
// not set"), which the error alone would tell as a missing file.
std::string failure_reason(const std::string& name);
// "cannot open NAME: " and that reason.
std::string cannot_open(const std::string& name);

// When BASE.CTL and BASE.IDX are one file under two names (a link), says so
// ("BASE: BASE.CTL and BASE.IDX are one file, so its locks cannot both be
// held; a database needs two files") and returns true. Asked before the token
// locks are taken: where links or locks do not make the two locks meet (a
// file system without locks, or one that gives each name a lock state of its
// own), nothing else would stop a writer from mixing records and index
// entries in that one file.
bool report_one_file(const Base& base);

// The message for the token locks held elsewhere through every retry: "BASE:
// the database is locked by another process; gave up after 10 seconds", or,
// when BASE.CTL and BASE.IDX are one file (a link), that they are.
void report_locks_held(const Base& base);

// The message for --lock on files that open for reading only: that the user
// may only read them where the open for writing was refused so (`error`, of
// the open that `failed`), else that failed open with its cause.
void report_locks_need_write_access(const Base& base, const platform::PathFailure& failed,
                                    int error);

}  // namespace hkamutil
