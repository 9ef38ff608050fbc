#!/usr/bin/env bash
# Builds the backup benchmark in Release, prepares a tree once (10,000 files of 100
# to 4,000 bytes in 100 folders; not timed), then over RUNS rounds:
#  - a backup of the tree into one archive beside `zip -r -q` of the same tree, each
#    round's ratio and the median with its spread (target: at most 1.5 x zip);
#  - its restore into a fresh folder beside `unzip -q` of the same archive, each
#    round's ratio and the median (printed; the target is to be no slower than the
#    restore was before);
#  - once, the system calls of one restore per restored file, by `strace -c -f`,
#    and unzip's beside them.
#   scripts/bench-backup.sh [RUNS=5]
# Needs zip, unzip and strace; installs the missing ones with apt-get.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VELMORA_BENCH_BUILD_DIR:-$root/build-bench}"
runs="${1:-5}"
files=10000

missing=()
for tool in zip unzip strace; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  sudo=()
  [[ "$(id -u)" -eq 0 ]] || sudo=(sudo)
  "${sudo[@]}" apt-get update
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" </dev/null
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVELMORA_BUILD_BENCH=ON -DVELMORA_BUILD_TESTS=OFF -DVELMORA_SANITIZE=OFF >/dev/null
cmake --build "$build" --target velmora_bench_backup -j3
bin="$build/bin/velmora_bench_backup"
work="$(mktemp -d "${TMPDIR:-/tmp}/velmora-backupbench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
"$bin" --prepare "$work"

# Nanoseconds the command takes.
timed() {
  local start; start=$(date +%s%N)
  "$@"
  echo $(( $(date +%s%N) - start ))
}
seconds() { awk -v n="$1" 'BEGIN { printf "%.3f", n / 1e9 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
median() { # label, target text, then the ratios
  local label="$1" target="$2"; shift 2
  printf '%s\n' "$@" | sort -n | awk -v label="$label" -v target="$target" '{ r[NR] = $1 } END {
    m = (NR % 2) ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2
    printf "%s: median %.2f (min %.2f, max %.2f)%s\n", label, m, r[1], r[NR], target }'
}

backups=()
restores=()
for ((i = 1; i <= runs; i++)); do
  rm -f "$work/ours.zip" "$work/zip.zip"
  ours=$(timed "$bin" --backup "$work" "$work/ours.zip")
  theirs=$(timed sh -c 'cd "$1" && exec zip -r -q "$2" Docs' sh "$work" "$work/zip.zip")
  backups+=("$(ratio "$ours" "$theirs")")
  rm -rf "$work/restored" "$work/unzipped"
  ours_restore=$(timed "$bin" --restore "$work/ours.zip" "$work/restored")
  theirs_restore=$(timed unzip -q "$work/ours.zip" -d "$work/unzipped")
  restores+=("$(ratio "$ours_restore" "$theirs_restore")")
  echo "round $i: backup $(seconds "$ours") s, zip -r -q $(seconds "$theirs") s, ratio ${backups[-1]};" \
    "restore $(seconds "$ours_restore") s, unzip -q $(seconds "$theirs_restore") s, ratio ${restores[-1]}"
done
median "backup to zip -r -q" "; target at most 1.5" "${backups[@]}"
median "restore to unzip -q" "" "${restores[@]}"
if ! diff -r "$work/Docs" "$work/restored/Docs" >/dev/null; then
  echo "the restored tree differs from the backed-up one" >&2
  exit 1
fi

calls() { # the system calls of one run of the command
  local log; log="$(mktemp)"
  strace -c -f -o "$log" "$@" >/dev/null
  awk '$NF == "total" { print $4 }' "$log"
  rm -f "$log"
}
rm -rf "$work/restored" "$work/unzipped"
ours_calls=$(calls "$bin" --restore "$work/ours.zip" "$work/restored")
theirs_calls=$(calls unzip -q "$work/ours.zip" -d "$work/unzipped")
awk -v a="$ours_calls" -v b="$theirs_calls" -v n="$files" 'BEGIN {
  printf "restore: %d system calls, %.2f per restored file; unzip -q: %d, %.2f per file\n", a, a / n, b, b / n }'
