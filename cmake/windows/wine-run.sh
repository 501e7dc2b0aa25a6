#!/bin/sh
# wine-run.sh PREFIX PROGRAM [ARGS...]
#
# Runs a Windows program under wine with the wine prefix PREFIX (made with
# `wineboot -i` on first use, under a lock so that parallel tests make it
# once) and wine's own diagnostics off. One wineserver, started here and kept
# for a minute after its last program, serves every run of a test session.
set -eu
prefix=$1
shift
export WINEPREFIX="$prefix" WINEDEBUG=-all
# Wine takes the Windows code pages, and how it spells Linux file names, from
# the locale. C.UTF-8, which every Debian system has, gives OEM code page 437,
# ANSI 1252 and UTF-8 names whatever the caller's locale is; under C or POSIX
# (LANG unset, as on a fresh minimal system) a name beyond ASCII is not reached.
export LC_ALL=C.UTF-8
# No desktop or display: wine runs console programs only.
unset DISPLAY WAYLAND_DISPLAY
wine=${HELOMAT_WINE:-}
if [ -z "$wine" ]; then
  for candidate in /usr/lib/wine/wine64 wine64 wine; do
    if command -v "$candidate" >/dev/null 2>&1; then
      wine=$candidate
      break
    fi
  done
fi
if [ -z "$wine" ]; then
  echo "wine-run.sh: no wine64 found (scripts/setup.sh windows installs it)" >&2
  exit 127
fi
server=$(dirname "$(command -v "$wine")")/wineserver
[ -x "$server" ] || server=wineserver

# Every program runs with the address space laid out without randomisation
# (setarch -R, inherited by the processes it starts). Wine's start-up maps a
# page at a fixed address (0x7ffe0000, the shared user data) and, without
# wine's preloader (Debian ships none), a randomly placed heap of the loader
# (it lies at 0x7d000000) now and then covers that address: the start then
# fails with "failed to map the shared user data", and a CreateProcess with
# ERROR_INTERNAL_ERROR. See docs/windows.md.
norandom=
if setarch "$(uname -m)" -R true 2>/dev/null; then
  norandom="setarch $(uname -m) -R"
fi

# The first run of a session makes the prefix if need be, starts the server
# and, through one program with no output, wine's own service processes: they
# live as long as the server, and started by a test program they would keep
# its output streams open, so that CTest would wait for them.
mkdir -p "$(dirname "$prefix")"
(
  flock 9
  if [ ! -f "$prefix/system.reg" ]; then
    WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=" $norandom "$wine" wineboot -i \
      </dev/null >/dev/null 2>&1 9>&- || true
    "$server" -w 9>&-
  fi
  # (The lock's descriptor is not handed on: the server would hold the lock.)
  if "$server" -p60 </dev/null >/dev/null 2>&1 9>&-; then
    WINEDLLOVERRIDES="winemenubuilder.exe=" $norandom "$wine" cmd.exe /c exit </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$prefix.lock"
exec $norandom "$wine" "$@"
