// Whole runs under contention and failure: posters at once, also from a
// directory where the probe file cannot be made, a lock held by another
// process, failed and short writes in the middle of a posting, and the system
// calls that one posting makes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "helomat/board_test.h"
#include "platform/fault.h"

namespace {

using board_test::Board;
using board_test::kBanner;
using board_test::kPostArgs;

const std::string kCtl = "MAIL/PRIVATE/MESSAGE.CTL";
const std::string kText42 = "MAIL/PRIVATE/ZQMSGS/00042.MSG";
const std::string kLog = "LOGS/helomat.log";

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(Concurrency, TwoPostersGetConsecutiveNumbers) {
  Board board;
  testsupport::RunOptions options = board.options();
  testsupport::Process first(board.argv(kPostArgs), options);
  testsupport::Process second(board.argv(kPostArgs), options);
  const auto a = first.wait();
  const auto b = second.wait();
  ASSERT_EQ(a.status, 0) << a.out;
  ASSERT_EQ(b.status, 0) << b.out;
  const std::string ctl = board.get(kCtl);
  ASSERT_EQ(ctl.size(), 5u * 128u);
  EXPECT_EQ(board_test::field_s16(ctl, 3 * 128 + 1), 42);
  EXPECT_EQ(board_test::field_s16(ctl, 4 * 128 + 1), 43);
  EXPECT_TRUE(board.exists(kText42));
  EXPECT_TRUE(board.exists("MAIL/PRIVATE/ZQMSGS/00043.MSG"));
  EXPECT_EQ(board.get(kLog).size(), 2u * 74u);
}

// A node's current directory where the probe file cannot be made: read-only,
// and, for a user whom permissions do not stop (root), also holding a
// directory of the probe's name. Returns its path.
std::string probe_proof_directory(const Board& board) {
  const std::string dir = board.path("NODE");
  testsupport::make_dir(dir);
  if (::geteuid() == 0) testsupport::make_dir(dir + "/@@$work$.{x}");
  EXPECT_EQ(::chmod(dir.c_str(), 0555), 0);
  const int fd = ::open((dir + "/@@$work$.{x}").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  EXPECT_LT(fd, 0) << "the probe file can be made in " << dir;
  if (fd >= 0) ::close(fd);
  return dir;
}

// A posting run while another process holds MESSAGE.CTL for a second: it
// waits for the lock, then posts.
void expect_post_waits_for_held_base(const Board& board, const testsupport::RunOptions& options) {
  testsupport::LockHolder holder(board.path(kCtl), 0, 0x7FFFFFFF, 1000);
  const auto start = std::chrono::steady_clock::now();
  const auto r = testsupport::run(board.argv(kPostArgs), options);
  EXPECT_EQ(r.out, kBanner);
  EXPECT_EQ(r.status, 0);
  EXPECT_GT(seconds_since(start), 0.8) << "the run did not wait for the lock";
}

// Without a probe file locking stays on: a run waits for the holder of
// MESSAGE.CTL, and sixteen posters at once each get a number of their own.
TEST(Concurrency, PostersInADirectoryWithoutProbeFileStillLock) {
  Board board;
  std::vector<std::string> callers;
  std::vector<board_test::Caller> users = {{"JO BLOGGS", 'V'}};
  for (char c = 'A'; c < 'A' + 16; ++c) {
    callers.push_back(std::string("CALLER") + c + " BLOGGS");
    users.push_back({callers.back(), 'V'});
  }
  board.users(users);
  testsupport::RunOptions options = board.options();
  options.cwd = probe_proof_directory(board);

  expect_post_waits_for_held_base(board, options);

  std::vector<std::unique_ptr<testsupport::Process>> posters;
  for (std::size_t i = 0; i < callers.size(); ++i) {
    testsupport::RunOptions own = options;
    own.set_env.push_back(board.add_home("ZQ" + std::to_string(i), callers[i]));
    posters.push_back(std::make_unique<testsupport::Process>(board.argv(kPostArgs), own));
  }
  for (auto& poster : posters) {
    const auto r = poster->wait();
    EXPECT_EQ(r.status, 0) << r.out;
  }
  const std::string ctl = board.get(kCtl);
  EXPECT_EQ(ctl.size(), (4u + 16u) * 128u);
  EXPECT_EQ(board_test::number_at(ctl, ctl.size() / 128 - 1), 42 + 16);
  const std::map<std::string, int> headers = board_test::check_new_headers(board, 4);
  for (const std::string& caller : callers) {
    EXPECT_EQ(headers.count(caller) ? headers.at(caller) : 0, 1) << caller;
  }
  EXPECT_EQ(board.get(kLog).size(), 17u * 74u);
}

// What stands at the probe's name in a node's current directory is never
// written through: a symbolic link is not followed (its file keeps its bytes,
// a dangling one's target is not made, the link stays), and a second name of
// another file leaves that file's bytes as they were. The run posts with
// locking on: it waits for the holder of MESSAGE.CTL.
TEST(Probe, NothingIsWrittenThroughWhatStandsAtItsName) {
  struct Case {
    const char* name;
    std::function<void(const std::string& probe, const std::string& other)> make;
    bool link_stays;  // the probe's name is still there after the run
  };
  const Case cases[] = {
      {"symbolic link to a file",
       [](const std::string& probe, const std::string& other) {
         testsupport::write_file(other, "the sysop's own bytes\r\n");
         ASSERT_EQ(::symlink(other.c_str(), probe.c_str()), 0);
       },
       true},
      {"dangling symbolic link",
       [](const std::string& probe, const std::string& other) {
         ASSERT_EQ(::symlink(other.c_str(), probe.c_str()), 0);
       },
       true},
      {"second name of a file",
       [](const std::string& probe, const std::string& other) {
         testsupport::write_file(other, "the sysop's own bytes\r\n");
         ASSERT_EQ(::link(other.c_str(), probe.c_str()), 0);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board board;
    const std::string node = board.path("NODE");
    testsupport::make_dir(node);
    const std::string probe = node + "/@@$work$.{x}";
    const std::string other = board.path("OTHER.DAT");
    c.make(probe, other);
    const bool other_existed = testsupport::file_exists(other);
    testsupport::RunOptions options = board.options();
    options.cwd = node;
    expect_post_waits_for_held_base(board, options);
    EXPECT_EQ(board.get(kCtl).size(), 4u * 128u);
    EXPECT_TRUE(board.exists(kText42));
    if (other_existed) {
      EXPECT_EQ(board.get("OTHER.DAT"), "the sysop's own bytes\r\n");
    } else {
      EXPECT_FALSE(testsupport::file_exists(other)) << "made through the dangling link";
    }
    struct stat st;
    EXPECT_EQ(::lstat(probe.c_str(), &st) == 0, c.link_stays);
  }
}

// The next message's text has a name known in advance, in a folder that every
// node writes. A symbolic link left at that name is not written through:
// the file it names keeps its bytes, a dangling one's target is not made,
// and the posting is refused at the text as one that cannot be created, with
// the link left for the sysop to see.
TEST(Links, AMessageTextIsNotWrittenThroughASymbolicLinkAtItsName) {
  for (const bool target_exists : {true, false}) {
    SCOPED_TRACE(target_exists ? "link to a file" : "dangling link");
    Board board;
    const std::string before = board.get(kCtl);
    const std::string other = board.path("OTHER.DAT");
    if (target_exists) testsupport::write_file(other, "the sysop's own bytes\r\n");
    const std::string text = board.path(kText42);
    ASSERT_EQ(::symlink(other.c_str(), text.c_str()), 0);
    const auto r = board.run(kPostArgs);
    EXPECT_EQ(r.out,
              kBanner + "  HELOMAT:  Can not open =>  C:\\MAIL\\PRIVATE\\ZQMSGS\\00042.MSG \a\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Too many levels of symbolic links"), std::string::npos) << r.err;
    if (target_exists) {
      EXPECT_EQ(board.get("OTHER.DAT"), "the sysop's own bytes\r\n");
    } else {
      EXPECT_FALSE(testsupport::file_exists(other)) << "made through the dangling link";
    }
    struct stat st;
    EXPECT_EQ(::lstat(text.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(board.get(kCtl), before);
    EXPECT_FALSE(board.exists(kLog));
  }
}

#ifndef _WIN32
// What else another user of the folder may leave at the next text's name is
// judged on the file opened, before anything is emptied: a second name (hard
// link) of a file elsewhere, which Linux lets anyone make where
// fs.protected_hardlinks is 0, keeps that file's bytes, and a named pipe,
// which would take the text and keep none of it, is not written into. The
// posting is refused at the text, MESSAGE.CTL as it was.
TEST(Links, AMessageTextIsNotWrittenIntoASecondNameOrANamedPipeAtItsName) {
  for (const bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "named pipe" : "second name of a file");
    Board board;
    const std::string before = board.get(kCtl);
    const std::string other = board.path("OTHER.DAT");
    const std::string text = board.path(kText42);
    if (fifo) {
      ASSERT_EQ(::mkfifo(text.c_str(), 0660), 0);
    } else {
      testsupport::write_file(other, "the sysop's own bytes\r\n");
      ASSERT_EQ(::link(other.c_str(), text.c_str()), 0);
    }
    const auto r = board.run(kPostArgs);
    EXPECT_EQ(r.out,
              kBanner + "  HELOMAT:  Can not open =>  C:\\MAIL\\PRIVATE\\ZQMSGS\\00042.MSG \a\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(fifo ? "Is a named pipe, not a regular file"
                              : "Is a second name of another file (a hard link)"),
              std::string::npos)
        << r.err;
    if (!fifo) {
      EXPECT_EQ(board.get("OTHER.DAT"), "the sysop's own bytes\r\n");
    }
    EXPECT_EQ(board.get(kCtl), before);
    EXPECT_FALSE(board.exists(kLog));
  }
}

// A log that is a named pipe no process reads is refused at once rather than
// waited for: the message stays posted without its line, as when the log
// cannot be opened. A pipe that a process reads gets the line.
TEST(Links, ALogThatIsANamedPipeNoProcessReadsIsRefusedAtOnce) {
  Board board;
  const std::string log = board.path(kLog);
  ASSERT_EQ(::mkfifo(log.c_str(), 0660), 0);
  testsupport::RunOptions options = board.options();
  options.timeout_seconds = 20;
  const auto start = std::chrono::steady_clock::now();
  const auto r = board.run(kPostArgs, options);
  EXPECT_LT(seconds_since(start), 10.0);
  EXPECT_EQ(r.out, kBanner + "  HELOMAT:  Can not open =>  C:\\LOGS\\helomat.log \a\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Is a named pipe that no process reads"), std::string::npos) << r.err;
  EXPECT_EQ(board.get(kCtl).size(), 4u * 128u);
  EXPECT_TRUE(board.exists(kText42));

  // A reader, opened without waiting for a writer: the line reaches it.
  const int reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK);
  if (reader < 0) {
    ADD_FAILURE() << "cannot open the pipe for reading";
    return;
  }
  const auto second = board.run(kPostArgs, options);
  EXPECT_EQ(second.out, kBanner);
  EXPECT_EQ(second.status, 0);
  std::string line(200, '\0');
  const ssize_t got = ::read(reader, line.data(), line.size());
  ::close(reader);
  line.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  EXPECT_EQ(line.size(), 74u) << line;
}
#endif

TEST(Locks, HeldMessageBaseEndsInErrorFiveAfterItsRetries) {
  Board board;
  const std::string before = board.get(kCtl);
  testsupport::LockHolder holder(board.path(kCtl), 0, 0x7FFFFFFF);
  const auto start = std::chrono::steady_clock::now();
  const auto r = board.run(kPostArgs);
  const double waited = seconds_since(start);
  EXPECT_EQ(
      r.out,
      kBanner + "  HELOMAT:  Unable to LOCK and Update =>  C:\\MAIL\\PRIVATE\\MESSAGE.CTL \a\n");
  EXPECT_EQ(r.status, 1);
  // 20 waits of 9 ticks at 18.2065 ticks a second.
  EXPECT_GT(waited, 9.5);
  EXPECT_LT(waited, 14.0);
  EXPECT_EQ(board.get(kCtl), before);
  EXPECT_FALSE(board.exists(kText42));
  EXPECT_FALSE(board.exists(kLog));
}

TEST(Locks, RunWaitsForAHolderThatLetsGo) {
  Board board;
  testsupport::LockHolder holder(board.path(kCtl), 0, 0x7FFFFFFF, 3000);
  const auto start = std::chrono::steady_clock::now();
  const auto r = board.run(kPostArgs);
  EXPECT_EQ(r.out, kBanner);
  EXPECT_EQ(r.status, 0);
  EXPECT_GT(seconds_since(start), 2.5);
  EXPECT_EQ(board.get(kCtl).size(), 512u);
}

// The log is locked after the message is posted: a log that another node
// keeps locked leaves the message in the base, and the log as it was.
TEST(Locks, HeldLogEndsInErrorFiveWithTheMessagePosted) {
  Board board;
  const std::string earlier = "an earlier line\r\n";
  board.put(kLog, earlier);
  testsupport::LockHolder holder(board.path(kLog), 0, 0x7FFFFFFF);
  const auto start = std::chrono::steady_clock::now();
  const auto r = board.run(kPostArgs);
  EXPECT_EQ(r.out,
            kBanner + "  HELOMAT:  Unable to LOCK and Update =>  C:\\LOGS\\helomat.log \a\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_GT(seconds_since(start), 9.5);
  EXPECT_EQ(board.get(kCtl).size(), 512u);
  EXPECT_EQ(board.get(kText42), board_test::welcome_text("JO"));
  EXPECT_EQ(board.get(kLog), earlier);
}

// Where the file system has no byte-range locks (the probe's trial lock is
// refused as unsupported) no lock is tried at all: a MESSAGE.CTL and a log
// that another process holds locked are written at once, as on DOS without
// its sharing service.
TEST(Locks, WithoutLockSupportNothingIsWaitedFor) {
  Board board;
  board.put(kLog, "");
  testsupport::LockHolder base_holder(board.path(kCtl), 0, 0x7FFFFFFF);
  testsupport::LockHolder log_holder(board.path(kLog), 0, 0x7FFFFFFF);
  testsupport::RunOptions extra;
  extra.set_env = {"HELOMAT_FAULTS=lock:1:fail:ENOLCK"};
  const auto start = std::chrono::steady_clock::now();
  const auto r = board.run(kPostArgs, extra, "helomat_fault");
  EXPECT_EQ(r.out, kBanner);
  EXPECT_EQ(r.status, 0);
  EXPECT_LT(seconds_since(start), 5.0) << "the run waited for a lock";
  EXPECT_EQ(board.get(kCtl).size(), 512u);
  EXPECT_TRUE(board.exists(kText42));
  EXPECT_EQ(board.get(kLog).size(), 74u);
}

// ---------------------------------------------------------------- faults

struct Fault {
  const char* name;
  std::string plan;  // HELOMAT_FAULTS
  std::string line;  // after the banner
  bool posted;       // the message stays posted (a failure after the header)
  std::function<void(const Board&)> setup = nullptr;
  int log_bytes = 0;  // of a posted message: the log's length, -1 no log made
};

void PrintTo(const Fault& f, std::ostream* os) {
  *os << f.name;
}

class FaultTest : public testing::TestWithParam<Fault> {};

TEST_P(FaultTest, FailedPostingLeavesTheBaseAsItWas) {
  const Fault& f = GetParam();
  Board board;
  if (f.setup) f.setup(board);
  const std::string before = board.get(kCtl);
  testsupport::RunOptions extra;
  extra.set_env = {"HELOMAT_FAULTS=" + f.plan};
  const auto r = board.run(kPostArgs, extra, "helomat_fault");
  EXPECT_EQ(r.out, kBanner + f.line);
  EXPECT_EQ(r.status, 1);
  if (f.posted) {
    EXPECT_EQ(board.get(kCtl).size(), before.size() + 128);
    EXPECT_TRUE(board.exists(kText42));
    // No part of a line that could not be written whole stays in the log.
    if (f.log_bytes < 0) {
      EXPECT_FALSE(board.exists(kLog));
    } else {
      EXPECT_EQ(board.get(kLog).size(), static_cast<std::size_t>(f.log_bytes));
    }
  } else {
    EXPECT_EQ(board.get(kCtl), before);
    EXPECT_FALSE(board.exists(kText42));
    EXPECT_FALSE(board.exists(kLog));
  }
}

// The calls of a posting, in order. Opens: ZQ.CNF, ZQUSER.BBS, USER.IDX,
// USER.CTL, the template, ZQMDIR.BBS, MESSAGE.CTL, the template again, the
// log. Creates: the probe file, the message text. Reads: one each of ZQ.CNF,
// ZQUSER.BBS, an index slot, a user record and the template (at its check,
// which refuses a directory), two of ZQMDIR.BBS, the last header, the
// template. Seeks: an index slot, a user record, the last header. Writes: the
// message text (gathered and written once at its close), the header, the log
// line. Closes: the probe file, ZQ.CNF, ZQUSER.BBS, USER.CTL, USER.IDX, the
// template at its check, ZQMDIR.BBS, the message text, the template,
// MESSAGE.CTL, the log.
INSTANTIATE_TEST_SUITE_P(
    Plans, FaultTest,
    testing::Values(
        Fault{"HeaderWriteFails", "write:2:fail:ENOSPC",
              "  HELOMAT:  Can not open =>  C:\\MAIL\\PRIVATE\\MESSAGE.CTL \a\n", false},
        Fault{"HeaderWriteShort", "write:2:short",
              "  HELOMAT:  Can not open =>  C:\\MAIL\\PRIVATE\\MESSAGE.CTL \a\n", false},
        Fault{"TextWriteFails", "write:1:fail:ENOSPC",
              "  HELOMAT:  Can not open =>  C:\\MAIL\\PRIVATE\\ZQMSGS\\00042.MSG \a\n", false},
        Fault{"TextWriteShort", "write:1:short",
              "  HELOMAT:  Can not open =>  C:\\MAIL\\PRIVATE\\ZQMSGS\\00042.MSG \a\n", false},
        Fault{"TextCannotBeCreated", "create:2:fail:EMFILE",
              "  HELOMAT:  Can not open =>  C:\\MAIL\\PRIVATE\\ZQMSGS\\00042.MSG \a\n", false},
        Fault{"LastHeaderUnreadable", "read:8:fail",
              "  HELOMAT:  Can not open =>  C:\\MAIL\\PRIVATE\\MESSAGE.CTL \a\n", false},
        Fault{"LastHeaderSeekFails", "seek:3:fail",
              "  HELOMAT:  Can not open =>  C:\\MAIL\\PRIVATE\\MESSAGE.CTL \a\n", false},
        Fault{"TemplateCannotBeOpenedAgain", "open:8:fail:EMFILE",
              "  HELOMAT:  Can not find =>  C:\\ZQ\\helomat.txt \a\n", false},
        Fault{"TemplateReadFails", "read:9:fail",
              "  HELOMAT:  Can not open =>  C:\\ZQ\\helomat.txt \a\n", false},
        Fault{"CallerFileUnreadable", "read:2:fail",
              "  HELOMAT:  Can not open =>  C:\\ZQ\\ZQUSER.BBS \a\n", false},
        Fault{"MessageBaseListUnreadable", "read:6:fail",
              "  HELOMAT:  Can not open =>  C:\\ZQ\\ZQMDIR.BBS \a\n", false},
        // The LO line's first 99-character piece ends the reader's first
        // 4096-byte buffer; the read of the rest fails, and the value is not
        // taken cut short.
        Fault{"LoValueUnreadable", "read:2:fail",
              "  HELOMAT:  Can not open =>  C:\\ZQ\\ZQ.CNF \a\n", false,
              [](const Board& b) {
                b.put("ZQ/ZQ.CNF",
                      std::string(3996, '#') + "\nLO C:\\LOGS\\" + std::string(150, 'a') + "\n");
              }},
        Fault{"LogWriteShort", "write:3:short",
              "  HELOMAT:  Can not open =>  C:\\LOGS\\helomat.log \a\n", true},
        // Without locks another node may have written after a line cut short,
        // so what was written of it stays.
        Fault{"LogWriteShortWithoutLocks", "lock:1:fail:ENOLCK,write:3:short",
              "  HELOMAT:  Can not open =>  C:\\LOGS\\helomat.log \a\n", true, nullptr, 37},
        // A close that fails after the header or the line (where a network
        // file system says that it could not store them) is said, and no
        // line is logged for a message that may be lost.
        Fault{"HeaderCloseFails", "close:10:fail:EIO",
              "  HELOMAT:  Can not open =>  C:\\MAIL\\PRIVATE\\MESSAGE.CTL \a\n", true, nullptr,
              -1},
        Fault{"LogCloseFails", "close:11:fail:EIO",
              "  HELOMAT:  Can not open =>  C:\\LOGS\\helomat.log \a\n", true, nullptr, 74},
        // Unlocks: the probe's, MESSAGE.CTL's, the log's. One that keeps
        // failing through its retries leaves the message posted; the log's
        // comes after its line.
        Fault{"MessageBaseUnlockFails", "unlock:2:fail:EIO:every",
              "  HELOMAT:  Unable to UNLOCK =>  C:\\MAIL\\PRIVATE\\MESSAGE.CTL \a\n", true, nullptr,
              -1},
        Fault{"LogUnlockFails", "unlock:3:fail:EIO:every",
              "  HELOMAT:  Unable to UNLOCK =>  C:\\LOGS\\helomat.log \a\n", true, nullptr, 74}),
    [](const auto& p) { return std::string(p.param.name); });

// The help shortcut comes before any file is touched: no word at all, or a
// first word that begins with ?, gives the help text without opening or
// creating a file (the plan would end the run at the first open or create
// with its own status), while /?, read among the options, comes after the
// probe file and ZQ.CNF.
TEST(Faults, TheHelpShortcutOpensNoFile) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{}, 0},
      {{"?"}, 0},
      {{"?x", "/X"}, 0},
      {{"/?"}, platform::fault::kExitStatus},
  };
  for (const Case& c : cases) {
    Board board;
    testsupport::RunOptions extra;
    extra.set_env = {"HELOMAT_FAULTS=open:1:exit,create:1:exit"};
    const auto r = board.run(c.args, extra, "helomat_fault");
    const std::string shown = c.args.empty() ? "no words" : c.args.front();
    EXPECT_EQ(r.status, c.status) << shown;
    if (c.status == 0) {
      EXPECT_EQ(r.out, kBanner + board_test::kHelp) << shown;
    }
  }
}

// A file size limit (ulimit -f) that a write of the posting runs into: the
// write fails as on a full disk, the posting is taken back or, at the log,
// stays posted without its line, and the run says which file, never ended by
// SIGXFSZ half-way. The board's MESSAGE.CTL holds 384 bytes.
struct SizeLimit {
  std::string_view name;
  int limit;  // bytes
  std::string line;
  bool posted;
  std::function<void(const Board&)> setup = nullptr;
};

void PrintTo(const SizeLimit& s, std::ostream* os) {
  *os << s.name;
}

class SizeLimitTest : public testing::TestWithParam<SizeLimit> {};

TEST_P(SizeLimitTest, AWritePastTheLimitFailsAsOnAFullDisk) {
  const SizeLimit& s = GetParam();
  Board board;
  if (s.setup) s.setup(board);
  const std::string before = board.get(kCtl);
  const std::string log_before = board.exists(kLog) ? board.get(kLog) : "";
  testsupport::RunOptions extra;
  extra.wrapper = {"prlimit", "--fsize=" + std::to_string(s.limit), "--"};
  const auto r = board.run(kPostArgs, extra);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner + s.line);
  if (s.posted) {
    EXPECT_EQ(board.get(kCtl).size(), before.size() + 128);
    EXPECT_TRUE(board.exists(kText42));
  } else {
    EXPECT_EQ(board.get(kCtl), before);
    EXPECT_FALSE(board.exists(kText42));
  }
  EXPECT_EQ(board.exists(kLog) ? board.get(kLog) : "", log_before);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, SizeLimitTest,
    testing::Values(
        SizeLimit{"HeaderAtTheLimit", 384,
                  "  HELOMAT:  Can not open =>  C:\\MAIL\\PRIVATE\\MESSAGE.CTL \a\n", false},
        SizeLimit{"TextPastTheLimit", 512,
                  "  HELOMAT:  Can not open =>  C:\\MAIL\\PRIVATE\\ZQMSGS\\00042.MSG \a\n", false,
                  [](const Board& b) {
                    std::string lines;
                    for (int i = 0; i < 40; ++i)
                      lines += "A line of the long welcome text.\r\n";
                    b.put("ZQ/helomat.txt", "Dear %F\r\n" + lines);
                  }},
        SizeLimit{"LogAtTheLimit", 512, "  HELOMAT:  Can not open =>  C:\\LOGS\\helomat.log \a\n",
                  true, [](const Board& b) { b.put(kLog, std::string(512, 'x')); }}),
    [](const auto& p) { return std::string(p.param.name); });

// A run started with standard streams closed, as a batch detached from any
// console may start it: no file that the run opens takes the number of
// standard output and receives its lines, so a posting that fails leaves
// MESSAGE.CTL as it was and one that succeeds adds just its header.
struct ClosedStreams {
  std::string_view name;
  std::string redirections;
  bool posted;
};

void PrintTo(const ClosedStreams& c, std::ostream* os) {
  *os << c.name;
}

class ClosedStreamsTest : public testing::TestWithParam<ClosedStreams> {};

TEST_P(ClosedStreamsTest, NoLineGoesIntoTheBoardsFiles) {
  const ClosedStreams& c = GetParam();
  Board board;
  if (!c.posted) board.remove("MAIL/PRIVATE/ZQMSGS");
  const std::string before = board.get(kCtl);
  testsupport::RunOptions extra;
  extra.wrapper = {"sh", "-c", "exec \"$0\" \"$@\" " + c.redirections};
  const auto r = board.run(kPostArgs, extra);
  EXPECT_EQ(r.out, "");
  if (c.posted) {
    EXPECT_EQ(r.status, 0);
    const std::string after = board.get(kCtl);
    ASSERT_EQ(after.size(), before.size() + 128);
    EXPECT_EQ(after.substr(0, before.size()), before);
    EXPECT_EQ(board_test::number_at(after, 3), 42);
    EXPECT_EQ(board.get(kText42), board_test::welcome_text("JO"));
    EXPECT_EQ(board.get(kLog).size(), 74u);
  } else {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(board.get(kCtl), before);
    EXPECT_FALSE(board.exists(kLog));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ClosedStreamsTest,
    testing::Values(ClosedStreams{"PostingWithOutputClosed", ">&- 2>&-", true},
                    ClosedStreams{"FailedPostingWithOutputClosed", ">&- 2>&-", false},
                    ClosedStreams{"FailedPostingWithEveryStreamClosed", "<&- >&- 2>&-", false}),
    [](const auto& p) { return std::string(p.param.name); });

// A run whose standard output (and standard error) is a pipe whose reader
// has gone, as a log-off batch piped into a pager that was quit leaves it, or
// a full device: the lines are lost, and the run goes on to do to the board's
// files exactly what a run with the reader there does, also when the posting
// fails and is taken back.
struct BrokenPipe {
  std::string_view name;
  std::string plan;  // the fault plan; empty for none
  int status;
  std::function<void(const Board&)> setup = nullptr;
};

void PrintTo(const BrokenPipe& b, std::ostream* os) {
  *os << b.name;
}

class BrokenPipeTest : public testing::TestWithParam<BrokenPipe> {};

TEST_P(BrokenPipeTest, TheFilesAreAsWithTheReaderThere) {
  const BrokenPipe& b = GetParam();
  // The run with the fault plan, its streams redirected, and the board's
  // files after it.
  auto post = [&](const std::string& redirections) {
    Board board;
    if (b.setup) b.setup(board);
    testsupport::RunOptions extra;
    if (!b.plan.empty()) extra.set_env.push_back("HELOMAT_FAULTS=" + b.plan);
    // The reader of the new pipe has ended before the poster starts.
    extra.wrapper = {"bash", "-c", redirections + "wait $!; exec \"$0\" \"$@\""};
    const auto r = board.run(kPostArgs, extra, "helomat_fault");
    std::map<std::string, std::string> files;
    for (const std::string& f : {kCtl, kText42, kLog})
      files[f] = board.exists(f) ? board.get(f) : "(absent)";
    return std::make_pair(r, files);
  };

  for (const std::string redirections : {"exec > >(exit 0); ", "exec > >(exit 0) 2>&1; ",
                                         "exec >/dev/full; ", "exec >/dev/full 2>&1; "}) {
    SCOPED_TRACE(redirections);
    // The files hold the minute of the run: runs with the reader there just
    // before and after that agree show that the minute did not turn.
    for (int attempt = 0;; ++attempt) {
      ASSERT_LT(attempt, 3) << "the runs with the reader there never agree";
      const auto [seen, expected] = post("");
      ASSERT_EQ(seen.status, b.status) << seen.out;
      ASSERT_NE(seen.out, "");
      const auto [lost, files] = post(redirections);
      if (post("").second != expected) continue;
      EXPECT_EQ(lost.status, b.status) << lost.err;
      EXPECT_EQ(lost.out, "");
      EXPECT_EQ(files, expected);
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Pipes, BrokenPipeTest,
                         testing::Values(BrokenPipe{"Posting", "", 0},
                                         BrokenPipe{"HeaderWriteShort", "write:2:short", 1},
                                         BrokenPipe{"TextWriteFails", "write:1:fail:ENOSPC", 1},
                                         BrokenPipe{"TemplateCannotBeOpenedAgain",
                                                    "open:8:fail:EMFILE", 1},
                                         BrokenPipe{"LogWriteShort", "write:3:short", 1},
                                         BrokenPipe{"DamagedMessageBase", "", 1,
                                                    [](const Board& board) {
                                                      board.put(kCtl, board.get(kCtl) + "partial");
                                                    }}),
                         [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------- system calls

// One line of strace output, without the process id in front.
struct Call {
  std::string name;
  std::string text;
  long result = 0;
};

std::vector<Call> read_trace(const std::string& path) {
  std::vector<Call> calls;
  std::ifstream in(path);
  const std::regex line(R"(^(?:\d+\s+)?(\w+)\((.*)\)\s+=\s+(-?\d+).*$)");
  for (std::string text; std::getline(in, text);) {
    std::smatch m;
    if (std::regex_match(text, m, line)) calls.push_back({m[1], m[2], std::stol(m[3])});
  }
  return calls;
}

// A call by the name of the system's 64-bit interface or of its 32-bit one
// (i386, armhf), where glibc also asks for every file status through statx.
bool named(const Call& c, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), c.name) != names.end();
}

bool is_seek(const Call& c) {
  return named(c, {"lseek", "_llseek"});
}

bool is_truncate(const Call& c) {
  return named(c, {"ftruncate", "ftruncate64"});
}

// The status of an open descriptor, asked for directly or by an empty path.
bool is_descriptor_status(const Call& c) {
  if (named(c, {"fstat", "fstat64"})) return true;
  return named(c, {"newfstatat", "fstatat64", "statx"}) && c.text.find("\"\"") != std::string::npos;
}

// The status of a file looked up by its name.
bool is_name_status(const Call& c) {
  return named(c, {"stat", "stat64", "lstat", "lstat64", "newfstatat", "fstatat64", "statx"}) &&
         c.text.find("\"\"") == std::string::npos;
}

bool ptrace_permitted() {
  return testsupport::run({"/usr/bin/strace", "-qq", "-o", "/dev/null", "/bin/true"}).status == 0;
}

// Posts on the board under strace, the run's file and descriptor calls (of
// every process it starts) written to `trace`.
testsupport::RunResult post_traced(Board& board, const std::string& trace) {
  testsupport::RunOptions extra;
  extra.wrapper = {"/usr/bin/strace", "-f", "-qq", "-e", "trace=%file,%desc", "-o", trace};
  extra.set_env = {"ASAN_OPTIONS=detect_leaks=0"};
  return board.run(kPostArgs, extra);
}

TEST(SystemCalls, APostingOpensEachFileOnceAndReadsTheHeaderOnce) {
  if (!ptrace_permitted()) GTEST_SKIP() << "ptrace is not permitted here";
  Board board;
  // Every name the run opens or creates exists already, spelt as the run
  // spells it, so that no directory needs to be scanned for it.
  board.put(kLog, "");
  board.put(kText42, "an older message of that number\r\n");
  board.put("@@$work$.{x}", "");
  const std::string trace = board.path("trace.txt");
  const auto r = post_traced(board, trace);
  ASSERT_EQ(r.status, 0) << r.out;

  std::vector<Call> calls = read_trace(trace);
  // The run's own calls begin with the screen clear's look for a terminal.
  auto first = std::find_if(calls.begin(), calls.end(), [](const Call& c) {
    return c.text.find("/dev/tty") != std::string::npos;
  });
  ASSERT_NE(first, calls.end());
  calls.erase(calls.begin(), first);
  // Memory mappings are no file work; the sanitizers' allocator makes them.
  std::erase_if(calls, [](const Call& c) { return c.name == "mmap" || c.name == "munmap"; });

  const std::string root = board.root() + "/";
  std::map<std::string, int> opens;
  std::map<long, std::string> open_fds;
  std::map<std::string, int> reads;
  std::map<std::string, int> positions;  // seeks and length queries
  for (const Call& c : calls) {
    EXPECT_EQ(c.name.find("getdents"), std::string::npos) << "a directory scan: " << c.text;
    if (c.name == "openat" || c.name == "open") {
      const auto quote = c.text.find('"');
      if (quote == std::string::npos) continue;
      std::string name = c.text.substr(quote + 1, c.text.find('"', quote + 1) - quote - 1);
      if (name.starts_with(root)) {
        name.erase(0, root.size());
      } else if (name != "@@$work$.{x}") {
        continue;
      }
      ++opens[name];
      if (c.result >= 0) open_fds[c.result] = name;
    } else if (c.name == "read" || c.name == "pread64") {
      const long fd = std::stol(c.text);
      if (open_fds.count(fd)) ++reads[open_fds[fd]];
    } else if (is_seek(c) || is_descriptor_status(c)) {
      const long fd = std::stol(c.text);
      if (open_fds.count(fd)) ++positions[open_fds[fd]];
    } else if (c.name == "close") {
      open_fds.erase(std::stol(c.text));
    }
  }
  const std::map<std::string, int> expected_opens = {
      {"@@$work$.{x}", 1},
      {"ZQ/ZQ.CNF", 1},
      {"ZQ/ZQUSER.BBS", 1},
      {"ZQ/USER.IDX", 1},
      {"ZQ/USER.CTL", 1},
      {"ZQ/helomat.txt", 2},
      {"ZQ/ZQMDIR.BBS", 1},
      {"MAIL/PRIVATE/MESSAGE.CTL", 1},
      {"MAIL/PRIVATE/ZQMSGS/00042.MSG", 1},
      {"LOGS/helomat.log", 1},
  };
  EXPECT_EQ(opens, expected_opens);
  EXPECT_EQ(reads["MAIL/PRIVATE/MESSAGE.CTL"], 1);
  // One seek from the end finds both the length and the last header.
  EXPECT_EQ(positions["MAIL/PRIVATE/MESSAGE.CTL"], 1);
  // 70 calls for this board when counted (72 when a terminal takes the screen
  // clear), with a little room: a step that opens or reads a file once more
  // goes past the bound.
  std::string listing;
  for (const Call& c : calls)
    listing += c.name + "(" + c.text + ") = " + std::to_string(c.result) + "\n";
  EXPECT_LE(calls.size(), 74u) << "system calls of the run:\n" << listing;
}

// A new text's name is looked up once in each of its spellings, as spelt
// first, and its folder is not listed.
TEST(SystemCalls, ANewTextIsLookedUpOnceInEachSpelling) {
  if (!ptrace_permitted()) GTEST_SKIP() << "ptrace is not permitted here";
  Board board;
  // The other names the run creates exist already, so that none of them
  // has the folder it lies in read.
  board.put(kLog, "");
  board.put("@@$work$.{x}", "");
  const std::string trace = board.path("trace.txt");
  const auto r = post_traced(board, trace);
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_TRUE(board.exists(kText42));

  const std::string folder = board.root() + "/MAIL/PRIVATE/ZQMSGS/";
  std::map<std::string, int> lookups;
  std::vector<std::string> order;
  for (const Call& c : read_trace(trace)) {
    EXPECT_EQ(c.name.find("getdents"), std::string::npos) << "a directory scan: " << c.text;
    if (!is_name_status(c)) continue;
    const auto quote = c.text.find('"');
    if (quote == std::string::npos) continue;
    const std::string name = c.text.substr(quote + 1, c.text.find('"', quote + 1) - quote - 1);
    if (!name.starts_with(folder) || name.size() == folder.size()) continue;
    if (lookups[name.substr(folder.size())]++ == 0) order.push_back(name.substr(folder.size()));
  }
  ASSERT_FALSE(order.empty());
  EXPECT_EQ(order.front(), "00042.MSG");
  const std::map<std::string, int> expected = {{"00042.MSG", 1}, {"00042.MSg", 1}, {"00042.MsG", 1},
                                               {"00042.Msg", 1}, {"00042.mSG", 1}, {"00042.mSg", 1},
                                               {"00042.msG", 1}, {"00042.msg", 1}};
  EXPECT_EQ(lookups, expected);
}

// The caller's lookup on a user database of some hundred callers, the caller
// in the home slot of his key: the index and the data file are each read
// once, by a positioned read. The index name is looked up once to open it and
// once to see that it still names the file open, which also gives its length;
// the open file's own identity is asked for once per handle. And the new
// message text is created beside hundreds of others without reading their
// folder: its name has few spellings, and each is looked for.
TEST(SystemCalls, TheLookupReadsOneSlotAndOneRecordAndNoFolderIsListed) {
  if (!ptrace_permitted()) GTEST_SKIP() << "ptrace is not permitted here";
  Board board;
  std::vector<board_test::Caller> callers = {{"JO BLOGGS", 'V'}};
  for (int n = 0; n < 300; ++n) {
    callers.push_back({"CALLER NUMBER " + std::to_string(n), 'R'});
  }
  board.users(callers);
  for (int n = 100; n < 400; ++n) {
    board.put("MAIL/PRIVATE/ZQMSGS/00" + std::to_string(n) + ".MSG", "an older message\r\n");
  }
  board.put(kLog, "");
  board.put("@@$work$.{x}", "");
  const std::string trace = board.path("trace.txt");
  const auto r = post_traced(board, trace);
  ASSERT_EQ(r.status, 0) << r.out;

  const std::string root = board.root() + "/";
  std::map<long, std::string> open_fds;
  std::map<std::string, std::map<std::string, int>> on;  // file, call name: count
  std::string listing;
  for (const Call& c : read_trace(trace)) {
    EXPECT_EQ(c.name.find("getdents"), std::string::npos) << "a directory scan: " << c.text;
    const auto quote = c.text.find('"');
    std::string name;
    if (quote != std::string::npos) {
      name = c.text.substr(quote + 1, c.text.find('"', quote + 1) - quote - 1);
    }
    if (name.starts_with(root + "ZQ/USER.")) {
      name.erase(0, root.size());
      ++on[name][c.name == "openat" ? "open" : "look-up"];
      if (c.name == "openat" && c.result >= 0) open_fds[c.result] = name;
      listing += c.name + "(" + c.text + ")\n";
      continue;
    }
    if (c.text.empty() || !std::isdigit(static_cast<unsigned char>(c.text[0]))) continue;
    const auto fd = open_fds.find(std::stol(c.text));
    if (fd == open_fds.end()) continue;
    ++on[fd->second][is_descriptor_status(c) ? "fstat" : c.name];
    listing += c.name + "(" + c.text + ")\n";
    if (c.name == "close") open_fds.erase(fd);
  }
  const std::map<std::string, std::map<std::string, int>> expected = {
      {"ZQ/USER.IDX", {{"look-up", 2}, {"open", 1}, {"fstat", 1}, {"pread64", 1}, {"close", 1}}},
      {"ZQ/USER.CTL", {{"look-up", 1}, {"open", 1}, {"pread64", 1}, {"close", 1}}},
  };
  EXPECT_EQ(on, expected) << "calls on the user database:\n" << listing;
  EXPECT_TRUE(board.exists(kText42));
}

// A posting that fails is taken back before its line goes out: MESSAGE.CTL
// cut back and the text removed, or the cut-short log line taken out, before
// the first byte of the line is written to standard output. A console that
// blocks on its line, or a signal while it is printed, finds the files
// settled already.
struct TakeBack {
  std::string_view name;
  std::string plan;
  std::string file;   // the board file cut back, or empty
  bool removes_text;  // the message text is removed
};

void PrintTo(const TakeBack& t, std::ostream* os) {
  *os << t.name;
}

class TakeBackOrderTest : public testing::TestWithParam<TakeBack> {};

TEST_P(TakeBackOrderTest, TheFilesAreSettledBeforeTheLineIsPrinted) {
  if (!ptrace_permitted()) GTEST_SKIP() << "ptrace is not permitted here";
  const TakeBack& t = GetParam();
  Board board;
  const std::string trace = board.path("trace.txt");
  testsupport::RunOptions extra;
  extra.wrapper = {"/usr/bin/strace", "-f", "-qq", "-e", "trace=%file,%desc", "-o", trace};
  extra.set_env = {"ASAN_OPTIONS=detect_leaks=0", "HELOMAT_FAULTS=" + t.plan};
  const auto r = board.run(kPostArgs, extra, "helomat_fault");
  ASSERT_EQ(r.status, 1) << r.out;

  const std::vector<Call> calls = read_trace(trace);
  std::map<long, std::string> open_fds;
  std::ptrdiff_t cut = -1;
  std::ptrdiff_t removed = -1;
  std::ptrdiff_t line = -1;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Call& c = calls[i];
    const auto at = static_cast<std::ptrdiff_t>(i);
    if ((c.name == "openat" || c.name == "open") && c.result >= 0) {
      const auto quote = c.text.find('"');
      if (quote != std::string::npos) {
        open_fds[c.result] = c.text.substr(quote + 1, c.text.find('"', quote + 1) - quote - 1);
      }
    } else if (is_truncate(c) && !t.file.empty() &&
               open_fds[std::stol(c.text)] == board.path(t.file)) {
      cut = at;
    } else if ((c.name == "unlink" || c.name == "unlinkat") &&
               c.text.find(board.path(kText42)) != std::string::npos) {
      removed = at;
    } else if (c.name == "write" && c.text.starts_with("1, \"  HELOMAT:  Can not") && line < 0) {
      line = at;
    }
  }
  ASSERT_GE(line, 0) << "the run's line was not written";
  if (!t.file.empty()) {
    ASSERT_GE(cut, 0) << t.file << " was not cut back";
    EXPECT_LT(cut, line);
  }
  if (t.removes_text) {
    ASSERT_GE(removed, 0) << "the message text was not removed";
    EXPECT_LT(removed, line);
  }
}

INSTANTIATE_TEST_SUITE_P(SystemCalls, TakeBackOrderTest,
                         testing::Values(TakeBack{"HeaderWriteShort", "write:2:short", kCtl, true},
                                         TakeBack{"TextWriteFails", "write:1:fail:ENOSPC", "",
                                                  true},
                                         TakeBack{"LogWriteShort", "write:3:short", kLog, false}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
