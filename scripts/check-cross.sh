#!/usr/bin/env bash
# scripts/check-cross.sh [i386] [s390x]
#
# Builds the default configuration for two of Debian's other architectures
# with Debian's cross compilers, warnings as errors, and runs the whole test
# suite there, as Debian's build daemons do:
#   i386   32-bit long, size_t and pointers; run on this x86-64 machine itself.
#   s390x  64-bit big-endian; run under qemu's user-mode emulator, and the
#          programs the tests start through the kernel's binfmt_misc entry for
#          s390x, which this script registers when it is missing (as root).
# Needs scripts/setup.sh cross. Without arguments it checks both. The build
# directories are build/cross-ARCH.
#
# A few tests cannot run in such a build, and are left out with the reason:
# on i386, those that fake the clock with faketime when no 32-bit libfaketime
# is installed (the x86-64 one cannot be preloaded into a 32-bit program); on
# s390x, the three that count a posting's system calls under strace, which
# sees the emulator's calls instead of the program's.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(i386 s390x)
jobs=${HELOMAT_JOBS:-$(nproc)}

# The tests that fake the clock (helomat/CMakeLists.txt names them for the
# Windows build, for the same reason).
faketime_tests='^(Posting\.WritesHeaderTextAndLogLine|HostFiles\.CallerFoundWithoutRegardToCaseAndNamedAsSpelt|Log\.FirstNameOfTwelveCharacters|Msgctl\.PrintsEveryHeaderOfMessageCtl|Moments/ClockTest\..*)$'

# Makes sure that the kernel starts s390x programs under qemu; false when it
# cannot be arranged here.
s390x_binfmt() {
  local dir=/proc/sys/fs/binfmt_misc
  [ -f $dir/qemu-s390x ] && grep -q '^enabled' $dir/qemu-s390x && return 0
  [ "$(id -u)" -eq 0 ] || return 1
  [ -f $dir/register ] || mount -t binfmt_misc binfmt_misc $dir 2>/dev/null || return 1
  [ -f $dir/qemu-s390x ] || cat /usr/lib/binfmt.d/qemu-s390x.conf >$dir/register 2>/dev/null || return 1
  echo 1 >$dir/qemu-s390x 2>/dev/null || true
  grep -q '^enabled' $dir/qemu-s390x
}

status=0
for target in "${targets[@]}"; do
  case $target in
    i386) toolchain=i686-linux-gnu ;;
    s390x) toolchain=s390x-linux-gnu ;;
    *)
      echo "check-cross: unknown target $target (known: i386, s390x)" >&2
      exit 2
      ;;
  esac
  build=build/cross-$target
  start=$SECONDS
  log=$(mktemp)
  if ! { cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/cross/$toolchain.cmake" \
           -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHELOMAT_WERROR=ON &&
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
  case $target in
    i386)
      if [ ! -e /usr/lib/i386-linux-gnu/faketime/libfaketime.so.1 ]; then
        echo "check-cross: i386: no 32-bit libfaketime (libfaketime:i386): the tests that fake the clock are left out"
        exclude=(-E "$faketime_tests")
      fi
      ;;
    s390x)
      export QEMU_LD_PREFIX=/usr/s390x-linux-gnu
      if ! s390x_binfmt; then
        # Without binfmt_misc no test that starts a program can run: the
        # record and codec layers' own test programs run under qemu alone.
        echo "check-cross: s390x: binfmt_misc cannot start s390x programs here; only the test programs of the records, CRC and field conversions run"
        for program in records_test crc_test futil_test; do
          qemu-s390x -L "$QEMU_LD_PREFIX" "$build/bin/$program" --gtest_brief=1 || status=1
        done
        echo "check-cross: $target: done in $((SECONDS - start)) s"
        continue
      fi
      echo "check-cross: s390x: strace sees the emulator's system calls: the tests that count a posting's are left out"
      exclude=(-E '^SystemCalls\.')
      ;;
  esac
  (cd "$build" && ctest -j "$jobs" --timeout 600 --output-on-failure "${exclude[@]}") || status=1
  echo "check-cross: $target: done in $((SECONDS - start)) s"
done
exit $status
