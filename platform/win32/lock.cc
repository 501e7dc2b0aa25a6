// Byte-range locks as DOS's file-sharing service gives them, on LockFileEx:
// exclusive, asked for without waiting, held by the handle they were taken
// on. Windows locks are mandatory, as SHARE's were: while one handle holds a
// range, reads and writes of it through every other handle fail with a lock
// violation, which the layer reports as "Permission denied". Under the shared
// checks of range_lock.cc.

#include <cerrno>
#include <cstdint>

#include "platform/internal.h"
#include "platform/win32/win32.h"

namespace platform {
namespace {

OVERLAPPED at_offset(std::uint32_t offset) {
  OVERLAPPED where{};
  where.Offset = offset;
  return where;
}

int lock_error(DWORD error) {
  // Another handle holds an overlapping range: DOS's lock violation.
  if (error == ERROR_LOCK_VIOLATION || error == ERROR_SHARING_VIOLATION) {
    return internal::fail(EACCES);
  }
  // A file system that cannot lock (some network redirectors).
  if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) {
    return internal::fail(ENOLCK);
  }
  return win32::fail_win32(error);
}

}  // namespace

int internal::system_lock(int fd, std::uint32_t offset, std::uint32_t length, LockKind kind) {
  const HANDLE handle = win32::handle_of(fd);
  if (handle == INVALID_HANDLE_VALUE) return internal::fail(EBADF);
  const DWORD flags = kind == LockKind::kExclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0;
  OVERLAPPED where = at_offset(offset);
  if (::LockFileEx(handle, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, length, 0, &where)) return 0;
  return lock_error(::GetLastError());
}

int internal::system_unlock(int fd, std::uint32_t offset, std::uint32_t length) {
  const HANDLE handle = win32::handle_of(fd);
  if (handle == INVALID_HANDLE_VALUE) return internal::fail(EBADF);
  OVERLAPPED where = at_offset(offset);
  if (::UnlockFileEx(handle, 0, length, 0, &where)) return 0;
  const DWORD error = ::GetLastError();
  // Unlocking a range that this handle does not hold succeeds, as it does on
  // Linux: nothing is held afterwards either way. (Windows says "not locked",
  // wine "lock violation"; another handle's lock never stands in the way.)
  if (error == ERROR_NOT_LOCKED || error == ERROR_LOCK_VIOLATION) return 0;
  return lock_error(error);
}

}  // namespace platform
