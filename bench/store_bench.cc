// The benchmark of keyed reads and adds: HKAM against a pread-only reader of
// its files and against SQLite, tdb, gdbm and LMDB, on the same names and
// values, each store in the same run. Every row also gives the system calls
// per operation, counted exactly in a traced child (syscount.h).
//
//   hkam_bench [--sizes=1000,5000,20000] [--add-sizes=1000,5000,20000,24000]
//              [--dir=DIRECTORY] [Google Benchmark flags]
//
// At the end it prints the results as a Markdown table (docs/performance.md).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bench/stores.h"
#include "bench/syscount.h"
#include "records/records.h"

namespace {

using bench::kValueSize;
using bench::Store;
using bench::StoreKind;

// ---------------------------------------------------------------- the data

constexpr const char* kFirst[] = {
    "JOHN",    "MARY",  "PETER",  "ANNE",  "DAVID",   "SUSAN", "PAUL",   "JANE",
    "MARK",    "LINDA", "JAMES",  "CAROL", "RICHARD", "HELEN", "ROBERT", "SARAH",
    "MICHAEL", "KAREN", "STEVEN", "RUTH",  "ALAN",    "JOAN",  "BRIAN",  "ALICE",
    "KEVIN",   "EMMA",  "GARY",   "LUCY",  "IAN",     "ROSE",  "TONY",   "GRACE"};
constexpr const char* kLast[] = {
    "SMITH",    "JONES",  "TAYLOR",   "BROWN",  "WILLIAMS", "WILSON", "JOHNSON", "DAVIES",
    "ROBINSON", "WRIGHT", "THOMPSON", "EVANS",  "WALKER",   "WHITE",  "ROBERTS", "GREEN",
    "HALL",     "WOOD",   "JACKSON",  "CLARKE", "HUGHES",   "LEWIS",  "HARRIS",  "MARTIN",
    "COOPER",   "KING",   "BAKER",    "TURNER", "HILL",     "MOORE",  "PARKER",  "BELL"};
// Both tables hold 32 entries, so one middle initial covers 32 x 32 = 1024 names.
constexpr std::size_t kFirsts = std::size(kFirst);
constexpr std::size_t kLasts = std::size(kLast);

// Name n: a first name, a middle initial and a surname, all distinct up to
// 32 x 32 x 26 names. A miss has a digit for its initial, which no name has.
std::string name(std::size_t n, bool miss) {
  // n is split like a mixed-radix number: n % 32 picks the first name, n / 32 % 32 the surname and
  // n / 1024 the initial. So 1057 gives MARY B JONES, and 26623 is the last n whose initial is
  // still a letter, Z.
  const std::size_t initial = n / (kFirsts * kLasts);
  const char middle =
      miss ? static_cast<char>('0' + initial % 10) : static_cast<char>('A' + initial);
  std::string text = kFirst[n % kFirsts];
  text += ' ';
  text += middle;
  // The single digit repeats after ten initials, so the full number follows it to keep the misses
  // distinct: n = 1057 gives MARY 11 JONES.
  if (miss) text += std::to_string(initial);
  text += ' ';
  text += kLast[(n / kFirsts) % kLasts];
  return text;
}

// Three parallel lists: index n stands for the same person in each of them, so they must grow
// together.
struct Data {
  std::vector<std::string> names;
  std::vector<std::string> misses;
  std::vector<std::vector<std::uint8_t>> values;
};

Data make_data(std::size_t size) {
  Data data;
  for (std::size_t n = 0; n < size; ++n) {
    data.names.push_back(name(n, false));
    data.misses.push_back(name(n, true));
    USER_RECORD record{};
    records::set_text(record.USER_NAME, data.names.back());
    record.USER_PRIVEL = 'V';
    record.USER_CALLER_NO = static_cast<std::uint32_t>(n + 1);
    std::vector<std::uint8_t> bytes(kValueSize);
    // The span has a fixed length, so the vector gets its kValueSize bytes before its data is
    // wrapped.
    records::encode(record, std::span<std::uint8_t, kValueSize>(bytes.data(), kValueSize));
    data.values.push_back(std::move(bytes));
  }
  return data;
}

// The order in which the reads visit the keys: all of them, scattered.
std::size_t visit(std::size_t i, std::size_t size) {
  // 7919 is prime, so for a size that is not a multiple of it, i from 0 to size - 1 reaches each
  // index once. With size 1000 the order starts 0, 919, 838, 757. Larger i simply go round again.
  return (i * 7919) % size;
}

// ---------------------------------------------------------------- the stores

std::string scratch_root;

// Gives an empty directory under scratch_root, which main must have set. Asking twice for one
// label deletes what the first caller stored there.
std::string new_dir(const std::string& label) {
  std::string dir = scratch_root + "/" + label;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// Stops at the first add that fails, leaving the store open and partly filled; closing it is left
// to the caller.
bool fill(Store& store, const Data& data) {
  for (std::size_t n = 0; n < data.names.size(); ++n) {
    if (!store.add(data.names[n], data.values[n])) return false;
  }
  return true;
}

// A filled store of each kind and size, made once for the reads.
std::map<std::string, std::string> filled;

// The directory of that store, or an empty text when it cannot be filled.
std::string filled_dir(const StoreKind& kind, std::size_t size, const Data& data) {
  // The kinds that read HKAM files share one directory, such as hkam-1000, filled by the kind
  // named "hkam". This is how pread-only, which refuses to add, gets its data.
  const std::string owner = kind.hkam_files ? "hkam" : kind.name;
  const std::string label = owner + "-" + std::to_string(size);
  if (auto at = filled.find(label); at != filled.end()) return at->second;
  const std::string dir = new_dir(label);
  for (const StoreKind& k : bench::store_kinds()) {
    if (k.name != owner) continue;
    auto store = k.make();
    // A failed fill is not entered in `filled`, and the empty text tells main to give up.
    if (!store->open(dir, true) || !fill(*store, data)) return {};
    store->close();
  }
  filled[label] = dir;
  return dir;
}

// ---------------------------------------------------------------- the benchmarks

enum class Op { kHit, kMiss, kAdd };
// Indexed by the value of Op, so the order must follow the enumeration.
constexpr const char* kOpNames[] = {"hit", "miss", "add"};

struct Row {
  std::string store;
  Op op;
  std::size_t size;
  double calls = -1;  // system calls per operation
};
// Filled by main while it registers the benchmarks and read by the reporter after the run; its
// order is the order of the table.
std::vector<Row> rows;

double calls_per_read(const StoreKind& kind, const std::string& dir, const Data& data, Op op) {
  const std::size_t count = std::min<std::size_t>(data.names.size(), 2000);
  // Both functions below run in the forked child, so `store` is set there and stays null in this
  // process. Opening belongs to the setup and is therefore not counted.
  std::unique_ptr<Store> store;
  std::vector<std::uint8_t> out(kValueSize);
  const long calls = bench::count_system_calls(
      [&] {
        store = kind.make();
        return store->open(dir, false);
      },
      [&] {
        for (std::size_t i = 0; i < count; ++i) {
          const std::size_t n = visit(i, data.names.size());
          const int got = store->get(op == Op::kHit ? data.names[n] : data.misses[n], out);
          // A wrong answer fails the work, which turns the whole count into -1 instead of a
          // misleading average.
          if (got != (op == Op::kHit ? 1 : 0)) return false;
        }
        return true;
      });
  // For example, 6000 calls over the 2000 reads at which the count is capped give 3 calls per
  // read.
  return calls < 0 ? -1 : static_cast<double>(calls) / static_cast<double>(count);
}

double calls_per_add(const StoreKind& kind, const Data& data) {
  const std::string dir = new_dir(kind.name + "-count");
  std::unique_ptr<Store> store;
  const long calls = bench::count_system_calls(
      [&] {
        store = kind.make();
        return store->open(dir, true);
      },
      [&] { return fill(*store, data); });
  // The files the child wrote outlive it, so the parent removes them.
  std::filesystem::remove_all(dir);
  return calls < 0 ? -1 : static_cast<double>(calls) / static_cast<double>(data.names.size());
}

// The pointers must stay valid until the benchmarks have run, long after registration. The call
// count comes in ready-made, because it was taken in a traced child whose tracing would spoil the
// timing.
void read_benchmark(benchmark::State& state, const StoreKind* kind, const Data* data,
                    std::string dir, Op op, double calls) {
  auto store = kind->make();
  if (!store->open(dir, false)) {
    state.SkipWithError("the store does not open");
    return;
  }
  std::vector<std::uint8_t> out(kValueSize);
  const std::size_t size = data->names.size();
  const int expected = op == Op::kHit ? 1 : 0;
  // Runs on past the number of names when the library asks for more iterations; visit wraps it.
  std::size_t i = 0;
  for (auto _ : state) {
    const std::size_t n = visit(i++, size);
    if (store->get(op == Op::kHit ? data->names[n] : data->misses[n], out) != expected) {
      state.SkipWithError("a read gave the wrong answer");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["calls"] = calls;
  store->close();
}

void add_benchmark(benchmark::State& state, const StoreKind* kind, const Data* data, double calls) {
  const std::size_t size = data->names.size();
  for (auto _ : state) {
    // One iteration is a whole fill. The clock stands still while the store is made and opened,
    // and again while it is closed and deleted, so the adds alone are timed.
    state.PauseTiming();
    const std::string dir = new_dir(kind->name + "-add");
    auto store = kind->make();
    if (!store->open(dir, true)) {
      state.SkipWithError("the store cannot be made");
      break;
    }
    state.ResumeTiming();
    if (!fill(*store, *data)) {
      state.SkipWithError("an add failed");
      break;
    }
    state.PauseTiming();
    store->close();
    std::filesystem::remove_all(dir);
    state.ResumeTiming();
  }
  state.counters["calls"] = calls;
  // The invariant rate is size x iterations / seconds, and the inversion turns it into seconds per
  // add: 1000 adds in 3 iterations taking 0.03 s give 0.00001 s, or 10 us.
  state.counters["per_add"] =
      benchmark::Counter(static_cast<double>(size), benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

// ---------------------------------------------------------------- the table

class TableReporter : public benchmark::ConsoleReporter {
 public:
  // Prints the runs as usual and also keeps the seconds per operation under the benchmark's name,
  // for Finalize to join with `rows`.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // Failed runs and aggregates leave no time behind. With repetitions, the last one overwrites
      // the earlier ones.
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      const auto per_add = run.counters.find("per_add");
      // An add run has its time per add in the counter, since its iteration is a whole fill. A
      // read run has one read per iteration, so its time is only converted from its unit: 2500 ns
      // / 1e9 = 0.0000025 s.
      const double seconds =
          per_add != run.counters.end()
              ? per_add->second.value
              : run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      std::string name = run.benchmark_name();
      // A fixed iteration count lengthens the name: add/hkam/1000/iterations:3 becomes
      // add/hkam/1000 again. Without that suffix find gives npos, min gives the length and nothing
      // is erased.
      name.erase(std::min(name.size(), name.find("/iterations:")));
      times_[name] = seconds;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf(
        "\n| store | size | operation | time per operation | system calls per operation |\n");
    std::printf("|---|---:|---|---:|---:|\n");
    for (const Row& row : rows) {
      const auto at = times_.find(benchmark_name(row));
      // A row has no time when its benchmark failed or was filtered out on the command line; it is
      // left out of the table.
      if (at == times_.end()) continue;
      char calls[32] = "-";
      if (row.calls >= 0) std::snprintf(calls, sizeof calls, "%.2f", row.calls);
      std::printf("| %s | %zu | %s | %.2f us | %s |\n", row.store.c_str(), row.size,
                  kOpNames[static_cast<int>(row.op)], at->second * 1e6, calls);
    }
  }

  // Registration and lookup both build the name here, such as hit/hkam/1000, so the two cannot
  // drift apart.
  static std::string benchmark_name(const Row& row) {
    return std::string(kOpNames[static_cast<int>(row.op)]) + "/" + row.store + "/" +
           std::to_string(row.size);
  }

 private:
  std::map<std::string, double> times_;
};

// Text that is not a number becomes 0. A trailing comma adds nothing, because the rest after it is
// empty, and an empty text gives an empty list.
std::vector<std::size_t> parse_sizes(std::string_view text) {
  std::vector<std::size_t> sizes;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    sizes.push_back(std::strtoul(std::string(text.substr(0, comma)).c_str(), nullptr, 10));
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
  }
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes = {1000, 5000, 20000};
  std::vector<std::size_t> add_sizes = {1000, 5000, 20000, 24000};
  std::string dir_option;
  // Initialize expects the program name first, followed by the flags not taken here.
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--sizes=")) {
      sizes = parse_sizes(arg.substr(8));
    } else if (arg.starts_with("--add-sizes=")) {
      add_sizes = parse_sizes(arg.substr(12));
    } else if (arg.starts_with("--dir=")) {
      dir_option = arg.substr(6);
    } else {
      rest.push_back(argv[i]);
    }
  }
  for (const std::size_t size : sizes) {
    // 32 x 32 x 26 = 26624 is the tighter of the two upper bounds; beyond it the initial would run
    // past Z.
    if (size == 0 || size > kFirsts * kLasts * 26 || size > 65535) {
      std::fprintf(stderr, "hkam_bench: a size must lie in 1 to 26624\n");
      return 2;
    }
  }
  std::string root_template =
      (dir_option.empty() ? std::filesystem::temp_directory_path().string() : dir_option) +
      "/hkam-bench.XXXXXX";
  // mkdtemp replaces the six X in place, so the path must be a writable string.
  if (mkdtemp(root_template.data()) == nullptr) {
    std::perror("hkam_bench: mkdtemp");
    return 2;
  }
  scratch_root = root_template;

  // A map keeps its elements where they are when others are added, and the registered benchmarks
  // hold pointers to them. A size found in both lists is kept once.
  std::map<std::size_t, Data> data;
  for (const std::size_t size : sizes)
    data.emplace(size, make_data(size));
  for (const std::size_t size : add_sizes)
    data.emplace(size, make_data(size));

  for (const std::size_t size : sizes) {
    const Data& d = data.at(size);
    for (const Op op : {Op::kHit, Op::kMiss}) {
      for (const StoreKind& kind : bench::store_kinds()) {
        if (!kind.reads) continue;
        const std::string dir = filled_dir(kind, size, d);
        if (dir.empty()) {
          std::fprintf(stderr, "hkam_bench: %s cannot be filled\n", kind.name.c_str());
          return 1;
        }
        Row row{kind.name, op, size};
        // Counted at registration, so this also happens for benchmarks that a filter later skips.
        row.calls = calls_per_read(kind, dir, d, op);
        rows.push_back(row);
        benchmark::RegisterBenchmark(TableReporter::benchmark_name(row).c_str(), read_benchmark,
                                     &kind, &d, dir, op, row.calls);
      }
    }
  }
  for (const std::size_t size : add_sizes) {
    const Data& d = data.at(size);
    for (const StoreKind& kind : bench::store_kinds()) {
      if (!kind.adds) continue;
      Row row{kind.name, Op::kAdd, size};
      row.calls = calls_per_add(kind, d);
      rows.push_back(row);
      // Three iterations are fixed because each one fills a complete store.
      benchmark::RegisterBenchmark(TableReporter::benchmark_name(row).c_str(), add_benchmark, &kind,
                                   &d, row.calls)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(3);
    }
  }

  // Initialize removes the flags it understands and lowers the count.
  int rest_count = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_count, rest.data());
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::filesystem::remove_all(scratch_root);
  return 0;
}
