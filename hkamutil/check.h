// The structure check of a database, and the figures that stats shows, from
// one pass over both files as read_raw_database() read them. Nothing is
// written.
//
// Problems, each one line naming the slot (slot n lies at index byte 6n) or
// the record, in this order:
//   - the data file: no record 0, a length that is not a whole number of
//     records, records beyond number 65535;
//   - the index: a length that is not 6 x (a table size + 1), one too short to
//     hold a hash slot or one whose 16-bit slot count comes to 0 (then no slot
//     is looked at);
//   - the header slot: flags or a pointer set, a record count that differs
//     from the records after record 0;
//   - each slot, in order: a pointer past the data file; a second entry for
//     the same record; a hash code that differs from the one its record holds
//     or (user databases) from the hash of its record's name; a record that the
//     probe sequence of the slot's hash code does not reach; a second live
//     entry for the same key; deletion flags of slot and record that
//     disagree; a dead slot whose record no live or deleted entry points to;
//   - each record, in order: (user databases) a name without a terminator in
//     its 31 bytes; a record that no slot points to.
// A dead slot's record belongs to the key that took it over, so only its
// pointer is checked. A usermsg record has no name: its key is its hash code
// with its caller number. A record whose name has no terminator cannot be
// indexed; that is all that is said of it.
//
// Each kind of problem is either one that a process stopped between two
// writes of an add, a delete or undelete, or a rebuild can leave (the record
// manager's write order makes every such state readable, and repair mends it),
// or damage that no such stop leaves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hkamutil/base.h"
#include "hkamutil/rawfiles.h"

namespace hkamutil {

class Progress;

enum class ProblemKind {
  kNoRecordZero,           // data file: shorter than one record
  kPartRecord,             // data file: a part record at the end
  kBeyondRecordLimit,      // data file: records beyond number 65535
  kNoHashSlot,             // index: shorter than 12 bytes
  kNotATableSize,          // index: a length that no table size gives
  kSlotCountWraps,         // index: a slot count that comes to 0 in 16 bits
  kHeaderFields,           // slot 0: flags or a pointer
  kRecordCount,            // slot 0: a count that differs from the records
  kPastDataFile,           // slot: a pointer past the data file
  kSharedRecord,           // slots: two live or deleted entries for one record
  kStoredHash,             // slot: a hash code other than the record's
  kNameHash,               // slot: a hash code other than that of the record's name
  kNotReached,             // slot: off the probe sequence of its hash code
  kTwoLiveEntries,         // slots: two live entries for one key
  kFlagsDisagree,          // slot: deletion flags of slot and record differ
  kOrphanDead,             // slot: dead, and no entry holds its record
  kNameWithoutTerminator,  // record: its name fills all 31 bytes
  kOrphanRecord,           // record: no slot points to it
};

// True for the kinds that a stop between two writes of the record manager can
// leave: the record count, a stored or name hash and deletion flags that a
// take-over or a delete had not yet brought in line, a dead slot whose
// record's new entry was not yet written, a record that no entry points to yet.
constexpr bool left_by_interrupted_write(ProblemKind kind) {
  switch (kind) {
    case ProblemKind::kRecordCount:
    case ProblemKind::kStoredHash:
    case ProblemKind::kNameHash:
    case ProblemKind::kFlagsDisagree:
    case ProblemKind::kOrphanDead:
    case ProblemKind::kOrphanRecord:
      return true;
    default:
      return false;
  }
}

struct Problem {
  ProblemKind kind;
  std::string text;  // the line check prints
};

struct Analysis {
  std::vector<Problem> problems;
  // The files are those of the other kind of database (of_other_kind()): the
  // problems are only what this kind's record size makes of them.
  bool other_kind = false;
  // ... and they are a new database of that kind (new_of_other_kind()).
  bool new_of_other_kind = false;
  // BASE.CTL and BASE.IDX are each other's files (of_swapped_files()): the
  // problems are only what the swap makes of them.
  bool swapped = false;
  bool index_usable = false;       // the index holds at least one hash slot
  std::uint16_t hash_max = 0;      // hash slots
  std::size_t records = 0;         // records after record 0 in the data file
  std::uint16_t record_count = 0;  // the header slot's count
  std::size_t live = 0;
  std::size_t deleted = 0;
  std::size_t dead = 0;
  std::size_t empty = 0;
  // Probe lengths of the live and deleted entries that their own hash code's
  // probe sequence reaches; 1 is an entry in its home slot.
  std::size_t probed = 0;
  std::uint64_t probe_total = 0;
  std::size_t longest_probe = 0;
};

// True when not one live or deleted index entry finds its record, read at the
// record size of the files' kind, in the data file holding the entry's hash
// code where that kind stores it, and some entry of a hash code other than 0
// does at the other kind's, or
// when the files are a new database of the other kind (new_of_other_kind()):
// the files are those of the other kind of database (its --kind forgotten, or
// given where it does not belong).
bool of_other_kind(const RawDatabase& database);
// True when the data file is nothing but the zero bytes of the other kind's
// record 0: 16 bytes for a user database, 176 for a usermsg one.
bool only_record_0_of_other_kind(const RawDatabase& database);
// True when, besides, the index holds no entry: a new database of the other
// kind, which no index entry can tell yet but whose record 0 does.
bool new_of_other_kind(const RawDatabase& database);
// True when not one live or deleted index entry of a hash code other than 0
// finds it in its record, while the data file read as an index holds such
// entries and at least half of those whose record lies in the index, read as
// a data file, find their hash code there: BASE.CTL and BASE.IDX are each
// other's files. Entries of hash code 0 are left out on both sides, since the
// zero bytes of a record and of an empty slot fit each other.
bool of_swapped_files(const RawDatabase& database);
// What check, repair and reorg say of such files: "BASE.CTL holds index
// entries that fit the records of BASE.IDX: the two files look swapped", the
// names as spelt (not yet made printable).
std::string swapped_finding(const Base& base);
// What check and repair say of such files: "the index's entries fit the
// records of a usermsg database, not those of a user one" (for `kind` user),
// or of a new database "the data file is record 0 of a new usermsg database
// (16 zero bytes), not of a user one".
std::string other_kind_finding(Kind kind, bool new_database);
std::string other_kind_finding(const RawDatabase& database);
// How the command line names the files' real kind: "give --kind usermsg" or
// "leave out --kind usermsg".
std::string other_kind_remedy(Kind kind);

// Analyses the database; `progress`, when given, advances from 0 to
// analysis_steps().
Analysis analyse(const RawDatabase& database, Progress* progress);
std::uint64_t analysis_steps(const RawDatabase& database);

// "1 record", "3 records": the number with the noun for it.
std::string counted(std::size_t n, std::string_view one, std::string_view many);

// "clean: R records, S slots" (the singular for one), as check and repair say it.
std::string clean_summary(const Analysis& analysis);

// The verdict check ends with:
//   clean: R records, S slots
//   N problems: K left by an interrupted write, M damage; run 'hkamutil repair BASE'
// (R the records after record 0, S the hash slots, BASE as typed, with
// --kind usermsg before the command for a usermsg database), or for files of
// the other kind
//   the index's entries fit the records of a usermsg database, not those of a
//   user one; run 'hkamutil --kind usermsg check BASE' if it is one
// (and the reverse, without --kind usermsg), or for swapped files
//   BASE.CTL holds index entries that fit the records of BASE.IDX: the two
//   files look swapped; give each file the other's name, then run
//   'hkamutil check BASE'
std::string check_summary(const Analysis& analysis, const Base& base, Kind kind);
std::size_t interrupted_count(const Analysis& analysis);

// check as a function: reads both files (under the token locks when asked),
// analyses them and returns 0 clean, 1 problems found, or 3 after a message
// on standard error when the files cannot be opened, read or locked. Prints
// nothing on standard output.
int check_database(const Base& base, Kind kind, bool locking, Analysis& analysis);

}  // namespace hkamutil
