#!/usr/bin/env bash
# Builds the Debian package, has lintian check it (any error or warning fails),
# and checks what it installs: the three programs, which run from the unpacked
# package and carry no shared C++ runtime, their manual pages, the bash
# completion, the documentation, the sample board, the copyright file and the
# changelog.
#
# Then builds it twice more as a distribution's build farm does, from two
# read-only copies of the source at different paths, with Debian's build
# flags, without the tests (and so without GoogleTest), under different
# umasks, time zones, locales and users: the two packages must
# be the same byte for byte, lintian must find the hardening flags in their
# programs, and an install of the first into DESTDIR under another prefix must
# hold the same files, nothing outside it, with modes 755 and 644 under umask
# 077, and with programs that run the sample board from there.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
# As dpkg-buildpackage does: the time of the latest changelog entry stands
# for the time of the build, in every file the package holds.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(date -d "$(sed -n 's/^ -- .*>  //p' packaging/changelog | head -n 1)" +%s)
  export SOURCE_DATE_EPOCH
fi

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
         usr/share/doc/helomat/copyright usr/share/doc/helomat/changelog.gz \
         usr/share/doc/helomat/README.md.gz usr/share/doc/helomat/helomat.md.gz \
         usr/share/doc/helomat/hkamutil.md.gz usr/share/doc/helomat/examples/sample/ZQ/ZQ.CNF \
         usr/share/doc/helomat/examples/sample/MAIL/PRIVATE/MESSAGE.CTL; do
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
[ "$status" -eq 0 ] || exit "$status"
echo "package: ok"

# The build farm's two builds. As root, the second runs as nobody, for whom the
# copy of the source is read-only indeed.
farm=$(mktemp -d "${TMPDIR:-/tmp}/helomat-farm.XXXXXX")
trap 'chmod -R u+w "$farm" 2>/dev/null; rm -rf "$root" "$farm"' EXIT
chmod 755 "$farm"
mkdir -p "$farm/one" "$farm/second/path/is/longer"
as_other=()
if [ "$(id -u)" -eq 0 ] && setpriv --reuid=nobody --regid=nogroup --clear-groups true 2>/dev/null &&
  setpriv --reuid=nobody --regid=nogroup --clear-groups test -x "$farm"; then
  as_other=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
# Both use one generator: Make runs the compiler in the folder of each target
# and Ninja in the top one, and the debugging information (so the build ID,
# which stripping keeps) records that folder.
farm_build() { # farm_build DIR UMASK TZ LOCALE [COMMAND PREFIX...]
  local dir=$1 mask=$2 tz=$3 locale=$4
  shift 4
  tar -C "$top" --exclude=./build --exclude=./.git -cf - . | (mkdir "$dir/helomat" && tar -C "$dir/helomat" -xf -)
  chmod -R a-w "$dir/helomat"
  mkdir "$dir/obj"
  if [ $# -gt 0 ]; then chown nobody:nogroup "$dir/obj"; fi
  # dpkg-buildflags maps the directory it runs in (here the parent of the
  # source and of the build) to "." in the debugging information.
  (cd "$dir" && umask "$mask" &&
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all TZ="$tz" LC_ALL="$locale" HOME="$dir/obj" &&
    CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
      LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" "$@" \
      cmake -S helomat -B obj -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
        -DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON &&
    "$@" cmake --build obj -j "$(nproc)" --target package) >"$dir/log" 2>&1 ||
    { cat "$dir/log"; echo "the build farm's build in $dir failed"; exit 1; }
}
farm_build "$farm/one" 022 UTC C
farm_build "$farm/second/path/is/longer" 077 Asia/Tokyo C.UTF-8 "${as_other[@]}"
one=$(ls "$farm"/one/obj/helomat_*.deb)
two=$(ls "$farm"/second/path/is/longer/obj/helomat_*.deb)
# A .deb is an ar archive of three members. CPack gives each member's header
# the mode that the umask leaves (dpkg reads no mode there), so the members
# are compared byte for byte, and their names, order, sizes and times.
mkdir "$farm/ar1" "$farm/ar2"
(cd "$farm/ar1" && ar x "$one") && (cd "$farm/ar2" && ar x "$two")
if ! diff <(ar tv "$one" | cut -c 11-) <(ar tv "$two" | cut -c 11-) ||
  ! diff -r "$farm/ar1" "$farm/ar2"; then
  diff <(dpkg-deb -c "$one") <(dpkg-deb -c "$two") || true
  mkdir "$farm/x1" "$farm/x2"
  dpkg-deb -x "$one" "$farm/x1" && dpkg-deb -x "$two" "$farm/x2"
  diff -r "$farm/x1" "$farm/x2" || true
  echo "the build farm's two packages differ"
  exit 1
fi
echo "farm: the packages of two builds hold the same bytes"
lint=0
findings=$(lintian --fail-on error,warning --display-info "$one" 2>&1) || lint=$?
findings=$(printf '%s\n' "$findings" | grep -v '^running with root privileges is not recommended!$' || true)
if [ "$lint" -ne 0 ] || printf '%s\n' "$findings" | grep -q 'hardening-'; then
  printf '%s\n' "$findings"
  echo "lintian: the build farm's package has errors, warnings or lacks a hardening flag"
  exit 1
fi
echo "farm: lintian finds no error or warning and every hardening flag"

# An install of the first build under /opt/x into DESTDIR: the package's files
# and no others, every one of them inside DESTDIR. It runs under umask 077,
# and still every directory it makes is 755, every program 755 and every
# other file 644, as a system-wide install needs.
dest=$farm/dest
(umask 077 && DESTDIR=$dest cmake --install "$farm/one/obj" --prefix /opt/x >"$farm/install.log")
modes=$(cd "$dest" && find . \( \( -type d ! -perm 755 \) -o \( -path './opt/x/bin/*' ! -perm 755 \) -o \
  \( -type f ! -path './opt/x/bin/*' ! -perm 644 \) -o ! \( -type d -o -type f \) \) -printf '%M %p\n')
[ -z "$modes" ] || { printf 'cmake --install under umask 077 left these modes:\n%s\n' "$modes"; exit 1; }
# The manifest names what was installed without DESTDIR.
while read -r f; do
  case $f in /opt/x/*) [ -f "$dest$f" ] || { echo "not in DESTDIR: $f"; exit 1; } ;;
    *) echo "installed outside the prefix: $f"; exit 1 ;; esac
done <"$farm/one/obj/install_manifest.txt"
diff <(dpkg-deb -c "$one" | awk '$1 !~ /^d/ {print $NF}' | sed 's|^\./usr/||' | sort) \
  <(cd "$dest/opt/x" && find . ! -type d | sed 's|^\./||' | sort) ||
  { echo "cmake --install and the package hold different files"; exit 1; }
outside=$(cd "$dest" && find . ! -type d ! -path './opt/x/*')
[ -z "$outside" ] || { echo "installed outside the prefix: $outside"; exit 1; }
board=$farm/board
cp -r "$dest/opt/x/share/doc/helomat/examples/sample" "$board"
mkdir -p "$board/LOGS" "$board/MAIL/PRIVATE/ZQMSGS"
(cd "$board" && export DOSDRIVE_C=$board ZQPATH='C:\ZQ' PATH=$dest/opt/x/bin:$PATH &&
  hkamutil create 'C:\ZQ\USER' >/dev/null &&
  hkamutil import --no-reuse 'C:\ZQ\USER' ZQ/users.csv >/dev/null &&
  helomat /AV /Ihello.txt '/Mc:\mail\private' /SJo_Sysop >/dev/null &&
  msgctl MAIL/PRIVATE/MESSAGE.CTL | grep -q 'JO BLOGGS') ||
  { echo "the programs installed under DESTDIR/opt/x did not post on the sample board"; exit 1; }
echo "farm: cmake --install under DESTDIR/opt/x and umask 077 holds the package's files with modes 755 and 644, and they post on the sample board"
