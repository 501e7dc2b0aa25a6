#!/usr/bin/env bash
# scripts/check-cross.sh [i386] [s390x] [armhf] [aarch64] [i386-asan]
#
# Builds the default configuration for other architectures of Debian with
# Debian's cross compilers, warnings as errors, and runs the whole test suite
# there, as Debian's build daemons do:
#   i386       32-bit long, size_t and pointers; run on this x86-64 machine
#              itself.
#   s390x      64-bit big-endian; run under qemu's user-mode emulator.
#   armhf      32-bit ARM: 32-bit long, size_t and pointers, a plain char
#              without sign, and loads that fault when misaligned; run under
#              qemu.
#   aarch64    64-bit ARM, a plain char without sign; run under qemu.
#   i386-asan  the asan preset's configuration (AddressSanitizer and
#              UndefinedBehaviorSanitizer, the library's assertions) for i386,
#              run here.
# Under qemu the programs the tests start run through the kernel's
# binfmt_misc entry for the architecture, which this script registers when it
# is missing (as root). Needs scripts/setup.sh cross. Without arguments it
# checks i386, s390x and armhf. The build directories are build/cross-TARGET.
#
# A few tests cannot run in such a build, and are left out with the reason:
# on i386, those that fake the clock with faketime, since the 32-bit
# libfaketime of Debian 12 sees none of the 64-bit time calls (__time64,
# __clock_gettime64) of a program built with _TIME_BITS=64, and the x86-64
# one cannot be preloaded into a 32-bit program (under qemu the emulator
# itself, an x86-64 program, takes the clock from the x86-64 one, so there
# they run); under qemu, the three that count a posting's system calls under
# strace, which sees the emulator's calls instead of the program's.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(i386 s390x armhf)
jobs=${HELOMAT_JOBS:-$(nproc)}

# The tests that fake the clock (helomat/CMakeLists.txt names them for the
# Windows build, for the same reason).
faketime_tests='^(Posting\.WritesHeaderTextAndLogLine|HostFiles\.CallerFoundWithoutRegardToCaseAndNamedAsSpelt|Log\.FirstNameOfTwelveCharacters|Msgctl\.PrintsEveryHeaderOfMessageCtl|Moments/ClockTest\..*)$'

# True when a 32-bit libfaketime is installed that also fakes the 64-bit time
# calls.
faketime_32() {
  local library=/usr/lib/i386-linux-gnu/faketime/libfaketime.so.1
  [ -e $library ] || return 1
  local symbols
  symbols=$(nm -D --defined-only $library 2>/dev/null) || return 1
  grep -q ' __time64$' <<<"$symbols" && grep -q ' __clock_gettime64$' <<<"$symbols"
}

# binfmt ENTRY: makes sure that the kernel starts the programs of qemu's
# binfmt_misc entry ENTRY (qemu-s390x, qemu-arm ...) under the emulator; false
# when it cannot be arranged here.
binfmt() {
  local dir=/proc/sys/fs/binfmt_misc entry=$1
  [ -f $dir/$entry ] && grep -q '^enabled' $dir/$entry && return 0
  [ "$(id -u)" -eq 0 ] || return 1
  [ -f $dir/register ] || mount -t binfmt_misc binfmt_misc $dir 2>/dev/null || return 1
  [ -f $dir/$entry ] || cat /usr/lib/binfmt.d/$entry.conf >$dir/register 2>/dev/null || return 1
  echo 1 >$dir/$entry 2>/dev/null || true
  grep -q '^enabled' $dir/$entry
}

status=0
for target in "${targets[@]}"; do
  # The toolchain file, qemu's emulator (none for what runs here), and the
  # options of the build.
  options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DHELOMAT_WERROR=ON)
  emulator=
  case $target in
    i386) toolchain=i686-linux-gnu ;;
    i386-asan)
      toolchain=i686-linux-gnu
      options=(-DCMAKE_BUILD_TYPE=Debug -DHELOMAT_SANITIZE=ON -DHELOMAT_WERROR=ON)
      ;;
    s390x) toolchain=s390x-linux-gnu emulator=qemu-s390x ;;
    armhf) toolchain=arm-linux-gnueabihf emulator=qemu-arm ;;
    aarch64) toolchain=aarch64-linux-gnu emulator=qemu-aarch64 ;;
    *)
      echo "check-cross: unknown target $target (known: i386, s390x, armhf, aarch64, i386-asan)" >&2
      exit 2
      ;;
  esac
  if ! command -v "$toolchain-g++" >/dev/null; then
    echo "check-cross: $target: no $toolchain-g++ (Debian's g++-$toolchain; scripts/setup.sh cross installs all but aarch64's)"
    status=1
    continue
  fi
  build=build/cross-$target
  start=$SECONDS
  log=$(mktemp)
  if ! { cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/cross/$toolchain.cmake" "${options[@]}" &&
         cmake --build "$build" -j "$jobs"; } >"$log" 2>&1; then
    cat "$log"
    rm -f "$log"
    echo "check-cross: $target: the build failed"
    status=1
    continue
  fi
  rm -f "$log"
  echo "check-cross: $target: built in $((SECONDS - start)) s"

  exclude=()
  if [ -z "$emulator" ]; then
    if ! faketime_32; then
      echo "check-cross: $target: no 32-bit libfaketime that fakes the 64-bit time calls: the tests that fake the clock are left out"
      exclude=(-E "$faketime_tests")
    fi
  else
    export QEMU_LD_PREFIX=/usr/$toolchain
    if ! binfmt "$emulator"; then
      # Without binfmt_misc no test that starts a program can run: the
      # record and codec layers' own test programs run under qemu alone.
      echo "check-cross: $target: binfmt_misc cannot start its programs here; only the test programs of the records, CRC and field conversions run"
      for program in records_test crc_test futil_test; do
        "$emulator" -L "$QEMU_LD_PREFIX" "$build/bin/$program" --gtest_brief=1 || status=1
      done
      echo "check-cross: $target: done in $((SECONDS - start)) s"
      continue
    fi
    echo "check-cross: $target: strace sees the emulator's system calls, and a library preloaded for the program is loaded into the emulator: the tests that count a posting's calls or preload a library are left out"
    exclude=(-E '^SystemCalls\.|\.ShortAndInterruptedSystemCallsChangeNothing$')
  fi
  (cd "$build" && ctest -j "$jobs" --timeout 600 --output-on-failure "${exclude[@]}") || status=1
  echo "check-cross: $target: done in $((SECONDS - start)) s"
done
exit $status
