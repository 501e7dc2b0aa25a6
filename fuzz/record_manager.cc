// The record manager on a USER.CTL/USER.IDX pair from the input, damaged or
// not, worked on by a script from the input, one operation a line:
//   r NAME   read by key          a NAME L  add with access level L
//   n NAME L add without the scan d NAME    delete
//   u NAME   undelete             o         reorganise the index
//   x        hkamutil repair      lock      take the token locks from now on
//   X        hkamutil repair with the index removed first
// The input's parts are the data file, the index, the script, and
// optionally USER.CUT, the part record an earlier repair cut off.
//
// Oracles: nothing crashes, leaks or overruns; on a database that hkamutil's
// check calls clean, every operation (repair too) leaves it clean, a record
// added is found live with its level, a record deleted is found deleted, and
// one undeleted is found live again; a repair that succeeds leaves any
// database, however damaged, clean for check; a USER.CUT that a repair
// finds is never changed but by writing the rest of the part record after
// the bytes it holds.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "futil/futil.h"
#include "fuzz/support.h"
#include "hkam/hkam.h"
#include "hkamutil/base.h"
#include "hkamutil/check.h"
#include "hkamutil/commands.h"
#include "hkamutil/console.h"
#include "hkamutil/rawfiles.h"
#include "records/records.h"

namespace {

struct Step {
  std::string op;
  std::string name;
  char level = 'V';
};

std::vector<Step> parse_script(std::string_view script) {
  std::vector<Step> steps;
  while (!script.empty() && steps.size() < 24) {
    const std::size_t end = script.find('\n');
    std::string_view line = script.substr(0, end);
    script = end == std::string_view::npos ? std::string_view{} : script.substr(end + 1);
    Step step;
    const std::size_t blank = line.find(' ');
    step.op = std::string(line.substr(0, blank));
    if (blank != std::string_view::npos) {
      std::string_view rest = line.substr(blank + 1);
      if (step.op == "a" || step.op == "n") {
        const std::size_t last = rest.rfind(' ');
        if (last != std::string_view::npos && last + 2 == rest.size()) {
          step.level = rest.back();
          rest = rest.substr(0, last);
        }
      }
      step.name = std::string(rest.substr(0, records::kUserNameWidth - 1));
      if (step.name.find('\0') != std::string::npos) step.name.resize(step.name.find('\0'));
    }
    steps.push_back(step);
  }
  return steps;
}

bool clean(const hkamutil::Base& base) {
  hkamutil::RawDatabase raw;
  if (hkamutil::read_raw_database(base, hkamutil::Kind::kUser, false, raw) != 0) return false;
  return hkamutil::analyse(raw, nullptr).problems.empty();
}

std::string problems(const hkamutil::Base& base) {
  hkamutil::RawDatabase raw;
  if (hkamutil::read_raw_database(base, hkamutil::Kind::kUser, false, raw) != 0) return "unread";
  std::string all;
  for (const hkamutil::Problem& p : hkamutil::analyse(raw, nullptr).problems)
    all += "\n  " + p.text;
  return all;
}

int read_key(struct HKAM* h, const std::string& name) {
  FARCOPY_P(h->STRING_KEY, name.c_str(), static_cast<int>(kHkamKeySize));
  return HKAM(kHkamReadKey, h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::start_input();
  const std::vector<std::string_view> parts = fuzz::split(fuzz::as_text(data, size));
  if (parts.size() < 2) return 0;
  fuzz::write_file(fuzz::scratch_path("USER.CTL"), parts[0]);
  fuzz::write_file(fuzz::scratch_path("USER.IDX"), parts[1]);
  const std::vector<Step> steps = parse_script(parts.size() > 2 ? parts[2] : "");
  const std::string cut_file = fuzz::scratch_path("USER.CUT");
  if (parts.size() > 3) fuzz::write_file(cut_file, parts[3]);

  hkamutil::Base base;
  if (!hkamutil::split_base(fuzz::scratch_path("USER"), base).empty()) fuzz::fail("base");

  HkamPtr handle = make_hkam();
  struct HKAM* h = handle.get();
  h->DAT_RECSIZE = static_cast<int>(records::kUserRecordSize);
  h->DAT_KEYPOS = static_cast<int>(records::kUserNameOffset);
  h->DAT_KEYTYPE = 0;
  FARCOPY_P(h->HKAM_PATH, fuzz::scratch().c_str(), static_cast<int>(kHkamPathSize));
  FARSTRCPY(h->HKAM_FNAME, "USER");
  if (HKAM(kHkamOpen, h) != 0) return 0;

  bool was_clean = clean(base);
  for (const Step& step : steps) {
    int result = 0;
    if (step.op == "lock") {
      h->RECORD_LOCKING = 1;
      continue;
    } else if (step.op == "r") {
      result = read_key(h, step.name);
    } else if ((step.op == "a" || step.op == "n") && !step.name.empty()) {
      // The read fills USER_REC: the record to add is put there after it.
      const bool present = was_clean && read_key(h, step.name) == 0;
      USER_RECORD record{};
      records::set_text(record.USER_NAME, step.name);
      record.USER_PRIVEL = static_cast<std::int8_t>(step.level);
      records::encode(record, std::span<std::uint8_t, records::kUserRecordSize>(
                                  h->USER_REC, records::kUserRecordSize));
      FARCOPY_P(h->STRING_KEY, step.name.c_str(), static_cast<int>(kHkamKeySize));
      result = HKAM(step.op == "a" ? kHkamAdd : kHkamAddNoScan, h);
      if (was_clean && present) fuzz::check(result == kHkamNotFound, "a second live key added");
      if (was_clean && result == 0) {
        fuzz::check(read_key(h, step.name) == 0, "an added record is not found live");
        fuzz::check(
            h->USER_REC[records::kUserPrivelOffset] == static_cast<std::uint8_t>(step.level),
            "an added record is found with another level");
      }
    } else if (step.op == "d" || step.op == "u") {
      FARCOPY_P(h->STRING_KEY, step.name.c_str(), static_cast<int>(kHkamKeySize));
      result = HKAM(step.op == "d" ? kHkamDelete : kHkamUndelete, h);
      if (was_clean && result == 0) {
        const int found = read_key(h, step.name);
        if (step.op == "d") {
          fuzz::check(found > 0, "a deleted record is not found deleted");
        } else {
          fuzz::check(found == 0, "an undeleted record is not found live");
        }
      }
    } else if (step.op == "o") {
      result = HKAM(kHkamReorg, h);
    } else if (step.op == "x" || step.op == "X") {
      // hkamutil repair works on the files with a handle of its own.
      HKAM(kHkamClose, h);
      if (step.op == "X") std::remove(fuzz::scratch_path("USER.IDX").c_str());
      bool had_cut = false;
      const std::string cut_before = fuzz::read_file(cut_file, &had_cut);
      int repaired = 0;
      {
        fuzz::QuietStderr quiet;
        repaired = hkamutil::run({"repair", fuzz::scratch_path("USER")});
        hkamutil::out().flush();
      }
      if (repaired == 0) {
        fuzz::check(clean(base), "repair said clean, check does not agree:" + problems(base));
      }
      if (had_cut) {
        fuzz::check(fuzz::read_file(cut_file).starts_with(cut_before),
                    "repair changed the bytes of a USER.CUT it found");
      }
      if (HKAM(kHkamOpen, h) != 0) return 0;
      // Without its index a database is no longer clean; one the repair
      // could not mend is judged afresh.
      if (step.op == "X" && repaired != 0) was_clean = false;
    } else {
      continue;
    }
    (void)result;
    if (was_clean) {
      const bool now_clean = clean(base);
      if (!now_clean)
        fuzz::fail("'" + step.op + " " + step.name +
                   "' made a clean database unclean:" + problems(base));
    } else {
      was_clean = clean(base);
    }
  }
  return 0;
}
