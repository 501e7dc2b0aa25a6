#!/usr/bin/env bash
# Builds the Debian package and checks what it installs: the three programs,
# which run from the unpacked package, and the two manual pages.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

cmake --preset default >/dev/null
log=$(mktemp)
cmake --build --preset default --target package >"$log" 2>&1 || { cat "$log"; exit 1; }
rm -f "$log"
deb=$(ls -t build/default/helomat_*.deb | head -n 1)
echo "package: $deb"

root=$(mktemp -d "${TMPDIR:-/tmp}/helomat-deb.XXXXXX")
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"

status=0
for f in usr/bin/helomat usr/bin/hkamutil usr/bin/msgctl \
         usr/share/man/man1/helomat.1 usr/share/man/man1/hkamutil.1; do
  # Manual pages may be shipped compressed.
  found=$(ls "$root/$f" "$root/$f.gz" 2>/dev/null | head -n 1 || true)
  if [ -n "$found" ]; then echo "  ${found#"$root"}"; else echo "missing: /$f"; status=1; fi
done
"$root/usr/bin/hkamutil" --version
# helomat without arguments shows its help and ends with status 0.
"$root/usr/bin/helomat" </dev/null | grep -q '^Syntax:  HELOMAT ' || { echo "helomat did not run"; status=1; }
"$root/usr/bin/hkamutil" create "$root/USER" && "$root/usr/bin/hkamutil" check "$root/USER"
[ "$status" -eq 0 ] && echo "package: ok"
exit "$status"
