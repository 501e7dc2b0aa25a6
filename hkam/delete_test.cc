// Delete and undelete on real files: the two flags they set, what they
// refuse without writing, and a stop between their two writes.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "hkam/testdb.h"
#include "platform/fault.h"

namespace {

using platform::fault::Call;
using testdb::find_key;
using testdb::KeyType;
using testdb::probe_offset;
using testdb::TestDb;

constexpr std::uint32_t kJohnRecord = 176;  // the first record's data byte

std::uint32_t john_slot() {
  return probe_offset("JOHN SMITH", 503, 0);
}

std::uint8_t record_flag(const TestDb& db, std::uint32_t at) {
  return db.bytes("CTL").at(at);
}

TEST(DeleteTest, DeleteAndUndeleteSetBothFlagsAndUndoEachOther) {
  TestDb db;
  ASSERT_EQ(db.add("John Smith", kHkamAdd, 0, 7), 0);
  ASSERT_EQ(db.add("Jane Doe", kHkamAdd, 0, 8), 0);
  const auto live_index = db.bytes("IDX");
  const auto live_data = db.bytes("CTL");

  EXPECT_EQ(db.del("john smith"), 0);
  EXPECT_EQ(record_flag(db, kJohnRecord), 1);
  EXPECT_EQ(db.slot_at(john_slot()).HASH_DEL_FLG, 1);
  EXPECT_EQ(db.read("JOHN SMITH"), 1);
  EXPECT_EQ(db.read("jane doe"), 0);
  const auto deleted_index = db.bytes("IDX");
  const auto deleted_data = db.bytes("CTL");

  // Deleting again writes the same flags again.
  EXPECT_EQ(db.del("John Smith"), 0);
  EXPECT_EQ(db.bytes("IDX"), deleted_index);
  EXPECT_EQ(db.bytes("CTL"), deleted_data);

  EXPECT_EQ(db.undel("JOHN smith"), 0);
  EXPECT_EQ(db.bytes("IDX"), live_index);
  EXPECT_EQ(db.bytes("CTL"), live_data);
  EXPECT_EQ(db.read("John Smith"), 0);

  // Undeleting a live record writes nothing.
  const long writes = platform::fault::calls(Call::kWrite);
  EXPECT_EQ(db.undel("John Smith"), 0);
  EXPECT_EQ(platform::fault::calls(Call::kWrite), writes);
}

TEST(DeleteTest, RefusalsWriteNothing) {
  const std::string taker =
      find_key("T", [](std::uint16_t h) { return h % 503 != testdb::hash_of("JOHN SMITH") % 503; });
  struct Row {
    const char* what;
    std::function<void(TestDb&)> prepare;
    int operation;
    const char* key;
    int result;
  };
  const auto add_john = [](TestDb& db) { ASSERT_EQ(db.add("John Smith"), 0); };
  const std::vector<Row> rows = {
      {"banned record", [](TestDb& db) { ASSERT_EQ(db.add("John Smith", kHkamAdd, 0, 0, 1), 0); },
       kHkamDelete, "john smith", 1},
      {"no such key, delete", add_john, kHkamDelete, "John Smyth", -1},
      {"no such key, undelete", add_john, kHkamUndelete, "John Smyth", -1},
      {"record taken over by another key",
       [&](TestDb& db) {
         add_john(db);
         ASSERT_EQ(db.del("John Smith"), 0);
         ASSERT_EQ(db.add(taker), 0);
       },
       kHkamUndelete, "John Smith", -1},
      {"closed handle, delete",
       [&](TestDb& db) {
         add_john(db);
         db.close();
       },
       kHkamDelete, "John Smith", -1},
      {"closed handle, undelete",
       [&](TestDb& db) {
         add_john(db);
         ASSERT_EQ(db.del("John Smith"), 0);
         db.close();
       },
       kHkamUndelete, "John Smith", -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TestDb db;
    row.prepare(db);
    const auto index = db.bytes("IDX");
    const auto data = db.bytes("CTL");
    const long writes = platform::fault::calls(Call::kWrite);
    EXPECT_EQ(testdb::operate(db.h(), row.operation, row.key), row.result);
    EXPECT_EQ(platform::fault::calls(Call::kWrite), writes);
    EXPECT_EQ(db.bytes("IDX"), index);
    EXPECT_EQ(db.bytes("CTL"), data);
  }
}

TEST(DeleteTest, BinaryKeyedDatabaseIsRefusedUntouched) {
  TestDb db(KeyType::kBinary);
  ASSERT_EQ(db.add("1234", kHkamAdd, 0, 1234), 0);
  const long seeks = platform::fault::calls(Call::kSeek);
  const long locks = platform::fault::calls(Call::kLock);
  db.h()->RECORD_LOCKING = 1;
  EXPECT_EQ(db.del("1234"), -1);
  EXPECT_EQ(db.undel("1234"), -1);
  EXPECT_EQ(platform::fault::calls(Call::kSeek), seeks);
  EXPECT_EQ(platform::fault::calls(Call::kLock), locks);
  EXPECT_EQ(db.read("1234", 1234), 0);
}

// A read that fails stops a delete or undelete before it writes anything,
// with the failure as its result; the handle's record and slot buffers, which
// still hold another caller found before, are not written anywhere instead.
TEST(DeleteTest, FailedReadStopsTheCallWithoutWriting) {
  using platform::fault::Action;
  struct Row {
    const char* what;
    Call call;
    long nth;  // counted from the call's start
    Action action;
  };
  // The call's lengths: the index's (by name), the data file's. Its
  // positioned reads: John's slot, then his record. A record read short on
  // every try is read as far as it goes, which holds his name.
  const std::vector<Row> rows = {
      {"data file length", Call::kLength, 2, Action::kFail},
      {"slot", Call::kSeek, 1, Action::kFail},
      {"record", Call::kSeek, 2, Action::kFail},
      {"record read short", Call::kRead, 2, Action::kShort},
  };
  for (const int operation : {kHkamDelete, kHkamUndelete}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.what) + (operation == kHkamDelete ? ", delete" : ", undelete"));
      TestDb db;
      ASSERT_EQ(db.add("John Smith"), 0);
      ASSERT_EQ(db.add("Jane Doe"), 0);
      if (operation == kHkamUndelete) {
        ASSERT_EQ(db.del("John Smith"), 0);
      }
      ASSERT_EQ(db.del("Jane Doe"), 0);
      ASSERT_EQ(db.read("Jane Doe"), 1);
      const auto index = db.bytes("IDX");
      const auto data = db.bytes("CTL");
      platform::fault::arm(row.call, row.nth, row.action, EIO,
                           /*every=*/row.action == Action::kShort);
      const int result = testdb::operate(db.h(), operation, "John Smith");
      platform::fault::disarm_all();
      EXPECT_EQ(result, kHkamIoFailed);
      EXPECT_EQ(db.bytes("IDX"), index);
      EXPECT_EQ(db.bytes("CTL"), data);
      EXPECT_EQ(testdb::operate(db.h(), operation, "John Smith"), 0);
      EXPECT_EQ(db.read("John Smith"), operation == kHkamDelete ? 1 : 0);
      EXPECT_EQ(db.read("Jane Doe"), 1);
    }
  }
}

// The stopped call's process: opens the database in the directory given and
// makes the call with the fault plan set to end it at its second write, the
// one after the record's. Arguments: directory, operation.
int stopped_after_the_record(const std::vector<std::string>& arguments) {
  if (arguments.size() != 2) return 4;
  HkamPtr other = testdb::open_database(arguments[0]);
  if (other == nullptr) return 2;
  platform::fault::arm(Call::kWrite, 2, platform::fault::Action::kExit);
  return testdb::operate(other.get(), std::stoi(arguments[1]), "John Smith") == 0 ? 0 : 3;
}

// The record is written before the slot. A process stopped between the two
// leaves the flags disagreeing; the same call made again completes the change.
TEST(DeleteTest, StopBetweenRecordAndSlotIsMendedByTheSameCall) {
  testdb::played_role(stopped_after_the_record);
  struct Row {
    const char* what;
    bool deleted_before;
    int operation;
    int read_after_stop;
  };
  const std::vector<Row> rows = {
      {"delete", false, kHkamDelete, 1},
      {"undelete", true, kHkamUndelete, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TestDb db;
    ASSERT_EQ(db.add("John Smith"), 0);
    if (row.deleted_before) {
      ASSERT_EQ(db.del("John Smith"), 0);
    }
    const std::uint8_t flag_before = row.deleted_before ? 1 : 0;
    const std::uint8_t flag_after = row.deleted_before ? 0 : 1;

    const int status =
        testdb::run_role(stopped_after_the_record, {db.dir(), std::to_string(row.operation)});
    ASSERT_EQ(status, platform::fault::kExitStatus);
    EXPECT_EQ(record_flag(db, kJohnRecord), flag_after);
    EXPECT_EQ(db.slot_at(john_slot()).HASH_DEL_FLG, flag_before);
    EXPECT_EQ(db.read("John Smith"), row.read_after_stop);

    EXPECT_EQ(testdb::operate(db.h(), row.operation, "John Smith"), 0);
    EXPECT_EQ(db.slot_at(john_slot()).HASH_DEL_FLG, flag_after);
    EXPECT_EQ(record_flag(db, kJohnRecord), flag_after);
  }
}

}  // namespace
