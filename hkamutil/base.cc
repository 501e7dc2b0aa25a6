// Splitting BASE into the handle's HKAM_PATH and HKAM_FNAME.

#include "hkamutil/base.h"

#include "hkam/hkam.h"
#include "records/records.h"

namespace hkamutil {

KindLayout layout_of(Kind kind) {
  if (kind == Kind::kUserMsg) {
    return {static_cast<int>(records::kUserMsgRecordSize),
            static_cast<int>(records::kUserMsgCallerNoOffset), 1};
  }
  return {static_cast<int>(records::kUserRecordSize), static_cast<int>(records::kUserNameOffset),
          0};
}

std::string split_base(std::string_view typed, Base& base) {
  base = Base{};
  base.typed = std::string(typed);
  const std::size_t last = typed.find_last_of("/\\");
  std::string_view directory;
  std::string_view name = typed;
  if (last != std::string_view::npos) {
    directory = typed.substr(0, last + 1);
    name = typed.substr(last + 1);
    // "/srv/bbs/" becomes "/srv/bbs", to which the record manager adds its
    // backslash; a root directory keeps its only separator.
    if (directory.size() > 1) directory.remove_suffix(1);
  } else if (typed.size() >= 2 && typed[1] == ':') {
    // "C:USER": the drive alone is the directory part, as in "C:\USER".
    directory = typed.substr(0, 2);
    name = typed.substr(2);
  }
  // "." and ".." name directories, not a file "..CTL" or "...IDX".
  if (name.empty() || name == "." || name == "..") return "names no database file";
  if (name.size() >= kHkamFnameSize) {
    return "file name '" + std::string(name) + "' is longer than " +
           std::to_string(kHkamFnameSize - 1) + " characters";
  }
  if (directory.size() >= kHkamPathSize) {
    return "directory is longer than " + std::to_string(kHkamPathSize - 1) + " characters";
  }
  if (typed.find('\0') != std::string_view::npos) return "holds a zero byte";
  base.directory = std::string(directory);
  base.name = std::string(name);
  return {};
}

}  // namespace hkamutil
