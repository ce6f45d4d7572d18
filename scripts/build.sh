#!/bin/sh
# Configures and builds into build/ (or $1 with extra CMake arguments after it).
set -eu
cd "$(dirname "$0")/.."
dir="${1:-build}"
# Compiler-cache entries keyed by paths relative to the checkout, so that a
# second clone of the repository on the same machine reuses them.
CCACHE_BASEDIR="$(pwd)"
export CCACHE_BASEDIR
[ $# -gt 0 ] && shift
cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
