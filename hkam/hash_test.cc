/*
 * Pins down the values that the index format depends on: a key's hash, the order in which
 * positions are probed, the slot count taken from a file length and the bytes of a slot. The
 * probing functions pass their state through globals, so a test sets HASH_MAX and HASH_CRC, calls
 * START_HASH, then steps with NEXT_HASH and reads HASH_VALUE.
 */
#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "hkam/testdb.h"

namespace {

using testdb::hash_of;

TEST(KeyHash, IsCrc16OfTheKeyWithAToZUpperCasedInPlace) {
  struct Case {
    std::string key;
    std::uint16_t hash;
    std::string upper;
  };
  const Case cases[] = {
      {"abc", 0x3994, "ABC"},
      {"ABC", 0x3994, "ABC"},
      {"123456789", 0x31C3, "123456789"},
      {"", 0x0000, ""},
      {"CA", 0x007A, "CA"},
      {"jo Bloggs-1", hash_of("JO BLOGGS-1"), "JO BLOGGS-1"},
  };
  for (const Case& c : cases) {
    HkamPtr h = make_hkam();
    testdb::set_key(h.get(), c.key);
    EXPECT_EQ(CRC_CALC(h.get()), c.hash) << c.key;
    EXPECT_EQ(std::string(h->STRING_KEY), c.upper) << c.key;
  }
}

TEST(KeyHash, LeavesBytesFrom0x80Alone) {
  HkamPtr h = make_hkam();
  testdb::set_key(h.get(), "\x82t\xe9");  // DOS code page letters
  const std::uint16_t lower = CRC_CALC(h.get());
  EXPECT_EQ(std::string(h->STRING_KEY), "\x82T\xe9");
  // 0xC9 is the Latin-1 capital of 0xE9, so a locale-aware upper-casing would fail here.
  EXPECT_NE(lower, hash_of("\x82T\xc9"));
  EXPECT_EQ(lower, hash_of("\x82T\xe9"));
}

TEST(KeyHash, KeyWithoutTerminatorIsItsFirst79Bytes) {
  HkamPtr h = make_hkam();
  std::memset(h->STRING_KEY, 'a', kHkamKeySize);
  // CRC_CALC must run before the string is built below: it writes a zero over the last of the 80
  // bytes, and until then the field has no end.
  EXPECT_EQ(CRC_CALC(h.get()), hash_of(std::string(79, 'A')));
  EXPECT_EQ(std::string(h->STRING_KEY), std::string(79, 'A'));
}

TEST(ProbeSequence, StartsAtHashModSlotsAndStepsByTheHighByte) {
  struct Case {
    std::uint16_t hash;
    std::uint16_t hash_max;
    std::uint16_t first;
    std::uint16_t step;
    std::vector<std::uint16_t> next;
  };
  // For 0x3994 (14740) and 503 positions, 14740 mod 503 is 153 and the high byte 0x39 gives step
  // 57, hence 210, 267, 324.
  const Case cases[] = {
      {0x3994, 503, 153, 57, {210, 267, 324}},
      {0x3994, 2017, 621, 57, {678}},
      {0x007A, 503, 122, 1, {123, 124}},  // the key CA: high byte 0
      {0x0000, 503, 0, 1, {1}},           // the empty key
      {0xFFFF, 503, 65535 % 503, 255 % 503, {(65535 % 503 + 255) % 503}},
      {0x3994, 1, 0, 1, {}},  // a single slot: the sequence ends at once
  };
  for (const Case& c : cases) {
    HASH_CRC = c.hash;
    HASH_MAX = c.hash_max;
    START_HASH();
    EXPECT_EQ(HASH_VALUE, c.first) << c.hash;
    EXPECT_EQ(HASH_FIRST, c.first);
    EXPECT_EQ(DELTA_HASH, c.step);
    EXPECT_EQ(SEARCH, 1);
    for (const std::uint16_t expected : c.next) {
      EXPECT_EQ(NEXT_HASH(), 1);
      EXPECT_EQ(HASH_VALUE, expected);
    }
  }
  // Position k lies after the header slot, so 153 is at (153 + 1) * 6 = 924.
  EXPECT_EQ(testdb::slot_offset(153), 924u);
  EXPECT_EQ(testdb::slot_offset(324), 1950u);
  EXPECT_EQ(testdb::slot_offset(621), 3732u);
  // The table loop expects 1 from NEXT_HASH, so the single slot's immediate end is checked here:
  // (0 + 1) mod 1 is 0, the first position again.
  HASH_MAX = 1;
  HASH_CRC = 0x3994;
  START_HASH();
  EXPECT_EQ(NEXT_HASH(), 0);
}

TEST(ProbeSequence, MeetsEverySlotOnceBeforeComingBack) {
  // A prime size shares no factor with a smaller non-zero step, so the walk covers every position.
  // The size 65521 tests the 32-bit sum: 65515 + 254 = 65769 must become 248, whereas a 16-bit sum
  // would wrap to 233.
  for (const std::uint16_t size : {PRIME[0], PRIME[5], std::uint16_t{65521}}) {
    HASH_MAX = size;
    HASH_CRC = 0xFEED;
    START_HASH();
    std::set<std::uint16_t> seen = {HASH_VALUE};
    while (NEXT_HASH() != 0)
      seen.insert(HASH_VALUE);
    EXPECT_EQ(seen.size(), size);
    EXPECT_EQ(HASH_VALUE, HASH_FIRST);
  }
}

// After the operations on one database have left their traces in the working
// variables, the reset puts every one back to its start value.
TEST(ProbeSequence, ResetPutsEveryWorkingVariableBack) {
  testdb::TestDb db;
  ASSERT_EQ(db.add("ABC"), 0);
  ASSERT_EQ(db.add(testdb::find_key("C", [](std::uint16_t h) { return h == hash_of("ABC"); })), 0);
  ASSERT_EQ(db.read("ABC"), 0);
  for (const std::uint16_t value :
       {HASH_MAX, HASH_CRC, HASH_VALUE, HASH_FIRST, DELTA_HASH, SEARCH}) {
    // Without non-zero values here, the checks after the reset would pass even if it did nothing.
    ASSERT_NE(value, 0);
  }
  ASSERT_NE(IDX_LENGTH, 0);
  ASSERT_NE(DAT_REC[1], 0);
  ASSERT_NE(IDX_FILE[0], '\0');
  HKAM_RESET();
  // The braces copy the variables, so the list is built anew to see their values after the reset.
  for (const std::uint16_t value :
       {HASH_MAX, HASH_CRC, HASH_VALUE, HASH_FIRST, DELTA_HASH, SEARCH}) {
    EXPECT_EQ(value, 0);
  }
  EXPECT_EQ(IDX_LENGTH, 0);
  EXPECT_EQ(std::count(DAT_REC, DAT_REC + kHkamMaxRecsize, 0), static_cast<long>(kHkamMaxRecsize));
  EXPECT_EQ(std::count(DAT_FILE, DAT_FILE + kHkamFileNameSize, '\0'),
            static_cast<long>(kHkamFileNameSize));
  EXPECT_EQ(std::count(IDX_FILE, IDX_FILE + kHkamFileNameSize, '\0'),
            static_cast<long>(kHkamFileNameSize));
}

TEST(IndexLength, GivesTheHashSlotsItHolds) {
  // Partial slots are dropped: 3029 / 6 is 504, less the header 503. Below 6 bytes the subtraction
  // wraps to 65535.
  const std::pair<long long, std::uint16_t> cases[] = {
      {3024, 503}, {3025, 503}, {3029, 503}, {12108, 2017}, {192708, 32117}, {12, 1},
      {11, 0},     {6, 0},      {5, 65535},  {0, 65535},    {6 * 65537, 0},  // a slot count past 16
                                                                             // bits wraps
  };
  for (const auto& [length, hash_max] : cases) {
    EXPECT_EQ(hash_max_for_length(length), hash_max) << length;
  }
}

TEST(IndexSlot, IsSixLittleEndianBytes) {
  // The bytes within each 16-bit field differ, so a swapped order would show as 0x9439 or 0x0201.
  const std::uint8_t bytes[kIdxRecordSize] = {1, 1, 0x94, 0x39, 0x02, 0x01};
  const IDX_RECORD slot = decode_slot(bytes);
  EXPECT_EQ(slot.HASH_DEL_FLG, 1);
  EXPECT_EQ(slot.HASH_RE_USED, 1);
  EXPECT_EQ(slot.HASH_CODE, 0x3994);
  EXPECT_EQ(slot.HASH_PTR, 0x0102);
  std::uint8_t out[kIdxRecordSize] = {};
  encode_slot(slot, out);
  EXPECT_EQ(std::memcmp(out, bytes, kIdxRecordSize), 0);
}

}  // namespace
