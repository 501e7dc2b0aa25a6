// A test driver: the poster with the fault plan of $HELOMAT_FAULTS armed, so
// that tests can make a chosen file call fail or come up short in a whole run.
// The production executable never arms faults.

#include <cstdlib>

#include "helomat/helomat.h"
#include "platform/fault.h"
#include "platform/platform.h"

int main(int argc, char* argv[]) {
  if (platform::start_program("helomat", argc, argv, platform::BrokenPipe::kFailsWrite) != 0) {
    return 1;
  }
  if (const char* plan = std::getenv("HELOMAT_FAULTS"); plan != nullptr) {
    if (platform::fault::arm_from_text(plan) != 0) return 2;
  }
  return helomat::MAIN(argc, argv);
}
