// The built hkamutil as a sysop uses it on a running board's database:
// changing a record in place, backing up, moving a database through CSV and
// JSON without losing a byte, code pages, searching, the names a board can
// match, and files that the user may only read.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "hkamutil/dbfixture.h"
#include "testsupport/testsupport.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

using testsupport::RunOptions;
using testsupport::RunResult;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string shown(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& a : args)
    text += "'" + a + "' ";
  return text;
}

class Sysop : public ::testing::Test {
 public:
  RunResult hk(std::vector<std::string> args, const RunOptions& options = {}) {
    args.insert(args.begin(), testsupport::bin_path("hkamutil"));
    return testsupport::run(args, options);
  }
  RunResult hk_expect(int status, std::vector<std::string> args, const RunOptions& options = {}) {
    RunResult result = hk(args, options);
    EXPECT_EQ(result.status, status)
        << shown(args) << "\nstdout: " << result.out << "\nstderr: " << result.err;
    return result;
  }
  RunResult hk_input(int status, std::vector<std::string> args, std::string input) {
    RunOptions options;
    options.input = std::move(input);
    return hk_expect(status, std::move(args), options);
  }
  std::string files(const std::string& at) const {
    return testsupport::read_file(at + ".CTL") + testsupport::read_file(at + ".IDX");
  }
  std::string record(const std::string& at, std::size_t number, std::size_t size = 176) const {
    return testsupport::read_file(at + ".CTL").substr(number * size, size);
  }
  // Makes BASE afresh with 377 callers, three quarters of its 503 slots, so
  // that the next add expands the index; then, when asked, leaves a part
  // record at the data file's end or removes the index. What an earlier case
  // left at the work files' names goes first.
  void make_at_fill_limit(bool part_record, bool index_lost) {
    namespace fs = std::filesystem;
    for (const std::string ext : {".CTL", ".IDX", ".BAK", ".NDX", ".CUT"})
      fs::remove(base + ext);
    std::string csv = "name\n";
    for (int i = 1; i <= 377; ++i)
      csv += "CALLER " + std::to_string(i) + "\n";
    hk_expect(0, {"create", base});
    hk_input(0, {"import", base, "-"}, csv);
    if (part_record) {
      testsupport::write_file(base + ".CTL", testsupport::read_file(base + ".CTL") + "xx");
    }
    if (index_lost) fs::remove(base + ".IDX");
  }

  testsupport::TempDir dir;
  std::string base = dir.file("USER");
};

// ---------------------------------------------------------------- set

TEST_F(Sysop, SetWritesEachFieldKindAtItsOffsetAndNothingElse) {
  hk_expect(0, {"create", base});
  hk_expect(0, {"add", base, "Jo Bloggs", "--level", "V", "--home", "Bradford West", "--caller-no",
                "42"});
  hk_expect(0, {"add", base, "Ann Other", "--level", "V"});
  struct Case {
    std::vector<std::string> options;
    std::size_t offset;
    std::string bytes;  // what the field holds afterwards, all of its width
  };
  const std::vector<Case> cases = {
      {{"--level", "X"}, 134, "X"},
      {{"--level", ""}, 134, std::string(1, '\0')},
      {{"--home", "Leeds"}, 71, "Leeds" + std::string(26, '\0')},  // the rest zero-filled
      {{"--home", std::string(30, 'h')}, 71, std::string(30, 'h') + '\0'},
      {{"--phone", "555-0101"}, 102, "555-0101" + std::string(3, '\0')},
      {{"--password", "s3cret"}, 113, "s3cret" + std::string(15, '\0')},
      {{"--first-date", " 8-27-89"}, 32, " 8-27-89" + std::string(1, '\0')},
      {{"--first-time", "14:07"}, 41, "14:07" + std::string(1, '\0')},
      {{"--last-date", " 3-01-90"}, 47, " 3-01-90" + std::string(1, '\0')},
      {{"--last-time", "09:30"}, 56, "09:30" + std::string(1, '\0')},
      {{"--credit", "65535"}, 62, "\xFF\xFF"},
      {{"--charges", "0x0102"}, 64, "\x02\x01"},
      {{"--times-on", "7"}, 66, std::string("\x07\x00", 2)},
      {{"--banned", "1"}, 68, "\x01"},
      {{"--expert", "1"}, 69, "\x01"},
      {{"--more", "1"}, 70, "\x01"},
      {{"--banned", "0"}, 68, std::string(1, '\0')},
      {{"--calls", "513"}, 135, "\x01\x02"},
      {{"--accum-time", "258"}, 137, "\x02\x01"},
      {{"--protocol", "Z"}, 139, "Z"},
      {{"--screen-length", "24"}, 140, std::string("\x18\x00", 2)},
      {{"--upload-k", "1"}, 142, std::string("\x01\x00", 2)},
      {{"--upload-files", "2"}, 144, std::string("\x02\x00", 2)},
      {{"--download-k", "3"}, 146, std::string("\x03\x00", 2)},
      {{"--download-files", "4"}, 148, std::string("\x04\x00", 2)},
      {{"--caller-no", "0x01020304"}, 150, "\x04\x03\x02\x01"},
      {{"--caller-no", "4294967295"}, 150, "\xFF\xFF\xFF\xFF"},
  };
  for (const Case& c : cases) {
    const std::string before = testsupport::read_file(base + ".CTL");
    const std::string index = testsupport::read_file(base + ".IDX");
    std::vector<std::string> args = {"set", base, "jo bloggs"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult result = hk_expect(0, args);
    EXPECT_EQ(result.out, "") << shown(args);
    EXPECT_EQ(result.err, "") << shown(args);
    std::string expected = before;
    expected.replace(176 + c.offset, c.bytes.size(), c.bytes);
    EXPECT_EQ(testsupport::read_file(base + ".CTL"), expected) << shown(args);
    EXPECT_EQ(testsupport::read_file(base + ".IDX"), index) << shown(args);
  }
  // Several fields at once; an option given twice takes its last value.
  hk_expect(0, {"set", base, "ANN OTHER", "--level", "W", "--calls", "3", "--level", "S"});
  const auto ann = nlohmann::json::parse(hk_expect(0, {"get", base, "Ann Other", "--json"}).out);
  EXPECT_EQ(ann["level"], "S");
  EXPECT_EQ(ann["calls"], 3);
  hk_expect(0, {"check", base});

  // A usermsg record is found by its text and caller number.
  const std::string msgs = dir.file("MSGS");
  hk_expect(0, {"--kind", "usermsg", "create", msgs});
  hk_expect(0, {"--kind", "usermsg", "add", msgs, "JO BLOGGS", "--caller-no", "7"});
  const std::string before = testsupport::read_file(msgs + ".CTL");
  hk_expect(0, {"--kind", "usermsg", "set", msgs, "JO BLOGGS", "--caller-no", "7", "--prior-read",
                "258", "--highest-read", "0x0304", "--banned", "1"});
  std::string expected = before;
  expected.replace(16 + 1, 4, "\x02\x01\x04\x03");
  expected[16 + 11] = '\x01';
  EXPECT_EQ(testsupport::read_file(msgs + ".CTL"), expected);
  hk_expect(1,
            {"--kind", "usermsg", "set", msgs, "JO BLOGGS", "--caller-no", "8", "--banned", "0"});
}

TEST_F(Sysop, SetRefusesBadValuesAndMissingRecordsWritingNothing) {
  hk_expect(0, {"create", base});
  hk_expect(0, {"add", base, "JO BLOGGS", "--level", "V"});
  hk_expect(0, {"add", base, "SAM PLE", "--deleted"});
  const std::string before = files(base);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"set", base, "JO BLOGGS"}, 2, "at least one field"},
      {{"set", base, "JO BLOGGS", "--level", "VV"}, 2, "--level must be one character"},
      {{"set", base, "JO BLOGGS", "--home", std::string(31, 'h')}, 2, "--home is longer than 30"},
      {{"set", base, "JO BLOGGS", "--credit", "65536"}, 2, "--credit must be a number from 0"},
      {{"set", base, "JO BLOGGS", "--caller-no", "4294967296"}, 2, "--caller-no must be a number"},
      {{"set", base, "JO BLOGGS", "--calls", "-1"}, 2, "--calls must be a number"},
      {{"set", base, "JO BLOGGS", "--banned", "2"}, 2, "--banned must be 0 or 1"},
      {{"set", base, "JO BLOGGS", "--expert", ""}, 2, "--expert must be 0 or 1"},
      // All values are checked before anything is written.
      {{"set", base, "JO BLOGGS", "--level", "W", "--credit", "70000"}, 2, "--credit"},
      {{"set", base, "JO BLOGGS", "--prior-read", "1"}, 2, "applies to usermsg databases only"},
      {{"set", base, "JO BLOGGS", "--deleted", "1"}, 2, "does not apply to set"},
      {{"set", base, "JO BLOGGS", "--hash-code", "1"}, 2, "unrecognized option"},
      {{"set", base, std::string(31, 'N'), "--level", "W"}, 2, "longer than 30"},
      {{"set", base, "NOBODY HERE", "--level", "W"}, 1, "NOBODY HERE: not found in"},
      {{"set", base, "sam ple", "--level", "W"}, 1, "sam ple: found deleted, record 2"},
      {{"--kind", "usermsg", "set", base, "JO", "--banned", "1"}, 2, "--caller-no"},
      {{"--kind", "usermsg", "set", base, "JO", "--caller-no", "1", "--home", "x"},
       2,
       "applies to user databases only"},
  };
  for (const Case& c : cases) {
    const RunResult result = hk_expect(c.status, c.args);
    EXPECT_TRUE(contains(result.err, c.message)) << shown(c.args) << result.err;
  }
  EXPECT_EQ(files(base), before);
  // The password is a secret: no message ever shows it.
  const std::string secret = "Open Sesame 1234567890";
  const RunResult result = hk_expect(2, {"set", base, "JO BLOGGS", "--password", secret});
  EXPECT_TRUE(contains(result.err, "--password is longer than 20 characters")) << result.err;
  EXPECT_FALSE(contains(result.err + result.out, "Sesame")) << result.err;
  EXPECT_FALSE(contains(hk_expect(0, {"get", base, "JO BLOGGS", "--json"}).out, "password"));
}

// --password-stdin takes the password from the first line of standard input,
// its line end removed, with the checks and messages of --password.
TEST_F(Sysop, SetReadsThePasswordFromALineOfStandardInput) {
  const std::string twenty(20, 'p');
  struct Case {
    std::string what;
    std::string input;  // empty: none at all
    std::vector<std::string> options;
    int status;
    std::string stored;  // the 21 bytes of USER_PASSWORD afterwards, when set
    std::string says;    // on standard error, when refused
  };
  const std::vector<Case> cases = {
      {"a line", "s3cret\n", {}, 0, "s3cret" + std::string(15, '\0'), ""},
      {"a line ended CR LF", "s3cret\r\n", {}, 0, "s3cret" + std::string(15, '\0'), ""},
      {"no line end", "s3cret", {}, 0, "s3cret" + std::string(15, '\0'), ""},
      {"the first of two lines", "first\nsecond\n", {}, 0, "first" + std::string(16, '\0'), ""},
      {"blanks kept", " two  words \n", {}, 0, " two  words " + std::string(9, '\0'), ""},
      {"twenty characters", twenty + "\n", {}, 0, twenty + '\0', ""},
      {"an empty line: no password", "\n", {}, 0, std::string(21, '\0'), ""},
      {"through the code page",
       "p\xC3\xA1ss\n",
       {"--codepage", "437"},
       0,
       "p\xA0ss" + std::string(17, '\0'),
       ""},
      {"with another field", "s3cret\n", {"--level", "W"}, 0, "s3cret" + std::string(15, '\0'), ""},
      {"nothing at all", "", {}, 2, "", "--password-stdin: standard input holds no password line"},
      {"too long", twenty + "q\n", {}, 2, "", "--password is longer than 20 characters"},
      {"too long, without line end",
       std::string(70000, 'q'),
       {},
       2,
       "",
       "--password is longer than 20 characters"},
      {"not of the code page",
       "\xE2\x82\xAC\n",
       {"--codepage", "437"},
       2,
       "",
       "--password is no text of the code page"},
      {"a zero byte", std::string("s3\0cret\n", 8), {}, 2, "", "--password holds a zero byte"},
      {"and --password too",
       "s3cret\n",
       {"--password", "other"},
       2,
       "",
       "--password and --password-stdin: give one of them"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dbfixture::write(base, dbfixture::build({{"JO BLOGGS", 0, false, false, 'V'}}));
    const std::string before = files(base);
    std::vector<std::string> args = {"set", base, "jo bloggs", "--password-stdin"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    RunOptions options;
    options.input = c.input;
    const RunResult result = hk_expect(c.status, args, options);
    EXPECT_EQ(result.out, "");
    if (c.status != 0) {
      EXPECT_TRUE(contains(result.err, c.says)) << result.err;
      EXPECT_FALSE(contains(result.err, "s3") || contains(result.err, "qqq")) << result.err;
      EXPECT_EQ(files(base), before);
      continue;
    }
    EXPECT_EQ(result.err, "");  // no prompt where standard input is no terminal
    std::string data = before.substr(0, 2 * 176);
    data.replace(176 + 113, 21, c.stored);
    if (!c.options.empty() && c.options[0] == "--level") data[176 + 134] = 'W';
    EXPECT_EQ(testsupport::read_file(base + ".CTL"), data);
    EXPECT_EQ(testsupport::read_file(base + ".IDX"), before.substr(2 * 176));
  }
  // A usermsg record has no password.
  const std::string messages = dir.file("MSGS");
  hk_expect(0, {"--kind", "usermsg", "create", messages});
  RunOptions options;
  options.input = "s3cret\n";
  const RunResult result = hk_expect(
      2, {"--kind", "usermsg", "set", messages, "JO", "--caller-no", "1", "--password-stdin"},
      options);
  EXPECT_TRUE(contains(result.err, "--password-stdin applies to user databases only"))
      << result.err;
}

TEST_F(Sysop, SetAndBackupWaitForTheLocksAndGiveUpWithoutWriting) {
  hk_expect(0, {"create", base});
  hk_expect(0, {"add", base, "JO BLOGGS", "--level", "V"});
  {
    // Held for a second and a half: both wait for the holder, then go ahead.
    testsupport::LockHolder lock(base + ".IDX", 0, 6, 1500);
    const auto start = std::chrono::steady_clock::now();
    hk_expect(0, {"set", base, "JO BLOGGS", "--level", "W"});
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  }
  EXPECT_EQ(record(base, 1)[134], 'W');
  const std::string before = files(base);
  testsupport::LockHolder lock(base + ".CTL", 0, 176);
  // Both give up after ten seconds of retries; they run side by side to wait once.
  testsupport::Process set(
      {testsupport::bin_path("hkamutil"), "set", base, "JO BLOGGS", "--level", "X"});
  testsupport::Process backup(
      {testsupport::bin_path("hkamutil"), "backup", base, dir.file("COPY")});
  for (testsupport::Process* process : {&set, &backup}) {
    const RunResult result = process->wait();
    EXPECT_EQ(result.status, 3) << result.err;
    EXPECT_TRUE(contains(result.err, "locked by another process")) << result.err;
  }
  EXPECT_EQ(files(base), before);
  EXPECT_FALSE(testsupport::file_exists(dir.file("COPY.CTL")));
  EXPECT_FALSE(testsupport::file_exists(dir.file("COPY.CTL.tmp")));
  EXPECT_FALSE(testsupport::file_exists(dir.file("COPY.IDX.tmp")));
}

#ifdef __linux__
// How many processes have the file open, from the descriptors in /proc.
std::size_t processes_with_open(const std::string& path) {
  const std::filesystem::path wanted = std::filesystem::canonical(path);
  std::size_t count = 0;
  std::error_code ignored;
  for (const auto& process : std::filesystem::directory_iterator("/proc", ignored)) {
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", error)) {
      std::error_code unreadable;
      if (std::filesystem::read_symlink(fd.path(), unreadable) == wanted) {
        ++count;
        break;
      }
    }
  }
  return count;
}

// Waits until `count` processes have the data file of `base` open and none
// its index, nine seconds at most, and tells whether they came to. A command
// opens the index before the data file, and lets go of the index once its
// first try for the locks is refused (it gives up after ten seconds of
// waits): when the holder of the locks and every command are counted so,
// every command waits.
bool waiting_for_the_locks(const std::string& base, std::size_t count) {
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    if (processes_with_open(base + ".CTL") == count && processes_with_open(base + ".IDX") == 0) {
      return true;
    }
    if (std::chrono::steady_clock::now() - started > std::chrono::seconds(9)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}
#endif

// Commands that wait for the locks hold no descriptor of the index meanwhile:
// the holder may be rebuilding it, and where a file that any process has
// open cannot be replaced (Windows without POSIX renames, wine) the waiting
// commands kept its swap from happening until they gave up. Here every one
// waits while the first add's expansion is due; once the locks are free all
// are done at once, and the index has grown.
TEST_F(Sysop, CommandsWaitingForTheLocksLetARebuildReplaceTheIndex) {
  std::vector<dbfixture::Record> callers;
  for (int i = 1; i <= 377; ++i)
    callers.push_back({"CALLER " + std::to_string(i), static_cast<std::uint32_t>(i)});
  dbfixture::write(base, dbfixture::build(callers));  // the next add expands the index
  const std::vector<std::vector<std::string>> commands = {
      {"add", base, "NEW ONE"},
      {"add", base, "NEW TWO"},
      {"set", base, "CALLER 1", "--credit", "7"},
      {"delete", base, "CALLER 2"},
      {"backup", base, dir.file("COPY")},
      {"check", "--lock", base},
      {"list", "--lock", base},
      {"reorg", base},
  };
  auto holder = std::make_unique<testsupport::LockHolder>(base + ".CTL", 0, 176);
  std::vector<std::unique_ptr<testsupport::Process>> waiting;
  for (std::vector<std::string> args : commands) {
    args.insert(args.begin(), testsupport::bin_path("hkamutil"));
    waiting.push_back(std::make_unique<testsupport::Process>(args));
  }
#ifdef __linux__
  EXPECT_TRUE(waiting_for_the_locks(base, commands.size() + 1))
      << processes_with_open(base + ".CTL") << " with the data file open, "
      << processes_with_open(base + ".IDX") << " with the index";
#else
  // Long enough for every command to have started and been refused once.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
#endif
  holder.reset();
  const auto released = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    const RunResult result = waiting[i]->wait();
    EXPECT_EQ(result.status, 0) << shown(commands[i]) << "\n" << result.err;
  }
  // Each takes its turn at the locks, half a second apart at most; a swap
  // kept waiting for the others gave up only after ten seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - released, std::chrono::seconds(8));
  EXPECT_EQ(testsupport::read_bytes(base + ".IDX").size(), 6u * 2018);
  hk_expect(0, {"check", base, "--quiet"});
  hk_expect(0, {"get", base, "NEW ONE"});
  hk_expect(0, {"get", base, "NEW TWO"});
  hk_expect(1, {"get", base, "CALLER 2"});
  EXPECT_EQ(nlohmann::json::parse(hk_expect(0, {"get", base, "CALLER 1", "--json"}).out)["credit"],
            7);
  hk_expect(0, {"check", dir.file("COPY"), "--quiet"});
}

// A board on a file system without byte-range locks (a network share without
// a lock manager) runs the record manager's operations unlocked; the commands
// that lock through the tool itself do the same there, with the output of a
// locked run, instead of refusing. Any other refusal of a lock still ends the
// command with its reason and nothing written.
TEST_F(Sysop, OnAFileSystemWithoutLocksEveryCommandRunsUnlocked) {
  const std::vector<std::vector<std::string>> commands = {
      {"repair", "@"},         {"backup", "@", "@COPY"},     {"check", "--lock", "@"},
      {"list", "--lock", "@"}, {"stats", "--lock", "@"},     {"reorg", "@"},
      {"add", "@", "NEW ONE"}, {"delete", "@", "ANN OTHER"},
  };
  hk_expect(0, {"create", base});
  hk_expect(0, {"add", base, "JO BLOGGS", "--level", "V"});
  hk_expect(0, {"add", base, "ANN OTHER", "--level", "R"});
  const std::string data = testsupport::read_file(base + ".CTL");
  const std::string index = testsupport::read_file(base + ".IDX");
  int n = 0;
  // Each command on a copy of the database, with locks (the output to expect)
  // and then on a file system that refuses every lock with each of the errors.
  for (const auto& command : commands) {
    std::string expected;
    for (const std::string refusal : {"", "ENOLCK", "EINVAL", "EOPNOTSUPP", "ENOSYS"}) {
      const std::string at = dir.file("DB" + std::to_string(n++));
      testsupport::write_file(at + ".CTL", data);
      testsupport::write_file(at + ".IDX", index);
      std::vector<std::string> args;
      for (const std::string& word : command) {
        args.push_back(word.starts_with("@") ? at + word.substr(1) : word);
      }
      const RunResult result =
          refusal.empty() ? hk(args)
                          : dbfixture::with_faults("lock:1:fail:" + refusal + ":every", args);
      EXPECT_EQ(result.status, 0) << refusal << " " << shown(command) << result.err;
      EXPECT_EQ(result.err, "") << refusal << " " << shown(command);
      if (refusal.empty()) {
        expected = result.out;
      } else {
        EXPECT_EQ(result.out, expected) << refusal << " " << shown(command);
      }
      if (command[0] == "backup") {
        EXPECT_EQ(files(at + "COPY"), files(at)) << refusal;
      }
    }
  }
  // Refused for another reason: named, status 3, nothing written.
  const std::string at = dir.file("REFUSED");
  hk_expect(0, {"create", at});
  hk_expect(0, {"add", at, "JO BLOGGS"});
  hk_expect(0, {"delete", at, "JO BLOGGS"});
  const std::string before = files(at);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"repair", at}, {"backup", at, at + "COPY"}, {"check", "--lock", at}}) {
    const RunResult result = dbfixture::with_faults("lock:1:fail:EIO:every", args);
    EXPECT_EQ(result.status, 3) << shown(args) << result.err;
    EXPECT_EQ(result.err, "hkamutil: " + at + ": cannot lock the database: Input/output error\n")
        << shown(args);
  }
  EXPECT_EQ(files(at), before);
  EXPECT_FALSE(testsupport::file_exists(at + "COPY.CTL"));
}

// ---------------------------------------------------------------- system calls

// A network or FUSE file system may move fewer bytes than asked, and a call
// that a signal interrupts fails with EINTR having done nothing: neither is a
// failure. Every command, with its calls cut short or interrupted by the
// preloaded library (testsupport/shortcalls.cc), prints and writes what it
// does without them, to the byte: the locks, the closes, the rebuilds' work
// files (an import that expands the index, reorg, repair) and backup's copies.
TEST_F(Sysop, ShortAndInterruptedSystemCallsChangeNothing) {
  std::string csv = "name,level,home\n";
  for (int i = 1; i <= 378; ++i)
    csv += "CALLER " + std::to_string(i) + ",V,Town " + std::to_string(i) + "\n";
  const std::vector<std::vector<std::string>> commands = {
      {"create", "USER"},
      {"import", "USER", "-"},
      {"add", "USER", "ONE MORE", "--level", "S"},
      {"set", "USER", "CALLER 7", "--home", "Leeds", "--credit", "12"},
      {"delete", "USER", "CALLER 8"},
      {"undelete", "USER", "CALLER 8"},
      {"delete", "USER", "CALLER 9"},
      {"get", "USER", "CALLER 7"},
      {"list", "USER", "--all", "--csv", "--all-fields"},
      {"--lock", "list", "USER", "--json"},
      {"check", "USER"},
      {"stats", "USER"},
      {"reorg", "USER"},
      {"repair", "USER"},
      {"backup", "USER", "BK"},
  };
  const std::vector<std::string> files = {"USER.CTL", "USER.IDX", "USER.BAK", "BK.CTL", "BK.IDX"};
  const auto run_all = [&](const std::string& at, std::vector<std::string> env) {
    testsupport::make_dir(at);
    std::vector<RunResult> results;
    for (const auto& command : commands) {
      RunOptions options;
      options.cwd = at;
      options.set_env = env;
      if (command[0] == "import") options.input = csv;
      results.push_back(hk(command, options));
    }
    return results;
  };
  const std::vector<RunResult> expected = run_all(dir.file("plain"), {});
  for (const RunResult& r : expected)
    ASSERT_LE(r.status, 1) << r.out << r.err;
  for (const char* mode : {"short", "interrupt", "short,interrupt"}) {
    SCOPED_TRACE(mode);
    const std::string at = dir.file(std::string("cut ") + mode);
    const std::vector<RunResult> got =
        run_all(at, {"LD_PRELOAD=" + testsupport::bin_path("shortcalls.so"),
                     std::string("SHORT_CALLS=") + mode});
    for (std::size_t i = 0; i < commands.size(); ++i) {
      EXPECT_EQ(got[i].status, expected[i].status) << shown(commands[i]) << got[i].err;
      EXPECT_EQ(got[i].out, expected[i].out) << shown(commands[i]);
      EXPECT_EQ(got[i].err, expected[i].err) << shown(commands[i]);
    }
    for (const std::string& file : files)
      EXPECT_EQ(testsupport::read_file(at + "/" + file),
                testsupport::read_file(dir.file("plain/" + file)))
          << file;
  }
}

// ---------------------------------------------------------------- backup

TEST_F(Sysop, BackupTakenWhileAnotherProcessAddsIsConsistent) {
  hk_expect(0, {"create", base});
  const std::string acknowledged = dir.file("acknowledged");
  // Each add's number is written down once the add has returned; 400 adds
  // take the index through an expansion on the way.
  testsupport::Process adder(
      {"/bin/sh", "-c",
       "i=0; while [ $i -lt 400 ]; do i=$((i+1)); "
       "\"$1\" add \"$2\" \"CALLER $i\" --caller-no $i || exit 1; echo $i >> \"$3\"; done",
       "sh", testsupport::bin_path("hkamutil"), base, acknowledged});
  auto count_acknowledged = [&] {
    if (!testsupport::file_exists(acknowledged)) return 0;
    const std::string text = testsupport::read_file(acknowledged);
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  };
  // Copies every 20 adds or so; the add of caller 378 takes the record count
  // past 377 and expands the index, and two copies are taken around it.
  std::vector<int> wanted;
  for (int at = 20; at < 400; at += 20)
    wanted.push_back(at);
  wanted.insert(wanted.end() - 1, {376, 377});
  std::vector<int> taken;
  for (std::size_t copy = 0; copy < wanted.size(); ++copy) {
    for (int waited = 0; count_acknowledged() < wanted[copy] && waited < 3000; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const int before = count_acknowledged();
    hk_expect(0, {"backup", base, dir.file("COPY" + std::to_string(copy))});
    taken.push_back(before);
  }
  const RunResult added = adder.wait();
  EXPECT_EQ(added.status, 0) << added.err;
  for (std::size_t copy = 0; copy < taken.size(); ++copy) {
    const std::string dest = dir.file("COPY" + std::to_string(copy));
    hk_expect(0, {"check", dest, "--quiet"});
    EXPECT_GE(taken[copy], 1);
    // Every add acknowledged before the copy began is in it: the first, the
    // last and a spread between them.
    for (int i = 1; i <= taken[copy]; ++i) {
      if (i != 1 && i != taken[copy] && (copy + 1 != taken.size() || i % 7 != 0)) continue;
      const auto found = nlohmann::json::parse(
          hk_expect(0, {"get", dest, "caller " + std::to_string(i), "--json"}).out);
      EXPECT_EQ(found["caller_no"], i);
    }
  }
  // Taken when nothing runs, the copy is the files byte for byte.
  const std::string quiet = dir.file("QUIET");
  hk_expect(0, {"backup", base, quiet});
  EXPECT_EQ(files(quiet), files(base));
}

TEST_F(Sysop, BackupNeverWritesOverAFileOfDest) {
  dbfixture::write(base, dbfixture::build({{"JO BLOGGS"}}));
  const std::string dest = dir.file("COPY");
  struct Case {
    std::string present;
    std::string message;
  };
  for (const Case& c :
       {Case{".CTL", "COPY.CTL exists; nothing written"},
        Case{".IDX", "COPY.IDX exists; nothing written"}, Case{".CTL.tmp", "another backup to"}}) {
    testsupport::write_file(dest + c.present, std::string("kept"));
    const RunResult result = hk_expect(1, {"backup", base, dest});
    EXPECT_TRUE(contains(result.err, c.message)) << result.err;
    EXPECT_EQ(testsupport::read_file(dest + c.present), "kept");
    for (const std::string other : {".CTL", ".IDX", ".CTL.tmp", ".IDX.tmp"}) {
      if (other != c.present) {
        EXPECT_FALSE(testsupport::file_exists(dest + other)) << other;
      }
    }
    std::filesystem::remove(dest + c.present);
  }
  // Another backup to DEST that makes its temporary file, or a file of DEST
  // that appears, while this one waits for the locks, past its look at the
  // names: refused as above, and the other's file kept.
  for (const Case& c : {Case{".CTL.tmp", "COPY.CTL.tmp exists: another backup to"},
                        Case{".IDX.tmp", "COPY.IDX.tmp exists: another backup to"},
                        Case{".CTL", "COPY.CTL exists; nothing written"},
                        Case{".IDX", "COPY.IDX exists; nothing written"}}) {
    const std::string& present = c.present;
    testsupport::LockHolder lock(base + ".CTL", 0, 176);
    testsupport::Process backup({testsupport::bin_path("hkamutil"), "backup", base, dest});
#ifdef __linux__
    EXPECT_TRUE(waiting_for_the_locks(base, 2)) << "the backup does not wait for the locks";
#else
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
#endif
    testsupport::write_file(dest + present, std::string("kept"));
    lock.release();
    const RunResult result = backup.wait();
    EXPECT_EQ(result.status, 1) << present << "\n" << result.err;
    EXPECT_TRUE(contains(result.err, c.message)) << result.err;
    EXPECT_EQ(testsupport::read_file(dest + present), "kept");
    for (const std::string other : {".CTL", ".IDX", ".CTL.tmp", ".IDX.tmp"}) {
      if (other != present) {
        EXPECT_FALSE(testsupport::file_exists(dest + other)) << present << " " << other;
      }
    }
    std::filesystem::remove(dest + present);
  }
  const RunResult result = hk_expect(3, {"backup", base, dir.file("none/COPY")});
  EXPECT_TRUE(contains(result.err, "none/COPY.CTL.tmp")) << result.err;
  hk_expect(2, {"backup", base});
  hk_expect(2, {"backup", base, dir.file("ABCDEFGHIJKLMNOP")});
  hk_expect(0, {"backup", base, dest});
  EXPECT_EQ(files(dest), files(base));
}

#ifdef _WIN32
// A database named by its Windows literal path (\\?\ and the folder's drive)
// is the database of its plain name to every command: its files exist, its
// reorg keeps the old index as BASE.BAK, and a clean one needs no repair.
TEST_F(Sysop, ALiteralWindowsPathIsTheDatabaseOfItsPlainName) {
  dbfixture::write(base, dbfixture::build({{"JO BLOGGS"}, {"ANN OTHER"}}));
  const std::string literal = "\\\\?\\" + base;
  const std::string before = files(base);
  EXPECT_TRUE(contains(hk_expect(1, {"create", literal}).err, "USER.CTL exists; nothing created"));
  EXPECT_EQ(files(base), before);
  EXPECT_TRUE(contains(hk_expect(0, {"repair", literal}).out, "nothing to repair"));
  EXPECT_EQ(files(base), before);
  const std::string index = testsupport::read_file(base + ".IDX");
  hk_expect(0, {"reorg", literal});
  EXPECT_EQ(testsupport::read_file(base + ".BAK"), index);
  hk_expect(0, {"check", literal});
}
#endif

// A write beyond the file size limit (ulimit -f, in 512-byte blocks) fails as
// a full disk does: status 3 naming the file, no half file under a final
// name, no temporary file left, and the database as it was. The record
// manager's writes (import, reorg) give up after their retries, ten seconds.
TEST_F(Sysop, AFileSizeLimitFailsTheWriteWithAMessage) {
  hk_expect(0, {"create", base});
  std::string csv = "name\n";
  for (int i = 1; i <= 100; ++i)
    csv += "CALLER " + std::to_string(i) + "\n";  // 17776 bytes of data file
  hk_input(0, {"import", base, "-"}, csv);
  const std::string dest = dir.file("COPY");
  struct Case {
    int blocks;
    std::vector<std::string> args;
    std::string input;
    std::string message;
  };
  const std::vector<Case> cases = {
      {20, {"backup", base, dest}, "", "cannot write " + dest + ".CTL.tmp: File too large"},
      {20, {"import", base, "-"}, "name\nNEW CALLER\n", "read or write failed: File too large"},
      {1, {"reorg", base}, "", "cannot rebuild the index: File too large"},
      // 17920 bytes: the next record, at 17776, is cut after 144 bytes.
      {35, {"add", base, "NEW CALLER", "--no-reuse"}, "", "read or write failed: File too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(shown(c.args));
    const std::string before = files(base);
    RunOptions options;
    options.input = c.input;
    options.wrapper = {"/bin/sh", "-c", "ulimit -f " + std::to_string(c.blocks) + " && exec \"$@\"",
                       "sh"};
    const RunResult result = hk_expect(3, c.args, options);
    EXPECT_TRUE(contains(result.err, c.message)) << result.err;
    EXPECT_EQ(files(base), before);
    for (const std::string left : {".NDX", ".BAK"})
      EXPECT_FALSE(testsupport::file_exists(base + left)) << left;
    for (const std::string left : {".CTL", ".IDX", ".CTL.tmp", ".IDX.tmp"})
      EXPECT_FALSE(testsupport::file_exists(dest + left)) << left;
  }
  const RunResult check = hk_expect(0, {"check", base});
  EXPECT_EQ(check.out, "clean: 100 records, 503 slots\n");
}

// Whether the programs run under AddressSanitizer, which reserves more address
// space at their start than any limit on it leaves.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// A command that runs out of memory (a limit on the address space, ulimit -v
// in KiB) says so and ends with status 3, instead of being aborted by an
// exception that nothing catches: an import whose rows do not fit, all read
// and checked before the first add, adds nothing.
TEST_F(Sysop, RunningOutOfMemorySaysSoWithStatusThree) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer takes more address space than the limit";
  hk_expect(0, {"create", base});
  std::string csv = "name,level,home\n";
  for (int i = 1; i <= 100000; ++i)
    csv += "CALLER " + std::to_string(i) + ",V,Leeds\n";
  RunOptions options;
  options.wrapper = {"/bin/sh", "-c", "ulimit -v 16384 && exec \"$@\"", "sh"};
  // An emulator (qemu running another architecture's build) needs more.
  if (hk({"--version"}, options).status != 0) GTEST_SKIP() << "the tool does not start in 16 MiB";
  const std::string before = files(base);
  options.input = csv;
  const RunResult result = hk_expect(3, {"import", base, "-"}, options);
  EXPECT_EQ(result.err,
            "hkamutil: standard input: out of memory reading its rows; nothing added\n");
  EXPECT_EQ(files(base), before);
  hk_expect(0, {"check", base});
  // The commands that read both files whole run out on a data file of 40 MiB.
  std::filesystem::resize_file(base + ".CTL", 40 << 20);
  const std::string grown = files(base);
  options.input.clear();
  for (const std::string command : {"check", "stats", "repair", "reorg"}) {
    const RunResult whole = hk_expect(3, {command, base}, options);
    EXPECT_EQ(whole.err, "hkamutil: out of memory\n") << command;
    EXPECT_EQ(files(base), grown) << command;
  }
}

#ifndef _WIN32
// A rebuilt index replaces BASE.IDX for every node of the board, which may run
// as other users: it keeps the permission bits of the index it replaces (and,
// run as root, the owner and group), whatever the umask of the sysop who
// rebuilt it; an index built where there was none takes the data file's.
TEST_F(Sysop, ARebuiltIndexKeepsWhoMayReadAndWriteIt) {
  namespace fs = std::filesystem;
  const bool root = ::geteuid() == 0;
  std::string csv = "name\n";
  for (int i = 1; i <= 377; ++i)  // three quarters of 503 slots: the next add expands
    csv += "CALLER " + std::to_string(i) + "\n";
  struct Case {
    std::vector<std::string> args;
    bool index_lost;
    unsigned mode;  // of the new index
    std::uintmax_t size;
  };
  const std::vector<Case> cases = {
      {{"reorg", base}, false, 0660, 3024},
      {{"add", base, "ONE MORE"}, false, 0660, 12108},
      {{"repair", base}, true, 0640, 3024},
  };
  RunOptions under_umask;
  under_umask.wrapper = {"/bin/sh", "-c", "umask 022 && exec \"$@\"", "sh"};
  for (const Case& c : cases) {
    SCOPED_TRACE(shown(c.args));
    for (const std::string ext : {".CTL", ".IDX", ".BAK"})
      fs::remove(base + ext);
    hk_expect(0, {"create", base});
    hk_input(0, {"import", base, "-"}, csv);
    fs::permissions(base + ".CTL", static_cast<fs::perms>(0640));
    fs::permissions(base + ".IDX", static_cast<fs::perms>(0660));
    if (root) {
      for (const std::string ext : {".CTL", ".IDX"})
        ASSERT_EQ(::chown((base + ext).c_str(), 65534, 65534), 0);
    }
    if (c.index_lost) fs::remove(base + ".IDX");
    hk_expect(0, c.args, under_umask);
    EXPECT_EQ(fs::file_size(base + ".IDX"), c.size);
    struct stat st {};
    ASSERT_EQ(::stat((base + ".IDX").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    if (root) {
      EXPECT_EQ(st.st_uid, 65534u);
      EXPECT_EQ(st.st_gid, 65534u);
    }
    hk_expect(0, {"check", base});
  }
}

// The work files of a rebuild (BASE.NDX) and of a repair (BASE.CUT) have
// names known in advance, in the folder that every node writes. A symbolic
// link left at such a name is not written through: the file it names keeps
// its bytes and its mode, a dangling one's target is not made, BASE.IDX stays
// a file of its own, and the command says at once why it could not go on.
TEST_F(Sysop, NoWorkFileIsWrittenThroughASymbolicLinkAtItsName) {
  namespace fs = std::filesystem;
  const std::string other = dir.file("OTHER.DAT");
  const std::string loop = ": Too many levels of symbolic links\n";
  // The record manager's own names, as it builds them.
  const std::string built = dir.path() + "\\USER";
  struct Case {
    std::vector<std::string> args;
    std::string link;  // the work file's extension
    bool index_lost;
    bool part_record;  // the data file ends in a part record
    int status;        // with the link to a file
    int dangling;      // with a dangling link
    std::string err;   // what standard error ends in, with the link to a file
  };
  const std::vector<Case> cases = {
      {{"reorg", base}, ".NDX", false, false, 3, 3, base + ": cannot rebuild the index" + loop},
      // The expansion fails and says so on the screen; the add stands.
      {{"add", base, "ONE MORE"},
       ".NDX",
       false,
       false,
       0,
       0,
       "\n\nHKAM: Too many levels of symbolic links\nUnable to create: " + built +
           ".NDX\n\n\n\nHKAM: Too many levels of symbolic links\nUnable to rebuild: " + built +
           ".IDX\n\n"},
      {{"repair", base}, ".NDX", true, false, 3, 3, base + ": cannot replace the index" + loop},
      // A dangling link is a BASE.CUT that exists: nothing is changed.
      {{"repair", base}, ".CUT", false, true, 3, 1, "cannot create " + base + ".CUT" + loop},
  };
  for (const Case& c : cases) {
    for (const bool target_exists : {true, false}) {
      SCOPED_TRACE(shown(c.args) + c.link + (target_exists ? " to a file" : " dangling"));
      fs::remove(other);
      make_at_fill_limit(c.part_record, c.index_lost);
      // Empty where the link stands for a BASE.CUT, which a repair would complete.
      const std::string own = c.link == ".CUT" ? "" : "the sysop's own bytes";
      if (target_exists) {
        testsupport::write_file(other, own);
        fs::permissions(other, static_cast<fs::perms>(0600));
      }
      // The data file, and the index where there is one.
      const auto state = [&] {
        return c.index_lost ? testsupport::read_file(base + ".CTL") : files(base);
      };
      const std::string before = state();
      ASSERT_EQ(::symlink(other.c_str(), (base + c.link).c_str()), 0);
      const auto start = std::chrono::steady_clock::now();
      const RunResult result = hk_expect(target_exists ? c.status : c.dangling, c.args);
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      if (target_exists) {
        EXPECT_TRUE(result.err.ends_with(c.err)) << result.err;
        EXPECT_EQ(testsupport::read_file(other), own);
        EXPECT_EQ(fs::status(other).permissions(), static_cast<fs::perms>(0600));
      } else {
        EXPECT_FALSE(fs::exists(fs::symlink_status(other))) << "made through the dangling link";
      }
      // Two screen reports of two seconds each, and no retries.
      EXPECT_LT(took.count(), 15.0);
      EXPECT_FALSE(fs::is_symlink(base + ".IDX"));
      EXPECT_EQ(fs::exists(base + ".IDX"), !c.index_lost);
      if (c.args[0] == "add") {
        hk_expect(0, {"get", base, "ONE MORE"});
        hk_expect(0, {"check", base});
      } else {
        EXPECT_TRUE(state() == before) << "the files changed";
      }
    }
  }
}

// What else another user of the folder may leave at a work file's name is
// judged on the file opened, before anything is emptied: a second name (hard
// link) of a file elsewhere, which Linux lets anyone make where
// fs.protected_hardlinks is 0, keeps that file's bytes and mode and never
// becomes BASE.IDX, and a named pipe is not written into. The command says
// at once why it could not go on.
TEST_F(Sysop, NoWorkFileIsWrittenIntoASecondNameOrANamedPipeAtItsName) {
  namespace fs = std::filesystem;
  const std::string other = dir.file("OTHER.DAT");
  const std::string second = ": Is a second name of another file (a hard link)\n";
  const std::string pipe = ": Is a named pipe, not a regular file\n";
  const std::string built = dir.path() + "\\USER";
  struct Case {
    std::vector<std::string> args;
    std::string name;  // the work file's extension
    bool fifo;         // a named pipe there, else a second name of OTHER.DAT
    bool index_lost;
    bool part_record;  // the data file ends in a part record
    int status;
    std::string err;  // what standard error ends in
  };
  const std::vector<Case> cases = {
      {{"reorg", base},
       ".NDX",
       false,
       false,
       false,
       3,
       base + ": cannot rebuild the index" + second},
      {{"reorg", base}, ".NDX", true, false, false, 3, base + ": cannot rebuild the index" + pipe},
      // The expansion fails and says so on the screen, without retries; the add stands.
      {{"add", base, "ONE MORE"},
       ".NDX",
       false,
       false,
       false,
       0,
       "\n\nHKAM: Is a second name of another file (a hard link)\nUnable to create: " + built +
           ".NDX\n\n\n\nHKAM: Is a second name of another file (a hard link)\nUnable to rebuild: " +
           built + ".IDX\n\n"},
      {{"repair", base},
       ".NDX",
       false,
       true,
       false,
       3,
       base + ": cannot replace the index" + second},
      {{"repair", base}, ".CUT", false, false, true, 3, "cannot create " + base + ".CUT" + second},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(shown(c.args) + c.name + (c.fifo ? " named pipe" : " second name"));
    fs::remove(other);
    make_at_fill_limit(c.part_record, c.index_lost);
    const auto state = [&] {
      return c.index_lost ? testsupport::read_file(base + ".CTL") : files(base);
    };
    const std::string before = state();
    if (c.fifo) {
      ASSERT_EQ(::mkfifo((base + c.name).c_str(), 0660), 0);
    } else {
      // Empty where it stands for a BASE.CUT, which a repair would complete.
      testsupport::write_file(other, c.name == ".CUT" ? "" : "the sysop's own bytes");
      fs::permissions(other, static_cast<fs::perms>(0600));
      ASSERT_EQ(::link(other.c_str(), (base + c.name).c_str()), 0);
    }
    const std::string own = testsupport::file_exists(other) ? testsupport::read_file(other) : "";
    const auto start = std::chrono::steady_clock::now();
    const RunResult result = hk_expect(c.status, c.args);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(result.err.ends_with(c.err)) << result.err;
    EXPECT_LT(took.count(), 15.0);  // two screen reports of two seconds each, and no retries
    if (!c.fifo) {
      EXPECT_EQ(testsupport::read_file(other), own);
      EXPECT_EQ(fs::status(other).permissions(), static_cast<fs::perms>(0600));
      EXPECT_FALSE(fs::equivalent(other, base + ".IDX")) << "the other file became the index";
    }
    EXPECT_TRUE(fs::is_regular_file(base + ".IDX") || c.index_lost);
    if (c.args[0] == "add") {
      hk_expect(0, {"get", base, "ONE MORE"});
      hk_expect(0, {"check", base});
    } else {
      EXPECT_TRUE(state() == before) << "the files changed";
    }
  }
}
#endif

// A process with a single descriptor left for the database (ulimit -n 4: the
// standard streams and one more) opens the index and then cannot open the
// data file; every command names the file and the cause.
TEST_F(Sysop, RunningOutOfDescriptorsNamesTheFileAndTheCause) {
  dbfixture::write(base, dbfixture::build({{"JO BLOGGS", 7, false, false, 'V'}}));
  const std::string before = files(base);
  RunOptions options;
  // Descriptors that the test runner leaves open would take the one left.
  options.wrapper = {"/bin/bash", "-c",
                     "for fd in /proc/$$/fd/*; do n=${fd##*/}; "
                     "if [ \"$n\" -gt 2 ]; then eval \"exec $n>&-\"; fi; done; "
                     "ulimit -n 4 && exec \"$@\"",
                     "bash"};
  if (hk({"--version"}, options).status != 0) GTEST_SKIP() << "the tool does not start with 4";
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"get", base, "JO BLOGGS"},
                                             {"add", base, "ANN OTHER"},
                                             {"reorg", base},
                                             {"list", base},
                                             {"check", base}}) {
    const RunResult result = hk_expect(3, args, options);
    EXPECT_TRUE(contains(result.err, ": Too many open files\n")) << shown(args) << result.err;
  }
  EXPECT_EQ(files(base), before);
}

// ---------------------------------------------------------------- export and import

// Records with every field set, bytes 0x80 to 0xFF in texts, deleted rows
// last so that no later row takes one over.
void fill_sample(Sysop& test, const std::string& at) {
  test.hk_expect(0, {"create", at});
  const std::vector<std::vector<std::string>> records = {
      {"Jo Bloggs", "--level", "V", "--home", "Leeds", "--phone", "555-0101", "--caller-no", "42"},
      {"Zo\x89 \x8Fngstr\x94m", "--level", "\x80", "--home", "M\x81nchen \x9B\xE1", "--banned"},
      {"Pat \"PJ\" Ex,ample", "--home", "Two\r\nLines"},
      {"SAM PLE", "--deleted", "--level", "R"},
      {"LEE TESTER", "--deleted", "--banned"},
  };
  for (const auto& fields : records) {
    std::vector<std::string> args = {"add", at};
    args.insert(args.end(), fields.begin(), fields.end());
    args.push_back("--no-reuse");
    test.hk_expect(0, args);
  }
  const std::vector<std::vector<std::string>> changes = {
      {"Jo Bloggs", "--password",     "s3cret",   "--first-date",    " 8-27-89", "--first-time",
       "14:07",     "--last-date",    "12-31-99", "--last-time",     "23:59",    "--credit",
       "65535",     "--charges",      "2",        "--times-on",      "3",        "--expert",
       "1",         "--more",         "1",        "--calls",         "4",        "--accum-time",
       "5",         "--protocol",     "Z",        "--screen-length", "24",       "--upload-k",
       "6",         "--upload-files", "7",        "--download-k",    "8",        "--download-files",
       "9"},
      {"Zo\x89 \x8Fngstr\x94m", "--password", "p\xE1ss", "--protocol", "\xFE", "--calls", "65535"},
  };
  for (const auto& fields : changes) {
    std::vector<std::string> args = {"set", at};
    args.insert(args.end(), fields.begin(), fields.end());
    test.hk_expect(0, args);
  }
}

TEST_F(Sysop, FullExportImportsAgainByteForByte) {
  fill_sample(*this, base);
  const std::string original = testsupport::read_file(base + ".CTL");
  struct Case {
    std::string name;
    std::vector<std::string> list;
    std::vector<std::string> import;
  };
  const std::vector<Case> cases = {
      {"csv", {"--csv", "--all-fields", "--with-passwords"}, {}},
      {"json",
       {"--json", "--with-passwords", "--codepage", "437"},
       {"--json", "--codepage", "437"}},
      {"json850",
       {"--json", "--with-passwords", "--codepage", "850"},
       {"--json", "--codepage", "850"}},
      {"csv437",
       {"--csv", "--all-fields", "--with-passwords", "--codepage", "437"},
       {"--codepage", "437"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> list = {"list", base, "--all"};
    list.insert(list.end(), c.list.begin(), c.list.end());
    const std::string listing = hk_expect(0, list).out;
    const std::string copy = dir.file(c.name);
    hk_expect(0, {"create", copy});
    std::vector<std::string> import = {"import", copy, "-", "--no-reuse"};
    import.insert(import.end(), c.import.begin(), c.import.end());
    hk_input(0, import, listing);
    EXPECT_EQ(testsupport::read_file(copy + ".CTL"), original) << c.name;
    EXPECT_EQ(files(copy), files(base)) << c.name;
  }
  // The same JSON as JSON Lines, one object a line.
  std::string lines =
      hk_expect(0, {"list", base, "--all", "--json", "--with-passwords", "--codepage", "437"}).out;
  lines = lines.substr(2, lines.size() - 5);  // without "[\n" and "\n]\n"
  for (std::size_t at; (at = lines.find("},\n{")) != std::string::npos;)
    lines.replace(at, 4, "}\n{");
  const std::string copy = dir.file("jsonl");
  hk_expect(0, {"create", copy});
  hk_input(0, {"import", copy, "-", "--json", "--no-reuse", "--codepage", "437"}, lines + "\n");
  EXPECT_EQ(testsupport::read_file(copy + ".CTL"), original);

  // The CSV header holds every member of the JSON object, in its order.
  const std::string header =
      hk_expect(0, {"list", base, "--csv", "--all-fields", "--with-passwords"}).out;
  EXPECT_TRUE(header.starts_with(
      "record,name,deleted,banned,level,caller_no,home,phone,hash_code,first_date,first_time,"
      "last_date,last_time,credit,charges,times_on,expert,more,calls,accum_time,protocol,"
      "screen_length,upload_k,upload_files,download_k,download_files,password\r\n"))
      << header;
  // Without --with-passwords no password is shown anywhere.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"list", base, "--all", "--json"},
        std::vector<std::string>{"list", base, "--all", "--csv", "--all-fields"},
        std::vector<std::string>{"get", base, "JO BLOGGS"},
        std::vector<std::string>{"get", base, "JO BLOGGS", "--json"}}) {
    const std::string out = hk_expect(0, args).out;
    EXPECT_FALSE(contains(out, "s3cret") || contains(out, "password")) << shown(args) << out;
  }
  EXPECT_TRUE(contains(hk_expect(0, {"get", base, "JO BLOGGS", "--with-passwords"}).out,
                       "password   s3cret\n"));
  const auto jo = nlohmann::ordered_json::parse(
      hk_expect(0, {"get", base, "jo bloggs", "--json", "--with-passwords"}).out);
  EXPECT_EQ(jo["password"], "s3cret");
  EXPECT_EQ(jo.items().begin().key(), "record");
  EXPECT_EQ(std::prev(jo.end()).key(), "password");
}

TEST_F(Sysop, ImportReadsJsonArraysAndLinesAndRefusesBadMembers) {
  hk_expect(0, {"create", base});
  hk_input(0, {"import", base, "-", "--json"},
           "[{\"name\":\"JO BLOGGS\",\"level\":\"V\",\"banned\":true,\"calls\":12,\"record\":9,"
           "\"hash_code\":1},\n {\"name\":\"ANN OTHER\",\"expert\":1,\"home\":null}]");
  hk_input(0, {"import", base, "-", "--json"},
           "{\"name\":\"LEE\",\"credit\":7}\n\n{\"name\":\"KIM\",\"deleted\":false}\n");
  const auto jo = nlohmann::json::parse(hk_expect(0, {"get", base, "JO BLOGGS", "--json"}).out);
  EXPECT_EQ(jo["level"], "V");
  EXPECT_EQ(jo["banned"], true);
  EXPECT_EQ(jo["calls"], 12);
  EXPECT_EQ(jo["record"], 1);
  EXPECT_EQ(jo["hash_code"], dbfixture::hash("JO BLOGGS"));
  EXPECT_EQ(nlohmann::json::parse(hk_expect(0, {"get", base, "LEE", "--json"}).out)["credit"], 7);
  hk_expect(0, {"get", base, "KIM"});

  const std::string before = files(base);
  struct Case {
    std::string json;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"[{\"name\":\"A\",\"email\":\"x\"}]", "object 1: unknown member 'email'"},
      {"[{\"name\":\"A\"},{\"name\":\"B\",\"name\":\"C\"}]", "object 2: member 'name' given twice"},
      {"{\"name\":\"A\"}\n{\"name\":\"B\",\"level\":\"V\",\"level\":\"X\"}\n",
       "line 2: member 'level' given twice"},
      {"[{\"name\":\"A\"},{\"level\":\"V\"}]", "object 2: no member 'name'"},
      {"[{\"name\":\"A\",\"calls\":-1}]", "member 'calls' must be"},
      {"[{\"name\":\"A\",\"calls\":65536}]", "calls must be a number from 0 to 65535"},
      {"[{\"name\":\"A\",\"calls\":1.5}]", "member 'calls' must be"},
      // Numbers beyond what the parser can hold at all.
      {"[{\"name\":\"A\",\"calls\":1e400}]", "number overflow parsing '1e400'"},
      {"{\"name\":\"A\"}\n{\"name\":\"B\",\"credit\":-2E999}\n",
       "line 2: number overflow parsing '-2E999'"},
      {"[{\"name\":\"A\",\"banned\":2}]", "banned must be 0 or 1"},
      {"[{\"name\":\"A\",\"home\":[]}]", "member 'home' must be a string"},
      {"[{\"name\":\"A\",\"level\":true}]", "member 'level' must be a string"},
      {"[{\"name\":\"A\",\"calls\":\"12\"}]", "member 'calls' must be a number"},
      {"[{\"name\":\"A\",\"expert\":\"1\"}]", "member 'expert' must be true, false, 0 or 1"},
      {"[{\"name\":7}]", "member 'name' must be a string"},
      {"[{\"name\":\"A\",\"prior_read\":1}]", "applies to usermsg databases only"},
      {"[1]", "object 1: is not a JSON object"},
      {"[{\"name\":\"A\"}", "parse error"},
      {"{\"name\":\"A\"}\n{\"name\":\n", "line 2: parse error"},
      {"{\"name\":\"A\"}\n{\"name\":\"B  C\"}\n", "line 2: the name 'B  C' holds two blanks"},
      {"", "no JSON object"},
  };
  for (const Case& c : cases) {
    const RunResult result = hk_input(2, {"import", base, "-", "--json"}, c.json);
    EXPECT_TRUE(contains(result.err, c.message)) << c.json << "\n" << result.err;
    EXPECT_TRUE(contains(result.err, "nothing added")) << result.err;
  }
  EXPECT_EQ(files(base), before);
}

// ---------------------------------------------------------------- code pages

TEST_F(Sysop, CodePagesShowAndReadDosLetters) {
  hk_expect(0, {"create", base});
  // ë Å ö in both pages; 0x9B is the cent sign in 437 and o-slash in 850.
  hk_input(0, {"import", base, "-"}, "name,home,level\nZo\x89 \x8Fngstr\x94m,\x9B,\x80\nPLAIN,,\n");
  struct Case {
    std::string page;
    std::string name;
    std::string home;
  };
  for (const Case& c : {Case{"437", "Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m", "\xC2\xA2"},
                        Case{"850", "Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m", "\xC3\xB8"}}) {
    const auto record = nlohmann::json::parse(
        hk_expect(0, {"get", base, c.name, "--json", "--codepage", c.page}).out);
    EXPECT_EQ(record["name"], c.name) << c.page;
    EXPECT_EQ(record["home"], c.home) << c.page;
    EXPECT_EQ(record["level"], "\xC3\x87") << c.page;  // 0x80: C cedilla in both
    EXPECT_TRUE(contains(hk_expect(0, {"list", base, "--csv", "--codepage", c.page}).out,
                         c.name + "," + "\xC3\x87"))
        << c.page;
    EXPECT_TRUE(contains(hk_expect(0, {"list", base, "--codepage", c.page}).out, c.name));
  }
  // Without a code page JSON shows what is not UTF-8 as U+FFFD, CSV the bytes.
  const auto raw = nlohmann::json::parse(hk_expect(0, {"list", base, "--json"}).out);
  EXPECT_EQ(raw[0]["home"], "\xEF\xBF\xBD");
  EXPECT_TRUE(contains(hk_expect(0, {"list", base, "--csv"}).out, "Zo\x89 \x8Fngstr\x94m,\x80"));

  // Texts read through a code page must be UTF-8 and letters of the page.
  struct Refused {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Refused> refused = {
      {{"add", base, "EURO", "--home", "\xE2\x82\xAC", "--codepage", "437"},
       "--home holds U+20AC, which code page 437 lacks"},
      // The first code point past ASCII is no letter of either page.
      {{"add", base, "C1", "--home", "\xC2\x80", "--codepage", "850"},
       "--home holds U+0080, which code page 850 lacks"},
      {{"get", base, "\xE2\x82\xAC", "--codepage", "437"}, "U+20AC"},
      {{"list", base, "--codepage", "1252"}, "--codepage must be 437 or 850"},
      {{"set", base, "PLAIN", "--home", "X", "--codepage", "1252"},
       "--codepage must be 437 or 850"},
      {{"set", base, "PLAIN", "--password", "\xE2\x82\xAC", "--codepage", "437"},
       "--password is no text of the code page"},
  };
  for (const Refused& r : refused) {
    const RunResult result = hk_expect(2, r.args);
    EXPECT_TRUE(contains(result.err, r.message)) << shown(r.args) << result.err;
  }
  const RunResult result =
      hk_input(2, {"import", base, "-", "--codepage", "437"}, "name\nKIM \xE2\x82\xAC\n");
  EXPECT_TRUE(contains(result.err, "row 2: the name 'KIM \xE2\x82\xAC' holds U+20AC"))
      << result.err;
  // A text given through the code page is stored as its bytes.
  hk_expect(0, {"set", base, "plain", "--home", "\xC3\xB8", "--codepage", "850"});
  EXPECT_EQ(record(base, 2).substr(71, 2), std::string("\x9B\0", 2));
}

// A text of the command line that is not UTF-8, which only a POSIX system's
// command line of bytes can hold, is refused by the code page's conversion.
TEST_F(Sysop, CodePageRefusesACommandLineTextThatIsNotUtf8) {
  hk_expect(0, {"create", base});
  const RunResult result =
      hk_expect(2, {"add", base, "BAD", "--home", "\xFF", "--codepage", "850"});
  EXPECT_TRUE(contains(result.err, "--home is not UTF-8 text")) << result.err;
  EXPECT_EQ(hk_expect(0, {"list", base, "--csv"}).out,
            "name,level,caller_no,deleted,banned,home,phone\r\n");
}

// ---------------------------------------------------------------- search

TEST_F(Sysop, ListFindsCallersByLevelAndNamePattern) {
  dbfixture::write(base, dbfixture::build({{"JO BLOGGS", 1, false, false, 'V'},
                                           {"Jo Smith", 2, false, false, 'v'},
                                           {"JOHN DOE", 3, true, false, 'V'},
                                           {"ANN OTHER", 4, false, false, 'S'},
                                           {"Zo\x89 Ex", 5, false, false, 'V'},
                                           {"[X] *STAR*", 6, false, false, 'S'}}));
  struct Case {
    std::vector<std::string> filter;
    std::vector<int> records;  // listed, with --all
  };
  const std::vector<Case> cases = {
      {{"--name", "jo*"}, {1, 2, 3}},
      {{"--name", "JO"}, {}},
      {{"--name", "jo bloggs"}, {1}},
      {{"--name", "?o *"}, {1, 2}},
      {{"--name", "*o*"}, {1, 2, 3, 4, 5}},
      {{"--name", "[a-j]*"}, {1, 2, 3, 4}},
      {{"--name", "[b-z]*"}, {1, 2, 3, 5}},
      {{"--name", "[!j]*"}, {4, 5, 6}},
      {{"--name", "[^ajz]*"}, {6}},
      {{"--name", "*[ht]"}, {2}},
      {{"--name", "\\[x]*"}, {6}},
      {{"--name", "*\\*"}, {6}},
      {{"--name", "[]*"}, {}},
      {{"--name", "zo\x89*"}, {5}},
      {{"--name", "zo\xC3\xAB*", "--codepage", "437"}, {5}},
      {{"--level", "V"}, {1, 3, 5}},
      {{"--level", "v"}, {2}},
      {{"--level", ""}, {}},
      {{"--level", "V", "--name", "*bl*"}, {1}},
      {{"--level", "S", "--name", "*"}, {4, 6}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"list", base, "--all", "--json"};
    args.insert(args.end(), c.filter.begin(), c.filter.end());
    const auto listed = nlohmann::json::parse(hk_expect(0, args).out);
    std::vector<int> numbers;
    for (const auto& r : listed)
      numbers.push_back(r["record"]);
    EXPECT_EQ(numbers, c.records) << shown(args);
  }
  // Every output format takes the filters; without --all only live records.
  EXPECT_EQ(hk_expect(0, {"list", base, "--name", "jo*", "--csv"}).out,
            "name,level,caller_no,deleted,banned,home,phone\r\n"
            "JO BLOGGS,V,1,0,0,,\r\n"
            "Jo Smith,v,2,0,0,,\r\n");
  EXPECT_EQ(hk_expect(0, {"list", base, "--level", "S"}).out,
            "record  flags  level   caller_no  name\n"
            "     4  -      S               4  ANN OTHER\n"
            "     6  -      S               6  [X] *STAR*\n");
  hk_expect(2, {"list", base, "--level", "VV"});
  hk_expect(2, {"--kind", "usermsg", "list", base, "--name", "*"});
}

// ---------------------------------------------------------------- names

TEST_F(Sysop, NamesABoardCannotMatchAreRefusedUnlessAsked) {
  hk_expect(0, {"create", base});
  struct Case {
    std::string name;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"KIM  KOE", "holds two blanks in a row"},
      {" KIM KOE", "begins with a blank"},
      {"KIM KOE ", "ends with a blank"},
      {"KIM\tKOE", "holds the control character 0x09"},
      {"KIM\x7FKOE", "the control character 0x7F"},
      {"KIM\x1B[2J", "the control character 0x1B"},
  };
  const std::string before = files(base);
  for (const Case& c : cases) {
    RunResult result = hk_expect(2, {"add", base, c.name});
    EXPECT_TRUE(contains(result.err, c.reason)) << result.err;
    EXPECT_TRUE(contains(result.err, "--any-name")) << result.err;
    result = hk_input(2, {"import", base, "-"}, "name\nANN OTHER\n\"" + c.name + "\"\n");
    EXPECT_TRUE(contains(result.err, "row 3: the name '")) << result.err;
    EXPECT_TRUE(contains(result.err, c.reason)) << result.err;
    EXPECT_TRUE(contains(result.err, "nothing added")) << result.err;
  }
  EXPECT_EQ(files(base), before);
  // DOS letters are letters; --any-name takes every other name as it is.
  hk_expect(0, {"add", base, "Zo\x89 \x8Fngstr\x94m"});
  hk_expect(0, {"add", base, "KIM  KOE", "--any-name"});
  hk_input(0, {"import", base, "-", "--any-name"}, "name\n KIM KOE\n");
  hk_expect(0, {"get", base, "kim  koe"});
  hk_expect(0, {"--kind", "usermsg", "create", dir.file("MSGS")});
  hk_expect(2, {"--kind", "usermsg", "add", dir.file("MSGS"), "KIM KOE ", "--caller-no", "1"});
}

// ---------------------------------------------------------------- read-only files

// Whether a file made read-only stops this process from writing it: not for
// root, whom permission bits do not stop; on Windows the read-only attribute
// stops everyone.
bool read_only_stops_writes(const std::string& probe) {
  namespace fs = std::filesystem;
  testsupport::write_file(probe, "x");
  fs::permissions(probe, fs::perms::owner_read);
  std::FILE* file = std::fopen(probe.c_str(), "r+");
  const bool stopped = file == nullptr;
  if (file != nullptr) std::fclose(file);
  fs::permissions(probe, fs::perms::owner_read | fs::perms::owner_write);
  fs::remove(probe);
  return stopped;
}

// Runs the tool as a user who may only read the files: as root, the user
// nobody (root's permission bits stop nothing); else the owner of files made
// read-only.
TEST_F(Sysop, ReadOnlyDatabasesServeEveryCommandThatOnlyReads) {
  const bool root = !read_only_stops_writes(dir.file("probe"));
  namespace fs = std::filesystem;
  // The tool is copied beside the files, where the other user can run it.
  const fs::path built = testsupport::bin_path("hkamutil");
  const std::string tool = dir.file(built.filename().string());
  fs::copy_file(built, tool);
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  dbfixture::write(base, dbfixture::build({{"JO BLOGGS", 7, false, false, 'V'},
                                           {"SAM PLE", 8, true, false, 'V'}}));
  const fs::perms read_only =
      fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  const fs::perms readable = root ? read_only | fs::perms::owner_write : read_only;
  fs::permissions(base + ".CTL", readable);
  fs::permissions(base + ".IDX", readable);
  const std::string out_dir = dir.file("out");
  fs::create_directory(out_dir);
  fs::permissions(out_dir, fs::perms::all);
  RunOptions as_reader;
  if (root) as_reader.wrapper = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), tool);
    return testsupport::run(args, as_reader);
  };
  if (run({"--version"}).status != 0) {
    GTEST_SKIP() << "cannot run the tool as another user here (setpriv to nobody failed)";
  }
  const std::string hash = std::to_string(dbfixture::hash("JO BLOGGS"));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;  // on standard output, or standard error for a failure
  };
  const std::vector<Case> cases = {
      {{"get", base, "jo bloggs"}, 0, "JO BLOGGS"},
      {{"get", base, "sam ple"}, 1, "found deleted"},
      {{"find", base, "--hash", hash, "--caller-no", "7"}, 0, "JO BLOGGS"},
      {{"list", base, "--all"}, 0, "SAM PLE"},
      {{"check", base}, 0, ""},
      {{"stats", base}, 0, "slots"},
      {{"backup", base, out_dir + "/COPY"}, 0, ""},
      {{"--lock", "get", base, "JO BLOGGS"}, 3, "--lock needs write access"},
      {{"--lock", "list", base}, 3, "--lock needs write access"},
      {{"add", base, "ANN OTHER"}, 3, "Permission denied"},
      {{"set", base, "JO BLOGGS", "--level", "W"}, 3, "Permission denied"},
      {{"delete", base, "JO BLOGGS"}, 3, "Permission denied"},
  };
  const std::string before = files(base);
  for (const Case& c : cases) {
    const RunResult result = run(c.args);
    EXPECT_EQ(result.status, c.status) << shown(c.args) << result.err;
    EXPECT_TRUE(contains(c.status == 0 ? result.out : result.err, c.says))
        << shown(c.args) << result.out << result.err;
  }
  EXPECT_EQ(files(base), before);
  EXPECT_EQ(files(out_dir + "/COPY"), before);
}

}  // namespace
