// DOS path mapping with the drive variables set: C: is a directory of the
// scratch area, D: the same with a trailing slash, every other drive unset.
// The input's first part is the DOS path; each further part names an entry
// to make below the drives' directory first ("a/b/c" makes the directories a
// and a/b and the file c; a trailing slash makes a directory).
//
// Oracles: a path on an unset drive fails as a missing file; a mapped path is
// the drive's directory followed by the DOS path's components, each differing
// from the DOS name only in the case of a to z, and taken exactly as spelt
// wherever such an entry exists; a path that exists as spelt always maps; an
// existing path without "." or ".." (which are left to Linux) maps to an
// entry that exists, a created one to a name whose directory exists.

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/support.h"
#include "platform/platform.h"

namespace {

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

std::vector<std::string> components(std::string_view path, char separator_only = 0) {
  std::vector<std::string> parts;
  std::string part;
  for (const char c : path) {
    if (separator_only != 0 ? c == separator_only : is_separator(c)) {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equal_but_for_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

void make_entry(const std::string& root, std::string_view entry) {
  if (entry.find('\0') != std::string_view::npos || entry.size() > 200) return;
  const std::vector<std::string> names = components(entry, '/');
  std::string path = root;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == "." || names[i] == "..") return;
    path += "/" + names[i];
    if (i + 1 < names.size() || entry.ends_with('/')) {
      ::mkdir(path.c_str(), 0777);
    } else {
      fuzz::write_file(path, "");
    }
  }
}

void check_mapping(std::string_view dos_path, platform::PathUse use, const std::string& c_root) {
  std::string host;
  const int rc = platform::map_path(dos_path, use, host);
  const bool has_drive =
      dos_path.size() >= 2 && dos_path[1] == ':' &&
      ((dos_path[0] >= 'a' && dos_path[0] <= 'z') || (dos_path[0] >= 'A' && dos_path[0] <= 'Z'));
  if (dos_path.size() > platform::kMaxDosPath) {
    fuzz::check(rc == -1 && platform::last_error() == ENAMETOOLONG, "an over-long path mapped");
    return;
  }
  if (!has_drive) return;  // relative to the current directory: not looked at here
  const char drive = upper(dos_path[0]);
  if (drive != 'C' && drive != 'D') {
    fuzz::check(rc == -1 && platform::last_error() == ENOENT, "an unset drive was reached");
    return;
  }
  const std::string root = drive == 'C' ? c_root : c_root + "/";
  const std::vector<std::string> dos = components(dos_path.substr(2));
  std::string spelt = c_root;
  for (const std::string& name : dos)
    spelt += "/" + name;
  if (rc != 0) {
    fuzz::check(!exists(spelt), "a path that exists as spelt did not map");
    return;
  }
  fuzz::check(host.starts_with(root), "the mapped path left the drive's directory");
  const std::vector<std::string> mapped =
      components(std::string_view(host).substr(root.size()), '/');
  fuzz::check(mapped.size() == dos.size(), "the mapped path has another number of components");
  std::string prefix = c_root;
  for (std::size_t i = 0; i < dos.size(); ++i) {
    fuzz::check(equal_but_for_case(mapped[i], dos[i]),
                "a mapped component differs from the DOS name beyond the case of a to z");
    if (exists(prefix + "/" + dos[i])) {
      fuzz::check(mapped[i] == dos[i], "an entry spelt as given was passed over");
    }
    prefix += "/" + mapped[i];
  }
  // "." and ".." are handed to Linux unmatched, which decides on them when
  // the file is opened: below a file they name nothing.
  bool dots = false;
  for (const std::string& name : dos)
    dots = dots || name == "." || name == "..";
  if (dots) return;
  if (use == platform::PathUse::kExisting) {
    fuzz::check(exists(host), "an existing path mapped to no entry");
  } else if (dos.size() > 1) {
    fuzz::check(exists(host.substr(0, host.rfind('/'))), "a created name's directory is missing");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::start_input();
  const std::vector<std::string_view> parts = fuzz::split(fuzz::as_text(data, size));
  const std::string c_root = fuzz::scratch_path("c");
  fuzz::make_dirs(c_root);
  for (std::size_t i = 1; i < parts.size() && i <= 16; ++i)
    make_entry(c_root, parts[i]);
  const std::string d_root = c_root + "/";
  fuzz::set_env("DOSDRIVE_C", &c_root);
  fuzz::set_env("DOSDRIVE_D", &d_root);
  for (char drive = 'A'; drive <= 'Z'; ++drive) {
    if (drive == 'C' || drive == 'D') continue;
    const std::string name = std::string("DOSDRIVE_") + drive;
    fuzz::set_env(name.c_str(), nullptr);
  }
  std::string dos_path(parts[0]);
  if (dos_path.find('\0') != std::string::npos) dos_path.resize(dos_path.find('\0'));
  check_mapping(dos_path, platform::PathUse::kExisting, c_root);
  check_mapping(dos_path, platform::PathUse::kCreate, c_root);
  return 0;
}
