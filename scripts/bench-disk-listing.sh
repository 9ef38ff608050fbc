#!/usr/bin/env bash
# Builds the Disk listing benchmark in Release and runs it: a folder of 10,000 entries
# listed from the fake Disk web API over HTTPS (in the benchmark's own process),
# taking turns with curl fetching the same listing over at least five pairs, then the
# reply parsed alone on a warm heap (and, printed apart, after the heap went back to
# the system). Arguments go to the program (entries, pairs). Needs curl.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VELMORA_BENCH_BUILD_DIR:-$root/build-bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVELMORA_BUILD_BENCH=ON -DVELMORA_BUILD_TESTS=OFF -DVELMORA_SANITIZE=OFF >/dev/null
cmake --build "$build" --target velmora_bench_disklisting -j4
exec "$build/bin/velmora_bench_disklisting" "$@"
