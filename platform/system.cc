// The DOS version the layer reports.

#include "platform/platform.h"

namespace platform {

DosVersion dos_version() {
  return DosVersion{5, 0};
}

}  // namespace platform
