// repair run on databases the record manager made and then damaged: a lost or
// mangled index, two live records of one key, a part record whose BASE.CUT
// already exists, and the size of the new index.

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "hkamutil/dbfixture.h"
#include "testsupport/testsupport.h"

namespace {

using dbfixture::Database;
using testsupport::RunResult;

RunResult hk(std::vector<std::string> args, const std::string& input = "") {
  return testsupport::run_built("hkamutil", std::move(args), input);
}

const std::vector<std::string> kCallers = {"JO BLOGGS",  "ANN OTHER", "SAM PLE",    "PAT EXAMPLE",
                                           "LEE TESTER", "KIM DOE",   "MAX MUSTER", "EVE NOONE"};

std::string csv_of(const std::vector<std::string>& names) {
  std::string csv = "name,caller_no\n";
  for (std::size_t i = 0; i < names.size(); ++i)
    csv += names[i] + "," + std::to_string(i + 1) + "\n";
  return csv;
}

struct IndexDamage {
  std::string name;
  std::function<void(const std::string& base)> apply;
};

// The index damaged as a sysop meets it: each case fails check, reorg refuses
// it without changing a byte, and repair brings every caller back.
TEST(Repair, AMangledOrMissingIndexIsRebuiltFromTheDataFile) {
  const std::vector<IndexDamage> damages = {
      {"index cut to 1500 bytes",
       [](const std::string& base) {
         std::string idx = testsupport::read_file(base + ".IDX");
         idx.resize(1500);
         testsupport::write_file(base + ".IDX", idx);
       }},
      {"empty index", [](const std::string& base) { testsupport::write_file(base + ".IDX", ""); }},
      {"index of garbage",
       [](const std::string& base) {
         std::string idx(3024, '\0');
         for (std::size_t i = 0; i < idx.size(); ++i)
           idx[i] = static_cast<char>((i * 151 + 7) & 0xFF);
         testsupport::write_file(base + ".IDX", idx);
       }},
      {"index of zero bytes",
       [](const std::string& base) {
         testsupport::write_file(base + ".IDX", std::string(3024, '\0'));
       }},
      // An entry of hash code 0 fits the zero bytes that records of either kind
      // hold: this stray one, read at the 16-byte size of a usermsg record,
      // lands in the reserved bytes of record 1 and would pass for one of a
      // usermsg database.
      {"index of zero bytes but one stray entry of hash code 0 past the records",
       [](const std::string& base) {
         std::string idx(3024, '\0');
         idx[6 + 4] = 21;
         testsupport::write_file(base + ".IDX", idx);
       }},
      {"flags of a live slot flipped",
       [](const std::string& base) {
         std::string idx = testsupport::read_file(base + ".IDX");
         for (std::size_t at = 6; at < idx.size(); at += 6) {
           if (idx[at + 4] != 0 || idx[at + 5] != 0) {
             idx[at] = 1;
             idx[at + 1] = 1;
             break;
           }
         }
         testsupport::write_file(base + ".IDX", idx);
       }},
  };
  for (const IndexDamage& damage : damages) {
    SCOPED_TRACE(damage.name);
    testsupport::TempDir dir;
    const std::string base = dir.file("USER");
    ASSERT_EQ(hk({"create", base}).status, 0);
    ASSERT_EQ(hk({"import", base, "-"}, csv_of(kCallers)).status, 0);
    damage.apply(base);
    const std::string ctl = testsupport::read_file(base + ".CTL");
    const std::string idx = testsupport::read_file(base + ".IDX");

    RunResult result = hk({"check", base, "--quiet"});
    EXPECT_EQ(result.status, 1) << result.out;
    EXPECT_TRUE(result.out.ends_with(" damage; run 'hkamutil repair " + base + "'\n"))
        << result.out;
    result = hk({"reorg", base});
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(testsupport::read_file(base + ".CTL"), ctl);
    EXPECT_EQ(testsupport::read_file(base + ".IDX"), idx);
    EXPECT_FALSE(testsupport::file_exists(base + ".BAK"));

    result = hk({"repair", base});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.out,
              "index: rebuilt from the data file, 8 entries in 503 slots; the former index kept "
              "as " +
                  base + ".BAK\nrepaired with 1 mend; clean: 8 records, 503 slots\n");
    EXPECT_EQ(testsupport::read_file(base + ".BAK"), idx);
    EXPECT_EQ(testsupport::read_file(base + ".CTL"), ctl);
    result = hk({"check", base});
    EXPECT_EQ(result.status, 0) << result.out;
    for (const std::string& name : kCallers)
      EXPECT_EQ(hk({"get", base, name}).status, 0) << name;
    // A second repair finds nothing to do and changes nothing.
    const std::string rebuilt = testsupport::read_file(base + ".IDX");
    result = hk({"repair", base});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "clean: 8 records, 503 slots; nothing to repair\n");
    EXPECT_EQ(testsupport::read_file(base + ".IDX"), rebuilt);
    EXPECT_EQ(testsupport::read_file(base + ".BAK"), idx);
  }
}

TEST(Repair, WithNoIndexAtAllAnExistingBackupStays) {
  testsupport::TempDir dir;
  const std::string base = dir.file("USER");
  ASSERT_EQ(hk({"create", base}).status, 0);
  ASSERT_EQ(hk({"import", base, "-"}, csv_of(kCallers)).status, 0);
  ASSERT_EQ(hk({"delete", base, "SAM PLE"}).status, 0);
  testsupport::write_file(base + ".BAK", "an older index");
  ASSERT_EQ(std::remove((base + ".IDX").c_str()), 0);

  EXPECT_EQ(hk({"check", base}).status, 3);
  const RunResult result = hk({"repair", base});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "index: none; built from the data file, 8 entries in 503 slots\n"
            "repaired with 1 mend; clean: 8 records, 503 slots\n");
  EXPECT_EQ(testsupport::read_file(base + ".BAK"), "an older index");
  EXPECT_EQ(hk({"check", base}).status, 0);
  EXPECT_EQ(hk({"get", base, "SAM PLE"}).status, 1);  // still deleted
  EXPECT_EQ(hk({"undelete", base, "SAM PLE"}).status, 0);
  EXPECT_EQ(hk({"add", base, "NEW CALLER"}).status, 0);
  EXPECT_EQ(hk({"check", base}).status, 0);
}

// Two live records of one key: the one a read reaches through the present
// index stays live, else the one with the lowest number; each other one is
// marked deleted, and a read then finds the one kept.
TEST(Repair, OfTwoLiveRecordsOfOneKeyTheOneTheIndexReachesStays) {
  struct Case {
    std::string what;
    bool index_reaches_record_3;
    bool garbage_index;
    unsigned kept;
  };
  const std::vector<Case> cases = {
      {"the index reaches record 1", false, false, 1},
      {"the index reaches record 3", true, false, 3},
      {"the index reaches neither", false, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    const std::string base = dir.file("USER");
    Database db = dbfixture::build({{"JO BLOGGS", 1}, {"ANN OTHER", 2}, {"jo bloggs", 3}});
    if (c.index_reaches_record_3) {
      // Both entries hold the same hash code: swapping their pointers puts
      // record 3 first on the key's probe sequence.
      const std::size_t first = db.slot_of(1);
      const std::size_t second = db.slot_of(3);
      db.set_slot(first, 0, 0, db.slot_code(first), 3);
      db.set_slot(second, 0, 0, db.slot_code(second), 1);
    }
    if (c.garbage_index) db.idx.assign(db.idx.size(), 0xFF);
    dbfixture::write(base, db);
    if (!c.garbage_index) {
      const RunResult got = hk({"get", base, "Jo Bloggs", "--json"});
      ASSERT_EQ(got.status, 0);
      ASSERT_EQ(nlohmann::json::parse(got.out)["record"], c.index_reaches_record_3 ? 3 : 1);
    }

    const unsigned other = c.kept == 1 ? 3 : 1;
    const RunResult result = hk({"repair", base});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("record " + std::to_string(other) +
                              ": another live record of the key JO BLOGGS, record " +
                              std::to_string(c.kept) + " stays live; marked deleted\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(hk({"check", base}).status, 0);
    const RunResult got = hk({"get", base, "JO BLOGGS", "--json"});
    ASSERT_EQ(got.status, 0);
    EXPECT_EQ(nlohmann::json::parse(got.out)["record"], c.kept);
    const auto listed = nlohmann::json::parse(hk({"list", base, "--all", "--json"}).out);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[other - 1]["deleted"], true);
    EXPECT_EQ(listed[other - 1]["name"], other == 1 ? "JO BLOGGS" : "jo bloggs");
  }
}

TEST(Repair, APartRecordGoesToTheCutFileWhichIsNeverOverwritten) {
  testsupport::TempDir dir;
  const std::string base = dir.file("USER");
  ASSERT_EQ(hk({"create", base}).status, 0);
  ASSERT_EQ(hk({"import", base, "-"}, csv_of(kCallers)).status, 0);
  std::string ctl = testsupport::read_file(base + ".CTL");
  const std::string whole = ctl;
  ctl += std::string(50, 'Z');
  testsupport::write_file(base + ".CTL", ctl);
  testsupport::write_file(base + ".CUT", "kept");
  const std::string idx = testsupport::read_file(base + ".IDX");

  RunResult result = hk({"repair", base});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out,
            "record 9: a part record of 50 bytes at the end of the data file; " + base +
                ".CUT exists already, so nothing was changed: move it away and run repair "
                "again\nnothing repaired; 1 problem left (0 left by an interrupted write, "
                "1 damage); 'hkamutil check " +
                base + "' lists them\n");
  EXPECT_EQ(testsupport::read_file(base + ".CTL"), ctl);
  EXPECT_EQ(testsupport::read_file(base + ".IDX"), idx);
  EXPECT_EQ(testsupport::read_file(base + ".CUT"), "kept");
  EXPECT_FALSE(testsupport::file_exists(base + ".BAK"));

  ASSERT_EQ(std::remove((base + ".CUT").c_str()), 0);
  result = hk({"repair", base});
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.out,
            "record 9: a part record of 50 bytes at the end of the data file, copied to " + base +
                ".CUT and cut off\nrepaired with 1 mend; clean: 8 records, 503 slots\n");
  EXPECT_EQ(testsupport::read_file(base + ".CUT"), std::string(50, 'Z'));
  EXPECT_EQ(testsupport::read_file(base + ".CTL"), whole);
  EXPECT_EQ(testsupport::read_file(base + ".IDX"), idx);  // the index needed nothing
  EXPECT_EQ(hk({"add", base, "NEW CALLER"}).status, 0);
  EXPECT_EQ(hk({"check", base}).status, 0);
}

// A database repaired as the other kind (--kind forgotten, or given where it
// does not belong) would be cut at the wrong record size and indexed from
// records that are not there: repair changes nothing, says which kind the
// files are, and the right kind then finds them clean.
TEST(Repair, ADatabaseOfTheOtherKindIsLeftAsItIs) {
  struct Case {
    std::vector<std::string> made_as;   // the --kind the database was made with
    std::vector<std::string> given_as;  // the --kind of the mistaken repair
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--kind", "usermsg"},
       {},
       "the index's entries fit the records of a usermsg database, not those of a user one; "
       "nothing changed (give --kind usermsg if it is one)"},
      {{},
       {"--kind", "usermsg"},
       "the index's entries fit the records of a user database, not those of a usermsg one; "
       "nothing changed (leave out --kind usermsg if it is one)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    testsupport::TempDir dir;
    const std::string base = dir.file("USER");
    // 20 usermsg records fill 336 bytes, which is no whole number of user records.
    ASSERT_TRUE(dbfixture::create_with_callers(base, c.made_as, 20));
    const std::string ctl = testsupport::read_file(base + ".CTL");
    const std::string idx = testsupport::read_file(base + ".IDX");

    const RunResult result = hk(dbfixture::with_kind(c.given_as, {"repair", base}));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "hkamutil: " + base + ": " + c.message + "\n");
    EXPECT_EQ(testsupport::read_file(base + ".CTL"), ctl);
    EXPECT_EQ(testsupport::read_file(base + ".IDX"), idx);
    EXPECT_FALSE(testsupport::file_exists(base + ".CUT"));
    EXPECT_FALSE(testsupport::file_exists(base + ".BAK"));
    EXPECT_EQ(hk(dbfixture::with_kind(c.made_as, {"check", base})).status, 0);
  }
}

// With the index lost as well, the data file tells the kind: a usermsg data
// file repaired as a user one would be cut at the wrong record size, and a
// user one repaired as usermsg would have bytes inside its records marked
// deleted. Repair changes nothing and says which kind the records are; the
// right kind then builds the index and finds every record.
TEST(Repair, WithoutAnIndexADataFileOfTheOtherKindIsLeftAsItIs) {
  struct Case {
    std::vector<std::string> made_as;   // the --kind the database was made with
    std::vector<std::string> given_as;  // the --kind of the mistaken repair
    int records;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--kind", "usermsg"},
       {},
       20,
       "no index, and the data file's records are those of a usermsg database, not of a user "
       "one; nothing changed (give --kind usermsg if it is one)"},
      {{"--kind", "usermsg"},
       {},
       3,  // not one whole 176-byte record after record 0
       "no index, and the data file's records are those of a usermsg database, not of a user "
       "one; nothing changed (give --kind usermsg if it is one)"},
      {{},
       {"--kind", "usermsg"},
       5,
       "no index, and the data file's records are those of a user database, not of a usermsg "
       "one; nothing changed (leave out --kind usermsg if it is one)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message + " " + std::to_string(c.records));
    testsupport::TempDir dir;
    const std::string base = dir.file("USER");
    ASSERT_TRUE(dbfixture::create_with_callers(base, c.made_as, c.records));
    ASSERT_EQ(std::remove((base + ".IDX").c_str()), 0);
    const std::string ctl = testsupport::read_file(base + ".CTL");

    const RunResult result = hk(dbfixture::with_kind(c.given_as, {"repair", base}));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "hkamutil: " + base + ": " + c.message + "\n");
    EXPECT_EQ(testsupport::read_file(base + ".CTL"), ctl);
    for (const std::string left : {".IDX", ".CUT", ".BAK", ".NDX"})
      EXPECT_FALSE(testsupport::file_exists(base + left)) << left;

    EXPECT_EQ(hk(dbfixture::with_kind(c.made_as, {"repair", base})).status, 0);
    EXPECT_EQ(testsupport::read_file(base + ".CTL"), ctl);
    EXPECT_EQ(hk(dbfixture::with_kind(c.made_as, {"check", base})).out,
              "clean: " + std::to_string(c.records) + " records, 503 slots\n");
  }
}

// The new index is the smallest whose fill limit holds every record, and never
// smaller than the present one when that has a table size.
TEST(Repair, TheNewIndexHoldsEveryRecordAndNeverShrinks) {
  struct Case {
    std::string what;
    std::size_t records;
    std::size_t index_length;  // the damaged index's length
    unsigned slots;            // after the repair
  };
  const std::vector<Case> cases = {
      {"400 records, an index cut short", 400, 1500, 2017},
      {"377 records, an index cut short", 377, 1500, 503},
      {"3 records in a damaged index of 2017 slots", 3, 12108, 2017},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    const std::string base = dir.file("USER");
    std::vector<dbfixture::Record> users;
    for (std::size_t n = 1; n <= c.records; ++n)
      users.push_back({"CALLER " + std::to_string(n), static_cast<std::uint32_t>(n)});
    Database db = dbfixture::build(users, true, c.index_length == 12108 ? 2017 : 503);
    if (c.index_length == 12108) {
      db.idx[2] = 9;  // a wrong record count
    } else {
      db.idx.resize(c.index_length);
    }
    dbfixture::write(base, db);
    const RunResult result = hk({"repair", base});
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(testsupport::read_file(base + ".IDX").size(), 6 * (c.slots + 1u));
    const auto stats = nlohmann::json::parse(hk({"stats", base, "--json"}).out);
    EXPECT_EQ(stats["record_count"], c.records);
    EXPECT_EQ(stats["live"], c.records);
    EXPECT_EQ(hk({"check", base}).status, 0);
    EXPECT_EQ(hk({"get", base, "CALLER " + std::to_string(c.records)}).status, 0);
  }
}

// Deleted records get their entries after every live one, so a read of a key
// whose deleted record precedes its live one in the data file finds the live.
TEST(Repair, LiveEntriesComeBeforeDeletedOnes) {
  testsupport::TempDir dir;
  const std::string base = dir.file("USER");
  Database db = dbfixture::build({{"JO BLOGGS", 1, true}, {"ANN OTHER", 2}, {"jo bloggs", 3}});
  db.idx.assign(db.idx.size(), 0);
  dbfixture::write(base, db);
  const RunResult result = hk({"repair", base});
  EXPECT_EQ(result.status, 0) << result.out;
  const RunResult got = hk({"get", base, "JO BLOGGS", "--json"});
  ASSERT_EQ(got.status, 0);
  EXPECT_EQ(nlohmann::json::parse(got.out)["record"], 3);
  EXPECT_EQ(hk({"delete", base, "JO BLOGGS"}).status, 0);
  EXPECT_EQ(hk({"check", base}).status, 0);
}

}  // namespace
