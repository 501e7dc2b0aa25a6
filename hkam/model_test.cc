// Random sequences of keyed operations on a real database, each step compared
// with a model: the data file, the index and its backup as byte images, and the
// handle's buffers and positions, worked on exactly as the record manager's
// operations are laid down step by step (docs/index-maintenance.md,
// docs/record-manager.md): a bit-serial CRC for the key hash, one slot read at
// a time, the whole-index search for a deleted record in blocks of 128 slots,
// and rebuilds that place one entry after the other. The record manager
// reaches the same results in cleverer ways (a table for the hash, the whole
// index in one read, checks of the slots it reads), so the two must agree on
// every byte after every step.
//
// The runs cover string-keyed and binary-keyed databases and a key type that
// is neither (the add takes it for binary, the read finds nothing).
//
// The model keeps one rule the record manager documents as its own: the add,
// delete and undelete pass a dead slot by as they pass a slot of another key.
//
// Every run is seeded: a failure names its seed and step, and runs again the
// same.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "crc/crc.h"
#include "hkam/testdb.h"
#include "platform/platform.h"

namespace {

using testdb::KeyType;
using testdb::TestDb;

using Bytes = std::vector<std::uint8_t>;

// The iterator of an image at a byte offset of a file (a 32-bit offset, which
// a 32-bit system's iterator difference cannot take unconverted).
Bytes::iterator at_offset(Bytes& image, std::uint32_t offset) {
  return image.begin() + static_cast<std::ptrdiff_t>(offset);
}

constexpr std::array<std::uint16_t, 6> kSizes = {503, 2017, 4127, 8123, 16127, 32117};

std::uint16_t get16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
void put16(std::uint8_t* at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v & 0xFF);
  at[1] = static_cast<std::uint8_t>(v >> 8);
}
std::uint32_t get32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}
void put32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

// ---------------------------------------------------------------- the model

struct Slot {
  std::uint8_t del = 0, re_used = 0;
  std::uint16_t code = 0, ptr = 0;
};

// The handle as the operations leave it.
struct Handle {
  std::array<char, kHkamKeySize> key{};
  std::uint32_t binary_key = 0;
  std::uint16_t hash_key = 0;
  std::array<std::uint8_t, 176> user_rec{};
  std::array<std::uint8_t, 16> user_msg_rec{};
  std::array<std::uint8_t, 6> idx_rec{};
  std::uint32_t datfpos = 0, idxfpos = 0;
};

// How often a run met the cases that the steps tell apart, so that a test
// can make sure its runs reach each of them.
struct Seen {
  int duplicate = 0;             // an add refused: a live record holds the key
  int same_key_reused = 0;       // an add over the deleted record of its own key
  int other_key_taken_over = 0;  // an add over a deleted record of another key on its way
  int same_hash_other_key = 0;   // a record of the key's hash code under another key
  int whole_index_taken = 0;     // the whole-index search handed out a record
  int dead_slot_passed = 0;      // a dead slot of the key's hash code passed by
  int deleted_found = 0;         // a read that found a deleted record
  int banned = 0;                // a delete refused
  int rebuilt_without_dead = 0;  // a rebuild that dropped dead slots
  int expanded = 0;              // an add that expanded the index

  Seen& operator+=(const Seen& o) {
    duplicate += o.duplicate;
    same_key_reused += o.same_key_reused;
    other_key_taken_over += o.other_key_taken_over;
    same_hash_other_key += o.same_hash_other_key;
    whole_index_taken += o.whole_index_taken;
    dead_slot_passed += o.dead_slot_passed;
    deleted_found += o.deleted_found;
    banned += o.banned;
    rebuilt_without_dead += o.rebuilt_without_dead;
    expanded += o.expanded;
    return *this;
  }
};

class Model {
 public:
  // Key type 0 keys USER_RECORDs by name, 1 USER_MSG_RECORDs by caller
  // number; the add takes any other type for 1, and the read finds nothing.
  Model(int record_size, int key_type)
      : rs_(static_cast<std::uint32_t>(record_size)),
        key_type_(key_type),
        binary_(key_type != 0),
        ctl_(static_cast<std::size_t>(record_size), 0),
        staged_(static_cast<std::size_t>(record_size), 0),
        idx_(6 * (kSizes[0] + 1u), 0) {}

  const Bytes& ctl() const { return ctl_; }
  const Bytes& idx() const { return idx_; }
  const Bytes* bak() const { return has_bak_ ? &bak_ : nullptr; }
  // The staging record: the last record read from the data file.
  const Bytes& staged() const { return staged_; }
  std::uint16_t hash_max_now() const { return hash_max_; }
  std::uint16_t hash_crc_now() const { return hash_crc_; }
  bool rebuilt() const { return rebuilt_; }
  const Seen& seen() const { return seen_; }

  // The hash of the key, upper-cased in place: the CRC register, shifted one
  // bit at a time, fed the key's bytes and two zero bytes.
  std::uint16_t hash(Handle& h) {
    for (char& c : h.key) {
      if (c == '\0') break;
      c = upper(c);
    }
    std::uint16_t reg = 0;
    auto step = [&reg](std::uint8_t byte) {
      for (int bit = 7; bit >= 0; --bit) {
        const bool out = (reg & 0x8000) != 0;
        reg = static_cast<std::uint16_t>(reg << 1 | ((byte >> bit) & 1));
        if (out) reg ^= 0x1021;
      }
    };
    for (const char c : h.key) {
      if (c == '\0') break;
      step(static_cast<std::uint8_t>(c));
    }
    step(0);
    step(0);
    return reg;
  }

  int read(Handle& h, bool by_hash) {
    rebuilt_ = false;
    hash_max_ = slots_of(idx_);
    hash_crc_ = by_hash ? h.hash_key : hash(h);
    start();
    for (;;) {
      const Slot s = read_slot(h, position(value_));
      if (s.ptr == 0) return -1;
      if (s.code == hash_crc_) {
        const std::uint8_t* rec = fetch(h, s.ptr);
        bool match = false;
        if (key_type_ == 0) {
          std::copy_n(rec, 176, h.user_rec.begin());
          match = by_hash ? get32(rec + 150) == h.binary_key : name_equals(rec + 1, h.key.data());
        } else if (key_type_ == 1) {
          std::copy_n(rec, 16, h.user_msg_rec.begin());
          match = get32(rec + 5) == h.binary_key;
        }
        if (match) {
          if (rec[0] != 0) ++seen_.deleted_found;
          return rec[0];
        }
      }
      if (!next()) return -1;
    }
  }

  // `record` is the caller's record buffer, 176 or 16 bytes.
  int add(Handle& h, std::uint8_t* record, bool whole_index_search) {
    rebuilt_ = false;
    const auto length = static_cast<std::uint32_t>(ctl_.size());
    hash_max_ = slots_of(idx_);
    const std::uint32_t limit = 3u * hash_max_ / 4;
    std::uint16_t count = get16(idx_, 2);
    hash_crc_ = hash(h);
    start();
    bool have_candidate = false, empty_found = false;
    std::uint32_t candidate_slot = 0, empty_slot = 0;
    std::uint16_t candidate_ptr = 0;
    for (;;) {
      const std::uint32_t at = position(value_);
      const Slot s = read_slot(h, at);
      if (s.ptr == 0) {
        empty_found = true;
        empty_slot = at;
        break;
      }
      if (s.code != hash_crc_) {
        if (s.del != 0 && s.re_used == 0 && !have_candidate) {
          have_candidate = true;
          candidate_slot = at;
          candidate_ptr = s.ptr;
        }
      } else if (s.re_used != 0) {
        ++seen_.dead_slot_passed;  // a dead slot is passed by
      } else {
        const std::uint8_t* rec = fetch(h, s.ptr);
        const std::uint8_t* stored = rec + (binary_ ? 5 : 1);
        const bool same =
            binary_ ? get32(stored) == h.binary_key : name_equals(stored, h.key.data());
        if (!same) ++seen_.same_hash_other_key;
        if (same) {
          if (s.del == 0) {
            ++seen_.duplicate;
            return -1;
          }
          ++seen_.same_key_reused;
          have_candidate = true;
          candidate_slot = at;
          candidate_ptr = s.ptr;
          break;
        }
      }
      if (!next()) break;
    }
    std::uint32_t slot_at = 0, place = 0;
    if (have_candidate) {
      if (get16(idx_, candidate_slot + 2) != hash_crc_) ++seen_.other_key_taken_over;
      slot_at = candidate_slot;
      place = candidate_ptr * rs_;
    } else {
      if (!empty_found) return kHkamFull;
      slot_at = empty_slot;
      if (whole_index_search) place = srch_del(h);
      if (place == 0) {
        place = length;
        ++count;
      }
    }
    const std::size_t size = binary_ ? 16 : 176;
    put16(record + (binary_ ? 9 : 154), hash_crc_);
    h.datfpos = place;
    if (ctl_.size() < place + size) ctl_.resize(place + size, 0);
    std::copy_n(record, size, at_offset(ctl_, place));
    write_slot(h, slot_at, Slot{record[0], 0, hash_crc_, static_cast<std::uint16_t>(place / rs_)});
    const Slot header{0, 0, count, 0};
    encode(header, idx_.data());
    if (count > limit) expand();
    return 0;
  }

  int flag(Handle& h, bool del) {
    rebuilt_ = false;
    if (binary_) return -1;
    hash_max_ = slots_of(idx_);
    hash_crc_ = hash(h);
    start();
    Slot s;
    for (;;) {
      s = read_slot(h, position(value_));
      if (s.ptr == 0) return -1;
      if (s.code == hash_crc_ && s.re_used != 0) ++seen_.dead_slot_passed;
      if (s.code == hash_crc_ && s.re_used == 0) {  // a dead slot is passed by
        const std::uint8_t* rec = fetch(h, s.ptr);
        std::copy_n(rec, 176, h.user_rec.begin());
        if (name_equals(h.user_rec.data() + 1, h.key.data())) break;
      }
      if (!next()) return -1;
    }
    auto write_record = [&] { std::copy_n(h.user_rec.begin(), 176, at_offset(ctl_, h.datfpos)); };
    if (del) {
      if (h.user_rec[68] != 0) {
        ++seen_.banned;
        return 1;
      }
      h.user_rec[0] = 1;
      write_record();
      s.del = 1;
      write_slot(h, h.idxfpos, s);
      return 0;
    }
    if (h.user_rec[0] != 0) {
      h.user_rec[0] = 0;
      write_record();
    }
    if (s.del != 0) {
      s.del = 0;
      write_slot(h, h.idxfpos, s);
    }
    return 0;
  }

  void reorganise() {
    rebuilt_ = false;
    hash_max_ = slots_of(idx_);
    rebuild(hash_max_);
  }

 private:
  static std::uint16_t slots_of(const Bytes& index) {
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(index.size()) / 6 - 1);
  }
  static Slot decode(const std::uint8_t* at) {
    return Slot{at[0], at[1], static_cast<std::uint16_t>(at[2] | at[3] << 8),
                static_cast<std::uint16_t>(at[4] | at[5] << 8)};
  }
  static void encode(const Slot& s, std::uint8_t* at) {
    at[0] = s.del;
    at[1] = s.re_used;
    put16(at + 2, s.code);
    put16(at + 4, s.ptr);
  }
  static std::uint32_t position(std::uint16_t value) { return 6u * (value + 1u); }

  // The name stored at `name`, up to its zero and upper-cased, equals the key.
  static bool name_equals(const std::uint8_t* name, const char* key) {
    char copy[80] = {};
    for (int i = 0; i < 79 && name[i] != 0; ++i)
      copy[i] = upper(static_cast<char>(name[i]));
    return std::strcmp(copy, key) == 0;
  }

  void start() {
    value_ = first_ = static_cast<std::uint16_t>(hash_crc_ % hash_max_);
    delta_ = static_cast<std::uint16_t>((hash_crc_ >> 8) % hash_max_);
    if (delta_ == 0) delta_ = 1;
  }
  bool next() {
    value_ = static_cast<std::uint16_t>(static_cast<std::uint16_t>(value_ + delta_) % hash_max_);
    return value_ != first_;
  }

  Slot read_slot(Handle& h, std::uint32_t at) {
    h.idxfpos = at;
    std::copy_n(at_offset(idx_, at), 6, h.idx_rec.begin());
    return decode(h.idx_rec.data());
  }
  void write_slot(Handle& h, std::uint32_t at, const Slot& s) {
    encode(s, h.idx_rec.data());
    h.idxfpos = at;
    std::copy_n(h.idx_rec.begin(), 6, at_offset(idx_, at));
  }
  const std::uint8_t* fetch(Handle& h, std::uint16_t ptr) {
    h.datfpos = rs_ * ptr;
    std::copy_n(at_offset(ctl_, h.datfpos), rs_, staged_.begin());
    return staged_.data();
  }

  // The first deleted slot of 1 to HASH_MAX - 1, read 128 slots at a time,
  // turns dead and gives up its record's position; 0 when there is none.
  std::uint32_t srch_del(Handle& h) {
    const std::uint16_t last = slots_of(idx_);
    for (std::uint32_t block = 1; block < last; block += 128) {
      h.idxfpos = block * 6;
      for (std::uint32_t j = block; j < block + 128 && j < last; ++j) {
        Slot s = decode(idx_.data() + 6 * j);
        if (s.del != 0 && s.re_used == 0) {
          s.re_used = 1;
          write_slot(h, 6 * j, s);
          ++seen_.whole_index_taken;
          return s.ptr * rs_;
        }
      }
    }
    return 0;
  }

  void expand() {
    hash_max_ = slots_of(idx_);
    if (hash_max_ >= kSizes.back()) return;
    std::uint16_t next_size = kSizes[0];
    for (const std::uint16_t size : kSizes) {
      next_size = size;
      if (size > hash_max_) break;
    }
    ++seen_.expanded;
    rebuild(next_size);
  }

  void rebuild(std::uint16_t new_max) {
    const std::uint16_t old_max = slots_of(idx_);
    Bytes fresh(6 * (new_max + 1u), 0);
    std::copy_n(idx_.begin(), 6, fresh.begin());
    hash_max_ = new_max;
    bool dropped = false;
    auto occupied = [&](std::uint16_t v) { return decode(fresh.data() + position(v)).ptr != 0; };
    for (std::uint32_t i = 1; i <= old_max; ++i) {
      const Slot s = decode(idx_.data() + 6 * i);
      if (s.ptr == 0) continue;
      if (s.re_used != 0) {
        dropped = true;
        continue;
      }
      hash_crc_ = s.code;
      value_ = static_cast<std::uint16_t>(hash_crc_ % hash_max_);
      if (occupied(value_)) {
        delta_ = static_cast<std::uint16_t>((hash_crc_ >> 8) % hash_max_);
        if (delta_ == 0) delta_ = 1;
        first_ = value_;
        do {
          next();
        } while (occupied(value_));
      }
      std::copy_n(at_offset(idx_, 6 * i), 6, at_offset(fresh, position(value_)));
    }
    if (dropped) ++seen_.rebuilt_without_dead;
    bak_ = idx_;
    has_bak_ = true;
    idx_ = std::move(fresh);
    rebuilt_ = true;
  }

  std::uint32_t rs_;
  int key_type_;
  bool binary_;
  Bytes ctl_, staged_, idx_, bak_;
  bool has_bak_ = false;
  bool rebuilt_ = false;
  Seen seen_;
  std::uint16_t hash_max_ = 0, hash_crc_ = 0, value_ = 0, first_ = 0, delta_ = 1;
};

// ---------------------------------------------------------------- keys

// Names of the test, among them groups of one hash code, names that differ
// only in the case of a to z, bytes from 0x80 up, the empty name and one too
// long for the record's name field (so never found by it).
std::vector<std::string> key_pool(std::size_t plain) {
  std::vector<std::string> keys;
  std::map<std::uint16_t, std::vector<std::string>> by_hash;
  int groups = 0;
  for (char a = 'A'; a <= 'Z' && groups < 12; ++a) {
    for (char b = 'a'; b <= 'z' && groups < 12; ++b) {
      for (char c = 'a'; c <= 'z' && groups < 12; ++c) {
        const std::string name = {a, b, c};
        auto& same = by_hash[testdb::hash_of(name)];
        same.push_back(name);
        if (same.size() == 2) {
          keys.insert(keys.end(), same.begin(), same.end());
          ++groups;
        }
      }
    }
  }
  for (const char* odd : {"\x82MILE", "\x82mile", "\x90MILE", "J\xf4RG", "", "x",
                          "A name much longer than the thirty characters of a record"})
    keys.emplace_back(odd);
  for (std::size_t n = 0; n < plain; ++n)
    keys.push_back("Caller " + std::to_string(n));
  return keys;
}

// ---------------------------------------------------------------- the run

struct Plan {
  KeyType type;
  std::uint32_t seed;
  int steps;
  int record_locking;
  int key_type;  // DAT_KEYTYPE: 0 string, 1 binary, 2 neither
};

class Step {
 public:
  Step(const Plan& run, TestDb& db, Model& model)
      : run_(run),
        db_(db),
        model_(model),
        rng_(run.seed),
        keys_(key_pool(run.type == KeyType::kString ? 700 : 40)) {}

  unsigned pick(std::size_t n) { return static_cast<unsigned>(rng_() % n); }

  std::string some_key() {
    // Half of the picks from the first few keys, the groups of one hash code
    // among them, so that keys come back while their records are deleted.
    const std::size_t hot = std::min<std::size_t>(keys_.size(), 64);
    std::string key = keys_[pick(pick(2) == 0 ? hot : keys_.size())];
    for (char& c : key) {
      if (c >= 'A' && c <= 'Z' && pick(3) == 0)
        c = static_cast<char>(c + 32);
      else if (c >= 'a' && c <= 'z' && pick(3) == 0)
        c = static_cast<char>(c - 32);
    }
    return key;
  }

  void set_key(const std::string& key) {
    testdb::set_key(db_.h(), key);
    handle_.key.fill('\0');
    std::copy(key.begin(), key.end(), handle_.key.begin());
  }
  void set_binary_key(std::uint32_t key) {
    db_.h()->BINARY_KEY = key;
    handle_.binary_key = key;
  }

  // A record for the add in the handle's buffer, its other bytes random.
  std::uint8_t* fill_record(const std::string& name) {
    const bool binary = run_.type == KeyType::kBinary;
    std::uint8_t* record = binary ? db_.h()->USER_MSG_REC : db_.h()->USER_REC;
    const std::size_t size = binary ? 16 : 176;
    for (std::size_t i = 0; i < size; ++i)
      record[i] = static_cast<std::uint8_t>(rng_());
    const unsigned d = pick(20);
    record[0] = d < 17 ? 0 : d < 19 ? 1 : static_cast<std::uint8_t>(0x80 | pick(128));
    if (binary) {
      put32(record + 5, db_.h()->BINARY_KEY);
    } else {
      std::memset(record + 1, 0, 31);
      std::memcpy(record + 1, name.data(), std::min<std::size_t>(name.size(), 30));
      record[68] = pick(10) == 0 ? static_cast<std::uint8_t>(1 + pick(255)) : 0;
      put32(record + 150, pick(40));
    }
    return record;
  }

  // One random operation on both; a description of it.
  std::string operate(int& result, int& expected) {
    struct HKAM* h = db_.h();
    const unsigned roll = pick(1000);
    std::ostringstream what;
    const std::string key = some_key();
    if (roll < 500) {
      const bool scan = roll < 200;
      set_key(key);
      set_binary_key(pick(30));
      // Now and then a record filed under a name other than its key.
      const bool misfiled = pick(50) == 0;
      const std::string name = misfiled ? some_key() : key;
      std::uint8_t* record = fill_record(name);
      if (misfiled && run_.type == KeyType::kBinary) put32(record + 5, pick(30));
      std::array<std::uint8_t, 176> copy{};
      const std::size_t size = run_.type == KeyType::kBinary ? 16 : 176;
      std::copy_n(record, size, copy.begin());
      what << (scan ? "add(3) " : "add(7) ") << '"' << key << "\" name \"" << name
           << "\" first byte " << int{record[0]} << " caller " << h->BINARY_KEY;
      result = HKAM(scan ? kHkamAdd : kHkamAddNoScan, h);
      expected = model_.add(handle_, copy.data(), scan);
      // The add leaves the caller's record with its hash code set.
      if (run_.type == KeyType::kBinary) {
        std::copy_n(copy.begin(), 16, handle_.user_msg_rec.begin());
      } else {
        std::copy_n(copy.begin(), 176, handle_.user_rec.begin());
      }
      skip_idx_rec_ = true;
      walked_ = hashed_ = true;
    } else if (roll < 700) {
      set_key(key);
      set_binary_key(pick(30));
      what << "read(4) \"" << key << "\" caller " << h->BINARY_KEY;
      result = HKAM(kHkamReadKey, h);
      expected = model_.read(handle_, false);
      walked_ = hashed_ = true;
    } else if (roll < 760) {
      set_key(key);
      set_binary_key(pick(40));
      h->HASH_KEY = pick(4) == 0 ? static_cast<std::uint16_t>(rng_()) : testdb::hash_of(some_key());
      handle_.hash_key = h->HASH_KEY;
      what << "read(9) hash " << h->HASH_KEY << " caller " << h->BINARY_KEY;
      result = HKAM(kHkamReadHash, h);
      expected = model_.read(handle_, true);
      walked_ = true;
    } else if (roll < 970) {
      const bool del = roll < 880;
      set_key(key);
      what << (del ? "delete \"" : "undelete \"") << key << '"';
      result = HKAM(del ? kHkamDelete : kHkamUndelete, h);
      expected = model_.flag(handle_, del);
      walked_ = hashed_ = run_.type == KeyType::kString;
    } else if (roll < 980) {
      what << "reorganise";
      result = HKAM(kHkamReorg, h);
      model_.reorganise();
      expected = 0;
      walked_ = true;
    } else if (roll < 990) {
      what << "close and open again";
      db_.close();
      db_.open();
      reopened_ = true;
      result = expected = 0;
    } else {
      // A keyed operation on a closed handle touches nothing and hashes
      // nothing; codes without an operation do nothing on an open handle.
      HkamPtr closed = make_hkam();
      db_.configure(closed.get());
      testdb::set_key(closed.get(), key);
      struct Call {
        int operation;
        int result;
      };
      constexpr std::array<Call, 8> kCalls = {{{kHkamClose, 4},
                                               {kHkamAdd, -1},
                                               {kHkamReadKey, -1},
                                               {kHkamReorg, 0},
                                               {kHkamAddNoScan, -1},
                                               {kHkamReadHash, -1},
                                               {kHkamDelete, -1},
                                               {kHkamUndelete, -1}}};
      const Call call = kCalls[pick(kCalls.size())];
      const int unknown = std::array<int, 4>{6, 8, 12, -1}[pick(4)];
      what << "operation " << call.operation << " on a closed handle, " << unknown
           << " on the open one";
      result = HKAM(call.operation, closed.get());
      expected = call.result;
      if (std::string(closed->STRING_KEY) != key) what << " (its key changed)";
      if (std::string(closed->STRING_KEY) != key || HKAM(unknown, h) != 1) result = 99;
    }
    return what.str();
  }

  // The whole contents of an open file, read through its descriptor.
  static Bytes contents(int fd) {
    const long long length = platform::length(fd);
    Bytes bytes(static_cast<std::size_t>(std::max(length, 0LL)));
    std::size_t got = 0;
    while (got < bytes.size()) {
      const long n = platform::read_at(fd, static_cast<long long>(got),
                                       std::span(bytes.data() + got, bytes.size() - got));
      if (n <= 0) return {};
      got += static_cast<std::size_t>(n);
    }
    return bytes;
  }

  // What differs between the files and handle and the model; empty when all
  // agree. The files are read through the handle's descriptors, and by their
  // names as well (with the backup and the work file of a rebuild) after a
  // step that rebuilt the index or reopened the files: names are looked up
  // only there, which keeps the run fast where opening a file is slow.
  std::string compare(bool by_name) {
    std::ostringstream diff;
    struct HKAM* h = db_.h();
    if (contents(h->DAT_HANDLE) != model_.ctl()) diff << " data file;";
    if (contents(h->IDX_HANDLE) != model_.idx()) diff << " index;";
    if (by_name) {
      if (db_.bytes("CTL") != model_.ctl()) diff << " USER.CTL;";
      if (db_.bytes("IDX") != model_.idx()) diff << " USER.IDX;";
      if (model_.bak() != nullptr) {
        if (!db_.exists("BAK") || db_.bytes("BAK") != *model_.bak()) diff << " backup;";
      } else if (db_.exists("BAK")) {
        diff << " a backup;";
      }
      if (db_.exists("NDX")) diff << " a left-over new index;";
    }
    if (std::memcmp(h->STRING_KEY, handle_.key.data(), kHkamKeySize) != 0) diff << " STRING_KEY;";
    if (std::memcmp(h->USER_REC, handle_.user_rec.data(), 176) != 0) diff << " USER_REC;";
    if (std::memcmp(h->USER_MSG_REC, handle_.user_msg_rec.data(), 16) != 0)
      diff << " USER_MSG_REC;";
    if (h->DATFPOS != handle_.datfpos)
      diff << " DATFPOS " << h->DATFPOS << " not " << handle_.datfpos << ";";
    if (h->IDXFPOS != handle_.idxfpos)
      diff << " IDXFPOS " << h->IDXFPOS << " not " << handle_.idxfpos << ";";
    if (!skip_idx_rec_ && std::memcmp(h->IDX_REC, handle_.idx_rec.data(), 6) != 0)
      diff << " IDX_REC;";
    if (!std::equal(model_.staged().begin(), model_.staged().end(), DAT_REC)) diff << " DAT_REC;";
    if (h->DAT_LOCK_ACTIVE != 0 || h->IDX_LOCK_ACTIVE != 0) diff << " a lock recorded;";
    return diff.str();
  }

  // Checks the working variables after an operation that hashed a key.
  std::string compare_hashing(bool hashed) {
    std::ostringstream diff;
    if (HASH_MAX != model_.hash_max_now()) diff << " HASH_MAX " << HASH_MAX << ";";
    if (HASH_CRC != model_.hash_crc_now()) diff << " HASH_CRC " << HASH_CRC << ";";
    if (hashed && !model_.rebuilt() &&
        (CRC_REG_HI != HASH_CRC || CRC_REG_LO != 0 || CRC_INPUT != 0))
      diff << " the CRC registers;";
    return diff.str();
  }

  void run() {
    for (int step = 0; step < run_.steps; ++step) {
      skip_idx_rec_ = false;
      walked_ = hashed_ = reopened_ = false;
      int result = 0, expected = 0;
      const std::string what = operate(result, expected);
      const bool last = step + 1 == run_.steps;
      std::string diff = compare(model_.rebuilt() || reopened_ || last);
      if (walked_) diff += compare_hashing(hashed_);
      ASSERT_TRUE(result == expected && diff.empty())
          << "seed " << run_.seed << " step " << step << ": " << what << "\n  result " << result
          << ", model " << expected << ";" << diff;
    }
  }

 private:
  const Plan& run_;
  TestDb& db_;
  Model& model_;
  std::mt19937 rng_;
  std::vector<std::string> keys_;
  Handle handle_;
  bool skip_idx_rec_ = false;
  bool walked_ = false;  // the operation walked the index
  bool hashed_ = false;  // and hashed STRING_KEY
  bool reopened_ = false;
};

TEST(ModelTest, RandomOperationsLeaveTheFilesAndHandleAsTheModel) {
  const std::vector<Plan> runs = {
      {KeyType::kString, 1, 2400, 0, 0}, {KeyType::kString, 2, 2400, 1, 0},
      {KeyType::kBinary, 3, 400, 0, 1},  {KeyType::kBinary, 4, 400, 1, 1},
      {KeyType::kBinary, 5, 200, 0, 2},
  };
  Seen total;
  for (const Plan& run : runs) {
    SCOPED_TRACE("seed " + std::to_string(run.seed));
    TestDb db(run.type);
    db.h()->RECORD_LOCKING = run.record_locking;
    db.h()->DAT_KEYTYPE = run.key_type;
    Model model(run.type == KeyType::kString ? 176 : 16, run.key_type);
    Step step(run, db, model);
    step.run();
    if (::testing::Test::HasFatalFailure()) return;
    total += model.seen();
  }
  // The runs are long and varied enough to meet every case the steps tell
  // apart, the expansion past the first fill limit included.
  EXPECT_GT(total.duplicate, 0);
  EXPECT_GT(total.same_key_reused, 0);
  EXPECT_GT(total.other_key_taken_over, 0);
  EXPECT_GT(total.same_hash_other_key, 0);
  EXPECT_GT(total.whole_index_taken, 0);
  EXPECT_GT(total.dead_slot_passed, 0);
  EXPECT_GT(total.deleted_found, 0);
  EXPECT_GT(total.banned, 0);
  EXPECT_GT(total.rebuilt_without_dead, 0);
  EXPECT_GT(total.expanded, 0);
}

}  // namespace
