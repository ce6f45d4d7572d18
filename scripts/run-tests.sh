#!/bin/sh
# Installs what is missing, builds, and runs every test: the normal build, the
# same tests under AddressSanitizer + UndefinedBehaviorSanitizer, and the
# exchange fuzzer for a bounded time (KESTRIN_FUZZ_SECONDS, default 60).
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh

echo "== build and test"
scripts/build.sh build
ctest --test-dir build --output-on-failure

echo "== build and test under the sanitizers"
scripts/build.sh build-asan -DKESTRIN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
ctest --test-dir build-asan --output-on-failure

echo "== fuzz the exchange"
CXX=clang++ scripts/build.sh build-fuzz -DKESTRIN_FUZZ=ON
corpus="$(mktemp -d)"
trap 'rm -rf "$corpus"' EXIT
build-fuzz/bin/transact_fuzz -max_total_time="${KESTRIN_FUZZ_SECONDS:-60}" -print_final_stats=1 \
  -artifact_prefix=build-fuzz/ "$corpus" 2>&1 | tail -n 12
echo "== all tests passed"
