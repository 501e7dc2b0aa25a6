#!/usr/bin/env bash
# Builds the Debian package, has lintian check it (any error or warning fails),
# and checks what it installs: the three programs, which run from the unpacked
# package and carry no shared C++ runtime, their manual pages, the copyright
# file and the changelog.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

cmake --preset default >/dev/null
log=$(mktemp)
cmake --build --preset default --target package >"$log" 2>&1 || { cat "$log"; exit 1; }
rm -f "$log"
deb=$(ls -t build/default/helomat_*.deb | head -n 1)
echo "package: $deb"
lint=0
findings=$(lintian --fail-on error,warning "$deb" 2>&1) || lint=$?
# lintian says that it would rather not run as root; that note is no finding.
findings=$(printf '%s\n' "$findings" | grep -v '^running with root privileges is not recommended!$' || true)
[ -z "$findings" ] || printf '%s\n' "$findings"
[ "$lint" -eq 0 ] || { echo "lintian: the package has errors or warnings"; exit 1; }
echo "lintian: clean"

root=$(mktemp -d "${TMPDIR:-/tmp}/helomat-deb.XXXXXX")
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"

status=0
for f in usr/bin/helomat usr/bin/hkamutil usr/bin/msgctl \
         usr/share/man/man1/helomat.1.gz usr/share/man/man1/hkamutil.1.gz \
         usr/share/man/man1/msgctl.1.gz usr/share/bash-completion/completions/hkamutil \
         usr/share/doc/helomat/copyright usr/share/doc/helomat/changelog.gz; do
  if [ -f "$root/$f" ]; then echo "  /$f"; else echo "missing: /$f"; status=1; fi
done
# The C++ and GCC runtime libraries are built into the programs; only the C
# library is loaded at a run (docs/performance.md).
for p in helomat hkamutil msgctl; do
  if readelf -d "$root/usr/bin/$p" | grep -E 'NEEDED.*(libstdc\+\+|libgcc_s)'; then
    echo "$p loads the C++ runtime as a shared library"; status=1
  fi
done
"$root/usr/bin/hkamutil" --version
"$root/usr/bin/msgctl" --version
# helomat without arguments shows its help and ends with status 0.
"$root/usr/bin/helomat" </dev/null | grep -q '^Syntax:  HELOMAT ' || { echo "helomat did not run"; status=1; }
"$root/usr/bin/hkamutil" create "$root/USER" && "$root/usr/bin/hkamutil" check "$root/USER"
[ "$status" -eq 0 ] && echo "package: ok"
exit "$status"
