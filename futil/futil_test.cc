#include "futil/futil.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

// A destination of exactly the size a routine is allowed to fill, so that the
// sanitizer catches any byte stored beyond it.
std::vector<char> destination(int size) {
  return std::vector<char>(static_cast<std::size_t>(size), '#');
}

TEST(FarMemory, SetAndMoveWithNoPositiveCountChangeNothing) {
  for (int count : {0, -5}) {
    std::string buffer = "ABCDEF";
    FARMEMSET(buffer.data(), 'x', count);
    EXPECT_EQ(buffer, "ABCDEF") << count;
    FARMEMMOVE(buffer.data(), "xyz", count);
    EXPECT_EQ(buffer, "ABCDEF") << count;
  }
}

TEST(FarMemory, SetStoresTheLowByteAndMoveCopiesLowestFirst) {
  std::string buffer = "ABCDEF";
  FARMEMSET(buffer.data() + 1, 0x178, 3);
  EXPECT_EQ(buffer, "AxxxEF");

  FARMEMMOVE(buffer.data(), "123", 3);
  EXPECT_EQ(buffer, "123xEF");
  // With dst above src, bytes already overwritten are copied again.
  FARMEMMOVE(buffer.data() + 1, buffer.data(), 4);
  EXPECT_EQ(buffer, "11111F");
}

TEST(FarString, UpperCaseFoldsOnlyLowerCaseLetters) {
  std::string all;
  for (int c = 1; c < 256; ++c)
    all.push_back(static_cast<char>(c));
  std::string upper = all;
  FARSTRUPR(upper.data());
  for (std::size_t i = 0; i < all.size(); ++i) {
    const char c = all[i];
    const char want = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    EXPECT_EQ(upper[i], want) << "byte " << i + 1;
  }
}

TEST(FarString, LengthCopyAndConcatenate) {
  EXPECT_EQ(FARSTRLEN(""), 0);
  EXPECT_EQ(FARSTRLEN("JO BLOGGS"), 9);

  std::vector<char> dst = destination(4);
  FARSTRCPY(dst.data(), "ABC");
  EXPECT_STREQ(dst.data(), "ABC");
  FARSTRCPY(dst.data(), "");
  EXPECT_STREQ(dst.data(), "");

  char joined[10] = "JO";
  FARSTRCAT(joined, " ");
  FARSTRCAT(joined, "");
  FARSTRCAT(joined, "BLOGGS");
  EXPECT_STREQ(joined, "JO BLOGGS");
}

TEST(FarString, CopyFromAPosition) {
  struct Case {
    const char* src;
    int start, count;
    const char* want;
  };
  const Case cases[] = {
      {"ABCDEF", 2, 3, "BCD"},
      {"ABCDEF", 5, 10, "EF"},  // the end of src comes first
      {"ABCDEF", 7, 3, ""},     // start just after the last character
      {"ABCDEF", 1, 0, ""},
      {"ABCDEF", 1, 6, "ABCDEF"},
      {"", 1, 4, ""},
      {"ABCDEF", 9, 3, ""},  // past the terminator: nothing is read
      {"ABCDEF", 0, 3, ""},
      {"ABCDEF", -4, 3, ""},
      // Just past the terminator, or past it at the start: the bytes beyond it are not read.
      {"ABCDEF\0GH", 8, 3, ""},
      {"\0AB", 3, 3, ""},
  };
  for (const Case& c : cases) {
    std::vector<char> dst = destination(c.count + 1);
    FARCOPY(dst.data(), c.src, c.start, c.count);
    EXPECT_STREQ(dst.data(), c.want) << c.src << " from " << c.start << " for " << c.count;
  }

  // The copy ends with src's terminator: what lies beyond it is neither read
  // nor stored.
  std::vector<char> dst = destination(6);
  FARCOPY(dst.data(), "EF\0GH", 1, 5);
  EXPECT_EQ(std::string(dst.data(), dst.size()), std::string("EF\0###", 6));

  // A negative count leaves no room for anything, so nothing is stored.
  char untouched = '#';
  FARCOPY(&untouched, "ABCDEF", 1, -1);
  EXPECT_EQ(untouched, '#');
}

TEST(FarString, CopyWithinASize) {
  struct Case {
    const char* src;
    int size;
    const char* want;
  };
  const Case cases[] = {
      {"ABCDEF", 4, "ABC"},   {"ABCDEF", 10, "ABCDEF"}, {"ABCDEF", 7, "ABCDEF"},
      {"ABCDEF", 6, "ABCDE"}, {"ABCDEF", 1, ""},        {"", 5, ""},
  };
  for (const Case& c : cases) {
    std::vector<char> dst = destination(c.size);
    FARCOPY_P(dst.data(), c.src, c.size);
    EXPECT_STREQ(dst.data(), c.want) << c.src << " in " << c.size;
  }

  char untouched = '#';
  FARCOPY_P(&untouched, "ABCDEF", 0);
  EXPECT_EQ(untouched, '#');
}

TEST(FarString, CompareAsSignedBytes) {
  struct Case {
    const char* a;
    const char* b;
    int n;  // for FARSTRNCMP; -1: compare with FARSTRCMP
    int want;
  };
  const Case cases[] = {
      {"ABC", "ABD", -1, -1},    {"AB", "ABC", -1, -67},  // the terminator against C
      {"ABC", "ABC", -1, 0},     {"", "", -1, 0},
      {"A\x80", "A", -1, -128},  // 0x80 is -128, below the terminator
      {"A", "A\xFF", -1, 1},     {"\x7F", "\x80", -1, 255},
      {"abc", "ABC", -1, 32},  // no case folding
      {"ABC", "ABD", 2, 0},      {"ABC", "ABD", 3, -1},
      {"ABC", "ABD", 0, 0},      {"ABC", "XYZ", -3, 0},
      {"AB", "AB", 10, 0},                                   // equal strings end the comparison
      {"AB\0X", "AB\0Y", 10, 0}, {"AB\0X", "AB\0Y", -1, 0},  // what follows is not read
      {"AB", "ABC", 10, -67},
  };
  for (const Case& c : cases) {
    const int got = c.n == -1 ? FARSTRCMP(c.a, c.b) : FARSTRNCMP(c.a, c.b, c.n);
    EXPECT_EQ(got, c.want) << '"' << c.a << "\" against \"" << c.b << "\" n " << c.n;
  }
}

TEST(FarString, DecimalNumberAtTheStart) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  struct Case {
    const char* s;
    std::int32_t want;
  };
  const Case cases[] = {
      {"  -42abc", -42},
      {"abc", 0},
      {"", 0},
      {"+17", 17},
      {"\t\n\v\f\r 5", 5},
      {"-", 0},
      {"- 5", 0},
      {"12 34", 12},
      // Only the first 19 characters are read.
      {"                  12345", 1},
      {"0000000000000000012345", 12},
      {"1234567890123456789012345", kMax},
      // The 32-bit range, and saturation beyond it.
      {"2147483647", kMax},
      {"2147483648", kMax},
      {"-2147483648", kMin},
      {"-2147483649", kMin},
      {"-9999999999999999999", kMin},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FARATOL(c.s), c.want) << '"' << c.s << '"';
}

TEST(FarString, DeleteFromAPosition) {
  struct Case {
    const char* s;
    int pos, count;
    const char* want;
  };
  const Case cases[] = {
      {"ABCDEF", 2, 3, "AEF"},
      {"ABCDEF", 4, 10, "ABC"},                               // the range passes the end
      {"ABCDEF", 4, std::numeric_limits<int>::max(), "ABC"},  // without overflow
      {"ABCDEF", 4, 3, "ABC"},                                // the range reaches the end
      {"ABCDEF", 3, 0, "AB"},                                 // a count of 0 cuts too
      {"ABCDEF", 1, 1, "BCDEF"},
      {"ABCDEF", 7, 2, "ABCDEF"},  // just after the last character
      {"", 1, 3, ""},
      // Outside the preconditions the string stays as it is.
      {"ABCDEF", 0, 2, "ABCDEF"},
      {"ABCDEF", 8, 2, "ABCDEF"},
      {"ABCDEF", 3, -2, "ABCDEF"},
  };
  for (const Case& c : cases) {
    std::string s = c.s;
    FARDELETE(s.data(), c.pos, c.count);
    EXPECT_STREQ(s.c_str(), c.want) << c.s << " at " << c.pos << " for " << c.count;
  }
}

TEST(FarString, PositionOfASubstring) {
  struct Case {
    const char* sub;
    const char* s;
    int want;
  };
  const Case cases[] = {
      {"CD", "ABCDCD", 2}, {"XY", "ABC", -1},   {"", "ABC", 0},
      {"", "", 0},         {"ABCD", "ABC", -1}, {"EF", "ABCDEF", 4},
      {"A", "ABC", 0},     {"A", "", -1},       {"abc", "ABC", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FARPOS(c.sub, c.s), c.want) << '"' << c.sub << "\" in \"" << c.s << '"';
  }
}

}  // namespace
