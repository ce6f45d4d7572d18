#!/bin/sh
# Runs the exchange fuzzer of a fuzz build (CXX=clang++ scripts/build.sh
# build-fuzz -DKESTRIN_FUZZ=ON) for a bounded time, and fails on any finding:
# a crash, a leak, a sanitizer report, a time-out, or a fuzzer that cannot run
# (no program, no corpus folder).
#
#   scripts/fuzz.sh [BUILD_DIR] [SECONDS]
#
# BUILD_DIR defaults to build-fuzz, SECONDS to $KESTRIN_FUZZ_SECONDS or 60.
# The corpus, the crashing inputs and the whole log go to $KESTRIN_FUZZ_OUT
# (default BUILD_DIR/fuzz): corpus/, artifacts/ (a crashing input is kept there
# under the name the log gives) and fuzz.log. The last lines of the log are
# printed either way.
set -eu
cd "$(dirname "$0")/.."
dir="${1:-build-fuzz}"
seconds="${2:-${KESTRIN_FUZZ_SECONDS:-60}}"
out="${KESTRIN_FUZZ_OUT:-$dir/fuzz}"
fuzzer="$dir/bin/transact_fuzz"

fail() {
  echo "fuzz: FAILED: $1" >&2
  exit 1
}
[ -x "$fuzzer" ] || fail "no fuzzer at $fuzzer"
mkdir -p "$out/corpus" "$out/artifacts"
log="$out/fuzz.log"

# UBSan stops at its first report (else it only prints and goes on); LSan runs
# at the end of every input that the fuzzer tries.
status=0
UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}" \
ASAN_OPTIONS="detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}" \
  "$fuzzer" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$out/artifacts/" \
  "$out/corpus" > "$log" 2>&1 || status=$?
tail -n 12 "$log"

# A report that did not end the run still counts.
if [ "$status" -eq 0 ] && grep -Eq '^(==[0-9]+==)?ERROR: |runtime error: |^SUMMARY: ' "$log"; then
  status=1
fi
if [ "$status" -ne 0 ]; then
  grep -E 'Test unit written to|^(==[0-9]+==)?ERROR: |runtime error: ' "$log" | head -n 5 >&2 || true
  fail "the fuzzer exited with status $status; the whole log is $log"
fi
echo "fuzz: no finding in $seconds s (log: $log)"
