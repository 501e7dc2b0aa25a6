// hkamutil's commands that work on one database in place, on a database whose
// files come from the input, one command a line of a script from the input.
// A line is the command's words separated by tabs, the command first; BASE is
// put after it (and for backup DEST, a name in the scratch directory), so
// "set\tJO BLOGGS\t--level\tX" runs `hkamutil set BASE "JO BLOGGS" --level X`.
// The commands are add, set, get, find, delete, undelete, reorg, repair,
// list, check, stats and backup; --password-stdin and --kind are left out.
// The input's parts are the data file, the index, the script, and optionally
// "usermsg" for a database of that kind.
//
// Oracles: nothing crashes, leaks or overruns; every status is one of 0 to 3;
// a usage error (2), get, find, list, check, stats and backup leave both files
// as they were, and so do a set that finds no live record (1) and a reorg that
// refuses (1); on a database that check calls clean, every command leaves it
// clean; a set that succeeds changes nothing but the bytes of one record, and
// never its key, deleted flag or hash code; a backup that succeeds copies
// both files byte for byte.

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/support.h"
#include "hkamutil/commands.h"
#include "hkamutil/console.h"
#include "records/records.h"

namespace {

constexpr std::size_t kMostLines = 16;

struct Files {
  std::string data;
  std::string index;
  bool operator==(const Files&) const = default;
};

Files files_of(const std::string& base) {
  return {fuzz::read_file(base + ".CTL"), fuzz::read_file(base + ".IDX")};
}

int run(const std::vector<std::string_view>& words) {
  fuzz::QuietStderr quiet;
  const int status = hkamutil::run(words);
  hkamutil::out().flush();
  fuzz::captured();
  return status;
}

std::vector<std::string_view> split_at(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// The ranges of a record that set never changes: the deleted flag, the key
// and the hash code (a usermsg record's key is its caller number).
bool keeps_identity(std::string_view before, std::string_view after, bool usermsg) {
  const auto same = [&](std::size_t at, std::size_t width) {
    return before.substr(at, width) == after.substr(at, width);
  };
  if (usermsg) {
    return same(records::kUserMsgDeletedOffset, 1) && same(records::kUserMsgCallerNoOffset, 4) &&
           same(records::kUserMsgHashCodeOffset, 2);
  }
  return same(records::kUserDeletedOffset, 1) &&
         same(records::kUserNameOffset, records::kUserNameWidth) &&
         same(records::kUserHashCodeOffset, 2);
}

void check_set(const Files& before, const Files& after, bool usermsg) {
  fuzz::check(after.index == before.index, "set changed the index");
  fuzz::check(after.data.size() == before.data.size(), "set changed the data file's length");
  const std::size_t size = usermsg ? records::kUserMsgRecordSize : records::kUserRecordSize;
  std::size_t changed = 0;
  for (std::size_t at = 0; at < before.data.size(); at += size) {
    const std::string_view old_record = std::string_view(before.data).substr(at, size);
    const std::string_view new_record = std::string_view(after.data).substr(at, size);
    if (old_record == new_record) continue;
    ++changed;
    fuzz::check(at > 0, "set changed record 0");
    fuzz::check(old_record.size() == size, "set changed a part record");
    fuzz::check(keeps_identity(old_record, new_record, usermsg),
                "set changed a record's key, deleted flag or hash code");
  }
  fuzz::check(changed <= 1, "set changed more than one record");
}

bool read_only(std::string_view command) {
  return command == "get" || command == "find" || command == "list" || command == "check" ||
         command == "stats" || command == "backup";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::capture_stdout();
  fuzz::start_input();
  const std::vector<std::string_view> parts = fuzz::split(fuzz::as_text(data, size));
  if (parts.size() < 3) return 0;
  const std::string base = fuzz::scratch_path("USER");
  fuzz::write_file(base + ".CTL", parts[0]);
  fuzz::write_file(base + ".IDX", parts[1]);
  const bool usermsg = parts.size() > 3 && parts[3] == "usermsg";
  const std::string copy = fuzz::scratch_path("COPY");

  bool clean = run({"--kind", usermsg ? "usermsg" : "user", "check", base}) == 0;
  std::vector<std::string_view> lines = split_at(parts[2], '\n');
  if (lines.size() > kMostLines) lines.resize(kMostLines);
  for (const std::string_view line : lines) {
    std::vector<std::string_view> given = split_at(line, '\t');
    const std::string_view command = given[0];
    if (!read_only(command) && command != "add" && command != "set" && command != "delete" &&
        command != "undelete" && command != "reorg" && command != "repair")
      continue;
    std::vector<std::string_view> words = {"--kind", usermsg ? "usermsg" : "user", command, base};
    if (command == "backup") words.emplace_back(copy);
    for (std::size_t i = 1; i < given.size(); ++i) {
      // Standard input is the fuzzer's; the kind is the input's, so that
      // check reads the files as the commands do.
      if (given[i] != "--password-stdin" && !given[i].starts_with("--kind")) {
        words.push_back(given[i]);
      }
    }

    const Files before = files_of(base);
    const int status = run(words);
    const Files after = files_of(base);
    fuzz::check(status >= 0 && status <= 3, "a status other than 0 to 3");
    if (status == 2 || read_only(command) ||
        (status == 1 && (command == "set" || command == "reorg"))) {
      fuzz::check(after == before, std::string(command) + " with status " + std::to_string(status) +
                                       " changed the files");
    }
    if (command == "set" && status == 0) check_set(before, after, usermsg);
    if (command == "backup" && status == 0) {
      fuzz::check(files_of(copy) == before, "the backup is not the files' bytes");
    }
    if (command == "backup") {
      fuzz::clean_scratch();
      fuzz::write_file(base + ".CTL", after.data);
      fuzz::write_file(base + ".IDX", after.index);
    }
    const bool now_clean = run({"--kind", usermsg ? "usermsg" : "user", "check", base}) == 0;
    if (clean && !now_clean) {
      fuzz::fail("'" + std::string(line) + "' with status " + std::to_string(status) +
                 " made a clean database unclean");
    }
    clean = now_clean;
  }
  return 0;
}
