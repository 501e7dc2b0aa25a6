// The layer's current error and its translation into the system's error text.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/internal.h"
#include "platform/platform.h"

namespace platform {
namespace {

thread_local int current_error = 0;
thread_local PathFailure last_failure;

// The system's own text for an error, never the DOS wording of error_text().
std::string_view system_text(int error) {
  if (const char* text = strerrordesc_np(error); text != nullptr) return text;
  return "Unknown error";
}

PathFailure describe(std::string_view dos_path, std::string_view host_path, int error) {
  PathFailure failure{std::string(dos_path), std::string(host_path), {}};
  // A drive letter without a directory is the one mapping failure that the
  // error number cannot tell apart from a missing file.
  if (dos_path.size() >= 2 && dos_path[1] == ':' &&
      ((dos_path[0] >= 'a' && dos_path[0] <= 'z') || (dos_path[0] >= 'A' && dos_path[0] <= 'Z'))) {
    const char drive =
        dos_path[0] >= 'a' ? static_cast<char>(dos_path[0] - 'a' + 'A') : dos_path[0];
    const std::string variable = std::string("DOSDRIVE_") + drive;
    const char* root = std::getenv(variable.c_str());
    if (root == nullptr || *root == '\0') {
      failure.reason = variable + (root == nullptr ? " is not set" : " is empty");
      return failure;
    }
  }
  failure.reason = system_text(error);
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
  // The C library's own text; strerrordesc_np gives it from a constant table,
  // so no shared buffer is overwritten behind a caller's back.
  if (const char* text = strerrordesc_np(error); text != nullptr) return text;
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
