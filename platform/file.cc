// Raw files on POSIX descriptors: open, create, transfer, position, close and
// the directory operations on mapped paths.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/fault.h"
#include "platform/internal.h"
#include "platform/platform.h"

namespace platform {
namespace {

using fault::Call;
using fault::Verdict;
using internal::fail;
using internal::fail_errno;

bool refused(Call call) {
  return fault::on_call(call) == Verdict::kFail;
}

// Opens or creates the file a DOS path names, after the fault plan's say for
// `call`; a failure is kept for last_path_failure().
int open_mapped(Call call, std::string_view dos_path, PathUse use, int flags) {
  if (refused(call)) {
    internal::note_path_failure(dos_path, last_error());
    return -1;
  }
  std::string host;
  if (map_path(dos_path, use, host) != 0) {
    internal::note_path_failure(dos_path, host, last_error());
    return -1;
  }
  int fd;
  do {
    fd = ::open(host.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) return fd;
  fail_errno();
  internal::note_path_failure(dos_path, host, last_error());
  return -1;
}

// What stat() tells of the file the DOS path names, with symbolic links
// followed. The mapping's own lstat serves unless the name is a symbolic link
// or the path had to be walked; only then is the file looked up once more.
int stat_named(std::string_view dos_path, struct stat& st) {
  std::string host;
  if (internal::map_path_stat(dos_path, PathUse::kExisting, host, &st) != 0) return -1;
  const bool known = st.st_nlink != 0 && !S_ISLNK(st.st_mode);
  if (!known && ::stat(host.c_str(), &st) != 0) return fail_errno();
  return 0;
}

// The result of a positioned transfer that the system refused: a file that
// cannot be positioned fails as its seek would have.
long failed_transfer() {
  const int error = errno;
  fail(error);
  return error == ESPIPE ? kPositionFailed : -1;
}

}  // namespace

int open_file(std::string_view dos_path, Access access) {
  int flags = O_RDONLY;
  if (access == Access::kWrite) flags = O_WRONLY;
  if (access == Access::kReadWrite) flags = O_RDWR;
  return open_mapped(Call::kOpen, dos_path, PathUse::kExisting, flags);
}

int create_new(std::string_view dos_path) {
  return open_mapped(Call::kCreate, dos_path, PathUse::kCreate, O_CREAT | O_EXCL | O_RDWR);
}

int create_truncate(std::string_view dos_path) {
  return open_mapped(Call::kCreate, dos_path, PathUse::kCreate, O_CREAT | O_TRUNC | O_RDWR);
}

int open_append(std::string_view dos_path) {
  return open_mapped(Call::kOpen, dos_path, PathUse::kCreate, O_WRONLY | O_APPEND | O_CREAT);
}

long read(int fd, std::span<std::uint8_t> buffer) {
  const Verdict verdict = fault::on_call(Call::kRead);
  if (verdict == Verdict::kFail) return -1;
  const std::size_t size = verdict == Verdict::kShort ? buffer.size() / 2 : buffer.size();
  ssize_t n;
  do {
    n = ::read(fd, buffer.data(), size);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? fail_errno() : static_cast<long>(n);
}

long write(int fd, std::span<const std::uint8_t> buffer) {
  const Verdict verdict = fault::on_call(Call::kWrite);
  if (verdict == Verdict::kFail) return -1;
  const std::size_t size = verdict == Verdict::kShort ? buffer.size() / 2 : buffer.size();
  ssize_t n;
  do {
    n = ::write(fd, buffer.data(), size);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? fail_errno() : static_cast<long>(n);
}

long read_at(int fd, long long offset, std::span<std::uint8_t> buffer) {
  if (refused(Call::kSeek)) return kPositionFailed;
  if (offset < 0) {
    fail(EINVAL);
    return kPositionFailed;
  }
  const Verdict verdict = fault::on_call(Call::kRead);
  if (verdict == Verdict::kFail) return -1;
  const std::size_t size = verdict == Verdict::kShort ? buffer.size() / 2 : buffer.size();
  ssize_t n;
  do {
    n = ::pread(fd, buffer.data(), size, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  return n < 0 ? failed_transfer() : static_cast<long>(n);
}

long write_at(int fd, long long offset, std::span<const std::uint8_t> buffer) {
  if (refused(Call::kSeek)) return kPositionFailed;
  if (offset < 0) {
    fail(EINVAL);
    return kPositionFailed;
  }
  const Verdict verdict = fault::on_call(Call::kWrite);
  if (verdict == Verdict::kFail) return -1;
  const std::size_t size = verdict == Verdict::kShort ? buffer.size() / 2 : buffer.size();
  ssize_t n;
  do {
    n = ::pwrite(fd, buffer.data(), size, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  return n < 0 ? failed_transfer() : static_cast<long>(n);
}

long long seek(int fd, long long offset, Origin origin) {
  if (refused(Call::kSeek)) return -1;
  int whence = SEEK_SET;
  if (origin == Origin::kCurrent) whence = SEEK_CUR;
  if (origin == Origin::kEnd) whence = SEEK_END;
  const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence);
  return at < 0 ? fail_errno() : static_cast<long long>(at);
}

long long length(int fd) {
  if (refused(Call::kLength)) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail_errno();
  return static_cast<long long>(st.st_size);
}

int close(int fd) {
  if (fd < 0) return fail(EBADF);
  if (refused(Call::kClose)) {
    // A close that fails on Linux has still released the descriptor.
    const int error = last_error();
    ::close(fd);
    return fail(error);
  }
  // Not retried after EINTR: Linux has released the descriptor by then.
  return ::close(fd) == 0 ? 0 : fail_errno();
}

int remove_file(std::string_view dos_path) {
  if (refused(Call::kRemove)) return -1;
  std::string host;
  if (map_path(dos_path, PathUse::kExisting, host) != 0) return -1;
  return ::unlink(host.c_str()) == 0 ? 0 : fail_errno();
}

int rename_file(std::string_view from_dos_path, std::string_view to_dos_path) {
  if (refused(Call::kRename)) return -1;
  std::string from;
  std::string to;
  if (map_path(from_dos_path, PathUse::kExisting, from) != 0) return -1;
  if (map_path(to_dos_path, PathUse::kCreate, to) != 0) return -1;
  // Replaces an existing target in one step, as POSIX rename does.
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : fail_errno();
}

int link_file(std::string_view existing_dos_path, std::string_view new_dos_path) {
  if (refused(Call::kRename)) return -1;
  std::string from;
  std::string to;
  if (map_path(existing_dos_path, PathUse::kExisting, from) != 0) return -1;
  if (map_path(new_dos_path, PathUse::kCreate, to) != 0) return -1;
  return ::link(from.c_str(), to.c_str()) == 0 ? 0 : fail_errno();
}

bool find_first(std::string_view dos_path) {
  struct stat st;
  return stat_named(dos_path, st) == 0 && S_ISREG(st.st_mode);
}

bool same_file(int fd, std::string_view dos_path) {
  struct stat open_st;
  if (::fstat(fd, &open_st) != 0) {
    fail_errno();
    return false;
  }
  struct stat named_st;
  if (stat_named(dos_path, named_st) != 0) return false;
  return open_st.st_dev == named_st.st_dev && open_st.st_ino == named_st.st_ino;
}

int file_id(int fd, FileId& id) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail_errno();
  id = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return 0;
}

long long named_length(std::string_view dos_path, FileId& id) {
  if (refused(Call::kLength)) return -1;
  struct stat st;
  if (stat_named(dos_path, st) != 0) return -1;
  id = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return static_cast<long long>(st.st_size);
}

}  // namespace platform
