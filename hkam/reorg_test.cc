// The index rebuild on real files: reorganisation at the same size, growth
// through the sizes, the largest index, and rebuilds that fail part way.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "hkam/testdb.h"
#include "platform/fault.h"
#include "platform/platform.h"

namespace {

using testdb::find_key;
using testdb::TestDb;

using SlotImage = std::array<std::uint8_t, 6>;

// The occupied hash slots of an index, sorted.
std::vector<SlotImage> entries(const std::vector<std::uint8_t>& index) {
  std::vector<SlotImage> out;
  for (std::size_t at = 6; at + 6 <= index.size(); at += 6) {
    SlotImage slot;
    std::copy_n(index.begin() + static_cast<std::ptrdiff_t>(at), 6, slot.begin());
    if (slot[4] != 0 || slot[5] != 0) out.push_back(slot);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::size_t dead_slots(const std::vector<std::uint8_t>& index) {
  std::size_t dead = 0;
  for (const SlotImage& slot : entries(index)) {
    dead += slot[1] != 0 ? 1u : 0u;
  }
  return dead;
}

std::vector<std::uint8_t> header(const std::vector<std::uint8_t>& index) {
  return {index.begin(), index.begin() + 6};
}

std::string key(int n) {
  return "USER " + std::to_string(n);
}

TEST(ReorgTest, ReorganisationKeepsEveryEntryAndDropsDeadSlots) {
  TestDb db;
  for (int n = 0; n < 60; ++n) {
    ASSERT_EQ(db.add(key(n), kHkamAddNoScan), 0);
  }
  for (int n = 0; n < 60; n += 3) {
    ASSERT_EQ(db.del(key(n)), 0);
  }
  // Each of these takes over a deleted record elsewhere and leaves a dead slot.
  for (int n = 0; n < 5; ++n) {
    ASSERT_EQ(db.add("TAKER " + std::to_string(n), kHkamAdd), 0);
  }
  const auto before = db.bytes("IDX");
  ASSERT_GT(dead_slots(before), 0u);
  std::vector<int> results;
  for (int n = 0; n < 60; ++n) {
    results.push_back(db.read(key(n)));
  }

  EXPECT_EQ(db.reorg(), 0);
  const auto after = db.bytes("IDX");
  EXPECT_EQ(after.size(), before.size());
  EXPECT_EQ(header(after), header(before));
  EXPECT_EQ(dead_slots(after), 0u);
  std::vector<SlotImage> kept;
  for (const SlotImage& slot : entries(before)) {
    if (slot[1] == 0) kept.push_back(slot);
  }
  EXPECT_EQ(entries(after), kept);
  EXPECT_EQ(db.bytes("BAK"), before);
  EXPECT_FALSE(db.exists("NDX"));

  for (int n = 0; n < 60; ++n) {
    EXPECT_EQ(db.read(key(n)), results[static_cast<std::size_t>(n)]) << n;
  }
  for (int n = 0; n < 5; ++n) {
    EXPECT_EQ(db.read("TAKER " + std::to_string(n)), 0);
  }
  // A deleted entry that nobody took over comes back whole.
  int undeleted = 0;
  for (int n = 0; n < 60; n += 3) {
    if (results[static_cast<std::size_t>(n)] != 1) continue;
    EXPECT_EQ(db.undel(key(n)), 0);
    EXPECT_EQ(db.read(key(n)), 0);
    ++undeleted;
  }
  EXPECT_EQ(undeleted, 15);

  // Again with nothing to drop: the same entries.
  const auto settled = db.bytes("IDX");
  EXPECT_EQ(db.reorg(), 0);
  EXPECT_EQ(entries(db.bytes("IDX")), entries(settled));
  EXPECT_EQ(db.bytes("BAK"), settled);
}

// Adds with the locks on: every expansion leaves the former index as the
// backup, the new one in place and every key found, and the add gives up
// its locks on the new index.
TEST(ReorgTest, IndexGrowsPastEachFillLimit) {
  TestDb db;
  db.h()->RECORD_LOCKING = 1;
  ASSERT_EQ(db.add("ABC"), 0);
  int added = 1;
  struct Stage {
    int records;                // records after the add that expands
    std::size_t before, after;  // index sizes
  };
  for (const Stage stage : {Stage{378, 3024, 12108}, Stage{1513, 12108, 24768}}) {
    SCOPED_TRACE(stage.records);
    for (; added < stage.records - 1; ++added) {
      ASSERT_EQ(db.add(key(added)), 0);
    }
    const auto former = db.bytes("IDX");
    ASSERT_EQ(former.size(), stage.before);
    ASSERT_EQ(db.add(key(added++)), 0);
    EXPECT_EQ(db.bytes("IDX").size(), stage.after);
    // The backup is the index the new one was built from: the former one
    // with the expanding add's entry and count.
    const auto backup = db.bytes("BAK");
    EXPECT_EQ(backup.size(), stage.before);
    EXPECT_EQ(TestDb::count_of(backup), stage.records);
    const auto kept = entries(former);
    const auto backed_up = entries(backup);
    EXPECT_EQ(backed_up.size(), kept.size() + 1);
    EXPECT_TRUE(std::includes(backed_up.begin(), backed_up.end(), kept.begin(), kept.end()));
    EXPECT_FALSE(db.exists("NDX"));
    EXPECT_EQ(db.count(), stage.records);
    EXPECT_TRUE(platform::same_file(db.h()->IDX_HANDLE, db.file("IDX")));
    EXPECT_EQ(db.h()->IDX_LOCK_ACTIVE, 0);
    EXPECT_EQ(db.h()->DAT_LOCK_ACTIVE, 0);
    EXPECT_EQ(
        testdb::run_child([&] {
          platform::File index(platform::open_file(db.file("IDX"), platform::Access::kReadWrite));
          platform::File data(platform::open_file(db.file("CTL"), platform::Access::kReadWrite));
          return platform::lock_range(index.fd(), 0, 6) == 0 &&
                         platform::lock_range(data.fd(), 0, 176) == 0
                     ? 0
                     : 1;
        }),
        0);
    EXPECT_EQ(db.read("abc"), 0);
    for (int n = 1; n < added; ++n) {
      ASSERT_EQ(db.read(key(n)), 0) << n;
    }
    if (stage.records == 378) {
      // ABC's entry moved, six bytes unchanged, to its home in 2017 slots.
      EXPECT_EQ(db.slot_at(3732).HASH_CODE, 0x3994);
      EXPECT_EQ(db.slot_at(3732).HASH_PTR, 1);
    }
  }
}

TEST(ReorgTest, LargestIndexIsNotExpanded) {
  const std::size_t size = 6 * (32117 + 1);
  std::string index(size, '\0');
  index[2] = static_cast<char>(24088 & 0xFF);  // the count is past the fill limit
  index[3] = static_cast<char>(24088 >> 8);
  TestDb db(index, std::string(176, '\0'));
  ASSERT_EQ(db.add("ABC"), 0);

  std::vector<std::uint8_t> expected(index.begin(), index.end());
  expected[2] = 24089 & 0xFF;
  expected[3] = 24089 >> 8;
  const std::size_t home = 6 * (0x3994 % 32117 + 1);
  const std::array<std::uint8_t, 6> entry = {0, 0, 0x94, 0x39, 1, 0};
  std::copy(entry.begin(), entry.end(), expected.begin() + static_cast<std::ptrdiff_t>(home));
  EXPECT_EQ(db.bytes("IDX"), expected);
  EXPECT_FALSE(db.exists("BAK"));
  EXPECT_FALSE(db.exists("NDX"));
  EXPECT_EQ(db.read("ABC"), 0);
}

// A handle opened before another one expanded the index rebuilds the new
// index, not the one it had open.
TEST(ReorgTest, ReorganisationFollowsAnIndexReplacedMeanwhile) {
  TestDb db;
  for (int n = 0; n < 377; ++n) {
    ASSERT_EQ(db.add(key(n), kHkamAddNoScan), 0);
  }
  HkamPtr other = db.another_handle();
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(testdb::add_to(other.get(), key(377)), 0);
  ASSERT_EQ(db.bytes("IDX").size(), 12108u);

  EXPECT_EQ(db.reorg(), 0);
  EXPECT_EQ(db.bytes("IDX").size(), 12108u);
  for (int n = 0; n < 378; ++n) {
    ASSERT_EQ(testdb::operate(other.get(), kHkamReadKey, key(n)), 0) << n;
  }
}

// A handle that has read through base.IDX keeps no stale view of it: after
// another process expanded or reorganised the index and added a key to the
// new one, the handle finds that key, with or without the token locks.
TEST(ReorgTest, HandleOpenAcrossAnotherProcesssRebuildFindsAKeyAddedAfterIt) {
  struct Rebuild {
    const char* what;
    int operation;  // what the other process does before its last add
  };
  const Rebuild rebuilds[] = {
      {"expansion", kHkamAddNoScan},  // the 378th add grows the index
      {"reorganisation", kHkamReorg},
  };
  for (const Rebuild& rebuild : rebuilds) {
    for (const int locking : {0, 1}) {
      SCOPED_TRACE(std::string(rebuild.what) + (locking != 0 ? " with locks" : ""));
      TestDb db;
      for (int n = 0; n < 377; ++n) {
        ASSERT_EQ(db.add(key(n), kHkamAddNoScan), 0);
      }
      db.h()->RECORD_LOCKING = locking;
      ASSERT_EQ(db.read(key(5)), 0);  // the handle has learnt its index
      ASSERT_EQ(db.read("AFTER THE REBUILD"), -1);
      const int child = testdb::run_child([&] {
        HkamPtr other = db.another_handle(locking != 0);
        if (other == nullptr) return 2;
        const int rebuilt = rebuild.operation == kHkamReorg
                                ? HKAM(kHkamReorg, other.get())
                                : testdb::add_to(other.get(), key(377), kHkamAddNoScan);
        if (rebuilt != 0) return 3;
        return testdb::add_to(other.get(), "AFTER THE REBUILD") == 0 ? 0 : 4;
      });
      ASSERT_EQ(child, 0);
      ASSERT_TRUE(db.exists("BAK"));
      EXPECT_EQ(db.read("AFTER THE REBUILD"), 0);
      EXPECT_TRUE(platform::same_file(db.h()->IDX_HANDLE, db.file("IDX")));
      for (int n = 0; n < 377; ++n) {
        ASSERT_EQ(db.read(key(n)), 0) << n;
      }
      // And the handle's own add goes into the new index, not the old one.
      ASSERT_EQ(db.add("ADDED BY THE FIRST HANDLE"), 0);
      HkamPtr fresh = db.another_handle();
      ASSERT_NE(fresh, nullptr);
      EXPECT_EQ(testdb::operate(fresh.get(), kHkamReadKey, "ADDED BY THE FIRST HANDLE"), 0);
      EXPECT_EQ(testdb::operate(fresh.get(), kHkamReadKey, "AFTER THE REBUILD"), 0);
    }
  }
}

// An expansion while another handle keeps base.IDX open through it. Where
// the file system replaces a file that is open (POSIX, NTFS with POSIX
// semantics) the new index takes the name; where it does not (wine), the
// rename waits out its retries, the rebuild says so and keeps the old index
// whole, the add that wanted it still succeeds, and the first add after the
// other handle has closed expands. Either way both handles find every key.
TEST(ReorgTest, ExpansionWhileAnotherHandleKeepsTheIndexOpenSwapsOrKeepsTheOldIndex) {
  constexpr std::size_t kSmall = 6 * (503 + 1);
  constexpr std::size_t kExpanded = 6 * (2017 + 1);
  TestDb db;
  for (int n = 0; n < 377; ++n) {
    ASSERT_EQ(db.add(key(n), kHkamAddNoScan), 0);
  }
  HkamPtr other = db.another_handle();
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(testdb::operate(other.get(), kHkamReadKey, key(5)), 0);
  const testdb::Screen screen =
      testdb::run_without_terminal([&] { return db.add(key(377), kHkamAddNoScan) == 0 ? 0 : 1; });
  ASSERT_EQ(screen.result, 0);
  const bool swapped = db.bytes("IDX").size() == kExpanded;
  if (swapped) {
    EXPECT_EQ(screen.text, "");
  } else {
    EXPECT_EQ(db.bytes("IDX").size(), kSmall);
    EXPECT_EQ(screen.text, std::string("\n\nHKAM: Permission denied\nUnable to rebuild: ") +
                               db.h()->HKAM_PATH + "\\USER.IDX\n\n");
  }
  EXPECT_FALSE(db.exists("NDX"));
  for (int n = 0; n < 378; ++n) {
    ASSERT_EQ(testdb::operate(other.get(), kHkamReadKey, key(n)), 0) << n;
    ASSERT_EQ(db.read(key(n)), 0) << n;
  }
  if (swapped) return;
  other.reset();
  ASSERT_EQ(db.add(key(378), kHkamAddNoScan), 0);
  EXPECT_EQ(db.bytes("IDX").size(), kExpanded);
  EXPECT_FALSE(db.exists("NDX"));
  for (int n = 0; n < 379; ++n) {
    ASSERT_EQ(db.read(key(n)), 0) << n;
  }
}

// The failing rebuild's process: opens the database in the directory given,
// arms the fault plan with every call of the kind from the nth on failing as
// the action says, and rebuilds. Arguments: directory, call kind, nth, action,
// error.
int failing_rebuild(const std::vector<std::string>& arguments) {
  using platform::fault::Action;
  using platform::fault::Call;
  if (arguments.size() != 5) return 4;
  HkamPtr other = testdb::open_database(arguments[0]);
  if (other == nullptr) return 2;
  platform::fault::arm(static_cast<Call>(std::stoi(arguments[1])), std::stol(arguments[2]),
                       static_cast<Action>(std::stoi(arguments[3])), std::stoi(arguments[4]), true);
  return HKAM(kHkamReorg, other.get()) == 0 ? 0 : 3;
}

// A rebuild that cannot finish leaves base.IDX as it was, removes base.NDX
// and says so on the screen; one that cannot link its backup copies it.
TEST(ReorgTest, RebuildThatFailsLeavesTheIndexAsItWas) {
  testdb::played_role(failing_rebuild);
  using platform::fault::Action;
  using platform::fault::Call;
  struct Row {
    const char* what;
    Call call;
    Action action;
    bool rebuilt;
    const char* report;
  };
  const std::vector<Row> rows = {
      {"new index cut short", Call::kWrite, Action::kShort, false,
       "HKAM: No space left on device\nUnable to rebuild: "},
      {"rename refused", Call::kRename, Action::kFail, false,
       "HKAM: Input/output error\nUnable to rebuild: "},
      {"old index unreadable", Call::kSeek, Action::kFail, false,
       "HKAM: Input/output error\nUnable to rebuild: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TestDb db;
    for (int n = 0; n < 20; ++n) {
      ASSERT_EQ(db.add(key(n), kHkamAddNoScan), 0);
    }
    for (int n = 0; n < 20; n += 2) {
      ASSERT_EQ(db.del(key(n)), 0);
    }
    for (int n = 0; n < 3; ++n) {
      ASSERT_EQ(db.add("TAKER " + std::to_string(n)), 0);
    }
    const auto before = db.bytes("IDX");
    // The link is the first rename-kind call, the rename over base.IDX the second.
    const int nth = row.call == Call::kRename ? 2 : 1;
    const testdb::Screen screen = testdb::run_role_without_terminal(
        failing_rebuild, {db.dir(), std::to_string(static_cast<int>(row.call)), std::to_string(nth),
                          std::to_string(static_cast<int>(row.action)), std::to_string(EIO)});
    EXPECT_EQ(screen.result, 0);
    EXPECT_EQ(db.bytes("IDX"), before);
    EXPECT_FALSE(db.exists("NDX"));
    EXPECT_EQ(screen.text, std::string("\n\n") + row.report + db.h()->HKAM_PATH + "\\USER.IDX\n\n");
    for (int n = 1; n < 20; n += 2) {
      EXPECT_EQ(db.read(key(n)), 0);
    }
  }
}

// The sysop's tool's rebuild: opens the database in the directory given,
// makes the nth close from now on fail, and rebuilds through
// hkam_reorganise. Arguments: directory, nth. Its status is the result's
// sign: 0 rebuilt, 3 failed.
int tool_rebuild_with_failing_close(const std::vector<std::string>& arguments) {
  if (arguments.size() != 2) return 4;
  HkamPtr other = testdb::open_database(arguments[0]);
  if (other == nullptr) return 2;
  platform::fault::arm(platform::fault::Call::kClose, std::stol(arguments[1]),
                       platform::fault::Action::kFail);
  return hkam_reorganise(other.get()) == 0 ? 0 : 3;
}

// The tool's rebuild gives its result and puts nothing on the screen, whichever
// close of the swap fails: the close of the old index (the first), after which
// the rebuild goes on, or that of base.NDX (the second), which fails it.
TEST(ReorgTest, ToolRebuildSaysNothingOnTheScreenWhenACloseFails) {
  testdb::played_role(tool_rebuild_with_failing_close);
  struct Row {
    const char* what;
    int nth;
    int result;
  };
  const Row rows[] = {
      {"close of the old index", 1, 0},
      {"close of the new index", 2, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TestDb db;
    for (int n = 0; n < 20; ++n) {
      ASSERT_EQ(db.add(key(n)), 0);
    }
    testdb::free_files_for_child(db);
    const testdb::Screen screen = testdb::run_role_without_terminal(
        tool_rebuild_with_failing_close, {db.dir(), std::to_string(row.nth)});
    EXPECT_EQ(screen.result, row.result);
    EXPECT_EQ(screen.text, "");
    EXPECT_FALSE(db.exists("NDX"));
    EXPECT_EQ(db.exists("BAK"), row.result == 0);
  }
}

// Fills the index of the database in the directory given to its last slot
// while no base.NDX can be created, so that every expansion fails: 503 adds,
// each of which stores its record. Its status: 0 when all were stored and one
// more is refused as full.
int adds_whose_expansions_fail(const std::vector<std::string>& arguments) {
  if (arguments.size() != 1) return 4;
  HkamPtr other = testdb::open_database(arguments[0]);
  if (other == nullptr) return 2;
  platform::skip_pauses(true);
  platform::fault::arm(platform::fault::Call::kCreate, 1, platform::fault::Action::kFail, ENOSPC,
                       true);
  for (int n = 0; n < 503; ++n) {
    if (testdb::add_to(other.get(), key(n)) != 0) return 1;
  }
  return testdb::add_to(other.get(), key(503)) == kHkamFull ? 0 : 3;
}

// Adds whose expansions all fail keep their records and fill the index to its
// last slot; then every add is refused as full, also once there is room
// again, since none gets as far as its expansion. The sysop's rebuild makes
// the expansion they missed.
TEST(ReorgTest, ToolRebuildMakesTheExpansionThatFailedAddsMissed) {
  testdb::played_role(adds_whose_expansions_fail);
  TestDb db;
  const testdb::Screen screen =
      testdb::run_role_without_terminal(adds_whose_expansions_fail, {db.dir()});
  ASSERT_EQ(screen.result, 0) << screen.text;
  EXPECT_NE(screen.text.find("Unable to rebuild: "), std::string::npos);
  EXPECT_EQ(db.bytes("IDX").size(), 6u * 504u);
  EXPECT_EQ(db.add(key(503)), kHkamFull);

  EXPECT_EQ(hkam_reorganise(db.h()), 0);
  EXPECT_EQ(db.bytes("IDX").size(), 6u * 2018u);
  EXPECT_EQ(db.count(), 503);
  EXPECT_EQ(db.add(key(503)), 0);
  for (int n = 0; n <= 503; ++n) {
    ASSERT_EQ(db.read(key(n)), 0) << n;
  }
  // At a size whose fill limit the count has not passed, the size stays.
  EXPECT_EQ(hkam_reorganise(db.h()), 0);
  EXPECT_EQ(db.bytes("IDX").size(), 6u * 2018u);

  // The limit itself, as the header slot counts: 377 of 503 slots stays, 378
  // is past it. An index without a hash slot is refused as it is.
  for (const std::uint16_t count : {std::uint16_t{377}, std::uint16_t{378}}) {
    TestDb at_limit;
    testdb::put_bytes(at_limit.file("IDX"), 0, testdb::slot_bytes(0, 0, count, 0));
    EXPECT_EQ(hkam_reorganise(at_limit.h()), 0) << count;
    EXPECT_EQ(at_limit.bytes("IDX").size(), 6u * (count == 377 ? 504u : 2018u)) << count;
  }
  TestDb damaged(std::string(11, '\0'), std::string(176, '\0'));
  EXPECT_EQ(hkam_reorganise(damaged.h()), kHkamDamaged);
  EXPECT_EQ(damaged.bytes("IDX").size(), 11u);
  EXPECT_FALSE(damaged.exists("NDX"));
}

// The index here (2017 slots) takes the copy several pieces.
TEST(ReorgTest, BackupIsCopiedWhereNoLinkCanBeMade) {
  TestDb db(std::string(6 * (PRIME[1] + 1u), '\0'), std::string(176, '\0'));
  for (int n = 0; n < 20; ++n) {
    ASSERT_EQ(db.add(key(n)), 0);
  }
  ASSERT_EQ(db.del(key(3)), 0);
  ASSERT_EQ(db.add("TAKER"), 0);
  const auto before = db.bytes("IDX");
  platform::fault::arm(platform::fault::Call::kRename, 1, platform::fault::Action::kFail, EPERM);
  EXPECT_EQ(db.reorg(), 0);
  platform::fault::disarm_all();
  EXPECT_EQ(db.bytes("BAK"), before);
  EXPECT_EQ(dead_slots(db.bytes("IDX")), 0u);
  EXPECT_FALSE(db.exists("NDX"));
  for (int n = 0; n < 20; ++n) {
    EXPECT_EQ(db.read(key(n)), n == 3 ? -1 : 0) << n;
  }
}

// The tool's rebuild that cannot read the old index or write the new one
// gives kHkamIoFailed, leaves base.IDX as it was and base.NDX removed, and
// keeps no descriptor of its own open.
TEST(ReorgTest, FailedToolRebuildLeavesTheIndexAndNoDescriptor) {
  using platform::fault::Action;
  using platform::fault::Call;
  struct Row {
    const char* what;
    Call call;
    long nth;
    Action action;
  };
  // The tool's rebuild first reads the header slot (one positioned read),
  // then the whole old index (the second).
  const Row rows[] = {
      {"old index unreadable", Call::kSeek, 2, Action::kFail},
      {"new index cut short", Call::kWrite, 1, Action::kShort},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TestDb db;
    for (int n = 0; n < 20; ++n) {
      ASSERT_EQ(db.add(key(n)), 0);
    }
    const auto before = db.bytes("IDX");
    // The count is taken around the second failure: the first one of a
    // process may leave handles of the system's own (wine).
    int descriptors = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
      descriptors = testsupport::open_descriptors();
      platform::fault::arm(row.call, row.nth, row.action, EIO, /*every=*/true);
      EXPECT_EQ(hkam_reorganise(db.h()), kHkamIoFailed);
      platform::fault::disarm_all();
    }
    EXPECT_EQ(testsupport::open_descriptors(), descriptors);
    EXPECT_EQ(db.bytes("IDX"), before);
    EXPECT_FALSE(db.exists("NDX"));
    for (int n = 0; n < 20; ++n) {
      EXPECT_EQ(db.read(key(n)), 0) << n;
    }
  }
}

// The tool's replacement of the index: the image given becomes base.IDX and
// the old index base.BAK; an open handle follows it and holds the index lock
// on it just where it held it before; a closed handle stays closed; with no
// base.IDX an existing base.BAK stays.
TEST(ReorgTest, ReplacedIndexIsFollowedByTheHandleAndKeptAsTheBackup) {
  TestDb db;
  ASSERT_EQ(db.add("ABC"), 0);
  ASSERT_EQ(db.add("XYZ"), 0);
  const auto with_both = db.bytes("IDX");
  std::vector<std::uint8_t> without_xyz = with_both;
  const std::uint32_t xyz = testdb::probe_offset("XYZ", 503, 0);
  std::fill_n(without_xyz.begin() + static_cast<std::ptrdiff_t>(xyz), 6, 0);
  db.h()->RECORD_LOCKING = 1;
  for (const bool index_locked : {false, true}) {
    SCOPED_TRACE(index_locked ? "both locks held" : "the data lock held");
    const auto image = index_locked ? with_both : without_xyz;
    ASSERT_EQ(index_locked ? hkam_lock(db.h()) : LOCK_DAT(db.h(), 0, 176), 0);
    const auto old = db.bytes("IDX");
    EXPECT_EQ(hkam_replace_index(db.h(), image), 0);
    EXPECT_EQ(db.bytes("IDX"), image);
    EXPECT_EQ(db.bytes("BAK"), old);
    EXPECT_TRUE(platform::same_file(db.h()->IDX_HANDLE, db.file("IDX")));
    EXPECT_EQ(db.h()->IDX_LOCK_ACTIVE, index_locked ? 1 : 0);
    platform::File fresh(platform::open_file(db.file("IDX"), platform::Access::kReadWrite));
    EXPECT_EQ(platform::lock_range(fresh.fd(), 0, 6), index_locked ? -1 : 0);
    if (!index_locked) platform::unlock_range(fresh.fd(), 0, 6);
    hkam_unlock(db.h());
    EXPECT_EQ(db.read("ABC"), 0);
    EXPECT_EQ(db.read("XYZ"), index_locked ? 0 : -1);
  }
  db.close();
  const int descriptors = testsupport::open_descriptors();
  EXPECT_EQ(hkam_replace_index(db.h(), without_xyz), 0);
  EXPECT_EQ(db.h()->IDX_HANDLE, -1);
  EXPECT_EQ(testsupport::open_descriptors(), descriptors);
  EXPECT_EQ(db.bytes("IDX"), without_xyz);
  EXPECT_EQ(db.bytes("BAK"), with_both);
  ASSERT_TRUE(testdb::remove_open_file(db.file("IDX")));
  EXPECT_EQ(hkam_replace_index(db.h(), with_both), 0);
  EXPECT_EQ(db.bytes("IDX"), with_both);
  EXPECT_EQ(db.bytes("BAK"), with_both);
  EXPECT_FALSE(db.exists("NDX"));
}

}  // namespace
