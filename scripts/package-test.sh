#!/bin/sh
# What CI checks of the packages: builds them (scripts/build-packages.sh) into
# OUT (default build-deb/), runs lintian on them (an error or a warning that
# no debian/*.lintian-overrides explains fails), validates the desktop
# entry, the AppStream metainfo, the icons and the manual pages as the
# packages hold them, and installs them into a fresh Debian 12 root
# (packaging/tests/install-test.sh).
#   scripts/package-test.sh [OUT]
# The fresh root needs root and scripts/fresh-root.sh (FRESH_ROOT=SCRIPT for
# another script with its interface); without them that part is skipped.
set -eu
cd "$(dirname "$0")/.."
out=${1:-build-deb}
t0=$(date +%s)
say() { echo "package-test: $* ($(( $(date +%s) - t0 )) s)"; }

scripts/build-packages.sh "$out"
say "built"

find "$out" -maxdepth 2 -name "*.deb" -exec lintian --fail-on error,warning {} +
say "lintian: no error or warning"

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
for deb in "$out"/*.deb; do dpkg-deb -x "$deb" "$tree"; done
desktop-file-validate "$tree"/usr/share/applications/*.desktop
appstreamcli validate --no-net --pedantic "$tree"/usr/share/metainfo/*.metainfo.xml
for size in 16 22 24 32 48 64 128 256; do
  png="$tree/usr/share/icons/hicolor/${size}x$size/apps/kestrin-tools.png"
  file -b "$png" 2>/dev/null | grep -q "PNG image data, $size x $size" || { echo "package-test: no $size px icon" >&2; exit 1; }
done
for page in kestrin.1 kestrin-tools.1 kestrin-sim.1 kestrin-read@.service.8; do
  section=${page##*.}
  f="$tree/usr/share/man/man$section/$page.gz"
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$f" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "package-test: man -l $page: $warnings" >&2; exit 1; }
done
say "desktop entry, metainfo, icons and manual pages valid"

# Every link of an installed document leads to an installed file.
[ -f "$tree/usr/share/doc/kestrin/README.md" ] || { echo "package-test: no /usr/share/doc/kestrin/README.md" >&2; exit 1; }
broken=""
for doc in $(find "$tree/usr/share/doc" -name "*.md"); do
  for target in $(grep -o '](\([^)]*\))' "$doc" | sed 's/^](\(.*\))$/\1/; s/#.*//' | grep -v -E '^$|^[a-z]+:'); do
    [ -e "$(dirname "$doc")/$target" ] || broken="$broken ${doc#"$tree"} -> $target"
  done
done
[ -z "$broken" ] || { echo "package-test: links to files the packages do not install:$broken" >&2; exit 1; }
say "the installed documents link only to installed files"

# The window's test driver for the install test (not in any package).
cmake -S packaging/tests/scan-driver -B build-scan-driver -G Ninja >/dev/null
cmake --build build-scan-driver >/dev/null
cp build-scan-driver/kestrin-scan-driver.so "$out/"

fresh=${FRESH_ROOT:-scripts/fresh-root.sh}
if [ -n "${KESTRIN_SKIP_INSTALL_TEST:-}" ]; then
  say "the install test is left to the caller (KESTRIN_SKIP_INSTALL_TEST)"
  exit 0
fi
if [ "$(id -u)" != 0 ] || [ ! -x "$fresh" ]; then
  say "skipped: the install test in a fresh root (needs root and $fresh)"
  exit 0
fi
FRESH_EXTRA="$out" "$fresh" -- 'sh packaging/tests/install-test.sh /srv/extra'
say "passed"
