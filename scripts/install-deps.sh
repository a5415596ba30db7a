#!/usr/bin/env bash
# Installs every Debian 12 package the project needs to build, test and run.
# Safe to run again: apt-get only installs what is missing. Extra packages a script needs only for
# itself may be given as arguments.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git clang-format
  qt6-base-dev qt6-tools-dev qt6-tools-dev-tools libqt6opengl6-dev qt6-svg-dev libqt6svg6
  qt6-serialport-dev qt6-l10n-tools
  libhidapi-dev libfido2-dev libcbor-dev libssl-dev
  libprotobuf-dev protobuf-compiler libzip-dev zlib1g-dev nlohmann-json3-dev
  libcurl4-openssl-dev libudev-dev libfmt-dev libzxing-dev libre2-dev ccache mold
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  oathtool hyperfine xvfb xauth imagemagick x11-utils
  dbus at-spi2-core python3-pyatspi
  fonts-dejavu-core libxcb1-dev
  desktop-file-utils appstream man-db groff-base qt6ct
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
