// hkamutil import of a file from the input into a new user database: CSV, or
// JSON with --json when the input's first byte is '[' or '{', always with
// --any-name (names a board cannot match are the import's own business
// here) and with --no-reuse when the input's length is odd.
//
// Oracles: the database an import leaves is clean for check, whatever the
// import's status; after an import that succeeds, the full export (list
// --all --all-fields --with-passwords, as CSV and as JSON through code page
// 437) imports into a new database with the very same data-file records,
// byte for byte, whenever that import keeps every row.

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
  fuzz::captured();
  return status;
}

std::string output_of(std::vector<std::string_view> words) {
  fuzz::QuietStderr quiet;
  fuzz::captured();
  if (hkamutil::run(words) != 0) fuzz::fail("a listing failed");
  hkamutil::out().flush();
  return fuzz::captured();
}

std::string new_database(std::string_view name) {
  const std::string base = fuzz::scratch_path(name);
  if (run({"create", base}) != 0) fuzz::fail("create failed");
  return base;
}

// The data file's records after record 0.
std::string records_of(const std::string& base) {
  const std::string data = fuzz::read_file(base + ".CTL");
  return data.size() > 176 ? data.substr(176) : "";
}

void round_trip(const std::string& first, bool json) {
  const std::string listing =
      json ? output_of({"list", first, "--all", "--json", "--with-passwords", "--codepage", "437"})
           : output_of({"list", first, "--all", "--csv", "--all-fields", "--with-passwords"});
  const std::string file = fuzz::scratch_path(json ? "export.json" : "export.csv");
  fuzz::write_file(file, listing);
  const std::string second = new_database(json ? "JSON" : "CSV");
  const int status =
      json
          ? run({"import", second, file, "--json", "--codepage", "437", "--no-reuse", "--any-name"})
          : run({"import", second, file, "--no-reuse", "--any-name"});
  // 1: a row stored deleted was taken over by a later one, and named.
  fuzz::check(status == 0 || status == 1, "the full export did not import again");
  if (status != 0) return;
  fuzz::check(
      records_of(second) == records_of(first),
      json ? "the JSON round trip changed the records" : "the CSV round trip changed the records");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::capture_stdout();
  fuzz::start_input();
  const std::string_view input = fuzz::as_text(data, size);
  const bool json = !input.empty() && (input[0] == '[' || input[0] == '{');
  const std::string file = fuzz::scratch_path(json ? "users.json" : "users.csv");
  fuzz::write_file(file, input);
  const std::string first = new_database("FIRST");
  std::vector<std::string_view> words = {"import", first, file, "--any-name"};
  if (json) words.push_back("--json");
  if (size % 2 == 1) words.push_back("--no-reuse");
  const int imported = run(words);
  fuzz::check(run({"check", first}) == 0, "an import left a database that check finds damaged");
  if (imported != 0) return 0;
  round_trip(first, false);
  round_trip(first, true);
  return 0;
}
