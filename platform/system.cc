// The DOS version the layer reports and the environment.

#include <cstdlib>
#include <optional>
#include <string_view>

#include "platform/platform.h"

namespace platform {

DosVersion dos_version() {
  return DosVersion{5, 0};
}

std::optional<std::string_view> get_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

}  // namespace platform
