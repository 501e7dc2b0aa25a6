// The DOS code pages 437 and 850, through which texts of the board's records
// (bytes 0x80 to 0xFF are letters and signs of the code page the board runs
// under) are shown on a UTF-8 terminal and in JSON, and read back from UTF-8.
// Bytes below 0x80 are ASCII in both and pass unchanged both ways.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace hkamutil {

enum class CodePage {
  kNone,  // bytes as they stand
  k437,
  k850,
};

// The code pages --codepage names, as it names them.
struct NamedCodePage {
  std::string_view name;
  CodePage page;
};
inline constexpr std::array<NamedCodePage, 2> kCodePageNames = {{
    {"437", CodePage::k437},
    {"850", CodePage::k850},
}};

// The code page of that name in kCodePageNames; nothing for any other text.
std::optional<CodePage> code_page_named(std::string_view name);

// The record's bytes as UTF-8: each byte 0x80 to 0xFF as its letter of the
// code page. With kNone the bytes are returned as they stand.
std::string to_utf8(std::string_view bytes, CodePage page);

// UTF-8 text as the code page's bytes. Returns an empty text and fills
// `bytes`, or what is wrong: a byte sequence that is not UTF-8, or a letter
// the code page lacks. With kNone the text is taken as it stands.
std::string from_utf8(std::string_view text, CodePage page, std::string& bytes);

}  // namespace hkamutil
