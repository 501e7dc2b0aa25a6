// The program's face on the console: the banner, the help text, and the
// reading and validation of the command-line options.

#include <string>
#include <string_view>

#include "futil/futil.h"
#include "helomat/helomat.h"
#include "platform/platform.h"

namespace helomat {
namespace {

// The banner's left-hand values are 19 characters, its right-hand values 17,
// blank-padded, so that the box marks line up in one column.
constexpr std::string_view kAuthor = "HELOMAT developers ";
constexpr std::string_view kVersion = "2.3 -  ZQ 15 + LAN ";
constexpr std::string_view kReleased = "Aug  27, 1989      ";
constexpr std::string_view kNode = "1:0/0            ";
constexpr std::string_view kModem = "000-000-0000     ";
constexpr std::string_view kVoice = "000-000-0000     ";
static_assert(kAuthor.size() == 19 && kVersion.size() == 19 && kReleased.size() == 19);
static_assert(kNode.size() == 17 && kModem.size() == 17 && kVoice.size() == 17);

constexpr std::string_view kHelpText =
    "\nSyntax:  HELOMAT /Ax /Iinput.msg /Mtarget_msg_base /Lanyname.log /sSysop_Name\n\n"
    "Defaults are in parentheses. The A,I,M,L & S may be in either case. Use / or -\n\n"
    "/A  x is access level of caller to receive message.                       \n"
    "/I  The filename of a predefined message in ZQPATH.       (HELOMAT.TXT)\n"
    "/M  A PATHNAME to a PRIVATE message base from ZQMDIR.BBS. (No default)\n"
    "/L  The filename of a log to which info will be sent.     (HELOMAT.LOG)\n"
    "/S  Sysop's name. Use underscore in place of blank.       ('Sysop')\n\n"
    "Eg: HELOMAT  /AV /Ihello.txt /md:\\zqmail\\private /Lhello.log /SJo_Bloggs\n"
    "Eg: HELOMAT  /aR /md:\\zqmail\\private (Defaults Taken)       \n"
    "\n"
    "WARNING: This programme should be run _ONLY_ in ZQ 15.xx ZQNLOGOF.BAT not    \n"
    "         the ZQLOGOFF.BAT but the new ZQNLOGOF.BAT file.                \n";

// What `helomat --help` adds to the board's help text for a Linux sysop.
constexpr std::string_view kLinuxHelp =
    "\nOn Linux: ZQPATH names the board's home directory (a host or a DOS path),\n"
    "DOSDRIVE_X the host directory of drive X: in DOS paths, and TZ the time zone\n"
    "of the dates and times written. A file that cannot be opened or created is\n"
    "explained on standard error with its host path and the reason.\n"
    "helomat --version shows the version; man helomat has every message.\n";

// The same for a Windows sysop, whose paths are DOS paths already.
constexpr std::string_view kWindowsHelp =
    "\nOn Windows: ZQPATH names the board's home directory (a DOS path), DOSDRIVE_X\n"
    "the folder that stands for drive X: in DOS paths (else X: is that drive); the\n"
    "dates and times written are in Windows' time zone. A file that cannot be\n"
    "opened or created is explained on standard error with its host path and the\n"
    "reason. helomat --version shows the version; doc\\helomat.md, beside the\n"
    "programs' bin folder, has every message.\n";

// The line of a word that cannot be an option, then the help text.
int invalid_option(std::string_view word) {
  say("  HELOMAT: Invalid Option ==> %.*s %c\n", static_cast<int>(word.size()), word.data(), BEL);
  HELP();
  return 1;
}

// The line of an option whose value does not fit its field, then the help text.
int value_too_long(std::string_view word, std::size_t width) {
  say("  HELOMAT: Option value longer than %zu characters ==> %.*s %c\n", width - 1,
      static_cast<int>(word.size()), word.data(), BEL);
  HELP();
  return 1;
}

}  // namespace

int OWNERSHIP() {
  platform::clear_screen();
  say("\n  Author  : %.*s *---------*     NET/NODE: %.*s"
      "\n  Version : %.*s | HELOMAT |     Modem   : %.*s"
      "\n  Released: %.*s *---------*     Voice   : %.*s"
      "\n\n",
      static_cast<int>(kAuthor.size()), kAuthor.data(), static_cast<int>(kNode.size()),
      kNode.data(), static_cast<int>(kVersion.size()), kVersion.data(),
      static_cast<int>(kModem.size()), kModem.data(), static_cast<int>(kReleased.size()),
      kReleased.data(), static_cast<int>(kVoice.size()), kVoice.data());
  return 0;
}

int HELP() {
  platform::print(kHelpText);
  return 0;
}

bool linux_help_or_version(int argc, char* argv[]) {
  if (argc != 2) return false;
  const std::string_view word = argv[1];
  if (word == "--help") {
    const bool windows = platform::host_system() == platform::HostSystem::kWindows;
    platform::print(std::string(kHelpText).append(windows ? kWindowsHelp : kLinuxHelp));
  } else if (word == "--version") {
    platform::print("helomat (HELOMAT) " HELOMAT_VERSION "\n");
  } else {
    return false;
  }
  return true;
}

int read_options(int argc, char* argv[], RunValues& run) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word.empty() || (word[0] != '/' && word[0] != '-')) return invalid_option(word);
    const char letter = word.size() > 1 ? ascii_upper(word[1]) : '\0';
    const std::string_view value = word.size() > 2 ? word.substr(2) : std::string_view{};
    switch (letter) {
      case '?':
        HELP();
        return 0;
      case 'A':
        // The length is judged after the last word, so a long value is only
        // remembered as such here.
        state.PARMA_TOO_LONG = value.size() > 1;
        join(state.PARMA, {value.substr(0, 1)});
        break;
      case 'I':
        if (!join(run.PARMI, {value})) return value_too_long(word, run.PARMI.size());
        break;
      case 'L':
        if (!join(state.LOGI, {value})) return value_too_long(word, state.LOGI.size());
        break;
      case 'M':
        if (!join(run.PARMM, {value})) return value_too_long(word, run.PARMM.size());
        for (char& c : run.PARMM)
          c = ascii_upper(c);
        break;
      case 'S':
        if (!join(state.PARMS, {value})) return value_too_long(word, state.PARMS.size());
        for (char& c : state.PARMS)
          c = c == '_' ? ' ' : c;
        break;
      default:
        return invalid_option(word);
    }
  }
  return kGoOn;
}

int validate_options(const RunValues& run) {
  if (text(run.PARMM).empty()) {
    say("  HELOMAT: Missing /M command line option.%c\n", BEL);
  } else if (text(state.PARMA).empty()) {
    say("  HELOMAT: Missing /A command line option.%c\n", BEL);
  } else if (state.PARMA_TOO_LONG) {
    say("  HELOMAT: ONE access level only in the /A option.%c\n", BEL);
  } else {
    return kGoOn;
  }
  HELP();
  return 1;
}

}  // namespace helomat
