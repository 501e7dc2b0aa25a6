// hkamutil's raw reader with check, stats and list, on a database whose files
// come from the input: the data file, the index, and optionally "usermsg" as
// a third part for a database of that kind.
//
// Oracles: nothing crashes, leaks or overruns; the JSON of stats and of list
// parses back, and so does list's CSV, one row per record of the JSON
// listing; stats, where it does not refuse the index, counts the records
// that list --all shows.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/support.h"
#include "hkamutil/commands.h"
#include "hkamutil/console.h"
#include "hkamutil/csv.h"

namespace {

int run(std::vector<std::string_view> words) {
  fuzz::QuietStderr quiet;
  const int status = hkamutil::run(words);
  hkamutil::out().flush();
  return status;
}

nlohmann::json parsed_json(const std::string& text, std::string_view what) {
  nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded()) fuzz::fail(std::string(what) + " printed JSON that does not parse");
  return json;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::capture_stdout();
  fuzz::start_input();
  const std::vector<std::string_view> parts = fuzz::split(fuzz::as_text(data, size));
  if (parts.size() < 2) return 0;
  fuzz::write_file(fuzz::scratch_path("USER.CTL"), parts[0]);
  fuzz::write_file(fuzz::scratch_path("USER.IDX"), parts[1]);
  const std::string_view kind = parts.size() > 2 && parts[2] == "usermsg" ? "usermsg" : "user";
  const std::string base = fuzz::scratch_path("USER");

  const int checked = run({"--kind", kind, "check", base});
  fuzz::check(checked == 0 || checked == 1, "check gave another status than 0 or 1");
  fuzz::captured();

  // stats refuses an index that holds no hash slot; it then prints nothing.
  const int counted = run({"--kind", kind, "stats", base, "--json"});
  const std::string figures = fuzz::captured();
  nlohmann::json stats;
  if (counted == 0) {
    stats = parsed_json(figures, "stats --json");
    fuzz::check(stats.contains("records"), "stats --json has no record count");
  } else {
    fuzz::check(figures.empty(), "stats printed figures and failed");
  }

  // Listings of the largest tables cost more than a run should; check and
  // stats read them all the same.
  if (parts[0].size() > 64 * 1024) return 0;
  fuzz::check(run({"--kind", kind, "list", base, "--all", "--json"}) == 0, "list --json failed");
  const nlohmann::json listing = parsed_json(fuzz::captured(), "list --json");
  fuzz::check(listing.is_array(), "list --json printed no array");
  if (counted == 0) {
    fuzz::check(stats["records"] == listing.size(), "stats and list count other records");
  }

  fuzz::check(run({"--kind", kind, "list", base, "--all", "--csv"}) == 0, "list --csv failed");
  std::vector<hkamutil::CsvRow> rows;
  fuzz::check(hkamutil::parse_csv(fuzz::captured(), rows).empty(), "list --csv does not parse");
  fuzz::check(!rows.empty() && rows.size() - 1 == listing.size(),
              "list --csv has another number of rows than list --json");
  for (const hkamutil::CsvRow& row : rows)
    fuzz::check(row.fields.size() == rows[0].fields.size(),
                "a CSV row has a field too many or few");

  fuzz::check(run({"--kind", kind, "list", base}) == 0, "list failed");
  fuzz::captured();
  return 0;
}
