// The start of a program on Windows: the environment and the arguments, which
// the C runtime hands a program in the ANSI code page, taken again from their
// wide forms in the OEM code page of every other text of the board; and the
// environment's values as get_env gives them.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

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

// Says what the OEM code page cannot hold of a text: ("TEXT") holds U+XXXX,
// which code page 437 lacks. The text shows its characters of the code page
// as their bytes (a control character as \xNN, so that none moves the
// cursor), the others as <U+XXXX>, and the first of those by name.
std::string unfit_text(std::wstring_view text) {
  std::string shown;
  std::string first_lacking;
  for (std::wstring_view rest = text; !rest.empty();) {
    const std::wstring_view character = win32::next_character(rest);
    std::string oem;
    if (!win32::to_oem_exactly(character, oem)) {
      const std::string name = win32::code_point_name(character);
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
  return "(\"" + shown + "\") holds " + first_lacking + ", which code page " +
         std::to_string(::GetOEMCP()) + " lacks";
}

// The variables whose values the OEM code page cannot hold, by name, with
// what get_env says of them. Their entries are gone from the C runtime's
// environment.
std::deque<std::pair<std::string, std::string>>& unfit_variables() {
  static std::deque<std::pair<std::string, std::string>> variables;
  return variables;
}

// The value of a variable in the wide environment; false when it is unset.
bool wide_variable(const std::wstring& name, std::wstring& value) {
  value.assign(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n =
        ::GetEnvironmentVariableW(name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      value.clear();
      return ::GetLastError() != ERROR_ENVVAR_NOT_FOUND;
    }
    if (n < value.size()) {
      value.resize(n);
      return true;
    }
    value.resize(n);
  }
}

// The C runtime gives getenv the environment in the ANSI code page, where a
// letter it lacks has become a look-alike or '?'; the programs take its
// values, as every text of the board, for OEM text. So, unless the wide
// environment is ASCII alone, each variable gets its value again from the
// wide environment in its OEM form; one that the OEM code page cannot hold
// is taken out, for get_env to refuse.
void environment_to_oem() {
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    bool ascii = true;
    for (std::wstring_view entry(block); ascii && !entry.empty();
         entry = std::wstring_view(entry.data() + entry.size() + 1)) {
      ascii = is_ascii(entry);
    }
    ::FreeEnvironmentStringsW(block);
    if (ascii) return;
  }
  char** kept_entry = _environ;
  for (char** entry = _environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // Windows' own entries of the current directories begin with '=' ("=C:=C:\...").
    const std::size_t equals = text.find('=', 1);
    std::wstring value;
    std::string oem;
    if (equals == std::string_view::npos ||
        !wide_variable(win32::widen(CP_ACP, text.substr(0, equals)), value) ||
        is_ascii(std::wstring_view(value))) {
      // As the C runtime gave it: ASCII is the same in every code page. An
      // entry whose name the ANSI code page could not hold, which no program
      // reads, stays as it is too.
      *kept_entry++ = *entry;
    } else if (win32::to_oem_exactly(value, oem)) {
      *kept_entry++ = kept(std::string(text.substr(0, equals + 1)) + oem);
    } else {
      unfit_variables().emplace_back(text.substr(0, equals), unfit_text(value));
    }
  }
  if (kept_entry != nullptr) *kept_entry = nullptr;
}

// main's arguments, which the C runtime split from the command line in the
// ANSI code page (a letter it lacks became a look-alike or '?'), put in place
// by the OEM forms of the same arguments split from the wide command line,
// and, for a program that asks, given as typed too. The program's own name,
// argv[0], is left as it is: no text of the board.
int arguments_to_oem(std::string_view program, int argc, char** argv,
                     std::vector<TypedArgument>* typed) {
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
  if (typed != nullptr) typed->assign(static_cast<std::size_t>(argc - 1), TypedArgument{});
  for (int i = 1; i < argc; ++i) {
    std::string oem;
    std::string unfit;
    if (!win32::to_oem_exactly(wide[i], oem)) {
      unfit = std::string(program) + ": argument " + std::to_string(i) + " " + unfit_text(wide[i]) +
              "\n";
      if (typed == nullptr) {
        print_error(unfit);
        return -1;
      }
      oem = win32::to_oem_or_question_marks(wide[i]);
    }
    if (oem != argv[i]) argv[i] = kept(std::move(oem));
    if (typed != nullptr) {
      TypedArgument& argument = (*typed)[static_cast<std::size_t>(i - 1)];
      argument.utf8 = win32::to_utf8(wide[i]);
      argument.unfit = std::move(unfit);
    }
  }
  return 0;
}

}  // namespace

int start_program(std::string_view program, int argc, char** argv, BrokenPipe,
                  std::vector<TypedArgument>* typed) {
  environment_to_oem();
  return arguments_to_oem(program, argc, argv, typed);
}

std::optional<std::string_view> get_env(const char* name, std::string* unfit) {
  for (const auto& [variable, problem] : unfit_variables()) {
    // Names match without regard to case, as Windows matches them.
    if (::_stricmp(variable.c_str(), name) != 0) continue;
    if (unfit != nullptr) *unfit = problem;
    return std::nullopt;
  }
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

}  // namespace platform
