// Raw files, the part that is the same on every system: for the opens,
// transfers, truncation and close, the fault plan's say before the call, the
// checks of its arguments, and what a refused call leaves behind. The calls
// themselves are each system's, in its file.cc, as are the rest of the raw
// file calls, whose share is no more than a line asking the fault plan.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/fault.h"
#include "platform/internal.h"
#include "platform/platform.h"

namespace platform {
namespace {

using fault::Call;
using fault::Verdict;
using internal::fail;
using internal::OpenMode;
using internal::refused;

// Opens or creates the file a DOS path names, after the fault plan's say for
// `call`; a failure is kept for last_path_failure().
int open_counted(Call call, std::string_view dos_path, OpenMode mode) {
  if (refused(call)) {
    internal::note_path_failure(dos_path, last_error());
    return -1;
  }
  return internal::system_open(dos_path, mode);
}

// How many bytes of a transfer of `size` go to the system after the fault
// plan's verdict for it.
std::size_t planned(Verdict verdict, std::size_t size) {
  return verdict == Verdict::kShort ? size / 2 : size;
}

// The fault plan's say on the seek that a positioned transfer replaces, and
// the check of its offset: true when the transfer may go on.
bool positioned(long long offset) {
  if (refused(Call::kSeek)) return false;
  if (offset < 0) {
    fail(EINVAL);
    return false;
  }
  return true;
}

}  // namespace

int open_file(std::string_view dos_path, Access access) {
  OpenMode mode = OpenMode::kRead;
  if (access == Access::kWrite) mode = OpenMode::kWrite;
  if (access == Access::kReadWrite) mode = OpenMode::kReadWrite;
  return open_counted(Call::kOpen, dos_path, mode);
}

int open_regular(std::string_view dos_path, Access access) {
  if (refused(Call::kOpen)) {
    internal::note_path_failure(dos_path, last_error());
    return -1;
  }
  return internal::system_open_regular(dos_path, access);
}

int create_new(std::string_view dos_path) {
  return open_counted(Call::kCreate, dos_path, OpenMode::kCreateNew);
}

int create_truncate(std::string_view dos_path) {
  return open_counted(Call::kCreate, dos_path, OpenMode::kCreateTruncate);
}

int create_truncate_no_link(std::string_view dos_path) {
  return open_counted(Call::kCreate, dos_path, OpenMode::kCreateTruncateNoLink);
}

int create_or_open(std::string_view dos_path) {
  return open_counted(Call::kCreate, dos_path, OpenMode::kCreateOrOpen);
}

int open_append(std::string_view dos_path) {
  return open_counted(Call::kOpen, dos_path, OpenMode::kAppend);
}

long read(int fd, std::span<std::uint8_t> buffer) {
  const Verdict verdict = fault::on_call(Call::kRead);
  if (verdict == Verdict::kFail) return -1;
  return internal::system_read(fd, buffer.first(planned(verdict, buffer.size())));
}

long write(int fd, std::span<const std::uint8_t> buffer) {
  const Verdict verdict = fault::on_call(Call::kWrite);
  if (verdict == Verdict::kFail) return -1;
  return internal::system_write(fd, buffer.first(planned(verdict, buffer.size())));
}

long read_at(int fd, long long offset, std::span<std::uint8_t> buffer) {
  if (!positioned(offset)) return kPositionFailed;
  const Verdict verdict = fault::on_call(Call::kRead);
  if (verdict == Verdict::kFail) return -1;
  return internal::system_read_at(fd, offset, buffer.first(planned(verdict, buffer.size())));
}

long write_at(int fd, long long offset, std::span<const std::uint8_t> buffer) {
  if (!positioned(offset)) return kPositionFailed;
  const Verdict verdict = fault::on_call(Call::kWrite);
  if (verdict == Verdict::kFail) return -1;
  return internal::system_write_at(fd, offset, buffer.first(planned(verdict, buffer.size())));
}

int truncate_file(int fd, long long new_length) {
  if (refused(Call::kWrite)) return -1;
  if (new_length < 0) return fail(EINVAL);
  return internal::system_truncate(fd, new_length);
}

int close(int fd) {
  if (fd < 0) return fail(EBADF);
  if (refused(Call::kClose)) {
    // A close that fails still releases the descriptor, as it does on Linux.
    const int error = last_error();
    internal::system_close(fd);
    return fail(error);
  }
  return internal::system_close(fd);
}

}  // namespace platform
