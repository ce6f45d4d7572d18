#!/bin/sh
# The fuzz step fails when the fuzzer finds something: with a fault planted in
# the harness (KESTRIN_FUZZ_PLANT) scripts/fuzz.sh must exit non-zero, and a
# crashing input must be where the log says. A clean run must pass, and a
# missing fuzzer must fail.
#
#   tests/fuzz/fuzz_script_test.sh [BUILD_DIR]   (a fuzz build, default build-fuzz)
set -u
cd "$(dirname "$0")/../.."
dir="${1:-build-fuzz}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

check() {  # check NAME EXPECTED_STATUS(0 or nonzero) SECONDS [VAR=value...]
  name=$1
  want=$2
  seconds=$3
  shift 3
  status=0
  env KESTRIN_FUZZ_OUT="$work/$name" "$@" scripts/fuzz.sh "$dir" "$seconds" > "$work/$name.out" 2>&1 || status=$?
  if { [ "$want" = 0 ] && [ "$status" -ne 0 ]; } || { [ "$want" != 0 ] && [ "$status" -eq 0 ]; }; then
    echo "FAIL $name: status $status"
    sed 's/^/  /' "$work/$name.out"
    failures=$((failures + 1))
    return
  fi
  echo "ok   $name (status $status)"
}

check crash nonzero 30 KESTRIN_FUZZ_PLANT=crash
# The crashing input is kept, under the name the log gives.
unit=$(sed -n 's/.*Test unit written to \([^ ]*\).*/\1/p' "$work/crash/fuzz.log" | head -n 1)
if [ -z "$unit" ] || [ ! -e "$unit" ]; then
  echo "FAIL crash: the log names no crashing input, or it is not there ($unit)"
  failures=$((failures + 1))
fi
check leak nonzero 30 KESTRIN_FUZZ_PLANT=leak
check ubsan nonzero 30 KESTRIN_FUZZ_PLANT=ubsan
check clean 0 2
# No fuzzer at all.
status=0
KESTRIN_FUZZ_OUT="$work/none" scripts/fuzz.sh "$work/no-such-build" 1 > /dev/null 2>&1 || status=$?
if [ "$status" -eq 0 ]; then
  echo "FAIL missing fuzzer: status 0"
  failures=$((failures + 1))
else
  echo "ok   missing fuzzer (status $status)"
fi

[ "$failures" -eq 0 ] || { echo "$failures failed"; exit 1; }
echo "all fuzz-script checks passed"
