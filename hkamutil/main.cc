// hkamutil: the sysop's tool for the record manager's databases.

#include <string_view>
#include <vector>

#include "hkamutil/commands.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  // --codepage reads texts of the command line as typed, whatever the board's code page.
  std::vector<platform::TypedArgument> typed;
  if (platform::start_program("hkamutil", argc, argv, platform::BrokenPipe::kEndsProgram, &typed) !=
      0) {
    return 2;
  }
  std::vector<std::string_view> words;
  for (int i = 1; i < argc; ++i)
    words.emplace_back(argv[i]);
  return hkamutil::run(words, typed);
}
