#!/bin/sh
# Configures and builds into build/ (or $1 with extra CMake arguments after it).
# KESTRIN_BUILD_TARGETS="a b" builds only those targets (and what they need).
set -eu
cd "$(dirname "$0")/.."
dir="${1:-build}"
# Compiler-cache entries keyed by paths relative to the checkout, so that a
# second clone of the repository on the same machine reuses them.
CCACHE_BASEDIR="$(pwd)"
# The test programs share a precompiled header; these let ccache cache them.
CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
export CCACHE_BASEDIR CCACHE_SLOPPINESS
[ $# -gt 0 ] && shift
cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
targets=""
for t in ${KESTRIN_BUILD_TARGETS:-}; do targets="$targets --target $t"; done
# shellcheck disable=SC2086
cmake --build "$dir" -j"$(nproc)" $targets
