// Databases laid out byte by byte for the tests.

#include "hkamutil/dbfixture.h"

#include <gtest/gtest.h>

#include <span>

#include "testsupport/testsupport.h"

namespace dbfixture {
namespace {

void put16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value & 0xFF);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

void put32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    at[i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
}

}  // namespace

// A CRC-16 with polynomial 0x1021 and start value 0, taken over the key with a to z raised to
// capitals: "a" and "A" both give 0x58E5. Other bytes go in unchanged, and an empty key gives 0.
std::uint16_t hash(std::string_view key) {
  unsigned crc = 0;
  auto feed = [&crc](unsigned byte) {
    for (int bit = 7; bit >= 0; --bit) {
      const bool out = (crc & 0x8000u) != 0;
      // Message bits enter at the low end, and the polynomial is applied when a 1 leaves at the
      // top.
      crc = ((crc << 1) | ((byte >> bit) & 1u)) & 0xFFFFu;
      if (out) crc ^= 0x1021u;
    }
  };
  for (char c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    feed(static_cast<unsigned char>(c));
  }
  // Sixteen zero bits push the last message bits through the register. Without them "A" would
  // still stand there as 0x0041.
  feed(0);
  feed(0);
  return static_cast<std::uint16_t>(crc);
}

// An index entry is six bytes: two flags, then the code and the record number, each low byte
// first. The slot is not checked against the size of idx.
void Database::set_slot(std::size_t slot, std::uint8_t del, std::uint8_t re_used,
                        std::uint16_t code, std::uint16_t pointer) {
  std::uint8_t* at = idx.data() + 6 * slot;
  at[0] = del;
  at[1] = re_used;
  put16(at + 2, code);
  put16(at + 4, pointer);
}

std::size_t Database::slot_of(std::uint16_t record) const {
  // Slot 0 holds the index's header, not an entry, which leaves 0 free to mean that no slot points
  // to the record.
  for (std::size_t slot = 1; slot < idx.size() / 6; ++slot) {
    if ((idx[6 * slot + 4] | idx[6 * slot + 5] << 8) == record) return slot;
  }
  return 0;
}

// Double hashing: the code picks the start and its high byte the step. With 7 hash slots, code
// 0x58E5 starts at 0 and steps by 4, so n = 0, 1, 2 give slots 1, 5, 2. The index must have at
// least one hash slot, as the count is a divisor.
std::size_t Database::probe_slot(std::uint16_t code, unsigned n) const {
  const unsigned hash_slots = static_cast<unsigned>(idx.size() / 6 - 1);
  unsigned step = (code >> 8) % hash_slots;
  // A step of 0 would try the same slot for every n.
  if (step == 0) step = 1;
  return (code % hash_slots + n * step) % hash_slots + 1;
}

// A slot is empty when its record number is 0; the deletion flag plays no part. The loop has no
// other end, so the walk for this code must meet an empty slot.
std::size_t Database::first_empty_slot(std::uint16_t code) const {
  for (unsigned n = 0;; ++n) {
    const std::size_t slot = probe_slot(code, n);
    if (idx[6 * slot + 4] == 0 && idx[6 * slot + 5] == 0) return slot;
  }
}

std::uint16_t Database::slot_code(std::size_t slot) const {
  return static_cast<std::uint16_t>(idx[6 * slot + 2] | idx[6 * slot + 3] << 8);
}

// Records are numbered from 1 in the order given, and the space of record 0 stays zero. hash_slots
// must leave each record an empty slot on its walk, deleted ones included, since they keep their
// entries.
Database build(const std::vector<Record>& records, bool user, std::uint16_t hash_slots) {
  Database db;
  db.user = user;
  const std::size_t size = db.record_size();
  db.ctl.assign(size * (records.size() + 1), 0);
  db.idx.assign(6 * (hash_slots + 1u), 0);
  std::uint16_t number = 0;
  for (const Record& r : records) {
    ++number;
    std::uint8_t* at = db.record(number);
    const std::uint16_t code = hash(r.name);
    at[0] = r.deleted ? 1 : 0;
    if (user) {
      // At most 31 bytes are stored, followed by a zero from the assign above, while the code
      // covers the whole name.
      r.name.copy(reinterpret_cast<char*>(at + 1), r.name.size() < 31 ? r.name.size() : 31);
      at[68] = r.banned ? 1 : 0;
      at[134] = static_cast<std::uint8_t>(r.level);
      put32(at + 150, r.caller_no);
      put16(at + 154, code);
    } else {
      put32(at + 5, r.caller_no);
      put16(at + 9, code);
      at[11] = r.banned ? 1 : 0;
    }
    db.set_slot(db.first_empty_slot(code), r.deleted ? 1 : 0, 0, code, number);
  }
  // The header's count is the highest record number given out, so deleted records are in it.
  put16(db.idx.data() + 2, number);
  return db;
}

void write(const std::string& base, const Database& database) {
  testsupport::write_file(base + ".CTL", std::span<const std::uint8_t>(database.ctl));
  testsupport::write_file(base + ".IDX", std::span<const std::uint8_t>(database.idx));
}

std::vector<std::string> with_kind(std::vector<std::string> kind,
                                   const std::vector<std::string>& args) {
  kind.insert(kind.end(), args.begin(), args.end());
  return kind;
}

// Stops at the first command that fails. The test failure added here does not end the test, so the
// caller must look at the result.
bool create_with_callers(const std::string& base, const std::vector<std::string>& kind,
                         int callers) {
  const auto run = [&kind](const std::vector<std::string>& args) {
    const testsupport::RunResult result = testsupport::run_built("hkamutil", with_kind(kind, args));
    if (result.status == 0) return true;
    std::string shown;
    for (const std::string& arg : with_kind(kind, args))
      shown += " '" + arg + "'";
    ADD_FAILURE() << "hkamutil" << shown << " ended with status " << result.status << ": "
                  << result.err;
    return false;
  };
  if (!run({"create", base})) return false;
  for (int i = 1; i <= callers; ++i) {
    if (!run({"add", base, "CALLER " + std::to_string(i), "--caller-no", std::to_string(i)}))
      return false;
  }
  return true;
}

testsupport::RunResult with_faults(const std::string& plan, std::vector<std::string> args) {
  args.insert(args.begin(), testsupport::bin_path("hkamutil_faults"));
  testsupport::RunOptions options;
  options.set_env = {"HKAMUTIL_FAULTS=" + plan};
  return testsupport::run(args, options);
}

}  // namespace dbfixture
