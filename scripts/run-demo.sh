#!/bin/sh
# Installs what is missing, builds, starts the simulated reader on a
# pseudo-terminal and starts Kestrin Tools against it. The tool runs with a
# demo profile (its own settings file) whose [Ports] group maps COM1 to the
# simulator, so the settings of a real installation are left alone.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# Only the two programs the demo starts: the tests and benchmarks are built
# by scripts/run-tests.sh.
KESTRIN_BUILD_TARGETS="kestrin-tools kestrin-sim" scripts/build.sh build

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  cat >&2 <<'MSG'
Kestrin Tools is built (build/bin/kestrin-tools), but there is no display to
show its window on (neither DISPLAY nor WAYLAND_DISPLAY is set).
To get one:
  - run this script from a terminal of a desktop session, or
  - log in with X forwarding (ssh -X host) and run it again, or
  - run it on a virtual display:  xvfb-run -a scripts/run-demo.sh
MSG
  exit 1
fi

demo="${XDG_RUNTIME_DIR:-/tmp}/kestrin-demo"
mkdir -p "$demo/config/Tolvane"
link="$demo/COM1"
conf="$demo/config/Tolvane/Kestrin_Tools.conf"
if ! grep -q '^\[Ports\]' "$conf" 2>/dev/null; then
  printf '[Ports]\nCOM1=%s\n' "$link" >> "$conf"
fi

build/bin/kestrin-sim --link "$link" --log "$demo/sim.log" > "$demo/sim.out" &
sim=$!
trap 'kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null' EXIT INT TERM
for _ in $(seq 50); do [ -s "$demo/sim.out" ] && break; sleep 0.1; done
echo "Simulated reader on $(head -n1 "$demo/sim.out") (COM1); its log: $demo/sim.log"
# Qt wants a private runtime folder (mode 0700) and warns without one; a
# session without XDG_RUNTIME_DIR gets one inside the demo's folder.
runtime="${XDG_RUNTIME_DIR:-}"
if [ -z "$runtime" ]; then
  runtime="$demo/runtime"
  mkdir -p "$runtime"
  chmod 700 "$runtime"
fi
XDG_RUNTIME_DIR="$runtime" XDG_CONFIG_HOME="$demo/config" build/bin/kestrin-tools
