// A test driver: hkamutil with the fault plan of $HKAMUTIL_FAULTS armed, so
// that tests can end a whole run at a chosen file call and see what the files
// are left as. The installed hkamutil never arms faults.

#include <cstdlib>
#include <string_view>
#include <vector>

#include "hkamutil/commands.h"
#include "platform/fault.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  // --codepage reads texts of the command line as typed, whatever the board's code page.
  std::vector<platform::TypedArgument> typed;
  if (platform::start_program("hkamutil", argc, argv, platform::BrokenPipe::kEndsProgram, &typed) !=
      0) {
    return 2;
  }
  if (const char* plan = std::getenv("HKAMUTIL_FAULTS"); plan != nullptr) {
    if (platform::fault::arm_from_text(plan) != 0) return 2;
  }
  std::vector<std::string_view> words;
  for (int i = 1; i < argc; ++i)
    words.emplace_back(argv[i]);
  return hkamutil::run(words, typed);
}
