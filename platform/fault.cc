// The fault plan: one counter and at most one rule per kind of call, looked up
// by index on every call of the layer.

#include "platform/fault.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstddef>
#include <string_view>

#include "platform/platform.h"

namespace platform::fault {
namespace {

// Keeps a running count of calls and one rule slot for each kind, both indexed by the value of
// Call, and lets on_call() decide from the two what happens to the call at hand. arm() notes the
// count at that moment, so that on_call() measures from the arming and not from the start of the
// program. arm_from_text() reads its whole text into a local array before it arms anything, so a
// bad text leaves the plan as it was.
constexpr std::size_t kKinds = static_cast<std::size_t>(Call::kCount_);

struct Rule {
  bool armed = false;
  long nth = 0;
  long base = 0;  // the kind's count when the rule was armed
  Action action = Action::kFail;
  int error = EIO;
  bool every = false;
};

std::array<long, kKinds> counts{};
std::array<Rule, kKinds> rules{};

// parse_rule() casts the index of the name it finds back to Call, so the order here must follow
// the enum: "write" stands at index 3, the value of kWrite.
constexpr std::array<std::string_view, kKinds> kKindNames = {
    "open",  "create", "read",   "write", "seek",   "length",
    "close", "remove", "rename", "lock",  "unlock",
};

struct ErrorName {
  std::string_view name;
  int value;
};
constexpr ErrorName kErrorNames[] = {
    {"EIO", EIO},       {"ENOSPC", ENOSPC}, {"EACCES", EACCES}, {"ENOENT", ENOENT},
    {"EMFILE", EMFILE}, {"ENFILE", ENFILE}, {"EPERM", EPERM},   {"EEXIST", EEXIST},
    {"ENOLCK", ENOLCK}, {"EROFS", EROFS},   {"EINVAL", EINVAL}, {"EOPNOTSUPP", EOPNOTSUPP},
    {"ENOSYS", ENOSYS},
};

std::size_t index_of(Call call) {
  return static_cast<std::size_t>(call);
}

// Splits off the text up to the next `separator`, advancing `text` past it.
std::string_view next_field(std::string_view& text, char separator) {
  const std::size_t at = text.find(separator);
  // With no separator left, find gives npos and substr(0, npos) takes the whole rest; "write:3"
  // yields "write" and then "3", after which text is empty.
  const std::string_view field = text.substr(0, at);
  text = at == std::string_view::npos ? std::string_view{} : text.substr(at + 1);
  return field;
}

struct Parsed {
  Call call;
  long nth;
  Action action;
  int error;
  bool every;
};

bool parse_rule(std::string_view text, Parsed& out) {
  // Tested up front because next_field() leaves nothing behind a final colon, so the option loop
  // below would not notice the empty field.
  if (text.ends_with(':')) return false;  // an empty last field
  const std::string_view kind = next_field(text, ':');
  const std::string_view nth = next_field(text, ':');
  const std::string_view action = next_field(text, ':');
  std::size_t k = 0;
  while (k < kKinds && kKindNames[k] != kind)
    ++k;
  if (k == kKinds) return false;
  out.call = static_cast<Call>(k);
  const auto [end, ec] = std::from_chars(nth.data(), nth.data() + nth.size(), out.nth);
  // The end check turns away a number with a tail, such as "3x"; a missing number or one too large
  // for long shows in ec.
  if (ec != std::errc{} || end != nth.data() + nth.size() || out.nth < 1) return false;
  if (action == "fail") {
    out.action = Action::kFail;
  } else if (action == "short") {
    out.action = Action::kShort;
  } else if (action == "exit") {
    out.action = Action::kExit;
  } else if (action == "interrupt") {
    out.action = Action::kInterrupt;
  } else {
    return false;
  }
  out.error = EIO;
  out.every = false;
  // Options may come in either order, and a later errno name replaces an earlier one; an empty
  // option between two colons matches no name and fails.
  while (!text.empty()) {
    const std::string_view option = next_field(text, ':');
    if (option == "every") {
      out.every = true;
      continue;
    }
    bool known = false;
    for (const ErrorName& e : kErrorNames) {
      if (e.name == option) {
        out.error = e.value;
        known = true;
      }
    }
    if (!known) return false;
  }
  return true;
}

}  // namespace

void arm(Call call, long nth, Action action, int error, bool every) {
  const std::size_t k = index_of(call);
  // After two writes, a rule with nth 3 gets base 2 and fires at count 5.
  rules[k] = Rule{true, nth, counts[k], action, error, every};
}

void disarm_all() {
  rules.fill(Rule{});
}

long calls(Call call) {
  return counts[index_of(call)];
}

void reset_counts() {
  counts.fill(0);
  // The bases must go back with the counts: a base of 5 kept beside a count of 1 would give -4,
  // and the rule would fire late.
  for (Rule& rule : rules)
    rule.base = 0;
}

int arm_from_text(std::string_view text) {
  constexpr std::size_t kMaxRules = 2 * kKinds;
  std::array<Parsed, kMaxRules> parsed{};
  std::size_t n = 0;
  if (text.ends_with(',')) return -1;  // an empty last rule
  while (!text.empty()) {
    if (n == kMaxRules || !parse_rule(next_field(text, ','), parsed[n])) return -1;
    ++n;
  }
  // Armed in the order of the text, so of two rules for one kind the last one stays. An empty text
  // arrives here with n at 0 and disarms nothing.
  for (std::size_t i = 0; i < n; ++i) {
    arm(parsed[i].call, parsed[i].nth, parsed[i].action, parsed[i].error, parsed[i].every);
  }
  return 0;
}

Verdict on_call(Call call) {
  const std::size_t k = index_of(call);
  const long count = ++counts[k];
  const Rule& rule = rules[k];
  if (!rule.armed) return Verdict::kNone;
  const long since = count - rule.base;
  // With nth 2, the second call fires; the third gives since 3, which fires only with every set,
  // so a rule without it is spent though still armed.
  if (since != rule.nth && !(rule.every && since > rule.nth)) return Verdict::kNone;
  switch (rule.action) {
    // _exit runs no exit handlers and flushes no stdio buffers, so output still gathered there is
    // lost, as in a crash.
    case Action::kExit:
      ::_exit(kExitStatus);
    case Action::kInterrupt:
      // raise returns only after a handler has run, so the program's reaction to the signal comes
      // before the call; without a handler the process ends here.
      std::raise(SIGINT);
      return Verdict::kNone;
    case Action::kShort:
      return Verdict::kShort;
    case Action::kFail:
      break;
  }
  set_last_error(rule.error);
  return Verdict::kFail;
}

}  // namespace platform::fault
