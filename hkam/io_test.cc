/*
 * Checks the transfer, seek, create, report and lock functions against real files, by result, by
 * platform calls counted and by time taken. Most tests follow one course: make a file with known
 * bytes, arm a fault or reset the call counts, run one function, then compare its result with the
 * bytes and counts it left. Counts are reset after the setup, since opening and seeking would
 * otherwise be counted too. Bodies that print a report run through run_without_terminal, which
 * hands back the screen text and one int, so they fold their own checks into that int. The lock
 * tests run the same steps over the data and the index side from one table.
 */
#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hkam/testdb.h"
#include "platform/platform.h"

namespace {

using platform::fault::Action;
using platform::fault::Call;
using testdb::run_without_terminal;
using testdb::seconds_of;
using testdb::TestDb;

// The period 251 does not divide the 512-byte piece: byte 512 holds 10, not 0. A piece copied to
// the wrong place or moved twice therefore shows up in the comparison, which a period of 256 would
// hide.
std::vector<std::uint8_t> pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<std::uint8_t>(i % 251);
  return bytes;
}

class Io : public testdb::FaultFree {
 protected:
  testsupport::TempDir dir;
};

TEST_F(Io, ReadMovesPiecesOfAtMost512BytesAndStopsAtTheEnd) {
  struct Case {
    std::size_t file_size;
    long long start;
    std::size_t count;
    int result;
    long reads;
  };
  // A short read does not end the transfer; only a count reached or a read of 0 does. So 100 bytes
  // asked as 176 take a second read that finds the end, while 1536 bytes are complete after three
  // pieces and need no fourth.
  const Case cases[] = {
      {1000, 0, 1000, 1000, 2},  // 512, then 488
      {100, 0, 176, 100, 2},     // 100, then the end
      {100, 100, 176, 0, 1},     // at the end
      {100, 0, 0, 0, 0},         // nothing asked, no call
      {2000, 0, 1536, 1536, 3},
  };
  const std::string path = dir.file("data");
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> content = pattern(c.file_size);
    testsupport::write_file(path, std::span<const std::uint8_t>(content));
    platform::File file(platform::open_file(path, platform::Access::kRead));
    ASSERT_TRUE(file.is_open());
    ASSERT_EQ(platform::seek(file.fd(), c.start, platform::Origin::kStart), c.start);
    // The filler shows that READFILE leaves the bytes past its result alone: in the second case
    // bytes 100 to 175 must still be 0xEE.
    std::vector<std::uint8_t> buffer(c.count, 0xEE);
    platform::fault::reset_counts();
    EXPECT_EQ(READFILE(file.fd(), buffer), c.result) << c.file_size << " " << c.count;
    EXPECT_EQ(calls(Call::kRead), c.reads) << c.file_size << " " << c.count;
    const auto got = static_cast<std::size_t>(c.result);
    for (std::size_t i = 0; i < c.count; ++i) {
      const std::uint8_t expected = i < got ? content[static_cast<std::size_t>(c.start) + i] : 0xEE;
      ASSERT_EQ(buffer[i], expected) << i;
    }
  }
}

TEST_F(Io, ReadTriesAFailedPieceAgainAfterHalfASecond) {
  const std::vector<std::uint8_t> content = pattern(1000);
  testsupport::write_file(dir.file("data"), std::span<const std::uint8_t>(content));
  platform::File file(platform::open_file(dir.file("data"), platform::Access::kRead));
  std::vector<std::uint8_t> buffer(1000);
  // The first piece has moved 512 bytes when the second read fails. The retry must go on from
  // there with the remaining 488, which makes three reads and a buffer equal to the file.
  platform::fault::arm(Call::kRead, 2, Action::kFail);  // the second piece, once
  int result = 0;
  const double seconds = seconds_of([&] { result = READFILE(file.fd(), buffer); });
  EXPECT_EQ(result, 1000);
  EXPECT_EQ(calls(Call::kRead), 3);
  EXPECT_EQ(buffer, content);
  // Slightly under the 500 ms pause, to leave room for a coarse clock.
  EXPECT_GE(seconds, 0.45);
  EXPECT_LT(seconds, 2.0);
}

TEST_F(Io, WriteMovesEveryByteThroughShortAndFailedPieces) {
  struct Case {
    const char* name;
    Action action;
    bool armed;
    long writes;
  };
  // With 256 of the first 512 bytes written, 744 remain and go as 512 and 232, three writes in
  // all. A failed first piece moves nothing, so the same 512 bytes are sent again before the last
  // 488.
  const Case cases[] = {
      {"plain", Action::kFail, false, 2},
      {"first piece half written", Action::kShort, true, 3},
      {"first piece failed once", Action::kFail, true, 3},
  };
  const std::vector<std::uint8_t> content = pattern(1000);
  for (const Case& c : cases) {
    platform::File file(platform::create_truncate(dir.file("out")));
    ASSERT_TRUE(file.is_open());
    platform::fault::reset_counts();
    if (c.armed) platform::fault::arm(Call::kWrite, 1, c.action);
    EXPECT_EQ(WRITEFILE(file.fd(), content), 1000) << c.name;
    platform::fault::disarm_all();
    EXPECT_EQ(calls(Call::kWrite), c.writes) << c.name;
    // The total alone would not reveal a piece that was repeated or skipped after the fault; the
    // file's contents do.
    EXPECT_EQ(testsupport::read_bytes(dir.file("out")), content) << c.name;
  }
}

TEST_F(Io, SeekGivesZeroOrMinusOne) {
  testsupport::write_file(dir.file("data"), std::string_view("abcdef"));
  platform::File file(platform::open_file(dir.file("data"), platform::Access::kRead));
  // The result is 0 and not the new position 4; the byte read next proves where the descriptor
  // stands.
  EXPECT_EQ(SEEKFILE(file.fd(), 4, 0), 0);
  std::uint8_t byte = 0;
  EXPECT_EQ(READFILE(file.fd(), std::span(&byte, 1)), 1);
  EXPECT_EQ(byte, 'e');
  platform::fault::arm(Call::kSeek, 1, Action::kFail);
  EXPECT_EQ(SEEKFILE(file.fd(), 0, 0), -1);
}

// The positioned forms move the bytes at their offset in one call, whatever
// the descriptor's position; a failed transfer is tried again, a failed
// positioning is not, as a failed seek before a read ends the transfer.
TEST_F(Io, PositionedTransfersMoveTheirBytesInOneCallAndRetryOnlyTheTransfer) {
  const std::vector<std::uint8_t> content = pattern(2000);
  testsupport::write_file(dir.file("data"), std::span<const std::uint8_t>(content));
  platform::File file(platform::open_file(dir.file("data"), platform::Access::kReadWrite));
  ASSERT_TRUE(file.is_open());
  struct Case {
    const char* name;
    std::uint32_t offset;
    std::size_t count;
    Call armed;  // kCount_: nothing armed
    Action action;
    int result;
    long seeks, reads;
  };
  // Each read_at counts as one seek and one read. In the second case 100 bytes lie between 1900
  // and the end at 2000, and a second call at 2000 returns 0. In the half-moved case 500 bytes
  // arrive and the next call starts at offset 500. A refused positioning gives -1 before any read.
  const Case cases[] = {
      {"plain", 300, 1500, Call::kCount_, Action::kFail, 1500, 1, 1},
      {"short at the end", 1900, 176, Call::kCount_, Action::kFail, 100, 2, 2},
      {"at the end", 2000, 6, Call::kCount_, Action::kFail, 0, 1, 1},
      {"half moved, then the rest", 0, 1000, Call::kRead, Action::kShort, 1000, 2, 2},
      {"failed once, then moved", 0, 1000, Call::kRead, Action::kFail, 1000, 2, 2},
      {"positioning refused", 0, 1000, Call::kSeek, Action::kFail, -1, 1, 0},
  };
  for (const Case& c : cases) {
    // Puts the descriptor at a position that no case asks for, so a transfer that used it instead
    // of the offset would return the wrong bytes.
    ASSERT_EQ(platform::seek(file.fd(), 7, platform::Origin::kStart), 7);
    std::vector<std::uint8_t> buffer(c.count, 0xEE);
    platform::fault::reset_counts();
    if (c.armed != Call::kCount_) platform::fault::arm(c.armed, 1, c.action);
    EXPECT_EQ(READFILE_AT(file.fd(), c.offset, buffer), c.result) << c.name;
    platform::fault::disarm_all();
    EXPECT_EQ(calls(Call::kSeek), c.seeks) << c.name;
    EXPECT_EQ(calls(Call::kRead), c.reads) << c.name;
    // A result of -1 runs no iteration, so the refused case is judged by its result and counts
    // alone.
    for (int i = 0; i < c.result; ++i) {
      ASSERT_EQ(buffer[static_cast<std::size_t>(i)],
                content[c.offset + static_cast<std::size_t>(i)])
          << c.name << " " << i;
    }
  }
  const std::vector<std::uint8_t> text = pattern(700);
  // The first write moves 350 of the 700 bytes, and the rest must go to offset 1850, not to 1500
  // again.
  platform::fault::arm(Call::kWrite, 1, Action::kShort);
  EXPECT_EQ(WRITEFILE_AT(file.fd(), 1500, text), 700);
  platform::fault::arm(Call::kSeek, 1, Action::kFail);
  EXPECT_EQ(WRITEFILE_AT(file.fd(), 0, text), -1);
  platform::fault::disarm_all();
  std::vector<std::uint8_t> expected = content;
  // The write at 1500 ends at 2200 and so lengthens the file by 200 bytes. The refused write at
  // offset 0 must leave the start as it was, which the same comparison covers.
  expected.resize(2200);
  std::copy(text.begin(), text.end(), expected.begin() + 1500);
  EXPECT_EQ(testsupport::read_bytes(dir.file("data")), expected);
}

TEST_F(Io, CreateEmptiesAnExistingFileAndWaitsOutATransientRefusal) {
  const std::string path = dir.file("USER.NDX");
  testsupport::write_file(path, std::string_view("old contents"));
  // EACCES is not among the errors CREATEFILE treats as lasting, so it pauses one second and tries
  // again. The second attempt succeeds and empties the file.
  platform::fault::arm(Call::kCreate, 1, Action::kFail, EACCES);
  int fd = -1;
  const double seconds = seconds_of([&] { fd = CREATEFILE(path.c_str()); });
  platform::File file(fd);
  ASSERT_TRUE(file.is_open());
  EXPECT_EQ(calls(Call::kCreate), 2);
  EXPECT_GE(seconds, 0.9);
  EXPECT_EQ(testsupport::read_file(path), "");
}

// A refusal that does not pass is tried 32 times, one second apart, and then
// reported; the pauses are skipped, the clock counts them.
TEST_F(Io, CreateRefusedForGoodIsTriedThirtyTwoTimes) {
  const std::string path = dir.file("USER.NDX");
  const testdb::Screen screen = run_without_terminal([&] {
    platform::skip_pauses(true);
    // The last argument keeps the fault in force for every attempt, not just the first.
    platform::fault::arm(Call::kCreate, 1, Action::kFail, EACCES, true);
    platform::fault::reset_counts();
    const long start = platform::ticks();
    const int fd = CREATEFILE(path.c_str());
    const double waited =
        static_cast<double>(platform::ticks() - start) / platform::kTicksPerSecond;
    platform::fault::disarm_all();
    platform::skip_pauses(false);
    // 31 pauses of a second and the report's two.
    const bool paused = waited > 32.9 && waited < 33.5;
    // Only one int comes back from the child, so the attempt count is returned only when the other
    // two checks hold; 0 stands for either of them failing.
    return fd == -1 && paused ? static_cast<int>(calls(Call::kCreate)) : 0;
  });
  EXPECT_EQ(screen.result, 32);
  EXPECT_EQ(screen.text, "\n\nHKAM: Permission denied\nUnable to create: " + path + "\n\n");
}

// Each case runs in a child without a terminal; its screen is standard error.
TEST_F(Io, ReportsGoToTheScreenUnderTheTag) {
  // The report must show the name just as the caller spelled it, backslashes included.
  const std::string missing = dir.path() + "\\NO-SUCH-DIR\\USER.NDX";
  const std::string data = dir.file("data");
  testsupport::write_file(data, std::string_view("x"));
  struct Case {
    const char* name;
    std::function<int()> body;
    std::string screen;
  };
  const Case cases[] = {
      {"create in a missing directory: one attempt",
       [&] {
         platform::fault::reset_counts();
         // 99 marks a create that unexpectedly succeeded; otherwise the number of attempts is
         // returned, and 1 is expected.
         return CREATEFILE(missing.c_str()) == -1 ? static_cast<int>(calls(Call::kCreate)) : 99;
       },
       "\n\nHKAM: No such file or directory\nUnable to create: " + missing + "\n\n"},
      {"create without handles: one attempt",
       [&] {
         platform::fault::arm(Call::kCreate, 1, Action::kFail, EMFILE);
         platform::fault::reset_counts();
         return CREATEFILE(data.c_str()) == -1 ? static_cast<int>(calls(Call::kCreate)) : 99;
       },
       "\n\nHKAM: Too many open files\nUnable to create: " + data + "\n\n"},
      {"text that looks like a format is shown as it is",
       [&] {
         // No file call precedes this report, so the error that supplies its reason text has to be
         // set by hand.
         platform::set_last_error(EACCES);
         PRT_ERROR("HK%sAM", "Unable to create: %s", "C:\\100%s%n\\USER.NDX");
         return 1;
       },
       "\n\nHK%sAM: Permission denied\nUnable to create: C:\\100%s%n\\USER.NDX\n\n"},
  };
  for (const Case& c : cases) {
    testdb::Screen screen;
    const double seconds = seconds_of([&] { screen = run_without_terminal(c.body); });
    EXPECT_EQ(screen.result, 1) << c.name;
    EXPECT_EQ(screen.text, c.screen) << c.name;
    // The report's own pause, and no retry before it.
    EXPECT_GE(seconds, 1.9) << c.name;
    EXPECT_LT(seconds, 3.5) << c.name;
  }
}

// One side of the lock pair, with pointers to the handle's fields so that one test body can check
// either. The initialisers below are positional: a swapped offset and length would still compile,
// as both have the same type.
struct LockSide {
  const char* name;
  int (*lock)(struct HKAM*, std::uint32_t, std::uint32_t);
  void (*unlock)(struct HKAM*);
  int HKAM::*active;
  std::uint32_t HKAM::*offset;
  std::uint32_t HKAM::*length;
  bool data_file;
  std::uint32_t range;
};
const LockSide kSides[] = {
    {"data", LOCK_DAT, UNLOCK_DAT, &HKAM::DAT_LOCK_ACTIVE, &HKAM::DAT_LOCK_OFFSET,
     &HKAM::DAT_LOCK_LGTH, true, 176},
    {"index", LOCK_IDX, UNLOCK_IDX, &HKAM::IDX_LOCK_ACTIVE, &HKAM::IDX_LOCK_OFFSET,
     &HKAM::IDX_LOCK_LGTH, false, 6},
};

class Locks : public testdb::FaultFree {
 protected:
  TestDb db;
  // Gives the file whose range the side locks, so that a test can contend for it through a
  // descriptor of its own.
  std::string path_of(const LockSide& side) const {
    return side.data_file ? db.file("CTL") : db.file("IDX");
  }
};

TEST_F(Locks, WithoutRecordLockingNothingIsRecordedOrAskedFor) {
  struct HKAM* h = db.h();
  for (const LockSide& side : kSides) {
    // Recognisable values: if they survive, the lock function returned before recording anything.
    // Its result is still 0, so callers go on as if the lock were held.
    h->*side.offset = 7;
    h->*side.length = 9;
    platform::fault::reset_counts();
    EXPECT_EQ(side.lock(h, 0, side.range), 0) << side.name;
    EXPECT_EQ(h->*side.active, 0) << side.name;
    EXPECT_EQ(h->*side.offset, 7u) << side.name;
    EXPECT_EQ(h->*side.length, 9u) << side.name;
    side.unlock(h);
    EXPECT_EQ(calls(Call::kLock), 0) << side.name;
    EXPECT_EQ(calls(Call::kUnlock), 0) << side.name;
  }
}

TEST_F(Locks, WithRecordLockingTheRangeIsHeldUntilTheUnlock) {
  struct HKAM* h = db.h();
  h->RECORD_LOCKING = 1;
  for (const LockSide& side : kSides) {
    // This second open must conflict with the handle's lock although both belong to one process.
    // Classic POSIX record locks, owned by the process, would not do that, so the test relies on
    // lock_range keeping the two opens apart.
    platform::File other(platform::open_file(path_of(side), platform::Access::kReadWrite));
    EXPECT_EQ(side.lock(h, 0, side.range), 0) << side.name;
    EXPECT_EQ(h->*side.active, 1) << side.name;
    EXPECT_EQ(h->*side.offset, 0u) << side.name;
    EXPECT_EQ(h->*side.length, side.range) << side.name;
    // Probes both edges of the range: for the data side byte 175 is refused and byte 176 is free,
    // for the index side bytes 5 and 6.
    EXPECT_EQ(platform::lock_range(other.fd(), side.range - 1, 1), -1) << side.name;
    // The error code matters as well: take_range waits only on EACCES or EAGAIN and takes anything
    // else to mean that locks are unsupported.
    EXPECT_EQ(platform::last_error(), EACCES);
    EXPECT_EQ(platform::lock_range(other.fd(), side.range, 1), 0) << side.name;
    side.unlock(h);
    EXPECT_EQ(h->*side.active, 0) << side.name;
    EXPECT_EQ(platform::lock_range(other.fd(), 0, side.range), 0) << side.name;
    platform::fault::reset_counts();
    side.unlock(h);  // nothing recorded any more: no call
    EXPECT_EQ(calls(Call::kUnlock), 0) << side.name;
  }
}

TEST_F(Locks, FileSystemWithoutLocksRunsUnlocked) {
  struct HKAM* h = db.h();
  h->RECORD_LOCKING = 1;
  // The fault stays armed, so a second attempt would fail too and be counted. ENOLCK must end the
  // request at once, with result 0 and no lock recorded.
  platform::fault::arm(Call::kLock, 1, Action::kFail, ENOLCK, true);
  const double seconds = seconds_of([&] { EXPECT_EQ(LOCK_DAT(h, 0, 176), 0); });
  EXPECT_EQ(h->DAT_LOCK_ACTIVE, 0);
  EXPECT_EQ(calls(Call::kLock), 1);
  // Less than one 500 ms retry pause, so a single wait would fail the test.
  EXPECT_LT(seconds, 0.4);
}

TEST_F(Locks, RangeHeldElsewhereIsAskedForAgainUntilItIsFree) {
  struct HKAM* h = db.h();
  h->RECORD_LOCKING = 1;
  for (const LockSide& side : kSides) {
    // One held byte is enough to refuse the whole range. The hold has to end well within the 20
    // pauses of 500 ms, about 10 seconds, after which the lock function would give up with
    // kHkamLockFailed.
    testsupport::LockHolder holder(path_of(side), 0, 1, 1200);
    platform::fault::reset_counts();
    const double seconds = seconds_of([&] { EXPECT_EQ(side.lock(h, 0, side.range), 0); });
    EXPECT_EQ(h->*side.active, 1) << side.name;
    EXPECT_GE(calls(Call::kLock), 2) << side.name;
    // At least one refusal means at least one full pause before the range is granted.
    EXPECT_GE(seconds, 0.5) << side.name;
    EXPECT_LT(seconds, 5.0) << side.name;
    side.unlock(h);
  }
}

}  // namespace
