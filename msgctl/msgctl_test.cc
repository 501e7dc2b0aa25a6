// msgctl: its reader called in process on header images, and whole runs of
// the built program on files in a temporary directory.

#include "msgctl/msgctl.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "helomat/board_test.h"
#include "platform/fault.h"
#include "testsupport/testsupport.h"

namespace {

using board_test::Header;
using board_test::header_bytes;

std::span<const std::uint8_t> as_bytes(const std::string& image) {
  return {reinterpret_cast<const std::uint8_t*>(image.data()), image.size()};
}

// A second header with every field the text form leaves out, a topic holding
// a quote and two bytes of a DOS code page, and the flags set.
std::string odd_header() {
  std::string bytes = header_bytes({.number = 2,
                                    .sender = "Jo \"JB\" Bloggs",
                                    .addressee = "ANNA",
                                    .topic = "Gr\x81\xe1 \\ ok",
                                    .date = "12-31-99",
                                    .time = "23:59",
                                    .weekday = 9,
                                    .perm_priv = 0});
  bytes[0] = 1;                          // MSG_DELETED
  bytes[105] = 7;                        // MSG_DEST_NET
  bytes[116] = static_cast<char>(0xFE);  // MSG_DEST_NODE -2
  bytes[117] = static_cast<char>(0xFF);
  bytes[119] = 1;                                  // MSG_RECEIVED
  bytes[120] = 1, bytes[122] = 2, bytes[124] = 3;  // MSG_REPLY_NO
  bytes[126] = 4;                                  // MSG_ORIG_NO
  return bytes;
}

const std::string kFirstText =
    "Message 1\n"
    "  Sender    : Sysop\n"
    "  Addressee : JO BLOGGS\n"
    "  Topic     : Welcome to the System\n"
    "  Date      :  3-01-90\n"
    "  Time      : 14:07\n"
    "  Weekday   : 5 (Thursday)\n"
    "  Flags     : deleted 0, private 1, received 0\n";

const std::string kFirstJson =
    R"({"number":1,"sender":"Sysop","addressee":"JO BLOGGS","topic":"Welcome to the System",)"
    R"("date":" 3-01-90","time":"14:07","weekday":5,"deleted":false,"private":true,)"
    R"("received":false,"dest_net":0,"dest_node":0,"reply_no":[0,0,0],"orig_no":0})";

TEST(MsgctlList, ShowsEveryHeaderAsTextAndAsJson) {
  const std::string image = header_bytes({.number = 1}) + odd_header();
  const msgctl::Listing text = msgctl::list(as_bytes(image), msgctl::Format::kText);
  EXPECT_EQ(text.text, kFirstText +
                           "Message 2\n"
                           "  Sender    : Jo \"JB\" Bloggs\n"
                           "  Addressee : ANNA\n"
                           "  Topic     : Gr\x81\xe1 \\ ok\n"
                           "  Date      : 12-31-99\n"
                           "  Time      : 23:59\n"
                           "  Weekday   : 9 (?)\n"
                           "  Flags     : deleted 1, private 0, received 1\n");
  EXPECT_EQ(text.headers, 2u);
  EXPECT_EQ(text.trailing, 0u);

  const msgctl::Listing json = msgctl::list(as_bytes(image), msgctl::Format::kJson);
  EXPECT_EQ(json.text,
            "[\n" + kFirstJson + ",\n" +
                R"({"number":2,"sender":"Jo \"JB\" Bloggs","addressee":"ANNA",)"
                "\"topic\":\"Gr\xef\xbf\xbd\xef\xbf\xbd \\\\ ok\","
                R"("date":"12-31-99","time":"23:59","weekday":9,"deleted":true,"private":false,)"
                R"("received":true,"dest_net":7,"dest_node":-2,"reply_no":[1,2,3],"orig_no":4})"
                "\n]\n");
}

// The weekday is 1 for Sunday to 7 for Saturday; any other shows as "?".
TEST(MsgctlList, NamesTheWeekdaysFromOneToSeven) {
  const char* const names[] = {"?",        "Sunday", "Monday",   "Tuesday", "Wednesday",
                               "Thursday", "Friday", "Saturday", "?"};
  for (int weekday = 0; weekday <= 8; ++weekday) {
    const std::string image = header_bytes({.number = 1, .weekday = weekday});
    const msgctl::Listing text = msgctl::list(as_bytes(image), msgctl::Format::kText);
    const std::string line =
        "  Weekday   : " + std::to_string(weekday) + " (" + names[weekday] + ")\n";
    EXPECT_NE(text.text.find(line), std::string::npos) << text.text;
  }
}

TEST(MsgctlList, CountsWholeHeadersAndTheBytesOfAPartialOne) {
  struct Case {
    std::size_t size;
    std::size_t headers;
    std::size_t trailing;
  };
  const Case cases[] = {{0, 0, 0}, {1, 0, 1}, {127, 0, 127}, {128, 1, 0}, {128 * 3 + 5, 3, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::string image;
    while (image.size() < c.size)
      image += header_bytes({.number = static_cast<int>(image.size() / 128 + 1)});
    image.resize(c.size);
    const msgctl::Listing json = msgctl::list(as_bytes(image), msgctl::Format::kJson);
    EXPECT_EQ(json.headers, c.headers);
    EXPECT_EQ(json.trailing, c.trailing);
    if (c.headers == 0) {
      EXPECT_EQ(json.text, "[\n]\n");
    }
    const msgctl::Listing text = msgctl::list(as_bytes(image), msgctl::Format::kText);
    EXPECT_EQ(text.text.empty(), c.headers == 0);
  }
}

// A MESSAGE.CTL at DIR/MAIL/PRIVATE with the first header, reached as
// C:\MAIL\PRIVATE\MESSAGE.CTL through DOSDRIVE_C.
struct Base {
  testsupport::TempDir dir;
  std::string ctl = dir.file("MAIL/PRIVATE/MESSAGE.CTL");
  Base() { testsupport::write_file(ctl, header_bytes({.number = 1})); }
  testsupport::RunResult run(std::vector<std::string> args) const {
    args.insert(args.begin(), testsupport::bin_path("msgctl"));
    testsupport::RunOptions options;
    options.set_env = {"DOSDRIVE_C=" + dir.path()};
    return testsupport::run(args, options);
  }
};

TEST(Msgctl, HelpAndVersionGoToStandardOutputWithStatusZero) {
  const Base base;
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--help"}, {"--json", "--help", "no-such-file"}}) {
    const auto r = base.run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(
        r.out.starts_with("Usage: msgctl [--json] PATH\n       msgctl --help | --version\n"))
        << r.out;
    EXPECT_NE(r.out.find("--json     a JSON array of the headers"), std::string::npos);
    EXPECT_EQ(r.err, "");
  }
  const auto version = base.run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "msgctl (HELOMAT) " HELOMAT_VERSION "\n");
  EXPECT_EQ(version.err, "");
}

TEST(Msgctl, ReadsTheFileOrSaysWhyNot) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err_start;  // and, for a usage error, the usage after it
  };
  const std::string usage =
      "Usage: msgctl [--json] PATH\n"
      "       msgctl --help | --version\n"
      "Try 'msgctl --help' for more information.\n";
  const Base base;
  testsupport::write_file(base.dir.file("-odd"), header_bytes({.number = 1}));
  const Case cases[] = {
      {{base.ctl}, 0, kFirstText, ""},
      {{"c:\\mail\\private\\message.ctl"}, 0, kFirstText, ""},
      {{"--json", "C:\\MAIL\\PRIVATE\\MESSAGE.CTL"}, 0, "[\n" + kFirstJson + "\n]\n", ""},
      {{"--", base.dir.file("-odd")}, 0, kFirstText, ""},
      {{"C:\\MAIL\\NONE\\MESSAGE.CTL"},
       1,
       "",
       "msgctl: C:\\MAIL\\NONE\\MESSAGE.CTL: No such file or directory\n"},
      {{"bad\x1b[2Jname"}, 1, "", "msgctl: bad\\x1B[2Jname: No such file or directory\n"},
      // A dash alone is no option but a PATH.
      {{"-"}, 1, "", "msgctl: -: No such file or directory\n"},
      {{base.dir.path()}, 1, "", "msgctl: " + base.dir.path() + ": Is a directory\n"},
      {{}, 2, "", "msgctl: PATH missing\n" + usage},
      {{"--csv", base.ctl}, 2, "", "msgctl: unrecognized option '--csv'\n" + usage},
      {{"--csv\a"}, 2, "", "msgctl: unrecognized option '--csv\\x07'\n" + usage},
      {{base.ctl, base.ctl}, 2, "", "msgctl: one PATH only, not also '" + base.ctl + "'\n" + usage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.back());
    const auto r = base.run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err_start);
  }
}

// Where locks are mandatory (Windows), a read of MESSAGE.CTL while a poster
// holds its whole-file lock is refused; msgctl waits that out.
TEST(Msgctl, AReadRefusedAsByAPostersLockIsWaitedOut) {
  const Base base;
  platform::fault::disarm_all();
  platform::fault::arm(platform::fault::Call::kRead, 1, platform::fault::Action::kFail, EACCES);
  const std::string path = base.ctl;
  const std::string_view words[] = {path};
  std::string out;
  std::string err;
  const int status = msgctl::run(words, out, err);
  platform::fault::disarm_all();
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(err, "");
  EXPECT_NE(out.find("Message 1"), std::string::npos) << out;
}

// A read that is refused for good is given up after 20 waits of half a second.
TEST(Msgctl, AReadRefusedForGoodFailsAfterItsWaits) {
  const Base base;
  platform::fault::disarm_all();
  platform::fault::reset_counts();
  platform::fault::arm(platform::fault::Call::kRead, 1, platform::fault::Action::kFail, EACCES,
                       true);
  const std::string path = base.ctl;
  const std::string_view words[] = {path};
  std::string out;
  std::string err;
  const int status = msgctl::run(words, out, err);
  const long reads = platform::fault::calls(platform::fault::Call::kRead);
  platform::fault::disarm_all();
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "msgctl: " + path + ": Permission denied\n");
  EXPECT_EQ(reads, 21);
}

// A DOS path on a drive that has no directory is said as such, as the poster
// says it, not as a missing file. (On Windows such a drive is the Windows
// drive of that letter.)
TEST(Msgctl, ADriveWithoutItsDirectoryIsSaidSo) {
  const Base base;
  struct Case {
    std::vector<std::string> set_env;
    std::vector<std::string> unset_env;
    std::string err;
  };
  const Case cases[] = {
      {{}, {"DOSDRIVE_E"}, "msgctl: E:\\MAIL\\MESSAGE.CTL: DOSDRIVE_E is not set\n"},
      {{"DOSDRIVE_E="}, {}, "msgctl: E:\\MAIL\\MESSAGE.CTL: DOSDRIVE_E is empty\n"},
      {{"DOSDRIVE_E=" + base.dir.path()},
       {},
       "msgctl: E:\\MAIL\\MESSAGE.CTL: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    testsupport::RunOptions options;
    options.set_env = c.set_env;
    options.unset_env = c.unset_env;
    const auto r =
        testsupport::run({testsupport::bin_path("msgctl"), "E:\\MAIL\\MESSAGE.CTL"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// The texts of a header come from whoever wrote the message: a control
// character among them reaches the sysop's terminal as \xNN, never as a
// sequence that moves the cursor or clears the screen. The JSON form escapes
// them as JSON does.
TEST(MsgctlList, ControlCharactersOfAHeaderAreShownAsEscapes) {
  const std::string image = header_bytes({.number = 1,
                                          .sender = "Jo\x1b[2J",
                                          .addressee = "AN\rNA",
                                          .topic = std::string("Bell\a\x7f") + "\x81 end",
                                          .date = "\x1b]0;x\a",
                                          .time = "\b\b\b\b\b"});
  const msgctl::Listing text = msgctl::list(as_bytes(image), msgctl::Format::kText);
  EXPECT_EQ(text.text,
            "Message 1\n"
            "  Sender    : Jo\\x1B[2J\n"
            "  Addressee : AN\\x0DNA\n"
            "  Topic     : Bell\\x07\\x7F\x81 end\n"
            "  Date      : \\x1B]0;x\\x07\n"
            "  Time      : \\x08\\x08\\x08\\x08\\x08\n"
            "  Weekday   : 5 (Thursday)\n"
            "  Flags     : deleted 0, private 1, received 0\n");
  const msgctl::Listing json = msgctl::list(as_bytes(image), msgctl::Format::kJson);
  EXPECT_NE(json.text.find(R"("sender":"Jo\u001b[2J")"), std::string::npos) << json.text;
  // Every field full of control characters, each shown as four characters,
  // still fits the block.
  const auto escapes = [](std::size_t n) {
    std::string t;
    for (std::size_t i = 0; i < n; ++i)
      t += "\\x1B";
    return t;
  };
  const std::string full = header_bytes({.number = 2,
                                         .sender = std::string(30, '\x1b'),
                                         .addressee = std::string(30, '\x1b'),
                                         .topic = std::string(30, '\x1b'),
                                         .date = std::string(8, '\x1b'),
                                         .time = std::string(5, '\x1b')});
  EXPECT_EQ(msgctl::list(as_bytes(full), msgctl::Format::kText).text,
            "Message 2\n"
            "  Sender    : " +
                escapes(30) +
                "\n"
                "  Addressee : " +
                escapes(30) +
                "\n"
                "  Topic     : " +
                escapes(30) +
                "\n"
                "  Date      : " +
                escapes(8) +
                "\n"
                "  Time      : " +
                escapes(5) +
                "\n"
                "  Weekday   : 5 (Thursday)\n"
                "  Flags     : deleted 0, private 1, received 0\n");
}

TEST(Msgctl, APartialHeaderAtTheEndFailsAfterTheWholeOnesAreShown) {
  const Base base;
  testsupport::write_file(base.ctl, header_bytes({.number = 1}) + "partial");
  for (const bool json : {false, true}) {
    const auto r = json ? base.run({"--json", base.ctl}) : base.run({base.ctl});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, json ? "[\n" + kFirstJson + "\n]\n" : kFirstText);
    EXPECT_EQ(r.err, "msgctl: " + base.ctl + ": ends in a partial header of 7 bytes\n");
  }
}

// The file is read in pieces of 64 headers: a header and a partial one cut
// across pieces are listed as from the whole file, with a flush taking the
// listing as it comes or without; a flush that fails ends the reading.
TEST(Msgctl, AFileReadInPiecesIsListedAsAWhole) {
  const Base base;
  for (const std::size_t size :
       {std::size_t{64 * 128 - 1}, std::size_t{64 * 128}, std::size_t{64 * 128 + 1},
        std::size_t{3 * 64 * 128 + 5}, std::size_t{1000 * 128}}) {
    std::string image;
    for (int n = 1; image.size() < size; ++n)
      image += header_bytes({.number = n, .topic = "Topic " + std::to_string(n)});
    image.resize(size);
    testsupport::write_file(base.ctl, image);
    for (const bool json : {false, true}) {
      SCOPED_TRACE(std::to_string(size) + (json ? " --json" : ""));
      const msgctl::Listing listing =
          msgctl::list(as_bytes(image), json ? msgctl::Format::kJson : msgctl::Format::kText);
      std::vector<std::string_view> words;
      if (json) words.push_back("--json");
      words.push_back(base.ctl);
      std::string out;
      std::string err;
      EXPECT_EQ(msgctl::run(words, out, err), listing.trailing == 0 ? 0 : 1) << err;
      EXPECT_EQ(out, listing.text);
      std::string flowed;
      int flushes = 0;
      out.clear();
      err.clear();
      const int status = msgctl::run(words, out, err, [&](std::string& text) {
        ++flushes;
        flowed += text;
        text.clear();
        return true;
      });
      EXPECT_EQ(status, listing.trailing == 0 ? 0 : 1) << err;
      EXPECT_EQ(flowed + out, listing.text);
      // The listing is handed over once 64 KiB of it are gathered.
      if (listing.text.size() < 64 * 1024) {
        EXPECT_EQ(flushes, 0);
      } else if (listing.text.size() > 2 * 64 * 1024) {
        EXPECT_GT(flushes, 0);
      }
      if (listing.text.size() > 2 * 64 * 1024) {
        out.clear();
        err.clear();
        EXPECT_EQ(msgctl::run(words, out, err, [](std::string&) { return false; }), 1);
        EXPECT_EQ(err, "");
      }
    }
  }
}

// The listing flows while the file is read, in little memory: a file without
// end (/dev/zero, given by mistake) fills a pager at once, and msgctl ends
// when the pager has what it asked for, as a filter in a pipeline does.
TEST(Msgctl, AFileWithoutEndIsListedAsItIsRead) {
  const std::string zeros(64 * 128, '\0');
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "--json" : "text");
    testsupport::RunOptions options;
    options.timeout_seconds = 20;
    options.wrapper = {"/bin/sh", "-c", "\"$0\" \"$@\" | head -c 3000"};
    std::vector<std::string> argv = {testsupport::bin_path("msgctl")};
    if (json) argv.push_back("--json");
    argv.push_back("/dev/zero");
    const auto r = testsupport::run(argv, options);
    EXPECT_EQ(r.status, 0) << r.err;
    const msgctl::Listing listing =
        msgctl::list(as_bytes(zeros), json ? msgctl::Format::kJson : msgctl::Format::kText);
    EXPECT_EQ(r.out, listing.text.substr(0, 3000));
  }
}

// Whether the write that fails comes at the end or while the file is read (a
// listing of more than 64 KiB, here of 1000 headers).
TEST(Msgctl, AStandardOutputThatCannotBeWrittenFails) {
  const Base base;
  std::string many;
  for (int number = 1; number <= 1000; ++number)
    many += header_bytes({.number = number});
  const std::string big = base.dir.file("BIG.CTL");
  testsupport::write_file(big, many);
  testsupport::RunOptions options;
  options.wrapper = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full"};
  for (const std::string& path : {base.ctl, big}) {
    SCOPED_TRACE(path);
    const auto r = testsupport::run({testsupport::bin_path("msgctl"), path}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "msgctl: standard output: No space left on device\n");
  }
}

}  // namespace
