#!/bin/sh
# man-options.sh KESTRIN PAGE.scd: the commands and options that kestrin(1)
# documents are the ones `kestrin --help` and every `kestrin COMMAND --help`
# list, command by command. Prints each difference and fails on any.
#
# In the page, a command's line in COMMANDS names its options (*--name*), or
# a set of them such as _READER OPTIONS_, which a paragraph "_READER OPTIONS_
# are ..." in OPTIONS lists; every option has its own entry in OPTIONS.
set -eu
kestrin=$1
page=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Options of a --help text: the names in the first column ("  -h,--help",
# "  --port N:INT ..."), --help left out; a flag's default value in braces
# ("--mqtt-discovery{homeassistant}") is not part of its name.
help_options() {
  sed -n 's/^  \(-[^ ]*\).*/\1/p' | sed 's/{[^}]*}$//' | tr ',' '\n' | grep '^--' | grep -vx -- '--help' || true
}
# Subcommands of a --help text.
help_commands() {
  sed -n '/^Subcommands:/,/^$/s/^  \([a-z][a-z0-9-]*\) .*/\1/p'
}

# What kestrin says, as "COMMAND<TAB>OPTION" lines (OPTION "-" for none).
# MAN_OPTIONS_CACHE=DIR keeps it there for further runs against other pages.
cache=${MAN_OPTIONS_CACHE:-}
if [ -n "$cache" ] && [ -f "$cache/program" ]; then
  cp "$cache/program" "$cache/program-top" "$tmp/"
else
  "$kestrin" --help > "$tmp/top"
  for cmd in $(help_commands < "$tmp/top"); do
    "$kestrin" "$cmd" --help > "$tmp/cmd"
    subs=$(help_commands < "$tmp/cmd")
    if [ -z "$subs" ]; then
      leaves="$cmd"
    else
      leaves=$(for s in $subs; do echo "$cmd $s"; done)
    fi
    echo "$leaves" | while read -r leaf; do
      # shellcheck disable=SC2086
      opts=$("$kestrin" $leaf --help | help_options)
      printf '%s\t-\n' "$leaf"
      for o in $opts; do printf '%s\t%s\n' "$leaf" "$o"; done
    done
  done | sort -u > "$tmp/program"
  help_options < "$tmp/top" | sed 's/^/(kestrin)\t/' | sort -u > "$tmp/program-top"
  if [ -n "$cache" ]; then mkdir -p "$cache" && cp "$tmp/program" "$tmp/program-top" "$cache/"; fi
fi

# What the page says.
awk -v OFS='\t' '
  function options(line, out,   s) {
    s = line
    while (match(s, /\*--[a-z0-9-]+\*/)) { out[substr(s, RSTART + 1, RLENGTH - 2)] = 1; s = substr(s, RSTART + RLENGTH) }
  }
  /^# / { section = $0; next }
  section == "# OPTIONS" && /^_[A-Z]+ OPTIONS_ are/ { match($0, /^_[A-Z]+ OPTIONS_/); set = substr($0, 1, RLENGTH) }
  set != "" {
    delete own; options($0, own)
    for (o in own) inSet[set, o] = 1
    if ($0 ~ /^$/) set = ""
    next
  }
  section == "# COMMANDS" && /^\*[a-z]/ {
    match($0, /^\*[a-z][a-z ]*\*/); cmd = substr($0, 2, RLENGTH - 2)
    commands[cmd] = 1
    delete own; options($0, own)
    for (o in own) print cmd, o
    s = $0
    while (match(s, /_[A-Z]+ OPTIONS_/)) { uses[cmd, substr(s, RSTART, RLENGTH)] = 1; s = substr(s, RSTART + RLENGTH) }
  }
  section == "# OPTIONS" && /^\*-/ { documented[$0] = 1 }
  END {
    for (c in commands) print c, "-"
    for (k in inSet) {
      split(k, so, SUBSEP)
      for (c in commands) if ((c, so[1]) in uses) print c, so[2]
    }
    for (d in documented) {
      s = d
      while (match(s, /\*--[a-z0-9-]+\*/)) { print "(entry)", substr(s, RSTART + 1, RLENGTH - 2); s = substr(s, RSTART + RLENGTH) }
    }
  }' "$page" > "$tmp/all"
grep -v '^(entry)' "$tmp/all" | sort -u > "$tmp/page"
grep '^(entry)' "$tmp/all" | cut -f2 | grep -vx -- '--help' | sort -u > "$tmp/page-entries"
{ cut -f2 "$tmp/program" "$tmp/program-top" | grep -vx -- '-'; } | sort -u > "$tmp/program-entries"

status=0
report() {  # report WHAT FILE-OF-PROGRAM FILE-OF-PAGE
  comm -23 "$2" "$3" | sed "s/^/$1: in kestrin --help, not in $(basename "$page"): /" | tr '\t' ' '
  comm -13 "$2" "$3" | sed "s/^/$1: in $(basename "$page"), not in kestrin --help: /" | tr '\t' ' '
  [ -z "$(comm -3 "$2" "$3")" ]
}
report "commands and their options" "$tmp/program" "$tmp/page" >&2 || status=1
report "entries under OPTIONS" "$tmp/program-entries" "$tmp/page-entries" >&2 || status=1
[ "$status" = 0 ] && echo "man-options: $(wc -l < "$tmp/page") command and option pairs of $(basename "$page") match kestrin --help"
exit "$status"
