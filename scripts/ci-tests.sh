#!/bin/sh
# CI's work on the machine it runs on: the README's test command
# (scripts/run-tests.sh) and, beside it, the package checks without the
# install test (scripts/package-test.sh OUT), after the GCC build whose
# objects it reuses (scripts/build-gcc.sh). The package build runs at the
# lowest priority: it takes the processor time that the tests leave (while
# they wait on the simulated readers and the broker), and gives way to
# everything else, so the tests' timing is as without it.
#   scripts/ci-tests.sh [OUT]          OUT: where the packages go (build-deb/)
set -u
cd "$(dirname "$0")/.."
out=${1:-build-deb}
scripts/install-deps.sh || exit $?
# The tests' GCC build first: it has the package build's flags, so the
# package build then takes its objects from the compiler cache.
KESTRIN_WARNINGS_FAIL=1 scripts/build-gcc.sh build || exit $?
log=$(mktemp)
trap 'rm -f "$log"' EXIT
KESTRIN_SKIP_INSTALL_TEST=1 nice -n 19 scripts/package-test.sh "$out" >"$log" 2>&1 &
packaging=$!
scripts/run-tests.sh
tests=$?
wait "$packaging"
packages=$?
echo "== package checks (beside the tests)"
cat "$log"
[ "$tests" -ne 0 ] && exit "$tests"
exit "$packages"
