// Posters that die: the process ended at each file call of a posting in turn,
// and real posters killed with SIGKILL at random moments while others post.
// Whatever the moment, the message base must stay as the board reads it:
// every header in MESSAGE.CTL whole, numbered one above the one before, with
// its own caller's complete text in ZQMSGS.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "helomat/board_test.h"

namespace {

using board_test::Board;
using board_test::check_new_headers;
using board_test::kPostArgs;
using board_test::number_at;
using board_test::text_path;
using board_test::welcome_text;

const std::string kCtl = "MAIL/PRIVATE/MESSAGE.CTL";
const std::string kLog = "LOGS/helomat.log";
// The status of a run that the fault plan's exit action ended.
constexpr int kExitedByPlan = 86;
// The status that `timeout` gives for a program it killed with SIGKILL.
constexpr int kKilled = 128 + 9;

// Every line of the log whole: 74 characters ending in the run's own words.
std::size_t check_log(const Board& board) {
  if (!board.exists(kLog)) return 0;
  const std::string log = board.get(kLog);
  EXPECT_EQ(log.size() % 74, 0u) << "a log line cut short";
  for (std::size_t at = 0; at + 74 <= log.size(); at += 74) {
    EXPECT_EQ(log.substr(at + 52, 22), "HELOMAT Message Sent\r\n") << "log line at " << at;
  }
  return log.size() / 74;
}

// The kinds of file call the fault plan counts (fault.h).
const char* const kCallKinds[] = {"open",  "create", "read",   "write", "seek",  "length",
                                  "close", "remove", "rename", "lock",  "unlock"};

TEST(Crash, EndedAtEveryFileCallThePostingIsWholeOrAbsent) {
  Board board;
  int ended = 0;
  for (const char* kind : kCallKinds) {
    // The Nth call of the kind, counted from 1, until a run gets past them all.
    for (int nth = 1;; ++nth) {
      ASSERT_LT(nth, 200) << kind << ": the run never completes";
      const std::string before = board.get(kCtl);
      const int last = number_at(before, before.size() / 128 - 1);
      testsupport::RunOptions extra;
      extra.set_env = {"HELOMAT_FAULTS=" + std::string(kind) + ":" + std::to_string(nth) + ":exit"};
      const auto r = board.run(kPostArgs, extra, "helomat_fault");
      if (r.status == 0) break;
      ASSERT_EQ(r.status, kExitedByPlan) << kind << ":" << nth << "\n" << r.out;
      ++ended;
      const std::string after = board.get(kCtl);
      const std::string where = std::string(kind) + ":" + std::to_string(nth);
      // As it was, or with one whole header more, whose text is complete.
      if (after != before) {
        ASSERT_EQ(after.size(), before.size() + 128) << where;
        EXPECT_EQ(after.substr(0, before.size()), before) << where;
        EXPECT_EQ(number_at(after, before.size() / 128), last + 1) << where;
        EXPECT_EQ(board.get(text_path(last + 1)), welcome_text("JO")) << where;
      }
      // The next run posts the next number with its text, whatever is left.
      const std::size_t kept = after.size() / 128;
      const auto next = board.run(kPostArgs);
      ASSERT_EQ(next.status, 0) << "after " << where << "\n" << next.out;
      const std::string ctl = board.get(kCtl);
      ASSERT_EQ(ctl.size(), after.size() + 128) << "after " << where;
      EXPECT_EQ(number_at(ctl, kept), number_at(after, kept - 1) + 1) << "after " << where;
      EXPECT_EQ(board.get(text_path(number_at(ctl, kept))), welcome_text("JO"))
          << "after " << where;
    }
  }
  // Every open, create, read, write, close, lock and unlock of a posting was
  // a place to end it.
  EXPECT_GT(ended, 30);
  check_new_headers(board, 3);
  check_log(board);
}

TEST(Crash, PostersKilledAtRandomAmongOthersLeaveEveryMessageWhole) {
  Board board;
  const std::vector<std::string> callers = {"ANNA BLOGGS", "BERT BLOGGS", "CARL BLOGGS",
                                            "DORA BLOGGS"};
  std::vector<board_test::Caller> users;
  for (const std::string& caller : callers)
    users.push_back({caller, 'V'});
  board.users(users);
  std::vector<std::string> homes;
  for (std::size_t i = 0; i < callers.size(); ++i) {
    homes.push_back(board.add_home("ZQ" + std::to_string(i), callers[i]));
  }

  // How long one posting takes here, to spread the kills over a run's life.
  const auto start = std::chrono::steady_clock::now();
  testsupport::RunOptions first;
  first.set_env = {homes[0]};
  ASSERT_EQ(board.run(kPostArgs, first).status, 0);
  const double run_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

  std::atomic<bool> stop = false;
  std::map<std::string, int> posted;  // status 0 per caller, both posters
  std::map<std::string, int> posted_by_other;
  posted[callers[0]] = 1;
  // Another node posting all the while, never killed.
  std::thread other([&] {
    for (std::size_t i = 0; !stop; ++i) {
      testsupport::RunOptions extra;
      extra.set_env = {homes[i % homes.size()]};
      const auto r = board.run(kPostArgs, extra);
      EXPECT_EQ(r.status, 0) << r.out;
      if (r.status == 0) ++posted_by_other[callers[i % homes.size()]];
    }
  });
  std::mt19937 random(20261222);
  std::uniform_real_distribution<double> moment(0.0, 1.5 * run_ms);
  // 150 kills, or as many as three seconds give on a slow machine.
  int killed = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (int i = 0; killed < 150 && std::chrono::steady_clock::now() < deadline; ++i) {
    const std::size_t who = static_cast<std::size_t>(i) % homes.size();
    char delay[32];
    std::snprintf(delay, sizeof delay, "%.4f", moment(random) / 1000.0);
    testsupport::RunOptions extra;
    extra.set_env = {homes[who]};
    extra.wrapper = {"/usr/bin/timeout", "-s", "KILL", delay};
    const auto r = board.run(kPostArgs, extra);
    if (r.status == 0) {
      ++posted[callers[who]];
    } else if (r.status == kKilled) {
      ++killed;
    } else {
      // Not an assertion: a return here would leave the other node's thread
      // running, which ends the test program and leaves the board behind.
      ADD_FAILURE() << "a poster ended with status " << r.status << "\n" << r.out;
      break;
    }
  }
  stop = true;
  other.join();
  for (const auto& [caller, count] : posted_by_other)
    posted[caller] += count;

  EXPECT_GE(killed, 10);
  const std::map<std::string, int> headers = check_new_headers(board, 3);
  int total = 0;
  for (const std::string& caller : callers) {
    // A poster killed after its header was appended has posted too.
    EXPECT_GE(headers.count(caller) ? headers.at(caller) : 0, posted[caller]) << caller;
    total += posted[caller];
  }
  const std::size_t lines = check_log(board);
  EXPECT_GE(lines, static_cast<std::size_t>(total));
  EXPECT_LE(lines, board.get(kCtl).size() / 128 - 3);
}

}  // namespace
