// msgctl: prints the headers of a message base's MESSAGE.CTL (msgctl.h).

#include <string>
#include <string_view>
#include <vector>

#include "msgctl/msgctl.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  if (platform::start_program("msgctl", argc, argv) != 0) return 2;
  std::vector<std::string_view> words;
  for (int i = 1; i < argc; ++i)
    words.emplace_back(argv[i]);
  std::string out;
  std::string err;
  bool written = true;
  // The listing goes out while the file is read; the first write that fails
  // ends the run.
  const auto print = [&](std::string& text) {
    written = platform::print(text) == 0;
    text.clear();
    return written;
  };
  int status = msgctl::run(words, out, err, print);
  if (written && !out.empty()) print(out);
  if (!written) {
    err += "msgctl: standard output: " + std::string(platform::error_text()) + "\n";
    if (status == 0) status = 1;
  }
  platform::print_error(err);
  return status;
}
