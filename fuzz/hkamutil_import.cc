// hkamutil import of a CSV file from the input into a new user database
// (with --no-reuse when the input's first byte is odd).
//
// Oracles: the database an import leaves is clean for check, whatever the
// import's status; an import that succeeds lists back as CSV that imports
// into another new database, which then lists the very same CSV.

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/support.h"
#include "hkamutil/commands.h"
#include "hkamutil/console.h"

namespace {

int run(std::vector<std::string_view> words) {
  fuzz::QuietStderr quiet;
  const int status = hkamutil::run(words);
  hkamutil::out().flush();
  return status;
}

std::string new_database(std::string_view name) {
  const std::string base = fuzz::scratch_path(name);
  if (run({"create", base}) != 0) fuzz::fail("create failed");
  fuzz::captured();
  return base;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::capture_stdout();
  fuzz::start_input();
  const std::string csv = fuzz::scratch_path("users.csv");
  fuzz::write_file(csv, fuzz::as_text(data, size));
  const std::string first = new_database("FIRST");
  const bool no_reuse = size > 0 && (data[0] & 1) != 0;
  const int imported =
      no_reuse ? run({"import", first, csv, "--no-reuse"}) : run({"import", first, csv});
  fuzz::captured();
  fuzz::check(run({"check", first}) == 0, "an import left a database that check finds damaged");
  fuzz::captured();
  if (imported != 0) return 0;

  fuzz::check(run({"list", first, "--csv"}) == 0, "list --csv failed");
  const std::string listing = fuzz::captured();
  fuzz::write_file(csv, listing);
  const std::string second = new_database("SECOND");
  fuzz::check(run({"import", second, csv}) == 0, "a listing did not import again");
  fuzz::captured();
  fuzz::check(run({"list", second, "--csv"}) == 0, "list --csv failed");
  fuzz::check(fuzz::captured() == listing, "a listing imported again lists otherwise");
  return 0;
}
