#!/usr/bin/env bash
# Runs a command on a clean clone of the committed HEAD inside a brand-new
# minimal Debian 12 root, as a newcomer's machine has it: a package that only
# this machine happens to have, or an install step that is missing, fails here.
#
#   scripts/fresh-root.sh                 runs scripts/run-tests.sh in the new root
#   scripts/fresh-root.sh -- CMD          runs CMD there instead (in the clone's top folder)
#
# Environment:
#   FRESH_EXTRA=DIR   copied into the root as /srv/extra (packages to install, for instance)
#   FRESH_OUT=DIR     bind-mounted as /srv/out, so the command can hand files back
#   FRESH_CACHE=DIR   where the minimal base is kept (default /var/tmp/kestrin-fresh-root)
#   FRESH_KEEP=DIR    the downloaded packages and the compiler cache kept in DIR
#                     between runs and bound into the root (DIR/apt as its
#                     /var/cache/apt/archives, DIR/ccache as its compiler
#                     cache): a later run downloads and compiles only what
#                     changed, and still installs every package into its new root
#
# Needs root. The minimal base (debootstrap --variant=minbase, git added) is
# made once from the mirror this machine's apt uses and kept as a tarball; every
# run unpacks a new copy of it, so nothing carries over from one run to the
# next. Everything mounted is unmounted and the root removed on every way out.
#
# Exit codes: the command's own, or 125 when no fresh root can be made here
# (not root, no mount permission, no mirror or archive reachable), with one
# line on standard error saying why.
set -euo pipefail

CANNOT=125
cmd='scripts/run-tests.sh'
if [ "${1:-}" = "--" ]; then shift; cmd="$*"; fi

cannot() { echo "fresh-root: cannot make a fresh Debian 12 root here: $*" >&2; exit "$CANNOT"; }

[ "$(id -u)" = 0 ] || cannot "needs root"
repo=$(git -C "$(dirname "${BASH_SOURCE[0]}")" rev-parse --show-toplevel 2>/dev/null) || cannot "not inside a git clone"
cache=${FRESH_CACHE:-/var/tmp/kestrin-fresh-root}
base="$cache/bookworm-minbase.tar"
mkdir -p "$cache" || cannot "cannot create $cache"

# The mirror this machine's apt already uses (deb822 or one-line format).
mirror=$(grep -h -E '^URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '{print $2}' | grep -v security | head -1 || true)
[ -n "$mirror" ] || mirror=$(grep -h -E '^deb ' /etc/apt/sources.list 2>/dev/null | awk '{print $2}' | grep -v security | head -1 || true)

make_base() {
  [ -n "$mirror" ] || cannot "no Debian mirror in /etc/apt"
  if ! command -v debootstrap >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get update -qq >/dev/null 2>&1 || true
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >/dev/null 2>&1 \
      || cannot "debootstrap is not installed and cannot be"
  fi
  echo "fresh-root: making a minimal Debian 12 base (once, kept in $base)"
  local tmp
  tmp=$(mktemp -d "$cache/base.XXXX")
  if ! debootstrap --variant=minbase bookworm "$tmp" "$mirror" >"$cache/debootstrap.log" 2>&1; then
    rm -rf "$tmp"
    cannot "debootstrap failed (see $cache/debootstrap.log)"
  fi
  cp -a /etc/apt/sources.list.d/. "$tmp/etc/apt/sources.list.d/" 2>/dev/null || true
  [ -f /etc/apt/sources.list ] && cp /etc/apt/sources.list "$tmp/etc/apt/"
  cp -a /etc/apt/apt.conf.d/. "$tmp/etc/apt/apt.conf.d/" 2>/dev/null || true
  cp /etc/resolv.conf "$tmp/etc/" 2>/dev/null || true
  if ! chroot "$tmp" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
      sh -c 'apt-get update -qq && apt-get install -y -qq --no-install-recommends git ca-certificates >/dev/null'; then
    rm -rf "$tmp"
    cannot "could not add git to the base (is the archive reachable?)"
  fi
  tar -C "$tmp" -cf "$base.new" . && mv "$base.new" "$base"
  rm -rf "$tmp"
}
[ -s "$base" ] || make_base

root=$(mktemp -d "$cache/root.XXXX")
mounted=()
cleanup() {
  local i p
  # Whatever the command left running inside the root (a broker, a simulator) ends with it.
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && kill -KILL "${p#/proc/}" 2>/dev/null
  done
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[$i]}" 2>/dev/null || true; done
  # Only remove the root once nothing is mounted inside it any more.
  if ! grep -q " $root/" /proc/mounts 2>/dev/null; then rm -rf "$root"; fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

bind() {  # bind SOURCE TARGET-inside-root [TYPE]
  mkdir -p "$root/$2"
  if [ -n "${3:-}" ]; then mount -t "$3" "$3" "$root/$2" || return 1
  else mount --bind "$1" "$root/$2" || return 1; fi
  mounted+=("$root/$2")
}

tar -C "$root" -xf "$base"
cp /etc/resolv.conf "$root/etc/" 2>/dev/null || true
# As in any chroot, packages installed there start no services.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d" && chmod 755 "$root/usr/sbin/policy-rc.d"
bind "" proc proc || cannot "mounting /proc is not permitted"
bind /dev dev || cannot "bind-mounting /dev is not permitted"
bind /dev/pts dev/pts || cannot "bind-mounting /dev/pts is not permitted"
bind "" sys sysfs || true
# A private /dev/shm and /tmp of the root's own.
mount -t tmpfs tmpfs "$root/dev/shm" 2>/dev/null && mounted+=("$root/dev/shm") || true

# A clean clone of what is committed, with shared/ beside it as CI has it.
mkdir -p "$root/srv"
git clone -q --no-hardlinks "$repo" "$root/srv/project"
[ -d "$repo/../shared" ] && cp -a "$repo/../shared" "$root/srv/shared" 2>/dev/null || true
[ -n "${FRESH_EXTRA:-}" ] && cp -a "$FRESH_EXTRA" "$root/srv/extra"
if [ -n "${FRESH_OUT:-}" ]; then mkdir -p "$FRESH_OUT" && bind "$FRESH_OUT" srv/out; fi
if [ -n "${FRESH_KEEP:-}" ]; then
  mkdir -p "$FRESH_KEEP/apt/partial" "$FRESH_KEEP/ccache"
  bind "$FRESH_KEEP/apt" var/cache/apt/archives || cannot "bind-mounting $FRESH_KEEP/apt is not permitted"
  bind "$FRESH_KEEP/ccache" root/.cache/ccache || cannot "bind-mounting $FRESH_KEEP/ccache is not permitted"
  # apt keeps what it downloads there (a container's apt may be told to delete it).
  printf 'Binary::apt::APT::Keep-Downloaded-Packages "true";\nAPT::Keep-Downloaded-Packages "true";\n' \
    > "$root/etc/apt/apt.conf.d/90kestrin-keep-downloads"
  rm -f "$root/etc/apt/apt.conf.d/docker-clean"
fi
# The root is thrown away afterwards: dpkg need not wait for every file to
# reach the disk.
echo force-unsafe-io > "$root/etc/dpkg/dpkg.cfg.d/kestrin-unsafe-io"

echo "fresh-root: '$cmd' on a clean clone of $(git -C "$repo" rev-parse --short HEAD) in a fresh Debian 12 root"
start=$(date +%s)
set +e
chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 CI="${CI:-}" \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  /bin/bash -c "cd /srv/project && $cmd"
rc=$?
set -e
[ "$rc" = "$CANNOT" ] && rc=1  # keep 125 for "no fresh root here"
echo "fresh-root: exit $rc after $(($(date +%s) - start)) s"
exit "$rc"
