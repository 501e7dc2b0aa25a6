// The fault plan: a test's way to make a chosen call of the platform layer
// fail, come up short or end the process, in the very program under test.
//
// Every file call of platform.h counts itself under its kind before it reaches
// the system (the look-ups map_path, find_first, same_file and file_id have no
// kind and are not counted). A rule armed for a kind fires on the Nth call of
// that kind counted from the arming (N from 1), and with `every` set on every
// later one too. Nothing is armed unless a test arms it: production programs
// never call arm() or arm_from_text(); the test drivers that wrap them do.
#pragma once

#include <string_view>

namespace platform::fault {

enum class Call : int {
  kOpen,    // open_file, open_regular, open_append, TextReader::open
  kCreate,  // create_new, create_truncate, create_truncate_no_link, create_or_open,
            // TextWriter::create
  kRead,    // read, read_at, and the reads of TextReader
  kWrite,   // write, write_at, truncate_file, and the writes of TextWriter
  kSeek,    // seek, and read_at and write_at before their read or write
  kLength,  // length and named_length
  kClose,   // close; a failing close still releases the descriptor, as on Linux
  kRemove,
  kRename,  // rename_file and link_file
  kLock,    // lock_range and lock_range_shared
  kUnlock,  // unlock_range
  kCount_,
};

enum class Action {
  kFail,       // the call does nothing and fails with the rule's error
  kShort,      // a read or write moves only half of its bytes (rounded down)
  kExit,       // the process ends at once with kExitStatus, before the call
  kInterrupt,  // the process raises SIGINT at itself (Ctrl-C), then makes the call
};

// The status with which a kExit rule ends the process.
constexpr int kExitStatus = 86;

// Arms a rule; a later rule for the same kind replaces an earlier one.
void arm(Call call, long nth, Action action, int error = 5 /* EIO */, bool every = false);
void disarm_all();

// Calls of that kind made since the program started or since reset_counts().
long calls(Call call);
void reset_counts();

// Arms the rules of a text such as "write:3:short" or
// "lock:1:fail:EACCES:every,read:2:exit"
// or "rename:1:interrupt": kind, N, action, then optionally an
// errno name (EIO, ENOSPC, EACCES, ENOENT, EMFILE, ENFILE, EPERM, EEXIST,
// ENOLCK, EROFS, EINVAL, EOPNOTSUPP, ENOSYS) and "every". Kinds are the
// lower-case names of Call without the k. Returns 0, or -1 for a text it
// cannot read, one that ends in a separator included (nothing is armed then).
int arm_from_text(std::string_view text);

// Used by the platform layer itself: counts the call and applies the rule
// armed for it. Returns kNone to go on with the call as asked; kFail after
// setting the current error to the rule's error (the call then returns -1
// without reaching the system); kShort, which only reads and writes act on.
// A kExit rule ends the process here.
enum class Verdict { kNone, kFail, kShort };
Verdict on_call(Call call);

}  // namespace platform::fault
