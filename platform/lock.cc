// Byte-range locks as DOS's file-sharing service gives them: exclusive,
// asked for without waiting, held by the open file they were taken on; under
// the shared checks of range_lock.cc.

#include <fcntl.h>

#include <cerrno>
#include <cstdint>

#include "platform/internal.h"

namespace platform {
namespace {

// Open-file-description locks, not classic POSIX record locks: a classic lock
// belongs to the process and is dropped when the process closes any
// descriptor of the file, so a second open and close of the same file
// elsewhere in the program would silently end a lock still believed held. An
// OFD lock belongs to the open file it was taken on, as a DOS lock belongs to
// its handle, and it still conflicts with classic locks held by other nodes.
int set_lock(int fd, short type, std::uint32_t offset, std::uint32_t length) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(offset);
  range.l_len = static_cast<off_t>(length);
  range.l_pid = 0;
  int result;
  do {
    result = ::fcntl(fd, F_OFD_SETLK, &range);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return 0;
  // Another open file holds an overlapping range: DOS's lock violation.
  if (errno == EAGAIN || errno == EACCES) return internal::fail(EACCES);
  return internal::fail_errno();
}

}  // namespace

int internal::system_lock(int fd, std::uint32_t offset, std::uint32_t length, LockKind kind) {
  return set_lock(fd, kind == LockKind::kShared ? F_RDLCK : F_WRLCK, offset, length);
}

int internal::system_unlock(int fd, std::uint32_t offset, std::uint32_t length) {
  return set_lock(fd, F_UNLCK, offset, length);
}

}  // namespace platform
