// Byte-range locks against a real second process, and the open-file
// ownership that lets a lock survive other opens and closes of its file.

#include <string>

#include "gtest/gtest.h"
#include "platform/platform.h"
#include "testsupport/testsupport.h"

namespace {

constexpr std::uint32_t kWholeFile = 0x7FFFFFFF;

class LockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("MESSAGE.CTL");
    testsupport::write_file(path_, std::string(128, '\0'));
  }

  // True when another process can take an exclusive lock on [offset, +length).
  bool free_for_others(std::uint32_t offset, std::uint32_t length) {
    const testsupport::RunResult probe =
        testsupport::run({testsupport::bin_path("lockhold"), path_, std::to_string(offset),
                          std::to_string(length), "0"});
    EXPECT_TRUE(probe.status == 0 || probe.out.starts_with("failed")) << probe.out << probe.err;
    return probe.status == 0;
  }

  platform::File open_rw() {
    return platform::File(platform::open_file(path_, platform::Access::kReadWrite));
  }

  testsupport::TempDir dir_;
  std::string path_;
};

TEST_F(LockTest, HeldLockIsRefusedUntilReleased) {
  platform::File file = open_rw();
  ASSERT_TRUE(file.is_open());
  testsupport::LockHolder holder(path_, 0, kWholeFile);
  EXPECT_EQ(platform::lock_range(file.fd(), 0, kWholeFile), -1);
  EXPECT_EQ(platform::error_text(), "Permission denied");
  EXPECT_EQ(platform::lock_range(file.fd(), 64, 6), -1);
  holder.release();
  EXPECT_EQ(platform::lock_range(file.fd(), 0, kWholeFile), 0);
  EXPECT_FALSE(free_for_others(100, 1));
  EXPECT_EQ(platform::unlock_range(file.fd(), 0, kWholeFile), 0);
  EXPECT_TRUE(free_for_others(100, 1));
}

TEST_F(LockTest, RangesConflictOnlyWhereTheyOverlap) {
  platform::File file = open_rw();
  ASSERT_TRUE(file.is_open());
  {
    // A byte far past the end of the file still lies inside the whole file.
    testsupport::LockHolder holder(path_, 1000000, 1);
    EXPECT_EQ(platform::lock_range(file.fd(), 0, kWholeFile), -1);
    EXPECT_EQ(platform::lock_range(file.fd(), 0, 176), 0);
  }
  EXPECT_TRUE(free_for_others(176, 6));
  EXPECT_FALSE(free_for_others(175, 6));
  EXPECT_EQ(platform::lock_range(file.fd(), 0, 0), -1);  // no empty ranges
}

TEST_F(LockTest, LockBelongsToItsOpenFile) {
  platform::File locked = open_rw();
  ASSERT_EQ(platform::lock_range(locked.fd(), 0, 6), 0);

  // Another open file in this very process is refused like another process...
  platform::File other = open_rw();
  EXPECT_EQ(platform::lock_range(other.fd(), 0, 6), -1);
  EXPECT_EQ(platform::error_text(), "Permission denied");
  // ...and closing it leaves the first file's lock in place.
  EXPECT_EQ(other.close(), 0);
  EXPECT_FALSE(free_for_others(0, 6));

  EXPECT_EQ(locked.close(), 0);
  EXPECT_TRUE(free_for_others(0, 6));
}

TEST_F(LockTest, SharedLockNeedsOnlyReadAccessAndExcludesWriters) {
  platform::File reader(platform::open_file(path_, platform::Access::kRead));
  ASSERT_TRUE(reader.is_open());
  EXPECT_EQ(platform::lock_range(reader.fd(), 0, 6), -1);  // exclusive needs write access
  ASSERT_EQ(platform::lock_range_shared(reader.fd(), 0, 6), 0);
  platform::File second(platform::open_file(path_, platform::Access::kRead));
  EXPECT_EQ(platform::lock_range_shared(second.fd(), 0, 6), 0);  // readers share
  EXPECT_FALSE(free_for_others(0, 6));
  EXPECT_EQ(platform::unlock_range(second.fd(), 0, 6), 0);
  EXPECT_EQ(platform::unlock_range(reader.fd(), 0, 6), 0);
  EXPECT_TRUE(free_for_others(0, 6));
  {
    testsupport::LockHolder holder(path_, 0, 6);
    EXPECT_EQ(platform::lock_range_shared(reader.fd(), 0, 6), -1);
    EXPECT_EQ(platform::error_text(), "Permission denied");
  }
  EXPECT_EQ(platform::lock_range_shared(reader.fd(), 0, 6), 0);
}

}  // namespace
