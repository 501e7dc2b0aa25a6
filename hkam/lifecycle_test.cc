// A process killed at each write, link, rename and remove of an add: the
// database it leaves opens and finds every entry.

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "hkam/testdb.h"
#include "platform/fault.h"
#include "platform/platform.h"

namespace {

using platform::fault::Call;
using testdb::operate;
using testdb::TestDb;

std::string key(const char* prefix, int n) {
  return std::string(prefix) + " " + std::to_string(n);
}

// The files as they stood before the add under test.
struct Snapshot {
  std::vector<std::pair<std::string, std::string>> files;  // extension, bytes

  static Snapshot take(const TestDb& db) {
    Snapshot s;
    for (const char* ext : {"CTL", "IDX", "BAK"}) {
      if (db.exists(ext)) s.files.emplace_back(ext, testsupport::read_file(db.file(ext)));
    }
    return s;
  }
  // Removes first: a killed swap may have left base.BAK a second name of base.IDX.
  void restore(const TestDb& db) const {
    for (const char* ext : {"CTL", "IDX", "BAK", "NDX"}) {
      ::unlink(db.file(ext).c_str());
    }
    for (const auto& [ext, bytes] : files) {
      testsupport::write_file(db.file(ext), bytes);
    }
  }
};

// The killed add's process: opens the database in the directory given,
// arms the fault plan to end it at the nth call of one kind and adds the key.
// Arguments: directory, call kind, nth, operation, key.
int stopped_add(const std::vector<std::string>& arguments) {
  if (arguments.size() != 5) return 4;
  HkamPtr h = testdb::open_database(arguments[0]);
  if (h == nullptr) return 2;
  platform::fault::arm(static_cast<Call>(std::stoi(arguments[1])), std::stol(arguments[2]),
                       platform::fault::Action::kExit);
  return testdb::add_to(h.get(), arguments[4], std::stoi(arguments[3])) == 0 ? 0 : 3;
}

// A child adds one key with the fault plan set to end it at its Nth call of
// one kind, for every N until the add runs to its end. After each kill the
// database opens, every key stored before is found, and the killed add's key
// is either found or absent and can then be added.
TEST(LifecycleTest, AddKilledAtAnyStepLeavesEveryEntryFindable) {
  testdb::played_role(stopped_add);
  struct Scenario {
    const char* what;
    std::function<void(TestDb&, std::vector<std::string>&)> prepare;
    int operation;
    std::vector<Call> calls;
  };
  const std::vector<Scenario> scenarios = {
      {"the add that expands the index",
       [](TestDb& db, std::vector<std::string>& live) {
         for (int n = 0; n < 377; ++n) {
           live.push_back(key("USER", n));
           ASSERT_EQ(db.add(live.back(), kHkamAddNoScan), 0);
         }
         ASSERT_EQ(db.reorg(), 0);  // an old backup for the swap to remove
         ASSERT_TRUE(db.exists("BAK"));
       },
       kHkamAdd,
       {Call::kWrite, Call::kRename, Call::kRemove}},
      {"the add that takes over a deleted record",
       [](TestDb& db, std::vector<std::string>& live) {
         for (int n = 0; n < 20; ++n) {
           ASSERT_EQ(db.add(key("USER", n), kHkamAddNoScan), 0);
           if (n != 7) live.push_back(key("USER", n));
         }
         ASSERT_EQ(db.del(key("USER", 7)), 0);
       },
       kHkamAdd,
       {Call::kWrite}},
  };
  const std::string added_key = "LAST CALLER";
  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.what);
    TestDb db;
    std::vector<std::string> live;
    scenario.prepare(db, live);
    testdb::free_files_for_child(db);
    const std::string dir = db.file("IDX").substr(0, db.file("IDX").rfind('/'));
    const Snapshot before = Snapshot::take(db);
    for (const Call call : scenario.calls) {
      SCOPED_TRACE(static_cast<int>(call));
      int kills = 0;
      for (long nth = 1;; ++nth) {
        ASSERT_LT(nth, 200) << "the add never ran to its end";
        before.restore(db);
        const int status = testdb::run_role(
            stopped_add, {dir, std::to_string(static_cast<int>(call)), std::to_string(nth),
                          std::to_string(scenario.operation), added_key});
        HkamPtr check = db.another_handle();
        ASSERT_NE(check, nullptr) << "the database does not open after kill " << nth;
        for (const std::string& k : live) {
          ASSERT_EQ(operate(check.get(), kHkamReadKey, k), 0) << k << " after kill " << nth;
        }
        if (status == 0) {
          EXPECT_EQ(operate(check.get(), kHkamReadKey, added_key), 0);
          break;
        }
        ASSERT_EQ(status, platform::fault::kExitStatus);
        ++kills;
        const int found = operate(check.get(), kHkamReadKey, added_key);
        ASSERT_TRUE(found == 0 || found == -1) << found << " after kill " << nth;
        if (found == -1) {
          ASSERT_EQ(testdb::add_to(check.get(), added_key, scenario.operation), 0);
        }
        ASSERT_EQ(operate(check.get(), kHkamReadKey, added_key), 0);
        for (const std::string& k : live) {
          ASSERT_EQ(operate(check.get(), kHkamReadKey, k), 0) << k;
        }
      }
      EXPECT_GT(kills, 0);
    }
  }
}

}  // namespace
