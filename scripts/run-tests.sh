#!/bin/sh
# Installs what is missing, builds, and runs every test: the normal build, the
# same tests under AddressSanitizer + UndefinedBehaviorSanitizer, and the
# exchange fuzzer for a bounded time (KESTRIN_FUZZ_SECONDS, default 60), failing
# on any finding (scripts/fuzz.sh), then checks that a planted finding fails it.
#
# The end-to-end tests mostly wait on the simulated readers and the broker (a
# whole run takes a few seconds of processor time), so they run four at a time,
# and work overlaps them: the sanitizer and fuzz builds (clang) start with the
# GCC build and go on beside its tests, and the fuzzer runs beside the
# sanitizer build's tests, all at a lower priority, so that the tests and the
# GCC build get the processor when they want it.
#
# KESTRIN_AFTER_BUILD=CMD (CI sets it to the package checks): CMD runs beside
# everything after the GCC build, at a lower priority still; its output comes
# last, and the command fails as CMD failed.
set -eu
cd "$(dirname "$0")/.."
t0=$(date +%s)
stage() { echo "== $* ($(( $(date +%s) - t0 )) s in)"; }
scripts/install-deps.sh

# Both compilers' warnings fail the build (scripts/build.sh).
KESTRIN_WARNINGS_FAIL=1
export KESTRIN_WARNINGS_FAIL

# Four tests at a time even on two cores: they wait far more than they compute.
jobs="${KESTRIN_TEST_JOBS:-4}"
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# beside NAME CMD...: runs CMD at a lower priority in the background, its
# output kept for later (see: after NAME).
beside() {
  name=$1; shift
  (set +e; nice -n 10 "$@" > "$logs/$name.log" 2>&1; echo $? > "$logs/$name.rc") &
  echo $! > "$logs/$name.pid"
}
# after NAME: waits for it, shows its output and fails as it failed.
after() {
  wait "$(cat "$logs/$1.pid")" || true
  cat "$logs/$1.log"
  rc=$(cat "$logs/$1.rc" 2>/dev/null || echo 1)
  [ "$rc" -eq 0 ] || { echo "run-tests: $1 failed (exit $rc); its output is above" >&2; exit "$rc"; }
}

# Clang for the sanitizer build: it compiles unoptimised code about twice as
# fast as GCC, and its warnings are a second opinion. The benchmarks are
# built (and so checked) by the GCC build only. A unity build (each library's
# files compiled as one) takes about 40 % less processor time; the GCC build
# compiles file by file, as the package build does.
beside clang sh -c 'CXX=clang++ scripts/build.sh build-asan -DKESTRIN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DKESTRIN_BENCH=OFF -DCMAKE_UNITY_BUILD=ON &&
  CXX=clang++ scripts/build.sh build-fuzz -DKESTRIN_FUZZ=ON'
stage "build (the sanitizer and fuzz builds beside)"
scripts/build-gcc.sh build
[ -n "${KESTRIN_AFTER_BUILD:-}" ] && beside after-build nice -n 9 sh -c "$KESTRIN_AFTER_BUILD"

stage "test (the sanitizer and fuzz builds beside)"
tests=0
ctest --test-dir build -j"$jobs" --output-on-failure || tests=$?
stage "the sanitizer and fuzz builds"
after clang
[ "$tests" -eq 0 ] || exit "$tests"

beside fuzz scripts/fuzz.sh build-fuzz
stage "test under the sanitizers (the fuzzer beside)"
tests=0
ctest --test-dir build-asan -j"$jobs" --output-on-failure || tests=$?
stage "fuzz the exchange"
after fuzz
[ "$tests" -eq 0 ] || exit "$tests"

stage "a fuzzer finding fails the fuzz step"
tests/fuzz/fuzz_script_test.sh build-fuzz
stage "all tests passed"
if [ -n "${KESTRIN_AFTER_BUILD:-}" ]; then
  stage "$KESTRIN_AFTER_BUILD (beside since the build)"
  after after-build
fi
