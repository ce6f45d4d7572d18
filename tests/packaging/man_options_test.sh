#!/bin/sh
# kestrin(1) against the program: the page as it is matches, and the check
# notices a page that has fallen behind the program or gone beyond it.
#   man_options_test.sh KESTRIN PAGE.scd CHECK
set -eu
kestrin=$1 page=$2 check=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The program's side is read once, then compared with each page.
MAN_OPTIONS_CACHE=$tmp/program
export MAN_OPTIONS_CACHE
fails=0
expect_fail() {  # expect_fail WHAT PATTERN: the check fails on tmp/page.scd naming PATTERN
  if sh "$check" "$kestrin" "$tmp/page.scd" > "$tmp/out" 2>&1; then
    echo "FAIL: $1: the check passed"; fails=$((fails + 1))
  elif ! grep -q -- "$2" "$tmp/out"; then
    echo "FAIL: $1: the check did not name '$2':"; cat "$tmp/out"; fails=$((fails + 1))
  fi
}

sh "$check" "$kestrin" "$page" || { echo "FAIL: kestrin(1) differs from kestrin --help"; exit 1; }

# An option the program has and the page leaves out of a command's line.
sed 's/ \[\*--unique\*\]//' "$page" > "$tmp/page.scd"
expect_fail "read without --unique on its line" "read --unique"
# An option of the reader options that the page no longer lists.
sed '/^\*--config\* _FILE_, \*--json\*/s/ \*--trace\* and/ and/' "$page" > "$tmp/page.scd"
expect_fail "--trace gone from the reader options" "info --trace"
# The same for a second set of options.
sed '/^_VIA OPTIONS_ are/s/ \*--timeout\*//' "$page" > "$tmp/page.scd"
expect_fail "--timeout gone from the via options" "get rssi --timeout"
# An option the page documents that the program does not have.
sed 's/^\*scan\* \[_READER OPTIONS_\] \[\*--no-save\*\]/*scan* [_READER OPTIONS_] [*--no-save*] [*--slow*]/' \
  "$page" > "$tmp/page.scd"
expect_fail "scan --slow" "scan --slow"
# A command the page lacks.
sed '/^\*reset\* /d' "$page" > "$tmp/page.scd"
expect_fail "no reset" "reset -"
# An option without its entry under OPTIONS.
sed '/^\*--unique\*$/d' "$page" > "$tmp/page.scd"
expect_fail "no entry for --unique" "entries under OPTIONS: in kestrin --help, not in page.scd: --unique"

[ "$fails" = 0 ] && echo "man_options_test: passed"
exit "$fails"
