#!/usr/bin/env bash
# Measures what the fuzz targets reach of the product's sources: builds them
# with clang's source-based coverage into build/fuzz-cov, replays each
# target's seed corpus, its regressions and the inputs fuzz/run.sh kept in
# build/fuzz/work/TARGET once, and prints llvm-cov's report per file (the
# tests, the fuzz targets and the test fixtures left out).
#
#   fuzz/coverage.sh [TARGET...]           the report of every target, or of these
#   fuzz/coverage.sh --seeds [TARGET...]   the seeds and regressions alone
# The merged profile is build/fuzz-cov/prof/all.profdata, for
#   llvm-cov show build/fuzz-cov/bin/fuzz_TARGET -instr-profile=... FILE
# and the report stays in build/fuzz-cov/prof/report.txt.
set -euo pipefail
cd "$(dirname "$0")/.."

grown=1
if [ "${1:-}" = --seeds ]; then
  grown=0
  shift
fi
build=build/fuzz-cov
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DHELOMAT_BUILD_FUZZERS=ON -DHELOMAT_BUILD_TESTS=OFF -DHELOMAT_WERROR=ON \
  "-DCMAKE_CXX_FLAGS=-fprofile-instr-generate -fcoverage-mapping" \
  "-DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate" >/dev/null
cmake --build "$build" -j "${JOBS:-8}" >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for t in "$build"/bin/fuzz_*; do targets+=("$(basename "$t" | sed 's/^fuzz_//')"); done
fi
prof=$build/prof
rm -rf "$prof"
mkdir -p "$prof"
objects=()
for name in "${targets[@]}"; do
  inputs=("fuzz/corpus/$name")
  [ -d "fuzz/regressions/$name" ] && inputs+=("fuzz/regressions/$name")
  [ $grown -eq 1 ] && [ -d "build/fuzz/work/$name" ] && inputs+=("build/fuzz/work/$name")
  LLVM_PROFILE_FILE=$PWD/$prof/$name.profraw ASAN_OPTIONS=detect_leaks=0 \
    "$build/bin/fuzz_$name" -runs=0 -timeout=60 -rss_limit_mb=4096 "${inputs[@]}" \
    >"$prof/$name.log" 2>&1 || { echo "coverage: $name: the replay failed (log: $prof/$name.log)"; exit 1; }
  objects+=(-object "$build/bin/fuzz_$name")
done
llvm-profdata merge -sparse "$prof"/*.profraw -o "$prof/all.profdata"
# The first -object is the binary itself.
llvm-cov report "${objects[@]:1}" -instr-profile="$prof/all.profdata" \
  -ignore-filename-regex='(_test\.cc$|/fuzz/|^/usr/|/testsupport/|/testdb|/dbfixture|/fault_main\.cc$|/completion_main\.cc$)' \
  2>/dev/null | tee "$prof/report.txt"
