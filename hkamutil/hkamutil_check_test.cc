// check and stats on databases laid out byte by byte: clean ones pass, each
// kind of damage is named with its slot or record, and no command crashes on
// a damaged database.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "hkamutil/dbfixture.h"
#include "testsupport/testsupport.h"

namespace {

using dbfixture::Database;
using testsupport::RunResult;

// Each call is a whole run of the program, so one call passes its results to the next only through
// the database files.
RunResult hk(std::vector<std::string> args, const std::string& input = "") {
  return testsupport::run_built("hkamutil", std::move(args), input);
}

// Pads to four digits, as check prints hash codes: 255 becomes 0x00FF. The buffer holds the six
// characters and the terminator of a 16-bit value.
std::string hex(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

std::string number(std::size_t value) {
  return std::to_string(value);
}

// The damages below refer to these by record number, 1 to 3 in this order, and some spell out a
// name, so a change here changes their expected lines.
const std::vector<dbfixture::Record> kUsers = {
    {"JO BLOGGS", 1, false, false, 'V'},
    {"ANN OTHER", 2, false, false, 'R'},
    {"SAM PLE", 3, false, false, 'V'},
};

// Keys whose hash codes share a home slot of a 503-slot index, so that the
// second lies further along its probe sequence.
std::vector<std::string> colliding_keys() {
  // The first key is fixed and the loop tries "USER 1", "USER 2" and so on until one leaves the
  // same remainder by 503. The hash is deterministic, so each run finds the same pair.
  std::vector<std::string> keys = {"USER 0"};
  const unsigned home = dbfixture::hash(keys[0]) % 503;
  for (int i = 1; keys.size() < 2; ++i) {
    const std::string key = "USER " + std::to_string(i);
    if (dbfixture::hash(key) % 503 == home) keys.push_back(key);
  }
  return keys;
}

TEST(Check, CleanDatabasesPassAndStatsCountTheirEntries) {
  testsupport::TempDir dir;
  const std::string base = dir.file("USER");
  const std::vector<std::string> keys = colliding_keys();
  // These become records 1 to 4. The second key finds its home slot taken by the first, which
  // gives the one entry that needs two probes.
  Database db =
      dbfixture::build({{keys[0], 1}, {keys[1], 2}, {"DEAD TAKEN", 3}, {"GONE", 4, true}});
  // A dead slot: a deleted record of OLD KEY whose space DEAD TAKEN took over.
  const std::uint16_t old_code = dbfixture::hash("OLD KEY");
  // Both flags set make the slot dead. It points to record 3, which the live entry of DEAD TAKEN
  // points to as well; that second entry is what keeps check from reporting the dead slot.
  db.set_slot(db.first_empty_slot(old_code), 1, 1, old_code, 3);
  dbfixture::write(base, db);

  RunResult result = hk({"check", base});
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.out, "clean: 4 records, 503 slots\n");
  result = hk({"stats", base, "--json"});
  ASSERT_EQ(result.status, 0) << result.err;
  const auto stats = nlohmann::json::parse(result.out);
  EXPECT_EQ(stats["slots"], 503);
  EXPECT_EQ(stats["records"], 4);
  EXPECT_EQ(stats["record_count"], 4);
  EXPECT_EQ(stats["live"], 3);
  EXPECT_EQ(stats["deleted"], 1);
  EXPECT_EQ(stats["dead"], 1);
  // Three live, one deleted and one dead entry take 5 of the 503 slots.
  EXPECT_EQ(stats["empty"], 498);
  EXPECT_EQ(stats["longest_probe"], 2);
  // Four entries needing 1, 2, 1 and 1 probes make 5 probes over 4. Not all five taken slots enter
  // the mean, since at one probe for the fifth it would be 6 / 5.
  EXPECT_DOUBLE_EQ(stats["mean_probe"].get<double>(), 5.0 / 4.0);
  // The record manager reads the same layout: each key is found where the
  // fixture put it.
  EXPECT_EQ(hk({"get", base, keys[1]}).status, 0);
  // A deleted record and the key of a dead slot both count as not found. The slot of OLD KEY leads
  // to a record that now bears another name.
  EXPECT_EQ(hk({"get", base, "GONE"}).status, 1);
  EXPECT_EQ(hk({"get", base, "OLD KEY"}).status, 1);

  const std::string messages = dir.file("MSGS");
  // Both JO records have the same hash code and so the same probe sequence; only their caller
  // numbers, 7 and 8, tell them apart. The deleted one still counts among the 3 records.
  dbfixture::write(messages, dbfixture::build({{"JO", 7}, {"JO", 8, true}, {"ANN", 9}}, false));
  result = hk({"--kind", "usermsg", "check", messages, "--quiet"});
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.out, "clean: 3 records, 503 slots\n");
}

// stats has no figures for an index that the record manager finds no hash slot
// in: too short, or so long that its 16-bit slot count comes to 0.
TEST(Stats, AnIndexWithoutAHashSlotExitsThree) {
  // Eight bytes hold the six-byte header slot and a part of another. The long index holds 65537
  // slots, 65536 without the header slot, which is 0 in 16 bits.
  for (const std::size_t length : {std::size_t{8}, std::size_t{6 * 65537}}) {
    testsupport::TempDir dir;
    const std::string base = dir.file("USER");
    Database db = dbfixture::build(kUsers);
    db.idx.resize(length);
    dbfixture::write(base, db);
    for (const std::string form : {"", "--json"}) {
      std::vector<std::string> args = {"stats", base};
      if (!form.empty()) args.push_back(form);
      const RunResult result = hk(args);
      EXPECT_EQ(result.status, 3) << length << result.out;
      // Nothing may reach standard output before the index is refused, in the plain form or as
      // JSON.
      EXPECT_EQ(result.out, "") << length;
      EXPECT_NE(result.err.find(base + ".IDX: the index is damaged"), std::string::npos)
          << length << result.err;
    }
  }
}

// The plain-text record count says when the index expands, and at the
// largest size, whose expansion does nothing, that it does not.
TEST(Stats, TheRecordCountSaysWhenTheIndexExpands) {
  struct Case {
    std::uint16_t slots;
    std::string line;
  };
  // The index expands after three quarters of its slots, rounded down: 503 * 3 / 4 gives 377 and
  // 16127 * 3 / 4 gives 12095. Three records are far below either limit, so only the wording
  // depends on the size.
  for (const Case& c :
       {Case{503, "record count    3 (the index expands after 377)\n"},
        Case{16127, "record count    3 (the index expands after 12095)\n"},
        Case{32117,
             "record count    3 (the index is at its largest size and does not expand)\n"}}) {
    testsupport::TempDir dir;
    const std::string base = dir.file("USER");
    dbfixture::write(base, dbfixture::build(kUsers, true, c.slots));
    const RunResult result = hk({"stats", base});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find(c.line), std::string::npos) << c.slots << "\n" << result.out;
  }
}

// Records that no slot points to, as appends stopped before their entries
// would leave them: the first 100 lines are shown, then how many more.
TEST(Check, MoreThanAHundredProblemsAreCutAndCounted) {
  struct Case {
    std::size_t records;
    std::string more;
  };
  // The second case leaves exactly one line over, to pin the singular "1 more problem".
  for (const Case& c : {Case{150, "... and 50 more problems, not shown\n"},
                        Case{101, "... and 1 more problem, not shown\n"}}) {
    SCOPED_TRACE(c.records);
    testsupport::TempDir dir;
    const std::string base = dir.file("USER");
    std::vector<dbfixture::Record> users;
    for (std::size_t n = 1; n <= c.records; ++n)
      users.push_back({"CALLER " + number(n), static_cast<std::uint32_t>(n)});
    Database db = dbfixture::build(users);
    // The first six bytes are the header slot. Keeping them leaves the record count right, so the
    // records without a slot are the only problems.
    std::fill(db.idx.begin() + 6, db.idx.end(), 0);
    dbfixture::write(base, db);

    const std::string summary = number(c.records) + " problems: " + number(c.records) +
                                " left by an interrupted write, 0 damage; run 'hkamutil repair " +
                                base + "'\n";
    std::string expected;
    for (int n = 1; n <= 100; ++n)
      expected += "record " + std::to_string(n) + ": no slot points to it\n";
    expected += c.more + summary;
    RunResult result = hk({"check", base});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, expected);
    // --quiet drops the problem lines and the notice of the cut, but keeps the summary with its
    // full count and the status.
    result = hk({"check", base, "--quiet"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, summary);
  }
}

// Files checked as the other kind (--kind forgotten, or given where it does
// not belong) are named as such, as repair names them, instead of their
// problems at the wrong record size being counted as interrupted writes; the
// right kind finds them clean, and reorg refuses them with the same words.
TEST(Check, FilesOfTheOtherKindAreNamedAsSuch) {
  struct Case {
    std::vector<std::string> made_as;   // the --kind the database was made with
    std::vector<std::string> given_as;  // the --kind of the mistaken check
    std::string summary;                // BASE stands for the base's path
  };
  const std::vector<Case> cases = {
      {{"--kind", "usermsg"},
       {},
       "the index's entries fit the records of a usermsg database, not those of a user one; "
       "run 'hkamutil --kind usermsg check BASE' if it is one"},
      {{},
       {"--kind", "usermsg"},
       "the index's entries fit the records of a user database, not those of a usermsg one; "
       "run 'hkamutil check BASE' if it is one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.summary);
    testsupport::TempDir dir;
    const std::string base = dir.file("USER");
    // The files come from the program's own adds, so they are sound, and the kind given to check
    // is the only thing wrong with them.
    ASSERT_TRUE(dbfixture::create_with_callers(base, c.made_as, 20));
    const std::string ctl = testsupport::read_file(base + ".CTL");
    const std::string idx = testsupport::read_file(base + ".IDX");
    std::string summary = c.summary;
    // Each summary holds BASE exactly once. One without it would make replace throw, since find
    // would return npos.
    summary.replace(summary.find("BASE"), 4, base);

    // The output is the same with and without --quiet, because the mistaken kind is reported by
    // the summary alone, with no problem lines before it.
    for (const std::vector<std::string>& quiet :
         {std::vector<std::string>{}, std::vector<std::string>{"--quiet"}}) {
      std::vector<std::string> args = dbfixture::with_kind(c.given_as, {"check", base});
      args.insert(args.end(), quiet.begin(), quiet.end());
      const RunResult result = hk(args);
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.out, summary + "\n");
      EXPECT_EQ(result.err, "");
    }
    // reorg writes the reason to standard error behind its own prefix, and the two file
    // comparisons below show that the refusal came without a change to the database.
    const RunResult reorg = hk(dbfixture::with_kind(c.given_as, {"reorg", base}));
    EXPECT_EQ(reorg.status, 1);
    EXPECT_EQ(reorg.err, "hkamutil: " + base + ": not rebuilt: " + summary + "\n");
    EXPECT_EQ(testsupport::read_file(base + ".CTL"), ctl);
    EXPECT_EQ(testsupport::read_file(base + ".IDX"), idx);
    EXPECT_EQ(hk(dbfixture::with_kind(c.made_as, {"check", base})).out,
              "clean: 20 records, 503 slots\n");
  }
}

// One record is "1 record" wherever check and repair count records; none
// is "0 records".
TEST(Check, OneRecordIsCountedInTheSingular) {
  struct Case {
    std::string what;
    std::vector<dbfixture::Record> users;
    std::function<void(Database&)> damage;
    std::vector<std::string> args;
    int status;
    std::string out;  // BASE stands for the base's path
  };
  const std::vector<dbfixture::Record> one = {{"JO BLOGGS", 1}};
  const auto none = [](Database&) {};
  // In the last case idx[2] is the low byte of the header's record count, so a count of 1 becomes
  // 0 while the record and its entry stay as they were.
  const std::vector<Case> cases = {
      {"check of one record", one, none, {"check"}, 0, "clean: 1 record, 503 slots\n"},
      {"check of none", {}, none, {"check"}, 0, "clean: 0 records, 503 slots\n"},
      {"repair of one clean record",
       one,
       none,
       {"repair"},
       0,
       "clean: 1 record, 503 slots; nothing to repair\n"},
      {"a header count of 0 with one record",
       one,
       [](Database& db) { db.idx[2] = 0; },
       {"check"},
       1,
       "slot 0: record count 0, but the data file holds 1 record after record 0\n"
       "1 problem: 1 left by an interrupted write, 0 damage; run 'hkamutil repair BASE'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    const std::string base = dir.file("USER");
    Database db = dbfixture::build(c.users);
    // The damage is done to the image in memory, so it has to come before the write.
    c.damage(db);
    dbfixture::write(base, db);
    std::vector<std::string> args = c.args;
    // The base goes right after the command word, turning {"check"} into {"check", base}.
    args.insert(args.begin() + 1, base);
    const RunResult result = hk(args);
    EXPECT_EQ(result.status, c.status) << result.err;
    std::string out = c.out;
    // Only output that suggests a repair command names the base, so the clean lines have nothing
    // to replace.
    if (const std::size_t at = out.find("BASE"); at != std::string::npos) out.replace(at, 4, base);
    EXPECT_EQ(result.out, out);
  }
  // The problem line of the pointer past the data file counts its one record.
  testsupport::TempDir dir;
  const std::string base = dir.file("USER");
  Database db = dbfixture::build(one);
  // The slot has to be looked up before it is changed, because afterwards no slot points to record
  // 1.
  const std::size_t slot = db.slot_of(1);
  db.set_slot(slot, 0, 0, db.slot_code(slot), 2);
  dbfixture::write(base, db);
  // One changed pointer gives two problems of different sorts: the pointer past the end counts as
  // damage, the record left without a slot as an interrupted write.
  EXPECT_EQ(hk({"check", base}).out,
            "slot " + number(slot) +
                ": points to record 2, past the end of the data file (1 record)\n"
                "record 1: no slot points to it\n"
                "2 problems: 1 left by an interrupted write, 1 damage; run 'hkamutil repair " +
                base + "'\n");
}

// One way to spoil a database built from kUsers, with what check must say of it. The change and
// the expected lines come from one function because the slot numbers in the lines are known only
// from the built index.
struct Damage {
  std::string name;
  bool user;
  // Of the lines below, those of a kind that a stopped write can leave.
  std::size_t interrupted;
  // Damages the database and returns the lines check must print.
  std::function<std::vector<std::string>(Database&)> apply;
  // A record that repair cannot index, which check then reports alone.
  bool unmendable = false;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Damage.
// Without it a failure would show the parameter as raw bytes.
void PrintTo(const Damage& damage, std::ostream* out) {
  *out << damage.name;
}

// The expected lines stand in the order check prints them: file lengths, the header slot, the
// other slots by number, then the records.
std::vector<Damage> damages() {
  return {
      {"odd-length index", true, 0,
       [](Database& db) {
         // A table of 503 slots and its header slot take 6 * 504 = 3024 bytes. The one byte added
         // spoils the length but no entry, so no second line follows.
         db.idx.push_back(0);
         return std::vector<std::string>{
             "index: length 3025 bytes is not 6 x (a table size + 1): 3024, 12108, 24768, "
             "48744, 96768 or 192708 bytes"};
       }},
      {"index shorter than a slot", true, 0,
       [](Database& db) {
         // Where no hash slot can be read, the length is the only complaint: the three records are
         // not also reported as having no slot.
         db.idx.resize(5);
         return std::vector<std::string>{"index: length 5 bytes holds no hash slot"};
       }},
      {"index of the header slot alone", true, 0,
       [](Database& db) {
         db.idx.resize(8);
         return std::vector<std::string>{"index: length 8 bytes holds no hash slot"};
       }},
      {"index whose 16-bit slot count comes to 0", true, 0,
       [](Database& db) {
         db.idx.resize(6 * 65537);
         return std::vector<std::string>{
             "index: length 393222 bytes is not 6 x (a table size + 1): 3024, 12108, 24768, "
             "48744, 96768 or 192708 bytes",
             "index: length 393222 bytes holds more slots than a 16-bit count can number"};
       }},
      {"empty index", true, 0,
       [](Database& db) {
         db.idx.clear();
         return std::vector<std::string>{"index: length 0 bytes holds no hash slot"};
       }},
      {"pointer past the data file", true, 1,
       [](Database& db) {
         // The hash code is kept, so only the pointer is wrong. Record 3 loses its entry by this,
         // which is the line counted as an interrupted write.
         const std::size_t slot = db.slot_of(3);
         db.set_slot(slot, 0, 0, db.slot_code(slot), 900);
         return std::vector<std::string>{
             "slot " + number(slot) +
                 ": points to record 900, past the end of the data file "
                 "(3 records)",
             "record 3: no slot points to it"};
       }},
      {"name without terminator", true, 0,
       [](Database& db) {
         // The name fills all 31 bytes of its field. The database is built anew with it, so index
         // and record agree and the missing terminator is the only problem. The `true` after this
         // function marks the record as one repair cannot index.
         const std::string name(31, 'Q');
         Database with = dbfixture::build({{name, 1}, {"ANN OTHER", 2}, {"SAM PLE", 3}});
         db = with;
         return std::vector<std::string>{"record 1: the name has no terminator in its 31 bytes"};
       },
       true},
      {"record count of the header", true, 1,
       [](Database& db) {
         // The header slot keeps the record count where other slots keep a hash code, in bytes 2
         // and 3 with the low byte first. This turns 3 into 2.
         db.idx[2] = 2;
         return std::vector<std::string>{
             "slot 0: record count 2, but the data file holds 3 records after record 0"};
       }},
      {"data file cut inside a record", true, 1,
       [](Database& db) {
         // Record 0 and three others take 4 * 176 = 704 bytes. Cut to 694, the file has three
         // whole records, two of them after record 0, and the entry of record 3 points past the
         // end. Of the three lines only the record count is one an interrupted write can leave.
         db.ctl.resize(db.ctl.size() - 10);
         return std::vector<std::string>{
             "data file: length 694 bytes is not a whole number of 176-byte records",
             "slot 0: record count 3, but the data file holds 2 records after record 0",
             "slot " + number(db.slot_of(3)) +
                 ": points to record 3, past the end of the data file (2 records)"};
       }},
      {"hash code the record does not hold", true, 1,
       [](Database& db) {
         // Bytes 154 and 155 are the record's own copy of the hash code. Inverting the low one is
         // certain to change it, while the slot keeps the right code.
         db.record(2)[154] ^= 0xFF;
         const auto stored = static_cast<unsigned>(db.record(2)[154] | db.record(2)[155] << 8);
         const std::size_t slot = db.slot_of(2);
         return std::vector<std::string>{"slot " + number(slot) + ": hash code " +
                                         hex(db.slot_code(slot)) + ", but record 2 holds " +
                                         hex(stored)};
       }},
      {"name that hashes elsewhere", true, 1,
       [](Database& db) {
         // The name starts at byte 1. The codes in the slot and in the record still agree with
         // each other, so only hashing the name again reveals the change.
         db.record(2)[1] = 'E';  // ANN OTHER becomes ENN OTHER
         const std::size_t slot = db.slot_of(2);
         return std::vector<std::string>{
             "slot " + number(slot) + ": hash code " + hex(db.slot_code(slot)) +
             ", but the name of record 2 hashes to " + hex(dbfixture::hash("ENN OTHER"))};
       }},
      {"entry off its probe sequence", true, 0,
       [](Database& db) {
         const std::size_t home = db.slot_of(1);
         const std::uint16_t code = db.slot_code(home);
         // The next slot, wrapping past the header slot: 5 gives 6, and 503 gives 1 instead of
         // 504.
         const std::size_t moved = home % 503 + 1;
         db.set_slot(home, 0, 0, 0, 0);
         db.set_slot(moved, 0, 0, code, 1);
         return std::vector<std::string>{"slot " + number(moved) +
                                         ": record 1 is not reached by the probe sequence of "
                                         "its hash code " +
                                         hex(code)};
       }},
      {"two live entries for one key", true, 0,
       [](Database& db) {
         // Keys are hashed in upper case, so both spellings share one probe sequence. The later
         // record may still lie in the lower slot if the sequence wraps, hence min and max.
         db = dbfixture::build({{"JO BLOGGS", 1}, {"ANN OTHER", 2}, {"jo bloggs", 3}});
         const std::size_t first = std::min(db.slot_of(1), db.slot_of(3));
         const std::size_t second = std::max(db.slot_of(1), db.slot_of(3));
         return std::vector<std::string>{"slots " + number(first) + " and " + number(second) +
                                         ": two live entries for the key JO BLOGGS"};
       }},
      {"flags that disagree", true, 1,
       [](Database& db) {
         // Byte 0 is the record's deleted flag; the slot has its own, which stays at live.
         db.record(2)[0] = 1;
         return std::vector<std::string>{"slot " + number(db.slot_of(2)) +
                                         ": marked live, but record 2 is deleted"};
       }},
      {"record no slot points to", true, 1,
       [](Database& db) {
         // The new record is all zeros but for its one-letter name, which the zeros also
         // terminate. Raising the header's count to 4 leaves the missing entry as the only
         // problem.
         db.ctl.resize(db.ctl.size() + 176, 0);
         db.record(4)[1] = 'X';
         db.idx[2] = 4;
         return std::vector<std::string>{"record 4: no slot points to it"};
       }},
      {"dead slot whose record nobody holds", true, 1,
       [](Database& db) {
         // The record is flagged deleted as well, so this slot was its only entry and nothing else
         // accounts for the record.
         const std::size_t slot = db.slot_of(2);
         db.set_slot(slot, 1, 1, db.slot_code(slot), 2);
         db.record(2)[0] = 1;
         return std::vector<std::string>{"slot " + number(slot) +
                                         ": dead, and no live or deleted entry points to its "
                                         "record 2"};
       }},
      {"usermsg flags that disagree", false, 1,
       [](Database& db) {
         db.record(1)[0] = 1;
         return std::vector<std::string>{"slot " + number(db.slot_of(1)) +
                                         ": marked live, but record 1 is deleted"};
       }},
      {"garbage index", true, 4,
       [](Database& db) {
         // Every pointer becomes 65535, the header slot's included. That makes 2 + 503 + 3 = 508
         // problems, well over the 100 that are printed. The record count and the three records
         // without a slot are the 4 put down to interrupted writes.
         std::fill(db.idx.begin(), db.idx.end(), 0xFF);
         std::vector<std::string> lines = {
             "slot 0: the header slot holds flags or a pointer",
             "slot 0: record count 65535, but the data file holds 3 records after record 0"};
         for (std::size_t slot = 1; slot <= 503; ++slot) {
           lines.push_back("slot " + number(slot) +
                           ": points to record 65535, past the end of the data file (3 records)");
         }
         for (std::size_t record = 1; record <= 3; ++record)
           lines.push_back("record " + number(record) + ": no slot points to it");
         return lines;
       }},
      {"live slot turned dead", true, 1,
       [](Database& db) {
         // A get finds the record through the dead slot; a rebuild from the
         // index would drop it.
         const std::size_t slot = db.slot_of(2);
         db.set_slot(slot, 1, 1, db.slot_code(slot), 2);
         return std::vector<std::string>{"slot " + number(slot) +
                                         ": dead, and no live or deleted entry points to its "
                                         "record 2"};
       }},
      {"live slot marked deleted", true, 1,
       [](Database& db) {
         // The first flag alone means deleted; with the second one set too, the slot would be
         // dead.
         db.set_slot(db.slot_of(3), 1, 0, db.slot_code(db.slot_of(3)), 3);
         return std::vector<std::string>{"slot " + number(db.slot_of(3)) +
                                         ": marked deleted, but record 3 is live"};
       }},
      {"part record at the end", true, 0,
       [](Database& db) {
         // 704 + 100 gives 804 bytes. The part record is not counted as a record, so the header's
         // count of 3 still agrees and no line about a missing slot follows.
         db.ctl.resize(db.ctl.size() + 100, 0x41);
         return std::vector<std::string>{
             "data file: length 804 bytes is not a whole number of 176-byte records"};
       }},
      {"usermsg pointer past the data file", false, 1,
       [](Database& db) {
         const std::size_t slot = db.slot_of(2);
         db.set_slot(slot, 0, 0, db.slot_code(slot), 65535);
         return std::vector<std::string>{
             "slot " + number(slot) +
                 ": points to record 65535, past the end of the data file (3 records)",
             "record 2: no slot points to it"};
       }},
  };
}

class Damaged : public ::testing::TestWithParam<Damage> {};

// The steps depend on their order. check and reorg must leave the damaged files as they are,
// repair works on a copy so that `base` keeps its damage, and the commands that may change `base`
// come last.
TEST_P(Damaged, CheckNamesEachProblemAndNoCommandCrashes) {
  const Damage& damage = GetParam();
  testsupport::TempDir dir;
  const std::string base = dir.file("USER");
  Database db = dbfixture::build(kUsers, damage.user);
  const std::vector<std::string> expected = damage.apply(db);
  dbfixture::write(base, db);
  const std::vector<std::string> kind = {"--kind", damage.user ? "user" : "usermsg"};
  // The kind is a global option, so it goes before the command word. It is spelled out for user
  // databases too, although the command check suggests leaves it out for them.
  auto with_kind = [&](std::vector<std::string> args) {
    args.insert(args.begin(), kind.begin(), kind.end());
    return args;
  };

  RunResult result = hk(with_kind({"check", base}));
  EXPECT_EQ(result.status, 1);
  // The two parts add up to the full count, including lines past the cut: the garbage index gives
  // 508 problems, 4 of them interrupted writes and 504 damage.
  const std::string summary =
      number(expected.size()) + (expected.size() == 1 ? " problem: " : " problems: ") +
      number(damage.interrupted) + " left by an interrupted write, " +
      number(expected.size() - damage.interrupted) + " damage; run 'hkamutil " +
      (damage.user ? "" : "--kind usermsg ") + "repair " + base + "'\n";
  std::string lines;
  for (std::size_t i = 0; i < expected.size() && i < 100; ++i)
    lines += expected[i] + "\n";
  if (expected.size() > 100) {
    lines += "... and " + number(expected.size() - 100) + " more problems, not shown\n";
  }
  EXPECT_EQ(result.out, lines + summary);
  result = hk(with_kind({"check", "--quiet", base}));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, summary);

  // reorg rebuilds from the index, so it refuses a database check faults.
  const std::string ctl = testsupport::read_file(base + ".CTL");
  const std::string idx = testsupport::read_file(base + ".IDX");
  result = hk(with_kind({"reorg", base}));
  EXPECT_EQ(result.status, 1);
  // `summary` already ends in a line break, so none is added here.
  EXPECT_EQ(result.err, "hkamutil: " + base + ": not rebuilt: " + summary);
  EXPECT_EQ(testsupport::read_file(base + ".CTL"), ctl);
  EXPECT_EQ(testsupport::read_file(base + ".IDX"), idx);
  // A refused reorg must not leave either of these files beside the database.
  EXPECT_FALSE(testsupport::file_exists(base + ".BAK"));
  EXPECT_FALSE(testsupport::file_exists(base + ".NDX"));

  // repair, on a copy, mends it from the data file: check is clean after it,
  // every whole record is still there (only its deleted flag and its hash
  // code may have been set) and every live one is found.
  const std::string mended = dir.file("MENDED");
  dbfixture::write(mended, db);
  // The division drops a part record at the end, and record 0 is among those counted: 694 / 176
  // gives 3, which is records 0, 1 and 2.
  const std::size_t whole = db.ctl.size() / db.record_size();
  result = hk(with_kind({"repair", mended}));
  EXPECT_EQ(result.status, damage.unmendable ? 1 : 0) << result.out << result.err;
  EXPECT_EQ(result.err, "");
  result = hk(with_kind({"check", mended}));
  if (damage.unmendable) {
    EXPECT_EQ(result.out,
              "record 1: the name has no terminator in its 31 bytes\n"
              "1 problem: 0 left by an interrupted write, 1 damage; run 'hkamutil "
              "repair " +
                  mended + "'\n");
  } else {
    EXPECT_EQ(result.status, 0) << result.out;
    // Record 0 is not counted, hence whole - 1. The plural can be fixed because the damages leave
    // between 2 and 4 such records. The index is back at 503 slots even where its length had been
    // spoiled.
    EXPECT_EQ(result.out, "clean: " + number(whole - 1) + " records, 503 slots\n");
  }
  const std::vector<std::uint8_t> after = testsupport::read_bytes(mended + ".CTL");
  // Repair also cuts off a part record, so 804 bytes come down to 704. The test stops here on a
  // mismatch, because the loop below reads `after` up to this size.
  ASSERT_EQ(after.size(), whole * db.record_size());
  for (std::size_t r = 1; r < whole; ++r) {
    SCOPED_TRACE("record " + number(r));
    const std::uint8_t* was = db.record(static_cast<std::uint16_t>(r));
    const std::uint8_t* now = after.data() + r * db.record_size();
    // Starting at byte 1 passes over the deleted flag, which repair may set to agree with the
    // index.
    for (std::size_t at = 1; at < db.record_size(); ++at) {
      // Only a user record's hash code may differ, as it can be computed again from the name. A
      // usermsg record holds no text to compute it from, so its code has to come through
      // unchanged.
      if (damage.user && (at == 154 || at == 155)) continue;
      ASSERT_EQ(was[at], now[at]) << "byte " << at;
    }
    if (now[0] != 0) continue;
    if (damage.user) {
      const std::string name(reinterpret_cast<const char*>(now + 1));
      // A name of 31 or more characters is the one without a terminator, which get could not find.
      if (name.size() < 31) {
        EXPECT_EQ(hk({"get", mended, name}).status, 0) << name;
      }
    } else {
      const unsigned code = static_cast<unsigned>(now[9] | now[10] << 8);
      unsigned caller = 0;
      // The caller number lies in bytes 5 to 8 with the low byte first, so it is put together from
      // the top byte down: 3, 0, 0, 0 gives 3.
      for (int i = 8; i >= 5; --i)
        caller = caller << 8 | now[i];
      // The text behind the hash is not in the record, so the lookup goes by the stored code and
      // the caller number.
      EXPECT_EQ(hk({"--kind", "usermsg", "find", mended, "--hash", number(code), "--caller-no",
                    number(caller)})
                    .status,
                0);
    }
  }

  // Readers first, then the writers, which may change the files.
  const std::vector<std::vector<std::string>> commands = {
      {"list", base, "--all"},
      {"list", base, "--all", "--json"},
      {"list", base, "--csv"},
      {"stats", base},
      {"get", base, "JO BLOGGS"},
      {"get", base, "SAM PLE", "--caller-no", "3"},
      {"find", base, "--hash", "1", "--caller-no", "1"},
      {"add", base, "NEW CALLER", "--caller-no", "9"},
      {"import", base, "-"},
      {"delete", base, "ANN OTHER"},
      {"undelete", base, "ANN OTHER"},
      {"reorg", base},
      {"repair", base},
      {"check", base},
  };
  // The commands share one database, so each one after the first writer meets the files as the
  // earlier ones left them.
  for (const auto& args : commands) {
    // A usermsg get needs --caller-no, a user get refuses it: both are
    // usage errors worth running too.
    result = hk(with_kind(args), "name,caller_no\nIMPORTED,11\n");
    EXPECT_GE(result.status, 0) << args[0];
    EXPECT_LE(result.status, 3) << args[0] << result.err;
    // UndefinedBehaviorSanitizer by default reports an error and lets the program go on, so the
    // status alone would not show it and the error output is searched as well.
    EXPECT_EQ(result.err.find("Sanitizer"), std::string::npos) << args[0] << result.err;
    EXPECT_EQ(result.err.find("runtime error"), std::string::npos) << args[0] << result.err;
  }
}

// damages() is called when the tests are registered, before any of them runs, and each element
// becomes a test of its own.
INSTANTIATE_TEST_SUITE_P(Check, Damaged, ::testing::ValuesIn(damages()),
                         [](const ::testing::TestParamInfo<Damage>& param) {
                           std::string name;
                           for (const char c : param.param.name) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so spaces and hyphens are dropped; two damages must still
                             // differ after that. The cast is needed because isalnum is undefined
                             // for negative values of char.
                             if (std::isalnum(static_cast<unsigned char>(c))) name.push_back(c);
                           }
                           return name;
                         });

}  // namespace
