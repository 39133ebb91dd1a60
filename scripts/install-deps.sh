#!/usr/bin/env bash
# Installs every Debian package that building, testing and running the demo need.
# Idempotent: packages already present are left as they are.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git lld
  libsdbus-c++-dev libsdbus-c++-bin libsystemd-dev
  nlohmann-json3-dev
  libimobiledevice-dev libplist-dev
  dbus-daemon dbus systemd
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-dbusmock python3-dbus python3-gi
  clang libclang-rt-14-dev
  valgrind time ccache
  qt6-base-dev qt6-qpa-plugins qt6-l10n-tools xvfb xauth x11-utils
  qt6-charts-dev libqt6opengl6-dev haskell-status-notifier-item-utils trayer
  lintian dpkg-dev desktop-file-utils appstream util-linux gzip man-db groff-base
  prometheus prometheus-node-exporter
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
