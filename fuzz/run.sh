#!/usr/bin/env bash
# Fuzzes every target of the fuzz preset's build (build/fuzz) for SECONDS
# seconds each (default 60), at most JOBS at once (default 8), starting from
# the seed corpus and the regressions. Fails when any target finds a crash, a
# leak, a hang, undefined behaviour or a broken oracle; the input that did it
# is left in build/fuzz/findings/TARGET/ and the target's log is shown.
#
#   fuzz/run.sh [SECONDS] [TARGET...]
# New inputs found on the way go to build/fuzz/work/TARGET/, never into the
# repository's corpus. A target with a dictionary, fuzz/dict/TARGET.dict (the
# words of its input's grammar), is given it.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
[ $# -gt 0 ] && shift
jobs=${JOBS:-8}
build=build/fuzz
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for t in "$build"/bin/fuzz_*; do targets+=("$(basename "$t" | sed 's/^fuzz_//')"); done
fi

run_one() {
  local name=$1 seconds=$2 build=$3
  local work=$build/work/$name findings=$build/findings/$name
  mkdir -p "$work" "$findings"
  local inputs=("fuzz/corpus/$name")
  [ -d "fuzz/regressions/$name" ] && inputs+=("fuzz/regressions/$name")
  local dict=()
  [ -f "fuzz/dict/$name.dict" ] && dict=(-dict="fuzz/dict/$name.dict")
  if "$build/bin/fuzz_$name" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
      -max_len="${MAX_LEN:-16384}" -artifact_prefix="$PWD/$findings/" -print_final_stats=1 \
      "${dict[@]}" "$work" "${inputs[@]}" >"$build/findings/$name.log" 2>&1; then
    echo "fuzz: $name: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' \
      "$build/findings/$name.log" | grep -o '[0-9]*$') runs, no finding"
  else
    echo "fuzz: $name: FINDING (log: $build/findings/$name.log)"
    tail -n 60 "$build/findings/$name.log"
    return 1
  fi
}
export -f run_one

rm -rf "$build/findings"
mkdir -p "$build/findings"
printf '%s\n' "${targets[@]}" |
  xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$build"
