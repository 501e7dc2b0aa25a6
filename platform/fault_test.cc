// The fault plan acting on real calls: failing and short transfers, and the
// text form that test drivers pass to programs.

#include <cerrno>
#include <string>

#include "gtest/gtest.h"
#include "platform/fault.h"
#include "platform/platform.h"
#include "testsupport/testsupport.h"

namespace {

namespace fault = platform::fault;
using fault::Action;
using fault::Call;

// Arms rules on the process-wide plan, sends real transfers through them and checks results,
// counts and the bytes left on disk. The plan outlives a single test, so the fixture clears rules
// and counts before each one and the rules again afterwards. Each test can therefore name calls by
// their position from its own start.
std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fault::disarm_all();
    fault::reset_counts();
    path_ = dir_.file("data.bin");
  }
  void TearDown() override { fault::disarm_all(); }

  testsupport::TempDir dir_;
  std::string path_;
};

TEST_F(FaultTest, NthWriteFailsOnce) {
  platform::File file(platform::create_truncate(path_));
  fault::arm(Call::kWrite, 3, Action::kFail, ENOSPC);
  EXPECT_EQ(platform::write(file.fd(), bytes("a")), 1);
  EXPECT_EQ(platform::write(file.fd(), bytes("b")), 1);
  EXPECT_EQ(platform::write(file.fd(), bytes("c")), -1);
  EXPECT_EQ(platform::error_text(), "No space left on device");
  // The fourth write since the arming is past nth 3, and without every the rule stays quiet.
  EXPECT_EQ(platform::write(file.fd(), bytes("d")), 1);
  // A refused call counts too: four calls, though only three reached the file.
  EXPECT_EQ(fault::calls(Call::kWrite), 4);
  EXPECT_EQ(testsupport::read_file(path_), "abd");
}

TEST_F(FaultTest, ShortTransfersMoveHalfForReal) {
  platform::File file(platform::create_truncate(path_));
  fault::arm(Call::kWrite, 1, Action::kShort);
  EXPECT_EQ(platform::write(file.fd(), bytes("0123456789")), 5);
  EXPECT_EQ(testsupport::read_file(path_), "01234");

  ASSERT_EQ(platform::seek(file.fd(), 0, platform::Origin::kStart), 0);
  fault::arm(Call::kRead, 1, Action::kShort);
  std::uint8_t buffer[4];
  EXPECT_EQ(platform::read(file.fd(), buffer), 2);
  // The file holds five bytes and the short read took two of the four asked for, so this full read
  // of four finds only the last three.
  EXPECT_EQ(platform::read(file.fd(), buffer), 3);
  EXPECT_EQ(std::string(buffer, buffer + 3), "234");
}

TEST_F(FaultTest, TextStreamsReportFaultsOfTheirCalls) {
  testsupport::write_file(path_, "line\n");
  {
    fault::arm(Call::kRead, 1, Action::kFail);
    platform::TextReader reader;
    ASSERT_EQ(reader.open(path_), 0);
    char line[100];
    EXPECT_FALSE(reader.read_line(line));
    EXPECT_TRUE(reader.failed());
    EXPECT_EQ(fault::calls(Call::kOpen), 1);
  }
  struct Case {
    Action action;
    std::string_view text;
  };
  // The writer gathers its text, so either fault comes to light at close(). A short verdict sets
  // no error itself; the stream reports the missing bytes as a full disk.
  for (const Case k : {Case{Action::kFail, "Input/output error"},
                       Case{Action::kShort, "No space left on device"}}) {
    fault::arm(Call::kWrite, 1, k.action);
    platform::TextWriter writer;
    ASSERT_EQ(writer.create(path_), 0);
    EXPECT_EQ(writer.write("text\n"), 0);  // gathered, not yet written
    EXPECT_EQ(writer.close(), -1);
    EXPECT_EQ(platform::error_text(), k.text);
  }
}

TEST_F(FaultTest, ArmsFromText) {
  testsupport::write_file(path_, "0123456789");
  // The open just below is the first of its kind and passes; the second meets open:2. The second
  // write moves one byte of two, and every makes all three locks fail.
  ASSERT_EQ(fault::arm_from_text("write:2:short,lock:1:fail:EACCES:every,open:2:fail:ENOENT"), 0);
  platform::File file(platform::open_file(path_, platform::Access::kReadWrite));
  ASSERT_TRUE(file.is_open());
  EXPECT_EQ(platform::open_file(path_, platform::Access::kRead), -1);
  EXPECT_EQ(platform::last_error(), ENOENT);
  EXPECT_EQ(platform::write(file.fd(), bytes("ab")), 2);
  EXPECT_EQ(platform::write(file.fd(), bytes("cd")), 1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(platform::lock_range(file.fd(), 0, 1), -1);
    EXPECT_EQ(platform::last_error(), EACCES);
  }
  // Unlocking is a kind of its own, so the lock rule does not touch it.
  EXPECT_EQ(platform::unlock_range(file.fd(), 0, 1), 0);

  // A text with any fault arms none of its rules.
  fault::disarm_all();
  // In "read:1:exit,write:1:" the first rule is sound and only the second is bad; had the first
  // been armed, the read at the end would end the test process.
  for (const char* bad : {"write", "write:0:fail", "write:x:fail", "bogus:1:fail",
                          "write:1:explode", "write:1:fail:EWHAT", "read:1:exit,write:1:",
                          "write:1:fail,", "write:1:fail:", "write:1:fail:every:"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(fault::arm_from_text(bad), -1);
  }
  EXPECT_EQ(platform::write(file.fd(), bytes("ef")), 2);
  std::uint8_t buffer[4];
  EXPECT_EQ(platform::seek(file.fd(), 0, platform::Origin::kStart), 0);
  EXPECT_EQ(platform::read(file.fd(), buffer), 4);
}

}  // namespace
