// hkamutil's bash completion: the script the build made, run by bash on the
// words of a command line in a directory of database files, and its tables
// held to what the parser accepts.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "hkamutil/cli.h"
#include "hkamutil/codepage.h"
#include "testsupport/testsupport.h"

namespace {

// What the completion offers for the words; the last one is being typed.
std::vector<std::string> complete(const std::string& dir, const std::vector<std::string>& words) {
  std::vector<std::string> argv = {"/bin/bash",
                                   "--norc",
                                   "--noprofile",
                                   "-c",
                                   "source \"$1\" && cd \"$2\" && COMP_WORDS=(\"${@:3}\") && "
                                   "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && _hkamutil && "
                                   "for w in \"${COMPREPLY[@]}\"; do printf '%s\\n' \"$w\"; done",
                                   "bash",
                                   HKAMUTIL_COMPLETION_FILE,
                                   dir};
  argv.insert(argv.end(), words.begin(), words.end());
  const testsupport::RunResult r = testsupport::run(argv);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> offered;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);)
    offered.push_back(line);
  std::sort(offered.begin(), offered.end());
  return offered;
}

using Words = std::vector<std::string>;

TEST(HkamutilCompletion, OffersCommandsOptionsValuesAndFiles) {
  testsupport::TempDir dir;
  for (const char* file : {"USER.CTL", "USER.IDX", "old.ctl", "notes.txt", "users.csv"})
    testsupport::write_file(dir.file(file), "");
  testsupport::make_dir(dir.file("sub"));

  Words all_commands;
  for (const hkamutil::CompletionCommand& command : hkamutil::completion_commands())
    all_commands.emplace_back(command.name);
  std::sort(all_commands.begin(), all_commands.end());
  const Words global = {"--help", "--kind", "--lock", "--no-lock", "--version"};

  struct Case {
    Words typed;  // after the program's name; the last word is being completed
    Words offered;
  };
  const Case cases[] = {
      {{""}, all_commands},
      {{"re"}, {"reorg", "repair"}},
      {{"--kind", "usermsg", "li"}, {"list"}},
      {{"--kind", ""}, {"user", "usermsg"}},
      {{"--kind", "u"}, {"user", "usermsg"}},
      {{"--k"}, {"--kind"}},
      {{"--"}, global},
      {{"check", "--"}, {"--help", "--kind", "--lock", "--no-lock", "--quiet", "--version"}},
      {{"add", "USER", "JO", "--l"}, {"--level", "--lock"}},
      {{"add", "--level", ""}, {}},
      {{"list", "USER", "--codepage", ""}, {"437", "850"}},
      {{"add", "USER", "JO", "--codepage", "8"}, {"850"}},
      {{"set", "USER", "JO", "--expert", ""}, {"0", "1"}},
      {{"set", "USER", "JO", "--banned", "1", "--more", ""}, {"0", "1"}},
      {{"add", "USER", "JO", "--banned", ""}, {}},  // add's --banned takes no value
      {{"add", "--level", "V", "U"}, {"USER"}},
      {{"list", ""}, {"USER", "old", "sub"}},
      {{"list", "U"}, {"USER"}},
      {{"stats", "--json", "o"}, {"old"}},
      {{"import", "USER", ""},
       {"-", "USER.CTL", "USER.IDX", "notes.txt", "old.ctl", "sub", "users.csv"}},
      {{"import", "USER", "us"}, {"users.csv"}},
      {{"backup", "USER", "o"}, {"old"}},
      {{"add", "USER", ""}, {}},
      {{"get", "USER", "JO", ""}, {}},
      {{"--", ""}, all_commands},
      {{"delete", "--", "-"}, {}},
  };
  for (const Case& c : cases) {
    std::string line = "hkamutil";
    for (const std::string& word : c.typed)
      line += " " + word;
    SCOPED_TRACE(line + "<TAB>");
    Words words = {"hkamutil"};
    words.insert(words.end(), c.typed.begin(), c.typed.end());
    EXPECT_EQ(complete(dir.path(), words), c.offered);
  }
}

// Every command and option that the completion offers is one the parser
// takes, with a value exactly where the completion expects one.
TEST(HkamutilCompletion, ItsTablesAreTheParsers) {
  for (const hkamutil::CompletionCommand& command : hkamutil::completion_commands()) {
    SCOPED_TRACE(std::string(command.name));
    const hkamutil::Parsed named = hkamutil::parse_command_line({command.name, "--help"});
    EXPECT_EQ(named.outcome, hkamutil::Outcome::kHelp);
    EXPECT_TRUE(named.command_named);
    for (const hkamutil::CompletionOption& option : command.options) {
      SCOPED_TRACE(std::string(option.name));
      const std::string with_value = std::string(option.name) + "=1";
      const std::string_view word = option.argument.empty() ? option.name : with_value;
      EXPECT_EQ(hkamutil::parse_command_line({command.name, word, "--help"}).outcome,
                hkamutil::Outcome::kHelp);
      if (!option.argument.empty()) {
        // Without its value the option takes the next word, or is refused.
        EXPECT_EQ(hkamutil::parse_command_line({command.name, option.name}).outcome,
                  hkamutil::Outcome::kUsageError);
      }
      // The values offered are those the command takes.
      EXPECT_TRUE(option.values.empty() || !option.argument.empty());
      for (const std::string_view value : option.values) {
        if (option.name == "--codepage") {
          EXPECT_TRUE(hkamutil::code_page_named(value).has_value()) << value;
        } else {
          // Built piece by piece: g++ 12's -Wrestrict misjudges "|" + std::string&& at -O2.
          std::string choices = "|";
          choices.append(option.argument).append("|");
          std::string wanted = "|";
          wanted.append(value).append("|");
          EXPECT_NE(choices.find(wanted), std::string::npos) << value;
        }
      }
      if (option.name == "--codepage") {
        EXPECT_EQ(option.values, (std::vector<std::string_view>{"437", "850"}));
      }
    }
  }
  for (const hkamutil::CompletionOption& option : hkamutil::completion_global_options()) {
    SCOPED_TRACE(std::string(option.name));
    const std::string word = std::string(option.name) + (option.argument.empty() ? "" : "=user");
    const hkamutil::Outcome outcome = hkamutil::parse_command_line({word, "list", "B"}).outcome;
    EXPECT_NE(outcome, hkamutil::Outcome::kUsageError);
  }
}

// Every command and option the parser takes is named in the command's --help,
// in the command's entry of the manual page and in docs/hkamutil.md, so that
// none is added that a sysop can only find by reading the code.
TEST(HkamutilCompletion, EveryCommandAndOptionIsInTheHelpAndTheDocs) {
  const std::string source = HELOMAT_SOURCE_DIR;
  const std::string page = testsupport::read_file(source + "/docs/man/hkamutil.1");
  const std::string guide = testsupport::read_file(source + "/docs/hkamutil.md");
  ASSERT_FALSE(page.empty());
  ASSERT_FALSE(guide.empty());
  const std::string help = hkamutil::help_text();
  const auto roff_of = [](const std::string& option_name) {
    std::string roff;  // as the page spells it, every - escaped
    for (const char c : option_name)
      roff += c == '-' ? std::string("\\-") : std::string(1, c);
    return roff;
  };
  for (const hkamutil::CompletionOption& option : hkamutil::completion_global_options()) {
    const std::string option_name(option.name);
    SCOPED_TRACE(option_name);
    EXPECT_NE(help.find("\n  " + option_name + " "), std::string::npos) << "not in --help";
    EXPECT_NE(page.find(roff_of(option_name)), std::string::npos) << "not in the manual page";
    EXPECT_NE(guide.find(option_name), std::string::npos) << "not in docs/hkamutil.md";
  }
  for (const hkamutil::CompletionCommand& command : hkamutil::completion_commands()) {
    const std::string name(command.name);
    SCOPED_TRACE(name);
    EXPECT_NE(help.find("\n  " + name + " "), std::string::npos);
    EXPECT_NE(guide.find("| `" + name + " "), std::string::npos) << "no row in Commands";
    // The command's entry: from its tag to the next one.
    const std::size_t entry_start = page.find("\n.BI " + name + " \"");
    ASSERT_NE(entry_start, std::string::npos) << "no entry in COMMANDS";
    const std::size_t entry_end = page.find("\n.TP\n", entry_start);
    const std::string entry = page.substr(entry_start, entry_end - entry_start);
    const hkamutil::Parsed named = hkamutil::parse_command_line({command.name, "--help"});
    const std::string command_help = hkamutil::command_help_text(named.invocation.command);
    for (const hkamutil::CompletionOption& option : command.options) {
      const std::string option_name(option.name);
      SCOPED_TRACE(option_name);
      EXPECT_NE(command_help.find(option_name), std::string::npos) << "not in --help";
      EXPECT_NE(entry.find(roff_of(option_name)), std::string::npos)
          << "not in the manual page's entry";
      EXPECT_NE(guide.find(option_name), std::string::npos) << "not in docs/hkamutil.md";
    }
  }
}

}  // namespace
