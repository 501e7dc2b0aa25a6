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
// with its caller number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hkamutil/rawfiles.h"

namespace hkamutil {

class Progress;

struct Analysis {
  std::vector<std::string> problems;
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

// Analyses the database; `progress`, when given, advances from 0 to
// analysis_steps().
Analysis analyse(const RawDatabase& database, Progress* progress);
std::uint64_t analysis_steps(const RawDatabase& database);

}  // namespace hkamutil
