#!/usr/bin/env bash
# Builds the sync comparison benchmark in Release, prepares its fixture once (110,000
# local files, their twin in an in-memory remote, a sync cache from a previous sync,
# 300 changes over both sides; not timed) and then runs the timed step several times:
# one sync batch's comparisons, printing wall time and peak RSS each run.
#   scripts/bench-sync.sh [RUNS=5] [FIXTURE_DIR]
# Targets: under 1 s and 200 MiB.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VELMORA_BENCH_BUILD_DIR:-$root/build-bench}"
runs="${1:-5}"
fixture="${2:-}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVELMORA_BUILD_BENCH=ON -DVELMORA_BUILD_TESTS=OFF -DVELMORA_SANITIZE=OFF >/dev/null
cmake --build "$build" --target velmora_bench_sync -j4
bin="$build/bin/velmora_bench_sync"
if [[ -z "$fixture" ]]; then
  fixture="$(mktemp -d "${TMPDIR:-/tmp}/velmora-syncbench.XXXXXX")"
  trap 'rm -rf "$fixture"' EXIT
fi
if [[ ! -f "$fixture/prepared.db" ]]; then
  "$bin" --prepare "$fixture"
fi
for ((i = 1; i <= runs; i++)); do
  echo "run $i:"
  "$bin" --run "$fixture"
done
