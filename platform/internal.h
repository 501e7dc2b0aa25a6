// Helpers shared by the files of the platform layer and by nothing else: the
// characters of DOS paths, the one place where errno becomes the layer's
// current error, the pieces of an error's description that each system gives
// in its own files, and a write that loops until the whole text is out.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/fault.h"
#include "platform/platform.h"

namespace platform::internal {

// The characters of a DOS path: its two separators, and the letters a to z,
// which drive letters and names match without regard to case; and its drive.
constexpr bool is_separator(char c) {
  return c == '\\' || c == '/';
}
constexpr bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
// Whether the path begins with a drive, a letter and a colon ("C:").
constexpr bool has_drive(std::string_view dos_path) {
  return dos_path.size() >= 2 && dos_path[1] == ':' && is_ascii_letter(dos_path[0]);
}

// Sets the current error and returns -1, so a failing call can end with
// `return fail(ENOENT);`.
int fail(int error);
// The same with errno, read once, as the failing system call left it.
int fail_errno();

// Keeps the failure of an open or create of dos_path for last_path_failure():
// with the host path its mapping left, or, without one, mapped again here.
// The current error stays as it is.
void note_path_failure(std::string_view dos_path, std::string_view host_path, int error);
void note_path_failure(std::string_view dos_path, int error);

// The system's own text for an error number ("Not a directory"), or an empty
// view when it has none.
std::string_view system_text(int error);

// True when the fault plan fails this call (the current error is then set).
inline bool refused(fault::Call call) {
  return fault::on_call(call) == fault::Verdict::kFail;
}

// The raw-file calls as each system makes them, in its own file.cc, once the
// shared part (raw_file.cc) has heard the fault plan and checked the
// arguments: each returns what its call of platform.h returns, with the
// current error set on failure.
enum class OpenMode {
  kRead,                  // an existing file, for reading
  kWrite,                 // an existing file, for writing
  kReadWrite,             // an existing file, for both
  kCreateNew,             // a new file only, for both
  kCreateTruncate,        // a new or emptied file, for both
  kCreateTruncateNoLink,  // the same; no link followed
  kCreateOrOpen,          // a new file or the one there as it is, for both; no link followed
  kAppend,                // for writing at the end, created when absent
};
// Maps dos_path and opens the file; a failure is kept for last_path_failure().
int system_open(std::string_view dos_path, OpenMode mode);
// The same for open_regular(): an existing regular file, or the layer's error
// for what is there instead.
int system_open_regular(std::string_view dos_path, Access access);
long system_read(int fd, std::span<std::uint8_t> buffer);
long system_write(int fd, std::span<const std::uint8_t> buffer);
// `offset` is not negative.
long system_read_at(int fd, long long offset, std::span<std::uint8_t> buffer);
long system_write_at(int fd, long long offset, std::span<const std::uint8_t> buffer);
// `length` is not negative.
int system_truncate(int fd, long long length);
// `fd` is not negative; it is released even when the close fails.
int system_close(int fd);

// The byte-range lock calls as each system makes them, in its own lock.cc,
// once the shared part (range_lock.cc) has heard the fault plan and refused
// an empty range. Each returns 0, or -1 with the current error set.
enum class LockKind { kExclusive, kShared };
int system_lock(int fd, std::uint32_t offset, std::uint32_t length, LockKind kind);
int system_unlock(int fd, std::uint32_t offset, std::uint32_t length);

// Writes all `size` bytes to fd, retrying after EINTR and partial writes.
// Returns 0, or -1 with the current error set. Not subject to the fault plan:
// it serves the console.
int write_all(int fd, const char* data, std::size_t size);

// map_path, which also hands back what the one lstat of the whole path found
// when every component exists as spelt; whole_stat->st_nlink is 0 when it did not
// (the path was walked component by component). whole_stat may be null.
int map_path_stat(std::string_view dos_path, PathUse use, std::string& host_path,
                  struct stat* whole_stat);

}  // namespace platform::internal
