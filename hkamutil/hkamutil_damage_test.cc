// Whole runs of the tool on files that are not what they should be: a
// directory, a named pipe, a device or a socket in place of a file, an index that is damaged rather
// than full, an add whose record write comes up short.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "hkamutil/dbfixture.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::RunOptions;
using testsupport::RunResult;

std::string shown(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& a : args)
    text += "'" + a + "' ";
  return text;
}

RunResult hk(const std::string& program, std::vector<std::string> args,
             const RunOptions& options = {}) {
  args.insert(args.begin(), testsupport::bin_path(program));
  return testsupport::run(args, options);
}

std::string files(const std::string& base) {
  return testsupport::read_file(base + ".CTL") + testsupport::read_file(base + ".IDX");
}

// What may stand at a file's name instead of a regular file, and the reason
// that the open refused it with.
struct StandIn {
  std::string what;
  void (*make)(const std::string& path);
  std::string reason;
};

std::vector<StandIn> stand_ins() {
  std::vector<StandIn> kinds = {
      {"a directory", [](const std::string& path) { std::filesystem::create_directory(path); },
       "Is a directory"},
  };
#ifndef _WIN32
  kinds.push_back({"a named pipe",
                   [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
                   "Is a named pipe, not a regular file"});
  kinds.push_back(
      {"a device",
       [](const std::string& path) { std::filesystem::create_symlink("/dev/null", path); },
       "Is a device, not a regular file"});
  kinds.push_back({"a socket", [](const std::string& path) { testsupport::make_socket(path); },
                   "Is a socket, not a regular file"});
#endif
  return kinds;
}

// Every command that opens the database names what is no regular file in
// place of BASE.CTL or BASE.IDX (a directory; on POSIX systems also a named
// pipe, a device, a socket) as an open that failed, with status 3 and at
// once: also the commands that fall back to reading only (where a directory
// opens and fails only when read, and the open of a named pipe waits for its
// writer for ever) and repair (which builds a missing index, but none of
// these is one); create says the name exists. Nothing is written, and what
// stands there is left as it was.
TEST(Damage, WhatIsNoRegularFileInPlaceOfAFileIsNamedAsAnOpenThatFailed) {
  const std::vector<std::vector<std::string>> commands = {
      {"get", "BASE", "JO BLOGGS"},
      {"find", "BASE", "--hash", "1", "--caller-no", "0"},
      {"add", "BASE", "NEW CALLER"},
      {"import", "BASE", "-"},
      {"set", "BASE", "JO BLOGGS", "--level", "X"},
      {"delete", "BASE", "JO BLOGGS"},
      {"undelete", "BASE", "JO BLOGGS"},
      {"list", "BASE"},
      {"list", "BASE", "--lock"},
      {"check", "BASE"},
      {"stats", "BASE"},
      {"reorg", "BASE"},
      {"repair", "BASE"},
      {"backup", "BASE", "COPY"},
  };
  RunOptions options;
  options.input = "name\nNEW CALLER\n";
  options.timeout_seconds = 20;
  for (const StandIn& stand_in : stand_ins()) {
    for (const std::string extension : {".CTL", ".IDX"}) {
      SCOPED_TRACE(stand_in.what + " as " + extension);
      testsupport::TempDir dir;
      const std::string base = dir.file("USER");
      ASSERT_EQ(hk("hkamutil", {"create", base}).status, 0);
      ASSERT_EQ(hk("hkamutil", {"add", base, "JO BLOGGS"}).status, 0);
      const std::string other_file = base + (extension == ".CTL" ? ".IDX" : ".CTL");
      const std::string kept = testsupport::read_file(other_file);
      std::filesystem::remove(base + extension);
      stand_in.make(base + extension);
      const auto type = std::filesystem::symlink_status(base + extension).type();
      for (std::vector<std::string> args : commands) {
        for (std::string& arg : args) {
          if (arg == "BASE") arg = base;
          if (arg == "COPY") arg = dir.file("COPY");
        }
        SCOPED_TRACE(shown(args));
        const RunResult result = hk("hkamutil", args, options);
        EXPECT_EQ(result.status, 3);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err,
                  "hkamutil: cannot open " + base + extension + ": " + stand_in.reason + "\n");
      }
      EXPECT_EQ(testsupport::read_file(other_file), kept);
      EXPECT_EQ(std::filesystem::symlink_status(base + extension).type(), type);
      if (type == std::filesystem::file_type::directory) {
        EXPECT_TRUE(std::filesystem::is_empty(base + extension));
      }
      for (const std::string left : {".NDX", ".BAK", ".CUT"})
        EXPECT_FALSE(testsupport::file_exists(base + left)) << left;
      EXPECT_FALSE(testsupport::file_exists(dir.file("COPY.CTL")));

      // A database whose one name is taken so is not created.
      const std::string other = dir.file("OTHER");
      stand_in.make(other + extension);
      const RunResult created = hk("hkamutil", {"create", other}, options);
      EXPECT_EQ(created.status, 1);
      EXPECT_EQ(created.err, "hkamutil: " + other + extension + " exists; nothing created\n");
      EXPECT_FALSE(testsupport::file_exists(other + (extension == ".CTL" ? ".IDX" : ".CTL")));
    }
  }
}

// BASE.IDX made a second name of BASE.CTL (a link): the two token locks would
// fall on one file, which two descriptors of one process cannot both hold.
// The commands that take them say so at once, before any lock, and write
// nothing: also where no lock would have told (a file system without locks,
// or one that keeps the locks of each name apart, as ntfs-3g does for links),
// on which the writers used to mix records and index entries in that file.
TEST(Damage, OneFileUnderBothNamesIsNamedAsSuch) {
  testsupport::TempDir dir;
  const std::string base = dir.file("USER");
  ASSERT_EQ(hk("hkamutil", {"create", base}).status, 0);
  ASSERT_EQ(hk("hkamutil", {"add", base, "JO BLOGGS"}).status, 0);
  std::filesystem::remove(base + ".IDX");
  std::filesystem::create_hard_link(base + ".CTL", base + ".IDX");
  const std::string before = testsupport::read_file(base + ".CTL");
  const std::string said = "hkamutil: " + base + ": " + base + ".CTL and " + base +
                           ".IDX are one file, so its locks cannot both be held; a database " +
                           "needs two files\n";
  const std::vector<std::vector<std::string>> commands = {
      {"add", base, "NEW CALLER"},
      {"set", base, "JO BLOGGS", "--level", "W"},
      {"delete", base, "JO BLOGGS"},
      {"repair", base},
      {"reorg", base},
      {"check", "--lock", base},
      {"get", "--lock", base, "JO BLOGGS"},
      {"list", "--lock", base},
      {"backup", base, base + "COPY"},
  };
  for (const std::string locks : {"", "ENOLCK"}) {
    for (const auto& args : commands) {
      const RunResult result =
          locks.empty() ? hk("hkamutil", args)
                        : dbfixture::with_faults("lock:1:fail:" + locks + ":every", args);
      EXPECT_EQ(result.status, 3) << locks << " " << shown(args) << result.out;
      EXPECT_EQ(result.err, said) << locks << " " << shown(args);
      EXPECT_EQ(testsupport::read_file(base + ".CTL"), before) << locks << " " << shown(args);
    }
    EXPECT_FALSE(testsupport::file_exists(base + "COPY.CTL")) << locks;
  }
}

// An add whose walk goes round the index without a free slot is refused as
// the database being full only when check finds the index sound; when it finds
// damage, the user is told that the index is damaged and what to run, with
// status 3, and nothing is written. import stops at that row the same way.
TEST(Damage, AnAddIntoADamagedIndexSaysDamagedNotFull) {
  struct Case {
    std::string what;
    bool damaged;
    std::string message;  // BASE stands for the base's path
  };
  const std::vector<Case> cases = {
      {"every empty slot filled with a dead slot of record 1: full", false,
       "BASE: the database is full: no record number or index slot left for NEW CALLER"},
      {"every empty slot filled with a live slot of no record: damaged", true,
       "BASE: no index slot found for NEW CALLER: the index is damaged, not full: 502 problems: "
       "0 left by an interrupted write, 502 damage; run 'hkamutil repair BASE'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    const std::string base = dir.file("USER");
    dbfixture::Database db = dbfixture::build({{"JO BLOGGS", 1}});
    const std::size_t live = db.slot_of(1);
    for (std::size_t slot = 1; slot <= 503; ++slot) {
      if (slot == live) continue;
      if (c.damaged) {
        db.set_slot(slot, 0, 0, 0x1234, 0x4000);  // a pointer past the data file
      } else {
        db.set_slot(slot, 1, 1, 0x1234, 1);
      }
    }
    dbfixture::write(base, db);
    const RunResult checked = hk("hkamutil", {"check", base, "--quiet"});
    ASSERT_EQ(checked.status, c.damaged ? 1 : 0) << checked.out;
    const std::string before = files(base);
    std::string message = c.message;
    for (std::size_t at; (at = message.find("BASE")) != std::string::npos;)
      message.replace(at, 4, base);

    const RunResult added = hk("hkamutil", {"add", base, "NEW CALLER"});
    EXPECT_EQ(added.status, c.damaged ? 3 : 1);
    EXPECT_EQ(added.err, "hkamutil: " + message + "\n");
    RunOptions input;
    input.input = "name\nNEW CALLER\nANN OTHER\n";
    const RunResult imported = hk("hkamutil", {"import", base, "-"}, input);
    EXPECT_EQ(imported.status, c.damaged ? 3 : 1);
    EXPECT_EQ(imported.err, "hkamutil: " + message +
                                "\nhkamutil: standard input: row 2: this row and the 1 after it "
                                "not added\n");
    EXPECT_EQ(files(base), before);
  }
}

// An add whose appended record comes up short (a full disk) cuts the data
// file back: the database is as it was and check finds it clean, and the add
// made again lands where it would have.
// An open of the record manager that fails once, as an input/output error of
// a network file system may, is named with the file and the cause, though the
// files open again when the tool looks which of them failed; and a --lock
// whose open for writing failed so is not taken for files the user may only
// read.
TEST(Damage, AnOpenThatFailsOnceIsNamedWithItsCause) {
  testsupport::TempDir dir;
  const std::string base = dir.file("USER");
  ASSERT_EQ(hk("hkamutil", {"create", base}).status, 0);
  ASSERT_EQ(hk("hkamutil", {"add", base, "JO BLOGGS"}).status, 0);
  const std::string before = files(base);
  struct Case {
    std::vector<std::string> args;
    const char* plan;
    std::string file;  // the file named
  };
  const std::string fresh = dir.file("NEW");
  const std::vector<Case> cases = {
      {{"set", base, "JO BLOGGS", "--home", "Leeds"}, "open:2:fail:EIO", base + ".IDX"},
      {{"delete", base, "JO BLOGGS"}, "open:3:fail:EIO", base + ".CTL"},
      {{"--lock", "list", base}, "open:1:fail:EIO", base + ".IDX"},
      {{"--lock", "get", base, "JO BLOGGS"}, "open:2:fail:EIO", base + ".IDX"},
      {{"create", fresh}, "open:1:fail:EIO", fresh + ".IDX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(shown(c.args) + c.plan);
    RunOptions faults;
    faults.set_env = {std::string("HKAMUTIL_FAULTS=") + c.plan};
    const RunResult result = hk("hkamutil_faults", c.args, faults);
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.err, "hkamutil: cannot open " + c.file + ": Input/output error\n");
    EXPECT_EQ(files(base), before);
  }
}

TEST(Damage, AnAppendCutShortLeavesTheDatabaseAsItWas) {
  testsupport::TempDir dir;
  const std::string base = dir.file("USER");
  ASSERT_EQ(hk("hkamutil", {"create", base}).status, 0);
  ASSERT_EQ(hk("hkamutil", {"add", base, "JO BLOGGS"}).status, 0);
  const std::string before = files(base);
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, std::vector<std::string>{"--no-reuse"}}) {
    SCOPED_TRACE(shown(options));
    std::vector<std::string> args = {"add", base, "NEW CALLER"};
    args.insert(args.end(), options.begin(), options.end());
    RunOptions faults;
    faults.set_env = {"HKAMUTIL_FAULTS=write:1:short:every"};
    const RunResult result = hk("hkamutil_faults", args, faults);
    EXPECT_EQ(result.status, 3);
    // The plan cuts the message's own writes short too: its line end is lost.
    const std::string message = "hkamutil: " + base + ".CTL or " + base +
                                ".IDX: read or write failed: No space left on device";
    EXPECT_EQ(result.err.substr(0, message.size()), message);
    EXPECT_EQ(files(base), before);
    const RunResult checked = hk("hkamutil", {"check", base});
    EXPECT_EQ(checked.status, 0);
    EXPECT_EQ(checked.out, "clean: 1 record, 503 slots\n");
  }
  ASSERT_EQ(hk("hkamutil", {"add", base, "NEW CALLER"}).status, 0);
  EXPECT_EQ(testsupport::read_file(base + ".CTL").size(), 3 * 176u);
  EXPECT_EQ(hk("hkamutil", {"check", base}).status, 0);
}

// BASE.CTL and BASE.IDX under each other's names: the index's entries fit no
// record of the data file, while the data file, read as an index, holds
// entries that fit the index read as records. check says so instead of
// listing what the swap makes of the files, and repair and reorg change
// nothing, since a repair would rebuild an index from the old index's bytes
// and keep the records only in BASE.BAK, which the next rebuild removes. With
// the names given back, the database is clean and every record is found.
TEST(Damage, TwoFilesUnderEachOthersNamesAreLeftAsTheyAre) {
  for (const bool user : {true, false}) {
    SCOPED_TRACE(user ? "user" : "usermsg");
    testsupport::TempDir dir;
    const std::string base = dir.file("USER");
    const std::vector<std::string> kind =
        user ? std::vector<std::string>{} : std::vector<std::string>{"--kind", "usermsg"};
    const auto with_kind = [&kind](const std::vector<std::string>& args) {
      return dbfixture::with_kind(kind, args);
    };
    ASSERT_TRUE(dbfixture::create_with_callers(base, kind, 20));
    ASSERT_EQ(hk("hkamutil", with_kind({"delete", base, "CALLER 3"})).status, user ? 0 : 1);
    std::filesystem::rename(base + ".CTL", base + ".TMP");
    std::filesystem::rename(base + ".IDX", base + ".CTL");
    std::filesystem::rename(base + ".TMP", base + ".IDX");
    const std::string before = files(base);
    const std::string finding = base + ".CTL holds index entries that fit the records of " + base +
                                ".IDX: the two files look swapped";
    const std::string check_again =
        "'hkamutil " + std::string(user ? "" : "--kind usermsg ") + "check " + base + "'";

    for (const bool quiet : {false, true}) {
      std::vector<std::string> args = {"check", base};
      if (quiet) args.push_back("--quiet");
      const RunResult checked = hk("hkamutil", with_kind(args));
      EXPECT_EQ(checked.status, 1);
      EXPECT_EQ(checked.out,
                finding + "; give each file the other's name, then run " + check_again + "\n");
    }
    const RunResult repaired = hk("hkamutil", with_kind({"repair", base}));
    EXPECT_EQ(repaired.status, 1);
    EXPECT_EQ(repaired.out, "");
    EXPECT_EQ(repaired.err, "hkamutil: " + base + ": " + finding +
                                "; nothing changed (give each file the other's name if they "
                                "are)\n");
    const RunResult reorganised = hk("hkamutil", with_kind({"reorg", base}));
    EXPECT_EQ(reorganised.status, 1);
    EXPECT_EQ(reorganised.err, "hkamutil: " + base + ": not rebuilt: " + finding +
                                   "; give each file the other's name, then run " + check_again +
                                   "\n");
    EXPECT_EQ(files(base), before);
    for (const std::string left : {".NDX", ".BAK", ".CUT"})
      EXPECT_FALSE(testsupport::file_exists(base + left)) << left;

    std::filesystem::rename(base + ".CTL", base + ".TMP");
    std::filesystem::rename(base + ".IDX", base + ".CTL");
    std::filesystem::rename(base + ".TMP", base + ".IDX");
    EXPECT_EQ(hk("hkamutil", with_kind({"check", base})).status, 0);
    for (int i = 1; i <= 20; ++i) {
      std::vector<std::string> get = {"get", base, "CALLER " + std::to_string(i)};
      if (!user) get.insert(get.end(), {"--caller-no", std::to_string(i)});
      EXPECT_EQ(hk("hkamutil", with_kind(get)).status, user && i == 3 ? 1 : 0) << i;
    }
  }
}

// The commands that write records write them at the record size of the kind
// they are given. Into the files of the other kind of database (--kind
// forgotten, or given where it does not belong), or into BASE.CTL and
// BASE.IDX under each other's names, an add would append a record that cuts
// across the records there, and a set would rewrite bytes in the middle of
// one. Each is refused with status 1 and the finding that check and repair
// give, and neither file changes. stats, whose figures of such files would be
// those of the wrong record size, refuses them alike and shows none.
TEST(Damage, WritesAndStatsOnFilesOfTheOtherKindOrSwappedAreRefused) {
  const std::vector<std::string> user = {};
  const std::vector<std::string> usermsg = {"--kind", "usermsg"};
  struct Case {
    std::vector<std::string> made_as;   // the kind the database was made with
    std::vector<std::string> given_as;  // the kind the command is given
    bool swapped;                       // BASE.CTL and BASE.IDX under each other's names
    std::vector<std::string> command;   // BASE stands for the database
    std::string input;
    std::string refusal;  // after "hkamutil: BASE: "
  };
  const std::string of_usermsg =
      "the index's entries fit the records of a usermsg database, not those of a user one; ";
  const std::string of_user =
      "the index's entries fit the records of a user database, not those of a usermsg one; ";
  const std::string swapped =
      "BASE.CTL holds index entries that fit the records of BASE.IDX: the two files look "
      "swapped; ";
  const std::vector<Case> cases = {
      {user,
       usermsg,
       false,
       {"add", "BASE", "NEW ONE", "--caller-no", "99"},
       "",
       of_user + "nothing added (leave out --kind usermsg if it is one)"},
      {user,
       usermsg,
       false,
       {"import", "BASE", "-"},
       "name,caller_no\nNEW ONE,99\n",
       of_user + "nothing added (leave out --kind usermsg if it is one)"},
      // Record 1 read at 16 bytes lies in record 0, whose zero bytes are a live
      // usermsg record of caller number 0.
      {user,
       usermsg,
       false,
       {"set", "BASE", "CALLER 1", "--caller-no", "0", "--prior-read", "7"},
       "",
       of_user + "nothing changed (leave out --kind usermsg if it is one)"},
      {usermsg,
       user,
       false,
       {"add", "BASE", "NEW ONE"},
       "",
       of_usermsg + "nothing added (give --kind usermsg if it is one)"},
      {usermsg,
       user,
       false,
       {"import", "BASE", "-", "--json"},
       "{\"name\": \"NEW ONE\"}\n",
       of_usermsg + "nothing added (give --kind usermsg if it is one)"},
      {usermsg,
       user,
       false,
       {"set", "BASE", "CALLER 1", "--level", "Z"},
       "",
       of_usermsg + "nothing changed (give --kind usermsg if it is one)"},
      {user,
       user,
       true,
       {"add", "BASE", "NEW ONE"},
       "",
       swapped + "nothing added (give each file the other's name if they are)"},
      {usermsg,
       usermsg,
       true,
       {"import", "BASE", "-"},
       "name,caller_no\nNEW ONE,99\n",
       swapped + "nothing added (give each file the other's name if they are)"},
      {user,
       user,
       true,
       {"set", "BASE", "CALLER 1", "--level", "Z"},
       "",
       swapped + "nothing changed (give each file the other's name if they are)"},
      // stats writes nothing, but its figures would be counted at the wrong
      // record size, or of the wrong file, and look like any others.
      {user,
       usermsg,
       false,
       {"stats", "BASE"},
       "",
       of_user + "nothing shown (leave out --kind usermsg if it is one)"},
      {usermsg,
       user,
       false,
       {"stats", "BASE", "--json"},
       "",
       of_usermsg + "nothing shown (give --kind usermsg if it is one)"},
      {usermsg,
       usermsg,
       true,
       {"stats", "BASE", "--lock"},
       "",
       swapped + "nothing shown (give each file the other's name if they are)"},
  };
  const auto swap_names = [](const std::string& base) {
    std::filesystem::rename(base + ".CTL", base + ".TMP");
    std::filesystem::rename(base + ".IDX", base + ".CTL");
    std::filesystem::rename(base + ".TMP", base + ".IDX");
  };
  // Each kind of database is made once, by the tool, and each case runs on a
  // copy of its files.
  std::map<std::vector<std::string>, std::pair<std::string, std::string>> made;
  for (const Case& c : cases) {
    SCOPED_TRACE(shown(dbfixture::with_kind(c.given_as, c.command)) + (c.swapped ? "swapped" : ""));
    testsupport::TempDir dir;
    const std::string base = dir.file("USER");
    if (made.count(c.made_as) == 0) {
      ASSERT_TRUE(dbfixture::create_with_callers(base, c.made_as, 20));
      made[c.made_as] = {testsupport::read_file(base + ".CTL"),
                         testsupport::read_file(base + ".IDX")};
    }
    testsupport::write_file(base + ".CTL", made[c.made_as].first);
    testsupport::write_file(base + ".IDX", made[c.made_as].second);
    if (c.swapped) swap_names(base);
    const std::string before = files(base);
    std::vector<std::string> args = dbfixture::with_kind(c.given_as, c.command);
    std::replace(args.begin(), args.end(), std::string("BASE"), base);
    RunOptions options;
    options.input = c.input;
    std::string refusal = c.refusal;
    for (std::size_t at; (at = refusal.find("BASE")) != std::string::npos;)
      refusal.replace(at, 4, base);

    const RunResult result = hk("hkamutil", args, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "hkamutil: " + base + ": " + refusal + "\n");
    EXPECT_TRUE(files(base) == before) << "the files changed";

    if (c.swapped) swap_names(base);
    EXPECT_EQ(hk("hkamutil", dbfixture::with_kind(c.made_as, {"check", base})).out,
              "clean: 20 records, 503 slots\n");
  }
}

}  // namespace

// A new database has no index entry to tell its kind by, but its data file
// does: record 0 alone, 176 zero bytes for a user database and 16 for a
// usermsg one. Given the other kind, the commands that write records would
// write them at the wrong record size (a user record after a 16-byte record 0
// turns the file into a user database; a usermsg record at byte 176 leaves ten
// records without an entry) and repair would pad or index record 0 as the
// other kind's records. Each refuses with status 1 and changes nothing; the
// database then takes the add of its own kind.
TEST(Damage, ANewDatabaseGivenTheOtherKindIsRefused) {
  const std::vector<std::string> user = {};
  const std::vector<std::string> usermsg = {"--kind", "usermsg"};
  struct Case {
    std::vector<std::string> made_as;
    std::vector<std::string> command;  // BASE stands for the database
    std::string input;
    std::string out;  // BASE and KIND stand for the database and the remedy's --kind
    std::string err;
    bool without_index = false;
  };
  const std::string of_usermsg =
      "the data file is record 0 of a new usermsg database (16 zero bytes), not of a user one; ";
  const std::string of_user =
      "the data file is record 0 of a new user database (176 zero bytes), not of a usermsg one; ";
  const std::vector<Case> cases = {
      {usermsg,
       {"add", "BASE", "NEW ONE"},
       "",
       "",
       "hkamutil: BASE: " + of_usermsg + "nothing added (give --kind usermsg if it is one)\n"},
      {usermsg,
       {"import", "BASE", "-"},
       "name\nNEW ONE\n",
       "",
       "hkamutil: BASE: " + of_usermsg + "nothing added (give --kind usermsg if it is one)\n"},
      {usermsg,
       {"set", "BASE", "NEW ONE", "--level", "Z"},
       "",
       "",
       "hkamutil: BASE: " + of_usermsg + "nothing changed (give --kind usermsg if it is one)\n"},
      {usermsg,
       {"stats", "BASE"},
       "",
       "",
       "hkamutil: BASE: " + of_usermsg + "nothing shown (give --kind usermsg if it is one)\n"},
      {usermsg,
       {"check", "BASE"},
       "",
       of_usermsg + "run 'hkamutil --kind usermsg check BASE' if it is one\n",
       ""},
      {usermsg,
       {"repair", "BASE"},
       "",
       "",
       "hkamutil: BASE: " + of_usermsg + "nothing changed (give --kind usermsg if it is one)\n"},
      {usermsg,
       {"repair", "BASE"},
       "",
       "",
       "hkamutil: BASE: no index, and the data file's records are those of a usermsg database, "
       "not of a user one; nothing changed (give --kind usermsg if it is one)\n",
       true},
      {user,
       {"--kind", "usermsg", "add", "BASE", "NEW ONE", "--caller-no", "99"},
       "",
       "",
       "hkamutil: BASE: " + of_user + "nothing added (leave out --kind usermsg if it is one)\n"},
      {user,
       {"--kind", "usermsg", "import", "BASE", "-", "--json"},
       "{\"name\": \"NEW ONE\", \"caller_no\": 99}\n",
       "",
       "hkamutil: BASE: " + of_user + "nothing added (leave out --kind usermsg if it is one)\n"},
      {user,
       {"--kind", "usermsg", "check", "BASE"},
       "",
       of_user + "run 'hkamutil check BASE' if it is one\n",
       ""},
      {user,
       {"--kind", "usermsg", "repair", "BASE"},
       "",
       "",
       "hkamutil: BASE: " + of_user + "nothing changed (leave out --kind usermsg if it is one)\n"},
      {user,
       {"--kind", "usermsg", "repair", "BASE"},
       "",
       "",
       "hkamutil: BASE: no index, and the data file's records are those of a user database, "
       "not of a usermsg one; nothing changed (leave out --kind usermsg if it is one)\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(shown(c.command) + (c.without_index ? " without index" : ""));
    testsupport::TempDir dir;
    const std::string base = dir.file("USER");
    ASSERT_EQ(hk("hkamutil", dbfixture::with_kind(c.made_as, {"create", base})).status, 0);
    if (c.without_index) std::filesystem::remove(base + ".IDX");
    const auto present = [&base, &c] {
      return c.without_index ? testsupport::read_file(base + ".CTL") : files(base);
    };
    const std::string before = present();
    const auto with_base = [&base](std::string text) {
      for (std::size_t at; (at = text.find("BASE")) != std::string::npos;)
        text.replace(at, 4, base);
      return text;
    };
    std::vector<std::string> args = c.command;
    std::replace(args.begin(), args.end(), std::string("BASE"), base);
    RunOptions options;
    options.input = c.input;

    const RunResult result = hk("hkamutil", args, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, with_base(c.out));
    EXPECT_EQ(result.err, with_base(c.err));
    EXPECT_TRUE(present() == before) << "the files changed";
    if (c.without_index) {
      EXPECT_FALSE(std::filesystem::exists(base + ".IDX"));
      continue;
    }
    std::vector<std::string> own = {"add", base, "NEW ONE"};
    if (c.made_as == usermsg) own.insert(own.end(), {"--caller-no", "99"});
    EXPECT_EQ(hk("hkamutil", dbfixture::with_kind(c.made_as, own)).status, 0);
    EXPECT_EQ(hk("hkamutil", dbfixture::with_kind(c.made_as, {"check", base})).out,
              "clean: 1 record, 503 slots\n");
  }
}
