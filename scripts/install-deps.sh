#!/bin/sh
# Installs what building, packaging, running and testing Kestrin Tools needs
# on Debian 12, skipping what is already there. Needs root (or sudo).
#
# mosquitto is installed for the tests, which start brokers of their own: it
# is installed without starting its system service (a policy-rc.d that denies
# starts, for the installation only) and that service is then disabled, so no
# system broker runs, now or after a reboot.
#
# prometheus is installed for its promtool and for the test that scrapes the
# site console's metrics with a Prometheus of its own; its system service is
# disabled as mosquitto's is.
#
# chromium, chromium-driver and python3-selenium run the site console's page in
# a real headless browser (tests/site).
#
# llvm-14 brings llvm-symbolizer, without which the sanitizer build cannot name
# the frames of Qt's libraries that tests/lsan.supp lets pass.
#
#   scripts/install-deps.sh --arch ARCH   what building the packages for ARCH
#       (arm64, say) on this machine needs instead: the architecture added to
#       dpkg, the cross compiler, debian/control's Build-Depends for ARCH
#       (apt-get build-dep -a ARCH, which takes the tools that run during the
#       build, cmake or scdoc, natively), Qt's CMake packages of this machine
#       for its host tools (moc, uic), and qemu-user-static, which runs the
#       programs built for ARCH in packaging/tests/arm64-test.sh. Meant for a
#       root of its own (a chroot, a container, a build machine): the ARCH
#       development packages take the place of none of this machine's, but
#       they are many.
set -eu

PACKAGES="build-essential cmake ninja-build ccache pkg-config
qt6-base-dev qt6-base-private-dev qt6-serialport-dev libqt6serialport6 libgl-dev
libasound2-dev fonts-wqy-microhei fonts-liberation2
xvfb xauth clang libclang-rt-14-dev llvm-14 libcli11-dev
libmosquitto-dev mosquitto mosquitto-clients openssl libsqlite3-dev libcpp-httplib-dev prometheus
debhelper dpkg-dev lintian desktop-file-utils appstream scdoc librsvg2-bin man-db file
chromium chromium-driver python3-selenium"

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
apt_install() {
  # shellcheck disable=SC2086
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}

if [ "${1:-}" = "--arch" ]; then
  arch=${2:?scripts/install-deps.sh --arch needs an architecture, arm64 for instance}
  build=$(dpkg --print-architecture)
  cd "$(dirname "$0")/.."
  echo "Installing what building the packages for $arch needs"
  $SUDO dpkg --add-architecture "$arch" || {
    echo "install-deps: dpkg cannot add the architecture $arch; try arm64" >&2
    exit 2
  }
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  apt_install "crossbuild-essential-$arch" qt6-base-dev:"$build" qt6-base-dev-tools \
    debhelper dpkg-dev lintian file ccache qemu-user-static
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get build-dep -y -qq --no-install-recommends -a "$arch" ./ >/dev/null
  exit 0
fi

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0

echo "Installing:$missing"

policy=/usr/sbin/policy-rc.d
own_policy=""
case " $missing " in
  *" mosquitto "* | *" prometheus "*)
    if [ ! -e "$policy" ]; then
      printf '#!/bin/sh\n# scripts/install-deps.sh: no service starts while it installs.\nexit 101\n' |
        $SUDO sh -c "cat > $policy && chmod 755 $policy"
      own_policy=yes
      trap '$SUDO rm -f "$policy"' EXIT
    fi
    ;;
esac

$SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
# shellcheck disable=SC2086
apt_install $missing

if [ -n "$own_policy" ]; then
  $SUDO rm -f "$policy"
  trap - EXIT
  if command -v systemctl >/dev/null; then
    $SUDO systemctl disable --quiet mosquitto.service prometheus.service prometheus-node-exporter.service \
      2>/dev/null || true
  fi
  for service in mosquitto prometheus prometheus-node-exporter; do
    if command -v update-rc.d >/dev/null && [ -e /etc/init.d/$service ]; then
      $SUDO update-rc.d $service disable >/dev/null 2>&1 || true
    fi
  done
fi
