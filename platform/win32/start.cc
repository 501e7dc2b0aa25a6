// The start of a program on Windows: the environment and the arguments, which
// the C runtime hands a program in the ANSI code page, taken again from their
// wide forms in the OEM code page of every other text of the board.

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/platform.h"
#include "platform/win32/win32.h"

// The C runtime's split of the wide command line, by the rules and the
// wildcard setting by which it split the narrow one into main's argv: the
// call that the start-up code of a program with a wide main makes. msvcrt
// exports it; the two settings are those the start-up code passed for argv.
extern "C" {
struct CrtStartupInfo {
  int new_mode;
};
int __cdecl __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** envp, int do_wildcard,
                           CrtStartupInfo* info);
extern int _dowildcard;
extern int _newmode;
}

namespace platform {
namespace {

template <typename Char>
bool is_ascii(std::basic_string_view<Char> text) {
  for (const Char c : text) {
    if (static_cast<std::make_unsigned_t<Char>>(c) >= 0x80) return false;
  }
  return true;
}

// The texts put in place of the C runtime's, kept for the program's run.
char* kept(std::string text) {
  static std::deque<std::string> texts;
  texts.push_back(std::move(text));
  return texts.back().data();
}

// The C runtime gives getenv the environment in the ANSI code page; the
// programs take its values, as every text of the board, for OEM text, and
// convert names through the OEM code page. So each variable holding a byte
// above 127 gets its value again from the wide environment, in its OEM form.
void environment_to_oem() {
  for (char** entry = _environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // Windows' own entries of the current directories begin with '=' ("=C:=C:\...").
    const std::size_t equals = text.find('=', 1);
    if (equals == std::string_view::npos || is_ascii(text)) continue;
    const std::wstring name = win32::widen(CP_ACP, text.substr(0, equals));
    std::wstring value(256, L'\0');
    for (;;) {
      const DWORD n =
          ::GetEnvironmentVariableW(name.c_str(), value.data(), static_cast<DWORD>(value.size()));
      if (n < value.size()) {
        value.resize(n);
        break;
      }
      value.resize(n);
    }
    *entry = kept(std::string(text.substr(0, equals + 1)) + win32::to_oem(value));
  }
}

// One character of a UTF-16 text, taken off its front: a surrogate pair, or
// one unit (a lone surrogate stands for itself).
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

// Says which argument the OEM code page cannot hold: its characters of the
// code page as their bytes (a control character as \xNN, so that none moves
// the cursor), the others as <U+XXXX>, and the first of those by name.
void refuse(std::string_view program, int number, std::wstring_view argument) {
  std::string shown;
  std::string first_lacking;
  for (std::wstring_view rest = argument; !rest.empty();) {
    const std::wstring_view character = next_character(rest);
    std::string oem;
    if (!win32::to_oem_exactly(character, oem)) {
      const std::string name = code_point_name(character);
      if (first_lacking.empty()) first_lacking = name;
      shown += "<" + name + ">";
      continue;
    }
    for (const char c : oem) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte == 0x7F) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
        shown += escaped;
      } else {
        shown += c;
      }
    }
  }
  std::string line(program);
  line += ": argument " + std::to_string(number) + " (\"" + shown + "\") holds " + first_lacking +
          ", which code page " + std::to_string(::GetOEMCP()) + " lacks\n";
  print_error(line);
}

// main's arguments, which the C runtime split from the command line in the
// ANSI code page (a letter it lacks became a look-alike or '?'), put in place
// by the OEM forms of the same arguments split from the wide command line.
// The program's own name, argv[0], is left as it is: no text of the board.
int arguments_to_oem(std::string_view program, int argc, char** argv) {
  if (argc < 2 || argv == nullptr) return 0;
  // A command line of ASCII alone is the same in every code page: argv holds it.
  if (is_ascii(std::wstring_view(::GetCommandLineW()))) return 0;
  int count = 0;
  wchar_t** wide = nullptr;
  wchar_t** wide_environment = nullptr;
  CrtStartupInfo info{_newmode};
  if (__wgetmainargs(&count, &wide, &wide_environment, _dowildcard, &info) != 0 ||
      wide == nullptr || count != argc) {
    // Only an argv that is not main's own could split otherwise.
    print_error(std::string(program) + ": cannot read the arguments from the command line\n");
    return -1;
  }
  for (int i = 1; i < argc; ++i) {
    std::string oem;
    if (!win32::to_oem_exactly(wide[i], oem)) {
      refuse(program, i, wide[i]);
      return -1;
    }
    if (oem != argv[i]) argv[i] = kept(std::move(oem));
  }
  return 0;
}

}  // namespace

int start_program(std::string_view program, int argc, char** argv, BrokenPipe) {
  environment_to_oem();
  return arguments_to_oem(program, argc, argv);
}

}  // namespace platform
