// Test fixture of the record manager's tests: a database made by the create
// in a fresh directory and open on a handle; records and slots placed straight
// into its files, so that reads can be tested without the add; short calls
// for the keyed operations; and child processes, with or without a terminal,
// for kills, locks held elsewhere and screen reports. Test code only.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "hkam/hkam.h"
#include "hkam/internal.h"
#include "platform/fault.h"
#include "testsupport/testsupport.h"

namespace testdb {

enum class KeyType { kString, kBinary };

// ---------------------------------------------------------------- keys and positions

// Fills a zero-terminated field; a text that does not fit fails the test.
void set_text(char* field, std::size_t size, std::string_view text);
inline void set_key(struct HKAM* h, std::string_view key) {
  set_text(h->STRING_KEY, kHkamKeySize, key);
}
// The hash code of a key as the record manager computes it.
std::uint16_t hash_of(std::string_view key);

// Index byte of hash position k's slot in any index.
inline std::uint32_t slot_offset(std::uint32_t position) {
  return (position + 1) * static_cast<std::uint32_t>(kIdxRecordSize);
}
// Hash position of step `step` (0: the first) of a hash code's probe sequence.
std::uint16_t probe_position(std::uint16_t hash, unsigned step, std::uint16_t hash_max);
// Index byte of the slot of a key's probe sequence, step `probe` (0: home).
std::uint32_t probe_offset(std::string_view key, std::uint16_t hash_max, int probe);
// The first key "<prefix><number>" (numbers from 0 up) whose hash satisfies
// `accept`, and that differs from every key in `unlike`.
template <typename Accept>
std::string find_key(std::string_view prefix, Accept accept,
                     const std::vector<std::string>& unlike = {});
// The six bytes of a slot.
std::vector<std::uint8_t> slot_bytes(std::uint8_t del, std::uint8_t re_used, std::uint16_t code,
                                     std::uint16_t ptr);

// ---------------------------------------------------------------- files

// A USER_RECORD image with the given name, caller number and deleted flag.
std::vector<std::uint8_t> user_record(std::string_view name, std::uint32_t caller_no = 0,
                                      std::uint8_t deleted = 0);
// Overwrites (or extends) a file with bytes at offset.
void put_bytes(const std::string& path, std::size_t offset, std::span<const std::uint8_t> bytes);
// Places a slot at hash position `position` of the index file at path.
void put_slot(const std::string& path, std::uint16_t position, const IDX_RECORD& slot);

// ---------------------------------------------------------------- keyed operations

// Keyed operations on any open handle. The record added is named `key`, with
// `deleted` as its first byte, `caller` as its caller number and `banned` as
// USER_BANNED; in a binary-keyed database it is keyed by `caller` and hashed
// under the text `key`.
int add_to(struct HKAM* h, std::string_view key, int operation = kHkamAdd, std::uint8_t deleted = 0,
           std::uint32_t caller = 0, std::uint8_t banned = 0);
int operate(struct HKAM* h, int operation, std::string_view key, std::uint32_t caller = 0);

// ---------------------------------------------------------------- the database

class TestDb {
 public:
  // Creates USER.CTL and USER.IDX in a new directory and opens them: records
  // of 176 bytes keyed by name, or of 16 bytes keyed by caller number.
  explicit TestDb(KeyType type = KeyType::kString);
  // Writes USER.IDX and USER.CTL from the bytes given, then opens them.
  TestDb(std::string_view idx_bytes, std::string_view ctl_bytes, KeyType type = KeyType::kString);

  struct HKAM* h() const {
    return handle_.get();
  }
  // Hands the handle's owner over to the caller.
  HkamPtr take_handle() { return std::move(handle_); }
  // Sets a handle's parameters for this database (it stays closed).
  void configure(struct HKAM* h) const;
  // A second handle on the same files, opened (nullptr when it cannot be).
  HkamPtr another_handle(bool record_locking = false) const;

  std::string dir() const { return dir_.path(); }      // the database's directory
  std::string file(std::string_view extension) const;  // "IDX" -> .../USER.IDX
  std::vector<std::uint8_t> bytes(std::string_view extension) const;
  bool exists(std::string_view extension) const;

  // Writes record `number` of the data file.
  void put_record(std::uint16_t number, std::span<const std::uint8_t> bytes) const;
  // Puts a record and points a slot at it under its hash code at the given
  // step of the probe sequence of that code (0 the first position).
  void put_entry(std::uint16_t number, std::span<const std::uint8_t> bytes, std::uint16_t hash,
                 unsigned step = 0, std::uint16_t hash_max = PRIME[0]) const;

  // Adds a record named `key` (binary databases: the caller number
  // `caller`, hashed under the text `key`), with `deleted` as its first byte.
  int add(std::string_view key, int operation = kHkamAdd, std::uint8_t deleted = 0,
          std::uint32_t caller = 0, std::uint8_t banned = 0) {
    return add_to(h(), key, operation, deleted, caller, banned);
  }
  int read(std::string_view key, std::uint32_t caller = 0) {
    return operate(h(), kHkamReadKey, key, caller);
  }
  int del(std::string_view key) { return operate(h(), kHkamDelete, key); }
  int undel(std::string_view key) { return operate(h(), kHkamUndelete, key); }
  int reorg() { return HKAM(kHkamReorg, h()); }
  void close();
  void open();

  // The slot at an index byte, from the file.
  IDX_RECORD slot_at(std::uint32_t offset) const;
  std::uint16_t count() const { return slot_at(0).HASH_CODE; }
  // The record count in an index's header slot.
  static std::uint16_t count_of(const std::vector<std::uint8_t>& index) {
    return index.size() < 6 ? 0 : static_cast<std::uint16_t>(index[2] | index[3] << 8);
  }

 private:
  int record_size() const { return type_ == KeyType::kBinary ? 16 : 176; }

  testsupport::TempDir dir_;
  KeyType type_;
  HkamPtr handle_;
};

// Resets the fault plan around each test.
class FaultFree : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::fault::disarm_all();
    platform::fault::reset_counts();
  }
  void TearDown() override { platform::fault::disarm_all(); }
  static long calls(platform::fault::Call call) { return platform::fault::calls(call); }
};

// ---------------------------------------------------------------- child processes

// Starts `body` in a child process (fork) that ends with body's result and
// never returns into the test; wait_child gives its exit status (or 128 + the
// signal that ended it), run_child both at once.
int start_child(const std::function<int()>& body);
int wait_child(int pid);
inline int run_child(const std::function<int()>& body) {
  return wait_child(start_child(body));
}

// A part of a test played by a process of its own on every system, for a
// body that the fault plan ends. A role takes text arguments and gives the
// child's exit status. On POSIX systems run_role forks and plays it; on
// Windows the test program runs again, filtered to the running test, with the
// arguments in $HKAM_TEST_ROLE, and that test first hands them to its role
// (see played_role). Returns the child's exit status.
using Role = int (*)(const std::vector<std::string>& arguments);
int run_role(Role role, const std::vector<std::string>& arguments);
// In a test program that Windows ran for a role: plays it with the arguments
// it was given and ends the process with its status. Returns, doing nothing,
// everywhere else; a test that has roles calls it first.
void played_role(Role role);

// Windows replaces no file that another process holds open: there the
// fixture's own handle is closed so that a child's swap and the test's
// restores can replace its files. Nothing on POSIX systems.
void free_files_for_child(TestDb& db);

// A handle on the text-keyed database in `dir` as a TestDb makes it, opened
// (nullptr when it cannot be).
HkamPtr open_database(const std::string& dir, bool record_locking = false);

// What a body run in a child process wrote to the screen, and its result.
struct Screen {
  std::string text;
  int result = -1;
};
// Runs body in a child without a controlling terminal, so that the record
// manager's screen reports go to standard error, which is captured. The
// body's result must lie in 0 to 127.
Screen run_without_terminal(const std::function<int()>& body);

// A role played without a controlling terminal, as run_without_terminal runs
// a body: what it wrote to standard error and its exit status (0 to 127).
Screen run_role_without_terminal(Role role, const std::vector<std::string>& arguments);

// Makes the name `to`, which this process has open, name the file `from`
// names, as another process's swap of the index leaves it: the old file stays
// open under no name of its own. POSIX renames over the open file; on Windows,
// where wine renames over no file that is open anywhere, the open file is
// moved aside first (to `to` + ".OLD") and `from` then takes its name. False
// when a rename fails.
bool replace_open_file(const std::string& from, const std::string& to);
// Takes the name `path` away from a file this process has open, as another
// process's removal does: unlink on POSIX; on Windows the platform layer's
// removal, which frees the name at once where DeleteFile keeps it until the
// last handle closes. False when it fails.
bool remove_open_file(const std::string& path);

// Seconds spent in body.
double seconds_of(const std::function<void()>& body);

template <typename Accept>
std::string find_key(std::string_view prefix, Accept accept,
                     const std::vector<std::string>& unlike) {
  for (int n = 0;; ++n) {
    std::string key(prefix);
    key += std::to_string(n);
    bool taken = false;
    for (const std::string& other : unlike)
      taken = taken || other == key;
    if (!taken && accept(hash_of(key))) return key;
  }
}

}  // namespace testdb
