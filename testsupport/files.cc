// Temporary directories and whole-file reads and writes for tests, on POSIX
// systems; files_common.cc has the part every system shares.

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testsupport/os.h"
#include "testsupport/testsupport.h"

namespace testsupport {

// Removes what it can and reports nothing; a path that does not exist is simply left.
void os::remove_tree(const std::string& path) {
  struct stat st;
  // lstat looks at a symbolic link itself, so a link to a directory is unlinked and its target is
  // not emptied.
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    ::chmod(path.c_str(), 0700);
    if (DIR* d = ::opendir(path.c_str())) {
      // The names are gathered and the directory closed before going deeper, so entries are not
      // deleted during the listing and nested levels do not each hold a descriptor.
      std::vector<std::string> names;
      while (const dirent* entry = ::readdir(d)) {
        const std::string name = entry->d_name;
        // Following these two would lead back into the same directory or up to its parent.
        if (name != "." && name != "..") names.push_back(name);
      }
      ::closedir(d);
      for (const std::string& name : names)
        remove_tree(path + "/" + name);
    }
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

namespace {

// Loops because write may take only part of the data. False leaves errno for the caller's message.
bool write_all(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes written counts as failure too, or the loop might not end.
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR is treated like an unset one.
  std::string pattern = (base != nullptr && *base != '\0') ? base : "/tmp";
  pattern += "/helomat-test-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable, zero-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    // Going on would put every file of the test under "/" instead.
    std::fprintf(stderr, "mkdtemp %s: %s\n", pattern.c_str(), std::strerror(errno));
    std::abort();
  }
  path_ = buffer.data();
}

void write_file(const std::string& path, std::span<const std::uint8_t> bytes) {
  const std::size_t slash = path.rfind('/');
  // Missing parent directories are made first. For "/name" the slash is at 0 and there is nothing
  // to make.
  if (slash != std::string::npos && slash > 0) make_dir(path.substr(0, slash));
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    ADD_FAILURE() << "create " << path << ": " << std::strerror(errno);
    return;
  }
  // A failure marks the test as failed but does not throw, so the descriptor is still closed
  // below.
  if (!write_all(fd, bytes.data(), bytes.size())) {
    ADD_FAILURE() << "write " << path << ": " << std::strerror(errno);
  }
  ::close(fd);
}

// On a read error the test fails and the bytes read so far are returned; if the file cannot be
// opened the result is empty.
std::vector<std::uint8_t> read_bytes(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ADD_FAILURE() << "open " << path << ": " << std::strerror(errno);
    return bytes;
  }
  std::uint8_t chunk[8192];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ADD_FAILURE() << "read " << path << ": " << std::strerror(errno);
    if (n <= 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  ::close(fd);
  return bytes;
}

// stat follows links, so a link whose target is gone counts as missing.
bool file_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Closing the descriptor does not remove the name that bind created, so a socket file without a
// listener stays behind.
void make_socket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Strictly less, to leave a byte for the terminator: copy adds none, and the zeroed address
  // supplies it.
  ASSERT_LT(path.size(), sizeof address.sun_path) << path;
  path.copy(address.sun_path, path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  // cppcheck-suppress resourceLeak ; the assertion returns only when there is no descriptor
  ASSERT_GE(fd, 0) << std::strerror(errno);
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
      << path << ": " << std::strerror(errno);
  ::close(fd);
}

// Meant for comparing two counts: each includes the entries "." and ".." and the descriptor of the
// listing itself.
int open_descriptors() {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) {
    ADD_FAILURE() << "cannot list /proc/self/fd: " << std::strerror(errno);
    return -1;
  }
  while (::readdir(dir) != nullptr)
    ++count;
  ::closedir(dir);
  return count;
}

std::string bin_path(std::string_view name) {
  std::string dir;
  // An empty variable counts as unset.
  if (const char* env = std::getenv("HELOMAT_BIN_DIR"); env != nullptr && *env != '\0') {
    dir = env;
  } else {
    // Run by hand: the test programs lie in the bin directory themselves.
    std::error_code error;
    dir = std::filesystem::read_symlink("/proc/self/exe", error).parent_path().string();
  }
  dir += '/';
  dir += name;
  return dir;
}

}  // namespace testsupport
