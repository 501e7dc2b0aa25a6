// Raw files on POSIX descriptors: the open, create, transfer and close calls
// under the shared checks of raw_file.cc, positions, and the directory
// operations on mapped paths.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/fault.h"
#include "platform/internal.h"
#include "platform/platform.h"

namespace platform {
namespace {

using fault::Call;
using internal::fail;
using internal::fail_errno;
using internal::OpenMode;
using internal::refused;

// A position anywhere below 4 GiB; the build asks for a 64-bit off_t where the
// system's own is 32 bits.
static_assert(sizeof(off_t) >= 8, "file offsets to 4 GiB need -D_FILE_OFFSET_BITS=64");

// Opens or creates the file a DOS path names; a failure is kept for
// last_path_failure().
int open_mapped(std::string_view dos_path, PathUse use, int flags) {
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

// The layer's error for a file of that mode when it is not a regular file; 0
// for a regular file.
int irregular(mode_t mode) {
  if (S_ISREG(mode)) return 0;
  if (S_ISDIR(mode)) return EISDIR;
  if (S_ISFIFO(mode)) return kErrorNamedPipe;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return kErrorDevice;
  if (S_ISSOCK(mode)) return kErrorSocket;
  return kErrorNotRegular;
}

// Refuses what an open of a regular file found at the name, keeping the
// failure for last_path_failure().
int refuse_irregular(std::string_view dos_path, std::string_view host, int error) {
  fail(error);
  internal::note_path_failure(dos_path, host, error);
  return -1;
}

// Creates or empties a file in a folder that others may write, judging what
// stands at the name on the descriptor before anything is emptied: a symbolic
// link is not followed (ELOOP), a FIFO is neither waited for nor written (it
// would take the bytes and keep none), and a second name of a file elsewhere,
// which Linux lets anyone make where fs.protected_hardlinks is 0, is refused,
// so that no file outside the folder is emptied, written or renamed into it.
int create_work_file(std::string_view dos_path) {
  const int fd = open_mapped(dos_path, PathUse::kCreate,
                             O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_RDWR);
  if (fd < 0) return -1;
  struct stat st;
  int error = ::fstat(fd, &st) == 0 ? irregular(st.st_mode) : errno;
  if (error == 0 && st.st_nlink > 1) error = kErrorSecondName;
  if (error == 0) {
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) error = errno;
  }
  if (error == 0 && internal::system_truncate(fd, 0) != 0) error = errno;
  if (error == 0) return fd;
  ::close(fd);
  std::string host;
  map_path(dos_path, PathUse::kCreate, host);
  return refuse_irregular(dos_path, host, error);
}

// Opens the log for appending. A named pipe that no process reads is refused
// at once instead of being waited for; one that is read, a device or a file
// elsewhere that the name leads to is written as before.
int open_append_mapped(std::string_view dos_path) {
  std::string host;
  if (map_path(dos_path, PathUse::kCreate, host) != 0) {
    internal::note_path_failure(dos_path, host, last_error());
    return -1;
  }
  int fd;
  do {
    fd = ::open(host.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  int error = fd < 0 ? errno : 0;
  struct stat st;
  if (error == ENXIO && ::stat(host.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
    error = kErrorUnreadPipe;
  }
  if (error == 0) {
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) error = errno;
    if (error != 0) ::close(fd);
  }
  if (error == 0) return fd;
  return refuse_irregular(dos_path, host, error);
}

// The result of a positioned transfer that the system refused: a file that
// cannot be positioned fails as its seek would have.
long failed_transfer() {
  const int error = errno;
  fail(error);
  return error == ESPIPE ? kPositionFailed : -1;
}

}  // namespace

int internal::system_open(std::string_view dos_path, OpenMode mode) {
  switch (mode) {
    case OpenMode::kRead:
      return open_mapped(dos_path, PathUse::kExisting, O_RDONLY);
    case OpenMode::kWrite:
      return open_mapped(dos_path, PathUse::kExisting, O_WRONLY);
    case OpenMode::kReadWrite:
      return open_mapped(dos_path, PathUse::kExisting, O_RDWR);
    case OpenMode::kCreateNew:
      return open_mapped(dos_path, PathUse::kCreate, O_CREAT | O_EXCL | O_RDWR);
    case OpenMode::kCreateTruncate:
      return open_mapped(dos_path, PathUse::kCreate, O_CREAT | O_TRUNC | O_RDWR);
    case OpenMode::kCreateTruncateNoLink:
      return create_work_file(dos_path);
    case OpenMode::kCreateOrOpen:
      return open_mapped(dos_path, PathUse::kCreate, O_CREAT | O_NOFOLLOW | O_RDWR);
    case OpenMode::kAppend:
      return open_append_mapped(dos_path);
  }
  return fail(EINVAL);
}

int internal::system_open_regular(std::string_view dos_path, Access access) {
  std::string host;
  struct stat st;
  if (internal::map_path_stat(dos_path, PathUse::kExisting, host, &st) != 0) {
    internal::note_path_failure(dos_path, host, last_error());
    return -1;
  }
  // What the name shows is refused before any open: opening a FIFO or a
  // device may wait for its other end or a line's carrier, or set off what
  // the device does when it is opened. A name that cannot be looked at is
  // left to the open to name its error.
  const bool known = st.st_nlink != 0 && !S_ISLNK(st.st_mode);
  if (known || ::stat(host.c_str(), &st) == 0) {
    if (const int error = irregular(st.st_mode); error != 0) {
      return refuse_irregular(dos_path, host, error);
    }
  }
  int flags = O_RDONLY;
  if (access == Access::kWrite) flags = O_WRONLY;
  if (access == Access::kReadWrite) flags = O_RDWR;
  // Without waiting, for what another process puts at the name after the
  // look: the file opened is looked at again.
  int fd;
  do {
    fd = ::open(host.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    fail_errno();
    internal::note_path_failure(dos_path, host, last_error());
    return -1;
  }
  int error = ::fstat(fd, &st) == 0 ? irregular(st.st_mode) : errno;
  // A regular file ignores O_NONBLOCK; it is cleared all the same, so that the
  // descriptor is the one open_file would give.
  if (error == 0) {
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) error = errno;
  }
  if (error == 0) return fd;
  ::close(fd);
  return refuse_irregular(dos_path, host, error);
}

long internal::system_read(int fd, std::span<std::uint8_t> buffer) {
  ssize_t n;
  do {
    n = ::read(fd, buffer.data(), buffer.size());
  } while (n < 0 && errno == EINTR);
  return n < 0 ? fail_errno() : static_cast<long>(n);
}

// A write goes on after the system took only part of the bytes, as a network
// or FUSE file system may, until all are written or the system takes none or
// fails; the total so far comes back then, as from one call that stopped there.
long internal::system_write(int fd, std::span<const std::uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::write(fd, buffer.data() + done, buffer.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && done == 0) return fail_errno();
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long>(done);
}

long internal::system_read_at(int fd, long long offset, std::span<std::uint8_t> buffer) {
  ssize_t n;
  do {
    n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  return n < 0 ? failed_transfer() : static_cast<long>(n);
}

long internal::system_write_at(int fd, long long offset, std::span<const std::uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::pwrite(fd, buffer.data() + done, buffer.size() - done,
                               static_cast<off_t>(offset + static_cast<long long>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && done == 0) return failed_transfer();
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long>(done);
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

int internal::system_close(int fd) {
  // Linux has released the descriptor also when a signal interrupts the close,
  // so that is no failure, and a retry could close a file opened meanwhile.
  return ::close(fd) == 0 || errno == EINTR ? 0 : fail_errno();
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

int copy_access(std::string_view model_dos_path, int fd) {
  struct stat model;
  if (stat_named(model_dos_path, model) != 0) return -1;
  struct stat own;
  if (::fstat(fd, &own) != 0) return fail_errno();
  // Only root may give a file away; a member of the model's group may still
  // give it that group. Either refusal leaves the file as it is, so neither
  // result decides the outcome.
  if (own.st_uid != model.st_uid || own.st_gid != model.st_gid) {
    const bool given = ::fchown(fd, model.st_uid, model.st_gid) == 0;
    if (!given && own.st_gid != model.st_gid) {
      [[maybe_unused]] const int group_given = ::fchown(fd, static_cast<uid_t>(-1), model.st_gid);
    }
  }
  // After the owner: a change of owner clears the set-ID bits.
  if (::fchmod(fd, model.st_mode & 07777) != 0) return fail_errno();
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
