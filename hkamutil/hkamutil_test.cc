// The built hkamutil run on databases in temporary directories: the command
// line, every command and exit status, import, expansions, locks and paths.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "hkamutil/dbfixture.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::RunOptions;
using testsupport::RunResult;

// Runs the built tool on a database pair in a temporary directory and judges it from outside, by
// exit status, both output streams and the bytes left in the files. Commands go through hk, which
// puts the tool's path in front; hk_expect adds the status check, and import_text and list_json
// build on these two. The helpers that touch the database read base at the moment of the call, so
// a test that reassigns base redirects them all. GoogleTest makes a new fixture object for each
// test, so no test sees another's files and their order does not matter.
class Hkamutil : public ::testing::Test {
 protected:
  // args is taken by value because the tool's path is inserted at its front. No status is checked
  // here, so callers that expect a failure look at the result themselves.
  RunResult hk(std::vector<std::string> args, const RunOptions& options = {}) {
    args.insert(args.begin(), testsupport::bin_path("hkamutil"));
    return testsupport::run(args, options);
  }
  // Runs and expects a status, showing what the tool said when it differs.
  RunResult hk_expect(int status, std::vector<std::string> args, const RunOptions& options = {}) {
    // A wrong status is an EXPECT failure, which does not stop the test: the result is returned
    // all the same and the caller goes on with it.
    RunResult result = hk(std::move(args), options);
    EXPECT_EQ(result.status, status) << "stdout: " << result.out << "\nstderr: " << result.err;
    return result;
  }
  // Both files' bytes, to show that a command changed nothing.
  std::string files() const {
    // Data file first, then index, as one string. Compared before and after a command, it shows a
    // change in either file, though not which of the two changed.
    return testsupport::read_file(base + ".CTL") + testsupport::read_file(base + ".IDX");
  }
  // Feeds csv to the tool's standard input, which the operand "-" stands for. The extra arguments
  // go after that operand, and the status is left to the caller, since many imports here are meant
  // to be refused.
  RunResult import_text(const std::string& csv, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"import", base, "-"};
    args.insert(args.end(), extra.begin(), extra.end());
    RunOptions options;
    options.input = csv;
    return hk(args, options);
  }
  // Lists with --all, so deleted records are in the array too and the indices in the tests count
  // them. If the listing fails, parse throws on the text that is no JSON and the test ends there.
  nlohmann::json list_json(const std::string& kind = "user") {
    const RunResult result = hk_expect(0, {"--kind", kind, "list", base, "--all", "--json"});
    return nlohmann::json::parse(result.out);
  }

  // Must stay declared before base: members are initialised in declaration order, and base's
  // initialiser calls dir.file.
  testsupport::TempDir dir;
  // The path without an extension, as the tool takes it; the tests add .CTL for the data file and
  // .IDX for the index.
  std::string base = dir.file("USER");
};

// Options that differ from the defaults in the standard input alone.
RunOptions with_input(std::string input) {
  RunOptions options;
  options.input = std::move(input);
  return options;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// No database is created first, yet the status is 2 and not the 3 that absent files give, so the
// arguments must be judged before a file is opened. Some cases sit just past a limit: 4294967296
// is 2 to the power 32, one more than 32 bits hold, and 0x10000 is one more than 16 bits hold.
TEST_F(Hkamutil, UsageErrorsExitTwoWithTheUsageOnStandardError) {
  const std::string b = base;
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"bogus", b},
      {"-x", "list", b},
      {"get"},
      {"get", b},
      {"create", b, "extra"},
      {"list", b, "--json", "--csv"},
      {"--kind", "other", "list", b},
      {"--kind"},
      {"get", b, "JO", "--all"},
      {"list", b, "--all=yes"},
      {"add", b, "JO", "--level"},
      {"add", b, "JO", "--level", "VV"},
      {"add", b, "JO", "--caller-no", "12a"},
      {"add", b, "JO", "--caller-no", "4294967296"},
      {"add", b, ""},
      {"find", b, "--hash", "0x10000", "--caller-no", "1"},
      {"find", b, "--caller-no", "1"},
      {"find", b, "--hash", "7"},
      {"get", b, "JO", "--caller-no", "1"},
      {"--kind", "usermsg", "get", b, "JO"},
      {"--kind", "usermsg", "add", b, "JO", "--home", "Leeds"},
      {"--kind", "usermsg", "add", b, "JO", "--level", "V"},
      {"list", dir.path() + "/"},
      {"list", dir.path() + "\\"},
      {"list", dir.file("ABCDEFGHIJKLMNOP")},
      {"create", dir.path() + "/."},
      {"create", dir.path() + "/.."},
      {"create", dir.path() + "\\."},
      {"backup", b, dir.path() + "/.."},
  };
  for (const auto& args : cases) {
    // Each argument is put in quotes, so that an empty one, as in the add with no name, still
    // shows in a failure message.
    std::string shown;
    for (const auto& a : args)
      shown += "'" + a + "' ";
    const RunResult result = hk(args);
    EXPECT_EQ(result.status, 2) << shown << result.err;
    EXPECT_TRUE(contains(result.err, "hkamutil: ")) << shown << result.err;
    EXPECT_TRUE(contains(result.err, "Usage: hkamutil")) << shown << result.err;
    EXPECT_EQ(result.out, "") << shown;
  }
  EXPECT_FALSE(testsupport::file_exists(base + ".CTL"));
  // An empty directory rules out more than the .CTL checked above: the create and backup cases
  // with odd paths must not have left an index or a temporary file either.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(Hkamutil, HelpAndVersionGoToStandardOutput) {
  RunResult result = hk_expect(0, {"--help"});
  EXPECT_TRUE(result.out.starts_with(
      "Usage: hkamutil [--kind user|usermsg] [--lock|--no-lock] COMMAND BASE [ARGS...]\n"));
  EXPECT_EQ(result.err, "");
  result = hk_expect(0, {"--version"});
  EXPECT_EQ(result.out, "hkamutil (HELOMAT) 2.3.0\n");
  // --help ends the parsing: what follows it is not looked at.
  hk_expect(0, {"--help", "--bogus"});
  for (const std::string command : {"create", "add", "import", "get", "find", "delete", "undelete",
                                    "reorg", "repair", "list", "check", "stats"}) {
    // The help is given without a BASE, so --help has to win over the check for absent operands,
    // which by itself would end with status 2.
    result = hk_expect(0, {command, "--help"});
    EXPECT_TRUE(result.out.starts_with("Usage: hkamutil [--kind user|usermsg] [--lock|--no-lock] " +
                                       command + " "))
        << result.out;
    EXPECT_TRUE(contains(result.out, "\nExit status:\n")) << command;
  }
}

TEST_F(Hkamutil, MissingFilesExitThreeNamingTheFile) {
  // Neither file exists in the first round, and the message must name the index, so these commands
  // open .IDX before .CTL. The second round puts an index there to reach the data file's message.
  const std::vector<std::vector<std::string>> commands = {
      {"get", base, "JO"},    {"find", base, "--hash", "1", "--caller-no", "1"},
      {"delete", base, "JO"}, {"undelete", base, "JO"},
      {"reorg", base},        {"list", base},
      {"check", base},        {"stats", base},
      {"add", base, "JO"},    {"import", base, "-"},
  };
  for (const auto& args : commands) {
    // The same input goes to each command for simplicity of the loop; import is the one whose
    // operand "-" asks for it. Its rows are valid, so the status 3 comes from the database and not
    // from the CSV.
    RunResult result = hk(args, with_input("name\nJO\n"));
    EXPECT_EQ(result.status, 3) << args[0] << result.err;
    EXPECT_TRUE(contains(result.err, base + ".IDX: No such file or directory")) << result.err;
  }
  // With the index there, the data file is the one missing.
  testsupport::write_file(base + ".IDX", std::string(3024, '\0'));
  for (const auto& args : commands) {
    RunResult result = hk(args, with_input("name\nJO\n"));
    EXPECT_EQ(result.status, 3) << args[0] << result.err;
    EXPECT_TRUE(contains(result.err, base + ".CTL: No such file or directory")) << result.err;
  }
  // repair builds a missing index, but needs the data file.
  ::unlink((base + ".IDX").c_str());
  RunResult result = hk({"repair", base});
  // With both files gone, repair must fail on .CTL and leave no half-made index behind, which the
  // check for .IDX below confirms.
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.err, "hkamutil: cannot open " + base + ".CTL: No such file or directory\n");
  EXPECT_FALSE(testsupport::file_exists(base + ".IDX"));
  // The database is absent here as well, yet the message is about none.csv: the rows are opened
  // before the database.
  result = hk({"import", base, dir.file("none.csv")});
  EXPECT_EQ(result.status, 3);
  EXPECT_TRUE(contains(result.err, "none.csv: No such file or directory")) << result.err;
}

TEST_F(Hkamutil, CreateMakesAnEmptyPairAndNeverOverwrites) {
  hk_expect(0, {"create", base});
  // An index takes 6 bytes a slot and 6 more: 3024 is 6 times 504, for the 503 slots that check
  // reports on a small database. The longer indexes in the expansion test follow the same sum.
  EXPECT_EQ(testsupport::read_file(base + ".IDX"), std::string(3024, '\0'));
  EXPECT_EQ(testsupport::read_file(base + ".CTL"), std::string(176, '\0'));
  // Other bytes are put in the data file, so that a create that wrote a new empty file over it
  // would show; an untouched empty file would look the same as a fresh one.
  testsupport::write_file(base + ".CTL", std::string("kept"));
  RunResult result = hk_expect(1, {"create", base});
  EXPECT_TRUE(contains(result.err, base + ".CTL exists")) << result.err;
  EXPECT_EQ(testsupport::read_file(base + ".CTL"), "kept");

  hk_expect(0, {"--kind", "usermsg", "create", dir.file("MSGS")});
  EXPECT_EQ(testsupport::read_file(dir.file("MSGS.CTL")), std::string(16, '\0'));

  // A directory that is not there is a file error, status 3, while an existing file is a refusal,
  // status 1.
  result = hk_expect(3, {"create", dir.file("none/USER")});
  EXPECT_TRUE(contains(result.err, dir.file("none/USER.CTL"))) << result.err;
}

TEST_F(Hkamutil, AddGetDeleteUndeleteOfAUserDatabase) {
  hk_expect(0, {"create", base});
  hk_expect(0, {"add", base, "Jo Bloggs", "--level", "V", "--caller-no", "42", "--home", "Leeds",
                "--phone", "555-0101"});
  hk_expect(0, {"add", base, "Pat Example", "--banned", "--caller-no=7"});
  // The key ignores case, so this is the record added as Jo Bloggs. The name itself keeps its
  // spelling, as the JSON below shows.
  RunResult result = hk_expect(1, {"add", base, "JO BLOGGS"});
  EXPECT_TRUE(contains(result.err, "a live record holds the key")) << result.err;

  result = hk_expect(0, {"get", base, "jo bloggs", "--json"});
  const auto jo = nlohmann::json::parse(result.out);
  EXPECT_EQ(jo["record"], 1);
  EXPECT_EQ(jo["name"], "Jo Bloggs");
  EXPECT_EQ(jo["level"], "V");
  EXPECT_EQ(jo["caller_no"], 42);
  EXPECT_EQ(jo["home"], "Leeds");
  EXPECT_EQ(jo["phone"], "555-0101");
  EXPECT_EQ(jo["deleted"], false);
  EXPECT_EQ(jo["hash_code"], dbfixture::hash("JO BLOGGS"));
  // The text form: a line a field, the values in one column.
  std::array<char, 8> hash_text{};
  // "0x" and four digits take six characters, seven with the terminator, which fits the eight
  // bytes as long as the hash code stays within 16 bits.
  std::snprintf(hash_text.data(), hash_text.size(), "0x%04X", dbfixture::hash("JO BLOGGS"));
  result = hk_expect(0, {"get", base, "JO BLOGGS"});
  // Compared whole, so the order of the fields, the labels and the spacing are all fixed. Values
  // start after 11 characters: the longest labels, caller_no and hash_code, have 9, and two blanks
  // follow.
  EXPECT_EQ(result.out,
            "record     1\nname       Jo Bloggs\nlevel      V\ncaller_no  42\n"
            "deleted    no\nbanned     no\nhome       Leeds\nphone      555-0101\n"
            "hash_code  " +
                std::string(hash_text.data()) + "\n");
  result = hk_expect(0, {"get", base, "Pat Example"});
  EXPECT_TRUE(contains(result.out, "\ndeleted    no\nbanned     yes\n")) << result.out;

  // The read by hash code needs the right caller number as well.
  const std::string hash = std::to_string(dbfixture::hash("jo bloggs"));
  // The hash code was taken from the lower-case name and is given in decimal; it must lead to the
  // record added in mixed case. The usermsg test gives its code in hexadecimal.
  result = hk_expect(0, {"find", base, "--hash", hash, "--caller-no", "42", "--json"});
  EXPECT_EQ(nlohmann::json::parse(result.out)["name"], "Jo Bloggs");
  hk_expect(1, {"find", base, "--hash", hash, "--caller-no", "43"});

  // Deleting marks the record and keeps it: get then tells "found deleted" apart from "not found",
  // and undelete brings the same record back.
  hk_expect(0, {"delete", base, "jO bLOGGS"});
  result = hk_expect(1, {"get", base, "Jo Bloggs"});
  EXPECT_TRUE(contains(result.err, "found deleted")) << result.err;
  EXPECT_EQ(result.out, "");
  hk_expect(0, {"delete", base, "Jo Bloggs"});  // deleting twice is no error
  hk_expect(0, {"undelete", base, "JO BLOGGS"});
  hk_expect(0, {"get", base, "Jo Bloggs"});

  // A ban protects the record: the command is refused with status 1 instead of marking it deleted.
  result = hk_expect(1, {"delete", base, "Pat Example"});
  EXPECT_TRUE(contains(result.err, "banned")) << result.err;
  for (const std::string command : {"get", "delete", "undelete"}) {
    result = hk_expect(1, {command, base, "Nobody Here"});
    EXPECT_TRUE(contains(result.err, "Nobody Here: not found")) << result.err;
  }
  hk_expect(0, {"check", base});
}

TEST_F(Hkamutil, TextsLongerThanTheirFieldsAreRefusedNeverCut) {
  hk_expect(0, {"create", base});
  const std::string before = files();
  // Each text is over its field's limit, the user ones by a single character: 31 for the 30 of a
  // name or home, 11 for the 10 of a phone. get and delete refuse such a name as well, because a
  // key cut to 30 characters could match somebody else's record.
  const std::vector<std::vector<std::string>> cases = {
      {"add", base, std::string(31, 'N')},
      {"add", base, "Jo", "--home", std::string(31, 'h')},
      {"add", base, "Jo", "--phone", std::string(11, '5')},
      {"get", base, std::string(31, 'N')},
      {"delete", base, std::string(31, 'N')},
      {"--kind", "usermsg", "add", base, std::string(80, 'k')},
  };
  for (const auto& args : cases) {
    const RunResult result = hk(args);
    EXPECT_EQ(result.status, 2) << args[2] << result.err;
    EXPECT_TRUE(contains(result.err, "longer than")) << result.err;
  }
  // Compared once after all the cases, which is enough: a record added by one of them would still
  // be there.
  EXPECT_EQ(files(), before);
  // Texts that fill their fields to the last byte but the terminator fit.
  hk_expect(0, {"add", base, std::string(30, 'N'), "--home", std::string(30, 'h'), "--phone",
                std::string(10, '5')});
  const auto list = list_json();
  EXPECT_EQ(list[0]["name"], std::string(30, 'N'));
  EXPECT_EQ(list[0]["home"], std::string(30, 'h'));
  EXPECT_EQ(list[0]["phone"], std::string(10, '5'));
}

TEST_F(Hkamutil, UsermsgDatabaseIsKeyedByCallerNumber) {
  const std::vector<std::string> kind = {"--kind", "usermsg"};
  // Puts --kind in front of the command, where the usage line shows it. The list is copied, so the
  // same braces can be written at each call.
  auto with_kind = [&](std::vector<std::string> args) {
    args.insert(args.begin(), kind.begin(), kind.end());
    return args;
  };
  hk_expect(0, with_kind({"create", base}));
  hk_expect(0, with_kind({"add", base, "JO BLOGGS", "--caller-no", "7", "--banned"}));
  // Same text, another caller number: another key.
  hk_expect(0, with_kind({"add", base, "JO BLOGGS", "--caller-no", "8", "--deleted"}));
  hk_expect(1, with_kind({"add", base, "jo bloggs", "--caller-no", "7"}));

  RunResult result =
      hk_expect(0, with_kind({"get", base, "Jo Bloggs", "--caller-no", "7", "--json"}));
  auto record = nlohmann::json::parse(result.out);
  EXPECT_EQ(record["caller_no"], 7);
  EXPECT_EQ(record["banned"], true);
  EXPECT_EQ(record["hash_code"], dbfixture::hash("JO BLOGGS"));
  // The lambda is called on the spot so that hash can be const; its buffer needs five bytes, four
  // digits and the terminator.
  const std::string hash = "0x" + [] {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", dbfixture::hash("JO BLOGGS"));
    return std::string(text);
  }();
  // The text form lines its values up in one column, a blank after the
  // longest label.
  result = hk_expect(0, with_kind({"get", base, "JO BLOGGS", "--caller-no", "7"}));
  EXPECT_EQ(result.out,
            "record       1\ncaller_no    7\ndeleted      no\nbanned       yes\n"
            "hash_code    " +
                hash + "\nprior_read   0\nhighest_read 0\n");
  result = hk_expect(1, with_kind({"get", base, "JO BLOGGS", "--caller-no", "8"}));
  EXPECT_TRUE(contains(result.err, "found deleted")) << result.err;
  hk_expect(1, with_kind({"get", base, "JO BLOGGS", "--caller-no", "9"}));
  hk_expect(0, with_kind({"find", base, "--hash", hash, "--caller-no", "7"}));

  for (const std::string command : {"delete", "undelete"}) {
    // These two commands do not work on this kind of database. The refusal has status 1, not the 2
    // of a usage error.
    result = hk_expect(1, with_kind({command, base, "JO BLOGGS"}));
    EXPECT_TRUE(contains(result.err, "usermsg database")) << result.err;
  }
  result = hk_expect(0, with_kind({"list", base, "--all", "--csv"}));
  EXPECT_EQ(result.out,
            "record,caller_no,deleted,banned,hash_code,prior_read,highest_read\r\n"
            "1,7,0,1," +
                std::to_string(dbfixture::hash("JO BLOGGS")) +
                ",0,0\r\n"
                "2,8,1,0," +
                std::to_string(dbfixture::hash("JO BLOGGS")) + ",0,0\r\n");
  // Here kind is passed as the extra arguments and so lands behind "-": the option is taken after
  // the command as well. The empty deleted cell of row 2 counts as 0, so its record is live and
  // row 3 meets its key. Rows are counted with the header as row 1.
  result = import_text("name,caller_no,deleted\nANN OTHER,9,\nANN OTHER,9,0\n", kind);
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_TRUE(contains(result.err, "row 3: ANN OTHER: a live record holds the key")) << result.err;
  // A usermsg record has no home, so the column itself is refused, with status 2 and no row added.
  EXPECT_EQ(import_text("name,home\nANN,York\n", kind).status, 2);
  hk_expect(0, with_kind({"check", base}));
  result = hk_expect(0, with_kind({"stats", base, "--json"}));
  // ANN OTHER took over the deleted record of JO BLOGGS, 8, whose slot is dead.
  const auto stats = nlohmann::json::parse(result.out);
  // The two are JO BLOGGS with caller number 7 and the single ANN OTHER that was let in; the
  // refused imports added nothing to the count.
  EXPECT_EQ(stats["live"], 2);
  EXPECT_EQ(stats["deleted"], 0);
  EXPECT_EQ(stats["dead"], 1);
}

TEST_F(Hkamutil, MessagesShowControlCharactersEscaped) {
  hk_expect(0, {"create", base});
  RunResult result = hk_expect(1, {"get", base, "Jo\x1b[2J"});
  // The key holds an escape sequence that would clear many terminals. It must come out as the
  // visible text \x1B[2J, so that a message cannot act on the screen it is shown on.
  EXPECT_EQ(result.err, "hkamutil: Jo\\x1B[2J: not found in " + base + "\n");
  // A name with a control character is taken only with --any-name.
  result = import_text("name\nA\aB\nA\aB\n", {"--any-name"});
  // Status 1 and not 2: the name is accepted, row 2 is added, and row 3 fails merely because it
  // has the same key.
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "hkamutil: standard input: row 3: A\\x07B: a live record holds the key; not added\n");
  // \a is the byte 0x07. Written as \x07 it would take the B after it as one more hexadecimal
  // digit and give another character.
  result = import_text("name\nA\aB\n");
  EXPECT_EQ(result.status, 2);
  EXPECT_TRUE(contains(result.err, "row 2: the name 'A\\x07B' holds the control character 0x07"))
      << result.err;
}

TEST_F(Hkamutil, ImportReadsQuotedFieldsAndItsListingImportsAgain) {
  hk_expect(0, {"create", base});
  // Columns in another order, CRLF line ends, a byte order mark, empty cells
  // for fields not given, and every kind of quoting.
  const std::string csv =
      "\xEF\xBB\xBFPhone,NAME,level,home,caller_no,deleted,banned\r\n"
      "555-0101,\"Bloggs, Jo\",V,Leeds,1,0,0\r\n"
      ",\"Jo \"\"JJ\"\" Smith\",R,\"Two\nLines\",2,,\r\n"
      "\r\n"
      "555-0103,Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m,,,,1,1\r\n";
  RunResult result = import_text(csv);
  // The blank line in the CSV is skipped without an error or an empty record, as the three records
  // of the listing show.
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");  // no progress bar when standard error is no terminal
  result = hk_expect(0, {"list", base, "--all", "--csv"});
  const std::string listing = result.out;
  // The order of the columns is the tool's own, not that of the input. Quotes are put just where
  // the text needs them, and the line feed inside the quoted home stays a lone \n while rows end
  // in \r\n. The empty caller_no of the last row has become 0.
  EXPECT_EQ(listing,
            "name,level,caller_no,deleted,banned,home,phone\r\n"
            "\"Bloggs, Jo\",V,1,0,0,Leeds,555-0101\r\n"
            "\"Jo \"\"JJ\"\" Smith\",R,2,0,0,\"Two\nLines\",\r\n"
            "Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m,,0,1,1,,555-0103\r\n");
  const auto list = list_json();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2]["name"], "Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m");

  const std::string copy = dir.file("COPY");
  hk_expect(0, {"create", copy});
  // --no-reuse keeps rows from taking over deleted records elsewhere in the index; a listing with
  // live rows after deleted ones would otherwise come back with records lost or in another order.
  hk_expect(0, {"import", copy, "-", "--no-reuse"}, with_input(listing));
  EXPECT_EQ(hk_expect(0, {"list", copy, "--all", "--csv"}).out, listing);
}

TEST_F(Hkamutil, ImportNamesEachRefusedRowAndAddsTheRest) {
  hk_expect(0, {"create", base});
  hk_expect(0, {"add", base, "ANN OTHER"});
  const RunResult result = import_text(
      "name,level\n"
      "JO BLOGGS,V\n"
      "ann other,R\n"
      "LEE TESTER,V\n"
      "Jo Bloggs,S\n");
  // Status 1 although two rows went in: one refused row is enough. Row 3 meets the record added
  // before the import, row 5 the one that row 2 of this same file added.
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "hkamutil: standard input: row 3: ann other: a live record holds the key; not added\n"
            "hkamutil: standard input: row 5: Jo Bloggs: a live record holds the key; not added\n");
  const auto list = list_json();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1]["name"], "JO BLOGGS");
  // Still the V of row 2; the refused row 5 had S and must not have updated the record.
  EXPECT_EQ(list[1]["level"], "V");
  EXPECT_EQ(list[2]["name"], "LEE TESTER");
}

TEST_F(Hkamutil, ImportNamesEachDeletedRowThatALaterRowTookOver) {
  // B's probe sequence starts at A's home slot under another hash code, so
  // even with --no-reuse B's add takes over A's deleted record there.
  const dbfixture::Database empty = dbfixture::build({});
  // Probe number 0 is the slot where the search for a hash code starts, called the home slot
  // above.
  const std::size_t home_of_a = empty.probe_slot(dbfixture::hash("CALLER 0"), 0);
  std::string b;
  // Tries CALLER 1, CALLER 2 and so on until one fits; b being filled ends the loop. Searching for
  // the name keeps the case valid if the hash or the slot sequence changes, where a fixed name
  // would silently stop colliding.
  for (int i = 1; b.empty(); ++i) {
    const std::string name = "CALLER " + std::to_string(i);
    if (empty.probe_slot(dbfixture::hash(name), 0) == home_of_a &&
        dbfixture::hash(name) != dbfixture::hash("CALLER 0")) {
      b = name;
    }
  }
  struct Case {
    std::string csv;
    std::vector<std::string> extra;
    std::string err;
    std::vector<std::string> listed;
  };
  // In both cases row 2 is deleted, row 3 is live and takes its record, and row 4 is deleted
  // again. Nothing comes after row 4, so its deleted record is kept and no message names it: two
  // records remain from three rows.
  const std::vector<Case> cases = {
      {"name,deleted\nCALLER 0,1\n" + b + ",0\nLEE,1\n",
       {"--no-reuse"},
       "hkamutil: standard input: row 2: CALLER 0: its deleted record was taken over by row 3; "
       "not kept\n",
       {b, "LEE"}},
      // Without --no-reuse an add that ends on an empty slot takes the first
      // deleted record of the whole index, wherever it lies.
      {"name,deleted\nANN,1\nBOB,0\nCAT,1\n",
       {},
       "hkamutil: standard input: row 2: ANN: its deleted record was taken over by row 3; "
       "not kept\n",
       {"BOB", "CAT"}},
  };
  for (const Case& c : cases) {
    testsupport::TempDir here;
    // Points the helpers at this round's own directory. A fresh one is needed each time, because
    // create refuses a pair that exists.
    base = here.file("USER");
    hk_expect(0, {"create", base});
    const RunResult result = import_text(c.csv, c.extra);
    EXPECT_EQ(result.status, 1) << c.csv;
    EXPECT_EQ(result.err, c.err) << c.csv;
    const auto list = list_json();
    // Has to be an ASSERT, so that the loop below does not index past the expected names when the
    // listing is longer.
    ASSERT_EQ(list.size(), c.listed.size()) << c.csv;
    for (std::size_t i = 0; i < list.size(); ++i)
      EXPECT_EQ(list[i]["name"], c.listed[i]);
  }
}

TEST_F(Hkamutil, ImportRefusesABadFileWholeBeforeAddingAnything) {
  hk_expect(0, {"create", base});
  const std::string before = files();
  struct Case {
    std::string csv;
    std::string message;
  };
  // Where a good row stands before the bad one, as JO before ANN in the first case, it must not be
  // added either. The zero byte is built with std::string(1, '\0'), because a literal turned into
  // a string ends at its first zero. Faults of the header are reported as row 1.
  const std::vector<Case> cases = {
      {"name,home\nJO,Leeds\nANN," + std::string(31, 'h') + "\n",
       "row 3: home is longer than 30 characters"},
      {"name\nJO\n" + std::string(31, 'N') + "\n", "is longer than 30 characters"},
      {"name,phone\nJO,555-0101-99\n", "row 2: phone is longer than 10 characters"},
      {"name,deleted\nJO,2\n", "row 2: deleted must be 0 or 1"},
      {"name,banned\nJO,yes\n", "row 2: banned must be 0 or 1"},
      {"name,level\nJO,VR\n", "row 2: level must be one character"},
      {"name,caller_no\nJO,-1\n", "row 2: caller_no must be a number"},
      {"name,level\n,V\n", "row 2: the name is empty"},
      {"name\nJO" + std::string(1, '\0') + "X\n",
       "row 2: the name 'JO\\x00X' holds a zero byte, which would end it in the record"},
      {"name,email\nJO,x\n", "row 1: unknown column 'email'"},
      {"name,level,level\nJO,V,V\n", "row 1: column 'level' given twice"},
      {"level\nV\n", "row 1: no column 'name'"},
      {"name,level\nJO\n", "row 2: 1 field, but the header has 2"},
      {"name\n\"JO\n", "row 2: a quoted field has no closing quote"},
      {"name\n\"JO\"x\n", "row 2: text after a closing quote"},
      {"", "no header row"},
  };
  for (const Case& c : cases) {
    const RunResult result = import_text(c.csv);
    EXPECT_EQ(result.status, 2) << c.message << result.err;
    EXPECT_TRUE(contains(result.err, c.message)) << c.message << "\n" << result.err;
    EXPECT_TRUE(contains(result.err, "nothing added")) << result.err;
  }
  EXPECT_EQ(files(), before);
  // Every bad row is named, not only the first.
  const RunResult result = import_text("name,deleted\nA,2\nB,0\nC,3\n");
  // The good row 3 between the two bad ones shows that the check goes on past a fault and keeps
  // counting rows correctly.
  EXPECT_TRUE(contains(result.err, "row 2:") && contains(result.err, "row 4:")) << result.err;
}

TEST_F(Hkamutil, ImportsThatExpandTheIndexKeepEveryRecord) {
  struct Case {
    int rows;
    std::size_t index_length;
    int slots;
  };
  // The lengths are 6 times the slots plus 6: 2017 slots give 12108 bytes, 4127 give 24768. A new
  // index has 503 slots, so 400 rows would have fitted and 1600 would have fitted 2017: the index
  // grows before it is full.
  for (const Case& c : {Case{400, 12108, 2017}, Case{1600, 24768, 4127}}) {
    testsupport::TempDir here;
    const std::string db = here.file("USER");
    hk_expect(0, {"create", db});
    std::string csv = "name,caller_no\n";
    for (int i = 1; i <= c.rows; ++i) {
      csv += "CALLER " + std::to_string(i) + "," + std::to_string(i) + "\n";
    }
    hk_expect(0, {"import", db, "-"}, with_input(csv));
    EXPECT_EQ(testsupport::read_bytes(db + ".IDX").size(), c.index_length);
    // A rebuild that succeeds leaves a .BAK beside the database, so its presence shows that an
    // expansion took place.
    EXPECT_TRUE(testsupport::file_exists(db + ".BAK"));
    hk_expect(0, {"check", db});
    const auto stats = nlohmann::json::parse(hk_expect(0, {"stats", db, "--json"}).out);
    EXPECT_EQ(stats["slots"], c.slots);
    EXPECT_EQ(stats["records"], c.rows);
    EXPECT_EQ(stats["record_count"], c.rows);
    EXPECT_EQ(stats["live"], c.rows);
    // The first, middle and last rows, 1, 200 and 400 in the smaller case. The caller number
    // equals the number in the name, so a slot that led to the wrong record after an expansion
    // would show.
    for (const int i : {1, c.rows / 2, c.rows}) {
      const auto record = nlohmann::json::parse(
          hk_expect(0, {"get", db, "caller " + std::to_string(i), "--json"}).out);
      EXPECT_EQ(record["caller_no"], i);
    }
  }
}

TEST_F(Hkamutil, ReorgDropsDeadSlotsAndKeepsEveryOtherKey) {
  hk_expect(0, {"create", base});
  hk_expect(0, {"import", base, "-"}, with_input("name\nANN\nBOB\nCAT\nDAN\n"));
  hk_expect(0, {"delete", base, "BOB"});
  hk_expect(0, {"delete", base, "CAT"});
  // Without --no-reuse the new record takes over a deleted one elsewhere in
  // the index, whose slot turns dead; with it the record is appended.
  hk_expect(0, {"add", base, "EVE"});
  hk_expect(0, {"add", base, "FAY", "--no-reuse"});
  auto stats = nlohmann::json::parse(hk_expect(0, {"stats", base, "--json"}).out);
  // Of the two deleted records EVE took one, which left a dead slot and one deleted record, and
  // the data file stayed at 4 records. FAY was appended as the fifth.
  EXPECT_EQ(stats["dead"], 1);
  EXPECT_EQ(stats["deleted"], 1);
  EXPECT_EQ(stats["records"], 5);
  hk_expect(0, {"check", base});

  hk_expect(0, {"reorg", base});
  EXPECT_TRUE(testsupport::file_exists(base + ".BAK"));
  stats = nlohmann::json::parse(hk_expect(0, {"stats", base, "--json"}).out);
  // The dead slot goes, but the deleted record keeps its slot, since it must still be found for an
  // undelete. The 4 live ones are ANN, DAN, EVE and FAY.
  EXPECT_EQ(stats["dead"], 0);
  EXPECT_EQ(stats["deleted"], 1);
  EXPECT_EQ(stats["live"], 4);
  hk_expect(0, {"check", base});
  for (const std::string name : {"ANN", "DAN", "EVE", "FAY"})
    hk_expect(0, {"get", base, name});
  // One of BOB and CAT was taken over; the other can still be undeleted.
  const int bob = hk({"undelete", base, "BOB"}).status;
  const int cat = hk({"undelete", base, "CAT"}).status;
  // Which of the two EVE took depends on where their slots lie, so the test does not name it: one
  // undelete gives 0 and the other 1, in either order.
  EXPECT_EQ(bob + cat, 1);
}

// A rebuild that fails is the tool's message and status 3, not the record
// manager's screen report, and leaves the index as it was.
TEST_F(Hkamutil, AReorgThatCannotWriteItsNewIndexExitsThree) {
  hk_expect(0, {"create", base});
  hk_expect(0, {"import", base, "-"}, with_input("name\nANN\nBOB\n"));
  // A directory under that name makes the open fail even for root, whom file permissions would not
  // stop.
  testsupport::make_dir(base + ".NDX");  // base.NDX cannot be created
  const std::string before = files();
  const RunResult result = hk_expect(3, {"reorg", base});
  EXPECT_EQ(result.err, "hkamutil: " + base + ": cannot rebuild the index: Is a directory\n");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(files(), before);
  // No backup means that the old index was not moved aside before the new one could be written.
  EXPECT_FALSE(testsupport::file_exists(base + ".BAK"));
}

TEST_F(Hkamutil, ListShowsDeletedRecordsOnlyWithAll) {
  // The values in braces are the name, the caller number, deleted, banned and the level, in that
  // order.
  dbfixture::write(base, dbfixture::build({{"JO BLOGGS", 1, false, false, 'V'},
                                           {"SAM PLE", 3, true, false, 'V'},
                                           {"PAT EXAMPLE", 4, false, true, 'S'}}));
  RunResult result = hk_expect(0, {"list", base});
  // The banned record keeps its number 3 although 2 is left out: the number is the record's place
  // in the data file, not a count of the lines shown.
  EXPECT_EQ(result.out,
            "record  flags  level   caller_no  name\n"
            "     1  -      V               1  JO BLOGGS\n"
            "     3  B      S               4  PAT EXAMPLE\n");
  result = hk_expect(0, {"list", base, "--all"});
  EXPECT_TRUE(contains(result.out, "     2  D      V               3  SAM PLE\n")) << result.out;
  result = hk_expect(0, {"list", base, "--json"});
  const auto live = nlohmann::json::parse(result.out);
  ASSERT_EQ(live.size(), 2u);
  EXPECT_EQ(live[1]["record"], 3);
  EXPECT_EQ(live[1]["banned"], true);
  EXPECT_EQ(list_json().size(), 3u);
  result = hk_expect(0, {"list", base, "--csv"});
  EXPECT_EQ(result.out,
            "name,level,caller_no,deleted,banned,home,phone\r\n"
            "JO BLOGGS,V,1,0,0,,\r\n"
            "PAT EXAMPLE,S,4,0,1,,\r\n");
  // An empty database lists as an empty array.
  const std::string empty = dir.file("EMPTY");
  hk_expect(0, {"create", empty});
  EXPECT_EQ(hk_expect(0, {"list", empty, "--json"}).out, "[\n]\n");
}

TEST_F(Hkamutil, DosPathsReachTheFilesWithoutRegardToCase) {
  // The directory and files are made in lower case and asked for in upper case, so on a file
  // system that heeds case the tool has to search for them.
  testsupport::make_dir(dir.file("zq"));
  const dbfixture::Database db = dbfixture::build({{"JO BLOGGS", 1, false, false, 'V'}});
  dbfixture::write(dir.file("zq/user"), db);
  RunOptions options;
  options.set_env = {"DOSDRIVE_C=" + dir.path()};
  RunResult result = hk_expect(0, {"get", "C:\\ZQ\\USER", "Jo Bloggs"}, options);
  EXPECT_TRUE(contains(result.out, "JO BLOGGS")) << result.out;
  hk_expect(0, {"add", "C:\\ZQ\\USER", "ANN OTHER"}, options);
  hk_expect(0, {"check", "c:\\zq\\user"}, options);
  // Status 3, and the message keeps the path as it was typed instead of a host path.
  result = hk_expect(3, {"list", "D:\\ZQ\\USER"}, options);
  EXPECT_TRUE(contains(result.err, "D:\\ZQ\\USER.IDX")) << result.err;
  // A host path with its directory spelt in another case.
  hk_expect(0, {"get", dir.file("ZQ/USER"), "ANN OTHER"});
}

// A drive letter whose DOSDRIVE_X is unset or empty leads to no directory,
// which the message says instead of a missing file.
TEST_F(Hkamutil, ADriveWithoutItsDirectoryIsSaidAsSuch) {
  dbfixture::write(base, dbfixture::build({{"JO BLOGGS"}}));
  RunOptions options;
  // D is removed explicitly, so that a value in the environment of whoever runs the tests cannot
  // change the message; E is set but empty, which has a message of its own.
  options.unset_env = {"DOSDRIVE_D"};
  options.set_env = {"DOSDRIVE_E="};
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The file named tells which one each command goes for first: the index for list, get and check,
  // the data file for repair, the temporary copy for backup. The source database of backup and
  // import exists, so the drive is the one thing wrong.
  const std::vector<Case> cases = {
      {{"list", "D:\\ZQ\\USER"}, "cannot open D:\\ZQ\\USER.IDX: DOSDRIVE_D is not set"},
      {{"get", "E:\\ZQ\\USER", "JO"}, "cannot open E:\\ZQ\\USER.IDX: DOSDRIVE_E is empty"},
      {{"check", "D:\\ZQ\\USER"}, "cannot open D:\\ZQ\\USER.IDX: DOSDRIVE_D is not set"},
      {{"repair", "D:\\ZQ\\USER"}, "cannot open D:\\ZQ\\USER.CTL: DOSDRIVE_D is not set"},
      {{"create", "D:\\ZQ\\NEW"},
       "cannot create D:\\ZQ\\NEW.CTL and D:\\ZQ\\NEW.IDX: DOSDRIVE_D is not set"},
      {{"backup", base, "D:\\B"}, "cannot create D:\\B.CTL.tmp: DOSDRIVE_D is not set"},
      {{"import", base, "D:\\ROWS.CSV"}, "cannot open D:\\ROWS.CSV: DOSDRIVE_D is not set"},
  };
  for (const Case& c : cases) {
    const RunResult result = hk(c.args, options);
    EXPECT_EQ(result.status, 3) << c.args[0];
    EXPECT_EQ(result.err, "hkamutil: " + c.message + "\n") << c.args[0];
  }
}

TEST_F(Hkamutil, AWriteErrorOnStandardOutputExitsThree) {
  dbfixture::write(base, dbfixture::build({{"JO BLOGGS"}}));
  RunOptions options;
  // The sh at the end becomes $0 of the inline script, so that "$@" begins with the tool's path.
  // exec replaces the shell, and the status is the tool's own. Writes to /dev/full fail with a
  // full disk error.
  options.wrapper = {"/bin/sh", "-c", "exec \"$@\" >/dev/full", "sh"};
  const RunResult result = hk({"list", base}, options);
  EXPECT_EQ(result.status, 3);
  EXPECT_TRUE(contains(result.err, "write error on standard output")) << result.err;
}

// Started with standard streams closed, as a detached batch may start it, the
// tool opens its database files on the free numbers 0 to 2; its messages must
// not go into them.
TEST_F(Hkamutil, ClosedStandardStreamsLeaveTheDatabaseAsItWas) {
  dbfixture::write(base, dbfixture::build({{"JO BLOGGS"}}));
  const std::string before = files();
  // A newly opened file gets the lowest free number, so each set of closed streams moves the
  // database files onto other standard numbers. Both commands are refused, and a refusal is what
  // produces the message that could end up in a file.
  for (const std::string redirections : {"2>&-", ">&- 2>&-", "<&- >&- 2>&-"}) {
    RunOptions options;
    options.wrapper = {"/bin/sh", "-c", "exec \"$@\" " + redirections, "sh"};
    // A key that is there already: refused, with a message on standard error.
    EXPECT_EQ(hk({"add", base, "JO BLOGGS"}, options).status, 1) << redirections;
    EXPECT_EQ(hk({"delete", base, "NO SUCH CALLER"}, options).status, 1) << redirections;
    EXPECT_EQ(files(), before) << redirections;
  }
  hk_expect(0, {"check", base});
}

TEST_F(Hkamutil, ALockHeldElsewhereStopsLockingCommandsOnly) {
  dbfixture::write(base, dbfixture::build({{"JO BLOGGS"}}));
  const std::string before = files();
  // Held until the end of the test, so it still stands when the add with --no-lock runs. 176 is
  // the length of an empty user data file, the part in front of the first record.
  testsupport::LockHolder lock(base + ".CTL", 0, 176);
  // They give up after the record manager's ten seconds of retries; they run
  // side by side to wait those seconds once.
  std::vector<std::unique_ptr<testsupport::Process>> locking;
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"add", base, "ANN OTHER"},
                                             {"--lock", "list", base},
                                             {"reorg", base},
                                             {"repair", base}}) {
    std::vector<std::string> argv = {testsupport::bin_path("hkamutil")};
    argv.insert(argv.end(), args.begin(), args.end());
    // The processes are kept here while they wait for the lock and are collected in the second
    // loop; waiting for each in this loop would add up their retries.
    locking.push_back(std::make_unique<testsupport::Process>(argv));
  }
  // Runs while the others are still held up: a plain list takes no lock and must succeed at once,
  // whereas the one with --lock above has to give up.
  hk_expect(0, {"list", base});
  for (const auto& process : locking) {
    const RunResult result = process->wait();
    EXPECT_EQ(result.status, 3) << result.err;
    EXPECT_TRUE(contains(result.err, "locked by another process")) << result.err;
  }
  EXPECT_EQ(files(), before);
  hk_expect(0, {"--no-lock", "add", base, "ANN OTHER"});
}

TEST_F(Hkamutil, SampleBoardUserDatabaseBuildsFromItsCsvFile) {
  const std::string csv = std::string(HELOMAT_SOURCE_DIR) + "/sample/ZQ/users.csv";
  if (!testsupport::file_exists(csv)) GTEST_SKIP() << csv << " is not there";
  hk_expect(0, {"create", base});
  // The file holds a deleted record, SAM PLE, which another row could take over without
  // --no-reuse; the import would then end with status 1 and the lookup below would not find it.
  hk_expect(0, {"import", base, csv, "--no-reuse"});
  hk_expect(0, {"check", base});
  const auto jo = nlohmann::json::parse(hk_expect(0, {"get", base, "JO BLOGGS", "--json"}).out);
  EXPECT_EQ(jo["level"], "V");
  EXPECT_TRUE(contains(hk_expect(1, {"get", base, "SAM PLE"}).err, "found deleted"));
}

}  // namespace

namespace {

using dbfixture::with_faults;

// Where locks are mandatory (Windows), a reader without locks finds the token
// range an add holds unreadable for a moment; hkamutil waits that out as a
// held lock instead of failing the command.
TEST_F(Hkamutil, AReadRefusedAsByAMandatoryLockIsWaitedOut) {
  hk_expect(0, {"create", base});
  hk_expect(0, {"add", base, "JO BLOGGS"});
  // The fault plan makes a read fail with EACCES, the error a mandatory lock gives. The setup ran
  // without faults, so the database is whole, and the retry must succeed with no word on standard
  // error.
  const RunResult r = with_faults("read:1:fail:EACCES", {"check", base});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "clean: 1 record, 503 slots\n");
  EXPECT_EQ(r.err, "");
}

// Standard output that takes ever fewer bytes and at last none (the fault plan
// halves every write) is a full disk, as a file's short write is, and the
// message gives that cause instead of whatever error came before.
TEST_F(Hkamutil, StandardOutputThatTakesNoMoreBytesIsAFullDisk) {
  hk_expect(0, {"create", base});
  hk_expect(0, {"add", base, "JO BLOGGS"});
  // With 9 bytes to go and half taken each time, 4, 2, 1 and 1 go through and the last byte is
  // refused, so output stops just short of its end. The same sum costs the message below its line
  // feed. The database is made before the plan applies.
  const RunResult r = with_faults("write:1:short:every", {"list", base});
  EXPECT_EQ(r.status, 3);
  // The plan halves the message's own writes too: its line end is lost.
  EXPECT_EQ(r.err, "hkamutil: write error on standard output: No space left on device");
}

}  // namespace
