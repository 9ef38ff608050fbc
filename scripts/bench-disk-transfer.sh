#!/usr/bin/env bash
# Builds the Disk transfer back-end benchmark in Release and runs it: a 1 GiB file
# downloaded through CTvnFtDiskApi::_DOWNLOAD and uploaded through _UPLOAD against
# VelmoraFakeService in its own process (HTTPS, test CA), beside peers making the same
# requests in the same order inside their timed runs (curl for the download's two
# requests, a small libcurl program for the upload's initial and chunk requests).
# Ours and the peer take turns over at least five pairs; the script prints each
# side's median wall time and peak memory and the median ratio with its spread.
# Arguments go to the program (--size-mib N, --pairs N). Needs curl; works in the
# current folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VELMORA_BENCH_BUILD_DIR:-$root/build-bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVELMORA_BUILD_BENCH=ON -DVELMORA_BUILD_TESTS=OFF -DVELMORA_SANITIZE=OFF >/dev/null
cmake --build "$build" --target velmora_bench_disk_transfer VelmoraFakeService -j4
exec "$build/bin/velmora_bench_disk_transfer" --fake "$build/bin/VelmoraFakeService" "$@"
