// What the fuzz targets share: a scratch directory of their own, the board's
// files written from an input, the input cut into parts, standard output
// caught or thrown away, and the per-input reset of every piece of state that
// outlives a call (the fault plan, the record manager's working variables,
// the tool's output).
//
// A target that finds its oracle broken calls fail(), which prints what was
// expected and aborts, so that libFuzzer keeps the input as a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// The parts of an input, cut at every "\n--8<--\n" (the marker the corpus
// tools put between the files of one input).
inline constexpr std::string_view kMarker = "\n--8<--\n";
std::vector<std::string_view> split(std::string_view input);
inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}
inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The process's scratch directory (in /dev/shm when it can be written, else
// in the temporary folder), made once, emptied by clean_scratch() and removed
// at exit. The current directory stays where it was: libFuzzer writes
// its findings and new inputs relative to it.
const std::string& scratch();
void clean_scratch();
// scratch() + "/" + relative
std::string scratch_path(std::string_view relative);

void write_file(const std::string& path, std::string_view bytes);
// The file's bytes; empty when it cannot be read. `exists` says whether it could.
std::string read_file(const std::string& path, bool* exists = nullptr);
void make_dirs(const std::string& path);
// Sets or removes an environment variable.
void set_env(const char* name, const std::string* value);

// Called at the start of every input: disarms the fault plan and resets its
// counts, resets the record manager's working variables and the tool's
// output, skips the pauses of every retry, and empties the scratch directory.
void start_input();

// Standard output sent to a file of its own for the rest of the process, so
// that a run's output can be read back; captured() returns what was written
// since the last call and empties it. Standard output is thrown away unless a
// target asks for this.
void capture_stdout();
std::string captured();

// Standard error thrown away while it lives (the tools' messages would only
// slow the fuzzer down); fail() still reaches the real standard error.
class QuietStderr {
 public:
  QuietStderr();
  ~QuietStderr();
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_ = -1;
};

[[noreturn]] void fail(std::string_view what);
inline void check(bool ok, std::string_view what) {
  if (!ok) fail(what);
}

}  // namespace fuzz
