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

// The field an option of set names, for this kind of database; the usage
// error otherwise.
int settable(const Invocation& invocation, std::string_view option, const Field*& field) {
  field = nullptr;
  if (option == "--codepage") return 0;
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
  Changes changes;
  const std::span<std::uint8_t> values(
      changes.values.data(), static_cast<std::size_t>(layout_of(invocation.kind).record_size));
  for (const auto& [option, value] : invocation.options) {
    const Field* field = nullptr;
    if (const int status = settable(invocation, option, field); status != 0) return status;
    if (field == nullptr) continue;
    // Given twice, the last value counts; each is checked all the same.
    if (const std::string problem = store_field(*field, value.value_or(""), page, true, values);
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
