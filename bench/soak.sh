#!/bin/sh
# A soak of the real window: tag reading from kestrin-sim for MINUTES
# (default 30), with the simulated reader vanishing and coming back once a
# minute, while resident memory, open descriptors and CPU time of the window's
# process are sampled every 10 s from /proc.
#
#   bench/soak.sh [MINUTES] [BUILD_DIR]
#
# The window is build/bin/soak_window: the program as shipped plus a driver that
# clicks "Scan Reader" and then "Read TAG" once the window is up. It runs
# offscreen with its own settings file, whose [Ports] group maps COM1 to the
# simulator's link. In minute k the simulator is stopped at second 33 (by its
# process id) and a new one started on the same link at second 36; by second 55
# its log must show tag polls again ("reading resumed").
#
# Prints one line per sample, one per return of the reader, then the summary:
# resident growth after the first minute, descriptor counts, returns with
# reading resumed, and CPU use of the window (per cent of one core).
set -eu
cd "$(dirname "$0")/.."
minutes="${1:-30}"
bin="${2:-build}/bin"
for p in soak_window kestrin-sim; do
  [ -x "$bin/$p" ] || { echo "no $bin/$p (build first)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrin-soak.XXXXXX")
sim_pid=""
win_pid=""
cleanup() {
  [ -n "$win_pid" ] && kill "$win_pid" 2>/dev/null || true
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Private copies: a rebuild during the soak does not change what runs.
cp "$bin/soak_window" "$bin/kestrin-sim" "$work/"
mkdir -p "$work/config/Tolvane"
printf '[General]\nScanCommNo=1\n\n[Ports]\nCOM1=%s\n' "$work/com1" > "$work/config/Tolvane/Kestrin_Tools.conf"

returns=0
start_sim() {
  returns=$((returns + 1))
  "$work/kestrin-sim" --link "$work/com1" --log "$work/sim-$returns.log" > /dev/null &
  sim_pid=$!
  i=0
  while [ ! -e "$work/com1" ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
}
stop_sim() {
  kill "$sim_pid"
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=""
}
polls() { grep -c ' A00F ' "$work/sim-$1.log" 2>/dev/null || true; }

start_sim
QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work" \
  "$work/soak_window" 2> "$work/window.log" &
win_pid=$!

tck=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$win_pid/stat"; }
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$win_pid/status"; }
fds() { ls "/proc/$win_pid/fd" | wc -l; }

t0=$(date +%s)
end=$((minutes * 60))
last_ticks=$(cpu_ticks)
last_t=0
resumed=0
checked=0
samples="$work/samples"
: > "$samples"
t=0
while [ "$t" -lt "$end" ]; do
  sleep 1
  kill -0 "$win_pid" 2>/dev/null || { echo "the window exited" >&2; cat "$work/window.log" >&2; exit 1; }
  t=$(( $(date +%s) - t0 ))
  s=$((t % 60))
  if [ "$s" -ge 33 ] && [ "$s" -lt 36 ] && [ -n "$sim_pid" ] && [ "$t" -lt "$((end - 30))" ]; then
    stop_sim
  elif [ "$s" -ge 36 ] && [ -z "$sim_pid" ]; then
    start_sim
    back=$t
  elif [ "$returns" -gt 1 ] && [ "$s" -ge 55 ] && [ "$checked" -lt "$((returns - 1))" ]; then
    checked=$((returns - 1))
    n=$(polls "$returns")
    [ "$n" -gt 0 ] && resumed=$((resumed + 1))
    echo "return $checked at ${back}s: $n polls in the $((t - back)) s after it"
  fi
  if [ $((t - last_t)) -ge 10 ]; then
    ticks=$(cpu_ticks)
    cpu=$(awk -v d="$((ticks - last_ticks))" -v s="$((t - last_t))" -v k="$tck" 'BEGIN { printf "%.2f", 100 * d / k / s }')
    r=$(rss_kb)
    f=$(fds)
    # Settled: the reader is there and came back at least 5 s ago, so the
    # window holds its port again.
    settled=0
    [ -n "$sim_pid" ] && [ $((t - ${back:-0})) -ge 5 ] && settled=1
    echo "$t $r $f $cpu $ticks $settled" >> "$samples"
    # What the descriptors are, after the first minute and at the end.
    fdlist() { for d in /proc/"$win_pid"/fd/*; do readlink "$d"; done | sed 's/[0-9]\{1,\}/N/g' | sort; }
    [ "$t" -ge 60 ] && [ ! -e "$work/fds-first" ] && fdlist > "$work/fds-first"
    fdlist > "$work/fds-last"
    printf 't=%5ds  rss %7d kB  fds %3d  cpu %5s %%\n' "$t" "$r" "$f" "$cpu"
    last_ticks=$ticks
    last_t=$t
  fi
done

head -n 3 "$work/window.log"
if [ -e "$work/fds-first" ] && ! cmp -s "$work/fds-first" "$work/fds-last"; then
  echo "descriptors after the first minute (<) and at the end (>):"
  diff "$work/fds-first" "$work/fds-last" || true
fi
awk -v tck="$tck" -v returns="$((returns - 1))" -v resumed="$resumed" '
  { t[NR] = $1; rss[NR] = $2; fd[NR] = $3; ticks[NR] = $5; settled[NR] = $6 }
  END {
    for (i = 1; i <= NR; i++) if (t[i] >= 60) { first = i; break }
    if (!first) { print "too short: no sample after the first minute"; exit 1 }
    lo = hi = rss[first]; flo = 1e9; fhi = -1; alo = 1e9; ahi = -1
    for (i = first; i <= NR; i++) {
      if (rss[i] > hi) hi = rss[i]; if (rss[i] < lo) lo = rss[i]
      if (fd[i] > ahi) ahi = fd[i]; if (fd[i] < alo) alo = fd[i]
      if (!settled[i]) continue
      if (fd[i] > fhi) fhi = fd[i]; if (fd[i] < flo) flo = fd[i]
    }
    cpu = 100 * (ticks[NR] - ticks[first]) / tck / (t[NR] - t[first])
    printf "resident at %d s: %d kB; at the end (%d s): %d kB; growth %+d kB (largest %+d kB)\n",
           t[first], rss[first], t[NR], rss[NR], rss[NR] - rss[first], hi - rss[first]
    printf "open descriptors after the first minute, reading: %d to %d (all samples, the reader away in some: %d to %d)\n", flo, fhi, alo, ahi
    printf "reader returns: %d, reading resumed after %d\n", returns, resumed
    printf "cpu of the window from %d s to %d s: %.2f %% of one core\n", t[first], t[NR], cpu
  }' "$samples"
