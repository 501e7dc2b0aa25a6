#!/usr/bin/env bash
# Runs HELOMAT once on a scratch copy of the sample board, as the board's
# log-off batch would after a call from JO BLOGGS, and shows what it posted.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

echo "== building"
cmake --preset default >/dev/null
cmake --build --preset default --target helomat hkamutil msgctl >/dev/null
bin=$top/build/default/bin

board=$(mktemp -d "${TMPDIR:-/tmp}/helomat-demo.XXXXXX")
cp -r "$top/sample/." "$board/"
rm -f "$board/README.md"
# Git keeps no empty folders: the log directory and the message text folders.
mkdir -p "$board/LOGS" "$board/MAIL/PRIVATE/ZQMSGS" "$board/MAIL/PUBLIC/ZQMSGS"
touch "$board/MAIL/PRIVATE/MESSAGE.CTL" "$board/MAIL/PUBLIC/MESSAGE.CTL"

# Drive C: is the scratch board; the board's own files name everything by DOS paths.
export DOSDRIVE_C=$board
export ZQPATH='C:\ZQ'

echo "== building the user database C:\\ZQ\\USER from ZQ/users.csv"
"$bin/hkamutil" create 'C:\ZQ\USER'
"$bin/hkamutil" import --no-reuse 'C:\ZQ\USER' "$board/ZQ/users.csv"
"$bin/hkamutil" list 'C:\ZQ\USER'

echo
echo "== helomat /AV /Ihello.txt /Mc:\\mail\\private /SJo_Sysop"
status=0
(cd "$board" && "$bin/helomat" /AV /Ihello.txt '/Mc:\mail\private' /SJo_Sysop) || status=$?
echo "== exit status $status"

echo
echo "== the header appended to C:\\MAIL\\PRIVATE\\MESSAGE.CTL"
"$bin/msgctl" "$board/MAIL/PRIVATE/MESSAGE.CTL"
echo
for text in "$board"/MAIL/PRIVATE/ZQMSGS/*.MSG; do
  [ -e "$text" ] || continue
  echo "== the message text ${text#"$board"/} (carriage returns shown as ^M)"
  cat -v "$text"
done
echo
echo "== the log line in C:\\LOGS\\helomat.log"
cat -v "$board/LOGS/helomat.log" 2>/dev/null || echo "(no log)"
echo
echo "The scratch board stays in $board"
exit "$status"
