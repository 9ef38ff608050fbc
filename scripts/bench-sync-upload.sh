#!/usr/bin/env bash
# Builds the sync upload benchmark in Release and runs it: real sync batches against
# VelmoraFakeService in its own process over HTTPS, the CaFile setting naming a trust
# bundle of the system's certificates plus the fake's CA, in private HOME/XDG
# folders: (a) the first sync of 2,000 small files in 20 folders, (b) the same files
# edited, (c) deleted, (d) the first sync of 2,000 files in one folder, (e) a second
# computer's first sync of (a)'s files (downloads), (f) its quiet syncs over the tree
# both sides then had (the listings asked, at once and 2 s on); beside curl sending (or fetching)
# the same files one request each from one process as four peers: with the service's
# CA alone (the fair peer), the same asking to keep its connection (the output says
# whether the service kept it), with the sync's bundle (which curl parses for every
# connection), and the fair peer with as many requests in flight as the sync has
# steps (curl --parallel --parallel-max N). Prints each figure's minimum, median and
# maximum over the rounds, the ratios to each peer, the sync's wall time over the
# service's own processor time, the requests per file and the listings per sync
# (counted by the service), where the time goes (each request's wall and processor
# time, the sync's processor time against curl's, the sync's steps), and, from one
# more round under strace -f -c, the flushes a file and the threads started a request.
#   scripts/bench-sync-upload.sh [ROUNDS=3]
#   BENCH_FILES=200 scripts/bench-sync-upload.sh 1    (a quick run; BENCH_FOLDERS=20)
#   BENCH_TRANSFERS=4 (the steps in flight, [Sync] Transfers); BENCH_CPUS=0,1 runs the
#   benchmark, its service and the peers under taskset -c 0,1.
# Goals: the first syncs (uploads and downloads) at most 2 x the fair peer and their
# wall time at most 1.2 x the service's processor time; the edited and the delete
# sync no slower than the first; at most 0.2 fdatasync a file and 0.02 threads
# started a request; listings at most the folders compared plus one.
# Needs curl, strace and /etc/ssl/certs/ca-certificates.crt.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VELMORA_BENCH_BUILD_DIR:-$root/build-bench}"
rounds="${1:-3}"
log="$(mktemp "${TMPDIR:-/tmp}/velmora-syncupload-build.XXXXXX")"
# The build's output only when it fails: the benchmark's first line says what it measures.
if ! { cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
         -DVELMORA_BUILD_BENCH=ON -DVELMORA_BUILD_TESTS=OFF -DVELMORA_SANITIZE=OFF &&
       cmake --build "$build" --target velmora_bench_sync_upload VelmoraFakeService -j4; } >"$log" 2>&1; then
  cat "$log" >&2
  rm -f "$log"
  exit 1
fi
rm -f "$log"
# Private HOME and XDG folders: the fake's test certificates, the program's settings,
# sync folders, cache and logs are this run's own (each round gets its own below them).
work="$(mktemp -d "${TMPDIR:-/tmp}/velmora-syncupload.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p -m 700 "$work"/{home,data,config,cache,tmp}
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
export TMPDIR="$work/tmp"
while IFS= read -r name; do unset "$name"; done < <(env | sed -n 's/^\(VELMORA_[A-Z0-9_]*\)=.*/\1/p')
unset XDG_RUNTIME_DIR https_proxy HTTPS_PROXY http_proxy HTTP_PROXY all_proxy ALL_PROXY
pin=()
if [ -n "${BENCH_CPUS:-}" ]; then
  pin=(taskset -c "$BENCH_CPUS")
fi
"${pin[@]}" "$build/bin/velmora_bench_sync_upload" --fake "$build/bin/VelmoraFakeService" \
  --files "${BENCH_FILES:-2000}" --folders "${BENCH_FOLDERS:-20}" --rounds "$rounds" \
  --transfers "${BENCH_TRANSFERS:-4}"
