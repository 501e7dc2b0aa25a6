// Mapping of DOS path texts to host paths: separators, drive letters and the
// case-blind matching of names that DOS programs rely on.

#include <dirent.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/internal.h"
#include "platform/platform.h"

namespace platform {
namespace {

using internal::ascii_upper;
using internal::fail;
using internal::is_ascii_letter;
using internal::is_separator;

// Equal but for the case of a to z; bytes from 0x80 up must match exactly.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return true;
}

// The next component of a DOS path from position `at` on, skipping separators
// before it; empty when none is left. `at` ends up past the component.
std::string_view next_component(std::string_view path, std::size_t& at) {
  while (at < path.size() && is_separator(path[at]))
    ++at;
  const std::size_t start = at;
  while (at < path.size() && !is_separator(path[at]))
    ++at;
  return path.substr(start, at - start);
}

// Appends the components of `rest` to a host path as spelt, for the host path
// of a mapping that failed before them.
void append_as_spelt(std::string_view rest, std::string& host_path) {
  std::size_t at = 0;
  for (std::string_view name = next_component(rest, at); !name.empty();
       name = next_component(rest, at)) {
    if (!host_path.empty() && host_path.back() != '/') host_path.push_back('/');
    host_path.append(name);
  }
}

// Whether only separators are left from `at` on.
bool at_end(std::string_view path, std::size_t at) {
  while (at < path.size() && is_separator(path[at]))
    ++at;
  return at == path.size();
}

// Finds in `dir` the entry equal to `name` but for case, the first in byte
// order when several are; returns -1 with the error set when the directory
// cannot be read, 0 when no entry matches, 1 with `found` set otherwise.
int find_case_variant(const char* dir, std::string_view name, std::string& found) {
  DIR* d = ::opendir(dir);
  if (d == nullptr) return internal::fail_errno();
  int result = 0;
  errno = 0;
  while (const dirent* entry = ::readdir(d)) {
    const std::string_view candidate = entry->d_name;
    if (!equal_ignoring_case(candidate, name)) continue;
    if (result == 0 || candidate < found) found.assign(candidate);
    result = 1;
  }
  const int read_error = errno;
  ::closedir(d);
  if (result == 0 && read_error != 0) return fail(read_error);
  return result;
}

// A name of at most this many letters a to z is looked for in each of its
// spellings (2 to the number of letters) rather than by reading the
// directory: a message text such as 00042.MSG has eight, and its folder may
// hold thousands of entries.
constexpr int kMaxLettersToSpell = 3;

int ascii_letters(std::string_view name) {
  int letters = 0;
  for (const char c : name)
    letters += is_ascii_letter(c) ? 1 : 0;
  return letters;
}

// What find_case_variant finds, by an lstat of each spelling of `name` other
// than the one given, which is known to be absent. `path` holds the directory
// and a separator; it is restored before returning.
int find_spelling(std::string& path, std::string_view name, std::string& found) {
  const std::size_t parent_end = path.size();
  const int letters = ascii_letters(name);
  int result = 0;
  for (unsigned mask = 0; mask < (1u << letters); ++mask) {
    path.resize(parent_end);
    path.append(name);
    int letter = 0;
    for (std::size_t i = parent_end; i < path.size(); ++i) {
      if (!is_ascii_letter(path[i])) continue;
      const bool upper = (mask >> letter++ & 1u) != 0;
      const char lower = static_cast<char>(path[i] | 0x20);
      path[i] = upper ? ascii_upper(lower) : lower;
    }
    const std::string_view spelling = std::string_view(path).substr(parent_end);
    if (spelling == name) continue;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      path.resize(parent_end);
      return internal::fail_errno();
    }
    if (result == 0 || spelling < found) found.assign(spelling);
    result = 1;
  }
  path.resize(parent_end);
  return result;
}

// The environment variable that names the directory of drive `letter`:
// DOSDRIVE_X, X in upper case.
using DriveVariable = std::array<char, 11>;
DriveVariable drive_variable(char letter) {
  return {'D', 'O', 'S', 'D', 'R', 'I', 'V', 'E', '_', ascii_upper(letter), '\0'};
}

}  // namespace

std::string unmapped_drive(std::string_view dos_path) {
  if (!internal::has_drive(dos_path)) return {};
  const DriveVariable variable = drive_variable(dos_path[0]);
  const char* root = std::getenv(variable.data());
  if (root != nullptr && *root != '\0') return {};
  return std::string(variable.data()) + (root == nullptr ? " is not set" : " is empty");
}

HostSystem host_system() {
  return HostSystem::kLinux;
}

int map_path(std::string_view dos_path, PathUse use, std::string& host_path) {
  return internal::map_path_stat(dos_path, use, host_path, nullptr);
}

int internal::map_path_stat(std::string_view dos_path, PathUse use, std::string& host_path,
                            struct stat* whole_stat) {
  if (whole_stat != nullptr) whole_stat->st_nlink = 0;
  if (dos_path.size() > kMaxDosPath) return fail(ENAMETOOLONG);
  host_path.clear();

  std::string_view rest = dos_path;
  if (internal::has_drive(rest)) {
    const DriveVariable variable = drive_variable(rest[0]);
    const char* root = std::getenv(variable.data());
    if (root == nullptr || *root == '\0') {
      host_path.assign("$").append(variable.data());
      append_as_spelt(rest.substr(2), host_path);
      return fail(ENOENT);
    }
    host_path.reserve(std::char_traits<char>::length(root) + rest.size());
    host_path.assign(root);
    rest.remove_prefix(2);
  } else {
    host_path.reserve(rest.size() + 1);
    if (!rest.empty() && is_separator(rest[0])) host_path.push_back('/');
  }
  if (host_path.empty() && rest.empty()) return fail(ENOENT);

  // The common case first: every component exists as spelt, which one lstat of
  // the whole path shows. The next: every component but the last does, as when
  // a file is created, which one lstat of the parent shows. Only otherwise is
  // the path walked component by component, and a name that differs in case
  // looked for where it may lie.
  const std::size_t root_end = host_path.size();
  std::size_t at = 0;
  std::size_t components = 0;
  std::size_t last_start = 0;   // where the last component begins in `rest`
  std::size_t parent_size = 0;  // the host path's length before it
  for (std::string_view name = next_component(rest, at); !name.empty();
       name = next_component(rest, at)) {
    ++components;
    last_start = at - name.size();
    parent_size = host_path.size();
    if (!host_path.empty() && host_path.back() != '/') host_path.push_back('/');
    host_path.append(name);
  }
  struct stat whole;
  if (!host_path.empty() && ::lstat(host_path.c_str(), &whole) == 0) {
    if (whole_stat != nullptr) *whole_stat = whole;
    return 0;
  }
  const bool whole_absent = !host_path.empty() && errno == ENOENT;
  at = 0;
  // With the parent there, the last name as spelt is the one the whole
  // path's lstat has just found absent: it is not looked up again.
  bool spelt_absent = false;
  if (components > 1) host_path.resize(parent_size);
  if (components > 1 && ::lstat(host_path.c_str(), &whole) == 0) {
    at = last_start;
    spelt_absent = whole_absent;
  } else {
    host_path.resize(root_end);
  }
  std::string variant;
  for (std::string_view name = next_component(rest, at); !name.empty();
       name = next_component(rest, at)) {
    const bool last = at_end(rest, at);

    if (!host_path.empty() && host_path.back() != '/') host_path.push_back('/');
    const std::size_t parent_end = host_path.size();
    host_path.append(name);
    if (name == "." || name == "..") continue;

    // The exact name costs one lstat; the directory is read only without it.
    struct stat st;
    if (!spelt_absent) {
      if (::lstat(host_path.c_str(), &st) == 0) continue;
      if (errno != ENOENT) {
        const int error = errno;
        append_as_spelt(rest.substr(at), host_path);
        return fail(error);
      }
    }
    spelt_absent = false;

    host_path.resize(parent_end);
    const int found =
        ascii_letters(name) <= kMaxLettersToSpell
            ? find_spelling(host_path, name, variant)
            : find_case_variant(parent_end == 0 ? "." : host_path.c_str(), name, variant);
    if (found > 0) {
      host_path.append(variant);
    } else if (found == 0 && last && use == PathUse::kCreate) {
      host_path.append(name);
    } else {
      host_path.append(name);
      append_as_spelt(rest.substr(at), host_path);
      return found < 0 ? -1 : fail(ENOENT);
    }
  }
  return 0;
}

}  // namespace platform
