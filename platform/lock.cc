// Byte-range locks as DOS's file-sharing service gives them: exclusive,
// asked for without waiting, held by the open file they were taken on.

#include <fcntl.h>

#include <cerrno>

#include "platform/fault.h"
#include "platform/internal.h"
#include "platform/platform.h"

namespace platform {
namespace {

// Open-file-description locks, not classic POSIX record locks: a classic lock
// belongs to the process and is dropped when the process closes any
// descriptor of the file, so a second open and close of the same file
// elsewhere in the program would silently end a lock still believed held. An
// OFD lock belongs to the open file it was taken on, as a DOS lock belongs to
// its handle, and it still conflicts with classic locks held by other nodes.
int set_lock(int fd, short type, std::uint32_t offset, std::uint32_t length) {
  if (length == 0) return internal::fail(EINVAL);  // POSIX would read 0 as "to the end"
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(offset);
  range.l_len = static_cast<off_t>(length);
  range.l_pid = 0;
  if (::fcntl(fd, F_OFD_SETLK, &range) == 0) return 0;
  // Another open file holds an overlapping range: DOS's lock violation.
  if (errno == EAGAIN || errno == EACCES) return internal::fail(EACCES);
  return internal::fail_errno();
}

}  // namespace

int lock_range(int fd, std::uint32_t offset, std::uint32_t length) {
  if (fault::on_call(fault::Call::kLock) == fault::Verdict::kFail) return -1;
  return set_lock(fd, F_WRLCK, offset, length);
}

int lock_range_shared(int fd, std::uint32_t offset, std::uint32_t length) {
  if (fault::on_call(fault::Call::kLock) == fault::Verdict::kFail) return -1;
  return set_lock(fd, F_RDLCK, offset, length);
}

int unlock_range(int fd, std::uint32_t offset, std::uint32_t length) {
  if (fault::on_call(fault::Call::kUnlock) == fault::Verdict::kFail) return -1;
  return set_lock(fd, F_UNLCK, offset, length);
}

}  // namespace platform
