#!/usr/bin/env bash
# Builds the screenshot program and saves a picture of each window built so far,
# with sample content, into the given folder (offscreen platform, no display).
#   scripts/screenshot.sh <folder> [language, e.g. ja_JP]
# VELMORA_BUILD_DIR chooses the build folder (default build/asan, configured if new).
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 <folder> [language]" >&2
  exit 2
fi
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VELMORA_BUILD_DIR:-$root/build/asan}"
folder="$(mkdir -p "$1" && cd "$1" && pwd)"

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON -DVELMORA_BUILD_TESTS=ON
fi
cmake --build "$build" -j 4 --target VelmoraScreenshots

unset DISPLAY WAYLAND_DISPLAY XDG_RUNTIME_DIR
export QT_QPA_PLATFORM=offscreen
"$build/bin/VelmoraScreenshots" "$folder" ${2:+"$2"}
