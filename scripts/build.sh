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
# The build folder's own path is not part of a compilation's identity (the
# debugging information names files relative to the checkout, by
# -ffile-prefix-map), so the package build reuses these objects.
CCACHE_NOHASHDIR=1
export CCACHE_BASEDIR CCACHE_SLOPPINESS CCACHE_NOHASHDIR
[ $# -gt 0 ] && shift
cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
targets=""
for t in ${KESTRIN_BUILD_TARGETS:-}; do targets="$targets --target $t"; done
# KESTRIN_WARNINGS_FAIL=1 (the test command sets it): a compiler warning fails
# the build. Read from the build's output, not made an error by a flag, so the
# compile flags stay those of the package build and its objects are shared
# (the compiler cache repeats a cached compilation's warnings).
log=$(mktemp)
trap 'rm -f "$log" "$log.rc"' EXIT
# shellcheck disable=SC2086
{ cmake --build "$dir" -j"$(nproc)" $targets; echo $? >"$log.rc"; } 2>&1 | tee "$log"
rc=$(cat "$log.rc")
[ "$rc" -eq 0 ] || exit "$rc"
if [ "${KESTRIN_WARNINGS_FAIL:-}" = 1 ] && grep -q "warning:" "$log"; then
  echo "build: $(grep -c "warning:" "$log") compiler warnings in $dir; warnings fail this build (KESTRIN_WARNINGS_FAIL=1)" >&2
  exit 1
fi
