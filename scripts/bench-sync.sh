#!/usr/bin/env bash
# Builds the sync comparison benchmark in Release, prepares its fixture once (110,000
# local files, their twin in an in-memory remote, a sync cache from a previous sync
# as the sync writes it, 300 changes over both sides; not timed), then:
#  - alternates one sync batch's comparisons (its wall time and the listings it
#    asked for, as the benchmark prints them: a folder that changed on neither side
#    is not listed) with a bare walk of the same tree, `find -printf` of every
#    entry's size and time, over RUNS pairs, and prints each pair's ratio and the
#    median with its spread (target: at most 1.5 x the walk);
#  - counts the stat calls of the timed part with `strace -c -f` (the run's count
#    less that of a run that stops before its timed part), per local file (target:
#    at most 1.2), and the fdatasync calls.
#   scripts/bench-sync.sh [RUNS=5] [FIXTURE_DIR]
# Other targets: under 1 s and 200 MiB.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VELMORA_BENCH_BUILD_DIR:-$root/build-bench}"
runs="${1:-5}"
fixture="${2:-}"
files=110000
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
tree="$fixture/home/Velmora"

ratios=()
for ((i = 1; i <= runs; i++)); do
  out="$("$bin" --run "$fixture")"
  echo "run $i: ${out##*$'\n'}"
  ours="$(sed -n 's/^wall \([0-9.]*\) s.*/\1/p' <<<"$out")"
  start=$(date +%s%N)
  find "$tree" -printf '%p %s %T@\n' >/dev/null
  walk=$(( $(date +%s%N) - start ))
  ratio="$(awk -v a="$ours" -v b="$walk" 'BEGIN { printf "%.2f", a * 1e9 / b }')"
  echo "       find -printf walk $(awk -v b="$walk" 'BEGIN { printf "%.3f", b / 1e9 }') s, ratio $ratio"
  ratios+=("$ratio")
done
printf '%s\n' "${ratios[@]}" | sort -n | awk '{ r[NR] = $1 } END {
  m = (NR % 2) ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2
  printf "ratio to the find walk: median %.2f (min %.2f, max %.2f; target at most 1.5)\n", m, r[1], r[NR] }'

if command -v strace >/dev/null; then
  count() { # the stat and fdatasync calls of one run of the benchmark in mode $1
    local log; log="$(mktemp)"
    strace -c -f -o "$log" "$bin" "$1" "$fixture" >/dev/null
    awk '$NF ~ /^(stat|lstat|fstat|newfstatat|fstatat64|statx)$/ { s += $4 }
         $NF == "fdatasync" { f += $4 }
         END { print s + 0, f + 0 }' "$log"
    rm -f "$log"
  }
  read -r total_stat total_sync < <(count --run)
  read -r setup_stat setup_sync < <(count --setup-only)
  awk -v s="$((total_stat - setup_stat))" -v f="$((total_sync - setup_sync))" -v n="$files" 'BEGIN {
    printf "timed part: %d stat calls, %.2f per file (target at most 1.2); %d fdatasync calls\n", s, s / n, f }'
else
  echo "strace not installed: no stat count (apt-get install strace)"
fi
