#!/usr/bin/env bash
# Builds the thumbnail benchmark in Release and runs it: a folder of 1,000 images on
# VelmoraFakeService (its own process, HTTPS with the test CA) opened in the
# large-icon view of an explorer frame (offscreen), the time until every thumbnail
# is drawn and the longest stall of the GUI thread meanwhile, beside curl fetching
# the same 1,000 thumbnails back to back. Arguments go to the program (--count N).
# Targets: no stall over 50 ms; all thumbnails within 2 x curl's time.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VELMORA_BENCH_BUILD_DIR:-$root/build-bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVELMORA_BUILD_BENCH=ON -DVELMORA_BUILD_TESTS=OFF -DVELMORA_SANITIZE=OFF >/dev/null
cmake --build "$build" --target velmora_bench_thumbnails VelmoraFakeService -j4
# Private HOME and XDG folders: the fake's test certificates and the program's
# caches are this run's own.
work="$(mktemp -d "${TMPDIR:-/tmp}/velmora-thumbbench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p -m 700 "$work"/{home,data,config,cache}
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
while IFS= read -r name; do unset "$name"; done < <(env | sed -n 's/^\(VELMORA_[A-Z0-9_]*\)=.*/\1/p')
unset DISPLAY WAYLAND_DISPLAY XDG_RUNTIME_DIR
export QT_QPA_PLATFORM=offscreen
"$build/bin/velmora_bench_thumbnails" --fake "$build/bin/VelmoraFakeService" "$@"
