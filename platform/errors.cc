// The layer's current error, the failure of the last open or create, and the
// error texts: DOS's wording for the errors a DOS program names, the system's
// own for the rest. The system's texts themselves come from its own file.

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/internal.h"
#include "platform/platform.h"

namespace platform {
namespace {

thread_local int current_error = 0;
thread_local PathFailure last_failure;

// The texts of the layer's own error numbers, which no system has; empty for
// every other number.
std::string_view own_text(int error) {
  switch (error) {
    case kErrorNamedPipe:
      return "Is a named pipe, not a regular file";
    case kErrorDevice:
      return "Is a device, not a regular file";
    case kErrorSocket:
      return "Is a socket, not a regular file";
    case kErrorNotRegular:
      return "Is not a regular file";
    case kErrorSecondName:
      return "Is a second name of another file (a hard link)";
    case kErrorUnreadPipe:
      return "Is a named pipe that no process reads";
    default:
      return {};
  }
}

// The system's own text for an error, never the DOS wording of error_text().
std::string_view reason_text(int error) {
  if (const std::string_view text = own_text(error); !text.empty()) return text;
  if (const std::string_view text = internal::system_text(error); !text.empty()) return text;
  return "Unknown error";
}

PathFailure describe(std::string_view dos_path, std::string_view host_path, int error) {
  PathFailure failure{std::string(dos_path), std::string(host_path), unmapped_drive(dos_path)};
  if (failure.reason.empty()) failure.reason = reason_text(error);
  return failure;
}

}  // namespace

int last_error() {
  return current_error;
}

void set_last_error(int error) {
  current_error = error;
}

std::string_view error_text(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return "No such file or directory";
    case EMFILE:
    case ENFILE:
      return "Too many open files";
    case EACCES:
    case EPERM:
      return "Permission denied";
    default:
      break;
  }
  if (const std::string_view text = own_text(error); !text.empty()) return text;
  if (const std::string_view text = internal::system_text(error); !text.empty()) return text;
  thread_local char unknown[32];
  std::snprintf(unknown, sizeof unknown, "Unknown error %d", error);
  return unknown;
}

const PathFailure& last_path_failure() {
  return last_failure;
}

PathFailure describe_path_failure(std::string_view dos_path, int error) {
  const int saved = current_error;
  std::string host;
  map_path(dos_path, PathUse::kCreate, host);
  current_error = saved;
  return describe(dos_path, host, error);
}

namespace internal {

void note_path_failure(std::string_view dos_path, std::string_view host_path, int error) {
  last_failure = describe(dos_path, host_path, error);
}

void note_path_failure(std::string_view dos_path, int error) {
  last_failure = describe_path_failure(dos_path, error);
}

int fail(int error) {
  current_error = error;
  return -1;
}

int fail_errno() {
  return fail(errno);
}

}  // namespace internal
}  // namespace platform
