// The driver: the run's steps in their order, the module state, and the one
// error printer with its table of message prefixes.

#include <array>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

#include "helomat/helomat.h"
#include "platform/platform.h"
#include "records/records.h"

namespace helomat {

ModuleState state;

namespace {

constexpr std::array<std::string_view, 7> ERROR_MSGS = {
    "Can not find => ",
    "Can not open => ",
    "The supplied message base is PUBLIC Only => ",
    "ZQMDIR.BBS does not contain => ",
    "USER.CTL does not contain => ",
    "Unable to LOCK and Update => ",
    "Unable to UNLOCK => ",
};

// Start values of the run's working values, set before the first step.
void start_values(RunValues& run) {
  run = RunValues{};
  join(run.PARMI, {"helomat.txt"});
}

int run_steps(int ARGC, char* ARGV[]);

}  // namespace

void reset_state() {
  state = ModuleState{};
  join(state.LOGI, {"helomat.log"});
  join(state.PARMS, {"Sysop"});
}

int say(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  const int needed = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (needed < 0) return -1;
  const auto size = static_cast<std::size_t>(needed);
  if (size < sizeof buffer) return platform::print(std::string_view(buffer, size));
  // A line that carries a long word or path: compose it again at its size.
  std::string line(size + 1, '\0');
  va_start(args, format);
  std::vsnprintf(line.data(), line.size(), format, args);
  va_end(args);
  line.resize(size);
  return platform::print(line);
}

int PRINT_ERRORS(int ERROR_NUM, std::string_view MSG_SUFFIX) {
  const std::string_view prefix = ERROR_MSGS.at(static_cast<std::size_t>(ERROR_NUM));
  say("  %s %.*s %.*s %c\n", "HELOMAT: ", static_cast<int>(prefix.size()), prefix.data(),
      static_cast<int>(MSG_SUFFIX.size()), MSG_SUFFIX.data(), BEL);
  return 0;
}

void explain_open_failure(std::string_view dos_path, std::string_view other) {
  const platform::PathFailure& last = platform::last_path_failure();
  const bool kept = last.dos_path == dos_path || (!other.empty() && last.dos_path == other);
  const platform::PathFailure failure =
      kept ? last : platform::describe_path_failure(dos_path, platform::last_error());
  // The paths come from the command line, the board's files and DOSDRIVE_X:
  // a control character in them is shown as \xNN, as hkamutil and msgctl show
  // it, so that none acts on the sysop's terminal.
  std::string line = "helomat: ";
  line.append(records::printable(failure.dos_path)).append(" (host path ");
  line.append(records::printable(failure.host_path)).append("): ");
  line.append(records::printable(failure.reason)).append("\n");
  platform::print_error(line);
}

int open_failed(int ERROR_NUM, std::string_view dos_path) {
  PRINT_ERRORS(ERROR_NUM, dos_path);
  explain_open_failure(dos_path);
  return 1;
}

int MAIN(int ARGC, char* ARGV[]) {
  if (linux_help_or_version(ARGC, ARGV)) return 0;
  const int status = run_steps(ARGC, ARGV);
  release_unopened_handle();
  return status;
}

namespace {

int run_steps(int ARGC, char* ARGV[]) {
  reset_state();
  RunValues run;
  start_values(run);

  OWNERSHIP();
  if (ARGC < 2 || ARGV[1][0] == '?') {
    HELP();
    return 0;
  }

  IS_SHARE_LOADED();

  if (int rc = GET_ZQPATH(); rc != kGoOn) return rc;

  state.CNFPTR = "LO";
  TextField<kNameWidth> log_directory{};
  if (int rc = SCAN_CNF_FOR(state.CNFPTR, log_directory); rc != kGoOn) return rc;

  if (int rc = read_options(ARGC, ARGV, run); rc != kGoOn) return rc;
  // Both parts hold at most 255 characters, so the log path always fits.
  join(state.ZQLOG, {text(log_directory), "\\", text(state.LOGI)});

  if (int rc = validate_options(run); rc != kGoOn) return rc;
  if (int rc = read_caller(run); rc != kGoOn) return rc;
  if (int rc = FIND_USER(); rc != kGoOn) return rc;

  if (state.LEVEL_MATCH == 0) {
    say("  HELOMAT: Access level for caller is %c, you specified %s. No message sent.\n",
        state.WORK_CHAR, state.PARMA.data());
    return 1;
  }

  if (int rc = check_template(run); rc != kGoOn) return rc;
  if (int rc = check_message_base(run); rc != kGoOn) return rc;
  if (int rc = post_message(run); rc != kGoOn) return rc;
  if (int rc = write_log(run); rc != kGoOn) return rc;
  return 0;
}

}  // namespace

}  // namespace helomat
