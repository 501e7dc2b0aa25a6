// The poster's state for one run: the module-level values that every step
// reads and writes (ModuleState, one instance `state`), and the working values
// of MAIN (RunValues, local to MAIN and handed to the steps that use them).
//
// A text field of width N holds a zero-terminated text of at most N - 1
// characters. Names and paths that a sysop gives (ZQPATH, /I, /L, /M and the
// LO value of ZQ.CNF) may hold up to 255 characters; the paths built from two
// of them have room for both and a fixed name. Texts that go into the board's
// fixed fields (the sysop's name, the caller's names) keep the board's widths.
// A value that does not fit is refused by the step that reads it, never cut.
//
// The text streams and file handles of the steps (FPTR, FOPTR, FH, FOLOGH) are
// locals of the step that opens them, so that each file is closed when its
// step ends, whichever way it ends.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "records/records.h"

namespace helomat {

// Room for a name or path of at most 255 characters.
inline constexpr std::size_t kNameWidth = 256;
// Room for a path built of two such names and a fixed name or separator.
inline constexpr std::size_t kPathWidth = 2 * kNameWidth + 16;
// The board's name fields (MSG_SENDER, MSG_ADDRESSEE, USER_NAME): 30 characters.
inline constexpr std::size_t kBoardNameWidth = 31;
// The one line buffer of the text files read line by line.
inline constexpr std::size_t kLineWidth = 100;

inline constexpr char BEL = 7;

// What a step hands back to MAIN: kGoOn to carry on, else the exit status
// with which the run ends (the step has printed its line).
inline constexpr int kGoOn = -1;

struct ModuleState {
  TextField<kNameWidth> ZQPATH{};        // home directory, ending in a backslash
  std::string_view S;                    // raw value of the environment variable
  const char* CNFPTR = nullptr;          // the ZQ.CNF keyword scanned for
  TextField<kPathWidth> ZQCNF{};         // full path of ZQ.CNF
  TextField<kPathWidth> ZQLOG{};         // full path of the log file
  TextField<kNameWidth> LOGI{};          // log file name: "helomat.log" or /L
  TextField<2> PARMA{};                  // the /A level letter
  bool PARMA_TOO_LONG = false;           // the last /A value held more than one character
  TextField<kBoardNameWidth> PARMS{};    // sysop's name: "Sysop" or /S
  TextField<kBoardNameWidth> TOTNAME{};  // caller's full name, the lookup key
  std::int16_t DOSSHARE = 0;             // 1 when byte-range locks work
  std::int16_t LEVEL_MATCH = 0;          // 1 when the caller's level is /A
  char WORK_CHAR = 0;                    // the caller's level letter
  std::array<char, kLineWidth> LINE{};   // line buffer of ZQ.CNF, ZQMDIR.BBS, template
  MSG_RECORD MSG_REC{};                  // the header being posted
  MSG_RECORD DUMMY_MSG_REC{};            // the last header of MESSAGE.CTL
};

// The one instance, reset to its start values at the beginning of MAIN.
extern ModuleState state;

inline constexpr std::string_view USERCTL = "USER.CTL";
inline constexpr std::string_view SHARE_TEST = "@@$work$.{x}";

struct RunValues {
  TextField<kNameWidth> PARMI{};  // template name: "helomat.txt" or /I
  TextField<kNameWidth> PARMM{};  // message base directory from /M, upper-cased
  // The six words of ZQUSER.BBS; only FNAME and LNAME are used, the others
  // keep what fits of their words.
  TextField<2> LEVEL{};
  TextField<kBoardNameWidth> FNAME{};
  TextField<kBoardNameWidth> LNAME{};
  TextField<40> ACCESS{};
  TextField<8> SPEED{};
  TextField<10> ANSI{};
  TextField<kPathWidth> ZQUSER{};
  TextField<kPathWidth> ZQPARMI{};
  TextField<kPathWidth> ZQMDIR{};
  TextField<kPathWidth> ZQMAIL{};
  TextField<kPathWidth> LOGMSG{};
  std::int16_t MESSAGE_BASE_EXISTS = 0;
  TextField<9> MMDDYY{};
  TextField<9> HHMMSS{};
  TextField<6> HHMM{};
  TextField<kBoardNameWidth> FROM{};
  TextField<kBoardNameWidth> TO{};
  TextField<kBoardNameWidth> ABOUT{};
};

// The text of a field, up to its terminator.
template <std::size_t N>
std::string_view text(const TextField<N>& field) {
  return records::get_text(field);
}

// Puts the parts one after the other into the field. Returns false, and
// leaves the field unchanged, when they do not fit.
template <std::size_t N>
bool join(TextField<N>& field, std::initializer_list<std::string_view> parts) {
  std::size_t total = 0;
  for (std::string_view part : parts)
    total += part.size();
  if (total >= N) return false;
  std::size_t at = 0;
  for (std::string_view part : parts)
    at += part.copy(field.data() + at, part.size());
  field[at] = '\0';
  return true;
}

}  // namespace helomat
