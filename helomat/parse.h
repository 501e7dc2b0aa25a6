// What the poster makes of the bytes of the board's files: the log directory
// of ZQ.CNF, the caller's words of ZQUSER.BBS, the message base's entry in
// ZQMDIR.BBS, the message text from the template, and the next number from
// MESSAGE.CTL's last header. These are pure functions of the bytes they are
// given: no file, console or module state is touched. The steps of
// hostfiles.cc and post.cc feed them what they read, so that a step reads no
// more of a file than it needs; the whole-text forms take a file's contents
// at once, for tests and fuzzers.
//
// Text is taken as the DOS text stream gives it: carriage returns dropped,
// ended by a Ctrl-Z. ZQ.CNF, ZQMDIR.BBS and the template are looked at in
// pieces, as read-a-line takes them into the 100-character line buffer: a
// piece ends after a line feed or at 99 characters, and each piece of a
// longer line is looked at on its own.
//
// A zero byte is text that ends the line's content, never the line: the bytes
// after it up to the line's line feed are ignored, and the line still ends at
// that line feed (or at the end of the file), so nothing is ever joined to
// the next line because of a zero byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "helomat/state.h"

namespace helomat {

// The most characters read-a-line takes at once into the line buffer.
inline constexpr std::size_t kPieceWidth = kLineWidth - 1;

// ---------------------------------------------------------------- pieces

// One piece of a line as the steps look at it.
struct Piece {
  // The piece without its line feed, up to a zero byte when it holds one.
  std::string_view content;
  // The line ends after this piece.
  bool line_end = false;
  // A zero byte ended the content before the line's line feed was read: the
  // reader skips the rest of the line and then sets line_end to whether a
  // line feed (rather than the end of the file) ended it.
  bool skip_rest = false;
};

// The piece of `raw`, at most 99 characters as read-a-line gave them, ending
// in a line feed or not.
Piece make_piece(std::string_view raw);

// Takes the next piece off the front of `text`, with what a zero byte left of
// its line. Returns false, and takes nothing, when text is empty.
bool take_piece(std::string_view& text, Piece& piece);

// ---------------------------------------------------------------- ZQ.CNF

// The search of ZQ.CNF for the first line one of whose pieces begins with the
// keyword, compared case included. Its value is the line from that piece's
// fourth character to the line's end, gathered from the pieces that follow,
// without the line feed.
class LoScan {
 public:
  enum class Step {
    kMore,     // give the next piece, or stop at the end of the file
    kDone,     // the value is complete
    kTooLong,  // the value holds more than 255 characters
  };

  explicit LoScan(std::string_view keyword) : keyword_(keyword) {}
  Step take(const Piece& piece);
  bool found() const { return found_; }
  std::string_view value() const { return {value_.data(), used_}; }

 private:
  std::string_view keyword_;
  bool found_ = false;
  TextField<kNameWidth> value_{};
  std::size_t used_ = 0;
};

struct LoResult {
  enum class Verdict { kValue, kNoLine, kEmpty, kTooLong };
  Verdict verdict = Verdict::kNoLine;
  std::string value;  // for kValue
};
// The whole text of ZQ.CNF.
LoResult scan_lo(std::string_view text, std::string_view keyword);

// ---------------------------------------------------------------- ZQUSER.BBS

// The first six words of ZQUSER.BBS, character by character. A word is a run
// of characters other than blank, tab and line feed; a zero byte ends the
// word it stands in, and the rest of its line is skipped.
class CallerWords {
 public:
  static constexpr int kWords = 6;

  // Each word goes into its field, what fits of it, zero-terminated; every
  // field must have room for the terminator.
  explicit CallerWords(std::span<const std::span<char>, kWords> fields);
  // Takes the next character, 0 to 255. Returns false once the sixth word is
  // complete and no further character is wanted.
  bool take(int c);
  // The text has ended: a word in progress is complete.
  void finish();
  // The words complete so far, and each one's whole length.
  int count() const { return count_; }
  long length(int word) const { return lengths_[static_cast<std::size_t>(word)]; }

 private:
  void end_word();

  std::span<const std::span<char>, kWords> fields_;
  long lengths_[kWords] = {};
  int count_ = 0;
  bool in_word_ = false;
  bool skipping_ = false;  // after a zero byte, up to the line feed
};

// Feeds the whole text of ZQUSER.BBS to `words` and finishes it. Returns the
// count of words found, at most six.
int read_words(std::string_view text, CallerWords& words);

// ---------------------------------------------------------------- ZQMDIR.BBS

enum class BaseListing {
  kNotListed,   // not in this piece (or, for the whole text, in no piece)
  kListed,      // in the piece, without the public-only mark
  kPublicOnly,  // its first occurrence in the piece has "^" just before it
};

// Looks for the /M value (upper-cased already) in one piece's content, taken
// in upper case (a to z), and at the character just before its first
// occurrence.
BaseListing find_base(std::string_view content, std::string_view parmm);
// The whole text of ZQMDIR.BBS: kPublicOnly as soon as any piece marks the
// base, else kListed when any piece holds it, else kNotListed.
BaseListing search_mdir(std::string_view text, std::string_view parmm);

// ---------------------------------------------------------------- the template

// What one piece of the template puts into the message text: `text`, then,
// when the piece held "%F", the caller's first name and ",\n" (the rest of
// the piece dropped), else "\n" when its line ends there.
struct TemplatePiece {
  std::string_view text;
  bool mark = false;
  bool line_end = false;
};
TemplatePiece fill_piece(const Piece& piece);

// The message text that the whole template gives, with "\n" line ends (the
// text stream writes each as carriage return and line feed).
std::string fill_template(std::string_view text, std::string_view first_name);

// ---------------------------------------------------------------- MESSAGE.CTL

// Whether a MESSAGE.CTL of `length` bytes has a last header to read: its
// length is a non-zero multiple of 128.
bool has_last_header(long long length);

struct NextNumber {
  enum class Verdict {
    kNumber,        // `number` is the new message's
    kNotAligned,    // the length is no multiple of 128
    kNoNumberLeft,  // the last header is numbered 32767
    kNegative,      // the last header has a negative number
  };
  Verdict verdict = Verdict::kNumber;
  std::int16_t number = 0;
  MSG_RECORD last{};  // the last header, all zero for an empty file
};

// The next message number of a MESSAGE.CTL of `length` bytes (not negative)
// whose last 128 bytes are `last`; `last` is looked at only when
// has_last_header(length) (bytes missing from it count as zero). An empty file
// starts the numbering at 1.
NextNumber next_message_number(long long length, std::span<const std::uint8_t> last);
// The same for the whole contents of a MESSAGE.CTL.
NextNumber next_message_number(std::span<const std::uint8_t> file);

}  // namespace helomat
