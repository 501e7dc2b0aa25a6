// The keyed add on real files: where the entry and the record land, the
// re-use of deleted records, refusals, and a write that fails part way.

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "hkam/testdb.h"
#include "platform/fault.h"

namespace {

using testdb::find_key;
using testdb::hash_of;
using testdb::KeyType;
using testdb::probe_offset;
using testdb::slot_bytes;
using testdb::TestDb;

constexpr std::uint16_t kAbcHash = 0x3994;

std::vector<std::uint8_t> slice(const std::vector<std::uint8_t>& bytes, std::size_t at,
                                std::size_t size) {
  if (at + size > bytes.size()) return {};
  return {bytes.begin() + static_cast<std::ptrdiff_t>(at),
          bytes.begin() + static_cast<std::ptrdiff_t>(at + size)};
}

TEST(AddTest, FirstAddIntoNewDatabase) {
  TestDb db;
  ASSERT_EQ(db.add("ABC"), 0);

  std::vector<std::uint8_t> index(3024, 0);
  index[2] = 1;  // header slot: record count 1
  const std::vector<std::uint8_t> entry = {0x00, 0x00, 0x94, 0x39, 0x01, 0x00};
  std::copy(entry.begin(), entry.end(), index.begin() + 924);
  EXPECT_EQ(db.bytes("IDX"), index);

  std::vector<std::uint8_t> data(352, 0);
  data[177] = 'A';
  data[178] = 'B';
  data[179] = 'C';
  data[176 + 154] = 0x94;  // USER_HASH_CODE, little-endian
  data[176 + 155] = 0x39;
  EXPECT_EQ(db.bytes("CTL"), data);
  EXPECT_EQ(db.read("abc"), 0);
}

TEST(AddTest, KeyOfLiveRecordIsRefusedInAnyLetterCase) {
  TestDb db;
  ASSERT_EQ(db.add("John Smith"), 0);
  const auto index = db.bytes("IDX");
  const auto data = db.bytes("CTL");
  for (const int operation : {kHkamAdd, kHkamAddNoScan}) {
    for (const char* key : {"John Smith", "JOHN SMITH", "john smith"}) {
      EXPECT_EQ(db.add(key, operation), -1) << key;
    }
  }
  EXPECT_EQ(db.bytes("IDX"), index);
  EXPECT_EQ(db.bytes("CTL"), data);
  EXPECT_EQ(db.read("jOhN sMiTh"), 0);
  EXPECT_STREQ(db.h()->STRING_KEY, "JOHN SMITH");

  // Bytes from 0x80 up are not folded: these are two keys.
  EXPECT_EQ(db.add("\x82MILE"), 0);
  EXPECT_EQ(db.add("\x90MILE"), 0);
  EXPECT_EQ(db.count(), 3);
}

// What an add does with the deleted slots on its probe sequence and elsewhere.
TEST(AddTest, ReuseOfDeletedRecords) {
  constexpr std::uint16_t kMax = 503;
  const std::string a = "ABC";
  const std::uint16_t ha = kAbcHash;
  // B starts where ABC does, under another hash; C has ABC's very hash.
  const std::string b =
      find_key("B", [](std::uint16_t h) { return h % kMax == kAbcHash % kMax && h != kAbcHash; });
  const std::string c = find_key("C", [](std::uint16_t h) { return h == kAbcHash; });
  // D lies off N's way; X lies in the last slot, which the whole-index search
  // never looks at; N's home slot is empty in every row.
  const std::string d = find_key("D", [](std::uint16_t h) { return h % kMax != kAbcHash % kMax; });
  const std::string x = find_key("X", [](std::uint16_t h) { return h % kMax == kMax - 1; });
  const std::string n = find_key("N", [&](std::uint16_t h) {
    const unsigned home = h % kMax;
    return home != kAbcHash % kMax && home != hash_of(d) % kMax && home != kMax - 1;
  });
  const std::uint16_t hb = hash_of(b), hd = hash_of(d), hn = hash_of(n), hx = hash_of(x);
  const std::uint32_t home_a = probe_offset(a, kMax, 0), home_d = probe_offset(d, kMax, 0);
  const std::uint32_t home_n = probe_offset(n, kMax, 0), home_x = probe_offset(x, kMax, 0);
  ASSERT_EQ(home_a, 924u);
  ASSERT_EQ(home_x, 3018u);

  struct Slot {
    std::uint32_t offset;
    std::vector<std::uint8_t> bytes;
  };
  struct Read {
    std::string key;
    int result;
  };
  struct Row {
    const char* what;
    std::vector<std::string> deleted_first;  // added, then deleted
    std::string key;
    int operation;
    std::uint8_t deleted_flag;
    std::vector<Slot> slots;
    std::uint16_t count;
    std::size_t data_size;
    std::vector<Read> reads;
  };
  const std::vector<Row> rows = {
      {"a deleted key added again re-uses its slot and record",
       {a},
       a,
       kHkamAddNoScan,
       0,
       {{home_a, slot_bytes(0, 0, ha, 1)}},
       1,
       352,
       {{a, 0}}},
      {"a deleted record of another key on the probe is taken over before an empty slot",
       {a},
       b,
       kHkamAdd,
       0,
       {{home_a, slot_bytes(0, 0, hb, 1)}, {probe_offset(b, kMax, 1), slot_bytes(0, 0, 0, 0)}},
       1,
       352,
       {{b, 0}, {a, -1}}},
      {"a deleted slot of the same hash and another key is passed over",
       {a},
       c,
       kHkamAddNoScan,
       0,
       {{home_a, slot_bytes(1, 0, ha, 1)}, {probe_offset(c, kMax, 1), slot_bytes(0, 0, ha, 2)}},
       2,
       528,
       {{c, 0}, {a, 1}}},
      {"operation 3 takes over a deleted record elsewhere and marks its slot dead",
       {d},
       n,
       kHkamAdd,
       0,
       {{home_d, slot_bytes(1, 1, hd, 1)}, {home_n, slot_bytes(0, 0, hn, 1)}},
       1,
       352,
       {{n, 0}, {d, -1}}},
      {"operation 7 appends and leaves a deleted record elsewhere alone",
       {d},
       n,
       kHkamAddNoScan,
       0,
       {{home_d, slot_bytes(1, 0, hd, 1)}, {home_n, slot_bytes(0, 0, hn, 2)}},
       2,
       528,
       {{n, 0}, {d, 1}}},
      {"a deleted record in the last slot is never taken by the whole-index search",
       {x},
       n,
       kHkamAdd,
       0,
       {{home_x, slot_bytes(1, 0, hx, 1)}, {home_n, slot_bytes(0, 0, hn, 2)}},
       2,
       528,
       {{n, 0}, {x, 1}}},
      {"a record added with its deleted flag set gets a deleted entry",
       {},
       a,
       kHkamAdd,
       1,
       {{home_a, slot_bytes(1, 0, ha, 1)}},
       1,
       352,
       {{a, 1}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TestDb db;
    for (const std::string& key : row.deleted_first) {
      ASSERT_EQ(db.add(key), 0);
      ASSERT_EQ(db.del(key), 0);
    }
    ASSERT_EQ(db.add(row.key, row.operation, row.deleted_flag, 77), 0);
    const auto index = db.bytes("IDX");
    for (const Slot& slot : row.slots) {
      EXPECT_EQ(slice(index, slot.offset, 6), slot.bytes) << "slot at " << slot.offset;
    }
    EXPECT_EQ(db.count(), row.count);
    EXPECT_EQ(db.bytes("CTL").size(), row.data_size);
    for (const Read& read : row.reads) {
      EXPECT_EQ(db.read(read.key), read.result) << read.key;
    }
  }
}

// Operation 3's search of the whole index reads it in one piece at every size
// of the table, the largest included, and still finds the deleted record in
// the last slot it examines, passes over the one in the last slot of all, and
// makes the one it takes dead.
TEST(AddTest, WholeIndexSearchReadsTheIndexInOnePiece) {
  using platform::fault::Call;
  for (const std::uint16_t slots : {PRIME.front(), PRIME.back()}) {
    for (const std::uint16_t deleted_at : {std::uint16_t{0}, std::uint16_t(slots - 1), slots}) {
      SCOPED_TRACE(std::to_string(slots) + " slots, deleted record in slot " +
                   std::to_string(deleted_at));
      std::string index(6 * (slots + 1u), '\0');
      std::string data(deleted_at != 0 ? 2 * 176 : 176, '\0');
      if (deleted_at != 0) {
        const std::vector<std::uint8_t> entry = slot_bytes(1, 0, 0x0101, 1);
        std::copy(entry.begin(), entry.end(), index.begin() + 6 * deleted_at);
        index[2] = 1;  // one record appended
        data[176] = 1;
      }
      TestDb db(index, data);
      // ABC's home slot is neither of those and empty.
      ASSERT_NE(kAbcHash % slots + 1u, deleted_at);
      platform::fault::reset_counts();
      ASSERT_EQ(db.add("ABC"), 0);
      const bool taken = deleted_at == slots - 1;
      // The header slot, ABC's home slot, and the whole index at once; then
      // the deleted record found, whose first byte says it may be taken over.
      EXPECT_EQ(platform::fault::calls(Call::kRead), taken ? 4 : 3);
      const bool appended_second = deleted_at != 0 && !taken;
      EXPECT_EQ(db.slot_at(6u * (kAbcHash % slots + 1u)).HASH_PTR, appended_second ? 2 : 1);
      if (deleted_at != 0) {
        EXPECT_EQ(db.slot_at(6u * deleted_at).HASH_RE_USED, taken ? 1 : 0);
      }
      EXPECT_EQ(db.read("ABC"), 0);
    }
  }
}

// A dead slot is passed by, even when its record now bears the key looked
// for: the record belongs to the entry that took it over. Taken as a slot of
// the key, it would let an add overwrite the live record and a delete flag
// the wrong slot.
TEST(AddTest, DeadSlotIsPassedByEvenWhenItsRecordBearsTheKey) {
  const std::string c = find_key("C", [](std::uint16_t h) { return h == kAbcHash; });
  const std::uint32_t first = probe_offset("ABC", 503, 0);
  const std::uint32_t second = probe_offset("ABC", 503, 1);
  TestDb db;
  ASSERT_EQ(db.add("ABC"), 0);
  ASSERT_EQ(db.del("ABC"), 0);
  // C passes ABC's deleted slot (another key), ends at the next, empty slot,
  // and the whole-index search hands it ABC's record: the first slot is dead.
  ASSERT_EQ(db.add(c, kHkamAdd, 0, 1), 0);
  ASSERT_EQ(db.slot_at(first).HASH_RE_USED, 1);
  ASSERT_EQ(db.slot_at(second).HASH_PTR, 1);
  ASSERT_EQ(db.count(), 1);

  const auto index = db.bytes("IDX");
  const auto data = db.bytes("CTL");
  EXPECT_EQ(db.add(c, kHkamAdd, 0, 2), -1);
  EXPECT_EQ(db.add(c, kHkamAddNoScan, 0, 2), -1);
  EXPECT_EQ(db.bytes("IDX"), index);
  EXPECT_EQ(db.bytes("CTL"), data);

  EXPECT_EQ(db.del(c), 0);
  EXPECT_EQ(db.slot_at(first).HASH_RE_USED, 1);
  EXPECT_EQ(db.slot_at(second).HASH_DEL_FLG, 1);
  EXPECT_EQ(db.undel(c), 0);
  EXPECT_EQ(db.bytes("IDX"), index);
  EXPECT_EQ(db.bytes("CTL"), data);
  EXPECT_EQ(db.read("ABC"), -1);
  EXPECT_EQ(db.undel("ABC"), -1);
}

// A record whose slot says deleted but which reads live is a caller that
// every read finds: an undelete stopped after the record, before its slot, or
// a record appended under a stale deleted entry after the data file was cut
// short. No add takes it over, on its own probe sequence (B starts where ABC
// does) or through the whole-index search (both B and N); the new record is
// appended instead.
TEST(AddTest, ARecordThatReadsLiveIsNeverTakenOver) {
  constexpr std::uint16_t kMax = 503;
  const std::string b =
      find_key("B", [](std::uint16_t h) { return h % kMax == kAbcHash % kMax && h != kAbcHash; });
  const std::string e = find_key("E", [](std::uint16_t h) { return h % kMax != kAbcHash % kMax; });
  const std::string n = find_key("N", [&](std::uint16_t h) {
    return h % kMax != kAbcHash % kMax && h % kMax != hash_of(e) % kMax;
  });
  struct Row {
    const char* what;
    // Leaves ABC's slot deleted over record 1, which reads live; gives its key.
    std::function<std::string(TestDb&)> make;
  };
  const std::vector<Row> rows = {
      {"an undelete stopped before its slot",
       [](TestDb& db) {
         EXPECT_EQ(db.add("ABC"), 0);
         EXPECT_EQ(db.del("ABC"), 0);
         const std::uint8_t live[1] = {0};
         testdb::put_bytes(db.file("CTL"), 176, live);
         return std::string("ABC");
       }},
      {"a record appended after the data file was cut short",
       [&](TestDb& db) {
         EXPECT_EQ(db.add("ABC"), 0);
         EXPECT_EQ(db.del("ABC"), 0);
         std::filesystem::resize_file(db.file("CTL"), 176);
         // ABC's record is past the end: E is appended as record 1.
         EXPECT_EQ(db.add(e), 0);
         return e;
       }},
  };
  for (const Row& row : rows) {
    for (const std::string& key : {b, n}) {
      SCOPED_TRACE(std::string(row.what) + ", then an add of " + key);
      TestDb db;
      const std::string live = row.make(db);
      ASSERT_EQ(db.read(live), 0);
      EXPECT_EQ(db.add(key), 0);
      EXPECT_EQ(db.read(live), 0);
      EXPECT_EQ(db.read(key), 0);
      EXPECT_EQ(db.bytes("CTL").size(), 3u * 176u);
    }
  }
  // An add of the key itself finds its live record, as every read does, and is
  // refused as a live key is: the record keeps its fields.
  TestDb db;
  const std::string live = rows[0].make(db);
  const auto data = db.bytes("CTL");
  EXPECT_EQ(db.add(live), -1);
  EXPECT_EQ(db.bytes("CTL"), data);
  EXPECT_EQ(db.read(live), 0);
}

TEST(AddTest, BinaryKeyedRecordsAreFoundByKeyAndByHashCode) {
  TestDb db(KeyType::kBinary);
  const std::uint16_t hash = hash_of("1234");
  ASSERT_EQ(db.add("1234", kHkamAdd, 0, 1234), 0);

  std::vector<std::uint8_t> record(16, 0);
  record[5] = 1234 & 0xFF;  // USER_MSG_CALLER_NO
  record[6] = 1234 >> 8;
  record[9] = static_cast<std::uint8_t>(hash & 0xFF);  // USER_MSG_HASH_CODE
  record[10] = static_cast<std::uint8_t>(hash >> 8);
  const auto data = db.bytes("CTL");
  ASSERT_EQ(data.size(), 32u);
  EXPECT_EQ(slice(data, 16, 16), record);
  EXPECT_EQ(slice(db.bytes("IDX"), probe_offset("1234", 503, 0), 6), slot_bytes(0, 0, hash, 1));

  EXPECT_EQ(db.read("1234", 1234), 0);
  EXPECT_EQ(db.read("1234", 99), -1);
  db.h()->HASH_KEY = hash;
  db.h()->BINARY_KEY = 1234;
  EXPECT_EQ(HKAM(kHkamReadHash, db.h()), 0);
  db.h()->HASH_KEY = static_cast<std::uint16_t>(hash + 1);
  EXPECT_EQ(HKAM(kHkamReadHash, db.h()), -1);

  EXPECT_EQ(db.add("1234", kHkamAdd, 0, 1234), -1);
  EXPECT_EQ(db.add("1234", kHkamAdd, 0, 99), 0);  // another caller under the same hash
  EXPECT_EQ(db.read("1234", 99), 0);
  EXPECT_EQ(db.count(), 2);
}

TEST(AddTest, FullDatabaseRefusesWithoutWriting) {
  // Every hash slot live under hash 1, which no key below has.
  std::string taken(6, '\0');
  for (int i = 0; i < 503; ++i) {
    taken += std::string("\0\0\1\0\1\0", 6);
  }
  const std::string one_record(352, '\0');
  const std::string empty_index(3024, '\0');
  struct Row {
    const char* what;
    std::string index;
    off_t data_size;
  };
  const std::vector<Row> rows = {
      {"no empty or re-usable slot on the probe", taken, 352},
      {"65535 records already: no number for another", empty_index, 65536 * 176},
  };
  for (const Row& row : rows) {
    for (const int operation : {kHkamAdd, kHkamAddNoScan}) {
      SCOPED_TRACE(row.what);
      TestDb db(row.index, one_record);
      db.close();
      ASSERT_EQ(::truncate(db.file("CTL").c_str(), row.data_size), 0);
      db.open();
      const auto index = db.bytes("IDX");
      const auto data = db.bytes("CTL");
      EXPECT_EQ(db.add("ABC", operation), kHkamFull);
      EXPECT_EQ(db.bytes("IDX"), index);
      EXPECT_EQ(db.bytes("CTL"), data);
    }
  }
}

// A data file cut down to nothing has lost record 0 too: the first record
// appended is still record 1, since record number 0 marks an empty slot.
TEST(AddTest, AddToAnEmptyDataFileAppendsRecordOne) {
  TestDb db(std::string(3024, '\0'), "");
  ASSERT_EQ(db.add("ABC"), 0);
  EXPECT_EQ(slice(db.bytes("IDX"), 924, 6), slot_bytes(0, 0, kAbcHash, 1));
  const auto data = db.bytes("CTL");
  ASSERT_EQ(data.size(), 352u);
  EXPECT_EQ(slice(data, 0, 176), std::vector<std::uint8_t>(176, 0));
  EXPECT_EQ(data[177], 'A');
  EXPECT_EQ(db.count(), 1);
  EXPECT_EQ(db.read("abc"), 0);
}

// An index that holds no hash slot, or whose slot count wraps to 0 in 16
// bits, is refused by every operation that would change the files.
TEST(AddTest, ShortIndexIsDamagedForEveryChange) {
  using platform::fault::Call;
  for (const std::size_t length : {std::size_t{0}, std::size_t{11}, std::size_t{6 * 65537}}) {
    SCOPED_TRACE(length);
    TestDb db(std::string(length, '\0'), std::string(352, '\0'));
    const auto index = db.bytes("IDX");
    const auto data = db.bytes("CTL");
    const long writes = platform::fault::calls(Call::kWrite);
    EXPECT_EQ(db.add("ABC", kHkamAdd), kHkamDamaged);
    EXPECT_EQ(db.add("ABC", kHkamAddNoScan), kHkamDamaged);
    EXPECT_EQ(db.del("ABC"), kHkamDamaged);
    EXPECT_EQ(db.undel("ABC"), kHkamDamaged);
    EXPECT_EQ(platform::fault::calls(Call::kWrite), writes);
    EXPECT_EQ(db.bytes("IDX"), index);
    EXPECT_EQ(db.bytes("CTL"), data);
  }
}

// A write that does not go through stops the add at once; what is on disk is
// then a state that the next operations cope with.
TEST(AddTest, FailedWriteStopsTheAdd) {
  using platform::fault::Action;
  using platform::fault::Call;
  struct Row {
    const char* what;
    int operation;
    long nth;  // the add's write that fails
    Action action;
    bool found_after;
  };
  // Operation 3 below has a deleted record to take over (writes: dead mark,
  // record, entry, header); operation 7 appends (record, entry, header).
  const std::vector<Row> rows = {
      {"dead mark cut short", kHkamAdd, 1, Action::kShort, false},
      {"taken-over record cut short", kHkamAdd, 2, Action::kShort, false},
      {"appended record cut short", kHkamAddNoScan, 1, Action::kShort, false},
      {"entry cut short", kHkamAddNoScan, 2, Action::kShort, true},
      {"header cut short", kHkamAddNoScan, 3, Action::kShort, true},
      {"appended record failing through every retry", kHkamAddNoScan, 1, Action::kFail, false},
  };
  std::vector<std::uint32_t> homes;
  for (const char* key : {"KEPT", "GONE", "NEW"}) {
    homes.push_back(probe_offset(key, 503, 0));
  }
  ASSERT_NE(homes[0], homes[1]);
  ASSERT_NE(homes[0], homes[2]);
  ASSERT_NE(homes[1], homes[2]);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TestDb db;
    ASSERT_EQ(db.add("KEPT", kHkamAdd, 0, 1), 0);
    ASSERT_EQ(db.add("GONE", kHkamAdd, 0, 2), 0);
    ASSERT_EQ(db.del("GONE"), 0);
    const auto index = db.bytes("IDX");
    const auto data = db.bytes("CTL");

    platform::fault::arm(Call::kWrite, row.nth, row.action, EIO, /*every=*/true);
    const int result = db.add("NEW", row.operation, 0, 3);
    platform::fault::disarm_all();
    EXPECT_EQ(result, kHkamIoFailed);
    if (row.action == Action::kFail) {
      EXPECT_EQ(db.bytes("IDX"), index);
      EXPECT_EQ(db.bytes("CTL"), data);
    }

    db.close();
    db.open();
    EXPECT_EQ(db.read("KEPT"), 0);
    EXPECT_EQ(db.read("NEW"), row.found_after ? 0 : -1);
    // The add made again completes, or finds its own record stored.
    EXPECT_EQ(db.add("NEW", row.operation, 0, 3), row.found_after ? -1 : 0);
    EXPECT_EQ(db.read("NEW"), 0);
    // On a record boundary inside the file, also after a record cut short.
    EXPECT_EQ(db.h()->DATFPOS % 176, 0u);
    EXPECT_LE(db.h()->DATFPOS + 176, db.bytes("CTL").size());
    EXPECT_EQ(db.read("KEPT"), 0);
  }
}

// A read that fails stops the add before it writes anything, with the failure
// as its result, whichever of the add's reads it is; once the read goes
// through, the same add succeeds. A positioned read whose positioning fails
// fails at once, without the retries.
TEST(AddTest, FailedReadStopsTheAddWithoutWriting) {
  using platform::fault::Action;
  using platform::fault::Call;
  // C has ABC's hash: its probe compares ABC's record, then ends at the next
  // slot, which is empty. GONE is deleted off that way, for the whole-index
  // search of operation 3 to find.
  const std::string c = find_key("C", [](std::uint16_t h) { return h == kAbcHash; });
  ASSERT_NE(probe_offset("GONE", 503, 0), probe_offset(c, 503, 0));
  ASSERT_NE(probe_offset("GONE", 503, 0), probe_offset(c, 503, 1));
  struct Row {
    const char* what;
    int operation;
    Call call;
    long nth;  // counted from the add's start
  };
  // The add's lengths: the index's (by name), then the data file's. Its
  // positioned reads: the header slot, C's home slot, ABC's record, the next
  // slot, the whole index, GONE's record.
  const std::vector<Row> rows = {
      {"data file length", kHkamAddNoScan, Call::kLength, 2},
      {"header slot", kHkamAddNoScan, Call::kSeek, 1},
      {"home slot", kHkamAddNoScan, Call::kSeek, 2},
      {"record of the key's hash on the probe", kHkamAddNoScan, Call::kSeek, 3},
      {"slot that ends the probe", kHkamAddNoScan, Call::kSeek, 4},
      {"whole-index search", kHkamAdd, Call::kSeek, 5},
      {"deleted record the search would take over", kHkamAdd, Call::kSeek, 6},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TestDb db;
    ASSERT_EQ(db.add("ABC", kHkamAdd, 0, 1), 0);
    ASSERT_EQ(db.add("GONE", kHkamAdd, 0, 2), 0);
    ASSERT_EQ(db.del("GONE"), 0);
    const auto index = db.bytes("IDX");
    const auto data = db.bytes("CTL");

    platform::fault::arm(row.call, row.nth, Action::kFail);
    const int result = db.add(c, row.operation, 0, 3);
    platform::fault::disarm_all();
    EXPECT_EQ(result, kHkamIoFailed);
    EXPECT_EQ(db.bytes("IDX"), index);
    EXPECT_EQ(db.bytes("CTL"), data);

    EXPECT_EQ(db.add(c, row.operation, 0, 3), 0);
    EXPECT_EQ(db.read(c), 0);
    EXPECT_EQ(db.read("ABC"), 0);
    EXPECT_EQ(db.read("GONE"), row.operation == kHkamAdd ? -1 : 1);
  }

  // A record that reads short (the rule cuts every later read short too, down
  // to nothing) is a failure as well, even where the bytes read would decide
  // the add: here they are those of the very key, which refuse it.
  TestDb db;
  ASSERT_EQ(db.add("ABC", kHkamAdd, 0, 1), 0);
  platform::fault::arm(Call::kRead, 3, Action::kShort, EIO, /*every=*/true);
  const int result = db.add("ABC", kHkamAddNoScan, 0, 2);
  platform::fault::disarm_all();
  EXPECT_EQ(result, kHkamIoFailed);
  EXPECT_EQ(db.add("ABC", kHkamAddNoScan, 0, 2), -1);
}

}  // namespace

namespace {

// An appended record whose write comes up short (a full disk) is cut off
// again: the failed add leaves both files exactly as they were, also when the
// data file already ended in a part record, and the add made again lands on
// the record number it would have had.
TEST(AddAppendCutShort, LeavesTheFilesAsTheyWere) {
  using platform::fault::Action;
  using platform::fault::Call;
  struct Row {
    const char* what;
    KeyType type;
    std::size_t part;  // bytes of a part record already at the data file's end
  };
  const std::vector<Row> rows = {
      {"string-keyed", KeyType::kString, 0},
      {"string-keyed after a part record", KeyType::kString, 50},
      {"binary-keyed", KeyType::kBinary, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TestDb db(row.type);
    ASSERT_EQ(db.add("KEPT", kHkamAdd, 0, 1), 0);
    const std::size_t size = row.type == KeyType::kBinary ? 16 : 176;
    if (row.part > 0) {
      const std::vector<std::uint8_t> part(row.part, 0x5A);
      testdb::put_bytes(db.file("CTL"), 2 * size, part);
    }
    const auto index = db.bytes("IDX");
    const auto data = db.bytes("CTL");

    platform::fault::arm(Call::kWrite, 1, Action::kShort, EIO, /*every=*/true);
    const int result = db.add("NEW", kHkamAddNoScan, 0, 3);
    platform::fault::disarm_all();
    EXPECT_EQ(result, kHkamIoFailed);
    EXPECT_EQ(platform::last_error(), ENOSPC);
    EXPECT_EQ(db.bytes("CTL"), data);
    EXPECT_EQ(db.bytes("IDX"), index);

    ASSERT_EQ(db.add("NEW", kHkamAddNoScan, 0, 3), 0);
    EXPECT_EQ(db.h()->DATFPOS, (row.part > 0 ? 3 : 2) * size);
    EXPECT_EQ(db.read("NEW", 3), 0);
    EXPECT_EQ(db.read("KEPT", 1), 0);
  }
}

}  // namespace
