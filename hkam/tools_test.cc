// The operations for tools: the rewrite in place of the record a keyed read
// finds, which refuses to touch what the index depends on, and the open for
// reading only.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "hkam/testdb.h"

namespace {

using testdb::KeyType;
using testdb::TestDb;

constexpr std::size_t kFirstRecord = 176;

// Sets byte `offset` of the record to `value`; the context holds both.
struct Poke {
  std::size_t offset;
  std::uint8_t value;
  int result = 0;
};

int poke(std::span<std::uint8_t> record, void* context) {
  const auto& p = *static_cast<const Poke*>(context);
  record[p.offset] = p.value;
  return p.result;
}

TEST(RewriteTest, ChangesOnlyTheFoundRecordsBytesAndRefusesItsKey) {
  TestDb db;
  ASSERT_EQ(db.add("John Smith", kHkamAdd, 0, 7), 0);
  ASSERT_EQ(db.add("Jane Doe", kHkamAdd, 1, 8), 0);
  const std::vector<std::uint8_t> index = db.bytes("IDX");
  std::vector<std::uint8_t> data = db.bytes("CTL");

  testdb::set_key(db.h(), "john smith");
  Poke level{134, 'V'};
  ASSERT_EQ(HKAM_REWRITE(db.h(), 0, poke, &level), 0);
  data[kFirstRecord + 134] = 'V';
  EXPECT_EQ(db.bytes("CTL"), data);
  EXPECT_EQ(db.bytes("IDX"), index);
  EXPECT_EQ(db.h()->DATFPOS, kFirstRecord);

  struct Case {
    std::string key;
    Poke change;
    int result;
  };
  const std::vector<Case> refused = {
      {"JOHN SMITH", {0, 1}, kHkamKeyChanged},     // the deleted flag
      {"JOHN SMITH", {1, 'X'}, kHkamKeyChanged},   // the name
      {"JOHN SMITH", {31, 'X'}, kHkamKeyChanged},  // the name field's last byte
      {"JOHN SMITH", {155, 0}, kHkamKeyChanged},   // the hash code
      {"JOHN SMITH", {134, 'W', 9}, 9},            // the change's own refusal
      {"JANE DOE", {134, 'W'}, 1},                 // deleted: its flag, not changed
      {"NOBODY", {134, 'W'}, kHkamNotFound},
  };
  for (const Case& c : refused) {
    testdb::set_key(db.h(), c.key);
    Poke change = c.change;
    EXPECT_EQ(HKAM_REWRITE(db.h(), 0, poke, &change), c.result) << c.key << " " << c.change.offset;
    EXPECT_EQ(db.bytes("CTL"), data);
  }
  // The read by hash code finds the record too; the caller number may change.
  db.h()->HASH_KEY = testdb::hash_of("JOHN SMITH");
  db.h()->BINARY_KEY = 7;
  Poke caller{150, 9};
  ASSERT_EQ(HKAM_REWRITE(db.h(), 1, poke, &caller), 0);
  data[kFirstRecord + 150] = 9;
  EXPECT_EQ(db.bytes("CTL"), data);

  // A closed handle, no handle or no change: refused before any file is
  // opened, also for a key that is stored.
  db.close();
  testdb::set_key(db.h(), "john smith");
  platform::fault::reset_counts();
  EXPECT_EQ(HKAM_REWRITE(db.h(), 0, poke, &level), kHkamNotFound);
  EXPECT_EQ(HKAM_REWRITE(nullptr, 0, poke, &level), kHkamNotFound);
  EXPECT_EQ(platform::fault::calls(platform::fault::Call::kOpen), 0);
  db.open();
  platform::fault::reset_counts();
  EXPECT_EQ(HKAM_REWRITE(db.h(), 0, nullptr, &level), kHkamNotFound);
  EXPECT_EQ(platform::fault::calls(platform::fault::Call::kRead), 0);
  EXPECT_EQ(db.bytes("CTL"), data);
}

TEST(RewriteTest, BinaryKeyedRecordKeepsItsCallerNumber) {
  TestDb db(KeyType::kBinary);
  ASSERT_EQ(db.add("JO", kHkamAdd, 0, 7), 0);
  std::vector<std::uint8_t> data = db.bytes("CTL");
  testdb::set_key(db.h(), "JO");
  db.h()->BINARY_KEY = 7;
  Poke prior{1, 0x42};
  ASSERT_EQ(HKAM_REWRITE(db.h(), 0, poke, &prior), 0);
  data[16 + 1] = 0x42;
  EXPECT_EQ(db.bytes("CTL"), data);
  Poke key{5, 8};
  EXPECT_EQ(HKAM_REWRITE(db.h(), 0, poke, &key), kHkamKeyChanged);
  EXPECT_EQ(db.bytes("CTL"), data);
}

TEST(OpenReadOnlyTest, ReadsFilesThatCannotBeOpenedForWriting) {
  TestDb db;
  ASSERT_EQ(db.add("John Smith", kHkamAdd, 0, 7), 0);
  db.close();
  HkamPtr h = make_hkam();
  ASSERT_TRUE(h);
  EXPECT_EQ(HKAM_OPEN_READ_ONLY(nullptr), 1);
  db.configure(h.get());
  // A descriptor open for reading only cannot write, whoever runs the test.
  ASSERT_EQ(HKAM_OPEN_READ_ONLY(h.get()), 0);
  EXPECT_EQ(HKAM_OPEN_READ_ONLY(h.get()), 3);
  testdb::set_key(h.get(), "john smith");
  EXPECT_EQ(HKAM(kHkamReadKey, h.get()), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h->USER_REC + 1)), "John Smith");
  EXPECT_EQ(::write(h->DAT_HANDLE, "x", 1), -1);
  EXPECT_EQ(HKAM(kHkamClose, h.get()), 0);
  // A missing file leaves the handle closed.
  ASSERT_EQ(::unlink(db.file("IDX").c_str()), 0);
  EXPECT_EQ(HKAM_OPEN_READ_ONLY(h.get()), 1);
  EXPECT_EQ(h->HKAM_STATUS, 0);
}

}  // namespace
