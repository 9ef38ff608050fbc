#!/usr/bin/env bash
# Builds the WebDAV listing benchmark in Release and runs it: folders of 10,000 and
# 100,000 entries listed from Apache mod_dav on loopback through the file-system
# service, taking turns with curl's raw PROPFIND of the same folders over at least
# five pairs (median time, peak memory, median ratio with its spread); then with the
# remember flag on and through _LIST_CACHE, each under 128 MiB peak and with one
# PROPFIND per listing (counted in the server's access log).
# Arguments go to the program (--entries 10000,100000 --rounds 5).
# Needs apache2 (scripts/setup.sh installs it) and curl.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VELMORA_BENCH_BUILD_DIR:-$root/build-bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVELMORA_BUILD_BENCH=ON -DVELMORA_BUILD_TESTS=OFF -DVELMORA_SANITIZE=OFF >/dev/null
cmake --build "$build" --target velmora_bench_webdavlisting -j4
exec "$build/bin/velmora_bench_webdavlisting" "$@"
