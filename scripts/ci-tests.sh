#!/bin/sh
# CI's work on the machine it runs on: the README's test command
# (scripts/run-tests.sh) and, beside it, the package checks without the
# install test (scripts/package-test.sh OUT), started once the tests' GCC
# build is done: that build has the package build's flags, so the package
# build takes its objects from the compiler cache. The package build runs at
# the lowest priority: it takes the processor time that the builds and tests
# leave, and gives way to everything else, so the tests' timing is as without
# it.
#   scripts/ci-tests.sh [OUT]          OUT: where the packages go (build-deb/)
set -u
cd "$(dirname "$0")/.."
out=${1:-build-deb}
KESTRIN_AFTER_BUILD="KESTRIN_SKIP_INSTALL_TEST=1 scripts/package-test.sh '$out'" exec scripts/run-tests.sh
