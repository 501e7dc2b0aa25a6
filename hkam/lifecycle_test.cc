// Several processes on one database: adds running at the same time under the
// locks, and a process killed at each write, link, rename and remove of an add.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "hkam/testdb.h"
#include "platform/fault.h"

namespace {

using platform::fault::Call;
using testdb::operate;
using testdb::TestDb;

std::string key(const char* prefix, int n) {
  return std::string(prefix) + " " + std::to_string(n);
}

// A pipe as a starting gate: wait() returns once every process that holds
// the writing end has dropped it.
class Gate {
 public:
  Gate() { EXPECT_EQ(::pipe(fds_), 0); }
  ~Gate() {
    ::close(fds_[0]);
    drop_writer();
  }
  void drop_writer() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }
  void wait() {
    char sink;
    while (::read(fds_[0], &sink, 1) > 0) {
    }
  }

 private:
  int fds_[2] = {-1, -1};
};

TEST(LifecycleTest, ConcurrentAddsAcrossTheFillLimitAreAllFound) {
  TestDb db;
  std::vector<std::string> keys;
  for (int n = 0; n < 370; ++n) {
    keys.push_back(key("BASE", n));
    ASSERT_EQ(db.add(keys.back(), kHkamAddNoScan), 0);
  }
  for (const char* prefix : {"LEFT", "RIGHT"}) {
    for (int n = 0; n < 10; ++n) {
      keys.push_back(key(prefix, n));
    }
  }
  Gate start;  // both children add at once
  Gate done;   // both read only once both have added
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const auto child = [&](const char* prefix) {
    return [&, prefix] {
      start.drop_writer();
      ::close(ready[0]);
      int failures = 0;
      {
        // Opened before either adds: one of the two then meets an index that
        // the other has replaced.
        HkamPtr h = db.another_handle(/*record_locking=*/true);
        if (h == nullptr) return 100;
        start.wait();
        for (int n = 0; n < 10; ++n) {
          if (testdb::add_to(h.get(), key(prefix, n)) != 0) ++failures;
        }
      }
      const char byte = 1;
      if (::write(ready[1], &byte, 1) != 1) return 100;
      done.drop_writer();
      done.wait();
      HkamPtr again = db.another_handle(/*record_locking=*/true);
      if (again == nullptr) return 100;
      for (const std::string& k : keys) {
        failures += operate(again.get(), kHkamReadKey, k) == 0 ? 0 : 1;
      }
      return std::min(failures, 99);
    };
  };
  const int left = testdb::start_child(child("LEFT"));
  const int right = testdb::start_child(child("RIGHT"));
  ::close(ready[1]);
  start.drop_writer();
  char byte;
  int added = 0;
  while (added < 2 && ::read(ready[0], &byte, 1) == 1) {
    ++added;
  }
  ::close(ready[0]);
  done.drop_writer();
  EXPECT_EQ(testdb::wait_child(left), 0);
  EXPECT_EQ(testdb::wait_child(right), 0);

  EXPECT_EQ(db.bytes("IDX").size(), 12108u);
  EXPECT_EQ(db.bytes("BAK").size(), 3024u);
  EXPECT_EQ(db.count(), 390);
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

// A child adds one key with the fault plan set to end it at its Nth call of
// one kind, for every N until the add runs to its end. After each kill the
// database opens, every key stored before is found, and the killed add's key
// is either found or absent and can then be added.
TEST(LifecycleTest, AddKilledAtAnyStepLeavesEveryEntryFindable) {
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
    const Snapshot before = Snapshot::take(db);
    for (const Call call : scenario.calls) {
      SCOPED_TRACE(static_cast<int>(call));
      int kills = 0;
      for (long nth = 1;; ++nth) {
        ASSERT_LT(nth, 200) << "the add never ran to its end";
        before.restore(db);
        const int status = testdb::run_child([&] {
          HkamPtr h = db.another_handle();
          if (h == nullptr) return 2;
          platform::fault::arm(call, nth, platform::fault::Action::kExit);
          return testdb::add_to(h.get(), added_key, scenario.operation) == 0 ? 0 : 3;
        });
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
