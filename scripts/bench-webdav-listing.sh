#!/usr/bin/env bash
# Builds the WebDAV listing benchmark in Release and runs it: folders of 10,000 and
# 100,000 entries listed from Apache mod_dav on loopback through the file-system
# service over at least five rounds, each running in turn _LIST, curl's raw PROPFIND
# of the same folder, _LIST with the remember flag on and _LIST_CACHE. Printed side
# by side: median times and peak memory (each under 128 MiB), the cached listing
# (until _LIST_CACHE returns it) and the fresh one after it timed apart, the ratios
# to _LIST of the same round against their goals (remember on at most 1.2 x, the
# cached listing at most 0.5 x), one PROPFIND per listing (counted in the server's
# access log) and the load average.
# Arguments go to the program (--entries 10000,100000 --rounds 5).
# Needs apache2 (scripts/setup.sh installs it) and curl.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VELMORA_BENCH_BUILD_DIR:-$root/build-bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVELMORA_BUILD_BENCH=ON -DVELMORA_BUILD_TESTS=OFF -DVELMORA_SANITIZE=OFF >/dev/null
cmake --build "$build" --target velmora_bench_webdavlisting -j4
exec "$build/bin/velmora_bench_webdavlisting" "$@"
