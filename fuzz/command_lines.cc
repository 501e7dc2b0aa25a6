// Both programs' command lines: the input's words (cut at zero bytes) as the
// arguments of helomat's option reading and checks, and of hkamutil's parser.
// The input's first byte chooses the program.
//
// Oracles: nothing crashes or overruns; hkamutil's parser gives the same
// outcome for the same words twice; the BASE of a command it runs is split
// into a directory and a file name that make it up again; a helomat /A value
// it accepts is one letter, and a /M value is kept upper-cased.

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/support.h"
#include "helomat/helomat.h"
#include "hkam/hkam.h"
#include "hkamutil/base.h"
#include "hkamutil/cli.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::start_input();
  if (size == 0) return 0;
  std::vector<std::string> words;
  std::string word;
  for (std::size_t i = 1; i < size && words.size() < 64; ++i) {
    if (data[i] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word.push_back(static_cast<char>(data[i]));
    }
  }
  words.push_back(word);

  if (data[0] % 2 == 0) {
    std::vector<std::string_view> views(words.begin(), words.end());
    const hkamutil::Parsed once = hkamutil::parse_command_line(views);
    const hkamutil::Parsed twice = hkamutil::parse_command_line(views);
    fuzz::check(once.outcome == twice.outcome && once.message == twice.message,
                "the same words parsed otherwise");
    if (once.outcome == hkamutil::Outcome::kRun) {
      fuzz::check(!once.invocation.operands.empty(), "a command runs without its BASE");
      // BASE is its directory part, a separator unless that part is a drive
      // or a root, and a last component that holds none.
      const std::string& typed = once.invocation.operands[0];
      hkamutil::Base base;
      if (hkamutil::split_base(typed, base).empty()) {
        fuzz::check(!base.name.empty() && base.name.size() < kHkamFnameSize &&
                        base.name.find_first_of("/\\") == std::string::npos &&
                        base.directory.size() < kHkamPathSize &&
                        typed.find('\0') == std::string::npos,
                    "a BASE accepted with a bad name or directory");
        const bool joined = typed == base.directory + base.name ||
                            typed == base.directory + "/" + base.name ||
                            typed == base.directory + "\\" + base.name;
        fuzz::check(joined && typed.ends_with(base.name), "a BASE split into other parts");
      }
    }
    return 0;
  }

  fuzz::QuietStderr quiet;
  helomat::reset_state();
  std::vector<char*> argv;
  std::string program = "helomat";
  argv.push_back(program.data());
  for (std::string& w : words)
    argv.push_back(w.data());
  argv.push_back(nullptr);
  helomat::RunValues run{};
  const int argc = static_cast<int>(argv.size() - 1);
  if (helomat::read_options(argc, argv.data(), run) != helomat::kGoOn) return 0;
  if (helomat::validate_options(run) != helomat::kGoOn) return 0;
  fuzz::check(helomat::text(helomat::state.PARMA).size() == 1, "an /A value of another length");
  for (const char c : helomat::text(run.PARMM))
    fuzz::check(c < 'a' || c > 'z', "a /M value kept a lower-case letter");
  return 0;
}
