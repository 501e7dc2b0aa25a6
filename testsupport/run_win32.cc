// Running a built program as a child process on Windows: no console (so
// screen reports go where a batch run's go), the arguments as the board's OEM
// text, the environment and directory a test asks for, standard input from a
// text or NUL, both output streams captured by threads of their own.

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "testsupport/spawn_win32.h"
#include "testsupport/testsupport.h"

namespace testsupport {
namespace win32 {
namespace {

// Appends one argument quoted so that the C runtime's split gives it back.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line.push_back(L' ');
  // An empty argument needs its quotes, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line.push_back(L'"');
  // Backslashes are held back until the next character is known, since they are special only in
  // front of a quote.
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // Each held backslash is doubled and one more escapes the quote: one backslash and a quote
      // become three backslashes and a quote.
      line.append(2 * backslashes + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line.push_back(c);
  }
  // The closing quote follows, so trailing backslashes are doubled to keep them from escaping it.
  line.append(2 * backslashes, L'\\');
  line.push_back(L'"');
}

// Handles are made inheritable only while one child starts, so that no other
// child takes a pipe end along and keeps it open.
std::mutex spawn_mutex;

// Converts in two calls, the first for the length and the second for the text. The size is passed
// explicitly, so no terminating null is counted; empty text returns early because the call rejects
// a size of zero.
std::wstring widen_by(UINT code_page, const std::string& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = ::MultiByteToWideChar(code_page, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(code_page, 0, text.data(), size, wide.data(), n);
  return wide;
}

}  // namespace

std::wstring widen(const std::string& text) {
  return widen_by(CP_ACP, text);
}

std::wstring widen_oem(const std::string& text) {
  return widen_by(CP_OEMCP, text);
}

// Takes the text as UTF-8 if all of it is valid, otherwise as OEM text. The bytes C3 A9 become one
// character, while a lone E9 is not valid UTF-8 and goes through the OEM code page.
std::wstring widen_typed(const std::string& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (n == 0) return widen_oem(text);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), n);
  return wide;
}

// Without security attributes neither end is inheritable; spawn() changes that for the ends it
// passes on.
bool make_pipe(HANDLE& read_end, HANDLE& write_end) {
  return ::CreatePipe(&read_end, &write_end, nullptr, 1 << 16) != 0;
}

// Returns the process handle, which the caller must close, or null when the process could not be
// created, with the reason in GetLastError. A null environment means that of this process, an
// empty directory its current one.
HANDLE spawn(const std::vector<std::wstring>& argv, HANDLE in, HANDLE out, HANDLE err,
             const std::wstring* environment, const std::wstring& directory) {
  if (argv.empty()) return nullptr;
  std::wstring line;
  for (const std::wstring& arg : argv)
    append_quoted(line, arg);
  const std::wstring& program = argv[0];
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION info{};
  // Held until the return, so that marking the handles, creating the process and unmarking them
  // are one step for all threads that spawn.
  std::lock_guard<std::mutex> hold(spawn_mutex);
  const HANDLE handles[] = {in, out, err};
  for (const HANDLE h : handles)
    ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  // TRUE passes on every inheritable handle of this process, not just the three. The command line
  // is given as a writable buffer because CreateProcessW may modify it.
  const BOOL started = ::CreateProcessW(
      program.c_str(), line.data(), nullptr, nullptr, TRUE,
      DETACHED_PROCESS | CREATE_UNICODE_ENVIRONMENT,
      environment == nullptr ? nullptr : const_cast<wchar_t*>(environment->c_str()),
      directory.empty() ? nullptr : directory.c_str(), &startup, &info);
  // Kept aside because the SetHandleInformation calls below may overwrite it.
  const DWORD error = ::GetLastError();
  for (const HANDLE h : handles)
    ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
  if (!started) {
    ::SetLastError(error);
    return nullptr;
  }
  ::CloseHandle(info.hThread);
  return info.hProcess;
}

}  // namespace win32

namespace {

using win32::widen;

std::wstring upper(std::wstring text) {
  for (wchar_t& c : text)
    c = static_cast<wchar_t>(std::towupper(c));
  return text;
}

// Gives the name in upper case, as Windows ignores case in names: "Path=x" gives "PATH". The
// search for the sign starts at the second character.
std::wstring name_of(const std::wstring& entry) {
  // "=C:=C:\dir" entries keep their leading '='.
  return upper(entry.substr(0, entry.find(L'=', 1)));
}

// The environment block of the child: ours with the test's edits, sorted as
// Windows wants it.
std::wstring child_environment(const RunOptions& options) {
  std::vector<std::wstring> entries;
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    // The block is a row of null-terminated strings, ended by an empty one.
    for (const wchar_t* e = block; *e != L'\0'; e += std::wcslen(e) + 1)
      entries.emplace_back(e);
    ::FreeEnvironmentStringsW(block);
  }
  // The name must come in upper case, since name_of returns it so.
  auto drop = [&](const std::wstring& name) {
    std::erase_if(entries, [&](const std::wstring& e) { return name_of(e) == name; });
  };
  for (const std::string& u : options.unset_env)
    drop(upper(widen(u)));
  for (const std::string& s : options.set_env) {
    const std::wstring entry = widen(s);
    // Removes the inherited entry as well as an earlier setting, so the last one wins; as
    // unset_env was handled before, a name in both lists ends up set.
    drop(name_of(entry));
    entries.push_back(entry);
  }
  std::sort(entries.begin(), entries.end(),
            [](const std::wstring& a, const std::wstring& b) { return name_of(a) < name_of(b); });
  std::wstring block;
  for (const std::wstring& e : entries) {
    block += e;
    block.push_back(L'\0');
  }
  // A second null after the last entry's own marks the end of the block.
  block.push_back(L'\0');
  return block;
}

// Accepts both marks of a missing handle, null and the INVALID_HANDLE_VALUE of a failed
// CreateFileW, and leaves null so that closing again does nothing.
void close_handle(HANDLE& h) {
  if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  h = nullptr;
}

// Runs on a reader thread until ReadFile fails, which happens once every write end of the pipe is
// closed.
void drain(HANDLE from, std::string& into) {
  char chunk[4096];
  DWORD n = 0;
  while (::ReadFile(from, chunk, sizeof chunk, &n, nullptr) && n > 0)
    into.append(chunk, n);
}

}  // namespace

// The threads work on result, input and the handles in place, so the State must not go away before
// join() has returned.
struct Process::State {
  HANDLE process = nullptr;
  std::thread out_reader;
  std::thread err_reader;
  std::thread in_writer;
  HANDLE out_read = nullptr;
  HANDLE err_read = nullptr;
  HANDLE in_write = nullptr;
  std::string input;
  RunResult result;
  // In GetTickCount's milliseconds, which wrap around at 32 bits.
  DWORD deadline = 0;
  bool done = false;

  // Waits for the threads first and closes the handles after, because the threads still use them.
  // The joinable checks let it run when no thread was started or when it has run before.
  void join() {
    if (in_writer.joinable()) in_writer.join();
    if (out_reader.joinable()) out_reader.join();
    if (err_reader.joinable()) err_reader.join();
    close_handle(out_read);
    close_handle(err_read);
    close_handle(in_write);
  }
};

Process::Process(const std::vector<std::string>& argv, const RunOptions& options)
    : state_(new State) {
  std::vector<std::string> args = options.wrapper;
  args.insert(args.end(), argv.begin(), argv.end());
  State& s = *state_;
  s.input = options.input;
  s.deadline = ::GetTickCount() + 1000u * static_cast<DWORD>(options.timeout_seconds);
  // True while setting up, so that an early return leaves nothing for wait() or the destructor to
  // end.
  s.done = true;

  HANDLE out_write = nullptr;
  HANDLE err_write = nullptr;
  HANDLE in_read = nullptr;
  if (!win32::make_pipe(s.out_read, out_write) || !win32::make_pipe(s.err_read, err_write)) {
    ADD_FAILURE() << "cannot set up a child process: error " << ::GetLastError();
    return;
  }
  // NUL gives the child an immediate end of input, and in_write stays null, so no writer thread is
  // started.
  if (s.input.empty()) {
    in_read = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  } else if (!win32::make_pipe(in_read, s.in_write)) {
    ADD_FAILURE() << "cannot set up a child process: error " << ::GetLastError();
    return;
  }
  // hkamutil's --codepage reads the texts of its command line as typed, which
  // on Linux are the UTF-8 bytes a test gives.
  bool typed = false;
  for (const std::string& arg : args)
    typed = typed || arg == "--codepage" || arg.starts_with("--codepage=");
  std::vector<std::wstring> wide_args;
  for (const std::string& arg : args) {
    // The first entry names the program and is read as ANSI, whatever typed says.
    wide_args.push_back(wide_args.empty() ? widen(arg)
                        : typed           ? win32::widen_typed(arg)
                                          : win32::widen_oem(arg));
  }
  const std::wstring environment = child_environment(options);
  s.process =
      win32::spawn(wide_args, in_read, out_write, err_write, &environment, widen(options.cwd));
  const DWORD spawn_error = ::GetLastError();
  // The child has its own copies by now. Were these kept open, the readers would never see the end
  // of the outputs.
  close_handle(out_write);
  close_handle(err_write);
  close_handle(in_read);
  s.done = false;
  if (s.process == nullptr) {
    // As a failed exec on Linux: status 127 and a line on standard error.
    s.result.status = 127;
    s.result.err = "run: cannot execute the program: error " + std::to_string(spawn_error) + "\n";
    close_handle(s.in_write);
    s.done = true;
    return;
  }
  // ReadFile blocks, so each stream has its own thread; a child filling one pipe while the other
  // is being read would otherwise hang.
  s.out_reader = std::thread(drain, s.out_read, std::ref(s.result.out));
  s.err_reader = std::thread(drain, s.err_read, std::ref(s.result.err));
  if (s.in_write != nullptr) {
    // The captured s is the State on the heap, not a local of the constructor, so it is still
    // there after the constructor returns.
    s.in_writer = std::thread([&s] {
      DWORD n = 0;
      std::size_t sent = 0;
      // A failed write ends the feeding quietly, as when the child has closed its input.
      while (sent < s.input.size() &&
             ::WriteFile(s.in_write, s.input.data() + sent,
                         static_cast<DWORD>(s.input.size() - sent), &n, nullptr)) {
        sent += n;
      }
      // This is what the child sees as its end of input.
      close_handle(s.in_write);
    });
  }
}

RunResult Process::wait() {
  State& s = *state_;
  // After a failed start this hands out the stored status 127 and message, and clears them.
  if (s.done) {
    RunResult result = s.result;
    s.result = {};
    return result;
  }
  s.done = true;
  const DWORD now = ::GetTickCount();
  // The signed difference stays right across the wrap of the tick count: a deadline of 5 seen at
  // 4294967291 leaves 10 ms. A deadline already past gives 0.
  const DWORD left = static_cast<int>(s.deadline - now) > 0 ? s.deadline - now : 0;
  // Past the deadline the child ends with 137, the status that the POSIX form reports for SIGKILL.
  if (::WaitForSingleObject(s.process, left) != WAIT_OBJECT_0) {
    ::TerminateProcess(s.process, 128 + 9);
    ::WaitForSingleObject(s.process, INFINITE);
  }
  DWORD code = 0;
  ::GetExitCodeProcess(s.process, &code);
  close_handle(s.process);
  // Must precede the copy of the result, as the readers append to it until they end.
  s.join();
  RunResult result = s.result;
  result.status = static_cast<int>(code);
  return result;
}

// Ends a child that was not waited for before joining, since the readers could otherwise block on
// its open pipes.
Process::~Process() {
  State& s = *state_;
  if (!s.done && s.process != nullptr) {
    ::TerminateProcess(s.process, 128 + 9);
    ::WaitForSingleObject(s.process, INFINITE);
    close_handle(s.process);
  }
  s.join();
  delete state_;
}

RunResult run(const std::vector<std::string>& argv, const RunOptions& options) {
  return Process(argv, options).wait();
}

}  // namespace testsupport
