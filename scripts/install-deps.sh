#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing Corvane needs.
# Safe to run again: packages already present are left alone.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev
  libgtest-dev
  qt6-base-dev qt6-svg-dev qt6-multimedia-dev libgl-dev
  dbus-daemon   # the power and shut-down tests run against a private bus
  xvfb xauth openbox at-spi2-core   # the window tests that need real windows and a screen reader's bus
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
