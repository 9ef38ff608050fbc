#!/usr/bin/env bash
# Builds the start-up benchmark in Release, prepares one private HOME and XDG folders
# holding 50 nodes (10 online disks, 40 others) with their local sync roots (not
# timed), then runs the program's start-up several times, each in a fresh copy of
# that folder so no run finds the caches of another, up to the first paint of the
# first explorer frame. Every service host points at a closed loopback port. Prints
# each run's milliseconds since main and their median, and the time the program's
# exit took after it (step by step) with its median.
#   scripts/bench-startup.sh [RUNS=10]
# Target: a median under 300 ms.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VELMORA_BENCH_BUILD_DIR:-$root/build-bench}"
runs="${1:-10}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVELMORA_BUILD_BENCH=ON -DVELMORA_BUILD_TESTS=OFF -DVELMORA_SANITIZE=OFF >/dev/null
cmake --build "$build" --target velmora_bench_startup -j3
bin="$build/bin/velmora_bench_startup"

work="$(mktemp -d "${TMPDIR:-/tmp}/velmora-startbench.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# No setting of the caller's reaches the program; every host is a closed port.
while IFS= read -r name; do unset "$name"; done < <(env | sed -n 's/^\(VELMORA_[A-Z0-9_]*\)=.*/\1/p')
unset DISPLAY WAYLAND_DISPLAY
closed="127.0.0.1:9"
export QT_QPA_PLATFORM=offscreen VELMORA_DISK_API_HOST="$closed" VELMORA_SERVER_API_HOST="$closed" \
  VELMORA_ACCOUNT_HOST="$closed" VELMORA_PUSH_HOST="$closed" VELMORA_PUSH_PORT="9" \
  VELMORA_NOTIFY_HOST="$closed" VELMORA_UPDATE_HOST="$closed" VELMORA_SHARED_FOLDER_HOST="$closed"

private() {
  export HOME="$1/home" XDG_DATA_HOME="$1/data" XDG_CONFIG_HOME="$1/config" \
    XDG_CACHE_HOME="$1/cache" XDG_RUNTIME_DIR="$1/runtime"
}
mkdir -p -m 700 "$work/prepared"/{home,data,config,cache,runtime}
(private "$work/prepared" && "$bin" --prepare)

times=()
exits=()
for ((i = 1; i <= runs; i++)); do
  run="$work/run$i"
  cp -a "$work/prepared" "$run"
  out="$(private "$run" && "$bin" 2>/dev/null)"
  ms="$(sed -n 's/^startup_ms \([0-9.]*\).*/\1/p' <<<"$out")"
  exit_ms="$(sed -n 's/^exit_ms \([0-9.]*\).*/\1/p' <<<"$out")"
  [[ -n "$ms" && -n "$exit_ms" ]] || { echo "run $i: no start-up or exit time" >&2; exit 1; }
  echo "run $i: $ms ms; exit $exit_ms ms ($(sed -n 's/^exit_steps //p' <<<"$out"))"
  times+=("$ms")
  exits+=("$exit_ms")
  rm -rf "$run"
done
median() {
  sort -n | awk '{ v[NR] = $1 } END { printf "%.1f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
echo "median: $(printf '%s\n' "${times[@]}" | median) ms over $runs runs (target: under 300 ms)"
echo "exit median: $(printf '%s\n' "${exits[@]}" | median) ms"
