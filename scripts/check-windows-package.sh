#!/usr/bin/env bash
# Builds the Windows zip and checks it as a sysop installs it: it must hold
# the three programs, the documentation, copyright and changelog as text with
# DOS line ends, and the sample board with its empty log directory and
# message folders, and nothing else. Then unpacks it into a folder whose name
# has blanks and letters beyond ASCII, inside the OEM code page (É) and
# outside it (Ø, 日本), and runs under wine, from a batch file, the Windows
# steps of sample/README.md there, then the poster again by a relative path
# from another current folder, and from another drive letter. Needs
# scripts/setup.sh windows.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

cmake --preset windows >/dev/null
log=$(mktemp)
cmake --build --preset windows --target package >"$log" 2>&1 || { cat "$log"; exit 1; }
rm -f "$log"
version=$(sed -n 's/^project(helomat VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
zip=build/windows/helomat-$version-win64.zip
echo "package: $zip"

status=0
fail() {
  echo "$*"
  status=1
}

work=$(mktemp -d "${TMPDIR:-/tmp}/helomat-zip.XXXXXX")
prefix=$top/build/windows/wine
drive=$prefix/dosdevices/q:
trap 'rm -rf "$work"; [ ! -L "$drive" ] || rm -f "$drive"' EXIT

# What the zip holds, folders included.
expected=$(
  cd sample
  {
    printf '%s\n' bin/ bin/helomat.exe bin/hkamutil.exe bin/msgctl.exe doc/ doc/README.md \
      doc/copyright.txt doc/changelog.txt sample/ sample/LOGS/ sample/MAIL/PRIVATE/ZQMSGS/ \
      sample/MAIL/PUBLIC/ZQMSGS/
    for f in ../docs/*.md; do echo "doc/${f#../docs/}"; done
    find . -mindepth 1 -type d -printf 'sample/%P/\n' -o -type f -printf 'sample/%P\n'
  } | sed "s|^|helomat-$version-win64/|" | sort
)
held=$(unzip -Z1 "$zip" | sort)
if [ "$held" != "$expected" ]; then
  fail "the zip does not hold what it should (< missing, > not wanted):"
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$held") | grep '^[<>]' || true
fi

mkdir -p "$work/unpack"
(cd "$work/unpack" && unzip -q "$top/$zip")
folder="$work/HELOMAT É Ø 日本"
mv "$work/unpack/helomat-$version-win64" "$folder"

# The documentation is text with DOS line ends, the board's files the bytes
# of sample/.
for f in "$folder"/doc/* "$folder/sample/README.md"; do
  if [ "$(tr -d '\r' <"$f" | wc -l)" -ne "$(grep -c $'\r$' "$f" || true)" ] ||
    [ "$(tail -c 1 "$f" | od -An -c | tr -d ' ')" != '\n' ]; then
    fail "${f#"$folder"/}: not every line ends in CR LF"
  fi
done
cmp <(tr -d '\r' <"$folder/doc/README.md") README.md || fail "doc/README.md: not README.md"
while IFS= read -r f; do
  cmp "sample/$f" "$folder/sample/$f" || fail "sample/$f differs from the zip's"
done < <(cd sample && find . -type f ! -name README.md -printf '%P\n')

# The steps of sample/README.md for Windows, with the board copied into a
# folder beside bin\ (a name with a blank), then the poster by a relative path
# from the board's MAIL folder, and from drive Q:, which names the unpacked
# folder, with DOSDRIVE_C on that drive.
ln -s "$folder" "$drive"
printf '%s\r\n' \
  '@echo off' \
  'cd /d "%~dp0"' \
  'set PATH=%CD%\bin;%PATH%' \
  'xcopy /e /i /q sample "board copy" >nul' \
  'if errorlevel 1 exit /b 10' \
  'set DOSDRIVE_C=%CD%\board copy' \
  'set ZQPATH=C:\ZQ' \
  'hkamutil create C:\ZQ\USER' \
  'if errorlevel 1 exit /b 11' \
  'hkamutil import --no-reuse C:\ZQ\USER C:\ZQ\users.csv' \
  'if errorlevel 1 exit /b 12' \
  'cd /d "%DOSDRIVE_C%"' \
  'helomat /AV /Ihello.txt /Mc:\mail\private /SJo_Sysop' \
  'if errorlevel 1 exit /b 13' \
  'msgctl C:\MAIL\PRIVATE\MESSAGE.CTL' \
  'if errorlevel 1 exit /b 14' \
  'cd MAIL' \
  '..\..\bin\helomat.exe /AV /Ihello.txt /Mc:\mail\private /SJo_Sysop' \
  'if errorlevel 1 exit /b 15' \
  'set DOSDRIVE_C=Q:\board copy' \
  'cd /d Q:\doc' \
  'Q:\bin\helomat.exe /AV /Ihello.txt /Mc:\mail\private /SJo_Sysop' \
  'if errorlevel 1 exit /b 16' \
  '..\bin\msgctl.exe C:\MAIL\PRIVATE\MESSAGE.CTL' \
  'if errorlevel 1 exit /b 17' >"$folder/try.bat"
run=0
# The batch is started by its own name, which the unpacked folder's name is part of.
out=$(cmake/windows/wine-run.sh "$prefix" cmd.exe /c "Z:${folder//\//\\}\\try.bat" </dev/null 2>&1) || run=$?
[ "$run" -eq 0 ] || fail "try.bat: exit status $run"
board="$folder/board copy"
[ "$(printf '%s\n' "$out" | grep -c '^  Addressee : JO BLOGGS$')" -eq 4 ] ||
  fail "msgctl did not show the message once and then all three"
[ "$(printf '%s\n' "$out" | grep -c '^Message 3$')" -eq 1 ] || fail "the third run posted no message 3"
for n in 00001 00002 00003; do
  cmp -s -n 10 <(printf 'Dear JO,\r\n') "$board/MAIL/PRIVATE/ZQMSGS/$n.MSG" ||
    fail "ZQMSGS/$n.MSG is not the welcome text"
done
[ "$(wc -l <"$board/LOGS/helomat.log" 2>/dev/null)" = 3 ] || fail "LOGS/helomat.log: not three lines"
if [ "$status" -ne 0 ]; then
  printf '%s\n' "$out"
  exit "$status"
fi
echo "package: ok"
