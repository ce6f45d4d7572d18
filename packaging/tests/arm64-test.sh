#!/bin/sh
# arm64-test.sh: the arm64 packages, built on this amd64 machine and run
# under emulation. Needs root; run from the project's top folder:
#   packaging/tests/arm64-test.sh [NATIVE]
# 1. In a fresh Debian 12 root (scripts/fresh-root.sh): the packages
#    cross-built for arm64 (scripts/build-packages.sh --arch arm64); lintian
#    finds no error or warning in them, and dpkg-shlibdeps no warning in the
#    build.
# 2. In a second fresh root: the arm64 kestrin package installed with its
#    arm64 dependencies (multiarch), beside the native kestrin-sim of NATIVE
#    (a folder of this machine's packages, default build-deb/; built there
#    when it has none), mosquitto and qemu-user-static. The emulator is called
#    directly (no binfmt needed): kestrin ports, scan, info, set gain 3,
#    read --events --count 2 and read --mqtt into a real mosquitto, with the
#    read acknowledged.
#   packaging/tests/arm64-test.sh --inside DIR   step 2's checks, in that root
# Exit codes: 0 passed, 1 failed, 125 no fresh root can be made here.
set -eu
t0=$(date +%s)
step() { echo "arm64-test: $* ($(( $(date +%s) - t0 )) s)"; }
fail() { echo "arm64-test: FAIL: $*" >&2; exit 1; }

inside() {
  dir=$(cd "$1" && pwd)
  export DEBIAN_FRONTEND=noninteractive
  work=$(mktemp -d)
  pids=""
  trap 'for p in $pids; do kill "$p" 2>/dev/null; done; rm -rf "$work"' EXIT
  native=$(dpkg --print-architecture)
  ls "$dir"/kestrin_*_arm64.deb "$dir"/kestrin-sim_*_"$native".deb >/dev/null 2>&1 ||
    fail "$dir holds no kestrin_*_arm64.deb or no kestrin-sim_*_$native.deb"
  dpkg --add-architecture arm64
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "$dir"/kestrin_*_arm64.deb "$dir"/kestrin-sim_*_"$native".deb \
    qemu-user-static mosquitto mosquitto-clients > "$work/apt.log" 2>&1 ||
    { cat "$work/apt.log"; fail "apt-get install of the arm64 kestrin, kestrin-sim, qemu-user-static, mosquitto"; }
  [ "$(dpkg-query -W -f='${Architecture}' kestrin)" = arm64 ] || fail "the kestrin installed is not arm64"
  step "the arm64 kestrin installed with $(dpkg-query -W -f='${Package}:${Architecture}\n' | grep -c ':arm64$') arm64 packages"

  k() { qemu-aarch64-static /usr/bin/kestrin "$@"; }
  version=$(dpkg-query -W -f='${Version}' kestrin)
  [ "$(k --version)" = "kestrin $version" ] || fail "kestrin --version under qemu says '$(k --version)'"

  link="$work/com1"
  kestrin-sim --link "$link" --log "$work/sim.log" > "$work/sim.out" &
  pids="$pids $!"
  wait_for "kestrin-sim to start" test -s "$work/sim.out"
  conf="$work/Kestrin_Tools.conf"
  printf '[Ports]\nCOM1=%s\n' "$link" > "$conf"
  reader="--device $link --speed 19200,e,8,1"

  out=$(k ports --config "$conf") || fail "kestrin ports: $out"
  echo "$out" | grep -q "^COM1	$link	free" || fail "kestrin ports: $out"
  out=$(k scan --config "$conf" --no-save --json) || fail "kestrin scan: $out"
  echo "$out" | grep -q '"ok":true' || fail "kestrin scan: $out"
  # shellcheck disable=SC2086
  out=$(k info $reader --json) || fail "kestrin info: $out"
  echo "$out" | grep -q '"serial":"KT000001"' || fail "kestrin info: $out"
  # shellcheck disable=SC2086
  out=$(k set gain 3 $reader --json) || fail "kestrin set gain 3: $out"
  echo "$out" | grep -q '"value":3' || fail "kestrin set gain 3: $out"
  # shellcheck disable=SC2086
  out=$(k read $reader --events --count 2 --format jsonl) || fail "kestrin read --events: $out"
  [ "$(echo "$out" | grep -c '"event":"arrive"')" = 2 ] || fail "kestrin read --events --count 2: $out"
  step "ports, scan, info, set gain 3, read --events --count 2 under qemu-aarch64-static"

  broker "$work"
  # A subscriber, listening once its own probe comes back.
  mosquitto_sub -h 127.0.0.1 -p "$port" -v -t 'site/+/tags' -t probe > "$work/sub.out" &
  pids="$pids $!"
  wait_for "the subscriber" probe_back "$work/sub.out"
  # shellcheck disable=SC2086
  k read $reader --count 1 --format jsonl --mqtt "mqtt://127.0.0.1:$port/site" > "$work/read.out" 2> "$work/read.err" ||
    { cat "$work/read.err"; fail "kestrin read --mqtt exited $?"; }
  grep -q 'MQTT: 1 reads, 1 published, 1 acknowledged, 0 dropped, 0 remaining' "$work/read.err" ||
    { cat "$work/read.err"; fail "kestrin read --mqtt: the read was not acknowledged"; }
  wait_for "the read on the broker" grep -q '^site/KT000001/tags .*"seq":1' "$work/sub.out"
  step "read --mqtt: the read acknowledged by mosquitto on port $port"
  echo "arm64-test: passed in $(( $(date +%s) - t0 )) s"
}

# wait_for WHAT CMD...: until CMD succeeds, checked every 0.1 s for at most
# a minute (emulated programs start slowly on a loaded machine).
wait_for() {
  what=$1; shift
  i=0
  until "$@"; do
    i=$((i + 1)); [ "$i" -le 600 ] || fail "no sign of $what after a minute"; sleep 0.1
  done
}

probe_back() {
  mosquitto_pub -h 127.0.0.1 -p "$port" -t probe -m back
  grep -q '^probe back' "$1"
}

# A mosquitto of its own on a free loopback port; sets port.
broker() {
  for port in $(seq 21883 21933); do
    # As root mosquitto would switch to a user of its own; it stays this one.
    printf 'listener %s 127.0.0.1\nallow_anonymous true\nuser %s\n' "$port" "$(id -un)" > "$1/mosquitto.conf"
    mosquitto -c "$1/mosquitto.conf" > "$1/broker.log" 2>&1 &
    b=$!
    until grep -q "listen socket on port $port" "$1/broker.log" || ! kill -0 "$b" 2>/dev/null; do sleep 0.1; done
    if kill -0 "$b" 2>/dev/null; then pids="$pids $b"; return 0; fi
  done
  fail "no free port for mosquitto between 21883 and 21933"
}

if [ "${1:-}" = "--inside" ]; then inside "$2"; exit 0; fi

cd "$(dirname "$0")/../.."
fresh=${FRESH_ROOT:-scripts/fresh-root.sh}
native=${1:-build-deb}
ls "$native"/kestrin-sim_*.deb >/dev/null 2>&1 || scripts/build-packages.sh "$native"
out=$(mktemp -d /var/tmp/kestrin-arm64.XXXXXX)
trap 'rm -rf "$out"' EXIT
mkdir -p "$out/debs"
FRESH_OUT="$out/debs" "$fresh" -- 'scripts/build-packages.sh --arch arm64 /srv/out &&
  lintian --fail-on error,warning /srv/out/*.deb &&
  ! grep "dpkg-shlibdeps: warning" /srv/out/build.log' || fail "building or checking the arm64 packages (exit $?)"
step "built for arm64; lintian and dpkg-shlibdeps without a warning: $(cd "$out/debs" && ls ./*.deb | tr '\n' ' ')"
cp "$native"/kestrin-sim_*.deb "$out/debs/"
FRESH_EXTRA="$out/debs" "$fresh" -- 'sh packaging/tests/arm64-test.sh --inside /srv/extra' || fail "the arm64 kestrin under emulation (exit $?)"
echo "arm64-test: passed in $(( $(date +%s) - t0 )) s"
