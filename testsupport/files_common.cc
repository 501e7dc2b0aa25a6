// The helpers of temporary directories and whole files that are the same on
// every system.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "gtest/gtest.h"
#include "testsupport/os.h"
#include "testsupport/testsupport.h"

namespace testsupport {

TempDir::~TempDir() {
  if (!path_.empty()) os::remove_tree(path_);
}

// Only joins the names; neither the file nor its directories are created.
std::string TempDir::file(std::string_view relative) const {
  std::string result = path_;
  result += '/';
  result += relative;
  return result;
}

// A directory that already exists is no error.
void make_dir(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) ADD_FAILURE() << "mkdir " << path << ": " << error.message();
}

// Views the characters as bytes without copying; passing a span selects the other overload, not
// this one again.
void write_file(const std::string& path, std::string_view bytes) {
  write_file(path, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Zero bytes are kept, and a file that cannot be opened gives an empty string besides the failure
// read_bytes reports.
std::string read_file(const std::string& path) {
  const std::vector<std::uint8_t> bytes = read_bytes(path);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace testsupport
