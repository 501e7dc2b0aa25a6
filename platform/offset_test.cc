// Offsets past 2 GiB: the boards' formats name a byte of a file by a 32-bit
// unsigned offset, so every transfer, length, seek, truncation and lock
// reaches the last bytes below 4 GiB, also where the system's long is 32 bits.

#include <cstdint>
#include <string>

#include "gtest/gtest.h"
#include "platform/platform.h"
#include "testsupport/testsupport.h"

namespace {

struct Far {
  const char* name;
  std::uint32_t offset;
};

void PrintTo(const Far& far, std::ostream* os) {
  *os << far.name;
}

class OffsetTest : public testing::TestWithParam<Far> {
 protected:
  // True when another process can take an exclusive lock on [offset, +length).
  bool free_for_others(const std::string& path, std::uint32_t offset, std::uint32_t length) {
    const testsupport::RunResult probe =
        testsupport::run({testsupport::bin_path("lockhold"), path, std::to_string(offset),
                          std::to_string(length), "0"});
    EXPECT_TRUE(probe.status == 0 || probe.out.starts_with("failed")) << probe.out << probe.err;
    return probe.status == 0;
  }

  testsupport::TempDir dir_;
};

TEST_P(OffsetTest, EveryCallReachesTheOffset) {
  const std::uint32_t offset = GetParam().offset;
  const long long end = static_cast<long long>(offset) + 8;
  const std::string path = dir_.file("FAR.DAT");
  testsupport::write_file(path, "");
  platform::File file(platform::open_file(path, platform::Access::kReadWrite));
  ASSERT_TRUE(file.is_open()) << platform::error_text();
  const int fd = file.fd();

  // A file of holes up to the offset: no disk space is taken for them.
  const std::uint8_t written[8] = {'F', 'A', 'R', ' ', 'E', 'N', 'D', '.'};
  ASSERT_EQ(platform::write_at(fd, offset, written), 8) << platform::error_text();
  EXPECT_EQ(platform::length(fd), end);
  platform::FileId id{};
  EXPECT_EQ(platform::named_length(path, id), end);
  std::uint8_t read[8] = {};
  EXPECT_EQ(platform::read_at(fd, offset, read), 8);
  EXPECT_EQ(std::string(read, read + 8), "FAR END.");
  EXPECT_EQ(platform::seek(fd, 0, platform::Origin::kEnd), end);
  EXPECT_EQ(platform::seek(fd, -8, platform::Origin::kCurrent), offset);
  std::uint8_t again[8] = {};
  EXPECT_EQ(platform::read(fd, again), 8);
  EXPECT_EQ(std::string(again, again + 8), "FAR END.");

  // The lock covers those eight bytes and none before them.
  ASSERT_EQ(platform::lock_range(fd, offset, 8), 0) << platform::error_text();
  EXPECT_FALSE(free_for_others(path, offset + 7, 1));
  EXPECT_TRUE(free_for_others(path, offset - 8, 8));
  EXPECT_EQ(platform::unlock_range(fd, offset, 8), 0);
  EXPECT_TRUE(free_for_others(path, offset, 8));

  EXPECT_EQ(platform::truncate_file(fd, offset), 0) << platform::error_text();
  EXPECT_EQ(platform::length(fd), offset);
}

INSTANTIATE_TEST_SUITE_P(Offsets, OffsetTest,
                         testing::Values(Far{"AcrossTwoGiB", 0x7FFFFFFCu},
                                         Far{"AtTwoGiB", 0x80000000u},
                                         Far{"LastBytesBelowFourGiB", 0xFFFFFFF8u}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
