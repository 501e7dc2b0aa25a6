// Parsing the command line, and the help texts laid out as the manual page is.

#include "hkamutil/cli.h"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "hkamutil/codepage.h"
#include "platform/platform.h"

namespace hkamutil {
namespace {

// One option of a command. The parser, the help and the shell completion all read this table, so
// an option added here is known to all three at once.
struct OptionEntry {
  // Kept with its two dashes, because the parser and Invocation::has() compare the name whole.
  std::string_view name;      // "--level"
  // Emptiness is what tells take_option() not to take a value. A "|" in the text, as in "0|1",
  // also makes completion_option() offer the parts as values.
  std::string_view argument;  // "C"; empty for an option without a value
  std::string_view help;
};

// What an operand is: a path (BASE, FILE, DEST), which stays the board's
// bytes, or a text (NAME), which --codepage reads as typed.
enum class OperandUse { kPath, kText };

// One operand a command requires. The position in the command's list decides which word fills it,
// so the order here is the order on the command line.
struct OperandEntry {
  std::string_view name;  // as usage errors and the completion show it
  OperandUse use;
};

// The CommandEntry spans only point at these arrays, so the arrays must live as long as kCommands;
// at namespace scope they do.
constexpr OperandEntry kBaseOperand[] = {{"BASE", OperandUse::kPath}};
// NAME is the one operand marked as text, so take_typed_texts() replaces it and leaves every other
// operand as it came.
constexpr OperandEntry kBaseAndName[] = {{"BASE", OperandUse::kPath}, {"NAME", OperandUse::kText}};
constexpr OperandEntry kBaseAndFile[] = {{"BASE", OperandUse::kPath}, {"FILE", OperandUse::kPath}};
constexpr OperandEntry kBaseAndDest[] = {{"BASE", OperandUse::kPath}, {"DEST", OperandUse::kPath}};

// All that is known of one command. The entries are filled by position, so moving a field here
// means moving it in every row of kCommands.
struct CommandEntry {
  Command command;
  std::string_view name;
  // The exact number of operands: check_operands() refuses both fewer and more, so an optional
  // operand cannot be expressed.
  std::span<const OperandEntry> operands;  // in order
  // Starts with the command's name and has no newline at its end; help and usage errors put the
  // program name and global options before it and add the line end themselves.
  std::string_view synopsis;
  std::span<const OptionEntry> options;
  // Each text ends with its own newline, since command_help_text() starts the next section
  // directly after it.
  std::string_view description;
  // Written without a newline at the end and without indentation; command_help_text() splits it at
  // the newlines and indents each line.
  std::string_view status;
};

// The numeric limits and lengths in these help texts are only words for the reader; nothing in the
// parser enforces them.
constexpr OptionEntry kAddOptions[] = {
    {"--level", "C", "the access level letter, USER_PRIVEL (user databases)"},
    {"--caller-no", "N", "the caller number (the key of a usermsg database)"},
    {"--deleted", "", "store the record marked deleted"},
    {"--banned", "", "mark the record banned: delete refuses it"},
    {"--home", "TEXT", "USER_HOME, at most 30 characters (user databases)"},
    {"--phone", "TEXT", "USER_PHONE, at most 10 characters (user databases)"},
    {"--no-reuse", "", "take over only a deleted record on the key's probe sequence"},
    {"--any-name", "", "take a name that a board cannot match"},
    {"--codepage", "CP", "read texts given in UTF-8 through DOS code page 437 or 850"},
};
constexpr OptionEntry kImportOptions[] = {
    {"--no-reuse", "", "take over only a deleted record on the key's probe sequence"},
    {"--any-name", "", "take names that a board cannot match"},
    {"--json", "", "FILE is JSON: an array of objects, or one object a line"},
    {"--codepage", "CP", "read texts through DOS code page 437 or 850"},
};
constexpr OptionEntry kGetOptions[] = {
    {"--caller-no", "N", "the binary key (usermsg databases, where it is needed)"},
    {"--json", "", "show the record as a JSON object"},
    {"--with-passwords", "", "show the password too"},
    {"--codepage", "CP", "show texts through DOS code page 437 or 850"},
};
// Listing an option here only permits it. That find is given --hash and --caller-no is not tested
// by the parser, which takes "find BASE" as complete.
constexpr OptionEntry kFindOptions[] = {
    {"--hash", "H", "the hash code, decimal or 0x hexadecimal"},
    {"--caller-no", "N", "the caller number the record must hold"},
    {"--json", "", "show the record as a JSON object"},
    {"--with-passwords", "", "show the password too"},
    {"--codepage", "CP", "show texts through DOS code page 437 or 850"},
};
constexpr OptionEntry kListOptions[] = {
    {"--all", "", "show deleted records too"},
    {"--level", "C", "only records of this level (the byte exactly, case included)"},
    {"--name", "PATTERN", "only names matching a shell pattern; a to z match A to Z"},
    {"--json", "", "a JSON array of objects, one a line"},
    {"--csv", "", "CSV with a header row"},
    {"--all-fields", "", "CSV: every field of the JSON object, in its order"},
    {"--with-passwords", "", "with --json or --csv: the password too, last"},
    {"--codepage", "CP", "show texts through DOS code page 437 or 850"},
};
// The same name can differ between commands: --banned is a plain flag for add but takes 0 or 1
// here. That works because take_option() looks only in the table of the command already named.
constexpr OptionEntry kSetOptions[] = {
    {"--level", "C", "USER_PRIVEL, one character (empty: the zero byte)"},
    {"--banned", "0|1", "the banned flag"},
    {"--caller-no", "N", "USER_CALLER_NO; in a usermsg database the key"},
    {"--home", "TEXT", "USER_HOME, at most 30 characters"},
    {"--phone", "TEXT", "USER_PHONE, at most 10 characters"},
    {"--password", "TEXT", "USER_PASSWORD, at most 20 characters: other users see it (ps)"},
    {"--password-stdin", "", "USER_PASSWORD from a line of standard input, unseen"},
    {"--first-date", "TEXT", "USER_FIRST_DATE, at most 8 characters"},
    {"--first-time", "TEXT", "USER_FIRST_TIME, at most 5 characters"},
    {"--last-date", "TEXT", "USER_LAST_DATE, at most 8 characters"},
    {"--last-time", "TEXT", "USER_LAST_TIME, at most 5 characters"},
    {"--credit", "N", "USER_CREDIT, 0 to 65535"},
    {"--charges", "N", "USER_CHARGES, 0 to 65535"},
    {"--times-on", "N", "USER_TIMES_ON, 0 to 65535"},
    {"--expert", "0|1", "the expert flag"},
    {"--more", "0|1", "the more flag"},
    {"--calls", "N", "USER_CALLS, 0 to 65535"},
    {"--accum-time", "N", "USER_ACCUM_TIME, 0 to 65535"},
    {"--protocol", "C", "USER_PROTOCOL, one character (empty: the zero byte)"},
    {"--screen-length", "N", "USER_SCREEN_LGTH, 0 to 65535"},
    {"--upload-k", "N", "USER_UPLOAD_K, 0 to 65535"},
    {"--upload-files", "N", "USER_UPLOAD_FILES, 0 to 65535"},
    {"--download-k", "N", "USER_DNLOAD_K, 0 to 65535"},
    {"--download-files", "N", "USER_DNLOAD_FILES, 0 to 65535"},
    {"--prior-read", "N", "USER_MSG_PRIOR_READ, 0 to 65535 (usermsg databases)"},
    {"--highest-read", "N", "USER_MSG_HIGHEST_READ, 0 to 65535 (usermsg databases)"},
    {"--codepage", "CP", "read texts given in UTF-8 through DOS code page 437 or 850"},
};
constexpr OptionEntry kCheckOptions[] = {
    {"--quiet", "", "print only the summary line"},
};
constexpr OptionEntry kStatsOptions[] = {
    {"--json", "", "show the figures as a JSON object"},
};

// Shared by get and find, so a change to the exit status of one of them needs a text of its own.
constexpr std::string_view kNotFoundStatus =
    "0 found and shown; 1 not found, or found deleted (the message says which);\n"
    "2 usage error; 3 the files cannot be opened or read.";

// The one table behind parsing, command help and completion. The size is stated by hand: a count
// larger than the rows would leave an entry with an empty name, which find_command() would match
// for an empty word. The short list in help_text() is separate and needs its own line for a new
// command.
constexpr std::array<CommandEntry, 14> kCommands = {{
    {Command::kCreate,
     "create",
     kBaseOperand,
     "create BASE",
     {},
     "Creates BASE.CTL and BASE.IDX: an empty database with 503 index slots.\n"
     "An existing file is never overwritten.\n",
     "0 created; 1 refused, a file exists; 2 usage error;\n3 cannot create or open the files."},
    {Command::kAdd, "add", kBaseAndName,
     "add BASE NAME\n"
     "         [--level C] [--caller-no N] [--deleted] [--banned] [--home TEXT]\n"
     "         [--phone TEXT] [--no-reuse] [--any-name] [--codepage CP]",
     kAddOptions,
     "Adds one record under the key NAME. The record is all zero bytes but the\n"
     "fields given; in a user database USER_NAME is NAME as typed (at most 30\n"
     "characters). In a usermsg database NAME is the text whose hash indexes the\n"
     "record and --caller-no its key; --level, --home and --phone are refused.\n"
     "A text longer than its field is refused, never cut, and so is a name that\n"
     "a board cannot match (a blank at either end, two blanks in a row, a\n"
     "control character) unless --any-name is given.\n",
     "0 added; 1 a live record holds the key, the database is full, or the\n"
     "files are of the other kind or look swapped (nothing added); 2 usage\n"
     "error, or a text longer than its field; 3 the files cannot be opened,\n"
     "read or written, or the index is damaged (not full)."},
    {Command::kImport, "import", kBaseAndFile,
     "import BASE FILE|-\n"
     "         [--json] [--no-reuse] [--any-name] [--codepage CP]",
     kImportOptions,
     "Adds one record for each row of a CSV file (- reads standard input), in\n"
     "order, or for each object of JSON (--json: an array, or one object a\n"
     "line). The header row or the members name the fields as list --json\n"
     "does: name (required), and any other field of the record (record and\n"
     "hash_code are ignored). Flags are 0 or 1, an empty cell is a field not\n"
     "given, and text is taken as the bytes stand. Every row is checked before\n"
     "anything is added: one bad field refuses the whole import. A name that a\n"
     "board cannot match (a blank at either end, two blanks in a row, a\n"
     "control character) is refused unless --any-name is given.\n",
     "0 all added and kept; 1 some rows refused, or their deleted records\n"
     "taken over by later rows, each named on standard error, or the files\n"
     "are of the other kind or look swapped (nothing added); 2 usage error,\n"
     "or a bad file or field (nothing added); 3 the files cannot be opened,\n"
     "read or written, or the index is damaged (not full)."},
    {Command::kGet, "get", kBaseAndName,
     "get BASE NAME [--caller-no N]\n"
     "         [--json] [--with-passwords] [--codepage CP]",
     kGetOptions,
     "Shows the record stored under the key NAME, compared without regard to\n"
     "the case of a to z. In a usermsg database NAME is the hashed text and\n"
     "--caller-no the key.\n",
     kNotFoundStatus},
    {Command::kFind, "find", kBaseOperand,
     "find BASE --hash H --caller-no N\n"
     "         [--json] [--with-passwords] [--codepage CP]",
     kFindOptions,
     "Shows the record indexed under the hash code H that holds the caller\n"
     "number N, without its name.\n",
     kNotFoundStatus},
    {Command::kDelete,
     "delete",
     kBaseAndName,
     "delete BASE NAME",
     {},
     "Marks the record stored under NAME deleted; it stays in the files until\n"
     "an add takes its space over. A banned record is refused. Records of a\n"
     "usermsg database cannot be deleted.\n",
     "0 deleted; 1 not found, banned, or a usermsg database (it says which);\n"
     "2 usage error; 3 the files cannot be opened, read or written."},
    {Command::kUndelete,
     "undelete",
     kBaseAndName,
     "undelete BASE NAME",
     {},
     "Makes the deleted record stored under NAME live again.\n",
     "0 live now; 1 not found, or a usermsg database; 2 usage error;\n"
     "3 the files cannot be opened, read or written."},
    {Command::kReorg,
     "reorg",
     kBaseOperand,
     "reorg BASE",
     {},
     "Rebuilds the index at its present size, leaving out dead slots, or at\n"
     "the next size when the adds could not expand it (no room for BASE.NDX).\n"
     "The former index is kept as BASE.BAK. The files are checked first: on any\n"
     "problem nothing is changed (use repair). A rebuild that fails leaves\n"
     "BASE.IDX as it was.\n",
     "0 rebuilt; 1 check finds problems, nothing changed; 2 usage error; 3 the\n"
     "files cannot be opened or locked, or the rebuild failed."},
    {Command::kRepair,
     "repair",
     kBaseOperand,
     "repair BASE",
     {},
     "Brings a database that check faults back to clean from its data file,\n"
     "which holds every record whole: a part record at the end is copied to\n"
     "BASE.CUT and cut off, wrong hash codes are set, a second live record of a\n"
     "key is marked deleted, and the index is rebuilt with every record in it.\n"
     "The former index is kept as BASE.BAK. One line per mend, then a summary.\n",
     "0 clean now; 1 something could not be mended (named), BASE.CUT exists, or\n"
     "the files are of the other kind or look swapped (nothing changed); 2 usage\n"
     "error; 3 the files cannot be opened, read, written or locked."},
    {Command::kList, "list", kBaseOperand,
     "list BASE\n"
     "         [--all] [--level C] [--name PATTERN] [--json|--csv [--all-fields]]\n"
     "         [--with-passwords] [--codepage CP]",
     kListOptions,
     "Shows the live records in data-file order, read straight from BASE.CTL,\n"
     "or those of one level or with a name matching a pattern (*, ?, [...]).\n",
     "0 listed; 2 usage error; 3 the files cannot be opened or read."},
    {Command::kCheck, "check", kBaseOperand, "check BASE [--quiet]", kCheckOptions,
     "Reads both files and reports each problem on one line, naming the slot\n"
     "(slot n lies at index byte 6n) or the record; changes nothing. The first\n"
     "100 problems are shown. A summary line ends the report: \"clean: R records,\n"
     "S slots\", or the number of problems, those an interrupted write left and\n"
     "those that are damage, and a pointer to repair. Files of the other kind\n"
     "(a usermsg database without --kind usermsg, or a user one with it) and\n"
     "BASE.CTL and BASE.IDX under each other's names are named as such,\n"
     "without problem lines.\n",
     "0 no problem found; 1 problems found, files of the other kind, or swapped\n"
     "files; 2 usage error; 3 the files cannot be opened or read."},
    {Command::kStats, "stats", kBaseOperand, "stats BASE [--json]", kStatsOptions,
     "Shows the number of slots and records, the live, deleted and dead\n"
     "entries, the fill of the index and the mean and longest probe.\n",
     "0 shown; 1 the files are of the other kind or look swapped (nothing\n"
     "shown); 2 usage error; 3 the files cannot be opened or read, or the\n"
     "index holds no hash slot."},
    {Command::kSet, "set", kBaseAndName,
     "set BASE NAME\n"
     "         --FIELD VALUE... [--password-stdin] [--caller-no N] [--codepage CP]",
     kSetOptions,
     "Changes fields of the live record stored under NAME, in place, holding the\n"
     "database's locks from the read to the write. The key, the deleted flag and\n"
     "the hash code are never changed. A usermsg record is found by NAME with\n"
     "--caller-no and takes --banned, --prior-read and --highest-read. Every\n"
     "value is checked first: nothing is written unless all are good.\n"
     "A password given as --password TEXT is seen by every user of the machine\n"
     "while set runs (ps) and is kept in the shell's history: give\n"
     "--password-stdin instead, which reads it from the first line of standard\n"
     "input (printf '%s\\n' \"$PW\" | hkamutil set ...), or asks for it with\n"
     "echo off when standard input is a terminal.\n",
     "0 changed; 1 no live record holds the key, or the files are of the\n"
     "other kind or look swapped (nothing changed); 2 usage error, or a bad\n"
     "value; 3 the files cannot be opened, read or written, or the locks are\n"
     "held."},
    {Command::kBackup,
     "backup",
     kBaseAndDest,
     "backup BASE DEST",
     {},
     "Copies BASE.CTL and BASE.IDX to DEST.CTL and DEST.IDX while holding the\n"
     "database's locks, so that the copy is consistent while nodes run. Each copy\n"
     "is written as DEST.CTL.tmp or DEST.IDX.tmp and renamed when complete; an\n"
     "existing file is never overwritten. Ctrl-C during the copy removes what\n"
     "it wrote.\n",
     "0 copied; 1 a file of DEST exists, nothing written; 2 usage error; 3 the\n"
     "files cannot be opened, read or written, or the locks are held."},
}};

// Ends with a newline, so that help_text() and usage_text() can append to it directly.
constexpr std::string_view kSynopsis =
    "Usage: hkamutil [--kind user|usermsg] [--lock|--no-lock] COMMAND BASE [ARGS...]\n"
    "       hkamutil COMMAND --help\n"
    "       hkamutil --help | --version\n";

// These options stand in no OptionEntry table. A new one has to be added here, in take_option()
// and in completion_global_options().
constexpr std::string_view kGlobalOptions =
    "  --kind user     a user database: 176-byte records keyed by name (the default)\n"
    "  --kind usermsg  a usermsg database: 16-byte records keyed by caller number\n"
    "  --lock          take the database's locks also for commands that only read\n"
    "  --no-lock       take no locks, also for commands that write\n"
    "  --help          show this help, or a command's help after its name, and exit\n"
    "  --version       show the version and exit\n";

// Matches the whole name, case included, with no abbreviations. The null result is what
// take_operand() turns into "unknown command"; a pointer into the constant table stays valid for
// the whole run.
const CommandEntry* find_command(std::string_view name) {
  for (const CommandEntry& entry : kCommands) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

// The reverse lookup, for a Command already known to be valid. It returns a reference, so callers
// need no null test.
const CommandEntry& entry_of(Command command) {
  for (const CommandEntry& entry : kCommands) {
    if (entry.command == command) return entry;
  }
  // Reached only for a value without a row in the table; the first row, create, stands in so that
  // there is something to refer to.
  return kCommands[0];
}

// Looks only among the command's own options. A command with none, such as create, has an empty
// span and gets null for each name.
const OptionEntry* find_option(const CommandEntry& entry, std::string_view name) {
  for (const OptionEntry& option : entry.options) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

// Fills up with blanks to the width, counted in bytes, and never cuts: padded("--quiet", 16) adds
// 9 blanks, while a text longer than the width comes back unchanged and pushes what follows to the
// right.
std::string padded(std::string_view text, std::size_t width) {
  std::string line(text);
  if (line.size() < width) line.append(width - line.size(), ' ');
  return line;
}

// Parses the words; the outcome's message says what is wrong.
class Parser {
 public:
  // Keeps a reference to the words, not a copy, so they must outlive the parser. The result holds
  // its own strings and does not depend on them.
  explicit Parser(const std::vector<std::string_view>& words) : words_(words) {}

  // Walks the words once from left to right and stops at the first error or at --help or
  // --version, whichever comes first: "add --bogus --help" is an error, "add --help --bogus" shows
  // the help. Meant to be called once per Parser, as command_, operands_only_ and parsed_ are not
  // reset.
  Parsed parse() {
    for (at_ = 0; at_ < words_.size(); ++at_) {
      const std::string_view word = words_[at_];
      // A lone "-" counts as an operand, since import uses it for standard input. An empty word is
      // one too, and so is everything after "--", even a word that looks like an option.
      if (operands_only_ || word == "-" || !word.starts_with("--")) {
        // Single-dash words such as "-x" end up in this branch because they lack the second dash;
        // they are refused rather than taken as a file or name. To pass a name that begins with a
        // dash, put "--" before it.
        if (word.starts_with("-") && word != "-" && !operands_only_) {
          return error("unrecognized option '" + std::string(word) + "'");
        }
        // On false the message is already in parsed_, so it is returned as it stands.
        if (!take_operand(word)) return parsed_;
        continue;
      }
      if (word == "--") {
        // Holds for the rest of the line. The command itself may still follow, as in "-- get BASE
        // NAME", because take_operand() takes the first operand as the command.
        operands_only_ = true;
        continue;
      }
      if (!take_option(word)) return parsed_;
      // Returns before the operands are counted, so that "add --help" works without BASE and NAME.
      // If a command came first, command_named is already set and tells the two kinds of help
      // apart.
      if (parsed_.outcome == Outcome::kHelp || parsed_.outcome == Outcome::kVersion) {
        return parsed_;
      }
    }
    // Must come before check_operands(), which follows command_ without testing it.
    if (command_ == nullptr) return error("no command given");
    return check_operands();
  }

 private:
  // Leaves whatever was parsed before the error in parsed_; only the outcome tells that it is not
  // to be run.
  Parsed& error(std::string message) {
    parsed_.outcome = Outcome::kUsageError;
    parsed_.message = std::move(message);
    return parsed_;
  }
  // Lets the bool steps record an error and return false in one statement.
  bool fail(std::string message) {
    error(std::move(message));
    return false;
  }

  // The first operand names the command, and all later ones are kept as they come. Surplus
  // operands are not refused here but counted at the end by check_operands().
  bool take_operand(std::string_view word) {
    if (command_ == nullptr) {
      command_ = find_command(word);
      if (command_ == nullptr) {
        return fail("unknown command '" + std::string(word) + "'");
      }
      // Invocation::command holds some value even when no command was given, so command_named
      // records that this one was really typed.
      parsed_.invocation.command = command_->command;
      parsed_.command_named = true;
      return true;
    }
    parsed_.invocation.operands.emplace_back(word);
    // Pushed together with the operand so that both lists keep the same indices;
    // take_typed_texts() pairs them by position.
    parsed_.operand_sources.push_back({at_, false});
    return true;
  }

  // The value of an option: after "=", or the next word.
  bool option_value(std::string_view name, std::optional<std::string_view> inline_value,
                    std::string& value) {
    // An empty text after "=" is a value as well: "--level=" yields an empty string, which set
    // documents as the zero byte, and does not take the next word.
    if (inline_value) {
      value = std::string(*inline_value);
      return true;
    }
    // Only the end of the line counts as a missing value.
    if (at_ + 1 >= words_.size()) {
      return fail("option '" + std::string(name) + "' needs a value");
    }
    // Advances at_, so parse() does not see the value again as a word of its own. The word is
    // taken whatever it looks like: "--home --banned" sets the home to "--banned".
    value = std::string(words_[++at_]);
    return true;
  }

  // Tries the global options first and then those of the command, and stores the result in
  // parsed_. False means that an error is recorded there.
  bool take_option(std::string_view word) {
    std::string_view name = word;
    std::optional<std::string_view> inline_value;
    // Splits at the first "=" only, so a value may contain more of them: "--home=a=b" gives the
    // name "--home" and the value "a=b".
    if (const std::size_t equals = word.find('='); equals != std::string_view::npos) {
      name = word.substr(0, equals);
      inline_value = word.substr(equals + 1);
    }
    // --help and --version end the parsing: the words after them do not matter.
    if (name == "--help" || name == "--version") {
      if (inline_value) return fail("option '" + std::string(name) + "' takes no value");
      parsed_.outcome = name == "--help" ? Outcome::kHelp : Outcome::kVersion;
      return true;
    }
    if (name == "--lock" || name == "--no-lock") {
      if (inline_value) return fail("option '" + std::string(name) + "' takes no value");
      // When both are given the last one wins. With neither, the optional stays empty and
      // Invocation::locking() decides by the command.
      parsed_.invocation.lock = name == "--lock";
      return true;
    }
    // The global options are matched before any command's table, so they may stand before or after
    // the command, as long as no "--" precedes them.
    if (name == "--kind") {
      std::string value;
      if (!option_value(name, inline_value, value)) return false;
      if (value == "user") {
        parsed_.invocation.kind = Kind::kUser;
      } else if (value == "usermsg") {
        parsed_.invocation.kind = Kind::kUserMsg;
      } else {
        return fail("--kind must be user or usermsg, not '" + value + "'");
      }
      return true;
    }
    // Before the command there is no table to look in, so "--level C add" fails as unrecognized: a
    // command's options have to follow its name.
    const OptionEntry* option = command_ == nullptr ? nullptr : find_option(*command_, name);
    if (option == nullptr) {
      // Chooses the more helpful message: "add --hash" says that --hash does not apply to add,
      // while a name found in no table is unrecognized.
      if (command_ != nullptr && find_any_option(name)) {
        return fail("option '" + std::string(name) + "' does not apply to " +
                    std::string(command_->name));
      }
      return fail("unrecognized option '" + std::string(name) + "'");
    }
    if (option->argument.empty()) {
      if (inline_value) return fail("option '" + std::string(name) + "' takes no value");
      parsed_.invocation.options.emplace_back(std::string(name), std::nullopt);
      // A flag has no value to replace, but its source is still recorded: without it, each later
      // option would be paired with the wrong word.
      parsed_.option_sources.push_back({at_, false});
      return true;
    }
    std::string value;
    if (!option_value(name, inline_value, value)) return false;
    parsed_.invocation.options.emplace_back(std::string(name), std::move(value));
    // Must follow option_value(), which may have moved at_. With --level as word 3, "--level C"
    // records word 4 and false, and "--level=C" records word 3 and true.
    parsed_.option_sources.push_back({at_, inline_value.has_value()});
    return true;
  }

  // Serves only to choose an error message; it says nothing about whether the command at hand
  // takes the option.
  static bool find_any_option(std::string_view name) {
    for (const CommandEntry& entry : kCommands) {
      if (find_option(entry, name) != nullptr) return true;
    }
    return false;
  }

  // Compares the count alone; whether a path exists or a name fits is not looked at. For "add
  // BASE" one operand is given and two are wanted, so wanted[1] yields "add: NAME missing".
  Parsed& check_operands() {
    const std::span<const OperandEntry> wanted = command_->operands;
    const std::vector<std::string>& given = parsed_.invocation.operands;
    if (given.size() < wanted.size()) {
      return error(std::string(command_->name) + ": " + std::string(wanted[given.size()].name) +
                   " missing");
    }
    if (given.size() > wanted.size()) {
      // The first surplus word has the index wanted.size(): in "delete B N X" that is 2, so the
      // message names X.
      return error(std::string(command_->name) + ": unexpected operand '" + given[wanted.size()] +
                   "'");
    }
    // The only place where the parser sets kRun. It promises a known command, options which that
    // command lists and the right number of operands; option values other than that of --kind are
    // still unchecked text.
    parsed_.outcome = Outcome::kRun;
    return parsed_;
  }

  const std::vector<std::string_view>& words_;
  // The index of the word being read. option_value() moves it on as well, so after a value it no
  // longer points at the option's name.
  std::size_t at_ = 0;
  bool operands_only_ = false;
  // Null until the first operand has been matched; from then on it points into kCommands.
  const CommandEntry* command_ = nullptr;
  Parsed parsed_;
};

}  // namespace

// The name is given with its dashes, as in "--json". True for a flag as well as for an option with
// a value.
bool Invocation::has(std::string_view option) const {
  for (const auto& [name, value] : options) {
    if (name == option) return true;
  }
  return false;
}

// Of a repeated option the last value counts: "--level A --level B" gives B. The result is empty
// both for an option not given and for a flag, so use has() to ask about flags.
std::optional<std::string> Invocation::value(std::string_view option) const {
  std::optional<std::string> last;
  for (const auto& [name, value] : options) {
    if (name == option) last = value;
  }
  return last;
}

// An explicit --lock or --no-lock overrides the command's own default, also for commands that
// write. Without either, list takes no locks while add and backup do.
bool Invocation::locking() const {
  // A backup reads under the locks that writers take, to copy no add half done.
  return lock.value_or(writes(command) || command == Command::kBackup);
}

// Decides the default locking, so a new command that changes a database must be listed here. The
// default branch keeps the compiler from reminding you of a missing case.
bool writes(Command command) {
  switch (command) {
    case Command::kCreate:
    case Command::kAdd:
    case Command::kImport:
    case Command::kDelete:
    case Command::kUndelete:
    case Command::kReorg:
    case Command::kRepair:
    case Command::kSet:
      return true;
    default:
      return false;
  }
}

Parsed parse_command_line(const std::vector<std::string_view>& words) {
  return Parser(words).parse();
}

// Replaces option values and NAME by their typed forms, for use with --codepage. typed must hold
// the same words in the same order as those given to parse_command_line(), as the sources are
// indices into that list. The result marks, word by word, which typed forms were used.
std::vector<bool> take_typed_texts(Parsed& parsed, const std::vector<std::string_view>& typed) {
  std::vector<bool> taken(typed.size(), false);
  Invocation& invocation = parsed.invocation;
  // Without --codepage, or when there is nothing to run, the texts stay as parsed and every mark
  // is false.
  if (parsed.outcome != Outcome::kRun || !invocation.has("--codepage")) return taken;
  const auto take = [&](const WordSource& source, std::string& text) {
    // A word with no typed counterpart keeps the text it has, and is not marked.
    if (source.word >= typed.size()) return;
    // For a value given as "--home=TEXT" the typed word still carries the option's name, which has
    // to come off first. Should there be no "=", npos + 1 wraps to 0 and the word is kept whole.
    std::string_view form = typed[source.word];
    // The option's name before the "=" is ASCII, the same in both forms.
    if (source.after_equals) form.remove_prefix(form.find('=') + 1);
    text.assign(form);
    taken[source.word] = true;
  };
  // Values of all options are replaced, repeated ones included; flags are passed over because they
  // hold no value. Both lengths bound the loop, so lists of unequal length are not read past their
  // end.
  for (std::size_t i = 0; i < invocation.options.size() && i < parsed.option_sources.size(); ++i) {
    if (invocation.options[i].second) take(parsed.option_sources[i], *invocation.options[i].second);
  }
  // NAME, the operand that is a text; BASE, FILE and DEST are paths.
  const std::span<const OperandEntry> operands = entry_of(invocation.command).operands;
  // For "add BASE NAME" position 0 is a path and is left alone, and position 1 is a text and is
  // taken.
  for (std::size_t at = 0; at < operands.size() && at < invocation.operands.size() &&
                           at < parsed.operand_sources.size();
       ++at) {
    if (operands[at].use == OperandUse::kText) {
      take(parsed.operand_sources[at], invocation.operands[at]);
    }
  }
  return taken;
}

std::string help_text() {
  std::string text(kSynopsis);
  text +=
      "\nLooks after a database of the HKAM record manager: the data file BASE.CTL\n"
      "and its index BASE.IDX, such as the board's user database USER.CTL with\n"
      "USER.IDX. ";
  // On Windows a DOS path is a Windows path.
  text += platform::host_system() == platform::HostSystem::kWindows
              ? "BASE is a Windows path, which is a DOS path too (C:\\ZQ\\USER).\n"
              : "BASE is a host path (/srv/bbs/USER) or a DOS path (C:\\ZQ\\USER).\n";
  text += "\nCommands:\n";
  // Shorter usages than the synopses in kCommands, kept by hand, so a new command needs a line
  // here too or the general help will not show it.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kSummaries = {{
      {"create BASE", "make a new, empty database"},
      {"add BASE NAME [FIELDS...]", "add one record"},
      {"import BASE FILE|-", "add a record per CSV row or JSON object"},
      {"get BASE NAME", "show the record stored under a key"},
      {"find BASE --hash H --caller-no N", "show a record found by hash code"},
      {"delete BASE NAME", "mark a record deleted"},
      {"undelete BASE NAME", "make a deleted record live again"},
      {"reorg BASE", "rebuild the index at its present size"},
      {"repair BASE", "mend what check reports, from the data file"},
      {"list BASE [--all] [--json|--csv]", "show the records in data-file order"},
      {"check BASE [--quiet]", "look for damage, changing nothing"},
      {"stats BASE [--json]", "show table size, fill and probe lengths"},
      {"set BASE NAME --FIELD VALUE...", "change fields of a record in place"},
      {"backup BASE DEST", "copy both files while nodes run"},
  }};
  for (const auto& [usage, summary] : kSummaries) {
    // The longest usages have 32 characters and fit the column of 34; a longer one would push its
    // summary out of line, not be cut.
    text += "  " + padded(usage, 34) + " " + std::string(summary) + "\n";
  }
  text += "\nOptions:\n";
  text += kGlobalOptions;
  text +=
      "\nCommands that write take the database's locks unless --no-lock is given;\n"
      "commands that only read take them only with --lock.\n"
      "\nExit status: 0 done; 1 refused, not found, or damage found; 2 usage error;\n"
      "3 the files cannot be opened, created, read, written or locked.\n";
  return text;
}

// Puts the page together from the command's table entry: usage, description, options if it has
// any, and exit status.
std::string command_help_text(Command command) {
  const CommandEntry& entry = entry_of(command);
  std::string text = "Usage: hkamutil [--kind user|usermsg] [--lock|--no-lock] ";
  text.append(entry.synopsis).append("\n\n").append(entry.description);
  if (!entry.options.empty()) {
    text += "\nOptions:\n";
    // Used both to measure and to print, so the column width always fits the text shown. An option
    // with a value reads "--level C", a flag just its name.
    auto usage_of = [](const OptionEntry& option) {
      std::string usage(option.name);
      if (!option.argument.empty()) usage.append(" ").append(option.argument);
      return usage;
    };
    // The help stands in a column of 16, or after the longest option.
    std::size_t width = 16;
    // For set the longest is "--download-files N" with 18 characters, so its column widens to 18;
    // check stays at 16.
    for (const OptionEntry& option : entry.options)
      width = std::max(width, usage_of(option).size());
    for (const OptionEntry& option : entry.options) {
      text.append("  ").append(padded(usage_of(option), width)).append(" ").append(option.help);
      text.append("\n");
    }
  }
  text += "\nExit status:\n";
  // Takes one line off the front at a time to indent it. The last line has no newline: end is then
  // npos, substr(0, end) gives all that is left, and the empty view ends the loop.
  for (std::string_view rest = entry.status; !rest.empty();) {
    const std::size_t end = rest.find('\n');
    text.append("  ").append(rest.substr(0, end)).append("\n");
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return text;
}

namespace {

// The option with the values a completion offers for it.
CompletionOption completion_option(std::string_view name, std::string_view argument) {
  CompletionOption option{name, argument, {}};
  // The argument is just "CP" here, so the values come from the code page table instead of from
  // the argument's text.
  if (name == "--codepage") {
    for (const NamedCodePage& page : kCodePageNames)
      option.values.push_back(page.name);
  } else if (argument.find('|') != std::string_view::npos) {
    // Cuts the argument at each bar: "user|usermsg" gives "user" and then "usermsg", where no bar
    // is left and the loop ends. An argument without a bar, such as "N", never gets here and
    // offers no values.
    for (std::string_view rest = argument; !rest.empty();) {
      const std::size_t bar = rest.find('|');
      option.values.push_back(rest.substr(0, bar));
      rest = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
    }
  }
  return option;
}

}  // namespace

std::vector<CompletionOption> completion_global_options() {
  // The options take_option() reads before the command's own.
  return {completion_option("--kind", "user|usermsg"), completion_option("--lock", ""),
          completion_option("--no-lock", ""), completion_option("--help", ""),
          completion_option("--version", "")};
}

// Builds the completion data from kCommands, so it follows the parser without further work when a
// command or option is added.
std::vector<CompletionCommand> completion_commands() {
  std::vector<CompletionCommand> commands;
  for (const CommandEntry& entry : kCommands) {
    CompletionCommand command{entry.name, {}, {}};
    // Joins the operand names with single blanks, as in "BASE NAME"; the blank goes before each
    // name but the first.
    for (const OperandEntry& operand : entry.operands)
      command.operands.append(command.operands.empty() ? "" : " ").append(operand.name);
    for (const OptionEntry& option : entry.options)
      command.options.push_back(completion_option(option.name, option.argument));
    commands.push_back(std::move(command));
  }
  return commands;
}

std::string version_text() {
  // The version is joined to the text by the compiler, so HKAMUTIL_VERSION has to be a string
  // literal.
  return "hkamutil (HELOMAT) " HKAMUTIL_VERSION "\n";
}

// The short text for a usage error. Without a command it shows the general synopsis, otherwise the
// command's own, and points to the matching --help.
std::string usage_text(std::optional<Command> command) {
  if (!command) return std::string(kSynopsis) + "Try 'hkamutil --help' for more information.\n";
  const CommandEntry& entry = entry_of(*command);
  return "Usage: hkamutil [--kind user|usermsg] [--lock|--no-lock] " + std::string(entry.synopsis) +
         "\nTry 'hkamutil " + std::string(entry.name) + " --help' for more information.\n";
}

}  // namespace hkamutil
