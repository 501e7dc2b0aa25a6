// The layer's current error and its translation into the system's error text.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/internal.h"
#include "platform/platform.h"

namespace platform {
namespace {

thread_local int current_error = 0;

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

namespace internal {

int fail(int error) {
  current_error = error;
  return -1;
}

int fail_errno() {
  return fail(errno);
}

}  // namespace internal
}  // namespace platform
