// The upper halves of code pages 437 and 850 as Unicode, and their inverses,
// built at compile time.

#include "hkamutil/codepage.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace hkamutil {
namespace {

using Upper = std::array<char16_t, 128>;  // the letters of bytes 0x80 to 0xFF

// Entry i is the letter of byte 0x80 + i, so position alone carries the meaning. An entry left out
// moves all later ones down a place and leaves the last slot zero, which the assertion on index
// 0x7F below turns into a compile error.
constexpr Upper kPage437 = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 0x88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 0x98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // 0xA8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 0xB0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // 0xB8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // 0xC8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 0xD0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // 0xD8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 0xE0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // 0xE8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 0xF0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // 0xF8
};

constexpr Upper kPage850 = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 0x88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,  // 0x98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // 0xA8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,  // 0xB0
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,  // 0xB8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,  // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,  // 0xC8
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,  // 0xD0
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,  // 0xD8
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,  // 0xE0
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,  // 0xE8
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,  // 0xF0
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,  // 0xF8
};

// One letter with the byte that stands for it. An Inverse holds 128 of these in ascending order of
// code_point, the order that the binary search in from_utf8 depends on.
struct Entry {
  char16_t code_point;
  unsigned char byte;
};
using Inverse = std::array<Entry, 128>;

// Pairs each letter with its byte, then sorts by letter. For example, kPage437[0] becomes {0x00C7,
// 0x80}, and after sorting the first entry is {0x00A0, 0xFF}, because 0x00A0 is the smallest
// letter in the table.
constexpr Inverse inverse_of(const Upper& upper) {
  Inverse inverse{};
  for (std::size_t i = 0; i < upper.size(); ++i) {
    inverse[i] = Entry{upper[i], static_cast<unsigned char>(0x80 + i)};
  }
  std::sort(inverse.begin(), inverse.end(),
            [](const Entry& a, const Entry& b) { return a.code_point < b.code_point; });
  return inverse;
}

constexpr Inverse kInverse437 = inverse_of(kPage437);
constexpr Inverse kInverse850 = inverse_of(kPage850);

// Every letter stands for one byte only: the inverse has no two equal keys.
constexpr bool one_to_one(const Inverse& inverse) {
  // Since the entries are sorted, equal letters would stand side by side, so comparing neighbours
  // is enough. The loop starts at 1 because it looks back at i - 1.
  for (std::size_t i = 1; i < inverse.size(); ++i) {
    if (inverse[i - 1].code_point == inverse[i].code_point) return false;
  }
  return true;
}
static_assert(one_to_one(kInverse437) && one_to_one(kInverse850));
static_assert(kPage437[0x00] == 0x00C7 && kPage437[0x7F] == 0x00A0);
// Index 0x1B is byte 0x9B, where the two pages differ: 0x00F8 here, 0x00A2 in page 437. The check
// therefore also fails if the two tables are exchanged.
static_assert(kPage850[0x1B] == 0x00F8 && kPage850[0x7F] == 0x00A0);

const Upper& upper_of(CodePage page) {
  // Any page but k850 gives the table of 437, kNone included, so callers must deal with kNone
  // before they come here. The same holds for inverse_for.
  return page == CodePage::k850 ? kPage850 : kPage437;
}
const Inverse& inverse_for(CodePage page) {
  return page == CodePage::k850 ? kInverse850 : kInverse437;
}

// Writes one to three bytes. There is no four-byte form because the letters come from tables of
// char16_t. For example, 0x00C7 becomes C3 87, and 0x2591 becomes E2 96 91.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The code point at text[at], advancing `at`; nothing for a sequence that is
// not UTF-8 (overlong forms and surrogates included).
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& at) {
  // The caller guarantees at < text.size(). On failure `at` stays where it was.
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  char32_t c = 0;
  // The smallest code point that needs a sequence of this length. Anything below it is an overlong
  // form: C0 80 decodes to 0, which is less than 0x80, and is refused.
  char32_t least = 0;
  if (lead < 0x80) {
    ++at;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    c = lead & 0x1F;
    least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    c = lead & 0x0F;
    least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    c = lead & 0x07;
    least = 0x10000;
  } else {
    // A continuation byte (0x80 to 0xBF) cannot begin a sequence, nor can 0xF8 and above.
    return std::nullopt;
  }
  // A sequence cut off by the end of the text is refused here, before the loop reads its
  // continuation bytes.
  if (at + length > text.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    c = (c << 6) | (next & 0x3F);
  }
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  at += length;
  return c;
}

// Four digits up to 0xFFFF and six above, padded with zeros: 0x20AC gives "U+20AC", 0x1F600 gives
// "U+01F600".
std::string hex_code_point(char32_t c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text = "U+";
  const int digits = c > 0xFFFF ? 6 : 4;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    text.push_back(kHex[(c >> shift) & 0xF]);
  return text;
}

}  // namespace

std::optional<CodePage> code_page_named(std::string_view name) {
  for (const NamedCodePage& named : kCodePageNames) {
    if (named.name == name) return named.page;
  }
  return std::nullopt;
}

std::string to_utf8(std::string_view bytes, CodePage page) {
  if (page == CodePage::kNone) return std::string(bytes);
  const Upper& upper = upper_of(page);
  std::string out;
  // A first estimate: letters from 0x0800 up, such as the box-drawing signs, take three bytes, and
  // the string then grows as needed.
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // Where char is signed, a byte from 0x80 up would be negative, and the table index would be
    // wrong without this cast.
    const auto byte = static_cast<unsigned char>(c);
    append_utf8(out, byte < 0x80 ? char32_t{byte} : char32_t{upper[byte - 0x80]});
  }
  return out;
}

std::string from_utf8(std::string_view text, CodePage page, std::string& bytes) {
  // Cleared before `text` is read, so `text` must not be a view of `bytes`. After a failure
  // `bytes` holds what was converted up to the bad place, and callers should not use it.
  bytes.clear();
  if (page == CodePage::kNone) {
    bytes = std::string(text);
    return {};
  }
  const Inverse& inverse = inverse_for(page);
  for (std::size_t at = 0; at < text.size();) {
    const auto c = next_code_point(text, at);
    if (!c) return "is not UTF-8 text";
    if (*c < 0x80) {
      bytes.push_back(static_cast<char>(*c));
      continue;
    }
    const auto found = std::lower_bound(
        inverse.begin(), inverse.end(), *c,
        [](const Entry& entry, char32_t wanted) { return entry.code_point < wanted; });
    // lower_bound gives the first letter not below the wanted one, which need not be equal. U+20AC
    // in page 437 lands on 0x2219 and is reported as lacking, while a code point above the whole
    // table gives end(), which must be tested before it is dereferenced.
    if (found == inverse.end() || found->code_point != *c) {
      return "holds " + hex_code_point(*c) + ", which code page " +
             (page == CodePage::k850 ? "850" : "437") + " lacks";
    }
    bytes.push_back(static_cast<char>(found->byte));
  }
  return {};
}

}  // namespace hkamutil
