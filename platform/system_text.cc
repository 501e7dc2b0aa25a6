// The C library's text for an error number.

#include <cstring>
#include <string_view>

#include "platform/internal.h"

namespace platform::internal {

std::string_view system_text(int error) {
  // strerrordesc_np gives it from a constant table, so no shared buffer is
  // overwritten behind a caller's back.
  const char* text = strerrordesc_np(error);
  return text != nullptr ? text : std::string_view();
}

}  // namespace platform::internal
