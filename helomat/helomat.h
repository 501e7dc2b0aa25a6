// HELOMAT, the welcome-message poster. The board runs it once after every call:
// it finds the caller of the moment, looks the caller up in the user database
// and, when the caller's access level is the one asked for with /A, posts a
// private welcome message from the sysop into a message base and appends a
// line to the activity log.
//
// MAIN carries one run from the banner to the exit status in a straight line
// of steps, numbered below as docs/helomat.md numbers them. Each step returns
// kGoOn (state.h) to carry on, or, once it has printed its line, the exit
// status with which the run ends; MAIN returns that status at once. Nothing a
// step wrote is undone by a later one, except that a failed posting takes its
// own text file (and its header, when the append itself failed) back out of
// the message base.
//
// The board's lines go to standard output through say() and platform::print;
// only explain_open_failure's line for a Linux sysop goes to standard error,
// through platform::print_error.
#pragma once

#include <cstdint>
#include <string_view>

#include "helomat/parse.h"
#include "helomat/state.h"

namespace platform {
class TextReader;
}

namespace helomat {

// ---------------------------------------------------------------- run.cc

// One run; returns the exit status, 0 or 1. A process may run it again and
// again (a fuzzer does): every run starts from the start values. The
// program's main() readies the process (platform::start_program) first.
int MAIN(int ARGC, char* ARGV[]);
// Puts the module state back to its start values, as MAIN does first, for a
// test or fuzzer that calls the steps one by one.
void reset_state();
// Prints "  HELOMAT:  <prefix>  <suffix> BEL" for the error number 0 to 6 and
// returns 0.
int PRINT_ERRORS(int ERROR_NUM, std::string_view MSG_SUFFIX);
// After a message that names a file that could not be opened or created:
// one more line, on standard error only, "helomat: DOS-PATH (host path
// HOST-PATH): reason", from what the platform layer kept of the failure, so
// that a sysop on Linux sees which host file was meant and why it failed.
// `other` is a second file the failure may be of (the user database's
// index beside USER.CTL).
void explain_open_failure(std::string_view dos_path, std::string_view other = {});
// The end of a step whose file could not be opened or created: PRINT_ERRORS
// with ERROR_NUM (0 "Can not find", 1 "Can not open") and the file, then
// explain_open_failure's line. Returns the exit status 1.
int open_failed(int ERROR_NUM, std::string_view dos_path);
// Prints the text of a constant format with its arguments, in one write,
// whatever its length. Returns the result of platform::print.
[[gnu::format(printf, 1, 2)]] int say(const char* format, ...);

// ---------------------------------------------------------------- options.cc

// Clears the screen and prints the banner (step 1).
int OWNERSHIP();
// Prints the help text.
int HELP();
// `helomat --help` and `helomat --version`, the one word of a command line
// as Linux programs read it: prints the help text (with the environment it
// reads) or the version, with no banner. Returns false for any other command
// line, which is read as the board's options.
bool linux_help_or_version(int argc, char* argv[]);
// Reads the command line's words into the state (step 6).
int read_options(int argc, char* argv[], RunValues& run);
// Checks that /M and exactly one /A letter were given (step 7).
int validate_options(const RunValues& run);

// ---------------------------------------------------------------- hostfiles.cc

// Sets ZQPATH from the environment variable (step 4).
int GET_ZQPATH();
// Finds the first line of ZQ.CNF that begins with the keyword and puts the
// rest of that line from its fourth character, without its line end, into
// `value` (step 5). A missing line, an empty value and a value of more than
// 255 characters are refused.
int SCAN_CNF_FOR(const char* CNFPTR, TextField<kNameWidth>& value);
// Reads the next piece of a board text file into LINE and makes it `piece`
// (parse.h), skipping the rest of a line that a zero byte ended. Returns
// false at the end of the file.
bool read_piece(platform::TextReader& FPTR, Piece& piece);
// Reads the caller's words from ZQUSER.BBS and sets TOTNAME (step 8).
int read_caller(RunValues& run);
// Checks that the template can be opened (step 10).
int check_template(RunValues& run);
// Checks the /M directory against ZQMDIR.BBS (step 11).
int check_message_base(RunValues& run);

// ---------------------------------------------------------------- lookup.cc

// Looks TOTNAME up in the user database and sets LEVEL_MATCH and WORK_CHAR
// (step 9). The handle of a database that cannot be opened is kept, neither
// closed nor released, until the run ends.
int FIND_USER();
// Releases the handle that FIND_USER kept, if any; MAIN calls it as the run
// ends, whichever way it ends.
void release_unopened_handle();

// ---------------------------------------------------------------- share.cc

inline constexpr std::int32_t kWholeFileOffset = 0;
inline constexpr std::int32_t kWholeFileLength = 0x7FFFFFFF;

// Decides DOSSHARE once for the run: 1 unless a trial lock on the probe file
// is refused as unsupported by the file system (step 3).
void IS_SHARE_LOADED();
// Sleeps until the tick clock has advanced by TICKS; 0 or less returns after
// one reading of the clock.
void WAIT_TICKS(std::int16_t TICKS);
// Lock and unlock with up to 21 attempts 9 ticks apart. Return 0, at once
// when DOSSHARE is 0, or -1 after printing error 5 or 6 with NAME.
int LOCKFILE(int HANDLE, std::int32_t OFFSET, std::int32_t LEN, std::string_view NAME);
int UNLOCKFILE(int HANDLE, std::int32_t OFFSET, std::int32_t LEN, std::string_view NAME);

// ---------------------------------------------------------------- post.cc

// Posts the welcome message into the /M message base (step 12).
int post_message(RunValues& run);

// ---------------------------------------------------------------- log.cc

// Appends the activity line to the log (step 13).
int write_log(RunValues& run);

}  // namespace helomat
