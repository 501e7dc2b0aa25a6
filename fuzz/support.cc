// Shared pieces of the fuzz targets.

#include "fuzz/support.h"

#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "hkam/hkam.h"
#include "hkamutil/console.h"
#include "platform/fault.h"
#include "platform/platform.h"

namespace fuzz {
namespace {

// Keeps one input's files, output and state from reaching the next. The first scratch() call makes
// the directory and also points descriptor 1 at /dev/null; start_input() reaches it through
// clean_scratch(). capture_stdout() later replaces descriptor 1 with a file, and capture_fd, -1
// until then, records that captured() may be used.
int capture_fd = -1;
int real_stderr = 2;  // standard error while a QuietStderr lives

std::string make_scratch() {
  // Memory is faster than a disk for files made and removed thousands of
  // times a second: /dev/shm where there is one, else the temporary folder.
  const char* shm = "/dev/shm";
  const std::string base =
      ::access(shm, W_OK) == 0 ? shm : std::filesystem::temp_directory_path().string();
  // mkdtemp writes the final name over the X's, so this must be a writable string.
  std::string pattern = base + "/helomat-fuzz-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  // The sanitizers report to a standard error of their own, which a
  // QuietStderr does not silence.
  const int report = ::dup(2);
  if (report >= 0)
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(report)));
  // Standard output is of no interest but where a target reads it back.
  const int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) {
    ::dup2(null, 1);
    ::close(null);
  }
  return pattern;
}

struct ScratchRemover {
  ~ScratchRemover() {
    std::error_code ignored;
    std::filesystem::remove_all(scratch(), ignored);
  }
};

}  // namespace

// Gives at least one part, empty for an empty input, so callers may use parts[0] unasked. The
// views point into the input's own bytes.
std::vector<std::string_view> split(std::string_view input) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = input.find(kMarker);
    parts.push_back(input.substr(0, at));
    if (at == std::string_view::npos) return parts;
    input.remove_prefix(at + kMarker.size());
  }
}

const std::string& scratch() {
  static const std::string path = make_scratch();
  // Constructed after path and so destroyed before it: the remover still needs the name.
  static ScratchRemover remover;
  return path;
}

void clean_scratch() {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(scratch(), ignored)) {
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

std::string scratch_path(std::string_view relative) {
  return scratch() + "/" + std::string(relative);
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::string& path, bool* exists) {
  std::ifstream in(path, std::ios::binary);
  // Taken from the opening, so an empty file is told from a missing one.
  if (exists != nullptr) *exists = static_cast<bool>(in);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void make_dirs(const std::string& path) {
  std::error_code ignored;
  std::filesystem::create_directories(path, ignored);
}

void set_env(const char* name, const std::string* value) {
  if (value == nullptr) {
    ::unsetenv(name);
  } else {
    ::setenv(name, value->c_str(), 1);
  }
}

void start_input() {
  platform::fault::disarm_all();
  platform::fault::reset_counts();
  platform::skip_pauses(true);
  HKAM_RESET();
  hkamutil::out().reset();
  clean_scratch();
  // Without a capture, descriptor 1 is /dev/null, where the ftruncate in captured() would fail and
  // abort.
  if (capture_fd >= 0) captured();
}

void capture_stdout() {
  if (capture_fd >= 0) return;
  // The name lies beside the scratch directory, out of clean_scratch()'s reach. Calling scratch()
  // here also ensures that its own redirection of descriptor 1 comes before the one below.
  const std::string path = scratch() + ".stdout";
  capture_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ::unlink(path.c_str());
  if (capture_fd < 0 || ::dup2(capture_fd, 1) < 0) {
    std::perror("capture standard output");
    std::abort();
  }
}

std::string captured() {
  std::string text;
  const off_t size = ::lseek(1, 0, SEEK_END);
  if (size > 0) {
    text.resize(static_cast<std::size_t>(size));
    const ssize_t n = ::pread(1, text.data(), text.size(), 0);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  // The offset must go back too: after 10 bytes, the next write would otherwise land at offset 10,
  // behind ten zero bytes.
  if (::ftruncate(1, 0) != 0 || ::lseek(1, 0, SEEK_SET) != 0) std::abort();
  return text;
}

QuietStderr::QuietStderr() {
  saved_ = ::dup(2);
  const int null = ::open("/dev/null", O_WRONLY);
  if (saved_ < 0 || null < 0 || ::dup2(null, 2) < 0) std::abort();
  ::close(null);
  real_stderr = saved_;
}

QuietStderr::~QuietStderr() {
  ::dup2(saved_, 2);
  ::close(saved_);
  // Goes back to 2, not to an earlier value, so only one QuietStderr may live at a time.
  real_stderr = 2;
}

void fail(std::string_view what) {
  ::dup2(real_stderr, 2);
  std::fprintf(stderr, "\nfuzz oracle broken: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

}  // namespace fuzz
