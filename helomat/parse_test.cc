// The parsers of the board's file contents on their own: pieces of 99
// characters, the zero byte that ends a line's content but never the line,
// and what each file's bytes give.

#include "helomat/parse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

namespace {

using helomat::BaseListing;
using helomat::LoResult;
using helomat::NextNumber;

// A text with zero bytes in it, written with '~' for each.
std::string z(std::string text) {
  // Changing the bytes inside a std::string keeps its length, so text after a zero byte survives.
  // A plain literal holding '\0' would be cut there on conversion from const char*. A text passed
  // through here can therefore hold no '~' of its own.
  for (char& c : text) {
    if (c == '~') c = '\0';
  }
  return text;
}

// Long texts are named strings: a temporary std::string on the left of + has
// g++ 12 with -flto warn falsely of a read past its inline buffer.
const std::string x99(99, 'x');
// With its line feed this makes exactly 99 characters, so the line end still falls into the first
// piece. One character more, as in x99, pushes the line feed into a second piece with empty
// content.
const std::string x98(98, 'x');
// A piece has room for only "C:\M" after these 95 characters. The rest of the path opens the next
// piece, so neither piece holds it whole.
const std::string x95(95, 'x');

TEST(Pieces, CutAtNinetyNineAndAtZeroBytes) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::pair<std::string, bool>> pieces;  // content, line end
  };
  // A zero byte drops the rest of its line, even what lies beyond the 99 characters: "a~" and 120
  // y's give the single piece "a". Its line end is true because a line feed follows later, while
  // "a~b" at the end of the text has none and gives false.
  const Case cases[] = {
      {"lines", "ab\ncd", {{"ab", true}, {"cd", false}}},
      {"99 and a line feed", x99 + "\nB\n", {{x99, false}, {"", true}, {"B", true}}},
      {"98 and a line feed", x98 + "\n", {{x98, true}}},
      {"zero byte in a short line", z("a~b\nc\n"), {{"a", true}, {"c", true}}},
      {"zero byte in a long line",
       z("a~") + std::string(120, 'y') + "\nc",
       {{"a", true}, {"c", false}}},
      {"zero byte at the last line's end", z("a~b"), {{"a", false}}},
      {"zero byte first", z("~\n"), {{"", true}}},
      {"zero byte opening the second piece",
       x99 + z("~zz\nq"),
       {{x99, false}, {"", true}, {"q", false}}},
      {"zero byte ending the first piece", x98 + z("~") + "yy\nn\n", {{x98, true}, {"n", true}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::string_view text = k.text;
    std::vector<std::pair<std::string, bool>> got;
    helomat::Piece piece;
    // take_piece shortens the view from the front, so the loop ends when the text is used up. The
    // content is copied because the same Piece is filled again in the next round.
    while (helomat::take_piece(text, piece))
      got.emplace_back(std::string(piece.content), piece.line_end);
    EXPECT_EQ(got, k.pieces);
  }
}

TEST(ZqCnf, LogDirectoryFromTheFirstLoLine) {
  struct Case {
    const char* what;
    std::string text;
    LoResult::Verdict verdict;
    std::string value;
  };
  // Long enough to cross a piece boundary: "LO C:\" and 120 letters make 126 characters, so the
  // value has to be put together from 93 letters of the first piece and 27 of the second.
  const std::string a120(120, 'a');
  const Case cases[] = {
      {"second line", "BAUD 2400\nLO C:\\LOGS\nNODE 1\n", LoResult::Verdict::kValue, "C:\\LOGS"},
      {"any separator, last line", "LO=C:\\LOGS", LoResult::Verdict::kValue, "C:\\LOGS"},
      {"gathered from its pieces", "LO C:\\" + a120 + "\nNEXT\n", LoResult::Verdict::kValue,
       "C:\\" + a120},
      {"a later piece of a long line", x99 + "LO C:\\LOGS\n", LoResult::Verdict::kValue,
       "C:\\LOGS"},
      {"zero byte ends the value, not the line", z("LO C:\\LO~GS\nMSGS C:\\MAIL\n"),
       LoResult::Verdict::kValue, "C:\\LO"},
      {"zero byte in a later piece", "LO " + a120 + z("~b\nc\n"), LoResult::Verdict::kValue, a120},
      {"zero byte in the first piece of a long line", z("LO C:\\~") + a120 + "\nLO D:\\\n",
       LoResult::Verdict::kValue, "C:\\"},
      {"pieces after a zero byte are not looked at",
       z("xx~") + std::string(97, 'y') + "LO C:\\LOGS\nLO D:\\\n", LoResult::Verdict::kValue,
       "D:\\"},
      {"zero byte after the separator", z("LO ~C:\\LOGS\n"), LoResult::Verdict::kEmpty, ""},
      {"zero byte inside the keyword", z("L~O C:\\LOGS\n"), LoResult::Verdict::kNoLine, ""},
      {"case matters", "lo c:\\logs\n", LoResult::Verdict::kNoLine, ""},
      {"255 characters", "LO " + std::string(255, 'd') + "\n", LoResult::Verdict::kValue,
       std::string(255, 'd')},
      {"256 characters", "LO " + std::string(256, 'd') + "\n", LoResult::Verdict::kTooLong, ""},
      {"256 characters but for a zero byte",
       "LO " + std::string(200, 'd') + z("~") + std::string(100, 'e') + "\n",
       LoResult::Verdict::kValue, std::string(200, 'd')},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const LoResult got = helomat::scan_lo(k.text, "LO");
    EXPECT_EQ(got.verdict, k.verdict);
    // Checked for the refusals too: a missing line, an empty value and one that is too long must
    // all leave the value empty, with no part of the text in it.
    EXPECT_EQ(got.value, k.value);
  }
}

TEST(ZqUser, SixWordsAcrossLinesAndTheZeroByte) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"one line", "1 JO BLOGGS 9 2400 ANSI\n", {"1", "JO", "BLOGGS", "9", "2400", "ANSI"}},
      {"six lines", "1\nJO\nBLOGGS\n9\n2400\nANSI\n", {"1", "JO", "BLOGGS", "9", "2400", "ANSI"}},
      {"blanks and tabs, no line end", " 1\tJO \t BLOGGS", {"1", "JO", "BLOGGS"}},
      {"zero byte ends the line's words", z("V JO~HN BLOGGS\n"), {"V", "JO"}},
      {"the next line still counts", z("V JO~HN BLOGGS\nSMITH 9\n"), {"V", "JO", "SMITH", "9"}},
      {"zero byte between words", z("V ~JO BLOGGS\nA B\n"), {"V", "A", "B"}},
      {"zero byte first", z("~V JO BLOGGS\n1 A B\n"), {"1", "A", "B"}},
      {"a field keeps what fits",
       "1 " + std::string(40, 'f') + " B",
       {"1", std::string(30, 'f'), "B"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    helomat::RunValues run;
    // The order of the spans decides which word goes where, and each span's size sets how much of
    // its word is kept: FNAME has 31 bytes, so 30 characters and the terminator. The spans point
    // into run, which must outlive them.
    const std::span<char> fields[] = {run.LEVEL,  run.FNAME, run.LNAME,
                                      run.ACCESS, run.SPEED, run.ANSI};
    // Fields that still hold longer words get each new word terminated.
    for (const std::span<char> field : fields)
      std::fill(field.begin(), field.end(), '#');
    helomat::CallerWords words(fields);
    const int count = helomat::read_words(k.text, words);
    std::vector<std::string> got;
    // Only the first count fields may be read as texts. One that received no word can still be '#'
    // up to its last byte, and without a terminator the read would run past its end.
    for (int i = 0; i < count; ++i)
      got.emplace_back(fields[i].data());
    EXPECT_EQ(got, k.words);
  }
}

TEST(ZqUser, StopsAfterTheSixthWordAndCountsWholeLengths) {
  helomat::RunValues run;
  const std::span<char> fields[] = {run.LEVEL,  run.FNAME, run.LNAME,
                                    run.ACCESS, run.SPEED, run.ANSI};
  helomat::CallerWords words(fields);
  const std::string text = "1 " + std::string(40, 'f') + " B 4 5 6 7";
  std::size_t taken = 0;
  // The size is tested before the index is used, and taken moves on even for the character at
  // which take returns false. It thus counts the characters consumed, including the one that
  // completes the sixth word.
  while (taken < text.size() && words.take(static_cast<unsigned char>(text[taken++]))) {
  }
  // The blank after the sixth word completes it; nothing further is read.
  EXPECT_EQ(text.substr(taken), "7");
  EXPECT_EQ(words.count(), 6);
  // Words count from 0, so this is the first name. Its length is the full 40 although the field
  // keeps 30, which lets a caller tell a cut word from one that fits.
  EXPECT_EQ(words.length(1), 40);
  EXPECT_EQ(std::string(run.FNAME.data()), std::string(30, 'f'));
}

TEST(ZqMdir, BaseListedOrMarkedPublic) {
  struct Case {
    const char* what;
    std::string text;
    BaseListing listing;
  };
  // The mark counts only directly before the path. Within one line the first occurrence decides,
  // so a marked one after it changes nothing, but a marked occurrence on a later line overrides an
  // unmarked one found earlier.
  const Case cases[] = {
      {"lower case line", "c:\\mail\\private\n", BaseListing::kListed},
      {"a substring", "C:\\MAIL\\PRIVATEER\n", BaseListing::kListed},
      {"marked", "^C:\\MAIL\\PRIVATE\n", BaseListing::kPublicOnly},
      {"marked on a later line", "C:\\MAIL\\PRIVATE\nx ^c:\\mail\\private\n",
       BaseListing::kPublicOnly},
      {"only the first occurrence", "C:\\MAIL\\PRIVATE ^C:\\MAIL\\PRIVATE\n", BaseListing::kListed},
      {"cut across pieces", x95 + "C:\\MAIL\\PRIVATE\n", BaseListing::kNotListed},
      {"after a zero byte", z("x~C:\\MAIL\\PRIVATE\n"), BaseListing::kNotListed},
      {"before a zero byte", z("C:\\MAIL\\PRIVATE~^junk\n"), BaseListing::kListed},
      {"mark before a zero byte", z("^~C:\\MAIL\\PRIVATE\n"), BaseListing::kNotListed},
      {"in a later piece after a zero byte",
       z("ab~") + std::string(120, 'c') + "C:\\MAIL\\PRIVATE\n", BaseListing::kNotListed},
      {"the next line after a zero byte", z("ab~^") + "\nC:\\MAIL\\PRIVATE\n",
       BaseListing::kListed},
      {"not there", "C:\\MAIL\\OPEN\n", BaseListing::kNotListed},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(helomat::search_mdir(k.text, "C:\\MAIL\\PRIVATE"), k.listing);
  }
}

TEST(Template, FirstNameInPlaceOfTheMarkAndTheZeroByte) {
  struct Case {
    const char* what;
    std::string text;
    std::string message;
  };
  // The mark drops only the rest of its own piece. With "%F" and 120 y's, the first piece takes 97
  // of them and loses them, and the other 23 come out as a line of their own. A zero byte instead
  // drops everything up to the line feed.
  const Case cases[] = {
      {"mark", "Dear %F\n\nGood to have you here.\n", "Dear JO,\n\nGood to have you here.\n"},
      {"lower case mark", "Hi %f\n", "Hi %f\n"},
      {"mark in an early piece", "%F" + std::string(120, 'y') + "\n",
       "JO,\n" + std::string(23, 'y') + "\n"},
      {"zero byte ends the line's text", z("Hello~ there\nBye\n"), "Hello\nBye\n"},
      {"zero byte after the mark", z("Dear %F~ xx\nBye\n"), "Dear JO,\nBye\n"},
      {"zero byte before the mark", z("Dear ~%F\n"), "Dear \n"},
      {"zero byte in the last line", z("Hi~ there"), "Hi"},
      {"zero byte in a long line",
       "%F" + std::string(50, 'y') + z("~") + std::string(100, 'z') + "\nB\n", "JO,\nB\n"},
      {"zero byte opening the second piece", x99 + z("~tail\nB"), x99 + "\nB"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(helomat::fill_template(k.text, "JO"), k.message);
  }
}

// Builds a message base of 128-byte headers that are zero except for the number, followed by extra
// bytes that make the length uneven.
std::vector<std::uint8_t> headers(const std::vector<int>& numbers, std::size_t extra = 0) {
  std::vector<std::uint8_t> bytes;
  for (const int number : numbers) {
    std::vector<std::uint8_t> header(128, 0);
    header[1] = static_cast<std::uint8_t>(number & 0xFF);
    // The number is stored low byte first: 500 gives F4 01. A negative one comes out in two's
    // complement, so -3 gives FD FF, which reads back as a negative 16-bit value.
    header[2] = static_cast<std::uint8_t>((number >> 8) & 0xFF);
    bytes.insert(bytes.end(), header.begin(), header.end());
  }
  bytes.resize(bytes.size() + extra, 'h');
  return bytes;
}

TEST(MessageCtl, NextNumberFromTheLastHeader) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> file;
    NextNumber::Verdict verdict;
    int number;
  };
  // The highest number is 32767: a last header of 32766 still has a successor, one of 32767 has
  // none. An empty file is valid and starts at 1, whereas 100 bytes, or 128 and 3, are refused for
  // their length before any number counts.
  const Case cases[] = {
      {"empty", {}, NextNumber::Verdict::kNumber, 1},
      {"three headers", headers({39, 40, 41}), NextNumber::Verdict::kNumber, 42},
      {"only the last counts", headers({500, 7}), NextNumber::Verdict::kNumber, 8},
      {"32766", headers({32766}), NextNumber::Verdict::kNumber, 32767},
      {"partial header", headers({}, 100), NextNumber::Verdict::kNotAligned, 0},
      {"trailing bytes", headers({41}, 3), NextNumber::Verdict::kNotAligned, 0},
      {"no number left", headers({32766, 32767}), NextNumber::Verdict::kNoNumberLeft, 0},
      {"negative", headers({-3}), NextNumber::Verdict::kNegative, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const NextNumber next = helomat::next_message_number(k.file);
    EXPECT_EQ(next.verdict, k.verdict);
    // Every refusal is expected to give 0, which is never a number handed out in these cases.
    EXPECT_EQ(next.number, k.number);
  }
}

}  // namespace
