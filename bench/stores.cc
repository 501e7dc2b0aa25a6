/*
 * Puts HKAM, a plain reader of its files and four database libraries behind the one Store
 * interface, so that the benchmark can drive them alike. A caller takes a kind from store_kinds,
 * makes a store, opens it, adds or gets, and closes it. The adapters translate each library's
 * results into true or false for adds and 1, 0 or -1 for reads, and copy a found value into the
 * caller's buffer before the library's memory is released. Closing clears the handles, so the
 * close in a destructor may follow an explicit one.
 */
#include "bench/stores.h"

#include <fcntl.h>
#include <gdbm.h>
#include <lmdb.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <tdb.h>
#include <unistd.h>

#include <cstring>

#include "hkam/hkam.h"
#include "records/records.h"

namespace bench {
namespace {

// Cuts the text to size - 1 characters and ends it with a NUL: a field of 8 keeps 7 characters of
// a longer text. The size must be at least 1, since size - 1 would wrap at 0.
void copy_text(char* field, std::size_t size, std::string_view text) {
  const std::size_t n = std::min(size - 1, text.size());
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

// ---------------------------------------------------------------- HKAM

class HkamStore : public Store {
 public:
  HkamStore(int add_operation, bool locking) : add_operation_(add_operation), locking_(locking) {}

  // The control block set up here stays in handle_ and carries the key, the record and the options
  // of later calls. The name USER leads to the USER.IDX and USER.CTL that PreadOnlyStore opens.
  bool open(const std::string& dir, bool fresh) override {
    handle_ = make_hkam();
    if (!handle_) return false;
    handle_->DAT_RECSIZE = static_cast<int>(kValueSize);
    handle_->DAT_KEYPOS = 1;
    handle_->DAT_KEYTYPE = 0;
    handle_->RECORD_LOCKING = locking_ ? 1 : 0;
    copy_text(handle_->HKAM_PATH, kHkamPathSize, dir);
    copy_text(handle_->HKAM_FNAME, kHkamFnameSize, "USER");
    return HKAM(fresh ? kHkamCreate : kHkamOpen, handle_.get()) == 0;
  }
  // Key and record travel in fields of the block. The copy has a fixed length, so value must hold
  // at least kValueSize bytes.
  bool add(std::string_view key, std::span<const std::uint8_t> value) override {
    copy_text(handle_->STRING_KEY, kHkamKeySize, key);
    std::memcpy(handle_->USER_REC, value.data(), kValueSize);
    return HKAM(add_operation_, handle_.get()) == 0;
  }
  int get(std::string_view key, std::span<std::uint8_t> out) override {
    copy_text(handle_->STRING_KEY, kHkamKeySize, key);
    const int result = HKAM(kHkamReadKey, handle_.get());
    // A result below -1 is a failure; whatever else differs from 0, including -1, counts as not
    // found.
    if (result < -1) return -1;
    if (result != 0) return 0;
    std::memcpy(out.data(), handle_->USER_REC, kValueSize);
    return 1;
  }
  void close() override { handle_.reset(); }

 private:
  int add_operation_;
  bool locking_;
  HkamPtr handle_;
};

// A reader of HKAM's files that makes only the positioned reads the format
// needs: one per slot visited and one per record compared, nothing else.
class PreadOnlyStore : public Store {
 public:
  bool open(const std::string& dir, bool fresh) override {
    if (fresh) return false;
    idx_ = ::open((dir + "/USER.IDX").c_str(), O_RDONLY | O_CLOEXEC);
    dat_ = ::open((dir + "/USER.CTL").c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    // If just one file opens, its descriptor stays in the object until close or the destructor
    // releases it.
    if (idx_ < 0 || dat_ < 0 || ::fstat(idx_, &st) != 0) return false;
    // The slot count follows from the length of the index. A count of 0 is refused, and get relies
    // on that when it divides by it.
    slots_ = hash_max_for_length(st.st_size);
    return slots_ != 0;
  }
  bool add(std::string_view, std::span<const std::uint8_t>) override { return false; }
  // Walks the index by double hashing. With 1009 slots and hash 0x1234 (4660), the first slot is
  // 4660 % 1009 = 624 and the step is 0x12 = 18, so slots 624, 642 and 660 are read in turn. The
  // buffer must hold kValueSize bytes, and its content counts only when the result is 1.
  int get(std::string_view key, std::span<std::uint8_t> out) override {
    const std::uint16_t hash = hkam_key_hash(key);
    const std::uint32_t first = hash % slots_;
    std::uint32_t step = (hash >> 8) % slots_;
    // A step of 0 would stay on the first slot and end the search after one look.
    if (step == 0) step = 1;
    std::uint32_t at = first;
    do {
      std::uint8_t bytes[kIdxRecordSize];
      // One 6-byte entry precedes the slots: slot 0 lies at byte 6, slot 624 at byte 3750.
      if (::pread(idx_, bytes, sizeof bytes, 6 * (at + 1)) != 6) return -1;
      const IDX_RECORD slot = decode_slot(bytes);
      // A pointer of 0 marks an empty slot and ends the chain: the key is absent.
      if (slot.HASH_PTR == 0) return 0;
      // Different names can share a 16-bit hash, so a match only earns a read of the record, and
      // the name decides.
      if (slot.HASH_CODE == hash) {
        if (::pread(dat_, out.data(), kValueSize, static_cast<off_t>(kValueSize) * slot.HASH_PTR) !=
            static_cast<ssize_t>(kValueSize)) {
          return -1;
        }
        if (name_is(out, key)) return 1;
      }
      // Adding a constant step modulo slots_ comes back to the first slot in the end, so the
      // search also stops in an index without empty slots.
      at = (at + step) % slots_;
    } while (at != first);
    return 0;
  }
  void close() override {
    if (idx_ >= 0) ::close(idx_);
    if (dat_ >= 0) ::close(dat_);
    idx_ = dat_ = -1;
  }
  ~PreadOnlyStore() override { close(); }

 private:
  // Folds the record's letters to upper case but not the key's, so the key must come in upper
  // case. The lengths must agree too: JOHN A SMITH ends at i = 12 and does not match a key of 13
  // characters.
  static bool name_is(std::span<const std::uint8_t> record, std::string_view key) {
    const char* name = reinterpret_cast<const char*>(record.data() + records::kUserNameOffset);
    std::size_t i = 0;
    for (; i < records::kUserNameWidth && name[i] != '\0'; ++i) {
      const char c = name[i] >= 'a' && name[i] <= 'z' ? static_cast<char>(name[i] - 32) : name[i];
      if (i >= key.size() || c != key[i]) return false;
    }
    return i == key.size();
  }

  int idx_ = -1;
  int dat_ = -1;
  std::uint32_t slots_ = 0;
};

// ---------------------------------------------------------------- SQLite

class SqliteStore : public Store {
 public:
  bool open(const std::string& dir, bool fresh) override {
    if (sqlite3_open_v2((dir + "/users.db").c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
      return false;
    }
    // WAL mode is stored in the database file, while synchronous belongs to the connection and is
    // set again at each open. CREATE TABLE fails if the table exists, so a fresh open needs an
    // empty directory.
    const char* setup = fresh ? "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;"
                                "CREATE TABLE users (name TEXT PRIMARY KEY, record BLOB);"
                              : "PRAGMA synchronous=OFF;";
    // The statements are compiled once, after the table exists, so that add and get only bind,
    // step and reset.
    return sqlite3_exec(db_, setup, nullptr, nullptr, nullptr) == SQLITE_OK &&
           sqlite3_prepare_v2(db_, "SELECT record FROM users WHERE name = ?1", -1, &select_,
                              nullptr) == SQLITE_OK &&
           sqlite3_prepare_v2(db_, "INSERT INTO users (name, record) VALUES (?1, ?2)", -1, &insert_,
                              nullptr) == SQLITE_OK;
  }
  // Without an explicit transaction, each insert commits on its own. A name already present
  // violates the primary key and gives false.
  bool add(std::string_view key, std::span<const std::uint8_t> value) override {
    // SQLITE_STATIC makes SQLite use the caller's bytes without a copy, so they must live until
    // the step is done.
    sqlite3_bind_text(insert_, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    sqlite3_bind_blob(insert_, 2, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
    const bool done = sqlite3_step(insert_) == SQLITE_DONE;
    sqlite3_reset(insert_);
    return done;
  }
  int get(std::string_view key, std::span<std::uint8_t> out) override {
    sqlite3_bind_text(select_, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    // The first step gives a row when the name exists and SQLITE_DONE when it does not; other
    // codes are failures.
    const int step = sqlite3_step(select_);
    int result = step == SQLITE_DONE ? 0 : -1;
    if (step == SQLITE_ROW) {
      const int size = sqlite3_column_bytes(select_, 0);
      std::memcpy(out.data(), sqlite3_column_blob(select_, 0),
                  std::min(out.size(), static_cast<std::size_t>(size)));
      result = 1;
    }
    // The reset must follow the copy, because it invalidates the column's memory. It also ends the
    // read and readies the statement for the next key.
    sqlite3_reset(select_);
    return result;
  }
  void close() override {
    // Statements go first: sqlite3_close refuses a connection that still has some. Null pointers
    // are accepted by all three calls.
    sqlite3_finalize(select_);
    sqlite3_finalize(insert_);
    sqlite3_close(db_);
    select_ = insert_ = nullptr;
    db_ = nullptr;
  }
  ~SqliteStore() override { close(); }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
};

// ---------------------------------------------------------------- tdb

class TdbStore : public Store {
 public:
  bool open(const std::string& dir, bool fresh) override {
    tdb_ = tdb_open((dir + "/users.tdb").c_str(), 0, TDB_DEFAULT,
                    O_RDWR | (fresh ? O_CREAT | O_TRUNC : 0), 0600);
    return tdb_ != nullptr;
  }
  bool add(std::string_view key, std::span<const std::uint8_t> value) override {
    // TDB_INSERT refuses a key that is already there.
    return tdb_store(tdb_, datum(key), datum(value), TDB_INSERT) == 0;
  }
  int get(std::string_view key, std::span<std::uint8_t> out) override {
    TDB_DATA found = tdb_fetch(tdb_, datum(key));
    if (found.dptr == nullptr) return 0;
    std::memcpy(out.data(), found.dptr, std::min(out.size(), found.dsize));
    // tdb_fetch hands over allocated memory, which the caller must free.
    std::free(found.dptr);
    return 1;
  }
  void close() override {
    if (tdb_ != nullptr) tdb_close(tdb_);
    tdb_ = nullptr;
  }
  ~TdbStore() override { close(); }

 private:
  // Borrows the caller's bytes without copying; the cast only satisfies the library's non-const
  // pointer.
  static TDB_DATA datum(std::string_view text) {
    return {reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())), text.size()};
  }
  static TDB_DATA datum(std::span<const std::uint8_t> bytes) {
    return {const_cast<unsigned char*>(bytes.data()), bytes.size()};
  }
  TDB_CONTEXT* tdb_ = nullptr;
};

// ---------------------------------------------------------------- gdbm

class GdbmStore : public Store {
 public:
  bool open(const std::string& dir, bool fresh) override {
    // GDBM_NEWDB replaces an existing database, while GDBM_WRITER needs one to be there.
    db_ = gdbm_open((dir + "/users.gdbm").c_str(), 0, fresh ? GDBM_NEWDB : GDBM_WRITER, 0600,
                    nullptr);
    return db_ != nullptr;
  }
  bool add(std::string_view key, std::span<const std::uint8_t> value) override {
    return gdbm_store(db_, datum(key.data(), key.size()),
                      datum(reinterpret_cast<const char*>(value.data()), value.size()),
                      GDBM_INSERT) == 0;
  }
  int get(std::string_view key, std::span<std::uint8_t> out) override {
    // The type needs its leading colons because the member function datum hides it.
    const ::datum found = gdbm_fetch(db_, datum(key.data(), key.size()));
    if (found.dptr == nullptr) return 0;
    std::memcpy(out.data(), found.dptr,
                std::min(out.size(), static_cast<std::size_t>(found.dsize)));
    std::free(found.dptr);
    return 1;
  }
  void close() override {
    if (db_ != nullptr) gdbm_close(db_);
    db_ = nullptr;
  }
  ~GdbmStore() override { close(); }

 private:
  static ::datum datum(const char* data, std::size_t size) {
    return {const_cast<char*>(data), static_cast<int>(size)};
  }
  GDBM_FILE db_ = nullptr;
};

// ---------------------------------------------------------------- LMDB

class LmdbStore : public Store {
 public:
  // The fresh flag is ignored: LMDB creates its files when they are missing, so an empty store
  // depends on an empty, existing directory.
  bool open(const std::string& dir, bool) override {
    if (mdb_env_create(&env_) != 0) return false;
    // The map size, 1 GiB here, caps the database; adds beyond it fail.
    mdb_env_set_mapsize(env_, std::size_t{1} << 30);
    if (mdb_env_open(env_, dir.c_str(), MDB_NOSYNC, 0600) != 0) return false;
    MDB_txn* txn = nullptr;
    if (mdb_txn_begin(env_, nullptr, 0, &txn) != 0) return false;
    // A null name selects the main database. Its handle becomes usable by later transactions once
    // this one commits.
    if (mdb_dbi_open(txn, nullptr, 0, &dbi_) != 0) {
      mdb_txn_abort(txn);
      return false;
    }
    return mdb_txn_commit(txn) == 0;
  }
  bool add(std::string_view key, std::span<const std::uint8_t> value) override {
    MDB_txn* txn = nullptr;
    if (mdb_txn_begin(env_, nullptr, 0, &txn) != 0) return false;
    MDB_val k{key.size(), const_cast<char*>(key.data())};
    MDB_val v{value.size(), const_cast<std::uint8_t*>(value.data())};
    // MDB_NOOVERWRITE refuses an existing key; the abort then frees the transaction. A commit
    // frees it whether or not it succeeds, so no abort follows one.
    if (mdb_put(txn, dbi_, &k, &v, MDB_NOOVERWRITE) != 0) {
      mdb_txn_abort(txn);
      return false;
    }
    return mdb_txn_commit(txn) == 0;
  }
  int get(std::string_view key, std::span<std::uint8_t> out) override {
    MDB_txn* txn = nullptr;
    if (mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn) != 0) return -1;
    MDB_val k{key.size(), const_cast<char*>(key.data())};
    MDB_val v{};
    const int rc = mdb_get(txn, dbi_, &k, &v);
    // The value points into the map and is valid only until the transaction ends, so it is copied
    // before the abort.
    if (rc == 0) std::memcpy(out.data(), v.mv_data, std::min(out.size(), v.mv_size));
    mdb_txn_abort(txn);
    return rc == 0 ? 1 : rc == MDB_NOTFOUND ? 0 : -1;
  }
  void close() override {
    if (env_ != nullptr) mdb_env_close(env_);
    env_ = nullptr;
  }
  ~LmdbStore() override { close(); }

 private:
  MDB_env* env_ = nullptr;
  MDB_dbi dbi_ = 0;
};

}  // namespace

const std::vector<StoreKind>& store_kinds() {
  // Being static, the elements keep their addresses for the whole run, and benchmarks hold
  // pointers to them. The name "hkam" is also the one filled_dir looks up to fill the shared
  // files.
  static const std::vector<StoreKind> kinds = {
      {"hkam", true, true, true,
       [] { return std::unique_ptr<Store>(new HkamStore(kHkamAddNoScan, false)); }},
      {"hkam-op3", false, true, true,
       [] { return std::unique_ptr<Store>(new HkamStore(kHkamAdd, false)); }},
      {"hkam-locked", true, false, true,
       [] { return std::unique_ptr<Store>(new HkamStore(kHkamAddNoScan, true)); }},
      {"pread-only", true, false, true,
       [] { return std::unique_ptr<Store>(new PreadOnlyStore()); }},
      {"sqlite", true, true, false, [] { return std::unique_ptr<Store>(new SqliteStore()); }},
      {"tdb", true, true, false, [] { return std::unique_ptr<Store>(new TdbStore()); }},
      {"gdbm", true, true, false, [] { return std::unique_ptr<Store>(new GdbmStore()); }},
      {"lmdb", true, true, false, [] { return std::unique_ptr<Store>(new LmdbStore()); }},
  };
  return kinds;
}

}  // namespace bench
