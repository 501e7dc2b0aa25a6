// Test fixture of the record manager's write tests: a database in a fresh
// directory, opened through the dispatcher, with short calls for the keyed
// operations and for the bytes of its files. Test code only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "hkam/hkam.h"
#include "hkam/internal.h"
#include "testsupport/testsupport.h"

namespace testdb {

enum class KeyType { kString, kBinary };

// The hash code of a key as the record manager computes it.
std::uint16_t hash_of(std::string_view key);
// Index byte of hash position k's slot in any index.
inline std::uint32_t slot_offset(std::uint32_t position) {
  return (position + 1) * 6;
}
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

// Keyed operations on any open handle. The record added is named `key`, with
// `deleted` as its first byte, `caller` as its caller number and `banned` as
// USER_BANNED; in a binary-keyed database it is keyed by `caller` and hashed
// under the text `key`.
int add_to(struct HKAM* h, std::string_view key, int operation = kHkamAdd, std::uint8_t deleted = 0,
           std::uint32_t caller = 0, std::uint8_t banned = 0);
int operate(struct HKAM* h, int operation, std::string_view key, std::uint32_t caller = 0);

// Starts `body` in a child process (fork) that ends with body's result and
// never returns into the test; wait_child gives its exit status (or 128 + the
// signal that ended it), run_child both at once.
int start_child(const std::function<int()>& body);
int wait_child(int pid);
inline int run_child(const std::function<int()>& body) {
  return wait_child(start_child(body));
}

class TestDb {
 public:
  // Creates USER.CTL and USER.IDX in a new directory and opens them.
  explicit TestDb(KeyType type = KeyType::kString);
  // Writes USER.IDX and USER.CTL from the bytes given, then opens them.
  TestDb(std::string_view idx_bytes, std::string_view ctl_bytes, KeyType type = KeyType::kString);

  struct HKAM* h() {
    return handle_.get();
  }
  std::string file(std::string_view extension) const;  // "IDX" -> .../USER.IDX
  std::vector<std::uint8_t> bytes(std::string_view extension) const;
  bool exists(std::string_view extension) const;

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
  // A second handle on the same files, opened (nullptr when it cannot be).
  HkamPtr another_handle(bool record_locking = false) const;
  // The slot at an index byte and the record at a data byte, from the files.
  IDX_RECORD slot_at(std::uint32_t offset) const;
  std::uint16_t count() const { return slot_at(0).HASH_CODE; }
  // The record count in an index's header slot.
  static std::uint16_t count_of(const std::vector<std::uint8_t>& index) {
    return index.size() < 6 ? 0 : static_cast<std::uint16_t>(index[2] | index[3] << 8);
  }

 private:
  static void prepare(struct HKAM* h, KeyType type, const std::string& dir);

  testsupport::TempDir dir_;
  KeyType type_;
  HkamPtr handle_;
};

template <typename Accept>
std::string find_key(std::string_view prefix, Accept accept,
                     const std::vector<std::string>& unlike) {
  for (int n = 0;; ++n) {
    std::string key = std::string(prefix) + std::to_string(n);
    bool taken = false;
    for (const std::string& other : unlike)
      taken = taken || other == key;
    if (!taken && accept(hash_of(key))) return key;
  }
}

}  // namespace testdb
