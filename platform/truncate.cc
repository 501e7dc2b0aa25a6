// Setting the length of an open file, with which a failed update gives back
// what it appended.

#include <unistd.h>

#include <cerrno>

#include "platform/fault.h"
#include "platform/internal.h"
#include "platform/platform.h"

namespace platform {

int truncate_file(int fd, long long length) {
  if (fault::on_call(fault::Call::kWrite) == fault::Verdict::kFail) return -1;
  if (length < 0) return internal::fail(EINVAL);
  int result;
  do {
    result = ::ftruncate(fd, static_cast<off_t>(length));
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : internal::fail_errno();
}

}  // namespace platform
