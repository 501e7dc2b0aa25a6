// The command line's dispatch, and the commands that are one call of the
// record manager each: create, add, get, find, delete, undelete, reorg.

#include "hkamutil/commands.h"

#include <new>
#include <span>
#include <string>

#include "hkam/hkam.h"
#include "hkamutil/check.h"
#include "hkamutil/console.h"
#include "hkamutil/database.h"
#include "hkamutil/newrecord.h"
#include "hkamutil/progress.h"
#include "hkamutil/render.h"
#include "platform/platform.h"
#include "records/records.h"

namespace hkamutil {
namespace {

// Standard output must reach its file: a listing cut short is an error.
int finish(int status) {
  // Replaces whatever status the command gave, so a command that succeeded still exits with 3 when
  // its output was lost.
  if (!out().flush()) {
    error("write error on standard output: " + std::string(platform::error_text()));
    return 3;
  }
  return status;
}

// The key of get, delete and undelete: a user database's key is a USER_NAME,
// a usermsg database's the text that is hashed.
int check_key(const Invocation& invocation, const std::string& key) {
  // The limit is one less than the width of the field and counts bytes, not letters. After
  // conversion by key_through, a letter that takes two bytes in UTF-8 counts as one.
  const std::size_t limit =
      invocation.kind == Kind::kUser ? records::kUserNameWidth - 1 : kHkamKeySize - 1;
  if (key.size() > limit) {
    return usage_error(
        "the name '" + key + "' is longer than " + std::to_string(limit) + " characters",
        invocation.command);
  }
  if (key.empty()) return usage_error("the name is empty", invocation.command);
  return 0;
}

}  // namespace

int key_through(const Invocation& invocation, CodePage page, std::string& key) {
  const std::string& name = invocation.operands[1];
  // from_utf8 reports success with an empty text. The length is checked after the conversion,
  // because the key's own bytes are what must fit.
  if (const std::string problem = from_utf8(name, page, key); !problem.empty()) {
    return usage_error("the name '" + name + "' " + problem, invocation.command);
  }
  return check_key(invocation, key);
}

int caller_number(const Invocation& invocation, std::optional<std::uint32_t>& number) {
  const auto text = invocation.value("--caller-no");
  // Emptied first, so that a missing option returns 0 with no number. Callers can thus tell "not
  // given" from a caller number of 0, which is valid.
  number.reset();
  if (!text) return 0;
  number = parse_number(*text, 0xFFFFFFFFu);
  if (!number) {
    return usage_error("--caller-no must be a number from 0 to 4294967295, not '" + *text + "'",
                       invocation.command);
  }
  return 0;
}

namespace {

// Shows the record a read found, or says why there is none. `what` names the
// key in messages.
int show_read(Database& database, const Invocation& invocation, const RenderOptions& options,
              int result, const std::string& what) {
  // The order of these tests matters. Results below kHkamNotFound are failures, kHkamNotFound
  // itself means no such record, 0 is a live record, and what remains is a record found but marked
  // deleted.
  if (result < kHkamNotFound) return database.report_failure(result, what);
  if (result == kHkamNotFound) {
    error(what + ": not found in " + database.base().typed);
    return 1;
  }
  const unsigned number = database.found_record();
  // A deleted record is reported by its number but its contents are not shown, and the status is
  // 1, as for a missing one.
  if (result != 0) {
    error(what + ": found deleted, record " + std::to_string(number) + " of " +
          database.base().typed);
    return 1;
  }
  struct HKAM* handle = database.handle();
  // The spans view the handle's own record areas, so the record must be rendered before the handle
  // is used for another read or the database goes away.
  const RecordImage record =
      invocation.kind == Kind::kUser
          ? RecordImage{number,
                        std::span<const std::uint8_t>(handle->USER_REC, records::kUserRecordSize)}
          : RecordImage{number, std::span<const std::uint8_t>(handle->USER_MSG_REC,
                                                              records::kUserMsgRecordSize)};
  if (invocation.has("--json")) {
    out() << record_json(invocation.kind, record, 2, options) << "\n";
  } else {
    out() << record_text(invocation.kind, record, options);
  }
  return 0;
}

// Delete and undelete: operations 10 and 11, which refuse a usermsg database
// with -1 as they refuse a missing key.
int mark(const Invocation& invocation, const Base& base, int operation) {
  const std::string& name = invocation.operands[1];
  // Checked before the database is opened, so that a name that cannot be a key touches no file.
  // The name is used as it stands here, without a code page.
  if (const int status = check_key(invocation, name); status != 0) return status;
  Database database(base, invocation.kind);
  if (const int status = database.open(invocation.locking()); status != 0) return status;
  database.set_key(name);
  const int result = HKAM(operation, database.handle());
  if (result == 0) return 0;
  // Result 1 is read as banned for a delete alone; the same result from an undelete goes on to
  // report_failure.
  if (result == 1 && operation == kHkamDelete) {
    error(name + ": banned; not deleted");
    return 1;
  }
  // One result covers two cases, so the kind of database decides the message. This test must stand
  // before the plain not-found one, which would otherwise tell the user that the key is missing.
  if (result == kHkamNotFound && invocation.kind == Kind::kUserMsg) {
    error(base.typed + ": records of a usermsg database cannot be " +
          (operation == kHkamDelete ? "deleted" : "undeleted"));
    return 1;
  }
  if (result == kHkamNotFound) {
    error(name + ": not found in " + base.typed);
    return 1;
  }
  return database.report_failure(result, name);
}

}  // namespace

std::string option_field_name(std::string_view option) {
  std::string name;
  // A name given without the leading dashes is accepted too. The dashes must go before the loop,
  // which would turn them into underscores: "--any-name" gives "any_name".
  if (option.starts_with("--")) option.remove_prefix(2);
  for (const char c : option)
    name.push_back(c == '-' ? '_' : c);
  return name;
}

int code_page_option(const Invocation& invocation, CodePage& page) {
  // Set even when the option is missing or wrong, so the caller never sees an old value.
  page = CodePage::kNone;
  const auto text = invocation.value("--codepage");
  if (!text) return 0;
  const auto named = code_page_named(*text);
  if (!named) {
    return usage_error("--codepage must be 437 or 850, not '" + *text + "'", invocation.command);
  }
  page = *named;
  return 0;
}

int render_options(const Invocation& invocation, RenderOptions& options) {
  // Starts from the defaults, so nothing is left over from an earlier use of `options`. The code
  // page goes first because it can fail.
  options = RenderOptions{};
  if (const int status = code_page_option(invocation, options.page); status != 0) return status;
  options.passwords = invocation.has("--with-passwords");
  options.all_fields = invocation.has("--all-fields");
  if (options.passwords && invocation.kind == Kind::kUserMsg) {
    return usage_error(
        "--with-passwords applies to user databases; a usermsg record has no password",
        invocation.command);
  }
  return 0;
}

// Returns the status so that callers can write "return usage_error(...)" in one step. With no
// command the usage is that of the whole tool.
int usage_error(std::string_view message, std::optional<Command> command) {
  error(message);
  write_error(usage_text(command));
  return 2;
}

namespace {

// The words as typed put in place where --codepage reads them; any other word
// that the board's code page cannot hold is refused before anything is done.
int take_typed(Parsed& parsed, std::span<const platform::TypedArgument> typed) {
  // Nothing was passed apart from the words themselves, so the parsed words stand as they are.
  if (typed.empty()) return 0;
  std::vector<std::string_view> forms;
  forms.reserve(typed.size());
  for (const platform::TypedArgument& argument : typed)
    forms.emplace_back(argument.utf8);
  // `typed` and the result both run parallel to the words of the command line, one entry each,
  // which is why the loop can use one index for both.
  const std::vector<bool> taken = take_typed_texts(parsed, forms);
  for (std::size_t i = 0; i < typed.size(); ++i) {
    // A word that does not fit is harmless if its typed form has taken its place. Left in place,
    // it would reach a command as different bytes from those the user typed, for instance as a
    // path.
    if (!typed[i].unfit.empty() && !taken[i]) {
      write_error(typed[i].unfit);
      return 2;
    }
  }
  return 0;
}

int run_words(const std::vector<std::string_view>& words,
              std::span<const platform::TypedArgument> typed) {
  Parsed parsed = parse_command_line(words);
  // Comes after the parse, which tells which words are texts and which are paths, but before the
  // outcome is looked at. A word that does not fit is therefore reported ahead of help, version or
  // a usage error.
  if (const int status = take_typed(parsed, typed); status != 0) return status;
  const Invocation& invocation = parsed.invocation;
  // invocation.command starts out as kCreate, so it means something only when command_named is
  // set. Without this step, plain --help would show the help of create.
  const std::optional<Command> named =
      parsed.command_named ? std::optional<Command>(invocation.command) : std::nullopt;
  switch (parsed.outcome) {
    case Outcome::kHelp:
      out() << (named ? command_help_text(*named) : help_text());
      return finish(0);
    case Outcome::kVersion:
      out() << version_text();
      return finish(0);
    case Outcome::kUsageError:
      return usage_error(parsed.message, named);
    case Outcome::kRun:
      break;
  }
  Base base;
  if (const std::string problem = split_base(invocation.operands[0], base); !problem.empty()) {
    return usage_error("BASE '" + invocation.operands[0] + "': " + problem, named);
  }
  int status = 0;
  // There is no default case: a Command added to the enumeration without a case here would do
  // nothing and exit with status 0.
  switch (invocation.command) {
    case Command::kCreate:
      status = run_create(invocation, base);
      break;
    case Command::kAdd:
      status = run_add(invocation, base);
      break;
    case Command::kImport:
      status = run_import(invocation, base);
      break;
    case Command::kGet:
      status = run_get(invocation, base);
      break;
    case Command::kFind:
      status = run_find(invocation, base);
      break;
    case Command::kDelete:
      status = run_delete(invocation, base);
      break;
    case Command::kUndelete:
      status = run_undelete(invocation, base);
      break;
    case Command::kReorg:
      status = run_reorg(invocation, base);
      break;
    case Command::kRepair:
      status = run_repair(invocation, base);
      break;
    case Command::kList:
      status = run_list(invocation, base);
      break;
    case Command::kCheck:
      status = run_check(invocation, base);
      break;
    case Command::kStats:
      status = run_stats(invocation, base);
      break;
    case Command::kSet:
      status = run_set(invocation, base);
      break;
    case Command::kBackup:
      status = run_backup(invocation, base);
      break;
  }
  // Goes through finish for failed commands as well, since they may have written part of their
  // output.
  return finish(status);
}

}  // namespace

int run(const std::vector<std::string_view>& words,
        std::span<const platform::TypedArgument> typed) {
  try {
    return run_words(words, typed);
  } catch (const std::bad_alloc&) {
    // The command stops where memory ran out (a limit on the address space,
    // ulimit -v); what it wrote before stays, each record whole, and its
    // objects are gone by now, so that the message finds room.
    error("out of memory");
    // The output still waiting is flushed here too. Status 3 results whether or not that flush
    // succeeds.
    return finish(3);
  }
}

int run_create(const Invocation& invocation, const Base& base) {
  Database database(base, invocation.kind);
  return database.create(invocation.locking());
}

int run_add(const Invocation& invocation, const Base& base) {
  if (invocation.kind == Kind::kUserMsg) {
    // Refused here by name, so that the user learns why. The loop further down passes over an
    // option that names no field, without a word.
    for (const std::string_view option : {"--level", "--home", "--phone"}) {
      if (invocation.has(option)) {
        return usage_error(std::string(option) + " applies to user databases only",
                           invocation.command);
      }
    }
  }
  CodePage page = CodePage::kNone;
  if (const int status = code_page_option(invocation, page); status != 0) return status;
  FieldTexts texts;
  texts.name = invocation.operands[1];
  // The options name their fields; the two flags take no value. An option
  // given twice takes its last value.
  for (const auto& [option, value] : invocation.options) {
    // Options that steer the command rather than fill a field give no field here and are skipped.
    const Field* field = find_field(invocation.kind, option_field_name(option));
    if (field == nullptr) continue;
    // Drops an earlier value of the same field: "--level 5 --level 7" leaves a single entry
    // holding 7. A flag has no value of its own and is stored as "1".
    std::erase_if(texts.values, [field](const auto& given) { return given.first == field; });
    texts.values.emplace_back(field, value.value_or("1"));
  }
  NewRecord record;
  // The whole record is built and checked before the database is opened, so a bad value leaves the
  // files untouched.
  if (const std::string problem =
          validate(invocation.kind, texts, page, true, invocation.has("--any-name"), record);
      !problem.empty()) {
    return usage_error(problem, invocation.command);
  }
  Database database(base, invocation.kind);
  if (const int status = database.open(invocation.locking()); status != 0) return status;
  if (const int status = database.refuse_foreign_files("added"); status != 0) return status;
  const int result = add_record(database, record, invocation.has("--no-reuse"));
  if (result == 0) return 0;
  // For an add, this result has the opposite sense from a read: the key is already taken by a live
  // record.
  if (result == kHkamNotFound) {
    error(texts.name + ": a live record holds the key in " + base.typed);
    return 1;
  }
  return database.report_failure(result, texts.name);
}

int run_get(const Invocation& invocation, const Base& base) {
  RenderOptions options;
  if (const int status = render_options(invocation, options); status != 0) return status;
  const std::string& name = invocation.operands[1];
  std::string key;
  if (const int status = key_through(invocation, options.page, key); status != 0) return status;
  std::optional<std::uint32_t> caller;
  if (const int status = caller_number(invocation, caller); status != 0) return status;
  // The two kinds are read differently: a user record by name alone, a usermsg record by name and
  // caller number together. Either mismatch is a usage error, found before any file is opened.
  if (invocation.kind == Kind::kUser && caller) {
    return usage_error("--caller-no applies to usermsg databases; a user record is read by name",
                       invocation.command);
  }
  if (invocation.kind == Kind::kUserMsg && !caller) {
    return usage_error("a usermsg record is read by --caller-no", invocation.command);
  }
  Database database(base, invocation.kind);
  if (const int status = database.open_to_read(invocation.locking()); status != 0) return status;
  // The key goes into the handle after the open and before the call, which takes its arguments
  // from there. For a user database `caller` is empty here and BINARY_KEY becomes 0.
  database.set_key(key);
  database.handle()->BINARY_KEY = caller.value_or(0);
  const int result = HKAM(kHkamReadKey, database.handle());
  // Dereferencing `caller` is sound because the check above has turned away a usermsg read without
  // one.
  const std::string what =
      invocation.kind == Kind::kUser ? name : name + ", caller number " + std::to_string(*caller);
  return show_read(database, invocation, options, result, what);
}

int run_find(const Invocation& invocation, const Base& base) {
  RenderOptions options;
  if (const int status = render_options(invocation, options); status != 0) return status;
  const auto hash_text = invocation.value("--hash");
  if (!hash_text) return usage_error("find needs --hash", invocation.command);
  // The ceiling of 0xFFFF is what lets the value go into the 16-bit HASH_KEY below without losing
  // bits.
  const auto hash = parse_number(*hash_text, 0xFFFFu);
  if (!hash) {
    return usage_error(
        "--hash must be a number from 0 to 65535 (or 0x0 to 0xFFFF), not '" + *hash_text + "'",
        invocation.command);
  }
  std::optional<std::uint32_t> caller;
  if (const int status = caller_number(invocation, caller); status != 0) return status;
  // Needed for both kinds of database, unlike in get. A caller number of 0 passes, since the test
  // is for presence and not for value.
  if (!caller) return usage_error("find needs --caller-no", invocation.command);
  Database database(base, invocation.kind);
  if (const int status = database.open_to_read(invocation.locking()); status != 0) return status;
  database.handle()->HASH_KEY = static_cast<std::uint16_t>(*hash);
  database.handle()->BINARY_KEY = *caller;
  const int result = HKAM(kHkamReadHash, database.handle());
  // The message repeats the hash code as the user wrote it, so a hexadecimal one stays
  // hexadecimal.
  return show_read(database, invocation, options, result,
                   "hash code " + *hash_text + ", caller number " + std::to_string(*caller));
}

int run_delete(const Invocation& invocation, const Base& base) {
  return mark(invocation, base, kHkamDelete);
}

int run_undelete(const Invocation& invocation, const Base& base) {
  return mark(invocation, base, kHkamUndelete);
}

int run_reorg(const Invocation& invocation, const Base& base) {
  Database database(base, invocation.kind);
  if (const int status = database.open(invocation.locking()); status != 0) return status;
  struct HKAM* handle = database.handle();
  // Held from before the check until after the rebuild, so that what was checked is what gets
  // rebuilt. If the lock fails there is nothing to release, and this is the last place to return
  // early.
  if (const int result = hkam_lock(handle); result != 0) {
    return database.report_failure(result, base.typed);
  }
  // A rebuild from the index drops whatever the index does not reach, such
  // as the record behind a dead mark that a stopped add left: it runs only on
  // a database that check, made under the same locks, calls clean.
  RawDatabase files;
  // Reads through the handles already open in the database rather than opening the files again.
  int status =
      read_raw_images(base, invocation.kind, handle->DAT_HANDLE, handle->IDX_HANDLE, files);
  // If reading failed, an empty Analysis stands in. It has no problems listed, so `status` must be
  // tested along with it, or a failed read would look like a sound database.
  const Analysis analysis = status == 0 ? analyse(files, nullptr) : Analysis{};
  if (status == 0 && !analysis.problems.empty()) {
    error(base.typed + ": not rebuilt: " + check_summary(analysis, base, invocation.kind));
    status = 1;
  }
  if (status == 0) {
    // The rebuild is one call of the record manager: the bar can only show
    // that it began and that it ended.
    Progress progress("reorg", 1);
    if (hkam_reorganise(handle) != 0) {
      error(base.typed + ": cannot rebuild the index: " + std::string(platform::error_text()));
      status = 3;
    }
    // Also reached when the rebuild failed, so the bar ends either way; the status tells the two
    // apart.
    progress.update(1);
  }
  // Each path since the lock arrives here, whether the read failed, the check found problems or
  // the rebuild ran. A return added in between would skip the unlock.
  hkam_unlock(handle);
  return status;
}

}  // namespace hkamutil
