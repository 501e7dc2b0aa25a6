// list: the records in data-file order, read straight from the data file,
// those of one level or matching a name pattern when asked.

#include <optional>
#include <string>

#include "hkamutil/commands.h"
#include "hkamutil/console.h"
#include "hkamutil/pattern.h"
#include "hkamutil/rawfiles.h"
#include "hkamutil/render.h"
#include "records/records.h"

namespace hkamutil {

int run_list(const Invocation& invocation, const Base& base) {
  const bool json = invocation.has("--json");
  const bool csv = invocation.has("--csv");
  if (json && csv) return usage_error("--json and --csv exclude each other", invocation.command);
  RenderOptions options;
  if (const int status = render_options(invocation, options); status != 0) return status;
  if (options.all_fields && !csv) {
    return usage_error("--all-fields applies to --csv; JSON always shows every field",
                       invocation.command);
  }
  if (options.passwords && !json && !csv) {
    return usage_error("--with-passwords applies to --json and --csv", invocation.command);
  }
  // The filters, as bytes of the records: through the code page when one is given.
  std::optional<std::string> level;
  std::optional<std::string> pattern;
  for (const auto& [option, target] :
       {std::pair{"--level", &level}, std::pair{"--name", &pattern}}) {
    const auto text = invocation.value(option);
    if (!text) continue;
    if (invocation.kind == Kind::kUserMsg) {
      return usage_error(std::string(option) + " applies to user databases only",
                         invocation.command);
    }
    std::string bytes;
    if (const std::string problem = from_utf8(*text, options.page, bytes); !problem.empty()) {
      return usage_error(std::string(option) + " " + problem, invocation.command);
    }
    *target = bytes;
  }
  if (level && level->size() > 1) {
    return usage_error("--level must be one character, not '" + *invocation.value("--level") + "'",
                       invocation.command);
  }

  RawDatabase database;
  if (const int status = read_raw_database(base, invocation.kind, invocation.locking(), database);
      status != 0) {
    return status;
  }
  const bool all = invocation.has("--all");
  if (json) out() << "[";
  if (csv) out() << csv_heading(invocation.kind, options);
  if (!json && !csv) out() << list_heading(invocation.kind);
  bool first = true;
  for (std::size_t number = 1; number <= database.record_count(); ++number) {
    const RecordImage record{static_cast<unsigned>(number), database.record(number)};
    // The first byte of every record is its deleted flag.
    if (!all && record.bytes[0] != 0) continue;
    // The level byte exactly, case included, as the board compares it.
    if (level && record.bytes[records::kUserPrivelOffset] !=
                     (level->empty() ? 0 : static_cast<std::uint8_t>((*level)[0]))) {
      continue;
    }
    if (pattern && !pattern_matches(*pattern, records::user_name(record.bytes))) continue;
    if (json) {
      out() << (first ? "\n" : ",\n") << record_json(invocation.kind, record, -1, options);
    } else if (csv) {
      out() << csv_record(invocation.kind, record, options);
    } else {
      out() << list_line(invocation.kind, record, options);
    }
    first = false;
  }
  if (json) out() << "\n]\n";
  return 0;
}

}  // namespace hkamutil
