#!/usr/bin/env bash
# The static checks CI runs: clang-tidy with the checks of .clang-tidy over the
# sources of the programs and their libraries, and cppcheck's warning,
# performance and portability checks over those and the tests. Any finding
# fails the run. `scripts/setup.sh static` installs both tools.
#
# The test programs are left out of clang-tidy: parsing GoogleTest's headers
# makes a run over them take about twenty times as long. `--all` takes them in
# as well, for a developer's look; there the checks also flag what the tests
# do on purpose (a fixed random seed, a shell script split over string
# literals, atoi in a test's helper program).
set -euo pipefail
cd "$(dirname "$0")/.."

all=0
for arg in "$@"; do
  case $arg in
    --all) all=1 ;;
    *)
      echo "check-static: unknown argument $arg (known: --all)" >&2
      exit 2
      ;;
  esac
done
# JOBS=N runs N processes at a time (default: one per processor).
jobs=${JOBS:-$(nproc)}

# Only a configure: the compile commands are all that the tools need. One
# build directory without the tests (for clang-tidy) and one with them.
cmake -S . -B build/static -DHELOMAT_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake -S . -B build/static-tests -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

sources() {
  sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$1/compile_commands.json"
}

# One file per clang-tidy process: clang-tidy 14 given several files in one
# process reports a va_list that va_start did set up as uninitialised.
tidy_db=build/static
[ $all -eq 0 ] || tidy_db=build/static-tests
echo "check-static: clang-tidy over $(sources $tidy_db | wc -l) files"
# Its count of the warnings it suppressed is left out of what it prints.
sources $tidy_db | xargs -P "$jobs" -n 1 clang-tidy -p $tidy_db --quiet \
  2> >(grep -v '^[0-9]* warnings\{0,1\} generated\.$' >&2)

echo "check-static: cppcheck"
# readdirCalled: readdir_r is deprecated, and no program here has a second
# thread that reads a directory. passedByValue in the sysop tests: a copy of a
# command line beside the run of hkamutil that it is for.
cppcheck --project=build/static-tests/compile_commands.json --std=c++20 -j "$jobs" --quiet \
  --enable=warning,performance,portability --library=googletest --library=posix \
  --inline-suppr --error-exitcode=1 --suppress=missingIncludeSystem --suppress=readdirCalled \
  --suppress=passedByValue:hkamutil/hkamutil_sysop_test.cc \
  --template='{file}:{line}: {severity}: {message} [{id}]'
echo "check-static: no findings"
