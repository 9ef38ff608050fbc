#!/usr/bin/env bash
# Builds Velmora (Release, in build/run) and runs it.
#   scripts/run.sh [program switches, e.g. /tvnnode /shortcut "KEY:PATH"]
# With a real service configured (DiskApiHost in the [Service] section of
# $XDG_CONFIG_HOME/Velmora/settings.ini, or VELMORA_DISK_API_HOST) it starts Velmora
# alone. Otherwise it starts the local fake service with the sample account and
# content on loopback, writes the sample nodes into the program's database and
# starts Velmora against it, with HOME and every XDG folder inside one private run
# folder (build/run/session.XXXXXX, mode 0700; kept for its logs), so it never meets
# a running instance, the real settings or the real home's sync folders. The fake
# service is stopped when the program ends or this script is interrupted. Without a
# display the program runs on the offscreen platform.
# For scripts that drive it: VELMORA_RUN_DIR names the run folder to use (created
# 0700 when missing; a second run in it finds its database again), VELMORA_VIEW_STYLE
# (0 icons, 1 small icons, 2 list, 3 details, 4 thumbnails) is stored in the sample
# nodes before the start, VELMORA_SEED_DISK_WITHOUT_PASSWORD (non-empty) stores the
# sample disk without its password, and the program's pid is written to
# <run folder>/velmora.pid.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VELMORA_RUN_BUILD_DIR:-$root/build/run}"
# Every processor: the first run compiles the whole program.
jobs="$(nproc)"

"$root/scripts/setup.sh" </dev/null

configure=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_TESTS=ON)
if command -v ccache >/dev/null; then
  configure+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" "${configure[@]}" >/dev/null
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
fi

# A real service: the environment or the user's own settings name the Disk API host.
settings="${XDG_CONFIG_HOME:-$HOME/.config}/Velmora/settings.ini"
real_service() {
  [ -n "${VELMORA_DISK_API_HOST:-}" ] && return 0
  [ -f "$settings" ] || return 1
  awk '/^[[:space:]]*\[/ { section = $0; gsub(/[[:space:]]/, "", section) }
       section == "[Service]" && /^[[:space:]]*DiskApiHost[[:space:]]*=[[:space:]]*[^[:space:]]/ { found = 1 }
       END { exit found ? 0 : 1 }' "$settings"
}
# The whole program: the file managers' entries come from the extension's host and
# its module, which the program runs at each start.
program_targets=(Velmora VelmoraUpdater VelmoraExtHost VelmoraExt)
if real_service; then
  cmake --build "$build" -j "$jobs" --target "${program_targets[@]}"
  exec "$build/bin/Velmora" "$@"
fi

cmake --build "$build" -j "$jobs" --target "${program_targets[@]}" VelmoraFakeService VelmoraSeedNodes

if [ -n "${VELMORA_RUN_DIR:-}" ]; then
  run="$VELMORA_RUN_DIR"
  mkdir -p "$run"
  chmod 700 "$run"
  run="$(cd "$run" && pwd)"
else
  run="$(mktemp -d "$build/session.XXXXXX")" # mode 0700
fi
export HOME="$run/home" XDG_DATA_HOME="$run/data" XDG_CONFIG_HOME="$run/config" \
  XDG_CACHE_HOME="$run/cache" XDG_RUNTIME_DIR="$run/runtime"
mkdir -p -m 700 "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
# The fake's settings replace whatever the caller's environment names.
while IFS= read -r name; do unset "$name"; done < <(env | sed -n 's/^\(VELMORA_[A-Z0-9_]*\)=.*/\1/p' | grep -vx 'VELMORA_VIEW_STYLE\|VELMORA_SEED_DISK_WITHOUT_PASSWORD\|VELMORA_RUN_DIR\|VELMORA_RUN_BUILD_DIR' || true)

fake_pid=""
app_pid=""
stop() {
  trap - EXIT INT TERM
  for pid in $app_pid $fake_pid; do
    if kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid" 2>/dev/null || true
    fi
  done
  for pid in $app_pid $fake_pid; do
    wait "$pid" 2>/dev/null || true
  done
  rm -f "$run/velmora.pid"
}
trap stop EXIT
trap 'stop; exit 130' INT
trap 'stop; exit 143' TERM

rm -f "$run/fake-service.env"
"$build/bin/VelmoraFakeService" --sample --env-file "$run/fake-service.env" >"$run/fake-service.log" 2>&1 &
fake_pid=$!
# Its environment file says it listens; a busy machine may take a while to write it.
ready_by=$((SECONDS + 120))
while [ "$SECONDS" -lt "$ready_by" ]; do
  [ -f "$run/fake-service.env" ] && break
  if ! kill -0 "$fake_pid" 2>/dev/null; then
    echo "the fake service did not start; see $run/fake-service.log" >&2
    exit 1
  fi
  sleep 0.1
done
if [ ! -f "$run/fake-service.env" ]; then
  echo "the fake service did not come up; see $run/fake-service.log" >&2
  exit 1
fi
while IFS= read -r line; do
  case "$line" in VELMORA_*=*) export "${line?}" ;; esac
done <"$run/fake-service.env"

seed_options=()
if [ -n "${VELMORA_VIEW_STYLE:-}" ]; then seed_options+=("$VELMORA_VIEW_STYLE"); fi
if [ -n "${VELMORA_SEED_DISK_WITHOUT_PASSWORD:-}" ]; then seed_options+=(--disk-without-password); fi
"$build/bin/VelmoraSeedNodes" "https://$VELMORA_DISK_API_HOST" "${seed_options[@]}" >/dev/null

echo "Velmora runs against the local fake service; run folder: $run" >&2
echo "(session log: $XDG_DATA_HOME/Velmora/VelmoraSessionLog<date>.txt)" >&2
"$build/bin/Velmora" "$@" &
app_pid=$!
echo "$app_pid" >"$run/velmora.pid"
status=0
wait "$app_pid" || status=$?
exit "$status"
