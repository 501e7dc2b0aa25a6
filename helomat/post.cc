// Message posting: the message text written from the template into
// ZQMSGS\NNNNN.MSG and the header appended to the message base's MESSAGE.CTL,
// both under a whole-file lock on MESSAGE.CTL that keeps the numbering of
// posters on several nodes apart.
//
// The header is the commit: it is appended only once the text file is
// complete and closed, so a poster that dies at any instant leaves MESSAGE.CTL
// as it was or with one whole header whose text is complete. At worst a text
// file of the next number stays unreferenced, and the next posting of that
// number overwrites it. A posting that fails is all or nothing: its text file
// is removed and, when the append itself failed, MESSAGE.CTL is cut back to
// its former length, while it is still locked.

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <span>
#include <string_view>

#include "helomat/helomat.h"
#include "helomat/parse.h"
#include "platform/platform.h"

namespace helomat {
namespace {

constexpr std::string_view kTopic = "Welcome to the System";
constexpr long long kHeaderSize = static_cast<long long>(records::kMsgRecordSize);

// Reads all of `bytes`, going on after a read that gives only part of them, as
// one from a network or FUSE file system may: the count read, short only at
// the end of the file, or -1 for a read that failed.
long read_whole(int fd, std::span<std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const long n = platform::read(fd, bytes.subspan(done));
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long>(done);
}

// Composes a short text of constant format into a field.
template <std::size_t N>
[[gnu::format(printf, 2, 3)]] void compose(TextField<N>& field, const char* format, ...) {
  char buffer[64];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  join(field, {std::string_view(buffer).substr(0, N - 1)});
}

// Fills the header's fields but its number (steps 1 to 3).
void build_header(RunValues& run) {
  state.MSG_REC = MSG_RECORD{};
  const platform::LocalTime TMNOW = platform::local_time_now();
  compose(run.MMDDYY, "%2d%c%02d%c%2d", TMNOW.month, '-', TMNOW.day, '-', TMNOW.year % 100);
  compose(run.HHMMSS, "%02d%c%02d%c%02d", TMNOW.hour, ':', TMNOW.minute, '.', TMNOW.second);
  join(run.FROM, {text(state.PARMS)});
  // FNAME and LNAME passed into TOTNAME, which has the same width.
  join(run.TO, {text(run.FNAME), " ", text(run.LNAME)});
  join(run.ABOUT, {kTopic});

  MSG_RECORD& header = state.MSG_REC;
  records::set_text(header.MSG_TIME, text(run.HHMMSS).substr(0, 5));
  header.MSG_WEEKDAY = static_cast<BYTE>(TMNOW.weekday + 1);
  records::set_text(header.MSG_SENDER, text(run.FROM));
  records::set_text(header.MSG_ADDRESSEE, text(run.TO));
  records::set_text(header.MSG_TOPIC, text(run.ABOUT));
  header.MSG_PERM_PRIV = 1;
  records::set_text(header.MSG_DATE, text(run.MMDDYY));
}

// Releases MESSAGE.CTL: unlocks and closes it. Returns the unlock's result.
int release(platform::File& FH, std::string_view zqmail) {
  const int rc = UNLOCKFILE(FH.fd(), kWholeFileOffset, kWholeFileLength, zqmail);
  FH.close();
  return rc;
}

// A MESSAGE.CTL that gives no next number: refused as it is.
int refuse(platform::File& FH, std::string_view zqmail, const char* why) {
  release(FH, zqmail);
  say("  HELOMAT: %s ==> %.*s %c\n", why, static_cast<int>(zqmail.size()), zqmail.data(), BEL);
  return 1;
}

// Finds the length of MESSAGE.CTL, reads its last header into
// DUMMY_MSG_REC and numbers the new header (steps 6 and 7), with one seek
// from the end: only a file shorter than one header makes the seek fail and
// its length be asked for. Returns kGoOn or the exit status.
int read_last_header(platform::File& FH, std::string_view zqmail, long long& length) {
  const long long last = platform::seek(FH.fd(), -kHeaderSize, platform::Origin::kEnd);
  if (last >= 0) {
    length = last + kHeaderSize;
  } else {
    length = platform::last_error() == EINVAL ? platform::length(FH.fd()) : -1;
  }
  if (length < 0) {
    PRINT_ERRORS(1, zqmail);
    release(FH, zqmail);
    return 1;
  }
  std::uint8_t bytes[records::kMsgRecordSize];
  std::span<const std::uint8_t> header;
  if (has_last_header(length)) {
    if (read_whole(FH.fd(), bytes) != kHeaderSize) {
      PRINT_ERRORS(1, zqmail);
      release(FH, zqmail);
      return 1;
    }
    header = bytes;
  }
  const NextNumber next = next_message_number(length, header);
  switch (next.verdict) {
    case NextNumber::Verdict::kNotAligned:
      return refuse(FH, zqmail, "Length is no multiple of 128, damaged message base");
    case NextNumber::Verdict::kNoNumberLeft:
      return refuse(FH, zqmail, "Last message is number 32767, no number left in");
    case NextNumber::Verdict::kNegative:
      return refuse(FH, zqmail, "Last message has a negative number, damaged message base");
    case NextNumber::Verdict::kNumber:
      break;
  }
  state.DUMMY_MSG_REC = next.last;
  state.MSG_REC.MSG_NUMBER = next.number;
  return kGoOn;
}

// Writes the message text from the template, piece by piece: a piece that
// holds "%F" ends at it with the first name, a comma and a line end, and the
// rest of that piece is dropped. Stops at the end of the template or at the
// first write that fails: 0, or the failed write's -1.
int write_message_text(platform::TextReader& FPTR, platform::TextWriter& FOPTR,
                       std::string_view first_name) {
  int written = 0;
  Piece piece;
  while (written == 0 && read_piece(FPTR, piece)) {
    const TemplatePiece out = fill_piece(piece);
    written = FOPTR.write(out.text);
    if (out.mark) {
      if (written == 0) written = FOPTR.write(first_name);
      if (written == 0) written = FOPTR.write(",\n");
    } else if (out.line_end && written == 0) {
      written = FOPTR.write("\n");
    }
  }
  return written;
}

}  // namespace

int post_message(RunValues& run) {
  build_header(run);

  join(run.ZQMAIL, {text(run.PARMM), "\\MESSAGE.CTL"});
  const std::string_view zqmail = text(run.ZQMAIL);
  platform::File FH(platform::open_file(zqmail, platform::Access::kReadWrite));
  if (!FH.is_open()) return open_failed(1, zqmail);
  if (LOCKFILE(FH.fd(), kWholeFileOffset, kWholeFileLength, zqmail) != 0) return 1;

  long long length = 0;
  if (int rc = read_last_header(FH, zqmail, length); rc != kGoOn) return rc;

  // A failure cuts back whatever the append put into MESSAGE.CTL and removes
  // the text file, once made, before its line is printed (a console that
  // blocks or a signal while printing cannot leave them so) and before
  // MESSAGE.CTL is unlocked. `appended` is set before the write, so that a
  // short append is cut back too. The failure's error is kept across the
  // clean-up for the line that explains it.
  bool text_file_made = false;
  bool appended = false;
  auto take_back = [&](int error_num, std::string_view suffix, bool not_opened = false) {
    const int error = platform::last_error();
    if (appended) platform::truncate_file(FH.fd(), length);
    if (text_file_made) platform::remove_file(text(run.LOGMSG));
    platform::set_last_error(error);
    PRINT_ERRORS(error_num, suffix);
    if (not_opened) explain_open_failure(suffix);
    release(FH, zqmail);
    return 1;
  };

  char logmsg[kPathWidth];
  std::snprintf(logmsg, sizeof logmsg, "%s\\ZQMSGS\\%05d.MSG", run.PARMM.data(),
                static_cast<int>(state.MSG_REC.MSG_NUMBER));
  join(run.LOGMSG, {logmsg});
  platform::TextWriter FOPTR;
  if (FOPTR.create(text(run.LOGMSG)) != 0) return take_back(1, text(run.LOGMSG), true);
  text_file_made = true;

  platform::TextReader FPTR;
  if (FPTR.open(text(run.ZQPARMI)) != 0) {
    FOPTR.close();
    return take_back(0, text(run.ZQPARMI), true);
  }
  const int written = write_message_text(FPTR, FOPTR, text(run.FNAME));
  const int closed = FOPTR.close();
  if (written != 0 || closed != 0) return take_back(1, text(run.LOGMSG));
  if (FPTR.failed()) return take_back(1, text(run.ZQPARMI));
  FPTR.close();

  // The text is complete: the header makes the message visible.
  std::uint8_t header[records::kMsgRecordSize];
  records::encode(state.MSG_REC, header);
  appended = true;
  if (platform::write(FH.fd(), header) != kHeaderSize) return take_back(1, zqmail);

  if (UNLOCKFILE(FH.fd(), kWholeFileOffset, kWholeFileLength, zqmail) != 0) return 1;
  // A network file system may report only at the close that it could not
  // store the header: the message may be lost, so the run says so and logs
  // nothing. Another node may have posted since the unlock, so the header is
  // not taken back.
  if (FH.close() != 0) {
    PRINT_ERRORS(1, zqmail);
    return 1;
  }
  return kGoOn;
}

}  // namespace helomat
