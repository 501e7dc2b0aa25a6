// Setting the length of an open file, with which a failed update gives back
// what it appended.

#include <unistd.h>

#include <cerrno>

#include "platform/internal.h"

namespace platform {

int internal::system_truncate(int fd, long long length) {
  int result;
  do {
    result = ::ftruncate(fd, static_cast<off_t>(length));
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : internal::fail_errno();
}

}  // namespace platform
