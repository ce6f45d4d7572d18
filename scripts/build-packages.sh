#!/bin/sh
# Builds the binary packages kestrin, kestrin-tools and kestrin-sim from this
# checkout (its committed and uncommitted files, build folders left out) into
# OUT (default build-deb/): scripts/build-packages.sh [--arch ARCH] [OUT]
# Then: apt-get install ./build-deb/*.deb
#
# --arch ARCH (arm64, say) cross-builds them for ARCH with Debian's multiarch:
# scripts/install-deps.sh --arch ARCH adds the architecture, the cross
# compiler and the ARCH development packages (many: best in a root of its own,
# see docs/development.md), and dpkg-buildpackage -a ARCH builds with Qt's
# host tools of this machine. The packages go to OUT (default build-deb-ARCH/).
set -eu
cd "$(dirname "$0")/.."
arch=""
if [ "${1:-}" = "--arch" ]; then
  arch=${2:?build-packages: --arch needs an architecture, arm64 for instance}
  shift 2
  [ "$arch" = "$(dpkg --print-architecture)" ] && arch=""
fi
default_out=build-deb${arch:+-$arch}
out=$(mkdir -p "${1:-$default_out}" && cd "${1:-$default_out}" && pwd)
if [ -n "$arch" ]; then
  scripts/install-deps.sh --arch "$arch"
else
  scripts/install-deps.sh
fi

version=$(dpkg-parsechangelog -S Version)
project=$(sed -n 's/^project(KestrinTools VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ "$version" = "$project" ] || {
  echo "build-packages: debian/changelog says $version, CMakeLists.txt $project: add a changelog entry" >&2
  exit 1
}

# dpkg-buildpackage writes next to the source folder: build in a copy under OUT.
work="$out/src"
rm -rf "$work" && mkdir -p "$work/kestrin-tools"
if git rev-parse --git-dir >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard | xargs -0 sh -c \
    'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh | tar --null -T - -cf - | tar -C "$work/kestrin-tools" -xf -
else
  tar --exclude='./build*' --exclude=./.git -cf - . | tar -C "$work/kestrin-tools" -xf -
fi

# The compiler cache of the user who builds, not the build's private HOME.
if command -v ccache >/dev/null; then
  CCACHE_DIR=${CCACHE_DIR:-$(ccache -k cache_dir)}
  CCACHE_BASEDIR="$work/kestrin-tools"
  # As scripts/build.sh, so that objects of scripts/build-gcc.sh are reused.
  CCACHE_NOHASHDIR=1
  CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
  export CCACHE_DIR CCACHE_BASEDIR CCACHE_NOHASHDIR CCACHE_SLOPPINESS
fi

start=$(date +%s)
# A cross build runs no tests (the packages' tests run from scripts/run-tests.sh anyway).
if [ -n "$arch" ]; then export DEB_BUILD_OPTIONS="nocheck${DEB_BUILD_OPTIONS:+ $DEB_BUILD_OPTIONS}"; fi
(cd "$work/kestrin-tools" && dpkg-buildpackage -b -us -uc ${arch:+-a "$arch" -Pcross,nocheck} -j"$(nproc)") > "$out/build.log" 2>&1 || {
  tail -n 40 "$out/build.log" >&2
  echo "build-packages: the build failed, whole log: $out/build.log" >&2
  exit 1
}
# The debugging symbols apart, so that apt-get install ./build-deb/*.deb
# installs the programs only.
rm -rf "$out"/*.deb "$out/dbgsym"
mkdir -p "$out/dbgsym"
mv "$work"/*-dbgsym_*.deb "$out/dbgsym/" 2>/dev/null || true
mv "$work"/*.deb "$out/"
rm -rf "$work"
echo "build-packages: $(cd "$out" && ls ./*.deb | tr '\n' ' ')in $out, debugging symbols in $out/dbgsym ($(( $(date +%s) - start )) s)"
