#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Velmora needs.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libcurl4-openssl-dev libxml2-dev libsqlite3-dev libjsoncpp-dev
  zlib1g-dev libminizip-dev libssl-dev openssl
  libgtest-dev libgmock-dev
  apache2 xdg-utils shared-mime-info curl
  fonts-dejavu-core fonts-wqy-microhei fonts-noto-cjk
  # Qt's own buttons and dialogs in Japanese and Chinese
  qt6-translations-l10n
  # the desktop's icons by their freedesktop names (SVG, drawn through Qt's SVG plug-ins)
  breeze-icon-theme libqt6svg6
  # scripts/screenshot.sh: the program on a virtual X display driven by keys, its picture as PNG
  qt6-qpa-plugins xvfb x11-apps x11-utils netpbm xdotool matchbox-window-manager
  # scripts/bench-sync.sh: the benchmark's system calls counted
  strace
  # the file-manager extension's tests: GLib's launcher (gio) and shell-style parser
  libglib2.0-bin libglib2.0-dev
)

if [ "$(id -u)" -eq 0 ]; then
  run() { "$@"; }
else
  run() { sudo "$@"; }
fi

export DEBIAN_FRONTEND=noninteractive
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  run apt-get update
  run env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" </dev/null
fi
