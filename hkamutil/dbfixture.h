// Test fixture: databases written byte by byte, without the record manager, as
// a run of adds into an empty index would leave them, so that tests can damage
// them on purpose, and databases made by whole runs of the built hkamutil, as
// a sysop makes them. The key hash is computed here on its own (CRC-16/XMODEM
// of the upper-cased key, bit by bit), apart from the code under test. Test
// code only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "testsupport/testsupport.h"

namespace dbfixture {

struct Record {
  std::string name;  // user: USER_NAME; usermsg: the text whose hash indexes it
  std::uint32_t caller_no = 0;
  bool deleted = false;
  bool banned = false;
  char level = '\0';
};

struct Database {
  bool user = true;  // false: usermsg, 16-byte records keyed by caller number
  std::vector<std::uint8_t> ctl;
  std::vector<std::uint8_t> idx;

  std::size_t record_size() const { return user ? 176 : 16; }
  // Slot n's six bytes, and the slot that points to record n (0: none).
  void set_slot(std::size_t slot, std::uint8_t del, std::uint8_t re_used, std::uint16_t code,
                std::uint16_t pointer);
  std::size_t slot_of(std::uint16_t record) const;
  // The first empty slot of the probe sequence of a hash code.
  std::size_t first_empty_slot(std::uint16_t code) const;
  // The slot of the n-th position (0: home) of a hash code's probe sequence.
  std::size_t probe_slot(std::uint16_t code, unsigned n) const;
  std::uint16_t slot_code(std::size_t slot) const;
  std::uint8_t* record(std::uint16_t number) { return ctl.data() + number * record_size(); }
};

std::uint16_t hash(std::string_view key);

// Records 1, 2, ... in order, each entered in the first empty slot of its
// key's probe sequence over `hash_slots` slots; the header counts them all.
Database build(const std::vector<Record>& records, bool user = true,
               std::uint16_t hash_slots = 503);

// Writes base + ".CTL" and base + ".IDX".
void write(const std::string& base, const Database& database);

// The global options that name a kind of database ({"--kind", "usermsg"}, or
// none for a user database) followed by a command's arguments.
std::vector<std::string> with_kind(std::vector<std::string> kind,
                                   const std::vector<std::string>& args);

// Creates the database `base` with the built hkamutil, of the kind that the
// options `kind` name, and adds `callers` records one add at a time: "CALLER 1"
// with caller number 1, then "CALLER 2" with 2, and so on. False, after a test
// failure naming the run, when one of the runs does not end with status 0.
bool create_with_callers(const std::string& base, const std::vector<std::string>& kind,
                         int callers);

// A run of hkamutil's fault twin, hkamutil_faults, with the fault plan given
// in HKAMUTIL_FAULTS, on the arguments after the program's name.
testsupport::RunResult with_faults(const std::string& plan, std::vector<std::string> args);

}  // namespace dbfixture
