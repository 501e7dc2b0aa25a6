#!/usr/bin/env bash
# Runs the sample board once with the Linux programs (build/default) and once
# with the Windows programs under wine (build/windows), each on a scratch copy
# at the same fixed moment, as the README's demo runs it, and compares every
# file of the two boards and what the programs printed, byte for byte.
# Builds what is missing; needs scripts/setup.sh windows.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
moment="1990-03-01 14:07:00"

cmake --preset default >/dev/null
cmake --build --preset default --target helomat hkamutil msgctl >/dev/null
cmake --preset windows >/dev/null
cmake --build --preset windows --target helomat hkamutil msgctl >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/helomat-compare.XXXXXX")
trap 'rm -rf "$work"' EXIT
export TZ=UTC FAKETIME_DONT_FAKE_MONOTONIC=1 ZQPATH='C:\ZQ'

# run SYSTEM PROGRAM ARGS...: one program of the build for SYSTEM.
run() {
  local system=$1 program=$2
  shift 2
  if [ "$system" = linux ]; then
    "$top/build/default/bin/$program" "$@"
  else
    "$top/cmake/windows/wine-run.sh" "$top/build/windows/wine" "$top/build/windows/bin/$program.exe" "$@"
  fi
}

for system in linux windows; do
  board=$work/$system
  mkdir -p "$board"
  cp -r "$top/sample/." "$board/"
  rm -f "$board/README.md"
  mkdir -p "$board/LOGS" "$board/MAIL/PRIVATE/ZQMSGS" "$board/MAIL/PUBLIC/ZQMSGS"
  touch "$board/MAIL/PRIVATE/MESSAGE.CTL" "$board/MAIL/PUBLIC/MESSAGE.CTL"
  if [ "$system" = linux ]; then
    drive=$board
  else
    drive="Z:${board//\//\\}"  # the Unix root is wine's drive Z:
  fi
  out=$work/$system.out
  (
    cd "$board"
    export DOSDRIVE_C=$drive
    run "$system" hkamutil create 'C:\ZQ\USER'
    run "$system" hkamutil import --no-reuse 'C:\ZQ\USER' - <"$board/ZQ/users.csv"
    faketime "$moment" "$(command -v bash)" -c "$(declare -f run); top='$top'; run $system helomat /AV /Ihello.txt '/Mc:\\mail\\private' /SJo_Sysop" || echo "exit status $?"
    run "$system" msgctl 'C:\MAIL\PRIVATE\MESSAGE.CTL'
    run "$system" hkamutil list 'C:\ZQ\USER'
    run "$system" hkamutil check 'C:\ZQ\USER'
  ) >"$out" 2>&1
done

status=0
if ! cmp "$work/linux.out" "$work/windows.out"; then
  diff -u "$work/linux.out" "$work/windows.out" || true
  status=1
fi
if ! diff -r "$work/linux" "$work/windows"; then
  status=1
fi
if [ $status -eq 0 ]; then
  echo "compare-windows: the sample board's files and output are the same on Linux and under wine"
  echo "($(find "$work/linux" -type f | wc -l) files, $(wc -c <"$work/linux.out") bytes of output)"
fi
exit $status
