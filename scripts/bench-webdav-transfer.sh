#!/usr/bin/env bash
# Builds the WebDAV transfer back-end benchmark in Release and runs it: a 1 GiB file
# downloaded and uploaded through CTvnFtWebDav against Apache mod_dav on loopback,
# beside curl on the same file, with wall time and peak memory of each. Arguments go
# to the program (--size-mib N for another size). Needs apache2 and curl.
# Ours and curl take turns over at least five pairs (--pairs N); the median ratio is
# printed with its spread.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VELMORA_BENCH_BUILD_DIR:-$root/build-bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVELMORA_BUILD_BENCH=ON -DVELMORA_BUILD_TESTS=OFF -DVELMORA_SANITIZE=OFF >/dev/null
cmake --build "$build" --target velmora_bench_webdav_transfer -j4
exec "$build/bin/velmora_bench_webdav_transfer" "$@"
