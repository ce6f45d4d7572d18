#!/bin/sh
# exit-codes.sh KESTRIN REQUEST.h [--usage FILE]... DOC...
# The exit codes that `kestrin --help` and each DOC state are the ones the
# code defines (the enum Exit of REQUEST.h), each with the meaning the code
# gives it: every code there and no other, once each, and each entry saying
# the first clause of the code's comment ("the scan found no reader").
#
# A DOC states them as a Markdown table headed "| code | meaning |", or as a
# manual page's EXIT STATUS section (*N* and its text below). A file given
# with --usage names one code alone, the usage error's (a service that does
# not restart on it): its "exit status N" and RestartPreventExitStatus=N must
# be that code. Prints each difference and fails on any.
set -eu
kestrin=$1
header=$2
shift 2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The code's side: "N<TAB>first clause of the comment", from
#   kName = N,  // first clause; more
awk '
  /^enum Exit[ :]/ { inside = 1; next }
  inside && /^};/ { inside = 0 }
  inside && /^ *k[A-Za-z]+ *= *[0-9]+ *,/ {
    line = $0
    sub(/^ *k[A-Za-z]+ *= */, "", line); n = line; sub(/ *,.*/, "", n)
    text = ""
    if (match(line, /\/\/ */)) { text = substr(line, RSTART + RLENGTH); sub(/;.*/, "", text) }
    print n "\t" tolower(text)
  }' "$header" > "$tmp/code"
if [ ! -s "$tmp/code" ]; then
  echo "exit-codes: no enum Exit in $header" >&2
  exit 1
fi
if awk -F'\t' '$2 == ""' "$tmp/code" | grep -q .; then
  awk -F'\t' '$2 == "" { print "exit-codes: exit code " $1 " in '"$header"' has no comment to name it" }' \
    "$tmp/code" >&2
  exit 1
fi
usage=$(grep -i 'usage error' "$tmp/code" | cut -f1)

# A statement's text as compared: lower case, without markup, one space.
# The number before the first tab is kept apart.
normalise() {
  sed 's/\t/\n/' | tr 'A-Z\t' 'a-z ' | sed 's/[*_`]//g; s/  */ /g; s/^ //; s/ $//' | paste - -
}

# "N<TAB>text" of each kind of document, on standard output.
from_help() {
  awk '
    /^Exit codes:/ { inside = 1; next }
    inside && /^  [0-9]+  / { if (n != "") print n "\t" text; n = $1; text = $0; sub(/^  [0-9]+  /, "", text); next }
    inside && /^     / && n != "" { t = $0; sub(/^ +/, "", t); text = text " " t; next }
    inside { if (n != "") print n "\t" text; n = ""; inside = 0 }
    END { if (n != "") print n "\t" text }'
}
from_markdown() {
  awk '
    /^\| *code *\| *meaning *\|/ { inside = 1; next }
    inside && /^\|[-| ]*$/ { next }
    inside && /^\| *[0-9]+ *\|/ {
      line = $0; sub(/^\| */, "", line); n = line; sub(/ *\|.*/, "", n)
      sub(/^[0-9]+ *\| */, "", line); sub(/ *\| *$/, "", line)
      print n "\t" line; next
    }
    { inside = 0 }' "$1"
}
from_manual() {
  awk '
    /^# / { inside = ($0 == "# EXIT STATUS"); if (n != "") print n "\t" text; n = ""; next }
    inside && /^\*[0-9]+\*$/ { if (n != "") print n "\t" text; n = substr($0, 2, length($0) - 2); text = ""; next }
    inside && /^\t/ && n != "" { t = $0; sub(/^\t/, "", t); text = text " " t; next }
    inside && /^$/ { if (n != "") print n "\t" text; n = ""; next }
    END { if (n != "") print n "\t" text }' "$1"
}

status=0
# compare NAME FILE: FILE holds "N<TAB>text" as NAME states them.
compare() {
  if [ ! -s "$2" ]; then
    echo "exit-codes: $1 states no exit codes (a table headed \"| code | meaning |\", an EXIT STATUS section)" >&2
    status=1
    return
  fi
  normalise < "$2" | awk -F'\t' -v name="$1" '
    FNR == NR { meaning[$1] = $2; order[++codes] = $1; next }
    { if ($1 in text) print "exit-codes: " name ": states exit code " $1 " more than once"; text[$1] = $2 }
    END {
      for (i = 1; i <= codes; i++) {
        n = order[i]
        if (!(n in text)) print "exit-codes: " name ": leaves out exit code " n " (" meaning[n] ")"
        else if (index(text[n], meaning[n]) == 0)
          print "exit-codes: " name ": exit code " n " does not say \"" meaning[n] "\": " text[n]
      }
      for (n in text)
        if (!(n in meaning)) print "exit-codes: " name ": states exit code " n ", which the program does not have"
    }' "$tmp/code" - > "$tmp/out"
  if [ -s "$tmp/out" ]; then cat "$tmp/out" >&2; status=1; fi
}

"$kestrin" --help | from_help > "$tmp/help"
compare "kestrin --help" "$tmp/help"
checked=1
while [ $# -gt 0 ]; do
  if [ "$1" = --usage ]; then
    file=$2
    shift 2
    named=$(grep -oiE 'exit status [0-9]+|RestartPreventExitStatus=[0-9 ]+' "$file" | grep -oE '[0-9]+' || true)
    if [ -z "$named" ]; then
      echo "exit-codes: $(basename "$file") names no exit status" >&2
      status=1
    fi
    for n in $named; do
      [ "$n" = "$usage" ] ||
        { echo "exit-codes: $(basename "$file"): exit status $n is not the usage error's ($usage)" >&2; status=1; }
    done
  else
    case "$1" in
      *.md) from_markdown "$1" > "$tmp/doc" ;;
      *.scd) from_manual "$1" > "$tmp/doc" ;;
      *) echo "exit-codes: $1: neither Markdown (.md) nor a manual page (.scd)" >&2; exit 2 ;;
    esac
    compare "$(basename "$1")" "$tmp/doc"
    shift
  fi
  checked=$((checked + 1))
done
[ "$status" = 0 ] && echo "exit-codes: $(wc -l < "$tmp/code") exit codes of $(basename "$header") match in $checked places"
exit "$status"
