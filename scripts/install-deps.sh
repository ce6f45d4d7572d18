#!/bin/sh
# Installs what building, running and testing Kestrin Tools needs on Debian 12,
# skipping what is already there. Needs root (or sudo).
# llvm-14 brings llvm-symbolizer, without which the sanitizer build cannot name
# the frames of Qt's libraries that tests/lsan.supp lets pass.
set -eu

PACKAGES="build-essential cmake ninja-build ccache pkg-config
qt6-base-dev qt6-base-private-dev qt6-serialport-dev libqt6serialport6 libgl-dev
libasound2-dev fonts-wqy-microhei fonts-liberation2
xvfb xauth clang libclang-rt-14-dev llvm-14 libcli11-dev
libmosquitto-dev mosquitto mosquitto-clients openssl libsqlite3-dev"

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing:$missing"
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
# shellcheck disable=SC2086
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing >/dev/null
