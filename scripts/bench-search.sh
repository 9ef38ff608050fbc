#!/usr/bin/env bash
# Builds the search benchmark in Release and runs it on the offscreen platform: a
# search of a remote tree of 10,000 folders and 100,000 files on the fake Disk web
# API with the search window open ("*", then a name found once), with the time, the
# peak memory and the GUI thread's longest stall, beside one curl process listing
# the same folders. Arguments go to the program ([folders] [files per folder]).
# Needs curl.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VELMORA_BENCH_BUILD_DIR:-$root/build-bench-tests}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVELMORA_BUILD_BENCH=ON -DVELMORA_BUILD_TESTS=ON -DVELMORA_SANITIZE=OFF >/dev/null
cmake --build "$build" --target velmora_bench_search -j4
unset DISPLAY WAYLAND_DISPLAY
export QT_QPA_PLATFORM=offscreen
exec "$build/bin/velmora_bench_search" "$@"
