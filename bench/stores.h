// The stores the benchmark compares: HKAM through its dispatcher (adds with
// operation 3 or 7, reads with or without the token locks), a reader of the
// same two files that does nothing but positioned reads, and four libraries
// from Debian: SQLite, tdb, gdbm and LMDB. Every store keeps the same keys
// (upper-case names) with the same 176-byte values (USER_RECORD images).
// None of them forces data to the disk on a write, as HKAM does not: SQLite
// runs with synchronous=OFF in WAL mode, LMDB with MDB_NOSYNC.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

inline constexpr std::size_t kValueSize = 176;

class Store {
 public:
  virtual ~Store() = default;
  // Creates an empty store in `dir` (fresh) or opens the one there. False on failure.
  virtual bool open(const std::string& dir, bool fresh) = 0;
  virtual bool add(std::string_view key, std::span<const std::uint8_t> value) = 0;
  // 1 found (value copied into out), 0 not found, -1 failure.
  virtual int get(std::string_view key, std::span<std::uint8_t> out) = 0;
  virtual void close() = 0;
};

struct StoreKind {
  std::string name;
  bool reads;       // measured on keyed reads
  bool adds;        // measured on adds
  bool hkam_files;  // reads the files of an HKAM database
  std::unique_ptr<Store> (*make)();
};

// hkam (adds with operation 7), hkam-op3 (adds with operation 3), hkam-locked
// (reads with RECORD_LOCKING), pread-only, sqlite, tdb, gdbm, lmdb.
const std::vector<StoreKind>& store_kinds();

}  // namespace bench
