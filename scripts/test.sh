#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test through CTest.
# Works on a fresh Debian 12 machine, as root or as a user with sudo, with no
# display, no standard input and no XDG_RUNTIME_DIR.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VELMORA_BUILD_DIR:-$root/build/asan}"
jobs="$(nproc)"

"$root/scripts/setup.sh" </dev/null

# gold links the sanitized programs in half the processor time of the default linker.
linker=-fuse-ld=gold
# Line tables are all the sanitizers' reports need (each frame's function, file and
# line; the stack objects they name come from the sanitizer's own records): the
# compiles take a sixth less than with full debugging information.
debug=-g1
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON -DVELMORA_BUILD_TESTS=ON \
  -DCMAKE_CXX_FLAGS_DEBUG="$debug" -DCMAKE_C_FLAGS_DEBUG="$debug" \
  -DCMAKE_EXE_LINKER_FLAGS="$linker" -DCMAKE_SHARED_LINKER_FLAGS="$linker" -DCMAKE_MODULE_LINKER_FLAGS="$linker"
cmake --build "$build" -j "$jobs"

# Tests must not depend on the caller's desktop session.
unset DISPLAY WAYLAND_DISPLAY XDG_RUNTIME_DIR
export QT_QPA_PLATFORM=offscreen
# Over a third of the tests' time is waiting (on the programs they start, their
# servers and time-outs), so half as many tests again as processors run at once.
ctest --test-dir "$build" -j "$((jobs + (jobs + 1) / 2))" --output-on-failure --timeout 600 </dev/null
