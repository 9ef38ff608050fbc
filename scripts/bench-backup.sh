#!/usr/bin/env bash
# Builds the backup benchmark in Release, prepares a tree once (10,000 files of 100
# to 4,000 bytes in 100 folders; not timed), then over RUNS rounds:
#  - a backup of the tree into one archive beside `zip -r -q` of the same tree, and
#    beside 7-Zip writing a ZIP on every processor (`7zz a -tzip -mmt=on`) when it is
#    installed (pigz cannot make a ZIP of a tree); each round's ratios and the
#    medians with their spread (goals: at most 0.5 x zip on eight processors, 0.6 x
#    on two);
#  - its restore into a fresh folder beside `unzip -q` of the same archive, each
#    round's ratio and the median (goal: at most 0.75 x unzip);
#  - once, the system calls of one restore per restored file, by `strace -c -f`,
#    and unzip's beside them.
# The backup's and the restore's time is the operation's own (the benchmark prints
# it); the whole process's is printed beside it, with its medians: the benchmark's
# process loads only what the operation calls, as the program that runs it has (it
# takes the core's objects, not the core library and the windows' libraries).
# Prefix with `taskset -c 0,1` to run it all on two processors.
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

sevenzip="$(command -v 7zz || command -v 7z || true)"
echo "processors: $(nproc); load average: $(cut -d' ' -f1-3 /proc/loadavg); the benchmark loads $(ldd "$bin" | wc -l) libraries"
# The benchmark's own time of the operation (its output) and the whole process's.
own() { # nanoseconds of the whole process, then of the operation
  local start out; start=$(date +%s%N)
  out=$("$@")
  echo "$(( $(date +%s%N) - start )) $out"
}
backups=()
backups_whole=()
sevens=()
restores=()
restores_whole=()
for ((i = 1; i <= runs; i++)); do
  rm -f "$work/ours.zip" "$work/zip.zip" "$work/7z.zip"
  read -r ours_process ours < <(own "$bin" --backup "$work" "$work/ours.zip")
  theirs=$(timed sh -c 'cd "$1" && exec zip -r -q "$2" Docs' sh "$work" "$work/zip.zip")
  backups+=("$(ratio "$ours" "$theirs")")
  backups_whole+=("$(ratio "$ours_process" "$theirs")")
  line="round $i: backup $(seconds "$ours") s ($(seconds "$ours_process") s with the process's start),"
  line+=" zip -r -q $(seconds "$theirs") s, ratio ${backups[-1]}"
  if [[ -n "$sevenzip" ]]; then
    seven=$(timed sh -c 'cd "$1" && exec "$3" a -tzip -mmt=on -bd -bso0 -bsp0 "$2" Docs' sh "$work" "$work/7z.zip" "$sevenzip")
    sevens+=("$(ratio "$ours" "$seven")")
    line+=", 7-Zip on every processor $(seconds "$seven") s, ratio ${sevens[-1]}"
  fi
  rm -rf "$work/restored" "$work/unzipped"
  read -r restore_process ours_restore < <(own "$bin" --restore "$work/ours.zip" "$work/restored")
  theirs_restore=$(timed unzip -q "$work/ours.zip" -d "$work/unzipped")
  restores+=("$(ratio "$ours_restore" "$theirs_restore")")
  restores_whole+=("$(ratio "$restore_process" "$theirs_restore")")
  echo "$line; restore $(seconds "$ours_restore") s ($(seconds "$restore_process") s with the process's start)," \
    "unzip -q $(seconds "$theirs_restore") s, ratio ${restores[-1]}"
done
median "backup to zip -r -q" "; goal at most 0.5 on eight processors, 0.6 on two" "${backups[@]}"
median "backup to zip -r -q, the whole process" "" "${backups_whole[@]}"
if [[ ${#sevens[@]} -gt 0 ]]; then
  median "backup to 7-Zip on every processor ($(basename "$sevenzip") a -tzip -mmt=on)" "" "${sevens[@]}"
else
  echo "backup to a ZIP writer on every processor: none installed (7-Zip's 7zz would be)"
fi
median "restore to unzip -q" "; goal at most 0.75" "${restores[@]}"
median "restore to unzip -q, the whole process" "" "${restores_whole[@]}"
if ! unzip -tq "$work/ours.zip" >/dev/null; then
  echo "unzip -t finds the backup's archive damaged" >&2
  exit 1
fi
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
