// The board's own files as the poster reads them: the home directory from
// ZQPATH, the log directory from ZQ.CNF, the caller from ZQUSER.BBS, the
// template's presence, and the message base's entry in ZQMDIR.BBS. Every file
// is read as DOS text and closed before its step ends.

#include <span>
#include <string_view>

#include "helomat/helomat.h"
#include "platform/platform.h"

namespace helomat {
namespace {

bool is_word_separator(int c) {
  return c == ' ' || c == '\t' || c == '\n';
}

// Reads the next word of the stream into `field`, keeping what fits. Returns
// the word's whole length, or -1 when the stream holds no further word.
long read_word(platform::TextReader& stream, std::span<char> field) {
  int c = stream.get_char();
  while (c >= 0 && is_word_separator(c))
    c = stream.get_char();
  if (c < 0) return -1;
  std::size_t length = 0;
  for (; c >= 0 && !is_word_separator(c); c = stream.get_char(), ++length) {
    if (length + 1 < field.size()) field[length] = static_cast<char>(c);
  }
  field[length + 1 < field.size() ? length : field.size() - 1] = '\0';
  return static_cast<long>(length);
}

// The piece of a line now in LINE, up to its terminator.
std::string_view line_piece() {
  return std::string_view(state.LINE.data());
}

std::string_view without_line_feed(std::string_view piece) {
  return piece.ends_with('\n') ? piece.substr(0, piece.size() - 1) : piece;
}

}  // namespace

int GET_ZQPATH() {
  const auto value = platform::get_env("ZQPATH");
  // An empty value names no directory; DOS removes a variable set to nothing.
  if (!value || value->empty()) {
    say("  HELOMAT: ZQPATH not set, issue the SET ZQPATH= command.%c\n", BEL);
    return 1;
  }
  state.S = *value;
  const std::string_view separator = state.S.ends_with('\\') ? "" : "\\";
  if (!join(state.ZQPATH, {state.S, separator})) {
    say("  HELOMAT: ZQPATH longer than %zu characters with its backslash.%c\n",
        state.ZQPATH.size() - 1, BEL);
    return 1;
  }
  return kGoOn;
}

int SCAN_CNF_FOR(const char* CNFPTR, TextField<kNameWidth>& value) {
  join(state.ZQCNF, {text(state.ZQPATH), "ZQ.CNF"});
  const std::string_view zqcnf = text(state.ZQCNF);
  const std::string_view keyword(CNFPTR);
  platform::TextReader FPTR;
  if (FPTR.open(zqcnf) != 0) {
    PRINT_ERRORS(1, zqcnf);
    return 1;
  }
  bool found = false;
  while (!found && FPTR.read_line(state.LINE))
    found = line_piece().starts_with(keyword);
  if (FPTR.failed()) {
    PRINT_ERRORS(1, zqcnf);
    return 1;
  }
  if (!found) {
    say("  HELOMAT: No %s line in ==> %.*s %c\n", CNFPTR, static_cast<int>(zqcnf.size()),
        zqcnf.data(), BEL);
    return 1;
  }
  // The value is the line from its fourth character. A line longer than the
  // line buffer arrives in pieces: the value takes in the pieces that follow
  // until the line ends, so that a long directory is never silently cut.
  std::string_view piece = line_piece();
  bool line_ended = piece.ends_with('\n');
  std::string_view part = piece.size() > 3 ? without_line_feed(piece.substr(3)) : "";
  std::size_t used = 0;
  value[0] = '\0';
  for (;;) {
    if (used + part.size() >= value.size()) {
      say("  HELOMAT: %s value longer than %zu characters in ==> %.*s %c\n", CNFPTR,
          value.size() - 1, static_cast<int>(zqcnf.size()), zqcnf.data(), BEL);
      return 1;
    }
    used += part.copy(value.data() + used, part.size());
    value[used] = '\0';
    if (line_ended || !FPTR.read_line(state.LINE)) break;
    piece = line_piece();
    line_ended = piece.ends_with('\n');
    part = without_line_feed(piece);
  }
  if (FPTR.failed()) {
    PRINT_ERRORS(1, zqcnf);
    return 1;
  }
  if (used == 0) {
    say("  HELOMAT: Nothing after %s in ==> %.*s %c\n", CNFPTR, static_cast<int>(zqcnf.size()),
        zqcnf.data(), BEL);
    return 1;
  }
  return kGoOn;
}

int read_caller(RunValues& run) {
  join(run.ZQUSER, {text(state.ZQPATH), "ZQUSER.BBS"});
  const std::string_view zquser = text(run.ZQUSER);
  platform::TextReader FPTR;
  if (FPTR.open(zquser) != 0) {
    PRINT_ERRORS(1, zquser);
    return 1;
  }
  const std::span<char> words[] = {run.LEVEL,  run.FNAME, run.LNAME,
                                   run.ACCESS, run.SPEED, run.ANSI};
  long lengths[6] = {};
  int count = 0;
  for (std::span<char> word : words) {
    lengths[count] = read_word(FPTR, word);
    if (lengths[count] < 0) break;
    ++count;
  }
  if (FPTR.failed()) {
    PRINT_ERRORS(1, zquser);
    return 1;
  }
  if (count < 3) {
    say("  HELOMAT: No caller's first and last name in ==> %.*s %c\n",
        static_cast<int>(zquser.size()), zquser.data(), BEL);
    return 1;
  }
  // The names go into the board's 30-character fields whole or not at all.
  const auto name_width = static_cast<long>(kBoardNameWidth - 1);
  if (lengths[1] > name_width || lengths[2] > name_width ||
      !join(state.TOTNAME, {text(run.FNAME), " ", text(run.LNAME)})) {
    say("  HELOMAT: Caller's name longer than %ld characters in ==> %.*s %c\n", name_width,
        static_cast<int>(zquser.size()), zquser.data(), BEL);
    return 1;
  }
  return kGoOn;
}

int check_template(RunValues& run) {
  join(run.ZQPARMI, {text(state.ZQPATH), text(run.PARMI)});
  platform::TextReader FPTR;
  if (FPTR.open(text(run.ZQPARMI)) != 0) {
    PRINT_ERRORS(0, text(run.ZQPARMI));
    return 1;
  }
  return kGoOn;
}

int check_message_base(RunValues& run) {
  join(run.ZQMDIR, {text(state.ZQPATH), "ZQMDIR.BBS"});
  const std::string_view zqmdir = text(run.ZQMDIR);
  const std::string_view parmm = text(run.PARMM);
  platform::TextReader FPTR;
  if (FPTR.open(zqmdir) != 0) {
    PRINT_ERRORS(1, zqmdir);
    return 1;
  }
  while (FPTR.read_line(state.LINE)) {
    for (char& c : state.LINE) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    const std::string_view line = line_piece();
    const std::size_t at = line.find(parmm);
    if (at == std::string_view::npos) continue;
    run.MESSAGE_BASE_EXISTS = 1;
    if (at > 0 && line[at - 1] == '^') {
      PRINT_ERRORS(2, parmm);
      return 1;
    }
  }
  if (FPTR.failed()) {
    PRINT_ERRORS(1, zqmdir);
    return 1;
  }
  if (run.MESSAGE_BASE_EXISTS == 0) {
    PRINT_ERRORS(3, parmm);
    return 1;
  }
  return kGoOn;
}

}  // namespace helomat
