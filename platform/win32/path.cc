// DOS path texts as Windows paths. A DOS path is a Windows path already, so
// the mapping is textual: separators made backslashes, doubled ones dropped,
// a drive letter replaced by its DOSDRIVE_X directory where one is set. Names
// match without regard to case because the file system matches them so, and
// nothing is looked up on the disk.

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/internal.h"
#include "platform/platform.h"
#include "platform/win32/win32.h"

namespace platform {
namespace {

using internal::ascii_upper;
using internal::fail;
using internal::is_separator;

// Paths from this length on get the \\?\ prefix: the plain calls take at most
// MAX_PATH characters, and a directory to be created at most MAX_PATH - 12.
constexpr std::size_t kLongPath = MAX_PATH - 12;

// The directory DOSDRIVE_X names for drive X, or nothing when it is unset or
// empty (then X is the Windows drive of that letter).
std::wstring drive_directory(char letter) {
  const wchar_t name[] = {L'D', L'O', L'S', L'D', L'R',
                          L'I', L'V', L'E', L'_', static_cast<wchar_t>(ascii_upper(letter)),
                          L'\0'};
  std::wstring value(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) return {};
    if (n < value.size()) {
      value.resize(n);
      return value;
    }
    value.resize(n);
  }
}

// Appends the components of `rest` to `out`, one backslash between two, with
// empty components dropped. A drive alone ("C:") takes its next component
// without one, as DOS has it (C:ZQ); after the prefix of a literal path
// (\\?\C:) the drive is a component like any other.
void append_components(std::string_view rest, std::string& out) {
  std::size_t at = 0;
  while (at < rest.size()) {
    while (at < rest.size() && is_separator(rest[at]))
      ++at;
    const std::size_t start = at;
    while (at < rest.size() && !is_separator(rest[at]))
      ++at;
    if (at == start) break;
    const bool drive_alone = out.size() == 2 && out[1] == ':';
    if (!out.empty() && out.back() != '\\' && !drive_alone) out.push_back('\\');
    out.append(rest.substr(start, at - start));
  }
}

// A path from a drive's root or a share's, which the calls take as it is.
bool is_absolute(std::wstring_view wide) {
  return (wide.size() >= 3 && wide[1] == L':' && (wide[2] == L'\\' || wide[2] == L'/')) ||
         wide.starts_with(L"\\\\");
}

// A path that a plain call cannot take, because it is long itself or because
// the current directory makes it so: made absolute and given the long-path
// prefix, \\?\ (or \\?\UNC\ for a share). A long path ending in a device's
// name (NUL, CON, COM1) becomes the device's own path, \\.\NUL, as the plain
// call takes a short one: after the prefix it would name a file.
int lengthen(std::wstring& wide) {
  if (wide.starts_with(L"\\\\?\\") || (wide.size() < kLongPath && is_absolute(wide))) return 0;
  const DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return win32::fail_last();
  std::wstring full(needed, L'\0');
  const DWORD n = ::GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (n == 0 || n >= needed) return win32::fail_last();
  full.resize(n);
  if (full.starts_with(L"\\\\.\\")) {
    if (wide.size() >= kLongPath) wide = full;
  } else if (full.size() < kLongPath) {
    // A relative path that the plain call takes as it is.
  } else if (full.starts_with(L"\\\\")) {
    wide = L"\\\\?\\UNC\\" + full.substr(2);
  } else {
    wide = L"\\\\?\\" + full;
  }
  return 0;
}

}  // namespace

namespace win32 {

std::wstring widen(unsigned code_page, std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = ::MultiByteToWideChar(code_page, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(code_page, 0, text.data(), size, wide.data(), n);
  return wide;
}

std::wstring from_oem(std::string_view text) {
  return widen(CP_OEMCP, text);
}

std::wstring_view next_character(std::wstring_view& text) {
  const std::size_t n =
      text.size() >= 2 && IS_HIGH_SURROGATE(text[0]) && IS_LOW_SURROGATE(text[1]) ? 2 : 1;
  const std::wstring_view character = text.substr(0, n);
  text.remove_prefix(n);
  return character;
}

std::string code_point_name(std::wstring_view character) {
  const unsigned value = character.size() == 2
                             ? 0x10000u + ((static_cast<unsigned>(character[0]) - 0xD800u) << 10) +
                                   (static_cast<unsigned>(character[1]) - 0xDC00u)
                             : static_cast<unsigned>(character[0]);
  char name[16];
  std::snprintf(name, sizeof name, "U+%04X", value);
  return name;
}

std::string to_oem(std::wstring_view text) {
  std::string oem;
  if (to_oem_exactly(text, oem)) return oem;
  std::string character_oem;
  for (std::wstring_view rest = text; !rest.empty();) {
    const std::wstring_view character = next_character(rest);
    if (to_oem_exactly(character, character_oem)) {
      oem += character_oem;
    } else {
      oem += "<" + code_point_name(character) + ">";
    }
  }
  return oem;
}

bool to_oem_exactly(std::wstring_view text, std::string& oem) {
  oem.clear();
  if (text.empty()) return true;
  const int size = static_cast<int>(text.size());
  BOOL lacking = FALSE;
  const int n = ::WideCharToMultiByte(CP_OEMCP, WC_NO_BEST_FIT_CHARS, text.data(), size, nullptr, 0,
                                      nullptr, &lacking);
  if (n == 0 || lacking) return false;
  oem.resize(static_cast<std::size_t>(n));
  ::WideCharToMultiByte(CP_OEMCP, WC_NO_BEST_FIT_CHARS, text.data(), size, oem.data(), n, nullptr,
                        nullptr);
  return true;
}

std::string to_oem_or_question_marks(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = ::WideCharToMultiByte(CP_OEMCP, WC_NO_BEST_FIT_CHARS, text.data(), size, nullptr, 0,
                                      "?", nullptr);
  std::string narrow(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_OEMCP, WC_NO_BEST_FIT_CHARS, text.data(), size, narrow.data(), n, "?",
                        nullptr);
  return narrow;
}

std::string to_utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, utf8.data(), n, nullptr, nullptr);
  return utf8;
}

int wide_path(std::string_view dos_path, std::wstring& wide) {
  if (dos_path.size() > kMaxDosPath) return fail(ENAMETOOLONG);
  if (dos_path.empty()) return fail(ENOENT);
  std::wstring root;
  std::string rest;
  std::string_view text = dos_path;
  if (internal::has_drive(text)) {
    root = drive_directory(text[0]);
    if (root.empty()) rest.assign(text.substr(0, 2));
    text.remove_prefix(2);
    if (root.empty() && !text.empty() && is_separator(text[0])) rest.push_back('\\');
  } else if (text.size() >= 2 && is_separator(text[0]) && is_separator(text[1])) {
    rest = "\\\\";  // a share: \\server\share\...
  } else if (is_separator(text[0])) {
    rest = "\\";
  }
  append_components(text, rest);
  if (!root.empty()) {
    if (!rest.empty() && root.back() != L'\\' && root.back() != L'/') root.push_back(L'\\');
    wide = root + win32::from_oem(rest);
  } else {
    wide = win32::from_oem(rest);
  }
  if (wide.empty()) return fail(ENOENT);
  return lengthen(wide);
}

}  // namespace win32

int map_path(std::string_view dos_path, PathUse /*use*/, std::string& host_path) {
  std::wstring wide;
  if (win32::wide_path(dos_path, wide) != 0) return -1;
  host_path = win32::to_oem(wide);
  return 0;
}

HostSystem host_system() {
  return HostSystem::kWindows;
}

// A drive letter without DOSDRIVE_X is the Windows drive, so the reason for a
// failure is always the system's text.
std::string unmapped_drive(std::string_view /*dos_path*/) {
  return {};
}

}  // namespace platform
