// Whole runs of the built helomat against boards made in temporary directories:
// the console bytes and exit status of every way a run ends, the files a
// posting writes, the clock's forms, and the rules of the board's own files.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "helomat/board_test.h"
#include "platform/platform.h"

namespace {

using board_test::Board;
using board_test::Caller;
using board_test::Header;
using board_test::kBanner;
using board_test::kHelp;
using board_test::kPostArgs;
using std::string_literals::operator""s;

const std::string kCtl = "MAIL/PRIVATE/MESSAGE.CTL";
const std::string kText42 = "MAIL/PRIVATE/ZQMSGS/00042.MSG";
const std::string kLog = "LOGS/helomat.log";

// ---------------------------------------------------------------- transcripts

struct Transcript {
  const char* name;
  std::vector<std::string> args;
  std::function<void(const Board&)> setup;
  std::string line;  // printed after the banner
  bool help;         // the help text follows the line
  int status;
  std::vector<std::string> unset_env = {};
  std::vector<std::string> set_env = {};
  bool posts = false;  // the message is posted before the run ends
};

const std::string kLongName(31, 'N');
const std::string kLongPath(256, 'p');

// An invalid option whose line is `size` bytes long: the console's lines are
// composed in a buffer of 1024 bytes, and a longer one again at its size.
std::string word_of_line(std::size_t size) {
  return "/X" +
         std::string(size - std::string("  HELOMAT: Invalid Option ==> /X \a\n").size(), 'x');
}
const std::string kWordOfLine1023 = word_of_line(1023);
const std::string kWordOfLine1024 = word_of_line(1024);
const std::string kWordOfLine1025 = word_of_line(1025);

const Transcript kTranscripts[] = {
    {"NoWords", {}, nullptr, "", true, 0},
    {"QuestionFirstWithoutZqpath", {"?"}, nullptr, "", true, 0, {"ZQPATH"}},
    {"QuestionWordWithoutZqpath", {"?x", "/X"}, nullptr, "", true, 0, {"ZQPATH"}},
    {"SlashQuestionWithoutZqpath",
     {"/?"},
     nullptr,
     "  HELOMAT: ZQPATH not set, issue the SET ZQPATH= command.\a\n",
     false,
     1,
     {"ZQPATH"}},
    {"EmptyZqpath",
     kPostArgs,
     nullptr,
     "  HELOMAT: ZQPATH not set, issue the SET ZQPATH= command.\a\n",
     false,
     1,
     {},
     {"ZQPATH="}},
    {"ZqpathTooLong",
     kPostArgs,
     nullptr,
     "  HELOMAT: ZQPATH longer than 255 characters with its backslash.\a\n",
     false,
     1,
     {},
     {"ZQPATH=" + std::string(255, 'z')}},
    {"SlashQuestion", {"/?"}, nullptr, "", true, 0},
    {"DashQuestion", {"-?"}, nullptr, "", true, 0},
    {"SlashQuestionText", {"/?xyz"}, nullptr, "", true, 0},
    {"QuestionBeforeInvalid", {"/AV", "/?", "/X"}, nullptr, "", true, 0},
    {"InvalidLetterStopsReading",
     {"/X", "/AV", "/Mc:\\base"},
     nullptr,
     "  HELOMAT: Invalid Option ==> /X \a\n",
     true,
     1},
    {"WordWithoutSlash", {"AV"}, nullptr, "  HELOMAT: Invalid Option ==> AV \a\n", true, 1},
    {"SlashAlone", {"/AV", "/"}, nullptr, "  HELOMAT: Invalid Option ==> / \a\n", true, 1},
    {"DashAlone", {"-"}, nullptr, "  HELOMAT: Invalid Option ==> - \a\n", true, 1},
    {"InvalidOptionLineOf1023Bytes",
     {kWordOfLine1023},
     nullptr,
     "  HELOMAT: Invalid Option ==> " + kWordOfLine1023 + " \a\n",
     true,
     1},
    {"InvalidOptionLineOf1024Bytes",
     {kWordOfLine1024},
     nullptr,
     "  HELOMAT: Invalid Option ==> " + kWordOfLine1024 + " \a\n",
     true,
     1},
    {"InvalidOptionLineOf1025Bytes",
     {kWordOfLine1025},
     nullptr,
     "  HELOMAT: Invalid Option ==> " + kWordOfLine1025 + " \a\n",
     true,
     1},
    // --help and --version are Linux words only alone and exactly so spelt.
    {"DashDashHelpWithMore",
     {"--help", "/AV"},
     nullptr,
     "  HELOMAT: Invalid Option ==> --help \a\n",
     true,
     1},
    {"DashDashHelpInCapitals",
     {"--HELP"},
     nullptr,
     "  HELOMAT: Invalid Option ==> --HELP \a\n",
     true,
     1},
    {"DashDashVersionSecond",
     {"/AV", "--version"},
     nullptr,
     "  HELOMAT: Invalid Option ==> --version \a\n",
     true,
     1},
    {"NoZqCnf", kPostArgs, [](const Board& b) { b.remove("ZQ/ZQ.CNF"); },
     "  HELOMAT:  Can not open =>  C:\\ZQ\\ZQ.CNF \a\n", false, 1},
    // A home directory that ends in a backslash gets none added.
    {"NoZqCnfInHomeEndingInBackslash",
     kPostArgs,
     [](const Board& b) { b.remove("ZQ/ZQ.CNF"); },
     "  HELOMAT:  Can not open =>  C:\\ZQ\\ZQ.CNF \a\n",
     false,
     1,
     {},
     {"ZQPATH=C:\\ZQ\\"}},
    {"HomeOnUnmappedDrive",
     kPostArgs,
     nullptr,
     "  HELOMAT:  Can not open =>  E:\\Zq\\ZQ.CNF \a\n",
     false,
     1,
     {"DOSDRIVE_E"},
     {"ZQPATH=E:\\Zq"}},
    {"HomeOnEmptyDrive",
     kPostArgs,
     nullptr,
     "  HELOMAT:  Can not open =>  E:\\Zq\\ZQ.CNF \a\n",
     false,
     1,
     {},
     {"ZQPATH=E:\\Zq", "DOSDRIVE_E="}},
    {"ZqCnfWithoutLo", kPostArgs,
     [](const Board& b) { b.put("ZQ/ZQ.CNF", "BAUD 2400\r\nlo c:\\logs\r\n"); },
     "  HELOMAT: No LO line in ==> C:\\ZQ\\ZQ.CNF \a\n", false, 1},
    {"LoWithNothingAfterSeparator", kPostArgs,
     [](const Board& b) { b.put("ZQ/ZQ.CNF", "LO=\r\nLO C:\\LOGS\r\n"); },
     "  HELOMAT: Nothing after LO in ==> C:\\ZQ\\ZQ.CNF \a\n", false, 1},
    {"LoValueTooLong", kPostArgs,
     [](const Board& b) { b.put("ZQ/ZQ.CNF", "LO " + std::string(256, 'd') + "\r\n"); },
     "  HELOMAT: LO value longer than 255 characters in ==> C:\\ZQ\\ZQ.CNF \a\n", false, 1},
    {"MissingM", {"/AV"}, nullptr, "  HELOMAT: Missing /M command line option.\a\n", true, 1},
    {"MissingBothReportsM",
     {"/Ifoo"},
     nullptr,
     "  HELOMAT: Missing /M command line option.\a\n",
     true,
     1},
    {"EmptyM", {"/M", "/AV"}, nullptr, "  HELOMAT: Missing /M command line option.\a\n", true, 1},
    {"EmptyA",
     {"/A", "/Mc:\\x"},
     nullptr,
     "  HELOMAT: Missing /A command line option.\a\n",
     true,
     1},
    {"TwoLevels",
     {"/AVX", "/Mc:\\x"},
     nullptr,
     "  HELOMAT: ONE access level only in the /A option.\a\n",
     true,
     1},
    {"SysopNameTooLong",
     {"/AV", "/S" + kLongName, "/Mc:\\x"},
     nullptr,
     "  HELOMAT: Option value longer than 30 characters ==> /S" + kLongName + " \a\n",
     true,
     1},
    {"TemplateNameTooLong",
     {"/AV", "/I" + kLongPath},
     nullptr,
     "  HELOMAT: Option value longer than 255 characters ==> /I" + kLongPath + " \a\n",
     true,
     1},
    {"NoZqUser", kPostArgs, [](const Board& b) { b.remove("ZQ/ZQUSER.BBS"); },
     "  HELOMAT:  Can not open =>  C:\\ZQ\\ZQUSER.BBS \a\n", false, 1},
    {"ZqUserIsDirectory", kPostArgs,
     [](const Board& b) {
       b.remove("ZQ/ZQUSER.BBS");
       testsupport::make_dir(b.path("ZQ/ZQUSER.BBS"));
     },
     "  HELOMAT:  Can not open =>  C:\\ZQ\\ZQUSER.BBS \a\n", false, 1},
    {"ZqUserOfTwoWords", kPostArgs, [](const Board& b) { b.put("ZQ/ZQUSER.BBS", "1 JO\r\n"); },
     "  HELOMAT: No caller's first and last name in ==> C:\\ZQ\\ZQUSER.BBS \a\n", false, 1},
    // A zero byte ends the line's words: "V JO" is all the line holds.
    {"ZqUserZeroByteEndsTheLine", kPostArgs,
     [](const Board& b) { b.put("ZQ/ZQUSER.BBS", "V JO\0HN BLOGGS\r\n"s); },
     "  HELOMAT: No caller's first and last name in ==> C:\\ZQ\\ZQUSER.BBS \a\n", false, 1},
    {"FirstNameTooLong", kPostArgs,
     [](const Board& b) { b.put("ZQ/ZQUSER.BBS", "1 " + kLongName + " BLOGGS\r\n"); },
     "  HELOMAT: Caller's name longer than 30 characters in ==> C:\\ZQ\\ZQUSER.BBS \a\n", false, 1},
    {"FullNameTooLong", kPostArgs,
     [](const Board& b) { b.put("ZQ/ZQUSER.BBS", "1 ABCDEFGHIJKLMNO PQRSTUVWXYZABCD\r\n"); },
     "  HELOMAT: Caller's name longer than 30 characters in ==> C:\\ZQ\\ZQUSER.BBS \a\n", false, 1},
    {"NoUserCtl", kPostArgs, [](const Board& b) { b.remove("ZQ/USER.CTL"); },
     "  HELOMAT:  Can not open =>  USER.CTL \a\n", false, 0},
    {"NoUserIdx", kPostArgs, [](const Board& b) { b.remove("ZQ/USER.IDX"); },
     "  HELOMAT:  Can not open =>  USER.CTL \a\n", false, 0},
    {"UserCtlIsDirectory", kPostArgs,
     [](const Board& b) {
       b.remove("ZQ/USER.CTL");
       testsupport::make_dir(b.path("ZQ/USER.CTL"));
     },
     "  HELOMAT:  Can not open =>  USER.CTL \a\n", false, 0},
    {"CallerNotInDatabase", kPostArgs,
     [](const Board& b) { b.put("ZQ/ZQUSER.BBS", "1 fred Smith 9 2400 ANSI\r\n"); },
     "  HELOMAT:  USER.CTL does not contain =>  fred Smith \a\n", false, 1},
    {"CallerDeleted", kPostArgs,
     [](const Board& b) {
       b.users({{"JO BLOGGS", 'V', 1}});
     },
     "  HELOMAT:  USER.CTL does not contain =>  JO BLOGGS \a\n", false, 1},
    {"DamagedIndex", kPostArgs, [](const Board& b) { b.put("ZQ/USER.IDX", "0123456789"); },
     "  HELOMAT:  USER.CTL does not contain =>  JO BLOGGS \a\n", false, 1},
    {"OtherLevel",
     {"/AR", "/Mc:\\mail\\private"},
     // The level is tested before the template and the message base.
     [](const Board& b) { b.remove("ZQ/helomat.txt"); },
     "  HELOMAT: Access level for caller is V, you specified R. No message sent.\n",
     false,
     1},
    {"LevelCaseMatters",
     {"/Av", "/Mc:\\mail\\private"},
     nullptr,
     "  HELOMAT: Access level for caller is V, you specified v. No message sent.\n",
     false,
     1},
    {"NoTemplate", kPostArgs, [](const Board& b) { b.remove("ZQ/helomat.txt"); },
     "  HELOMAT:  Can not find =>  C:\\ZQ\\helomat.txt \a\n", false, 1},
    // An empty /I names the home directory, which is no file.
    {"TemplateIsHomeDirectory",
     {"/AV", "/I", "/Mc:\\mail\\private"},
     nullptr,
     "  HELOMAT:  Can not find =>  C:\\ZQ\\ \a\n",
     false,
     1},
    {"NamedTemplateMissing",
     {"/AV", "/Inothere.txt", "/Mc:\\mail\\private"},
     nullptr,
     "  HELOMAT:  Can not find =>  C:\\ZQ\\nothere.txt \a\n",
     false,
     1},
    // The board's line shows the name as given; the line on standard error
    // shows its control characters as \xNN.
    {"ControlCharactersInAName",
     {"/AV", "/Ix\x1b[2J\a.txt", "/Mc:\\mail\\private"},
     nullptr,
     "  HELOMAT:  Can not find =>  C:\\ZQ\\x\x1b[2J\a.txt \a\n",
     false,
     1},
    {"NoZqMdir", kPostArgs, [](const Board& b) { b.remove("ZQ/ZQMDIR.BBS"); },
     "  HELOMAT:  Can not open =>  C:\\ZQ\\ZQMDIR.BBS \a\n", false, 1},
    {"PublicBase",
     {"/AV", "/Mc:\\mail\\public"},
     nullptr,
     "  HELOMAT:  The supplied message base is PUBLIC Only =>  C:\\MAIL\\PUBLIC \a\n",
     false,
     1},
    {"PublicOnLaterLine", kPostArgs,
     [](const Board& b) {
       b.put("ZQ/ZQMDIR.BBS", "C:\\MAIL\\PRIVATE\r\nx ^c:\\mail\\private\r\n");
     },
     "  HELOMAT:  The supplied message base is PUBLIC Only =>  C:\\MAIL\\PRIVATE \a\n", false, 1},
    {"BaseNotListed",
     {"/AV", "/Mc:\\mail\\none"},
     nullptr,
     "  HELOMAT:  ZQMDIR.BBS does not contain =>  C:\\MAIL\\NONE \a\n",
     false,
     1},
    {"ZqMdirZeroByteEndsTheLine", kPostArgs,
     [](const Board& b) { b.put("ZQ/ZQMDIR.BBS", "x\0c:\\mail\\private\r\nC:\\MAIL\\OPEN\r\n"s); },
     "  HELOMAT:  ZQMDIR.BBS does not contain =>  C:\\MAIL\\PRIVATE \a\n", false, 1},
    // The rest of a line longer than a piece is skipped after a zero byte up
    // to its line feed, past any further zero byte.
    {"ZqMdirZeroBytesInALongLine", kPostArgs,
     [](const Board& b) {
       b.put("ZQ/ZQMDIR.BBS", "x\0"s + std::string(100, 'y') + "\0C:\\MAIL\\PRIVATE\r\n"s);
     },
     "  HELOMAT:  ZQMDIR.BBS does not contain =>  C:\\MAIL\\PRIVATE \a\n", false, 1},
    {"BaseCutAcrossPieces", kPostArgs,
     [](const Board& b) { b.put("ZQ/ZQMDIR.BBS", std::string(95, 'x') + "C:\\MAIL\\PRIVATE\r\n"); },
     "  HELOMAT:  ZQMDIR.BBS does not contain =>  C:\\MAIL\\PRIVATE \a\n", false, 1},
    {"NoMessageCtl", kPostArgs, [](const Board& b) { b.remove(kCtl); },
     "  HELOMAT:  Can not open =>  C:\\MAIL\\PRIVATE\\MESSAGE.CTL \a\n", false, 1},
    {"MessageBaseOnUnmappedDrive",
     {"/AV", "/Md:\\mail"},
     [](const Board& b) { b.put("ZQ/ZQMDIR.BBS", "D:\\MAIL\r\n"); },
     "  HELOMAT:  Can not open =>  D:\\MAIL\\MESSAGE.CTL \a\n",
     false,
     1,
     {"DOSDRIVE_D"}},
    {"MessageCtlOfPartialHeader", kPostArgs,
     [](const Board& b) { b.put(kCtl, std::string(100, 'h')); },
     "  HELOMAT: Length is no multiple of 128, damaged message base ==> "
     "C:\\MAIL\\PRIVATE\\MESSAGE.CTL \a\n",
     false, 1},
    {"MessageCtlWithTrailingBytes", kPostArgs,
     [](const Board& b) { b.put(kCtl, b.get(kCtl) + "xyz"); },
     "  HELOMAT: Length is no multiple of 128, damaged message base ==> "
     "C:\\MAIL\\PRIVATE\\MESSAGE.CTL \a\n",
     false, 1},
    {"LastNumberUsedUp", kPostArgs,
     [](const Board& b) {
       b.headers({32766, 32767});
     },
     "  HELOMAT: Last message is number 32767, no number left in ==> "
     "C:\\MAIL\\PRIVATE\\MESSAGE.CTL \a\n",
     false, 1},
    {"LastNumberNegative", kPostArgs, [](const Board& b) { b.headers({-3}); },
     "  HELOMAT: Last message has a negative number, damaged message base ==> "
     "C:\\MAIL\\PRIVATE\\MESSAGE.CTL \a\n",
     false, 1},
    {"NoZqMsgsDirectory", kPostArgs, [](const Board& b) { b.remove("MAIL/PRIVATE/ZQMSGS"); },
     "  HELOMAT:  Can not open =>  C:\\MAIL\\PRIVATE\\ZQMSGS\\00042.MSG \a\n", false, 1},
    // A file where a folder of the path should be is named as such, as
    // Linux names it, not as a folder that is missing.
    {"ZqMsgsIsAFile", kPostArgs,
     [](const Board& b) {
       b.remove("MAIL/PRIVATE/ZQMSGS");
       b.put("MAIL/PRIVATE/ZQMSGS", "");
     },
     "  HELOMAT:  Can not open =>  C:\\MAIL\\PRIVATE\\ZQMSGS\\00042.MSG \a\n", false, 1},
    {"NoLogDirectory",
     kPostArgs,
     [](const Board& b) { b.remove("LOGS"); },
     "  HELOMAT:  Can not open =>  C:\\LOGS\\helomat.log \a\n",
     false,
     1,
     {},
     {},
     true},
    {"LogDirectoryIsAFile",
     kPostArgs,
     [](const Board& b) {
       b.remove("LOGS");
       b.put("LOGS", "");
     },
     "  HELOMAT:  Can not open =>  C:\\LOGS\\helomat.log \a\n",
     false,
     1,
     {},
     {},
     true},
    {"Posted", kPostArgs, nullptr, "", false, 0, {}, {}, true},
};

// The line on standard error after a message that names a file that could
// not be opened or created; every other run writes nothing there. "R" stands
// for the board's root, the directory of drive C:.
const std::map<std::string, std::string> kExplanations = {
    {"NoZqCnf", "C:\\ZQ\\ZQ.CNF (host path R/ZQ/ZQ.CNF): No such file or directory"},
    {"NoZqCnfInHomeEndingInBackslash",
     "C:\\ZQ\\ZQ.CNF (host path R/ZQ/ZQ.CNF): No such file or directory"},
    {"HomeOnUnmappedDrive",
     "E:\\Zq\\ZQ.CNF (host path $DOSDRIVE_E/Zq/ZQ.CNF): DOSDRIVE_E is not set"},
    {"HomeOnEmptyDrive", "E:\\Zq\\ZQ.CNF (host path $DOSDRIVE_E/Zq/ZQ.CNF): DOSDRIVE_E is empty"},
    {"NoZqUser", "C:\\ZQ\\ZQUSER.BBS (host path R/ZQ/ZQUSER.BBS): No such file or directory"},
    {"ZqUserIsDirectory", "C:\\ZQ\\ZQUSER.BBS (host path R/ZQ/ZQUSER.BBS): Is a directory"},
    {"NoUserCtl", "C:\\ZQ\\USER.CTL (host path R/ZQ/USER.CTL): No such file or directory"},
    {"NoUserIdx", "C:\\ZQ\\USER.IDX (host path R/ZQ/USER.IDX): No such file or directory"},
    {"UserCtlIsDirectory", "C:\\ZQ\\USER.CTL (host path R/ZQ/USER.CTL): Is a directory"},
    {"NoTemplate", "C:\\ZQ\\helomat.txt (host path R/ZQ/helomat.txt): No such file or directory"},
    {"TemplateIsHomeDirectory", "C:\\ZQ\\ (host path R/ZQ): Is a directory"},
    {"NamedTemplateMissing",
     "C:\\ZQ\\nothere.txt (host path R/ZQ/nothere.txt): No such file or directory"},
    {"NoZqMdir", "C:\\ZQ\\ZQMDIR.BBS (host path R/ZQ/ZQMDIR.BBS): No such file or directory"},
    {"ControlCharactersInAName",
     "C:\\ZQ\\x\\x1B[2J\\x07.txt (host path R/ZQ/x\\x1B[2J\\x07.txt): No such file or directory"},
    {"NoMessageCtl",
     "C:\\MAIL\\PRIVATE\\MESSAGE.CTL (host path R/MAIL/PRIVATE/MESSAGE.CTL): No such file or "
     "directory"},
    {"MessageBaseOnUnmappedDrive",
     "D:\\MAIL\\MESSAGE.CTL (host path $DOSDRIVE_D/MAIL/MESSAGE.CTL): DOSDRIVE_D is not set"},
    {"NoZqMsgsDirectory",
     "C:\\MAIL\\PRIVATE\\ZQMSGS\\00042.MSG (host path R/MAIL/PRIVATE/ZQMSGS/00042.MSG): No such "
     "file or directory"},
    {"ZqMsgsIsAFile",
     "C:\\MAIL\\PRIVATE\\ZQMSGS\\00042.MSG (host path R/MAIL/PRIVATE/ZQMSGS/00042.MSG): Not a "
     "directory"},
    {"NoLogDirectory",
     "C:\\LOGS\\helomat.log (host path R/LOGS/helomat.log): No such file or directory"},
    {"LogDirectoryIsAFile",
     "C:\\LOGS\\helomat.log (host path R/LOGS/helomat.log): Not a directory"},
};

std::string explanation(const Transcript& t, const Board& board) {
  const auto found = kExplanations.find(t.name);
  if (found == kExplanations.end()) return "";
  std::string line = "helomat: " + found->second + "\n";
  const std::size_t root = line.find("host path R/");
  if (root != std::string::npos) {
    line.replace(root + 10, 1, board.root());
    // A host path is spelt with the system's separator, which the root shows.
    if (board.root().find('\\') != std::string::npos) {
      for (std::size_t at = root + 10 + board.root().size(); line[at] != ')'; ++at) {
        if (line[at] == '/') line[at] = '\\';
      }
    }
  }
  return line;
}

void PrintTo(const Transcript& t, std::ostream* os) {
  *os << t.name;
}

class TranscriptTest : public testing::TestWithParam<Transcript> {};

TEST_P(TranscriptTest, PrintsItsLinesAndEndsWithItsStatus) {
  const Transcript& t = GetParam();
  Board board;
  if (t.setup) t.setup(board);
  const std::string ctl_before = board.exists(kCtl) ? board.get(kCtl) : "";
  testsupport::RunOptions extra;
  extra.unset_env = t.unset_env;
  extra.set_env = t.set_env;
  const testsupport::RunResult r = board.run(t.args, extra);

  EXPECT_EQ(r.out, kBanner + t.line + (t.help ? kHelp : ""));
  EXPECT_EQ(r.status, t.status);
  EXPECT_EQ(r.err, explanation(t, board));
  if (t.posts) {
    EXPECT_EQ(board.get(kCtl).size(), ctl_before.size() + 128);
    EXPECT_TRUE(board.exists(kText42));
  } else if (board.exists(kCtl)) {
    // A run that ends before its message is complete leaves the base as it was.
    EXPECT_EQ(board.get(kCtl), ctl_before);
    EXPECT_FALSE(board.exists(kText42));
  }
  EXPECT_EQ(board.exists(kLog), t.posts && t.status == 0);
  EXPECT_FALSE(board.exists("@@$work$.{x}"));
}

INSTANTIATE_TEST_SUITE_P(Runs, TranscriptTest, testing::ValuesIn(kTranscripts),
                         [](const auto& p) { return std::string(p.param.name); });

// `helomat --help` and `helomat --version` need no board: they print on
// standard output, without the banner, and end with status 0. The help's note
// is that of the system the program runs on.
TEST(LinuxWords, HelpAndVersionAloneGoToStandardOutput) {
  testsupport::RunOptions options;
  options.unset_env = {"ZQPATH"};
  const auto help = testsupport::run({testsupport::bin_path("helomat"), "--help"}, options);
  EXPECT_EQ(help.status, 0);
  const std::string note = platform::host_system() == platform::HostSystem::kWindows
                               ? "\nOn Windows: ZQPATH names"
                               : "\nOn Linux: ZQPATH names";
  EXPECT_TRUE(help.out.starts_with(kHelp + note)) << help.out;
  EXPECT_NE(help.out.find("helomat --version shows the version"), std::string::npos);
  EXPECT_EQ(help.err, "");
  const auto version = testsupport::run({testsupport::bin_path("helomat"), "--version"}, options);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "helomat (HELOMAT) " HELOMAT_VERSION "\n");
  EXPECT_EQ(version.err, "");
}

// Every run begins by clearing the screen: ESC [ H ESC [ 2 J goes to the
// controlling terminal, and never into standard output, which gets the banner
// and the run's lines. script(1) gives the run a pseudo-terminal of its own and
// prints what reaches it.
TEST(Screen, EveryRunClearsTheTerminalFirstAndNeverStandardOutput) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int status;
  };
  const Case cases[] = {
      {{}, kBanner + kHelp, 0},
      {{"/X"}, kBanner + "  HELOMAT: Invalid Option ==> /X \a\n" + kHelp, 1},
      {kPostArgs, kBanner, 0},
  };
  // Built by appending: GCC 12 at -O3 misreads a sum of strings that begins
  // with a literal (-Wrestrict).
  const auto quoted = [](std::string& command, const std::string& word) {
    command.append(" '");
    for (const char c : word) {
      if (c == '\'') {
        command.append("'\\''");
      } else {
        command.push_back(c);
      }
    }
    command.push_back('\'');
  };
  for (const Case& c : cases) {
    Board board;
    std::string command = "exec";
    for (const std::string& word : board.argv(c.args))
      quoted(command, word);
    command.append(" >");
    quoted(command, board.path("out"));
    command.append(" 2>");
    quoted(command, board.path("err"));
    const auto r = testsupport::run({"script", "-qec", command, "/dev/null"}, board.options());
    const std::string shown = c.args.empty() ? "no words" : c.args.front();
    EXPECT_EQ(r.out, "\x1b[H\x1b[2J") << shown;
    EXPECT_EQ(r.status, c.status) << shown << r.err;
    EXPECT_EQ(board.get("out"), c.out) << shown;
    EXPECT_EQ(board.get("err"), "") << shown;
  }
}

// A user database that the run may not open for reading and writing, as the
// record manager opens it: the board's line on standard output as ever, the
// host path and the reason on standard error.
TEST(Explanations, AUserDatabaseWithoutWriteAccessIsExplained) {
  Board board;
  testsupport::RunOptions options = board.options();
  std::vector<std::string> argv = board.argv(kPostArgs);
  if (geteuid() == 0) {
    // Permissions do not stop root, so root runs it as nobody, to whom the
    // board and a copy of the program beside it are given: under umask 077
    // neither the board's folders nor the build's are open to others.
    const std::string program = board.path("helomat");
    std::filesystem::copy_file(argv[0], program);
    argv[0] = program;
    ASSERT_EQ(lchown(board.root().c_str(), 65534, 65534), 0);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(board.root()))
      ASSERT_EQ(lchown(entry.path().string().c_str(), 65534, 65534), 0) << entry.path();
    options.wrapper = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  for (const char* file : {"ZQ/USER.CTL", "ZQ/USER.IDX"})
    ASSERT_EQ(chmod(board.path(file).c_str(), 0444), 0);
  const auto r = testsupport::run(argv, options);
  EXPECT_EQ(r.out, kBanner + "  HELOMAT:  Can not open =>  USER.CTL \a\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "helomat: C:\\ZQ\\USER.CTL (host path " + board.path("ZQ/USER.CTL") +
                       "): Permission denied\n");
}

// The layout of several nodes that the README gives: each node's home holds
// its own ZQUSER.BBS and symbolic links to the one user database, and an
// index rebuilt through the shared directory is the one every node then reads.
TEST(SeveralNodes, AHomeLinkingTheSharedDatabaseReadsItsRebuiltIndex) {
  Board board;
  board.users({{"JO BLOGGS", 'V'}, {"ANNA BLOGGS", 'V'}});
  const std::string node2 = board.add_home("NODE2", "ANNA BLOGGS");
  for (const std::string file : {"USER.CTL", "USER.IDX"}) {
    board.remove("NODE2/" + file);
    ASSERT_EQ(symlink(("../ZQ/" + file).c_str(), board.path("NODE2/" + file).c_str()), 0);
  }
  const auto reorg =
      testsupport::run({testsupport::bin_path("hkamutil"), "reorg", board.path("ZQ/USER")});
  ASSERT_EQ(reorg.status, 0) << reorg.out << reorg.err;

  const std::size_t before = board.get(kCtl).size() / 128;
  testsupport::RunOptions extra;
  extra.set_env = {node2};
  const auto r = board.run(kPostArgs, extra);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(board_test::check_new_headers(board, before),
            (std::map<std::string, int>{{"ANNA BLOGGS", 1}}));
  struct stat link {};
  ASSERT_EQ(lstat(board.path("NODE2/USER.IDX").c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode)) << "the rebuild replaced the node's link";
}

// Nodes read the user database without locks while the sysop changes it:
// every caller is found, posting after posting, while hkamutil adds callers
// (one add expands the index to its next size), rewrites the nodes' callers'
// records, imports, rebuilds and repairs, each new index swapped in under the
// readers.
TEST(SeveralNodes, CallersAreFoundWhileTheSysopAddsSetsAndRebuilds) {
  Board board;
  constexpr std::size_t kNodes = 8;
  std::vector<Caller> users;
  std::vector<std::string> homes;
  for (std::size_t i = 0; i < kNodes; ++i)
    users.push_back({"NODE" + std::to_string(i) + " CALLER", 'V'});
  // 371 records, six short of the fill limit of 377, which the adds below cross.
  for (std::size_t i = kNodes; i < 371; ++i)
    users.push_back({"FILLER" + std::to_string(i) + " CALLER", 'R'});
  board.users(users);
  for (std::size_t i = 0; i < kNodes; ++i) {
    const std::string home = "NODE" + std::to_string(i);
    homes.push_back(board.add_home(home, users[i].name));
    for (const std::string file : {"USER.CTL", "USER.IDX"}) {
      board.remove(home + "/" + file);
      ASSERT_EQ(symlink(("../ZQ/" + file).c_str(), board.path(home + "/" + file).c_str()), 0);
    }
  }
  const std::string base = board.path("ZQ/USER");
  std::vector<std::vector<std::string>> commands;
  for (std::size_t k = 0; k < 12; ++k) {
    commands.push_back({"add", base, "SYSOP ADDED" + std::to_string(k)});
    commands.push_back({"set", base, users[k % kNodes].name, "--credit", std::to_string(k)});
    commands.push_back({k % 4 == 3 ? "repair" : "reorg", base});
  }
  commands.push_back({"import", base, "-"});

  // Each node posts again and again, at least twice, until the sysop is done.
  std::atomic<bool> done = false;
  std::vector<int> posted(kNodes, 0);
  std::vector<std::thread> nodes;
  for (std::size_t i = 0; i < kNodes; ++i) {
    nodes.emplace_back([&, i] {
      testsupport::RunOptions options = board.options();
      options.set_env.push_back(homes[i]);
      while (!done || posted[i] < 2) {
        const auto r = testsupport::run(board.argv(kPostArgs), options);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out, kBanner);
        EXPECT_EQ(r.err, "");
        ++posted[i];
      }
    });
  }
  for (std::vector<std::string> args : commands) {
    args.insert(args.begin(), testsupport::bin_path("hkamutil"));
    testsupport::RunOptions options;
    if (args[1] == "import") options.input = "name,level\nIMPORTED ONE,R\nIMPORTED TWO,R\n";
    const auto r = testsupport::run(args, options);
    EXPECT_EQ(r.status, 0) << args[1] << ": " << r.out << r.err;
  }
  done = true;
  for (std::thread& node : nodes)
    node.join();

  const std::map<std::string, int> headers = board_test::check_new_headers(board, 3);
  for (std::size_t i = 0; i < kNodes; ++i) {
    EXPECT_EQ(headers.count(users[i].name) ? headers.at(users[i].name) : 0, posted[i])
        << users[i].name;
  }
  // The index grew from 503 to 2017 slots on the way.
  EXPECT_EQ(board.get("ZQ/USER.IDX").size(), 2018u * 6u);
  const auto check = testsupport::run_built("hkamutil", {"check", base});
  EXPECT_EQ(check.status, 0) << check.out;
}

// ---------------------------------------------------------------- a posting

TEST(Posting, WritesHeaderTextAndLogLine) {
  Board board;
  const std::string before = board.get(kCtl);
  const auto r = board.run(kPostArgs, board_test::at_time("1990-03-01 14:07:30"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, kBanner);

  const std::string ctl = board.get(kCtl);
  ASSERT_EQ(ctl.size(), 512u);
  EXPECT_EQ(ctl.substr(0, 384), before);
  EXPECT_EQ(ctl.substr(384), board_test::header_bytes({.number = 42}));
  EXPECT_EQ(board.get(kText42), "Dear JO,\r\n\r\nGood to have you here.\r\n");
  const std::string line =
      " 3-01-90    14:07        JO              BLOGGS     HELOMAT Message Sent\r\n";
  EXPECT_EQ(line.size(), 74u);
  EXPECT_EQ(board.get(kLog), line);
}

// A network or FUSE file system may move fewer bytes than asked, and a call
// that a signal interrupts fails with EINTR having done nothing: neither is a
// failure. With the calls cut short or interrupted by the preloaded library
// (testsupport/shortcalls.cc), the posting reads the last header back, writes
// the text, the header and the log line, locks and closes as without it, and
// a refusal and msgctl's listing are the same to the byte.
TEST(Posting, ShortAndInterruptedSystemCallsChangeNothing) {
  for (const char* mode : {"short", "interrupt", "short,interrupt"}) {
    SCOPED_TRACE(mode);
    testsupport::RunOptions cut;
    cut.set_env = {"LD_PRELOAD=" + testsupport::bin_path("shortcalls.so"), "SHORT_CALLS="s + mode};
    Board board;
    const std::string before = board.get(kCtl);
    const auto r = board.run(kPostArgs, cut);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.err, "");
    const std::string ctl = board.get(kCtl);
    ASSERT_EQ(ctl.size(), 512u);
    EXPECT_EQ(ctl.substr(0, 384), before);
    // The clock is the real one: the header is checked with its own date and time.
    const std::string header = ctl.substr(384);
    const std::string date = board_test::field_text(header, 96, 9);
    const std::string time = board_test::field_text(header, 107, 6);
    EXPECT_EQ(header, board_test::header_bytes(
                          {.number = 42, .date = date, .time = time, .weekday = header[113]}));
    EXPECT_EQ(board.get(kText42), "Dear JO,\r\n\r\nGood to have you here.\r\n");
    EXPECT_EQ(board.get(kLog),
              date + "    " + time + "        JO              BLOGGS     HELOMAT Message Sent\r\n");

    for (const auto& [args, program] :
         std::vector<std::pair<std::vector<std::string>, std::string_view>>{
             {{"/AR", "/Mc:\\mail\\private"}, "helomat"},
             {{"C:\\MAIL\\PRIVATE\\MESSAGE.CTL"}, "msgctl"}}) {
      const auto expected = board.run(args, {}, program);
      const auto got = board.run(args, cut, program);
      EXPECT_EQ(got.status, expected.status) << program;
      EXPECT_EQ(got.out, expected.out) << program;
      EXPECT_EQ(got.err, expected.err) << program;
    }
    EXPECT_EQ(board.get(kCtl), ctl);
  }
}

// The date and time forms, one reading of the clock for header and log.
struct Moment {
  const char* at;
  std::string date;
  std::string time;
  int weekday;
  const char* tz = "UTC";
};

void PrintTo(const Moment& m, std::ostream* os) {
  *os << m.at;
}

class ClockTest : public testing::TestWithParam<Moment> {};

TEST_P(ClockTest, DateTimeAndWeekday) {
  const Moment& m = GetParam();
  Board board;
  testsupport::RunOptions options = board_test::at_time(m.at);
  options.set_env.push_back("TZ=");
  options.set_env.back().append(m.tz);
  const auto r = board.run(kPostArgs, options);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string header = board.get(kCtl).substr(384);
  EXPECT_EQ(header, board_test::header_bytes(
                        {.number = 42, .date = m.date, .time = m.time, .weekday = m.weekday}));
  EXPECT_EQ(board.get(kLog).substr(0, 17), m.date + "    " + m.time);
}

// faketime starts its clock at the moment given and lets it run, so each moment
// leaves a slow start under load some seconds before the minute it shows ends;
// 23:59:45 still shows that the seconds are cut, never rounded up. A moment
// given in UTC is shown in the run's local time: five hours behind it, the
// first seconds of 2000 are still the last minute of 1999. 2040 lies past the
// last second a 32-bit time_t holds (January 2038).
INSTANTIATE_TEST_SUITE_P(Moments, ClockTest,
                         testing::Values(Moment{"2005-01-05 09:05:33", " 1-05- 5", "09:05", 4},
                                         Moment{"2024-11-03 00:15:00", "11-03-24", "00:15", 1},
                                         Moment{"1990-03-03 23:59:45", " 3-03-90", "23:59", 7},
                                         Moment{"1989-08-27 12:00:00", " 8-27-89", "12:00", 1},
                                         Moment{"2000-01-01 00:00:05", " 1-01- 0", "00:00", 7},
                                         Moment{"2000-01-01 04:59:45 UTC", "12-31-99", "23:59", 6,
                                                "EST5"},
                                         Moment{"2040-02-29 07:30:00", " 2-29-40", "07:30", 4}));

// ---------------------------------------------------------------- options

TEST(Options, ValuesAsTheyAreTaken) {
  Board board;
  board.put("ZQ/first.txt", "first\r\n");
  board.put("ZQ/second.txt", "second %F\r\n");
  board.users({{"JO BLOGGS", 'v'}});
  // Lower-case letters and dashes; the last /I wins; /S underscores are blanks.
  const auto r = board.run({"-av", "/ifirst.txt", "/Isecond.txt", "-Md:\\mail\\private",
                            "/mc:\\mail\\private", "/sJo_Bloggs_", "/lHello.log"});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string header = board.get(kCtl).substr(384);
  EXPECT_EQ(board_test::field_text(header, 3, 31), "Jo Bloggs ");
  EXPECT_EQ(board.get(kText42), "second JO,\r\n");
  EXPECT_TRUE(board.exists("LOGS/Hello.log"));
  EXPECT_FALSE(board.exists(kLog));
}

TEST(Options, LastLevelWinsAndEmptySysopName) {
  Board board;
  const auto r = board.run({"/AVX", "/AV", "/S__", "/Mc:\\mail\\private"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(board_test::field_text(board.get(kCtl).substr(384), 3, 31), "  ");
}

// ---------------------------------------------------------------- board files

TEST(HostFiles, HomeDirectoryAsHostPathWithOrWithoutBackslash) {
  for (const std::string& suffix : std::vector<std::string>{"", "\\"}) {
    Board board;
    testsupport::RunOptions extra;
    extra.set_env = {"ZQPATH=" + board.path("ZQ") + suffix};
    const auto r = board.run(kPostArgs, extra);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(board.exists(kText42));
  }
}

struct LogDirectory {
  const char* name;
  std::string cnf;
  std::string log;  // the file that gets the line, relative to the root
};

void PrintTo(const LogDirectory& c, std::ostream* os) {
  *os << c.name;
}

class LogDirectoryTest : public testing::TestWithParam<LogDirectory> {};

TEST_P(LogDirectoryTest, FirstLoLineNamesTheLogDirectory) {
  const LogDirectory& c = GetParam();
  Board board;
  board.put("ZQ/ZQ.CNF", c.cnf);
  testsupport::make_dir(board.path("AL 1"));
  testsupport::make_dir(board.path("LO"));
  testsupport::make_dir(board.path("LOGS/" + std::string(60, 'a') + "/" + std::string(60, 'b')));
  const auto r = board.run(kPostArgs);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(board.get(c.log).size(), 74u);
}

INSTANTIATE_TEST_SUITE_P(
    Cnf, LogDirectoryTest,
    testing::Values(
        LogDirectory{"Blank", "LO C:\\LOGS\r\n", kLog},
        LogDirectory{"EqualsSign", "LO=C:\\LOGS\r\n", kLog},
        LogDirectory{"LastLineWithoutLineEnd", "X 1\nLO C:\\LOGS", kLog},
        LogDirectory{"LowerCaseSkipped", "lo c:\\nowhere\nLO C:\\LOGS\n", kLog},
        // Only two characters are compared: LOCAL 1 gives the directory "AL 1".
        LogDirectory{"FirstTwoCharacters", "LOCAL 1\r\nLO C:\\LOGS\r\n", "AL 1/helomat.log"},
        // A zero byte ends the value; the next line is not joined to it.
        LogDirectory{"ZeroByteEndsTheValue", "LO C:\\LO\0GS\r\nMSGS C:\\MAIL\r\n"s,
                     "LO/helomat.log"},
        LogDirectory{"ZeroByteInALongLine",
                     "LO C:\\LO\0"s + std::string(200, 'g') + "\r\nMSGS C:\\MAIL\r\n",
                     "LO/helomat.log"},
        LogDirectory{"LongerThanTheLineBuffer",
                     "LO C:\\LOGS\\" + std::string(60, 'a') + "\\" + std::string(60, 'b') + "\r\n",
                     "LOGS/" + std::string(60, 'a') + "/" + std::string(60, 'b') + "/helomat.log"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(HostFiles, CallerWordsOnOneLineOrSix) {
  for (const std::string& words : std::vector<std::string>{
           "1 JO BLOGGS 9 2400 ANSI\r\n", "1\r\nJO\r\nBLOGGS\r\n9\r\n2400\r\nANSI\r\n",
           "  1\tJO \t BLOGGS " + std::string(300, 'x') + " 2400\r\n", "1 JO BLOGGS"}) {
    Board board;
    board.put("ZQ/ZQUSER.BBS", words);
    const auto r = board.run(kPostArgs);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(board_test::field_text(board.get(kCtl).substr(384), 34, 31), "JO BLOGGS");
  }
}

TEST(HostFiles, CallerFoundWithoutRegardToCaseAndNamedAsSpelt) {
  Board board;
  board.put("ZQ/ZQUSER.BBS", "1 jo Bloggs\r\n");
  const auto r = board.run(kPostArgs, board_test::at_time("1990-03-01 14:07:30"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(board_test::field_text(board.get(kCtl).substr(384), 34, 31), "jo Bloggs");
  EXPECT_EQ(board.get(kText42), "Dear jo,\r\n\r\nGood to have you here.\r\n");
  EXPECT_EQ(board.get(kLog),
            " 3-01-90    14:07        jo              Bloggs     HELOMAT Message Sent\r\n");
}

TEST(HostFiles, FullNameOfThirtyCharacters) {
  Board board;
  const std::string name = "ABCDEFGHIJKLMN OPQRSTUVWXYZABC";  // 14 + 1 + 15
  board.put("ZQ/ZQUSER.BBS", "1 " + name + "\r\n");
  board.users({{name, 'V'}});
  const auto r = board.run(kPostArgs);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(board_test::field_text(board.get(kCtl).substr(384), 34, 31), name);
  // A first name of 14 characters pushes the log line's later columns right.
  EXPECT_EQ(board.get(kLog).size(), 74u + 4u);
}

TEST(HostFiles, MessageBaseListing) {
  struct Listing {
    std::string zqmdir;
    std::string m;
  };
  for (const Listing& l : {Listing{"c:\\mail\\privateer\r\n", "/Mc:\\mail\\private"},
                           Listing{"C:\\MAIL\\PRIVATE ^ private base\r\n", "/MC:\\MAIL\\PRIVATE"},
                           Listing{"C:\\MAIL\\PRIVATE", "/MC:\\MAIL\\PRIVATE"}}) {
    Board board;
    board.put("ZQ/ZQMDIR.BBS", l.zqmdir);
    const auto r = board.run({"/AV", l.m});
    EXPECT_EQ(r.out, kBanner) << l.zqmdir;
  }
}

// ---------------------------------------------------------------- template

struct TemplateCase {
  const char* name;
  std::string text;
  std::string message;
};

void PrintTo(const TemplateCase& c, std::ostream* os) {
  *os << c.name;
}

class TemplateTest : public testing::TestWithParam<TemplateCase> {};

TEST_P(TemplateTest, FirstNameInPlaceOfTheMark) {
  Board board;
  board.put("ZQ/helomat.txt", GetParam().text);
  board.put(kText42, "an old message of that number, longer than the new one\r\n");
  const auto r = board.run(kPostArgs);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(board.get(kText42), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Marks, TemplateTest,
    testing::Values(
        TemplateCase{"CutAtMark", "Hello %F, and welcome!\n", "Hello JO,\r\n"},
        TemplateCase{"TwoMarks", "%F%F\n", "JO,\r\n"},
        TemplateCase{"LowerCaseMarkCopied", "Hi %f\n", "Hi %f\r\n"},
        TemplateCase{"LastLineWithoutLineEnd", "Hi\nBye %F", "Hi\r\nBye JO,\r\n"},
        TemplateCase{"CopiedAsItIs", "Hi\n\nBye", "Hi\r\n\r\nBye"},
        TemplateCase{"CtrlZEndsTheTemplate", "Hi\r\n\x1a%F\r\n", "Hi\r\n"},
        TemplateCase{"MarkCutAcrossPieces", std::string(98, 'x') + "%F\n",
                     std::string(98, 'x') + "%F\r\n"},
        TemplateCase{"MarkInEarlyPiece", "%F" + std::string(120, 'y') + "\n",
                     "JO,\r\n" + std::string(23, 'y') + "\r\n"},
        TemplateCase{"ZeroByteEndsTheLinesText", "Hello\0 there\r\nBye\r\n"s, "Hello\r\nBye\r\n"},
        TemplateCase{"ZeroByteAfterTheMark", "Dear %F\0"s + std::string(200, 't') + "\r\nBye\r\n",
                     "Dear JO,\r\nBye\r\n"},
        TemplateCase{"Empty", "", ""}),
    [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------- message base and log

TEST(MessageBase, EmptyMessageCtlStartsAtOne) {
  Board board;
  board.put(kCtl, "");
  const auto r = board.run(kPostArgs);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string ctl = board.get(kCtl);
  ASSERT_EQ(ctl.size(), 128u);
  EXPECT_EQ(board_test::field_s16(ctl, 1), 1);
  EXPECT_TRUE(board.exists("MAIL/PRIVATE/ZQMSGS/00001.MSG"));
}

TEST(Log, AppendsAfterEarlierLines) {
  Board board;
  const std::string earlier = "an earlier line\r\nand another\r\n";
  board.put(kLog, earlier);
  const auto first = board.run(kPostArgs);
  const auto second = board.run(kPostArgs);
  ASSERT_EQ(first.status, 0);
  ASSERT_EQ(second.status, 0);
  const std::string log = board.get(kLog);
  ASSERT_EQ(log.size(), earlier.size() + 2 * 74);
  EXPECT_EQ(log.substr(0, earlier.size()), earlier);
  EXPECT_TRUE(board.exists("MAIL/PRIVATE/ZQMSGS/00043.MSG"));
}

TEST(Log, FirstNameOfTwelveCharacters) {
  Board board;
  board.put("ZQ/ZQUSER.BBS", "1 BARTHOLOMEWS BLOGGS\r\n");
  board.users({{"BARTHOLOMEWS BLOGGS", 'V'}});
  const auto r = board.run(kPostArgs, board_test::at_time("1990-03-01 14:07:30"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(board.get(kLog),
            " 3-01-90    14:07BARTHOLOMEWS              BLOGGS     HELOMAT Message Sent\r\n");
}

// ---------------------------------------------------------------- msgctl

TEST(Msgctl, PrintsEveryHeaderOfMessageCtl) {
  Board board;
  board.put(kCtl, "");
  ASSERT_EQ(board.run(kPostArgs, board_test::at_time("1990-03-01 14:07:30")).status, 0);
  const auto shown = testsupport::run({testsupport::bin_path("msgctl"), board.path(kCtl)});
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.out,
            "Message 1\n"
            "  Sender    : Sysop\n"
            "  Addressee : JO BLOGGS\n"
            "  Topic     : Welcome to the System\n"
            "  Date      :  3-01-90\n"
            "  Time      : 14:07\n"
            "  Weekday   : 5 (Thursday)\n"
            "  Flags     : deleted 0, private 1, received 0\n");

  board.put(kCtl, board.get(kCtl) + "partial");
  const auto partial = testsupport::run({testsupport::bin_path("msgctl"), board.path(kCtl)});
  EXPECT_EQ(partial.status, 1);
  EXPECT_NE(partial.err.find("partial header of 7 bytes"), std::string::npos);
}

}  // namespace
