// list: the records in data-file order, read straight from the data file.

#include "hkamutil/commands.h"
#include "hkamutil/console.h"
#include "hkamutil/rawfiles.h"
#include "hkamutil/render.h"

namespace hkamutil {

int run_list(const Invocation& invocation, const Base& base) {
  const bool json = invocation.has("--json");
  const bool csv = invocation.has("--csv");
  if (json && csv) return usage_error("--json and --csv exclude each other", invocation.command);
  RawDatabase database;
  if (const int status = read_raw_database(base, invocation.kind, invocation.locking(), database);
      status != 0) {
    return status;
  }
  const bool all = invocation.has("--all");
  if (json) out() << "[";
  if (csv) out() << csv_heading(invocation.kind);
  if (!json && !csv) out() << list_heading(invocation.kind);
  bool first = true;
  for (std::size_t number = 1; number <= database.record_count(); ++number) {
    const RecordImage record{static_cast<unsigned>(number), database.record(number)};
    // The first byte of every record is its deleted flag.
    if (!all && record.bytes[0] != 0) continue;
    if (json) {
      out() << (first ? "\n" : ",\n") << record_json(invocation.kind, record, -1);
    } else if (csv) {
      out() << csv_record(invocation.kind, record);
    } else {
      out() << list_line(invocation.kind, record);
    }
    first = false;
  }
  if (json) out() << "\n]\n";
  return 0;
}

}  // namespace hkamutil
