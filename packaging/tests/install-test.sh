#!/bin/sh
# install-test.sh DIR: installs the packages in DIR into this Debian 12 root
# with apt-get (which fetches their dependencies), checks that they work,
# purges them and checks that nothing of them is left. Run it as root in a
# fresh root that may be thrown away (scripts/package-test.sh does), e.g.
#   FRESH_EXTRA=build-deb ../shared/fresh-check.sh -- 'sh packaging/tests/install-test.sh /srv/extra'
# DIR holds kestrin_*.deb, kestrin-tools_*.deb, kestrin-sim_*.deb and the
# window's test driver kestrin-scan-driver.so (scripts/package-test.sh puts
# them there).
#
# 1. kestrin alone: no screen or sound library comes with it; its user, its
#    folders and its unit are in place (systemd-analyze verify and security,
#    where systemd-analyze runs); kestrin --version says the package's version.
# 2. All three: kestrin info against kestrin-sim; the window offscreen scans
#    and finds the simulated reader.
# 3. apt-get purge --autoremove: no file of the packages, nothing they made,
#    and no file that was not there before is left.
set -eu
dir=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
export DEBIAN_FRONTEND=noninteractive
t0=$(date +%s)
step() { echo "install-test: $* ($(( $(date +%s) - t0 )) s)"; }
fail() { echo "install-test: FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
sim=""
cleanup() {
  [ -n "$sim" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Everything on this root's own file system, less what apt, dpkg and the logs
# change on every run.
files() {
  find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path /tmp -o -path /srv \
    -o -path /var/cache -o -path /var/lib/apt -o -path /var/lib/dpkg -o -path /var/log -o -path /root \
    -o -path /var/lib/systemd/deb-systemd-helper-enabled -o -path /var/lib/systemd/deb-systemd-user-helper-enabled \) \
    -prune -o -print | sort
}
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

for p in kestrin kestrin-tools kestrin-sim; do
  ls "$dir/${p}_"*.deb >/dev/null 2>&1 || fail "no ${p}_*.deb in $dir"
done
[ -f "$dir/kestrin-scan-driver.so" ] || fail "no kestrin-scan-driver.so in $dir"

apt-get update -qq
files > "$work/before"
step "$(wc -l < "$work/before") files before"

# 1. The headless package alone.
apt-get install -y -qq --no-install-recommends "$dir"/kestrin_*.deb > "$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; fail "apt-get install kestrin"; }
step "kestrin installed"
for p in libqt6gui6 libqt6widgets6 libx11-6 libxcb1 libasound2 libgl1 libpulse0; do
  if installed "$p"; then fail "installing kestrin brought $p"; fi
done
sh "$here/headless-check.sh" /usr/bin/kestrin
version=$(dpkg-query -W -f='${Version}' kestrin)
[ "$(kestrin --version)" = "kestrin $version" ] || fail "kestrin --version says '$(kestrin --version)', not 'kestrin $version'"
id -nG kestrin | tr ' ' '\n' | grep -qx dialout || fail "the user kestrin is not in dialout: $(id kestrin)"
[ "$(stat -c '%U:%G %a' /etc/kestrin)" = "root:kestrin 750" ] || fail "/etc/kestrin is $(stat -c '%U:%G %a' /etc/kestrin)"
[ "$(stat -c '%U:%G %a' /var/lib/kestrin)" = "kestrin:kestrin 750" ] ||
  fail "/var/lib/kestrin is $(stat -c '%U:%G %a' /var/lib/kestrin)"
# The one step: the example becomes an instance's file.
install -m 640 -g kestrin /usr/share/doc/kestrin/examples/read-example.conf /etc/kestrin/read-gate1.conf
if command -v systemd-analyze >/dev/null; then
  # Without man-db here, verify cannot look the Documentation= pages up:
  # they are checked to be installed instead.
  systemd-analyze verify --man=no kestrin-read@gate1.service ||
    fail "systemd-analyze verify kestrin-read@gate1.service"
  for page in $(sed -n 's/^Documentation=//p' /lib/systemd/system/kestrin-read@.service); do
    name=${page#man:}; section=${name##*\(}; section=${section%\)}; name=${name%\(*}
    [ -f "/usr/share/man/man$section/$name.$section.gz" ] || fail "Documentation=$page is not installed"
  done
  exposure=$(systemd-analyze security --offline=true /lib/systemd/system/kestrin-read@.service 2>&1 |
             sed -n 's/.*Overall exposure level for .*: \([0-9.]*\) .*/\1/p')
  awk -v e="$exposure" 'BEGIN { exit !(e != "" && e <= 2.0) }' ||
    fail "systemd-analyze security: exposure '$exposure', more than 2.0"
  step "the unit verifies, exposure $exposure"
else
  step "no systemd-analyze here: the unit is not verified"
fi
systemctl enable kestrin-read@gate1.service 2>/dev/null ||
  fail "systemctl enable kestrin-read@gate1"
rm /etc/kestrin/read-gate1.conf

# The site console from the package: its unit verifies, and it serves its
# page (compiled into the program) and its API while the broker is away.
install -m 640 -g kestrin /usr/share/doc/kestrin/examples/site-example.conf /etc/kestrin/site.conf
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify --man=no kestrin-site.service || fail "systemd-analyze verify kestrin-site.service"
fi
rm /etc/kestrin/site.conf
mkdir -m 700 "$work/site"
# get PATH: the whole HTTP answer (perl-base is in every Debian root).
get() {
  perl -MIO::Socket::INET -e '
    my $s = IO::Socket::INET->new("127.0.0.1:$ARGV[0]") or exit 1;
    print $s "GET $ARGV[1] HTTP/1.0\r\nHost: 127.0.0.1:$ARGV[0]\r\n\r\n"; print while <$s>;' "$port" "$1"
}
# The first free port of a few (the root shares the machine's network).
for port in $(seq 18080 18099); do
  kestrin site --mqtt mqtt://127.0.0.1:1/site --http "127.0.0.1:$port" --state-dir "$work/site" \
    > "$work/site.out" 2>&1 &
  site=$!
  i=0
  until grep -q 'serving http' "$work/site.out" || ! kill -0 "$site" 2>/dev/null; do
    i=$((i + 1)); [ "$i" -le 200 ] || { cat "$work/site.out"; fail "kestrin site did not start"; }; sleep 0.05
  done
  kill -0 "$site" 2>/dev/null && break
  wait "$site" 2>/dev/null; site=""
done
[ -n "$site" ] || { cat "$work/site.out"; fail "kestrin site could not listen on any port of 18080-18099"; }
get / | grep -q '^HTTP/1.1 200' || fail "kestrin site: / is not served: $(get / | head -1)"
get /app.js | grep -qi '^Content-Type: .*javascript' || fail "kestrin site: /app.js is not served as JavaScript"
get /api/readers | grep -q '{"readers":\[\]}' || fail "kestrin site: /api/readers: $(get /api/readers | tail -1)"
kill "$site"; wait "$site" 2>/dev/null || true
step "kestrin site serves its page and its API from the package"

# 2. The window and the simulator too.
dpkg -L kestrin | grep -vx /. > "$work/owned"
apt-get install -y -qq --no-install-recommends "$dir"/*.deb > "$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; fail "apt-get install ./*.deb"; }
step "all packages installed"
dpkg -L kestrin-tools kestrin-sim | grep -vx /. >> "$work/owned"

link="$work/com1"
kestrin-sim --link "$link" --log "$work/sim.log" > "$work/sim.out" &
sim=$!
i=0
while [ ! -s "$work/sim.out" ]; do
  i=$((i + 1)); [ "$i" -le 100 ] || fail "kestrin-sim did not start"; sleep 0.05
done
info=$(kestrin info --device "$link" --speed 19200,e,8,1 --json) || fail "kestrin info: $info"
echo "$info" | grep -q '"ok":true' && echo "$info" | grep -q '"serial":"KT000001"' || fail "kestrin info: $info"
step "kestrin info against kestrin-sim: $info"

# The window's scan tries the stored serial setting (by default the
# simulator's); finding the reader, it writes where, as ScanCommNo.
mkdir -p "$work/home/Tolvane" "$work/run"
chmod 700 "$work/run"
printf '[Ports]\nCOM1=%s\n' "$link" > "$work/home/Tolvane/Kestrin_Tools.conf"
env QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$work/home" XDG_RUNTIME_DIR="$work/run" \
  LD_PRELOAD="$dir/kestrin-scan-driver.so" timeout 120 kestrin-tools > "$work/window.log" 2>&1 ||
  { cat "$work/window.log"; fail "kestrin-tools exited $?"; }
grep -q 'scan-driver: the scan is over' "$work/window.log" || { cat "$work/window.log"; fail "the window did not scan"; }
grep -q '^ScanCommNo=1$' "$work/home/Tolvane/Kestrin_Tools.conf" ||
  { cat "$work/home/Tolvane/Kestrin_Tools.conf"; fail "the window's scan did not find the reader on COM1"; }
step "the window's scan found the simulated reader on COM1"
kill "$sim"; wait "$sim" 2>/dev/null || true; sim=""

# 3. Gone again.
apt-get purge -y -qq --autoremove kestrin kestrin-tools kestrin-sim > "$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; fail "apt-get purge"; }
step "purged"
left=""
while read -r f; do
  # A folder or file that another package owns too stays.
  if [ -e "$f" ] || [ -L "$f" ]; then dpkg -S "$f" >/dev/null 2>&1 || left="$left $f"; fi
done < "$work/owned"
[ -z "$left" ] || fail "left behind:$left"
files > "$work/after"
# Not of these packages: the backups of the user and group files that
# systemd-sysusers writes when it adds the user kestrin (which stays, as
# Debian keeps system users), and what purging systemd, which came along for
# systemd-sysusers, leaves.
new=$(comm -13 "$work/before" "$work/after" |
      grep -vxE '/etc/(passwd|group|shadow|gshadow)-|/etc/machine-id|/etc/mtab|/var/lib/private|/var/lib/systemd(/.*)?' ||
      true)
[ -z "$new" ] || fail "not there before the installation: $(echo "$new" | tr '\n' ' ')"
step "nothing left behind"
echo "install-test: passed in $(( $(date +%s) - t0 )) s"
