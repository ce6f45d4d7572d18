#!/bin/sh
# Installs what is missing, builds, and runs every test: the normal build, the
# same tests under AddressSanitizer + UndefinedBehaviorSanitizer, and the
# exchange fuzzer for a bounded time (KESTRIN_FUZZ_SECONDS, default 60), failing
# on any finding (scripts/fuzz.sh), then checks that a planted finding fails it.
set -eu
cd "$(dirname "$0")/.."
t0=$(date +%s)
stage() { echo "== $* ($(( $(date +%s) - t0 )) s in)"; }
scripts/install-deps.sh

# Both compilers' warnings fail the build (scripts/build.sh).
KESTRIN_WARNINGS_FAIL=1
export KESTRIN_WARNINGS_FAIL

# The end-to-end tests mostly wait on the simulated reader and the broker, so
# two run at a time even on two cores.
jobs="${KESTRIN_TEST_JOBS:-2}"

stage "build and test"
scripts/build-gcc.sh build
ctest --test-dir build -j"$jobs" --output-on-failure

# Clang for the sanitizer build: it compiles unoptimised code about twice as
# fast as GCC, and its warnings are a second opinion.
stage "build and test under the sanitizers"
CXX=clang++ scripts/build.sh build-asan -DKESTRIN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
ctest --test-dir build-asan -j"$jobs" --output-on-failure

stage "fuzz the exchange"
CXX=clang++ scripts/build.sh build-fuzz -DKESTRIN_FUZZ=ON
scripts/fuzz.sh build-fuzz

stage "a fuzzer finding fails the fuzz step"
tests/fuzz/fuzz_script_test.sh build-fuzz
stage "all tests passed"
