/*
 * Runs the keyed read through HKAM() on databases whose entries the tests place by hand, so each
 * case decides which probe, slot and record the walk meets. A test stores records and index slots,
 * sets the search key in the handle, calls the read, and then checks the result, the staged
 * buffer, the lock flags and the counts of platform calls. Those counts and the armed faults are
 * shared by all handles: counts are reset just before the read they measure, and a fault is
 * disarmed before a read that should succeed.
 */
#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "hkam/testdb.h"
#include "platform/platform.h"
#include "records/records.h"

namespace {

using platform::fault::Action;
using platform::fault::Call;
using testdb::hash_of;
using testdb::seconds_of;
using testdb::set_key;
using testdb::TestDb;
using testdb::user_record;

// Two upper-case names of the same hash code, found by search.
std::pair<std::string, std::string> colliding_names() {
  // Maps each hash code to the first name that gave it. emplace keeps an existing entry, so when a
  // code comes up again the iterator still holds the earlier name and the pair is two different
  // names. The search covers 26 * 26 * 26 = 17576 names.
  std::map<std::uint16_t, std::string> seen;
  std::string name = "AAA";
  for (char a = 'A'; a <= 'Z'; ++a) {
    for (char b = 'A'; b <= 'Z'; ++b) {
      for (char c = 'A'; c <= 'Z'; ++c) {
        name = {a, b, c};
        const auto [at, fresh] = seen.emplace(hash_of(name), name);
        if (!fresh) return {at->second, name};
      }
    }
  }
  ADD_FAILURE() << "no two names collide";
  return {};
}

// Gives each test a database of its own. Tests that need a clean index for each round build
// further TestDb objects instead of reusing db.
class Read : public testdb::FaultFree {
 protected:
  // Reads by name. The result is the first byte of the record found, so 0 is a find and a negative
  // value is a miss or a failure.
  int read_key(std::string_view key) {
    set_key(db.h(), key);
    return HKAM(kHkamReadKey, db.h());
  }
  std::vector<std::uint8_t> user_rec() const { return {db.h()->USER_REC, db.h()->USER_REC + 176}; }

  TestDb db;
};

// The key's home slot is empty in a new index, so the walk ends there with one read and no record
// is fetched. The buffer is written only when a slot's hash code matches, so it must keep its old
// bytes.
TEST_F(Read, NewDatabaseReadsOneSlotAndLeavesTheBufferAlone) {
  std::memset(db.h()->USER_REC, 0xAB, 176);
  const std::vector<std::uint8_t> before = user_rec();
  platform::fault::reset_counts();
  EXPECT_EQ(read_key("John Smith"), -1);
  EXPECT_EQ(calls(Call::kRead), 1);
  EXPECT_EQ(user_rec(), before);
  // The position is worked out from the upper-case name, as the key is folded before it is hashed.
  EXPECT_EQ(db.h()->IDXFPOS, testdb::slot_offset(hash_of("JOHN SMITH") % 503));
}

TEST_F(Read, FindsTheRecordWithoutRegardToCaseAndReportsItsFirstByte) {
  struct Case {
    std::string stored;
    std::string key;
    std::uint8_t first_byte;
    int result;
  };
  // The result is the record's first byte widened from an unsigned value, so 0xFF comes back as
  // 255 and cannot be mistaken for the -1 of a miss.
  const Case cases[] = {
      {"John Smith", "john smith", 0, 0},      {"JOHN SMITH", "John Smith", 0, 0},
      {"John Smith", "John Smith", 1, 1},  // deleted: found, and says so
      {"John Smith", "John Smith", 0xFF, 255}, {"John Smith", "John Smit", 0, -1},
      {"John Smith", "John Smithe", 0, -1},    {"J\x82r\xf4me", "j\x82R\xf4ME", 0, 0},
      {"J\x82r\xf4me", "J\x82R\xd4ME", 0, -1},  // 0x80 and up are not folded
  };
  std::uint16_t number = 1;
  for (const Case& c : cases) {
    TestDb fresh;
    const std::vector<std::uint8_t> record = user_record(c.stored, 4242, c.first_byte);
    fresh.put_entry(number, record, hash_of(c.stored));
    set_key(fresh.h(), c.key);
    platform::fault::reset_counts();
    EXPECT_EQ(HKAM(kHkamReadKey, fresh.h()), c.result) << c.stored << "/" << c.key;
    // A record is copied to USER_REC before its key is compared. A miss whose key has the stored
    // hash code therefore leaves the record in the buffer too; with another code nothing was
    // fetched and there is nothing to compare.
    if (c.result >= 0 || hash_of(c.key) == hash_of(c.stored)) {
      EXPECT_EQ(std::vector<std::uint8_t>(fresh.h()->USER_REC, fresh.h()->USER_REC + 176), record);
    }
    if (c.result >= 0) {
      EXPECT_EQ(calls(Call::kRead), 2);  // one slot, one record
      // The record number is multiplied by the record size, so the third case expects 176 * 3 =
      // 528. The number rises with each case to keep the position from being a constant.
      EXPECT_EQ(fresh.h()->DATFPOS, 176u * number);
    }
    // Folds a to z only. Bytes of 0x80 and up fall outside that range whether char is signed or
    // not, so they stay as they were given.
    std::string upper = c.key;
    for (char& ch : upper)
      ch = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 32) : ch;
    EXPECT_EQ(std::string(fresh.h()->STRING_KEY), upper);
    EXPECT_EQ(fresh.h()->DAT_LOCK_ACTIVE + fresh.h()->IDX_LOCK_ACTIVE, 0);
    ++number;
  }
}

// Both names start at the same slot with the same code, so only the comparison of the records
// tells them apart. The second one is found because a name that differs sends the walk on to the
// next probe.
TEST_F(Read, NamesOfOneHashAreEachFoundWhicheverComesFirst) {
  const auto [a, b] = colliding_names();
  ASSERT_EQ(hash_of(a), hash_of(b));
  for (const bool a_first : {true, false}) {
    TestDb fresh;
    const std::uint16_t hash = hash_of(a);
    const std::string& first = a_first ? a : b;
    const std::string& second = a_first ? b : a;
    // The last argument is the place in the probe sequence, and the caller numbers 1 and 2 show
    // later which record was read.
    fresh.put_entry(1, user_record(first, 1), hash, 0);
    fresh.put_entry(2, user_record(second, 2), hash, 1);
    // A deleted and dead first slot is followed all the same.
    testdb::put_slot(fresh.file("IDX"), testdb::probe_position(hash, 0, 503),
                     IDX_RECORD{1, 1, hash, 1});
    // The result stays 0 for the entry with the flagged slot, because the walk looks at the slot's
    // pointer and hash code and takes the result from the record.
    for (const std::string& name : {a, b}) {
      set_key(fresh.h(), name);
      EXPECT_EQ(HKAM(kHkamReadKey, fresh.h()), 0) << name;
      EXPECT_EQ(records::get_u32(std::span<const std::uint8_t>(fresh.h()->USER_REC, 176),
                                 records::kUserCallerNoOffset),
                name == first ? 1u : 2u);
    }
  }
}

// This read takes its hash code from HASH_KEY and compares BINARY_KEY, so the name in the handle
// plays no part and is not even folded to upper case.
TEST_F(Read, ByHashCodeMatchesTheCallerNumberAndLeavesTheKeyAlone) {
  const std::uint16_t hash = hash_of("JO BLOGGS");
  db.put_entry(1, user_record("Jo Bloggs", 4242), hash);
  struct Case {
    std::uint16_t hash_key;
    std::uint32_t binary_key;
    int result;
  };
  // The second case starts at another slot, which is empty. The third reaches the right slot and
  // fetches the record, but 4243 is not 4242 and the next probe is empty.
  const Case cases[] = {
      {hash, 4242, 0},
      {static_cast<std::uint16_t>(hash + 1), 4242, -1},
      {hash, 4243, -1},
  };
  for (const Case& c : cases) {
    set_key(db.h(), "someone else");
    db.h()->HASH_KEY = c.hash_key;
    db.h()->BINARY_KEY = c.binary_key;
    EXPECT_EQ(HKAM(kHkamReadHash, db.h()), c.result) << c.hash_key << " " << c.binary_key;
    EXPECT_STREQ(db.h()->STRING_KEY, "someone else");
  }
}

// No slot has a zero pointer, so nothing stops the walk early, and no slot has the code searched
// for, so no record is read. The 503 reads are all slot reads, and the loop ends when NEXT_HASH()
// gives 0.
TEST_F(Read, FullIndexWithoutAMatchStopsAfterEverySlotWasRead) {
  // The header slot and 503 hash slots of 6 bytes each, 3024 bytes. The header stays zero.
  std::vector<std::uint8_t> index(6 * 504);
  for (std::size_t slot = 1; slot <= 503; ++slot) {
    encode_slot(IDX_RECORD{0, 0, 0x1234, 1}, std::span<std::uint8_t, 6>(&index[6 * slot], 6));
  }
  testsupport::write_file(db.file("IDX"), std::span<const std::uint8_t>(index));
  db.put_record(1, user_record("SOMEONE"));
  db.h()->HASH_KEY = 0x4321;
  platform::fault::reset_counts();
  EXPECT_EQ(HKAM(kHkamReadHash, db.h()), -1);
  EXPECT_EQ(calls(Call::kRead), 503);
}

TEST_F(Read, RecordKindFollowsTheKeyType) {
  // A string-keyed record under the key: found by name only with key type 0.
  db.put_entry(1, user_record("JO BLOGGS"), hash_of("JO BLOGGS"));
  // With a key type other than 0 or 1 no record is taken for a match, even though the slot's code
  // agrees.
  db.h()->DAT_KEYTYPE = 2;
  EXPECT_EQ(read_key("jo bloggs"), -1);
  db.h()->DAT_KEYTYPE = 0;
  EXPECT_EQ(read_key("jo bloggs"), 0);

  TestDb binary(testdb::KeyType::kBinary);
  USER_MSG_RECORD message{};
  message.USER_MSG_CALLER_NO = 77;
  message.USER_MSG_HIGHEST_READ = 9;
  std::vector<std::uint8_t> bytes(16);
  records::encode(message, std::span<std::uint8_t, 16>(bytes.data(), 16));
  binary.put_entry(1, bytes, hash_of("77"));
  struct HKAM* h = binary.h();
  // A record of this kind is matched by its caller number in both operations, so changing
  // BINARY_KEY to 78 turns either into a miss although the hash code still leads to the record.
  for (const int operation : {kHkamReadKey, kHkamReadHash}) {
    set_key(h, "77");
    h->HASH_KEY = hash_of("77");
    h->BINARY_KEY = 77;
    EXPECT_EQ(HKAM(operation, h), 0) << operation;
    EXPECT_EQ(std::vector<std::uint8_t>(h->USER_MSG_REC, h->USER_MSG_REC + 16), bytes);
    EXPECT_EQ(h->DATFPOS, 16u);
    h->BINARY_KEY = 78;
    EXPECT_EQ(HKAM(operation, h), -1) << operation;
  }
}

// The comparison stops at the field's 31 bytes and then needs the key to end as well. A key of 31
// letters does; one of 32 still has a letter at index 31 and misses.
TEST_F(Read, NameWithoutTerminatorIsComparedAsItsWholeField) {
  std::vector<std::uint8_t> record = user_record("");
  std::memset(&record[records::kUserNameOffset], 'a', records::kUserNameWidth);
  const std::string full(31, 'A');
  db.put_entry(1, record, hash_of(full));
  // Filed under the longer key's own code, so that the read gets as far as comparing the name and
  // does not miss on the hash alone.
  db.put_entry(2, record, hash_of(full + "A"));
  EXPECT_EQ(read_key(full), 0);
  EXPECT_EQ(read_key(full + "A"), -1);
}

TEST_F(Read, ShortIndexIsReportedDamagedWithoutAProbe) {
  // One slot is the header: 12 bytes are two slots and leave one to hash into, while 6 or 11 bytes
  // leave none. For the last length 65537 - 1 = 65536, which is 0 in 16 bits.
  const std::pair<std::size_t, int> cases[] = {
      {0, kHkamDamaged},         {5, kHkamDamaged}, {6, kHkamDamaged},
      {11, kHkamDamaged},        {12, -1},  // one empty hash slot
      {6 * 65537, kHkamDamaged},            // a slot count that wraps to 0
  };
  for (const auto& [length, result] : cases) {
    testsupport::write_file(db.file("IDX"), std::string(length, '\0'));
    platform::fault::reset_counts();
    EXPECT_EQ(read_key("ABC"), result) << length;
    EXPECT_EQ(calls(Call::kRead), result == -1 ? 1 : 0) << length;
  }
}

TEST_F(Read, SlotPointingPastTheDataFileIsNoMatch) {
  const std::uint16_t hash = hash_of("JO BLOGGS");
  // Record 50 would start at byte 8800, past the end of the data file. The fetch gives fewer bytes
  // than a record but no error, so the walk goes on and ends at an empty slot.
  testdb::put_slot(db.file("IDX"), testdb::probe_position(hash, 0, 503),
                   IDX_RECORD{0, 0, hash, 50});
  EXPECT_EQ(read_key("JO BLOGGS"), -1);
  // A record cut short by the end of the file is no match either, and the
  // walk goes on to the next slot of the sequence.
  const std::vector<std::uint8_t> record = user_record("JO BLOGGS", 5);
  // Only 100 of the 176 bytes exist, so the fetch comes back short although the name itself may be
  // there.
  db.put_record(2, std::span(record).first(100));
  testdb::put_slot(db.file("IDX"), testdb::probe_position(hash, 1, 503), IDX_RECORD{0, 0, hash, 2});
  EXPECT_EQ(read_key("JO BLOGGS"), -1);
  // The good entry sits third in the sequence, behind the two slots that lead to no whole record,
  // so finding it proves that both were passed over.
  db.put_entry(1, record, hash, 2);
  EXPECT_EQ(read_key("JO BLOGGS"), 0);
}

TEST_F(Read, FailedTransferEndsTheReadWithoutAFind) {
  db.put_entry(1, user_record("JO BLOGGS"), hash_of("JO BLOGGS"));
  struct Case {
    const char* name;
    Call call;
    long nth;
  };
  // The counts follow the order of a read: the index length first, then a seek to the slot, then a
  // seek to the record.
  const Case cases[] = {
      {"index length", Call::kLength, 1},
      {"slot seek", Call::kSeek, 1},
      {"record seek", Call::kSeek, 2},
  };
  for (const Case& c : cases) {
    std::memset(db.h()->USER_REC, 0xAB, 176);
    platform::fault::arm(c.call, c.nth, Action::kFail);
    EXPECT_EQ(read_key("JO BLOGGS"), kHkamIoFailed) << c.name;
    platform::fault::disarm_all();
    EXPECT_EQ(db.h()->USER_REC[1], 0xAB) << c.name;
    // The same handle must read normally once the fault is gone, so a failed read may leave
    // nothing behind in it.
    EXPECT_EQ(read_key("JO BLOGGS"), 0) << c.name;
  }
}

// Waits out the retries: about ten seconds.
TEST_F(Read, ReadFailingThroughItsRetriesEndsTheReadWithoutAFind) {
  db.put_entry(1, user_record("JO BLOGGS"), hash_of("JO BLOGGS"));
  db.h()->RECORD_LOCKING = 1;
  std::memset(db.h()->USER_REC, 0xAB, 176);
  platform::fault::arm(Call::kRead, 2, Action::kFail, EIO, true);  // the record read
  int result = 0;
  const double seconds = seconds_of([&] { result = read_key("JO BLOGGS"); });
  EXPECT_EQ(result, kHkamIoFailed);
  // One read of the slot, then the first try of the record and 20 retries.
  EXPECT_EQ(calls(Call::kRead), 1 + 21);
  EXPECT_EQ(db.h()->USER_REC[1], 0xAB);
  EXPECT_GE(seconds, 9.5);
  EXPECT_LT(seconds, 13.0);
  // The locks are let go although the search failed, as the operation is ended whatever the search
  // returned.
  EXPECT_EQ(db.h()->DAT_LOCK_ACTIVE + db.h()->IDX_LOCK_ACTIVE, 0);
}

TEST_F(Read, ClosedHandleTouchesNothing) {
  HkamPtr closed = make_hkam();
  db.configure(closed.get());
  closed->RECORD_LOCKING = 1;
  set_key(closed.get(), "abc");
  platform::fault::reset_counts();
  EXPECT_EQ(HKAM(kHkamReadKey, closed.get()), -1);
  EXPECT_EQ(HKAM(kHkamReadHash, closed.get()), -1);
  // Runs over each kind of call up to kCount_, so a kind added before it is checked here as well.
  for (int call = 0; call < static_cast<int>(Call::kCount_); ++call) {
    EXPECT_EQ(calls(static_cast<Call>(call)), 0) << call;
  }
  EXPECT_STREQ(closed->STRING_KEY, "abc");
}

TEST_F(Read, IndexReplacedByAnotherProcessIsOpenedAgain) {
  for (const int locking : {0, 1}) {
    TestDb fresh;
    fresh.h()->RECORD_LOCKING = locking;
    const int old_fd = fresh.h()->IDX_HANDLE;
    // A rebuilt index holding the entry takes the name of the open one.
    const std::uint16_t hash = hash_of("JO BLOGGS");
    // The record goes into the data file without an entry in the open index. A read that stayed on
    // the old index would miss it.
    fresh.put_record(1, user_record("JO BLOGGS"));
    testsupport::write_file(fresh.file("NDX"), testsupport::read_bytes(fresh.file("IDX")));
    testdb::put_slot(fresh.file("NDX"), testdb::probe_position(hash, 0, 503),
                     IDX_RECORD{0, 0, hash, 1});
    ASSERT_TRUE(testdb::replace_open_file(fresh.file("NDX"), fresh.file("IDX")));
    set_key(fresh.h(), "JO BLOGGS");
    EXPECT_EQ(HKAM(kHkamReadKey, fresh.h()), 0) << locking;
    EXPECT_TRUE(platform::same_file(fresh.h()->IDX_HANDLE, fresh.file("IDX")));
    EXPECT_NE(fresh.h()->IDX_HANDLE, old_fd);
    EXPECT_EQ(::fcntl(old_fd, F_GETFD), -1);
    // An operation that follows a replaced index holds the index lock on the
    // new file until its end.
    if (locking != 0) {
      testsupport::write_file(fresh.file("NDX"), testsupport::read_bytes(fresh.file("IDX")));
      ASSERT_TRUE(testdb::replace_open_file(fresh.file("NDX"), fresh.file("IDX")));
      ASSERT_EQ(hkam_lock(fresh.h()), 0);
      EXPECT_EQ(fresh.h()->IDX_LOCK_ACTIVE, 1);
      // A second descriptor plays the other process: its lock must be refused while the handle
      // holds the range, and granted after hkam_unlock().
      platform::File other(platform::open_file(fresh.file("IDX"), platform::Access::kReadWrite));
      EXPECT_EQ(platform::lock_range(other.fd(), 0, 6), -1);
      hkam_unlock(fresh.h());
      EXPECT_EQ(platform::lock_range(other.fd(), 0, 6), 0);
      platform::unlock_range(other.fd(), 0, 6);
      // The new index's length (after the look-up of the name) that cannot
      // be had fails the read, which lets both locks go.
      testsupport::write_file(fresh.file("NDX"), testsupport::read_bytes(fresh.file("IDX")));
      ASSERT_TRUE(testdb::replace_open_file(fresh.file("NDX"), fresh.file("IDX")));
      platform::fault::arm(Call::kLength, 2, Action::kFail);
      EXPECT_EQ(HKAM(kHkamReadKey, fresh.h()), kHkamIoFailed);
      platform::fault::disarm_all();
      EXPECT_EQ(fresh.h()->DAT_LOCK_ACTIVE + fresh.h()->IDX_LOCK_ACTIVE, 0);
      EXPECT_EQ(platform::lock_range(other.fd(), 0, 6), 0);
    }
    // With the index gone the read cannot go on.
    ASSERT_TRUE(testdb::remove_open_file(fresh.file("IDX")));
    EXPECT_EQ(HKAM(kHkamReadKey, fresh.h()), kHkamIoFailed) << locking;
    EXPECT_EQ(fresh.h()->DAT_LOCK_ACTIVE + fresh.h()->IDX_LOCK_ACTIVE, 0);
  }
}

TEST_F(Read, HandlesOnTwoDatabasesTakeTurns) {
  TestDb other;
  db.put_entry(1, user_record("ANN"), hash_of("ANN"));
  other.put_entry(1, user_record("BOB"), hash_of("BOB"));
  platform::fault::reset_counts();
  // The staged record and the hash state are globals shared by both handles, so each read has to
  // set them up for its own database. The second round has each handle read after the other has
  // used them.
  for (int round = 0; round < 2; ++round) {
    set_key(db.h(), "ANN");
    set_key(other.h(), "BOB");
    EXPECT_EQ(HKAM(kHkamReadKey, db.h()), 0);
    EXPECT_EQ(HKAM(kHkamReadKey, other.h()), 0);
  }
  EXPECT_EQ(calls(Call::kOpen), 0);  // neither index was taken for replaced
}

TEST_F(Read, LockHeldBrieflyElsewhereIsWaitedFor) {
  db.put_entry(1, user_record("JO BLOGGS"), hash_of("JO BLOGGS"));
  db.h()->RECORD_LOCKING = 1;
  for (const bool data_file : {true, false}) {
    // Holding byte 0 is enough to block the read, whose own lock starts at the beginning of either
    // file.
    testsupport::LockHolder holder(data_file ? db.file("CTL") : db.file("IDX"), 0, 1, 1000);
    platform::fault::reset_counts();
    int result = -9;
    const double seconds = seconds_of([&] { result = read_key("JO BLOGGS"); });
    EXPECT_EQ(result, 0) << data_file;
    EXPECT_GE(seconds, 0.5) << data_file;
    EXPECT_EQ(db.h()->DAT_LOCK_ACTIVE + db.h()->IDX_LOCK_ACTIVE, 0);
  }
  // The index let go of for the wait on the data lock is closed, not leaked.
  // The count is taken around a second such wait: the first one of a process
  // may leave handles of the system's own (wine).
  {
    testsupport::LockHolder holder(db.file("CTL"), 0, 1, 600);
    const int descriptors = testsupport::open_descriptors();
    EXPECT_EQ(read_key("JO BLOGGS"), 0);
    EXPECT_EQ(testsupport::open_descriptors(), descriptors);
  }
  // Both ranges are free again after the read.
  platform::File dat(platform::open_file(db.file("CTL"), platform::Access::kReadWrite));
  platform::File idx(platform::open_file(db.file("IDX"), platform::Access::kReadWrite));
  EXPECT_EQ(platform::lock_range(dat.fd(), 0, 176), 0);
  EXPECT_EQ(platform::lock_range(idx.fd(), 0, 6), 0);
}

// Waits out the retries: about ten seconds.
TEST_F(Read, LockHeldElsewhereThroughTheRetriesFailsTheRead) {
  db.put_entry(1, user_record("JO BLOGGS"), hash_of("JO BLOGGS"));
  db.h()->RECORD_LOCKING = 1;
  const std::vector<std::uint8_t> dat_before = testsupport::read_bytes(db.file("CTL"));
  const std::vector<std::uint8_t> idx_before = testsupport::read_bytes(db.file("IDX"));
  testsupport::LockHolder holder(db.file("CTL"), 0, 176);
  platform::fault::reset_counts();
  int result = 0;
  const double seconds = seconds_of([&] { result = read_key("JO BLOGGS"); });
  EXPECT_EQ(result, kHkamLockFailed);
  // All 21 tries are for the data file's lock, which is taken before the index lock. Without it
  // the search is not begun, hence no reads.
  EXPECT_EQ(calls(Call::kLock), 21);
  EXPECT_EQ(calls(Call::kRead), 0);
  EXPECT_EQ(calls(Call::kWrite), 0);
  EXPECT_GE(seconds, 9.5);
  EXPECT_LT(seconds, 13.0);
  EXPECT_EQ(db.h()->DAT_LOCK_ACTIVE + db.h()->IDX_LOCK_ACTIVE, 0);
  // The lock has to go before the last read below, which would otherwise wait through its retries
  // again.
  holder.release();
  EXPECT_EQ(testsupport::read_bytes(db.file("CTL")), dat_before);
  EXPECT_EQ(testsupport::read_bytes(db.file("IDX")), idx_before);
  // The index, let go of for the wait, is opened again by the next operation.
  EXPECT_EQ(read_key("JO BLOGGS"), 0);
}

}  // namespace
