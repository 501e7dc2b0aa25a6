// Running a built program as a child process: its own session (so no
// controlling terminal), the environment and directory a test asks for,
// standard input from a text or /dev/null, both output streams captured.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testsupport/testsupport.h"

// Starts a program with fork and exec, then feeds its input and collects both its outputs in a
// single poll loop, under one deadline. The Process constructor prepares everything before the
// fork and leaves the pid, the parent's pipe ends and the deadline in State. wait() moves the
// data, reaps the child and turns its end into a status number; the destructor kills and reaps a
// child that nobody waited for. State::done marks that the child is no longer the destructor's
// concern, and makes a further wait() return an empty result.
extern char** environ;

namespace testsupport {
namespace {

// The environment of the child: ours with the test's edits.
std::vector<std::string> child_environment(const RunOptions& options) {
  std::vector<std::string> env;
  auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  auto edited = [&](const std::string& name) {
    for (const std::string& u : options.unset_env) {
      if (u == name) return true;
    }
    for (const std::string& s : options.set_env) {
      if (name_of(s) == name) return true;
    }
    return false;
  };
  // Every name that set_env or unset_env mentions is left out here, so a name in both lists ends
  // up set.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (!edited(name_of(entry))) env.push_back(entry);
  }
  // A later setting of the same name replaces an earlier one.
  for (const std::string& s : options.set_env) {
    // Inherited entries of this name are gone already, so a match is an earlier setting: A=1
    // followed by A=2 leaves only A=2.
    bool replaced = false;
    for (std::string& kept : env) {
      if (name_of(kept) == name_of(s)) {
        kept = s;
        replaced = true;
        break;
      }
    }
    if (!replaced) env.push_back(s);
  }
  return env;
}

// Ends a child that could not start the program: a line on its standard error,
// which the test shows, and status 127 as from a shell. Should that write
// fail, nothing is left to tell.
template <std::size_t N>
[[noreturn]] void end_child(const char (&message)[N]) {
  // N counts the literal's terminating null, which is not written.
  const ssize_t written = ::write(2, message, N - 1);
  static_cast<void>(written);
  ::_exit(127);
}

// The result points into the given strings, so they must neither change nor go away before exec;
// the null at the end is what exec stops at.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& t : texts)
    result.push_back(t.data());
  result.push_back(nullptr);
  return result;
}

// With SIGPIPE ignored, writing to a child that has closed its input fails with EPIPE instead of
// ending the test program. The static makes this happen once per process.
void ignore_sigpipe() {
  static const bool done = [] {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &action, nullptr);
    return true;
  }();
  (void)done;
}

// The monotonic clock keeps a change of the system time from moving a deadline. For example, 2 s
// and 750000000 ns give 2750.
long long now_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Leaves -1 behind, so that closing again is harmless and the poll loop passes the stream over.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

struct Process::State {
  pid_t pid = -1;
  int in_fd = -1;
  int out_fd = -1;
  int err_fd = -1;
  std::string input;
  // How much of input the pipe has taken so far; a non-blocking write may take only a part.
  std::size_t input_sent = 0;
  long long deadline_ms = 0;
  bool done = false;
};

Process::Process(const std::vector<std::string>& argv, const RunOptions& options)
    : state_(new State) {
  ignore_sigpipe();
  std::vector<std::string> args = options.wrapper;
  args.insert(args.end(), argv.begin(), argv.end());
  std::vector<std::string> env = child_environment(options);
  // Built before the fork, from vectors that are not changed afterwards.
  std::vector<char*> arg_ptrs = pointers(args);
  std::vector<char*> env_ptrs = pointers(env);
  state_->input = options.input;
  state_->deadline_ms = now_ms() + 1000LL * options.timeout_seconds;

  // Stays at -1 when there is no input: the child then opens /dev/null, and in_fd is -1 in the
  // parent.
  int in_pipe[2] = {-1, -1};
  int out_pipe[2];
  int err_pipe[2];
  if (args.empty() || ::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0 ||
      (!options.input.empty() && ::pipe2(in_pipe, O_CLOEXEC) != 0)) {
    ADD_FAILURE() << "cannot set up a child process: " << std::strerror(errno);
    state_->done = true;
    return;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    int in = in_pipe[0];
    if (in < 0) in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::dup2(in, 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    // As from a shell at a terminal, whatever this test program inherited: a
    // CI job run in the background has interrupt and quit ignored.
    sigset_t ending;
    ::sigemptyset(&ending);
    // Ignored signals stay ignored across exec, and so would the SIGPIPE setting of
    // ignore_sigpipe(); a blocked mask is inherited too.
    for (const int s : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE}) {
      ::signal(s, SIG_DFL);
      ::sigaddset(&ending, s);
    }
    ::sigprocmask(SIG_UNBLOCK, &ending, nullptr);
    // Comes after the reset above, which would undo it.
    for (const int s : options.ignored_signals)
      ::signal(s, SIG_IGN);
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0)
      end_child("run: cannot change directory\n");
    ::execvpe(arg_ptrs[0], arg_ptrs.data(), env_ptrs.data());
    end_child("run: cannot execute the program\n");
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (in_pipe[0] >= 0) ::close(in_pipe[0]);
  state_->out_fd = out_pipe[0];
  state_->err_fd = err_pipe[0];
  state_->in_fd = in_pipe[1];
  // A blocking write of a long input could stall while the child is itself stuck writing output
  // that nobody reads.
  if (state_->in_fd >= 0) ::fcntl(state_->in_fd, F_SETFL, O_NONBLOCK);
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    close_fd(state_->in_fd);
    close_fd(state_->out_fd);
    close_fd(state_->err_fd);
    state_->done = true;
    return;
  }
  state_->pid = pid;
}

RunResult Process::wait() {
  RunResult result;
  State& s = *state_;
  if (s.done) return result;
  // Set at once, because from here on this function does the reaping itself.
  s.done = true;
  bool killed = false;
  // Only the outputs keep the loop going: once the child has closed both, unsent input is dropped.
  while (s.out_fd >= 0 || s.err_fd >= 0) {
    pollfd fds[3];
    nfds_t n = 0;
    // Pointers to the descriptors in State, so that closing one through its owner also marks it -1
    // there.
    int* owners[3];
    auto watch = [&](int& fd, short events) {
      if (fd < 0) return;
      fds[n] = pollfd{fd, events, 0};
      owners[n++] = &fd;
    };
    watch(s.out_fd, POLLIN);
    watch(s.err_fd, POLLIN);
    watch(s.in_fd, POLLOUT);
    const long long left = s.deadline_ms - now_ms();
    if (left <= 0) {
      if (killed) break;  // something outside the child still holds the pipes
      ::kill(-s.pid, SIGKILL);
      ::kill(s.pid, SIGKILL);
      killed = true;
      // A short second deadline to collect what is still in the pipes after the kill. The negative
      // pid reaches the whole process group, which setsid gave the child's own number.
      s.deadline_ms = now_ms() + 2000;
      continue;
    }
    const int ready = ::poll(fds, n, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) break;
    for (nfds_t i = 0; i < n && ready > 0; ++i) {
      if (fds[i].revents == 0) continue;
      int& fd = *owners[i];
      if (owners[i] == &s.in_fd) {
        const ssize_t w = ::write(fd, s.input.data() + s.input_sent, s.input.size() - s.input_sent);
        if (w > 0) s.input_sent += static_cast<std::size_t>(w);
        // Closing after the last byte gives the child its end of input. Another error, such as
        // EPIPE from a child that stopped reading, just ends the feeding and is no test failure.
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || s.input_sent == s.input.size()) {
          close_fd(fd);
        }
        continue;
      }
      char chunk[4096];
      // One read per round is enough, as poll reports the descriptor again while data remains.
      const ssize_t r = ::read(fd, chunk, sizeof chunk);
      if (r > 0) {
        (owners[i] == &s.out_fd ? result.out : result.err)
            .append(chunk, static_cast<std::size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        close_fd(fd);
      }
    }
  }
  close_fd(s.in_fd);
  close_fd(s.out_fd);
  close_fd(s.err_fd);
  int status = 0;
  // A child may close its outputs and run on, so the deadline is still watched here, with a pause
  // of 2 ms between looks.
  for (;;) {
    const pid_t reaped = ::waitpid(s.pid, &status, WNOHANG);
    if (reaped == s.pid || (reaped < 0 && errno != EINTR)) break;
    if (!killed && now_ms() > s.deadline_ms) {
      ::kill(-s.pid, SIGKILL);
      ::kill(s.pid, SIGKILL);
      killed = true;
    }
    const timespec pause{0, 2000000};
    ::nanosleep(&pause, nullptr);
  }
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  // As a shell reports it: a child killed with SIGKILL, signal 9, gives 137.
  if (WIFSIGNALED(status)) result.status = 128 + WTERMSIG(status);
  return result;
}

// There is something to end only if the child was started and wait() was never called; the waitpid
// keeps it from staying behind as a zombie.
Process::~Process() {
  if (!state_->done && state_->pid > 0) {
    ::kill(-state_->pid, SIGKILL);
    ::kill(state_->pid, SIGKILL);
    close_fd(state_->in_fd);
    close_fd(state_->out_fd);
    close_fd(state_->err_fd);
    int status;
    while (::waitpid(state_->pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  delete state_;
}

RunResult run(const std::vector<std::string>& argv, const RunOptions& options) {
  return Process(argv, options).wait();
}

}  // namespace testsupport
