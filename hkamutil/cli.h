// The command line:
//
//   hkamutil [--kind user|usermsg] [--lock|--no-lock] COMMAND BASE [ARGS...]
//   hkamutil COMMAND --help
//   hkamutil --help | --version
//
// Options are GNU-style long options, "--name VALUE" or "--name=VALUE"; they
// may stand anywhere after the program's name, and "--" ends them, so that a
// NAME beginning with "-" can be given. An option given twice takes its last
// value. Each command takes only its own options besides the global ones.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hkamutil/base.h"

namespace hkamutil {

enum class Command {
  kCreate,
  kAdd,
  kImport,
  kGet,
  kFind,
  kDelete,
  kUndelete,
  kReorg,
  kRepair,
  kList,
  kCheck,
  kStats,
  kSet,
  kBackup,
};

struct Invocation {
  Kind kind = Kind::kUser;
  std::optional<bool> lock;  // --lock or --no-lock, when given
  Command command = Command::kCreate;
  std::vector<std::string> operands;  // BASE and what follows it
  // The command's options as given: "--level" with its value, "--all" with
  // none. The last occurrence of an option wins.
  std::vector<std::pair<std::string, std::optional<std::string>>> options;

  bool has(std::string_view option) const;
  std::optional<std::string> value(std::string_view option) const;
  // Whether the command takes the record manager's locks.
  bool locking() const;
};

enum class Outcome {
  kRun,         // the invocation is complete
  kHelp,        // show the help (of `command` when one was named) on stdout
  kVersion,     // show the version on stdout
  kUsageError,  // show `message` and the usage on stderr, exit 2
};

// Where in the words an operand or an option's value was found: a whole
// word, or the part of one after the "=" that follows an option's name. An
// option without a value is found at its own word.
struct WordSource {
  std::size_t word = 0;
  bool after_equals = false;
};

struct Parsed {
  Outcome outcome = Outcome::kUsageError;
  Invocation invocation;
  bool command_named = false;
  std::string message;
  // One for each of invocation.operands and invocation.options.
  std::vector<WordSource> operand_sources;
  std::vector<WordSource> option_sources;
};

// Parses the words after the program's name. Checks the words only, not what
// the values mean: that is each command's business.
Parsed parse_command_line(const std::vector<std::string_view>& words);

// Where the words of a command line are the board's bytes and the same words
// as typed (`typed`, UTF-8) come apart, as on Windows: puts in the invocation
// of a command given --codepage, which reads its texts as UTF-8, NAME and
// the options' values as typed. BASE and the other operands are paths and
// stay the board's bytes. Returns, for each word, whether it was so taken
// (none without --codepage, or when the parse did not succeed).
std::vector<bool> take_typed_texts(Parsed& parsed, const std::vector<std::string_view>& typed);

// True for commands that change the files.
bool writes(Command command);

// The words a shell's completion offers, from the tables the parser reads, so
// that it always matches the tool: the global options and each command with
// its operands' names and its own options. `argument` names an option's value
// ("C", "user|usermsg"), empty for an option without one; `values` are the
// values to offer for it: the choices of an argument such as "0|1", the code
// pages of --codepage, none for a value of the user's own.
struct CompletionOption {
  std::string_view name;
  std::string_view argument;
  std::vector<std::string_view> values;
};
struct CompletionCommand {
  std::string_view name;
  std::string operands;  // the operands' names: "BASE NAME"
  std::vector<CompletionOption> options;
};
std::vector<CompletionOption> completion_global_options();
std::vector<CompletionCommand> completion_commands();

// The texts of --help, COMMAND --help, --version, and the usage that follows a
// usage error.
std::string help_text();
std::string command_help_text(Command command);
std::string version_text();
std::string usage_text(std::optional<Command> command);

}  // namespace hkamutil
