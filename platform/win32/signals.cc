// Ctrl-C is not held off on Windows: it ends the program at once, as before.

#include "platform/platform.h"

namespace platform {

EndingSignalsHeld::EndingSignalsHeld() = default;
EndingSignalsHeld::~EndingSignalsHeld() = default;
bool EndingSignalsHeld::pending() const {
  return false;
}

}  // namespace platform
