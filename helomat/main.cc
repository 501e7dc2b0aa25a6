// The helomat executable: one run of the poster.

#include "helomat/helomat.h"
#include "platform/platform.h"

int main(int argc, char* argv[]) {
  // The board's files never depend on whether anyone still reads the
  // console: a line to a reader that has gone is lost, the run goes on.
  if (platform::start_program("helomat", argc, argv, platform::BrokenPipe::kFailsWrite) != 0) {
    return 1;
  }
  return helomat::MAIN(argc, argv);
}
