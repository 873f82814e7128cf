#!/usr/bin/env bash
# Checks that GoogleTest prints every case's parameter as a name or a value
# a person can read, never as the record's bytes ("GetParam() = 72-byte
# object <02-B3 27-8D ...>"), which would fill CTest's lines and the failure
# messages. Reads the programs' test lists (--gtest_list_tests) and runs no
# test. Each case that prints as bytes is named, and fails the check.
#
# Usage: printable_cases.sh --ctest CTEST BUILD
#          every program that CTest runs case by case in the build tree BUILD
#          (the tests gtest_discover_tests adds)
#        printable_cases.sh PROGRAM [ARGUMENT...]
#          the one program that `PROGRAM ARGUMENT... --gtest_list_tests` lists,
#          such as a Windows program through its emulator
set -uo pipefail

me=printable_cases
programs=0
cases=0
dumps=0
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
errors=$scratch/errors

# Lists the cases of the program `$@` and names each one that prints its
# parameter as bytes. Fails when the program cannot list its cases.
check_program() {
  local list status line suite="" name value program=${*: -1}
  program=${program##*/}
  list=$("$@" --gtest_list_tests 2>"$errors")
  status=$?
  if [ $status -ne 0 ]; then
    echo "$me: $program: cannot list its cases (status $status):" >&2
    tail -n 20 "$errors" >&2
    return 1
  fi
  programs=$((programs + 1))
  # A suite's line, "Under/ViewerOnDesktop.", then one line for each of its
  # cases, indented: "  Name/openbox  # GetParam() = openbox".
  while IFS= read -r line; do
    line=${line%$'\r'}
    case "$line" in
      "  "*)
        name=${line#  }
        name=${name%%  # GetParam() = *}
        value=${line#*  # GetParam() = }
        [ "$value" = "$line" ] && continue
        cases=$((cases + 1))
        # Anywhere in the value: a tuple prints each of its members.
        if [[ "$value" =~ ([0-9]+-byte\ object)\ \< ]]; then
          echo "$me: $program: $suite$name prints as a ${BASH_REMATCH[1]}'s bytes (give its record a PrintTo; see tests/support/case_name.h)" >&2
          dumps=$((dumps + 1))
        fi
        ;;
      *.*) suite=${line%%.*}. ;;
    esac
  done <<<"$list"
  return 0
}

listed=true
if [ "${1:-}" = --ctest ]; then
  if [ $# -ne 3 ]; then
    echo "usage: $0 --ctest CTEST BUILD | PROGRAM [ARGUMENT...]" >&2
    exit 2
  fi
  # `ctest -N -V` shows each test's command, "Test command: PROGRAM
  # "--gtest_filter=Suite.Name" ...", with the spaces of PROGRAM's path
  # escaped. It is run in a folder of its own that takes the build's tests
  # in, since ctest rewrites the log of the folder it is run in, which in the
  # build's is the log of the run this check is part of.
  build=$(cd -- "$3" && pwd) || exit 1
  mkdir "$scratch/tests" &&
    printf 'subdirs([==[%s]==])\n' "$build" >"$scratch/tests/CTestTestfile.cmake" || exit 1
  tests=$("$2" --test-dir "$scratch/tests" -N -V) || {
    echo "$me: cannot list the tests of $3 with $2" >&2
    exit 1
  }
  mapfile -t found < <(printf '%s\n' "$tests" |
    sed -n 's/^ *[0-9]*: Test command: \(.*\) "--gtest_filter=.*$/\1/p' |
    sed 's/\\ / /g' | LC_ALL=C sort -u)
  if [ ${#found[@]} -eq 0 ]; then
    echo "$me: CTest runs no GoogleTest program case by case in $3" >&2
    exit 1
  fi
  for program in "${found[@]}"; do
    check_program "$program" || listed=false
  done
elif [ $# -ge 1 ]; then
  check_program "$@" || listed=false
else
  echo "usage: $0 --ctest CTEST BUILD | PROGRAM [ARGUMENT...]" >&2
  exit 2
fi

$listed || echo "$me: a program did not list its cases" >&2
[ $dumps -eq 0 ] ||
  echo "$me: $dumps of $cases parameterised cases print as bytes ($programs test programs)" >&2
if [ $dumps -ne 0 ] || ! $listed; then
  exit 1
fi
echo "$me: all $cases parameterised cases print as names or values ($programs test programs)"
