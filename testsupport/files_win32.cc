// Temporary directories and whole-file reads and writes for tests, on
// Windows; files_common.cc has the part every system shares.

#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testsupport/os.h"
#include "testsupport/testsupport.h"

namespace testsupport {

namespace fs = std::filesystem;

// The write permission is the one a test may take away on Windows.
void os::remove_tree(const std::string& path) {
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(path, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, error);
  }
  fs::remove_all(path, error);
}

namespace {

// The directory for temporary directories: $HELOMAT_TEST_TMPDIR when it is
// set (the windows test preset points it into the build directory, so that no
// test directory lies on drive C:, which the tests map to boards of their
// own; TMPDIR would move wine's own files too), else the system's temporary
// directory. Made absolute, with its drive.
fs::path temporary_root() {
  std::error_code error;
  if (const char* env = std::getenv("HELOMAT_TEST_TMPDIR"); env != nullptr && *env != '\0') {
    fs::create_directories(env, error);
    const fs::path root = fs::absolute(env, error);
    if (!error) return root;
  }
  wchar_t base[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, base);
  return n == 0 ? fs::path(L".") : fs::path(std::wstring(base, n));
}

}  // namespace

TempDir::TempDir() {
  const fs::path root = temporary_root();
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const unsigned tag = ::GetCurrentProcessId() * 7919u + ::GetTickCount() + ++counter;
    fs::path candidate = root / ("helomat-test-" + std::to_string(tag));
    if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
      path_ = candidate.make_preferred().string();
      return;
    }
  }
  // Going on would put every file of the test somewhere else instead.
  std::fprintf(stderr, "cannot make a temporary directory in %s: error %lu\n",
               root.string().c_str(), ::GetLastError());
  std::abort();
}

void write_file(const std::string& path, std::span<const std::uint8_t> bytes) {
  const std::size_t slash = path.find_last_of("/\\");
  if (slash != std::string::npos && slash > 0) make_dir(path.substr(0, slash));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    ADD_FAILURE() << "create " << path << ": " << std::strerror(errno);
    return;
  }
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) ADD_FAILURE() << "write " << path << ": " << std::strerror(errno);
}

std::vector<std::uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "open " << path << ": " << std::strerror(errno);
    return {};
  }
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>());
}

bool file_exists(const std::string& path) {
  return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Counted by asking after every handle value in turn: wine's
// GetProcessHandleCount always gives 0. Handle values are multiples of four,
// the lowest free one given first, and a test process holds a few hundred.
int open_descriptors() {
  int count = 0;
  for (std::uintptr_t value = 4; value < 0x10000; value += 4) {
    DWORD flags = 0;
    if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
  }
  return count;
}

std::string bin_path(std::string_view name) {
  fs::path dir;
  if (const char* env = std::getenv("HELOMAT_BIN_DIR"); env != nullptr && *env != '\0') {
    dir = env;
  } else {
    // Run by hand: the test programs lie in the bin directory themselves.
    wchar_t self[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    dir = fs::path(std::wstring(self, n)).parent_path();
  }
  fs::path program = dir / std::string(name);
  if (!program.has_extension()) program += ".exe";
  // With its drive, so that a child in another directory finds it too.
  std::error_code error;
  const fs::path absolute = fs::absolute(program, error);
  return fs::path(error ? program : absolute).make_preferred().string();
}

}  // namespace testsupport
