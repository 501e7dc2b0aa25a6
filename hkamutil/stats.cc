// stats: the size and fill of the index and the probe lengths of its entries.

#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "hkam/hkam.h"
#include "hkamutil/check.h"
#include "hkamutil/commands.h"
#include "hkamutil/console.h"
#include "hkamutil/database.h"

namespace hkamutil {
namespace {

std::string fixed(double value, int decimals) {
  std::array<char, 32> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "%.*f", decimals, value);
  return buffer.data();
}

std::string line(std::string_view label, const std::string& value) {
  std::string text(label);
  text.append(label.size() < 16 ? 16 - label.size() : 1, ' ');
  return text + value + "\n";
}

}  // namespace

int run_stats(const Invocation& invocation, const Base& base) {
  RawDatabase database;
  if (const int status = read_raw_database(base, invocation.kind, invocation.locking(), database);
      status != 0) {
    return status;
  }
  // Figures of files of the other kind, or of swapped files, would be counted
  // at the wrong record size, or of the wrong file, and look like any other.
  if (const int status = refuse_foreign_files(base, database, "shown"); status != 0) return status;
  const Analysis analysis = analyse(database, nullptr);
  if (!analysis.index_usable) {
    error(base.index_file() + ": the index is damaged (its length gives no hash slot); " +
          "'hkamutil check' tells more");
    return 3;
  }
  const std::size_t occupied = analysis.live + analysis.deleted + analysis.dead;
  const double fill = static_cast<double>(occupied) / analysis.hash_max;
  const double mean = analysis.probed == 0 ? 0.0
                                           : static_cast<double>(analysis.probe_total) /
                                                 static_cast<double>(analysis.probed);
  // An add that takes the record count past three quarters of the slots
  // enlarges the index.
  const std::uint32_t fill_limit = 3u * analysis.hash_max / 4u;
  if (invocation.has("--json")) {
    nlohmann::ordered_json json;
    json["slots"] = analysis.hash_max;
    json["records"] = analysis.records;
    json["record_count"] = analysis.record_count;
    json["live"] = analysis.live;
    json["deleted"] = analysis.deleted;
    json["dead"] = analysis.dead;
    json["empty"] = analysis.empty;
    json["fill"] = fill;
    json["fill_limit"] = fill_limit;
    json["mean_probe"] = mean;
    json["longest_probe"] = analysis.longest_probe;
    out() << json.dump(2) << "\n";
    return 0;
  }
  out() << line("slots", std::to_string(analysis.hash_max))
        << line("records", std::to_string(analysis.records))
        << line("record count",
                std::to_string(analysis.record_count) +
                    (analysis.hash_max == PRIME.back()
                         ? " (the index is at its largest size and does not expand)"
                         : " (the index expands after " + std::to_string(fill_limit) + ")"))
        << line("live", std::to_string(analysis.live))
        << line("deleted", std::to_string(analysis.deleted))
        << line("dead", std::to_string(analysis.dead))
        << line("empty", std::to_string(analysis.empty))
        << line("fill", fixed(100.0 * fill, 1) + "%") << line("mean probe", fixed(mean, 2))
        << line("longest probe", std::to_string(analysis.longest_probe));
  return 0;
}

}  // namespace hkamutil
