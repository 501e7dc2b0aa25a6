// Several processes on one database where only POSIX systems hold the
// premise: adds running at the same time under the locks, and a reader that
// may not write the files, each with the index held open across another
// process's rebuild (Windows replaces no file that is open anywhere).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hkam/testdb.h"
#include "platform/platform.h"

namespace {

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

// A handle opened for reading only by a user who may not write the files
// reads on after another process has rebuilt the index under it: the new
// base.IDX is opened for reading only too. Root, whom permission bits do not
// stop, reads as the user nobody; any other user rebuilds with the files made
// writable for the while.
TEST(LifecycleTest, ReaderThatMayNotWriteFollowsARebuild) {
  constexpr int kCannotDropRoot = 77;
  constexpr int kMayWrite = 78;
  struct Rebuild {
    const char* what;
    int operation;  // what the other process does before its last add
  };
  const Rebuild rebuilds[] = {
      {"reorganisation", kHkamReorg},
      {"expansion", kHkamAddNoScan},  // the 378th add grows the index
  };
  for (const Rebuild& rebuild : rebuilds) {
    SCOPED_TRACE(rebuild.what);
    TestDb db;
    for (int n = 0; n < 377; ++n) {
      ASSERT_EQ(db.add(key("USER", n), kHkamAddNoScan), 0);
    }
    // The rebuilder's handle stays open for writing; the files become read-only.
    const std::string dir = db.file("IDX").substr(0, db.file("IDX").rfind('/'));
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    for (const char* ext : {"CTL", "IDX"}) {
      ASSERT_EQ(::chmod(db.file(ext).c_str(), 0444), 0);
    }
    Gate opened;   // the reader has its index open and has read through it
    Gate rebuilt;  // the index is rebuilt, a key added and the new file read-only
    const int reader = testdb::start_child([&] {
      rebuilt.drop_writer();
      if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
        return kCannotDropRoot;
      }
      if (const int fd = platform::open_file(db.file("IDX"), platform::Access::kReadWrite);
          fd >= 0) {
        platform::close(fd);
        return kMayWrite;
      }
      HkamPtr h = make_hkam();
      db.configure(h.get());
      if (HKAM_OPEN_READ_ONLY(h.get()) != 0) return 2;
      if (operate(h.get(), kHkamReadKey, key("USER", 5)) != 0) return 3;
      opened.drop_writer();
      rebuilt.wait();
      const int found = operate(h.get(), kHkamReadKey, "AFTER THE REBUILD");
      if (found != 0) return found < 0 ? 10 - found : 4;  // 11: not found, 12: I/O failed
      if (!platform::same_file(h->IDX_HANDLE, db.file("IDX"))) return 5;
      for (int n = 0; n < 378; ++n) {
        if (n != 377 || rebuild.operation == kHkamAddNoScan) {
          if (operate(h.get(), kHkamReadKey, key("USER", n)) != 0) return 6;
        }
      }
      return 0;
    });
    opened.drop_writer();
    opened.wait();
    for (const char* ext : {"CTL", "IDX"}) {
      EXPECT_EQ(::chmod(db.file(ext).c_str(), 0644), 0);
    }
    const int rebuilt_by =
        rebuild.operation == kHkamReorg ? db.reorg() : db.add(key("USER", 377), kHkamAddNoScan);
    EXPECT_EQ(rebuilt_by, 0);
    EXPECT_TRUE(db.exists("BAK"));
    EXPECT_EQ(db.add("AFTER THE REBUILD"), 0);
    for (const char* ext : {"CTL", "IDX"}) {
      EXPECT_EQ(::chmod(db.file(ext).c_str(), 0444), 0);
    }
    rebuilt.drop_writer();
    const int status = testdb::wait_child(reader);
    if (status == kCannotDropRoot) GTEST_SKIP() << "root cannot become the user nobody here";
    if (status == kMayWrite) GTEST_SKIP() << "this user may write files of mode 0444";
    EXPECT_EQ(status, 0);
  }
}

}  // namespace

namespace {

// Closes standard input for a test and gives it back at the end, also when
// the test stops early.
class StandardInputClosed {
 public:
  StandardInputClosed() : saved_(::dup(0)) { ::close(0); }
  ~StandardInputClosed() {
    if (saved_ >= 0) {
      ::dup2(saved_, 0);
      ::close(saved_);
    }
  }
  StandardInputClosed(const StandardInputClosed&) = delete;
  StandardInputClosed& operator=(const StandardInputClosed&) = delete;
  bool saved() const { return saved_ >= 0; }

 private:
  int saved_;
};

// A program started with its standard input closed gets descriptor 0 for the
// first file it opens, here the index: the database opens on it, and the
// rebuild, which lets that descriptor go before it makes base.NDX, gets 0 for
// base.NDX in turn. Both are files like any other.
TEST(LifecycleTest, DescriptorZeroIsAFileLikeAnyOther) {
  TestDb db;
  for (int n = 0; n < 20; ++n) {
    ASSERT_EQ(db.add(key("CALLER", n)), 0);
  }
  db.close();
  const StandardInputClosed closed;
  ASSERT_TRUE(closed.saved());
  ASSERT_EQ(HKAM(kHkamOpen, db.h()), 0);
  EXPECT_EQ(db.h()->IDX_HANDLE, 0);
  EXPECT_EQ(db.read(key("CALLER", 7)), 0);
  EXPECT_EQ(db.reorg(), 0);
  EXPECT_TRUE(db.exists("BAK"));
  EXPECT_FALSE(db.exists("NDX"));
  EXPECT_EQ(db.add(key("CALLER", 20)), 0);
  for (int n = 0; n <= 20; ++n) {
    EXPECT_EQ(db.read(key("CALLER", n)), 0) << n;
  }
  EXPECT_EQ(HKAM(kHkamClose, db.h()), 0);
}

}  // namespace
