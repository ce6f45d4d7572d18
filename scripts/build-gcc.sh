#!/bin/sh
# Builds build/ (or $1) with GCC and the compile flags of the Debian package
# build (dpkg-buildflags with the hardening of debian/rules, CMake's build type
# None, as debhelper configures it), so that the package build
# (scripts/build-packages.sh) finds every object of the programs in the
# compiler cache instead of compiling them a second time.
set -eu
cd "$(dirname "$0")/.."
dir="${1:-build}"
flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
# debhelper builds with LC_ALL=C.UTF-8, and the compiler cache tells
# compilations apart by the locale (it changes the compiler's messages).
LC_ALL=C.UTF-8
export LC_ALL
# debhelper appends CPPFLAGS to CMake's compile flags (CMake reads no CPPFLAGS).
exec scripts/build.sh "$dir" -DCMAKE_BUILD_TYPE=None \
  "-DCMAKE_CXX_FLAGS=$(flags CXXFLAGS) $(flags CPPFLAGS)" \
  "-DCMAKE_EXE_LINKER_FLAGS=$(flags LDFLAGS)" "-DCMAKE_SHARED_LINKER_FLAGS=$(flags LDFLAGS)"
