// testchild ACTION [ARGS...]
//
// The child program of the test helpers' own tests, the same on every system,
// so that they need no shell:
//   echo NAME...   reads one line of standard input and prints it, the value
//                  of each NAME ("unset" when it is not set) and the current
//                  directory on one line; says "oops" on standard error and
//                  ends with status 3
//   flood BYTES    writes BYTES bytes to standard output and as many to
//                  standard error, then reads standard input to its end and
//                  ends with status 1 when that held nothing
//   sleep SECONDS  sleeps, then ends with status 0
//   say TEXT       prints TEXT and a line feed
//   terminal       ends with status 0 when it can open its terminal (its
//                  console on Windows), else 1
// Standard streams carry bytes unchanged on every system (see the build).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

namespace {

int echo(int argc, char** argv) {
  std::string line;
  std::getline(std::cin, line);
  std::string shown = line;
  for (int i = 2; i < argc; ++i) {
    const char* value = std::getenv(argv[i]);
    shown += ' ';
    shown += value != nullptr ? value : "unset";
  }
  shown += ' ' + std::filesystem::current_path().string() + '\n';
  std::fwrite(shown.data(), 1, shown.size(), stdout);
  std::fputs("oops\n", stderr);
  return 3;
}

int flood(const char* count) {
  const std::string block(4096, '\0');
  for (const auto stream : {stdout, stderr}) {
    for (long left = std::atol(count); left > 0; left -= 4096) {
      const std::size_t n = left < 4096 ? static_cast<std::size_t>(left) : block.size();
      if (std::fwrite(block.data(), 1, n, stream) != n) return 2;
    }
    std::fflush(stream);
  }
  bool any = false;
  for (int c = std::getchar(); c != EOF; c = std::getchar())
    any = true;
  return any ? 0 : 1;
}

// The terminal is /dev/tty on POSIX systems and the console's output CONOUT$
// on Windows; neither name is a file of the other system, and neither opens
// without a terminal.
int terminal() {
  for (const char* name : {"/dev/tty", "CONOUT$"}) {
    if (std::FILE* f = std::fopen(name, "r+")) {
      std::fclose(f);
      return 0;
    }
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view action = argc > 1 ? argv[1] : "";
  if (action == "echo") return echo(argc, argv);
  if (action == "flood" && argc == 3) return flood(argv[2]);
  if (action == "sleep" && argc == 3) {
    std::this_thread::sleep_for(std::chrono::seconds(std::atoi(argv[2])));
    return 0;
  }
  if (action == "say" && argc == 3) {
    std::printf("%s\n", argv[2]);
    return 0;
  }
  if (action == "terminal") return terminal();
  std::fputs("usage: testchild echo|flood|sleep|say|terminal [ARGS...]\n", stderr);
  return 2;
}
