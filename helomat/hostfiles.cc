// The board's own files as the poster reads them: the home directory from
// ZQPATH, the log directory from ZQ.CNF, the caller from ZQUSER.BBS, the
// template's presence, and the message base's entry in ZQMDIR.BBS. Every file
// is read as DOS text and closed before its step ends; what its bytes say is
// worked out by the parsers of parse.h, fed as the file is read.

#include <span>
#include <string>
#include <string_view>

#include "helomat/helomat.h"
#include "helomat/parse.h"
#include "platform/platform.h"

namespace helomat {

bool read_piece(platform::TextReader& FPTR, Piece& piece) {
  const std::size_t size = FPTR.read_line(state.LINE);
  if (size == 0) return false;
  piece = make_piece(std::string_view(state.LINE.data(), size));
  if (piece.skip_rest) {
    int c = FPTR.get_char();
    while (c >= 0 && c != '\n')
      c = FPTR.get_char();
    piece.line_end = c == '\n';
  }
  return true;
}

int GET_ZQPATH() {
  std::string unfit;
  const auto value = platform::get_env("ZQPATH", &unfit);
  // A value the board's code page cannot hold would name another directory.
  if (!unfit.empty()) {
    say("  HELOMAT: ZQPATH %s.%c\n", unfit.c_str(), BEL);
    return 1;
  }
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
  platform::TextReader FPTR;
  if (FPTR.open(zqcnf) != 0) return open_failed(1, zqcnf);
  // The value is the line from its fourth character. A line longer than the
  // line buffer arrives in pieces: the value takes in the pieces that follow
  // until the line ends, so that a long directory is never silently cut.
  LoScan scan(CNFPTR);
  LoScan::Step step = LoScan::Step::kMore;
  Piece piece;
  while (step == LoScan::Step::kMore && read_piece(FPTR, piece))
    step = scan.take(piece);
  if (step == LoScan::Step::kTooLong) {
    say("  HELOMAT: %s value longer than %zu characters in ==> %.*s %c\n", CNFPTR, value.size() - 1,
        static_cast<int>(zqcnf.size()), zqcnf.data(), BEL);
    return 1;
  }
  if (FPTR.failed()) {
    PRINT_ERRORS(1, zqcnf);
    return 1;
  }
  if (!scan.found()) {
    say("  HELOMAT: No %s line in ==> %.*s %c\n", CNFPTR, static_cast<int>(zqcnf.size()),
        zqcnf.data(), BEL);
    return 1;
  }
  if (scan.value().empty()) {
    say("  HELOMAT: Nothing after %s in ==> %.*s %c\n", CNFPTR, static_cast<int>(zqcnf.size()),
        zqcnf.data(), BEL);
    return 1;
  }
  join(value, {scan.value()});
  return kGoOn;
}

int read_caller(RunValues& run) {
  join(run.ZQUSER, {text(state.ZQPATH), "ZQUSER.BBS"});
  const std::string_view zquser = text(run.ZQUSER);
  platform::TextReader FPTR;
  if (FPTR.open(zquser) != 0) return open_failed(1, zquser);
  const std::span<char> fields[] = {run.LEVEL,  run.FNAME, run.LNAME,
                                    run.ACCESS, run.SPEED, run.ANSI};
  CallerWords words(fields);
  for (int c = FPTR.get_char(); c >= 0 && words.take(c); c = FPTR.get_char()) {
  }
  words.finish();
  if (FPTR.failed()) {
    PRINT_ERRORS(1, zquser);
    return 1;
  }
  if (words.count() < 3) {
    say("  HELOMAT: No caller's first and last name in ==> %.*s %c\n",
        static_cast<int>(zquser.size()), zquser.data(), BEL);
    return 1;
  }
  // The names go into the board's 30-character fields whole or not at all.
  const auto name_width = static_cast<long>(kBoardNameWidth - 1);
  if (words.length(1) > name_width || words.length(2) > name_width ||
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
  if (FPTR.open(text(run.ZQPARMI)) != 0) return open_failed(0, text(run.ZQPARMI));
  return kGoOn;
}

int check_message_base(RunValues& run) {
  join(run.ZQMDIR, {text(state.ZQPATH), "ZQMDIR.BBS"});
  const std::string_view zqmdir = text(run.ZQMDIR);
  const std::string_view parmm = text(run.PARMM);
  platform::TextReader FPTR;
  if (FPTR.open(zqmdir) != 0) return open_failed(1, zqmdir);
  Piece piece;
  while (read_piece(FPTR, piece)) {
    const BaseListing listing = find_base(piece.content, parmm);
    if (listing == BaseListing::kNotListed) continue;
    run.MESSAGE_BASE_EXISTS = 1;
    if (listing == BaseListing::kPublicOnly) {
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
