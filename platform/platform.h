// The platform layer: the one place in this project that calls the operating
// system. HELOMAT and HKAM were written for DOS and name DOS services (open
// with a sharing mode, byte-range locks, the 18.2 Hz tick clock, direct screen
// output); this layer provides each of them on Linux with fixed, documented
// behaviour, so that the rest of the code can be written as the board expects.
//
// Paths. Every path the programs build stays a DOS-style text ("C:\ZQ\ZQ.CNF")
// and is shown that way in messages. Only when a file is opened, created,
// deleted, renamed or looked for is the text mapped to a host path:
//   - backslash and slash both separate components; empty components are
//     ignored;
//   - a leading drive letter "X:" names the directory in DOSDRIVE_X (X in upper
//     case); a drive with no such variable cannot be reached (ENOENT);
//   - a path without a drive is a host path, absolute when it begins with a
//     separator, else relative to the current directory;
//   - each component is matched as DOS matches names: an entry of exactly that
//     name when there is one, else the entry that equals it but for the case
//     of a to z (the first in byte order when several do). A file that is
//     created and exists in no case is created under the name as spelt.
// A DOS path longer than kMaxDosPath characters is refused (ENAMETOOLONG).
//
// Errors. A call that fails returns -1 (or false) and sets the layer's current
// error, an errno value read by last_error(). error_text() turns it into the
// system's error text as DOS programs print it.
//
// Descriptors. Files are plain POSIX descriptors. Opens share the file with
// every other opener ("deny none"): Linux has no mandatory sharing modes, and
// other nodes coordinate through byte-range locks alone. New files get mode
// 0666 less the umask.
//
// Locks. lock_range() takes an exclusive open-file-description lock
// (F_OFD_SETLK, F_WRLCK) without waiting. Classic POSIX record locks belong to
// the process and vanish when any descriptor of the file is closed, which
// would silently drop a lock the record manager still believes it holds when
// another part of the program opens and closes the same file; OFD locks belong
// to the open file description instead, as DOS locks belong to a handle. They
// still conflict with classic POSIX locks, which DOS emulators on other nodes
// use. A lock ends with its unlock or with the close of its descriptor.
//
// Faults. Every call below that opens, creates, transfers, positions, closes,
// removes, renames or locks a file passes through the fault plan of
// platform/fault.h, so tests can make the Nth read, write, open, lock ...
// fail, come up short or end the process, without any conditional compilation
// in the code that calls this layer. The look-ups map_path, find_first,
// same_file and file_id are not part of the plan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// ---------------------------------------------------------------- errors

// The current error: the errno value of the last failing call of this layer,
// or one of the layer's own numbers below for what errno has no value.
int last_error();
void set_last_error(int error);

// What open_regular() finds at a name instead of a regular file, beyond every
// errno value: "Is a named pipe, not a regular file" (a FIFO), "Is a device,
// not a regular file", "Is a socket, not a regular file", and "Is not a
// regular file" for any other kind. A directory is EISDIR, as everywhere.
constexpr int kErrorNamedPipe = 0x10001;
constexpr int kErrorDevice = 0x10002;
constexpr int kErrorSocket = 0x10003;
constexpr int kErrorNotRegular = 0x10004;
// What create_truncate_no_link() finds at a name that is a second name (hard
// link) of a file: "Is a second name of another file (a hard link)".
constexpr int kErrorSecondName = 0x10005;
// What open_append() finds at a name that is a named pipe no process reads:
// "Is a named pipe that no process reads".
constexpr int kErrorUnreadPipe = 0x10006;

// "No such file or directory" (ENOENT, ENOTDIR, an unmapped drive), "Too many
// open files" (EMFILE, ENFILE), "Permission denied" (EACCES, EPERM, and a
// lock refused because another open file holds it), else the C library's text.
std::string_view error_text(int error);
inline std::string_view error_text() {
  return error_text(last_error());
}

// ---------------------------------------------------------------- paths

constexpr std::size_t kMaxDosPath = 1023;

enum class PathUse {
  kExisting,  // every component must exist
  kCreate,    // the last component may be absent: then it is spelt as given
};

// Maps a DOS path text to the host path it names. Returns 0, or -1 with the
// current error set (ENOENT for a missing directory or unmapped drive,
// ENAMETOOLONG for an over-long text). After a failure host_path holds what a
// message can show: the components as far as they were found, the rest as
// spelt, and "$DOSDRIVE_X" in place of a drive without a directory.
int map_path(std::string_view dos_path, PathUse use, std::string& host_path);

// Why a DOS path could not be opened or created, as a Linux sysop needs to
// know it: the path as given, the host path it maps to (as map_path leaves
// it), and the reason: "DOSDRIVE_X is not set" (or "is empty") for a drive
// without a directory, else the system's text for the error.
struct PathFailure {
  std::string dos_path;
  std::string host_path;
  std::string reason;
};
// The last open or create of a DOS path (open_file, create_new,
// create_truncate, create_truncate_no_link, create_or_open, open_append,
// TextReader::open, TextWriter::create) that failed, in its mapping or in the
// system's open. Kept only on failure, so opens that succeed cost nothing
// more. Empty before the first failure.
const PathFailure& last_path_failure();
// The same description made now for dos_path and the error, with the path
// mapped again; for a failure that the record above does not hold. Leaves the
// current error as it was.
PathFailure describe_path_failure(std::string_view dos_path, int error);
// The reason a DOS path's drive names no directory ("DOSDRIVE_X is not set",
// or "is empty"), which the error number cannot tell apart from a missing
// file; empty when the drive maps, when there is none, or on Windows, where a
// drive letter without its variable is the system's own drive.
std::string unmapped_drive(std::string_view dos_path);

// The system the programs run on, for the few words of their help that differ
// between the two: what a path on the command line is, which time zone the
// dates follow, where the manual is.
enum class HostSystem { kLinux, kWindows };
HostSystem host_system();

// ---------------------------------------------------------------- raw files

enum class Access { kRead, kWrite, kReadWrite };
enum class Origin { kStart, kCurrent, kEnd };

// Opens an existing file, untranslated. Returns the descriptor or -1.
int open_file(std::string_view dos_path, Access access);
// The same for a file that must be a regular file, by a program that must not
// wait on whatever else was put at the name: nothing but a regular file is
// opened or kept open. A directory is refused with EISDIR, a named pipe (FIFO),
// a device (a terminal, a serial line, /dev/zero, NUL or CON on Windows) or a
// socket with the layer's own numbers above, without waiting for a FIFO's
// other end or a line's carrier, and on POSIX without a FIFO or device being
// opened at all when the name shows it. Counted as an open in the fault plan.
int open_regular(std::string_view dos_path, Access access);
// Creates a file only if no file of that name exists (O_CREAT|O_EXCL), open for
// reading and writing. Returns the descriptor or -1 (EEXIST when it exists).
int create_new(std::string_view dos_path);
// Creates a file, or empties an existing one, open for reading and writing.
int create_truncate(std::string_view dos_path);
// The same for a file in a folder that others may write too: on POSIX a
// symbolic link at the name is not followed (ELOOP), and a named pipe (or
// anything else that is no regular file, as open_regular names it) or a
// second name of a file (kErrorSecondName) is refused before it is emptied,
// so nothing is emptied or made where it points.
int create_truncate_no_link(std::string_view dos_path);
// Creates a file, or opens an existing one without emptying it, for reading
// and writing: a scratch file in a directory that others may write, so that a
// second name of another file there leaves that file's bytes as they are. On
// POSIX a symbolic link at the name is not followed (ELOOP): nothing is made
// or opened where it points.
int create_or_open(std::string_view dos_path);
// Opens a file for writing in append mode, creating it when it is absent. On
// POSIX a named pipe that no process reads fails at once (kErrorUnreadPipe).
int open_append(std::string_view dos_path);

// Raw transfers: the byte count moved (less than asked only at end of file or
// when the system moved less), or -1.
long read(int fd, std::span<std::uint8_t> buffer);
long write(int fd, std::span<const std::uint8_t> buffer);
// Positioned transfers: the bytes at `offset` of the file, moved in one call
// without a seek (pread and pwrite on POSIX; ReadFile and WriteFile with the
// offset in an OVERLAPPED structure on Windows). The byte count moved (less
// than asked only at end of file or when the system moved less); -1 when the
// transfer failed; kPositionFailed when the offset could not be used (negative,
// or a file that cannot be positioned), as a seek before the transfer would
// have failed, so that callers can retry failed transfers and not positions.
// The file position is left unspecified: POSIX leaves it alone, Windows moves
// it past the bytes moved, so a caller that goes on with read() or write()
// seeks first. Not for a file opened with open_append, where a positioned
// write appends on some systems. The fault plan counts each as one seek and
// then one read or write, so a positioned transfer is numbered as the seek and
// the transfer it replaces; a fault of the seek gives kPositionFailed.
constexpr long kPositionFailed = -2;
long read_at(int fd, long long offset, std::span<std::uint8_t> buffer);
long write_at(int fd, long long offset, std::span<const std::uint8_t> buffer);
// Returns the new position, or -1.
long long seek(int fd, long long offset, Origin origin);
// Length of an open file, or -1.
long long length(int fd);
// Cuts or extends an open file to length bytes. Returns 0 or -1. Counts as a
// write in the fault plan.
int truncate_file(int fd, long long length);
// Returns 0 or -1. A negative descriptor is refused with EBADF.
int close(int fd);

int remove_file(std::string_view dos_path);
int rename_file(std::string_view from_dos_path, std::string_view to_dos_path);
// Gives the existing file a second name (a hard link); the target must not exist.
int link_file(std::string_view existing_dos_path, std::string_view new_dos_path);

// The find-first service with attribute 0: true when an ordinary file (not a
// directory) of that name exists. Names are matched without wildcards.
bool find_first(std::string_view dos_path);

// True when the name now refers to the very file that fd has open (same device
// and inode). False when it names another file, none, or cannot be checked.
bool same_file(int fd, std::string_view dos_path);

// What tells one file from another while both exist: the device and inode
// numbers on POSIX, the volume serial number and file index on Windows.
struct FileId {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};
// The identity of the file that fd has open. Returns 0, or -1. A look-up like
// same_file: not in the fault plan.
int file_id(int fd, FileId& id);
// The length of the file that the DOS path names (symbolic links followed),
// and its identity in `id`, from one look-up of the name. A caller that holds
// the identity of an open file learns with this one call whether the name
// still leads to that file and, when it does, the file's length. Returns the
// length, or -1. Counted as a length call in the fault plan.
long long named_length(std::string_view dos_path, FileId& id);

// Gives the file that fd has open the permission bits, owner and group of the
// file that the DOS path names (symbolic links followed), as far as this
// process may give them: the owner only as root, the group where it is one of
// this user's, the bits always. A file made to replace another one that other
// users share (a rebuilt index renamed over the old) keeps who may read and
// write it, whatever the umask. Returns 0, or -1 when the named file cannot be
// looked at or the bits cannot be set. On Windows, where a new file takes the
// access of its folder, it does nothing and returns 0. Not in the fault plan:
// no byte of either file depends on it.
int copy_access(std::string_view model_dos_path, int fd);

// Owns one descriptor and closes it when it goes out of scope.
class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept : fd_(other.release()) {}
  File& operator=(File&& other) noexcept;
  ~File();

  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  // Gives up ownership without closing.
  int release();
  // Closes now; returns the result of close(), 0 when nothing was open.
  int close();

 private:
  int fd_ = -1;
};

// ---------------------------------------------------------------- text streams

// A DOS text file read as the runtime library reads one: every carriage return
// is dropped, and the first Ctrl-Z (code 26) ends the file.
class TextReader {
 public:
  TextReader() = default;
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  // Returns 0, or -1 with the current error set. A directory is refused
  // (EISDIR), as DOS refuses it; the first buffer is read here to find out.
  int open(std::string_view dos_path);
  // Reads an already open file from its present position, and owns it from
  // now on (close() closes it). Reads pass through the fault plan as those of
  // open() do. Returns 0, or -1 for a directory (EISDIR) as open().
  int open_descriptor(File file);
  // Reads the bytes of a buffer as the text of a file: no file call is made
  // and the fault plan does not apply. The bytes must outlive the reading.
  void open_bytes(std::span<const std::uint8_t> bytes);
  // Reads at most buffer.size() - 1 characters, stopping after a line feed,
  // and zero-terminates them in buffer (a 100-byte buffer takes 99). Returns
  // the count of characters read, which tells a zero byte among them from the
  // terminator; 0 at the end of the file, when nothing was read.
  std::size_t read_line(std::span<char> buffer);
  // The next character, 0 to 255, or -1 at the end of the file.
  int get_char();
  // True once a read failed (as opposed to reaching the end).
  bool failed() const { return failed_; }
  int close();
  bool is_open() const { return file_.is_open() || from_bytes_; }

 private:
  bool fill();
  long read_source();

  File file_;
  std::span<const std::uint8_t> bytes_;
  bool from_bytes_ = false;
  std::uint8_t buffer_[4096] = {};
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool at_end_ = false;
  bool failed_ = false;
};

// A DOS text file written as the runtime library writes one: every line feed
// becomes a carriage return and a line feed. Output is gathered and written in
// large pieces; close() writes what remains.
class TextWriter {
 public:
  TextWriter() = default;
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;

  // Creates the file or empties an existing one; a symbolic link at the name
  // is not followed (create_truncate_no_link). Returns 0 or -1.
  int create(std::string_view dos_path);
  // Returns 0, or -1 once a write failed or came up short (ENOSPC).
  int write(std::string_view text);
  // Writes what is gathered and closes. Returns 0, or -1 when any write or the
  // close failed.
  int close();
  bool is_open() const { return file_.is_open(); }

 private:
  int flush();

  File file_;
  char buffer_[4096] = {};
  std::size_t used_ = 0;
  bool failed_ = false;
};

// ---------------------------------------------------------------- locks

// Exclusive byte-range lock of [offset, offset + length) on the open file fd,
// asked for without waiting. Offset 0 and length 0x7FFFFFFF cover the whole
// file, also bytes past its end. Returns 0, or -1 (EACCES while another open
// file holds an overlapping lock; EBADF when fd is not open for writing, which
// Linux requires of an exclusive lock; another errno when the file system has
// no lock support).
int lock_range(int fd, std::uint32_t offset, std::uint32_t length);
// A shared lock of the same kind, for a reader of a file it may not write: it
// needs the file open for reading only, and it waits out (refuses with
// EACCES) an exclusive lock of another open file, as that lock refuses it.
int lock_range_shared(int fd, std::uint32_t offset, std::uint32_t length);
// Ends either kind of lock.
int unlock_range(int fd, std::uint32_t offset, std::uint32_t length);
// Whether a lock refused with `error` means that the file system has no
// byte-range locks at all (ENOLCK, EINVAL, EOPNOTSUPP, ENOSYS: no lock
// manager, no OFD locks, no lock operation), as opposed to a range that
// another open file holds (EACCES) or a descriptor that cannot take the lock.
bool no_lock_support(int error);

// ---------------------------------------------------------------- system

struct DosVersion {
  int major;
  int minor;
};
// Always 5.00.
DosVersion dos_version();

// The value of an environment variable, or nothing when it is not set.
//
// On Windows the value is the board's OEM text, taken from the wide
// environment. A value holding a character that the OEM code page lacks has
// no such text (a look-alike letter would name another folder): get_env gives
// nothing for it and, when `unfit` is given, sets it to what is wrong, as
// "(\"C:\\<U+0158>\") holds U+0158, which code page 437 lacks". Elsewhere, and
// for every other variable, `unfit` is left empty.
std::optional<std::string_view> get_env(const char* name, std::string* unfit = nullptr);

// What a write to a pipe whose reader has gone does to the program.
enum class BrokenPipe {
  kEndsProgram,  // SIGPIPE ends it, as a filter in a pipeline (`| head`) ends
  kFailsWrite,   // the write fails with EPIPE and the program goes on
};

// Readies the process at a program's start, called first by its main() with
// the program's name and main's arguments: a standard stream (descriptor 0,
// 1 or 2) left closed by the caller is opened on the null device, so that no
// file the program opens takes its number and receives what is printed; a
// write that would grow a file past the file size limit (ulimit -f) fails
// with an error, as on a full disk, instead of ending the process with
// SIGXFSZ; and a write to a pipe whose reader has gone does as `broken_pipe`
// says. The arguments are left as they are; returns 0.
//
// On Windows, whose standard streams are handles apart and where such a
// write always fails, it puts the environment and the arguments, which the C
// runtime gives in the ANSI code page, in the OEM code page of every other
// text of the board: argv[1] to argv[argc - 1] then point to their OEM forms,
// kept for the program's run. An argument holding a character that the OEM
// code page lacks is refused with "PROGRAM: argument N ("TEXT") holds U+XXXX,
// which code page 437 lacks" on standard error, and -1 is returned: the
// program ends as for a wrong command line.
//
// A program that reads some of its arguments as UTF-8 text, whatever the
// board's code page (hkamutil's --codepage), passes `typed`. On Windows it
// then gets every argument also as typed, from the wide command line, and an
// argument the OEM code page lacks is not refused here: its argv entry holds
// '?' for each such character (so that its ASCII characters, which a parse
// of the options reads, stand where they were), and the program must refuse
// it with its `unfit` line wherever it reads the argument as the board's
// bytes. `typed` stays empty when the command line is ASCII alone, and on
// POSIX systems, where the bytes given are the text typed.
struct TypedArgument {
  std::string utf8;   // the argument as typed, character for character
  std::string unfit;  // the refusal above, a whole line; empty when argv holds it
};
[[nodiscard]] int start_program(std::string_view program, int argc, char** argv,
                                BrokenPipe broken_pipe = BrokenPipe::kEndsProgram,
                                std::vector<TypedArgument>* typed = nullptr);

// ---------------------------------------------------------------- time

struct LocalTime {
  int year;     // e.g. 1989
  int month;    // 1 to 12
  int day;      // 1 to 31
  int hour;     // 0 to 23
  int minute;   // 0 to 59
  int second;   // 0 to 60
  int weekday;  // 0 Sunday to 6 Saturday
};
// One reading of the system clock, in local time (TZ applies).
LocalTime local_time_now();

// Clock ticks at 18.2065 a second, counted on a monotonic clock from program
// start.
constexpr double kTicksPerSecond = 18.2065;
long ticks();
// Sleeps until ticks() reaches tick (returns at once when it has).
void sleep_until_tick(long tick);
void sleep_seconds(unsigned seconds);
void sleep_ms(unsigned milliseconds);

// Skipped pauses, for tests and fuzzers that run retry loops by the thousand:
// while set, sleep_until_tick, sleep_seconds and sleep_ms return at once and
// move the tick clock forward by what they would have waited (at most a day
// per call), so that code waiting for the clock to advance still sees it
// advance. Off at program start; no installed program turns it on. Like the
// fault plan it only changes timing, never what a call does.
void skip_pauses(bool skip);
bool pauses_skipped();

// ---------------------------------------------------------------- console

// Writes ESC [ H ESC [ 2 J to the controlling terminal when one can be opened
// for writing; does nothing otherwise. Never goes to standard output.
void clear_screen();
// Writes to standard output at once (nothing is held back). Returns 0 or -1.
int print(std::string_view text);
// The same on standard error.
int print_error(std::string_view text);
// The record manager's screen reports: to the controlling terminal when there
// is one, else to standard error.
void direct_output(std::string_view text);
// True when the descriptor is a terminal (standard error of an interactive
// run, say), so that a program may show progress there.
bool is_terminal(int fd);

// Keeps what is typed on the terminal at `fd` (standard input) from being
// shown while a secret is typed: echo is off for the object's lifetime and
// the terminal's settings come back at the end of the scope, and also when an
// interrupt, quit, hangup or termination signal ends the program meanwhile
// (Ctrl-C on Windows) and while a stop signal (Ctrl-Z) holds it stopped. Does nothing on a
// descriptor that is no terminal. One at a time in a program.
class EchoOff {
 public:
  explicit EchoOff(int fd);
  ~EchoOff();
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  // Whether echo was on and is off now.
  bool active() const { return active_; }

 private:
  bool active_ = false;
};

// Holds off the signals that end a program at a terminal (interrupt, quit,
// hangup, termination) for the object's lifetime, so that a step that leaves
// files under temporary names can remove them before the program ends.
// pending() tells whether such a signal came meanwhile; at the end of the
// scope it ends the program as it would have. A signal the program was
// started to ignore stays ignored. On Windows Ctrl-C still ends the program at
// once and pending() is always false. One at a time in a program.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld();
  ~EndingSignalsHeld();
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;
  bool pending() const;
};

}  // namespace platform
