#!/bin/sh
# The exit codes that README, kestrin(1), kestrin --help and the service state
# against the code's: the files as they are match, and the check notices a
# statement that has fallen behind the code or gone beyond it.
#   exit_codes_test.sh KESTRIN SOURCE_DIR CHECK
set -eu
kestrin=$1 src=$2 check=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
header=$src/cli/request.h readme=$src/README.md page=$src/packaging/man/kestrin.1.scd
unit=$src/packaging/kestrin-read@.service unit_page=$src/packaging/man/kestrin-read@.service.8.scd

fails=0
# expect_fail WHAT PATTERN ARG...: the check, run with ARG..., fails naming PATTERN.
expect_fail() {
  what=$1 pattern=$2
  shift 2
  if sh "$check" "$@" > "$tmp/out" 2>&1; then
    echo "FAIL: $what: the check passed"; fails=$((fails + 1))
  elif ! grep -q -- "$pattern" "$tmp/out"; then
    echo "FAIL: $what: the check did not name '$pattern':"; cat "$tmp/out"; fails=$((fails + 1))
  fi
}

sh "$check" "$kestrin" "$header" --usage "$unit" --usage "$unit_page" "$readme" "$page" ||
  { echo "FAIL: the exit codes stated differ from the code's"; exit 1; }

# The planted faults are in the files: the program's --help is read once.
"$kestrin" --help > "$tmp/help"
printf '#!/bin/sh\ncat "%s"\n' "$tmp/help" > "$tmp/kestrin"
chmod +x "$tmp/kestrin"
real=$kestrin kestrin=$tmp/kestrin
mkdir "$tmp/doc"
# README's table without the scan's code.
sed '/^| 4 |/d' "$readme" > "$tmp/doc/README.md"
expect_fail "README without 4" "README.md: leaves out exit code 4 (the scan found no reader)" \
  "$kestrin" "$header" "$tmp/doc/README.md"
# README whose table lost its heading: it no longer states any.
sed 's/^| code | meaning |$/| exit | meaning |/' "$readme" > "$tmp/doc/README.md"
expect_fail "README's table unheaded" "README.md states no exit codes" "$kestrin" "$header" "$tmp/doc/README.md"
# The manual page with a code the program does not have.
sed 's/^# EXIT STATUS$/&\n\n*9*\n\tThe broker went away./' "$page" > "$tmp/doc/kestrin.1.scd"
expect_fail "kestrin(1) with 9" "kestrin.1.scd: states exit code 9, which the program does not have" \
  "$kestrin" "$header" "$tmp/doc/kestrin.1.scd"
# The manual page with 3 and 4 swapped.
sed '/^# EXIT STATUS$/,/^# /{s/^\*3\*$/*x*/; s/^\*4\*$/*3*/; s/^\*x\*$/*4*/}' "$page" > "$tmp/doc/kestrin.1.scd"
expect_fail "kestrin(1) with 3 and 4 swapped" 'kestrin.1.scd: exit code 3 does not say "the port could not be opened"' \
  "$kestrin" "$header" "$tmp/doc/kestrin.1.scd"
# A code added to the program that no statement has caught up with.
sed 's|^  kNotFound = 4, .*|&\n  kBrokerGone = 9,  // the broker went away|' "$header" > "$tmp/request.h"
expect_fail "a new code in the program" "kestrin --help: leaves out exit code 9 (the broker went away)" \
  "$kestrin" "$tmp/request.h" "$readme"
expect_fail "a new code in the program" "kestrin.1.scd: leaves out exit code 9" "$kestrin" "$tmp/request.h" "$page"
# --help that has lost a code.
printf '#!/bin/sh\n"%s" "$@" | grep -v "^  4  "\n' "$real" > "$tmp/kestrin-without-4"
chmod +x "$tmp/kestrin-without-4"
expect_fail "--help without 4" "kestrin --help: leaves out exit code 4" "$tmp/kestrin-without-4" "$header" "$readme"
# A service that would not restart after a port that did not open.
sed 's/^RestartPreventExitStatus=.*/RestartPreventExitStatus=3/' "$unit" > "$tmp/doc/kestrin-read@.service"
expect_fail "the unit's restart" "kestrin-read@.service: exit status 3 is not the usage error's (2)" \
  "$kestrin" "$header" --usage "$tmp/doc/kestrin-read@.service"

[ "$fails" = 0 ] && echo "exit_codes_test: passed"
exit "$fails"
