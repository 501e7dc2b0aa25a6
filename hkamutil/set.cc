// set: changes fields of the live record stored under a key, in place,
// through the record manager's rewrite, which holds both token locks from the
// keyed read to the write. Every value is checked before the files are
// opened; nothing is written unless all are good.

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "hkam/hkam.h"
#include "hkamutil/commands.h"
#include "hkamutil/console.h"
#include "hkamutil/database.h"
#include "hkamutil/fields.h"
#include "platform/platform.h"
#include "records/records.h"

namespace hkamutil {
namespace {

// The new values laid out in a record image of their own; only the bytes of
// the fields given are copied into the record found.
struct Changes {
  std::array<std::uint8_t, records::kUserRecordSize> values{};
  std::vector<const Field*> fields;
};

int apply(std::span<std::uint8_t> record, void* context) {
  const auto& changes = *static_cast<const Changes*>(context);
  for (const Field* field : changes.fields) {
    std::memcpy(record.data() + field->offset, changes.values.data() + field->offset, field->width);
  }
  return 0;
}

constexpr int kStandardInput = 0;

// More than this without a line end is no password: reading stops there.
constexpr std::size_t kLongestPasswordLine = 64 * 1024;

// The password of --password-stdin: the first line of standard input, its
// line end (LF, or CR LF) removed, or all of the input when it has none. It
// is read a byte at a time, so that nothing after the line end is taken, and
// at most kLongestPasswordLine bytes (`whole` false when that many came
// without a line end). On a terminal it is asked for on standard error and
// typed with echo off. 0; 2 when standard input holds nothing at all; 3 when
// it cannot be read.
int read_password_line(Command command, std::string& line, bool& whole) {
  line.clear();
  whole = true;
  bool ended = false;
  bool nothing = true;
  {
    // Echo goes off before the prompt, so that nothing typed after it shows.
    const platform::EchoOff quiet(kStandardInput);
    if (platform::is_terminal(kStandardInput)) write_error("Password: ");
    std::array<std::uint8_t, 1> byte{};
    while (!ended && line.size() < kLongestPasswordLine) {
      const long n = platform::read(kStandardInput, byte);
      if (n < 0) {
        if (quiet.active()) write_error("\n");
        error("cannot read the password from standard input: " +
              std::string(platform::error_text()));
        return 3;
      }
      if (n == 0) break;
      nothing = false;
      if (byte[0] == '\n') {
        ended = true;
      } else {
        line.push_back(static_cast<char>(byte[0]));
      }
    }
    // The line end typed was not shown.
    if (quiet.active()) write_error("\n");
  }
  if (nothing) {
    return usage_error("--password-stdin: standard input holds no password line", command);
  }
  if (ended && !line.empty() && line.back() == '\r') line.pop_back();
  whole = ended || line.size() < kLongestPasswordLine;
  return 0;
}

// The field an option of set names, for this kind of database; the usage
// error otherwise.
int settable(const Invocation& invocation, std::string_view option, const Field*& field) {
  field = nullptr;
  if (option == "--codepage") return 0;
  if (option == "--password-stdin") {
    if (invocation.kind == Kind::kUser) return settable(invocation, "--password", field);
    return usage_error("--password-stdin applies to user databases only", invocation.command);
  }
  const std::string name = option_field_name(option);
  if (invocation.kind == Kind::kUserMsg && name == "caller_no") return 0;  // the key
  field = find_field(invocation.kind, name);
  if (field != nullptr &&
      (field->role == FieldRole::kData || field->role == FieldRole::kPassword)) {
    return 0;
  }
  const Kind other = invocation.kind == Kind::kUser ? Kind::kUserMsg : Kind::kUser;
  if (find_field(other, name) != nullptr) {
    return usage_error(std::string(option) + " applies to " +
                           (other == Kind::kUser ? "user" : "usermsg") + " databases only",
                       invocation.command);
  }
  return usage_error(std::string(option) + " cannot be set", invocation.command);
}

}  // namespace

int run_set(const Invocation& invocation, const Base& base) {
  CodePage page = CodePage::kNone;
  if (const int status = code_page_option(invocation, page); status != 0) return status;
  std::string key;
  if (const int status = key_through(invocation, page, key); status != 0) return status;
  std::optional<std::uint32_t> caller;
  if (invocation.kind == Kind::kUserMsg) {
    if (const int status = caller_number(invocation, caller); status != 0) return status;
    if (!caller) return usage_error("a usermsg record is found by --caller-no", invocation.command);
  }
  if (invocation.has("--password") && invocation.has("--password-stdin")) {
    return usage_error("--password and --password-stdin: give one of them", invocation.command);
  }
  Changes changes;
  const std::span<std::uint8_t> values(
      changes.values.data(), static_cast<std::size_t>(layout_of(invocation.kind).record_size));
  bool password_read = false;
  for (const auto& [option, value] : invocation.options) {
    const Field* field = nullptr;
    if (const int status = settable(invocation, option, field); status != 0) return status;
    if (field == nullptr) continue;
    std::string text = value.value_or("");
    if (option == "--password-stdin") {
      if (password_read) continue;  // given twice: standard input holds one line
      password_read = true;
      bool whole = true;
      if (const int status = read_password_line(invocation.command, text, whole); status != 0) {
        return status;
      }
      if (!whole) return usage_error(longer_than(*field, true), invocation.command);
    }
    // Given twice, the last value counts; each is checked all the same.
    if (const std::string problem = store_field(*field, text, page, true, values);
        !problem.empty()) {
      return usage_error(problem, invocation.command);
    }
    if (std::find(changes.fields.begin(), changes.fields.end(), field) == changes.fields.end()) {
      changes.fields.push_back(field);
    }
  }
  if (changes.fields.empty()) {
    return usage_error("set needs at least one field to change", invocation.command);
  }

  Database database(base, invocation.kind);
  if (const int status = database.open(invocation.locking()); status != 0) return status;
  if (const int status = database.refuse_foreign_files("changed"); status != 0) return status;
  database.set_key(key);
  database.handle()->BINARY_KEY = caller.value_or(0);
  const int result = HKAM_REWRITE(database.handle(), 0, apply, &changes);
  const std::string what =
      invocation.kind == Kind::kUser
          ? invocation.operands[1]
          : invocation.operands[1] + ", caller number " + std::to_string(*caller);
  if (result == 0) return 0;
  if (result == kHkamNotFound) {
    error(what + ": not found in " + base.typed + "; nothing changed");
    return 1;
  }
  if (result > 0) {
    error(what + ": found deleted, record " + std::to_string(database.found_record()) + " of " +
          base.typed + "; nothing changed");
    return 1;
  }
  return database.report_failure(result, what);
}

}  // namespace hkamutil
