#!/usr/bin/env bash
# The cost of a whole posting run against /bin/true, measured with hyperfine
# (scripts/setup.sh bench installs it): helomat as installed (C++ runtime
# built in), the same program linked with the shared C++ runtime, and helomat
# on a board whose ZQMSGS already holds 20,000 message texts. Each run posts a
# message, so every run creates a new message text. Prints hyperfine's
# summary of each command (wall time, and the CPU time in user and system
# mode, which a busy machine disturbs less) and its Markdown table;
# docs/performance.md shows them.
#
#   bench/run-cost.sh [RUNS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-500}

cmake --preset default >/dev/null
cmake --build --preset default --target helomat hkamutil >/dev/null
cmake -S "$top" -B "$top/build/bench-shared" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DHELOMAT_BUILD_TESTS=OFF -DHELOMAT_STATIC_CXX_RUNTIME=OFF >/dev/null
cmake --build "$top/build/bench-shared" --target helomat -j >/dev/null
bin=$top/build/default/bin
shared=$top/build/bench-shared/bin/helomat

scratch=$(mktemp -d "${TMPDIR:-/tmp}/helomat-cost.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# The sample board with a second private base, C:\MAIL\LARGE, whose ZQMSGS
# holds 20,000 texts.
board=$scratch/board
cp -r "$top/sample/." "$board/"
rm -f "$board/README.md"
printf 'C:\\MAIL\\LARGE  Large base\r\n' >>"$board/ZQ/ZQMDIR.BBS"
mkdir -p "$board/LOGS" "$board/MAIL/PRIVATE/ZQMSGS" "$board/MAIL/LARGE/ZQMSGS"
touch "$board/MAIL/PRIVATE/MESSAGE.CTL" "$board/MAIL/LARGE/MESSAGE.CTL"
(cd "$board/MAIL/LARGE/ZQMSGS" && seq -f '%05g.MSG' 40001 60000 | xargs touch)
export DOSDRIVE_C=$board ZQPATH='C:\ZQ'
"$bin/hkamutil" create 'C:\ZQ\USER' >/dev/null
"$bin/hkamutil" import --no-reuse 'C:\ZQ\USER' "$board/ZQ/users.csv" >/dev/null

cd "$board"
hyperfine -N --style basic --warmup 20 --runs "$runs" --export-markdown "$scratch/table.md" \
  --command-name '/bin/true' '/bin/true' \
  --command-name 'helomat' "$bin/helomat /AV /Ihello.txt /Mc:\\\\mail\\\\private" \
  --command-name 'helomat, shared C++ runtime' "$shared /AV /Ihello.txt /Mc:\\\\mail\\\\private" \
  --command-name 'helomat, 20,000 texts in ZQMSGS' "$bin/helomat /AV /Ihello.txt /Mc:\\\\mail\\\\large" \
  | grep -E '^Benchmark|Time|Range'
echo
cat "$scratch/table.md"
