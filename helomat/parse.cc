// The poster's parsers of the board's file contents; see parse.h.

#include "helomat/parse.h"

#include <algorithm>
#include <array>

#include "futil/futil.h"
#include "records/records.h"

namespace helomat {
namespace {

// The largest value an int16_t holds. A header with this number has no successor, because the cast
// in next_message_number could not represent it.
constexpr std::int16_t kLastMessageNumber = 32767;
// Kept signed like the lengths it divides, so that the remainder is taken without converting them
// to an unsigned type.
constexpr long long kHeaderSize = static_cast<long long>(records::kMsgRecordSize);

bool is_word_separator(int c) {
  return c == ' ' || c == '\t' || c == '\n';
}

}  // namespace

// ---------------------------------------------------------------- pieces

Piece make_piece(std::string_view raw) {
  Piece piece;
  // Judged on the whole of raw, before the cut at a zero byte. "AB\0C\n" gives content "AB" with
  // its line end already read, while "AB\0C" leaves the rest of the line to be skipped.
  const bool ends_in_line_feed = raw.ends_with('\n');
  const std::size_t zero = raw.find('\0');
  if (zero != std::string_view::npos) {
    piece.content = raw.substr(0, zero);
    piece.skip_rest = !ends_in_line_feed;
  } else {
    piece.content = ends_in_line_feed ? raw.substr(0, raw.size() - 1) : raw;
  }
  piece.line_end = ends_in_line_feed;
  return piece;
}

bool take_piece(std::string_view& text, Piece& piece) {
  if (text.empty()) return false;
  // The search stops at 99 characters. A line of exactly 99 characters therefore gives two pieces:
  // the text without a line end, then an empty one that carries the line feed.
  const std::size_t line_feed = text.substr(0, kPieceWidth).find('\n');
  const std::size_t size =
      line_feed == std::string_view::npos ? std::min(text.size(), kPieceWidth) : line_feed + 1;
  piece = make_piece(text.substr(0, size));
  // Only the caller's view moves. piece.content still points into the same bytes, so it lasts as
  // long as they do.
  text.remove_prefix(size);
  if (piece.skip_rest) {
    const std::size_t end = text.find('\n');
    piece.line_end = end != std::string_view::npos;
    text.remove_prefix(piece.line_end ? end + 1 : text.size());
  }
  return true;
}

// ---------------------------------------------------------------- ZQ.CNF

LoScan::Step LoScan::take(const Piece& piece) {
  std::string_view part = piece.content;
  if (!found_) {
    if (!part.starts_with(keyword_)) return Step::kMore;
    found_ = true;
    // The character after the keyword is a separator, whatever it is.
    part.remove_prefix(std::min<std::size_t>(part.size(), 3));
  }
  // One byte stays free in value_. With 200 characters gathered, 55 more fit and 56 are refused,
  // and a refused part is not copied at all.
  if (used_ + part.size() >= value_.size()) return Step::kTooLong;
  used_ += part.copy(value_.data() + used_, part.size());
  // A zero byte ends the value as the line's end does.
  return piece.line_end || piece.skip_rest ? Step::kDone : Step::kMore;
}

LoResult scan_lo(std::string_view text, std::string_view keyword) {
  LoScan scan(keyword);
  LoScan::Step step = LoScan::Step::kMore;
  Piece piece;
  // The step is tested first, so no piece is taken once the value is complete. Text that runs out
  // during kMore leaves a usable value, as on a last line without a line feed.
  while (step == LoScan::Step::kMore && take_piece(text, piece))
    step = scan.take(piece);
  LoResult result;
  if (step == LoScan::Step::kTooLong) {
    result.verdict = LoResult::Verdict::kTooLong;
  } else if (!scan.found()) {
    result.verdict = LoResult::Verdict::kNoLine;
  } else if (scan.value().empty()) {
    result.verdict = LoResult::Verdict::kEmpty;
  } else {
    result.verdict = LoResult::Verdict::kValue;
    // Copied into a string, because the view points into scan, which ends with this function.
    result.value = scan.value();
  }
  return result;
}

// ---------------------------------------------------------------- ZQUSER.BBS

CallerWords::CallerWords(std::span<const std::span<char>, kWords> fields) : fields_(fields) {
  // Words the text never reaches then read as empty strings.
  for (std::span<char> field : fields_)
    field[0] = '\0';
}

// Runs only while a word is in progress, which implies count_ is below kWords and a valid index.
void CallerWords::end_word() {
  const std::span<char> field = fields_[static_cast<std::size_t>(count_)];
  const auto length = static_cast<std::size_t>(lengths_[count_]);
  // The length may exceed the field. A 40-character word in a 31-byte field keeps 30 characters
  // and is terminated at index 30, while length() still reports 40.
  field[std::min(length, field.size() - 1)] = '\0';
  in_word_ = false;
  ++count_;
}

bool CallerWords::take(int c) {
  if (count_ == kWords) return false;
  // Comes before the other tests, so that further zero bytes and words on the skipped line have no
  // effect.
  if (skipping_) {
    skipping_ = c != '\n';
    return true;
  }
  if (c == 0) {
    skipping_ = true;
    if (in_word_) end_word();
  } else if (is_word_separator(c)) {
    if (in_word_) end_word();
  } else {
    const std::span<char> field = fields_[static_cast<std::size_t>(count_)];
    const auto length = static_cast<std::size_t>(lengths_[count_]);
    if (length + 1 < field.size()) field[length] = static_cast<char>(c);
    ++lengths_[count_];
    in_word_ = true;
  }
  return count_ < kWords;
}

void CallerWords::finish() {
  if (in_word_) end_word();
}

int read_words(std::string_view text, CallerWords& words) {
  for (const char c : text) {
    // Without the cast, bytes from 128 up could arrive negative where char is signed.
    if (!words.take(static_cast<unsigned char>(c))) break;
  }
  words.finish();
  return words.count();
}

// ---------------------------------------------------------------- ZQMDIR.BBS

BaseListing find_base(std::string_view content, std::string_view parmm) {
  std::array<char, kLineWidth> line{};
  const std::size_t size = std::min(content.size(), kPieceWidth);
  std::transform(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(size), line.begin(),
                 ascii_upper);
  const std::string_view upper_line(line.data(), size);
  const std::size_t at = upper_line.find(parmm);
  if (at == std::string_view::npos) return BaseListing::kNotListed;
  // Testing at first keeps the index from wrapping when the match opens the piece.
  if (at > 0 && upper_line[at - 1] == '^') return BaseListing::kPublicOnly;
  return BaseListing::kListed;
}

BaseListing search_mdir(std::string_view text, std::string_view parmm) {
  BaseListing listing = BaseListing::kNotListed;
  Piece piece;
  while (take_piece(text, piece)) {
    const BaseListing here = find_base(piece.content, parmm);
    if (here == BaseListing::kPublicOnly) return here;
    // The search goes on, since a later piece may still mark the base public-only, which outranks
    // this result.
    if (here == BaseListing::kListed) listing = here;
  }
  return listing;
}

// ---------------------------------------------------------------- the template

TemplatePiece fill_piece(const Piece& piece) {
  TemplatePiece out;
  // For the first name Ann, "Dear %F there\n" becomes "Dear Ann,\n". The mark clears line_end
  // because the inserted text already ends the line.
  const std::size_t mark = piece.content.find("%F");
  out.mark = mark != std::string_view::npos;
  out.text = out.mark ? piece.content.substr(0, mark) : piece.content;
  out.line_end = !out.mark && piece.line_end;
  return out;
}

std::string fill_template(std::string_view text, std::string_view first_name) {
  std::string message;
  Piece piece;
  while (take_piece(text, piece)) {
    const TemplatePiece out = fill_piece(piece);
    message += out.text;
    if (out.mark) {
      message += first_name;
      message += ",\n";
    } else if (out.line_end) {
      // A piece with neither mark nor line end adds no break, so the pieces of a long line join up
      // again.
      message += '\n';
    }
  }
  return message;
}

// ---------------------------------------------------------------- MESSAGE.CTL

bool has_last_header(long long length) {
  // Zero is excluded explicitly, as it is a multiple of the header size too.
  return length > 0 && length % kHeaderSize == 0;
}

NextNumber next_message_number(long long length, std::span<const std::uint8_t> last) {
  NextNumber next;
  if (length % kHeaderSize != 0) {
    next.verdict = NextNumber::Verdict::kNotAligned;
    return next;
  }
  if (length > 0) {
    // Bytes missing from a short `last` count as zero.
    std::array<std::uint8_t, records::kMsgRecordSize> header{};
    std::copy_n(last.begin(), std::min(last.size(), header.size()), header.begin());
    records::decode(header, next.last);
    if (next.last.MSG_NUMBER == kLastMessageNumber) {
      next.verdict = NextNumber::Verdict::kNoNumberLeft;
      return next;
    }
    if (next.last.MSG_NUMBER < 0) {
      next.verdict = NextNumber::Verdict::kNegative;
      return next;
    }
  }
  // A last number of 41 gives 42, and an empty file gives 1 from the all-zero header. The returns
  // above keep the sum within 1 to 32767.
  next.number = static_cast<std::int16_t>(next.last.MSG_NUMBER + 1);
  return next;
}

NextNumber next_message_number(std::span<const std::uint8_t> file) {
  const auto length = static_cast<long long>(file.size());
  // last() needs at least a whole header in the span. Empty and misaligned files go on without
  // bytes, and the length alone decides their result.
  if (!has_last_header(length)) return next_message_number(length, {});
  return next_message_number(length, file.last(records::kMsgRecordSize));
}

}  // namespace helomat
