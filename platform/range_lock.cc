// Byte-range locks, the part that is the same on every system: the fault
// plan's say before each call and the refusal of an empty range (a length of
// 0, which POSIX would read as "to the end"). The locks themselves are each
// system's, in its lock.cc.

#include <cerrno>
#include <cstdint>

#include "platform/fault.h"
#include "platform/internal.h"
#include "platform/platform.h"

namespace platform {
namespace {

using fault::Call;
using internal::fail;
using internal::LockKind;
using internal::refused;

}  // namespace

int lock_range(int fd, std::uint32_t offset, std::uint32_t length) {
  if (refused(Call::kLock)) return -1;
  if (length == 0) return fail(EINVAL);
  return internal::system_lock(fd, offset, length, LockKind::kExclusive);
}

int lock_range_shared(int fd, std::uint32_t offset, std::uint32_t length) {
  if (refused(Call::kLock)) return -1;
  if (length == 0) return fail(EINVAL);
  return internal::system_lock(fd, offset, length, LockKind::kShared);
}

int unlock_range(int fd, std::uint32_t offset, std::uint32_t length) {
  if (refused(Call::kUnlock)) return -1;
  if (length == 0) return fail(EINVAL);
  return internal::system_unlock(fd, offset, length);
}

bool no_lock_support(int error) {
  return error == ENOLCK || error == EINVAL || error == EOPNOTSUPP || error == ENOSYS;
}

}  // namespace platform
