#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, and only those
# that this machine lacks. Safe to run again. `scripts/setup.sh bench` also
# installs what the benchmark (the bench preset) needs: Google Benchmark, the
# libraries it compares HKAM with, and hyperfine for the whole-run timings;
# `scripts/setup.sh windows` what the windows preset needs: the mingw-w64 cross
# compiler, wine to run its programs and tests, and the GoogleTest sources it
# builds; `scripts/setup.sh static` clang-tidy and cppcheck, which
# scripts/check-static.sh runs; `scripts/setup.sh cross` what
# scripts/check-cross.sh needs: Debian's i686, s390x and armhf cross
# compilers, the 32-bit C, C++ and sanitizer libraries that run i386 programs
# here, qemu's user-mode emulator with its binfmt_misc entries, and the
# GoogleTest sources (the aarch64 check, which CI leaves out, needs
# g++-aarch64-linux-gnu besides).
set -euo pipefail

packages=(g++ clang libclang-rt-14-dev cmake make ninja-build libgtest-dev libgmock-dev faketime strace
          bsdutils nlohmann-json3-dev dpkg-dev lintian)
for target in "$@"; do
  case $target in
    bench)
      packages+=(libbenchmark-dev libsqlite3-dev libtdb-dev libgdbm-dev liblmdb-dev pkg-config
                 hyperfine)
      ;;
    windows) packages+=(g++-mingw-w64-x86-64-posix wine64 googletest) ;;
    static) packages+=(clang-tidy cppcheck) ;;
    cross)
      packages+=(g++-i686-linux-gnu libc6-i386 lib32stdc++6 lib32asan8 lib32ubsan1
                 g++-s390x-linux-gnu g++-arm-linux-gnueabihf qemu-user qemu-user-binfmt googletest)
      ;;
    *)
      echo "setup: unknown target $target (known: bench, windows, static, cross)" >&2
      exit 2
      ;;
  esac
done
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  # Set past sudo, which clears the environment it is handed: no question of
  # debconf (such as libc6's about restarting services) stops the install.
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
fi
