// Whole runs of hkamutil ended by the fault plan at each write, link, rename
// and remove of an add that expands the index, of adds that take over a
// deleted record, of a delete, of a rebuild and of repair itself, and imports
// ended at random calls. After each stop check counts only the traces of an
// interrupted write, reorg refuses them without changing a byte, repair makes
// the database clean, every key stored before is found with its record, the
// stopped key is there or not, and later adds work.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "hkam/hkam.h"
#include "platform/fault.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::RunResult;

RunResult hk(std::vector<std::string> args, const std::string& input = "") {
  return testsupport::run_built("hkamutil", std::move(args), input);
}

// hkamutil ended by the fault plan at the nth call of one kind.
RunResult hk_stopped(std::vector<std::string> args, const std::string& kind, long nth,
                     const std::string& input = "") {
  args.insert(args.begin(), testsupport::bin_path("hkamutil_faults"));
  testsupport::RunOptions options;
  options.input = input;
  options.set_env = {"HKAMUTIL_FAULTS=" + kind + ":" + std::to_string(nth) + ":exit"};
  return testsupport::run(args, options);
}

struct Caller {
  std::string name;
  std::uint32_t caller_no;
};

std::string csv_of(const std::vector<Caller>& callers) {
  std::string csv = "name,caller_no\n";
  for (const Caller& c : callers)
    csv += c.name + "," + std::to_string(c.caller_no) + "\n";
  return csv;
}

std::vector<Caller> numbered(const std::string& prefix, std::uint32_t first, std::uint32_t count) {
  std::vector<Caller> callers;
  for (std::uint32_t n = first; n < first + count; ++n)
    callers.push_back({prefix + " " + std::to_string(n), n});
  return callers;
}

// The database's files, as they stood before the run under test.
class Snapshot {
 public:
  explicit Snapshot(const std::string& base) : base_(base) {
    for (const char* ext : {".CTL", ".IDX", ".BAK"}) {
      if (testsupport::file_exists(base + ext)) {
        files_.emplace_back(ext, testsupport::read_file(base + ext));
      }
    }
  }
  // Removes first: a stopped swap may have left base.BAK a second name of
  // base.IDX.
  void restore() const {
    for (const char* ext : {".CTL", ".IDX", ".BAK", ".NDX", ".CUT"}) {
      ::unlink((base_ + ext).c_str());
    }
    for (const auto& [ext, bytes] : files_)
      testsupport::write_file(base_ + ext, bytes);
  }

 private:
  std::string base_;
  std::vector<std::pair<std::string, std::string>> files_;
};

// Keyed reads through the record manager itself: the first byte of the record
// found (0 live), or -1, with its caller number.
class Reader {
 public:
  explicit Reader(const std::string& directory) : h_(make_hkam()) {
    h_->DAT_RECSIZE = 176;
    h_->DAT_KEYPOS = 1;
    h_->DAT_KEYTYPE = 0;
    std::strncpy(h_->HKAM_PATH, directory.c_str(), kHkamPathSize - 1);
    std::strncpy(h_->HKAM_FNAME, "USER", kHkamFnameSize - 1);
    opened_ = HKAM(kHkamOpen, h_.get()) == 0;
  }
  bool opened() const { return opened_; }
  int read(const std::string& key, std::uint32_t* caller_no = nullptr) {
    std::memset(h_->STRING_KEY, 0, kHkamKeySize);
    std::strncpy(h_->STRING_KEY, key.c_str(), kHkamKeySize - 1);
    const int result = HKAM(kHkamReadKey, h_.get());
    if (caller_no != nullptr) {
      const std::uint8_t* at = h_->USER_REC + 150;
      *caller_no = 0;
      for (int i = 3; i >= 0; --i)
        *caller_no = *caller_no << 8 | at[i];
    }
    return result;
  }

 private:
  HkamPtr h_;
  bool opened_ = false;
};

// What the stopped run leaves, checked and then repaired.
void expect_repaired(const std::string& directory, const std::string& base,
                     const std::vector<Caller>& stored) {
  const std::string ctl = testsupport::read_file(base + ".CTL");
  const std::string idx = testsupport::read_file(base + ".IDX");
  RunResult result = hk({"check", base, "--quiet"});
  if (result.status == 1) {
    EXPECT_NE(result.out.find(" left by an interrupted write, 0 damage;"), std::string::npos)
        << result.out << hk({"check", base}).out;
    result = hk({"reorg", base});
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(testsupport::read_file(base + ".CTL"), ctl);
    EXPECT_EQ(testsupport::read_file(base + ".IDX"), idx);
  } else {
    EXPECT_EQ(result.status, 0) << result.out << result.err;
  }
  result = hk({"repair", base});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  result = hk({"check", base});
  EXPECT_EQ(result.status, 0) << result.out;
  Reader reader(directory);
  ASSERT_TRUE(reader.opened());
  for (const Caller& c : stored) {
    std::uint32_t caller_no = 0;
    ASSERT_EQ(reader.read(c.name, &caller_no), 0) << c.name;
    ASSERT_EQ(caller_no, c.caller_no) << c.name;
  }
}

struct Scenario {
  std::string what;
  std::vector<Caller> stored;    // imported first, then found after every stop
  std::vector<std::string> del;  // deleted before the run
  std::vector<std::string> run;  // the stopped command's words after BASE
  std::string stopped_key;       // the key the run adds or deletes, if any
  bool deletes = false;          // the run deletes stopped_key
  std::vector<std::string> kinds = {"write", "rename", "remove"};
};

void run_scenario(const Scenario& scenario) {
  SCOPED_TRACE(scenario.what);
  testsupport::TempDir dir;
  const std::string base = dir.file("USER");
  ASSERT_EQ(hk({"create", base}).status, 0);
  ASSERT_EQ(hk({"import", base, "-", "--no-reuse"}, csv_of(scenario.stored)).status, 0);
  for (const std::string& key : scenario.del)
    ASSERT_EQ(hk({"delete", base, key}).status, 0);
  ASSERT_EQ(hk({"reorg", base}).status, 0);  // an old backup for the swap to remove
  std::vector<Caller> stored;
  for (const Caller& c : scenario.stored) {
    if (std::find(scenario.del.begin(), scenario.del.end(), c.name) == scenario.del.end()) {
      stored.push_back(c);
    }
  }
  const Snapshot before(base);
  std::vector<std::string> args = {scenario.run[0], base};
  args.insert(args.end(), scenario.run.begin() + 1, scenario.run.end());

  int stops = 0;
  for (const std::string& kind : scenario.kinds) {
    SCOPED_TRACE(kind);
    for (long nth = 1;; ++nth) {
      SCOPED_TRACE("stopped at call " + std::to_string(nth));
      ASSERT_LT(nth, 100) << "the run never came to its end";
      before.restore();
      const RunResult result = hk_stopped(args, kind, nth);
      if (result.status != platform::fault::kExitStatus) {
        ASSERT_EQ(result.status, 0) << result.err;
        break;
      }
      ++stops;
      std::vector<Caller> found = stored;
      if (scenario.deletes) {
        found.erase(std::remove_if(found.begin(), found.end(),
                                   [&](const Caller& c) { return c.name == scenario.stopped_key; }),
                    found.end());
      }
      expect_repaired(dir.path(), base, found);
      if (::testing::Test::HasFatalFailure()) return;
      Reader reader(dir.path());
      if (!scenario.stopped_key.empty()) {
        const int state = reader.read(scenario.stopped_key);
        if (scenario.deletes) {
          EXPECT_TRUE(state == 0 || state == 1) << state;
        } else {
          // A key deleted before the run reads as deleted until its add is done.
          const bool was_deleted = std::find(scenario.del.begin(), scenario.del.end(),
                                             scenario.stopped_key) != scenario.del.end();
          EXPECT_TRUE(state == 0 || state == -1 || (state == 1 && was_deleted)) << state;
          if (state != 0) {
            EXPECT_EQ(hk({"add", base, scenario.stopped_key}).status, 0);
          }
        }
      }
      EXPECT_EQ(hk({"add", base, "LATER CALLER"}).status, 0);
      EXPECT_EQ(hk({"check", base, "--quiet"}).status, 0);
    }
  }
  EXPECT_GT(stops, 0);
}

// A key whose home slot in a 503-slot index is that of `key`: its add meets
// the deleted record of `key` first on its probe sequence.
std::string key_homed_with(const std::string& key) {
  const unsigned home = hkam_key_hash(key) % 503;
  for (int n = 0;; ++n) {
    const std::string candidate = "SAME HOME " + std::to_string(n);
    if (hkam_key_hash(candidate) % 503 == home && hkam_key_hash(candidate) != hkam_key_hash(key)) {
      return candidate;
    }
  }
}

TEST(Kill, AnAddThatExpandsTheIndex) {
  run_scenario({"the add past 377 records",
                numbered("USER", 1, 377),
                {},
                {"add", "LAST CALLER"},
                "LAST CALLER"});
}

TEST(Kill, AddsThatTakeOverADeletedRecord) {
  const std::vector<Caller> callers = numbered("USER", 1, 20);
  run_scenario({"a take-over through the whole-index scan",
                callers,
                {"USER 7"},
                {"add", "LAST CALLER"},
                "LAST CALLER",
                false,
                {"write"}});
  run_scenario({"a take-over on the key's own probe sequence",
                callers,
                {"USER 7"},
                {"add", key_homed_with("USER 7")},
                key_homed_with("USER 7"),
                false,
                {"write"}});
  run_scenario({"an add of a key whose record is deleted",
                callers,
                {"USER 7"},
                {"add", "USER 7"},
                "USER 7",
                false,
                {"write"}});
}

TEST(Kill, ADelete) {
  run_scenario(
      {"a delete", numbered("USER", 1, 20), {}, {"delete", "USER 5"}, "USER 5", true, {"write"}});
}

TEST(Kill, ARebuild) {
  run_scenario({"a reorganisation", numbered("USER", 1, 60), {"USER 3", "USER 9"}, {"reorg"}, ""});
}

// repair itself stopped at each of its calls leaves a database that the next
// repair makes clean, BASE.CUT included.
TEST(Kill, ARepair) {
  testsupport::TempDir dir;
  const std::string base = dir.file("USER");
  const std::vector<Caller> callers = numbered("USER", 1, 30);
  ASSERT_EQ(hk({"create", base}).status, 0);
  ASSERT_EQ(hk({"import", base, "-"}, csv_of(callers)).status, 0);
  std::string idx = testsupport::read_file(base + ".IDX");
  idx.resize(1500);
  testsupport::write_file(base + ".IDX", idx);
  std::string ctl = testsupport::read_file(base + ".CTL");
  ctl[154 + 176 * 4] ^= 0x5A;   // a wrong hash code in record 4
  ctl += std::string(40, 'Q');  // a part record
  testsupport::write_file(base + ".CTL", ctl);
  const Snapshot before(base);
  int stops = 0;
  for (const std::string kind : {"create", "write", "rename", "remove"}) {
    SCOPED_TRACE(kind);
    for (long nth = 1;; ++nth) {
      SCOPED_TRACE("stopped at call " + std::to_string(nth));
      ASSERT_LT(nth, 100);
      before.restore();
      const RunResult result = hk_stopped({"repair", base}, kind, nth);
      if (result.status != platform::fault::kExitStatus) {
        ASSERT_EQ(result.status, 0) << result.out << result.err;
        break;
      }
      ++stops;
      const RunResult again = hk({"repair", base});
      ASSERT_EQ(again.status, 0) << again.out << again.err;
      EXPECT_EQ(hk({"check", base}).status, 0);
      EXPECT_EQ(testsupport::read_file(base + ".CUT"), std::string(40, 'Q'));
      Reader reader(dir.path());
      ASSERT_TRUE(reader.opened());
      for (const Caller& c : callers)
        ASSERT_EQ(reader.read(c.name), 0) << c.name;
    }
  }
  EXPECT_GT(stops, 0);
}

// Imports stopped at random calls: the rows before the stop are stored, the
// row being added is there or not, and importing the file again (each row
// present refused) leaves every row found.
TEST(Kill, ImportsStoppedAtRandom) {
  testsupport::TempDir dir;
  const std::string base = dir.file("USER");
  std::vector<Caller> stored = numbered("USER", 1, 350);
  ASSERT_EQ(hk({"create", base}).status, 0);
  ASSERT_EQ(hk({"import", base, "-", "--no-reuse"}, csv_of(stored)).status, 0);
  for (const char* key : {"USER 10", "USER 20", "USER 30", "USER 40"})
    ASSERT_EQ(hk({"delete", base, key}).status, 0);
  std::erase_if(stored, [](const Caller& c) {
    return c.name == "USER 10" || c.name == "USER 20" || c.name == "USER 30" || c.name == "USER 40";
  });
  const std::vector<Caller> rows = numbered("NEW", 1, 40);  // past 377: an expansion
  const std::string csv = csv_of(rows);
  const Snapshot before(base);

  std::mt19937 random(20261222);
  std::uniform_int_distribution<long> write_call(1, 160);
  std::uniform_int_distribution<int> kind_of(0, 9);
  int stops = 0;
  for (int round = 0; round < 25; ++round) {
    const int k = kind_of(random);
    const std::string kind = k == 0 ? "rename" : k == 1 ? "remove" : "write";
    const long nth = kind == "write" ? write_call(random) : 1 + (k == 0 ? round % 2 : 0);
    SCOPED_TRACE(kind + " " + std::to_string(nth));
    before.restore();
    const RunResult result = hk_stopped({"import", base, "-"}, kind, nth, csv);
    if (result.status == platform::fault::kExitStatus) ++stops;
    ASSERT_TRUE(result.status == 0 || result.status == platform::fault::kExitStatus)
        << result.status << result.err;
    expect_repaired(dir.path(), base, stored);
    if (::testing::Test::HasFatalFailure()) return;
    const RunResult again = hk({"import", base, "-"}, csv);
    EXPECT_LE(again.status, 1) << again.err;
    EXPECT_EQ(hk({"check", base, "--quiet"}).status, 0);
    Reader reader(dir.path());
    for (const Caller& c : rows) {
      std::uint32_t caller_no = 0;
      ASSERT_EQ(reader.read(c.name, &caller_no), 0) << c.name;
      EXPECT_EQ(caller_no, c.caller_no) << c.name;
    }
  }
  EXPECT_GT(stops, 10);
}

}  // namespace

#ifndef _WIN32
// Ctrl-C (SIGINT, raised by the fault plan just before the call named) at
// each step of a backup: the program still ends by the signal, says so, and
// leaves nothing under DEST's names, temporary ones included, so that the
// next backup to DEST runs. Windows ends a backup at Ctrl-C at once.
TEST(Kill, ABackupInterruptedLeavesNothingOfDest) {
  testsupport::TempDir dir;
  const std::string base = dir.file("USER");
  ASSERT_EQ(hk({"create", base}).status, 0);
  ASSERT_EQ(hk({"import", base, "-", "--no-reuse"}, csv_of(numbered("USER", 1, 40))).status, 0);
  const std::string dest = dir.file("COPY");
  // The creates, writes, links and removes of the copy, in order.
  for (const char* step : {"create:1", "write:1", "create:2", "write:2", "rename:1", "remove:1",
                           "rename:2", "remove:2"}) {
    SCOPED_TRACE(step);
    testsupport::RunOptions options;
    options.set_env = {std::string("HKAMUTIL_FAULTS=") + step + ":interrupt"};
    const RunResult r =
        testsupport::run({testsupport::bin_path("hkamutil_faults"), "backup", base, dest}, options);
    EXPECT_EQ(r.status, 128 + SIGINT) << r.err;
    EXPECT_EQ(r.err, "hkamutil: backup to " + dest + " interrupted; nothing written\n");
    for (const char* ext : {".CTL", ".IDX", ".CTL.tmp", ".IDX.tmp"})
      EXPECT_FALSE(testsupport::file_exists(dest + ext)) << ext;
  }
  ASSERT_EQ(hk({"backup", base, dest}).status, 0);
  EXPECT_EQ(testsupport::read_file(dest + ".CTL"), testsupport::read_file(base + ".CTL"));
  EXPECT_EQ(testsupport::read_file(dest + ".IDX"), testsupport::read_file(base + ".IDX"));
}

// A backup started with the signal ignored, as a shell starts a background
// job with Ctrl-C ignored and nohup one with hangups ignored, goes on through
// it to a whole copy.
TEST(Kill, ABackupStartedToIgnoreTheSignalGoesOnThroughIt) {
  testsupport::TempDir dir;
  const std::string base = dir.file("USER");
  ASSERT_EQ(hk({"create", base}).status, 0);
  ASSERT_EQ(hk({"import", base, "-", "--no-reuse"}, csv_of(numbered("USER", 1, 40))).status, 0);
  int copies = 0;
  for (const char* step : {"write:1", "rename:1", "remove:2"}) {
    SCOPED_TRACE(step);
    const std::string dest = dir.file("COPY" + std::to_string(++copies));
    testsupport::RunOptions options;
    options.set_env = {std::string("HKAMUTIL_FAULTS=") + step + ":interrupt"};
    options.ignored_signals = {SIGINT};
    const RunResult r =
        testsupport::run({testsupport::bin_path("hkamutil_faults"), "backup", base, dest}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const char* ext : {".CTL", ".IDX"}) {
      EXPECT_TRUE(testsupport::file_exists(dest + ext) &&
                  testsupport::read_file(dest + ext) == testsupport::read_file(base + ext))
          << ext << " is not a copy";
    }
    for (const char* ext : {".CTL.tmp", ".IDX.tmp"})
      EXPECT_FALSE(testsupport::file_exists(dest + ext)) << ext;
  }
}
#endif
