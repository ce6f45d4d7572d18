#!/bin/sh
# Start-up of kestrin-tools on the offscreen platform: the time from process
# start to the window shown and painted, and the resident memory at that
# moment, over N runs (default 10). Prints each run, then the median and the
# largest resident size.
#
#   bench/startup.sh [path/to/kestrin-tools] [runs] [English|ChineseGB|ChineseBIG5]
#
# The program reports the moment itself when KESTRIN_STARTUP_PROBE=1 (one
# line "shown realtime_ns=... rss_kb=..." on stderr) and then leaves by its
# Exit button; the time is taken from just before the start to that moment.
set -eu
cd "$(dirname "$0")/.."
bin="${1:-build/bin/kestrin-tools}"
runs="${2:-10}"
language="${3:-English}"
[ -x "$bin" ] || { echo "no program at $bin (build first, or give its path)" >&2; exit 1; }

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/Tolvane"
printf '[General]\nLanguageFlag=%s\n' "$language" > "$home/Tolvane/Kestrin_Tools.conf"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
export XDG_CONFIG_HOME="$home" XDG_RUNTIME_DIR="$home" KESTRIN_STARTUP_PROBE=1

# One run first, untimed: the file cache and the font cache are warm after it,
# as they are on an operator's machine.
"$bin" 2>/dev/null || true

i=0
results=""
while [ "$i" -lt "$runs" ]; do
  i=$((i + 1))
  start=$(date +%s%N)
  line=$("$bin" 2>&1 >/dev/null | grep '^shown ') || { echo "run $i: no report" >&2; exit 1; }
  shown=$(echo "$line" | sed 's/.*realtime_ns=\([0-9]*\).*/\1/')
  rss=$(echo "$line" | sed 's/.*rss_kb=\([0-9-]*\).*/\1/')
  ms=$(( (shown - start) / 1000 ))
  printf 'run %2d: %4d.%03d ms to the window, %6d kB resident\n' "$i" $((ms / 1000)) $((ms % 1000)) "$rss"
  results="$results$ms $rss
"
done

printf '%s' "$results" | sort -n | awk -v n="$runs" -v lang="$language" '
  { t[NR] = $1; if ($2 > rss) rss = $2 }
  END {
    m = (n % 2) ? t[(n + 1) / 2] : (t[n / 2] + t[n / 2 + 1]) / 2
    printf "median %.1f ms to the window shown (%d runs, %s), largest resident size %.1f MB\n", m / 1000, n, lang, rss / 1024
  }'
