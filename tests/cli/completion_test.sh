#!/bin/bash
# The bash completion of kestrin: commands, subcommands, options and values.
# Usage: completion_test.sh COMPLETION_FILE KESTRIN
# The completion asks the program for the words after set and get: the
# kestrin given comes first on the PATH.
set -u
PATH="$(dirname "$2"):$PATH"
source "$1"
status=0
expect() {  # expect "WORDS..." "WANTED COMPLETIONS"
  read -r -a COMP_WORDS <<< "$1"
  [[ $1 == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _kestrin
  if [[ "${COMPREPLY[*]}" != "$2" ]]; then
    echo "completing '$1': got '${COMPREPLY[*]}', want '$2'"
    status=1
  fi
}
expect "kestrin " "ports scan info read site set get reset factory --help --version"
# The words after set and get are the program's: a new setting changes no
# line here. Only set's words follow set ("reset" is a command of its own).
expect "kestrin set r" "rssi"
expect "kestrin set ch" "channel"
expect "kestrin get r" "rssi"
expect "kestrin get e" "exciter"
expect "kestrin read --f" "--format"
expect "kestrin read --format j" "jsonl"
expect "kestrin read --j" ""
expect "kestrin read --ev" "--events"
expect "kestrin read --events --absent-after " ""
expect "kestrin read --events --mqtt-e" "--mqtt-events-only"
expect "kestrin info --speed 384" "38400,n,8,1 38400,e,8,1"
expect "kestrin set speed 1152" "115200,n,8,1 115200,e,8,1"
expect "kestrin scan --no" "--no-save"
expect "kestrin scan --all --w" "--write-conf"
expect "kestrin set gain 3 --tr" "--trace"
expect "kestrin get rssi --vi" "--via"
expect "kestrin info --via " ""
expect "kestrin factory --vi" ""
expect "kestrin site --pa" "--password-file"
expect "kestrin site --http " ""
[ $status -eq 0 ] && echo "completion: every case completes as expected"
exit $status
