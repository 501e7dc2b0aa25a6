// Helpers shared by the test programs: temporary directories, whole-file reads
// and writes, running a built program and capturing what it did, and a second
// process that holds a byte-range lock. Test code only; failures of the
// helpers themselves are reported through GoogleTest's ADD_FAILURE.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// A fresh directory under $TMPDIR (or /tmp), removed with all it holds when
// the object goes out of scope. The test program stops at once when none can
// be made.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + relative
  std::string file(std::string_view relative) const;

 private:
  std::string path_;
};

// Writes bytes to a file, creating missing parent directories.
void write_file(const std::string& path, std::string_view bytes);
void write_file(const std::string& path, std::span<const std::uint8_t> bytes);
// The whole file's bytes; empty (and a test failure) when it cannot be read.
std::string read_file(const std::string& path);
std::vector<std::uint8_t> read_bytes(const std::string& path);
bool file_exists(const std::string& path);
void make_dir(const std::string& path);  // with missing parents
#ifndef _WIN32
// Leaves a Unix-domain socket's file at path, as a server that bound it would.
void make_socket(const std::string& path);
#endif
// How many descriptors (Windows: handles of every kind) this process has open;
// what a call leaves open is the difference of two counts around it.
int open_descriptors();

// The path of a program built by this project: $HELOMAT_BIN_DIR/name.
std::string bin_path(std::string_view name);

struct RunOptions {
  std::vector<std::string> set_env;    // "NAME=value", added or replacing
  std::vector<std::string> unset_env;  // names removed from the environment
  std::string cwd;                     // working directory; empty: the test's
  std::string input;                   // standard input; empty: /dev/null
  std::vector<std::string> wrapper;    // prepended to argv (faketime, strace ...)
  int timeout_seconds = 60;            // killed after this
  // Signals the program starts with ignored, as nohup ignores SIGHUP (POSIX);
  // the others that end a program start with their default action, unblocked,
  // whatever the test program itself was started with.
  std::vector<int> ignored_signals;
};

struct RunResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;  // standard output, every byte
  std::string err;  // standard error, every byte
};

// Runs argv[0] (a path) with its arguments and waits for it. The child never
// has a controlling terminal, so screen output goes where a batch run's goes.
RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {});

// Runs the program `name` this project built with `args`, `input` on its
// standard input.
inline RunResult run_built(std::string_view name, std::vector<std::string> args,
                           const std::string& input = "") {
  args.insert(args.begin(), bin_path(name));
  RunOptions options;
  options.input = input;
  return run(args, options);
}

// A program started in the background; wait() collects it.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const RunOptions& options = {});
  ~Process();  // kills and reaps the child if it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  RunResult wait();

 private:
  struct State;
  State* state_;
};

// A second process that takes an exclusive open-file-description lock on
// [offset, offset + length) of an existing file and holds it until release(),
// the end of hold_ms (when not 0), or the object's end. The constructor
// returns once the lock is held (a test failure when it cannot be taken).
class LockHolder {
 public:
  LockHolder(const std::string& host_path, std::uint32_t offset, std::uint32_t length,
             unsigned hold_ms = 0);
  ~LockHolder();
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  void release();

 private:
  int pid_ = -1;
  int control_fd_ = -1;
};

}  // namespace testsupport
