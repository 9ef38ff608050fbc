#!/usr/bin/env bash
# Saves pictures of the program into the given folder:
# 1. each window built so far, with sample content, through the screenshot program
#    (offscreen platform, no display needed);
# 2. the program itself as scripts/run.sh starts it against the local fake service,
#    on a virtual X display (Xvfb, with a small window manager), grabbed with xwd
#    and converted to PNG: the node list, and the sample disk's folder in each of
#    the four view modes, in English and in Japanese (LANG=ja_JP.UTF-8). The folder
#    is opened through the node command line, the view mode stored in the node
#    before each start; the program is ended by its pid after each picture. Then
#    the context menus of the node list and of a file, the folder's background menu
#    after a right click on its empty area, and the node add dialog (keys and clicks
#    with xdotool), and the login dialog the program opens for a stored disk whose
#    password is missing, started through its shortcut command line.
#   scripts/screenshot.sh <folder> [language of part 1, e.g. ja_JP]
# VELMORA_BUILD_DIR chooses part 1's build folder (default build/asan, configured if
# new); VELMORA_SHOT_DELAY the seconds the program gets before its picture (default 6).
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 <folder> [language]" >&2
  exit 2
fi
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VELMORA_BUILD_DIR:-$root/build/asan}"
# Every processor, as scripts/test.sh builds.
jobs="$(nproc)"
folder="$(mkdir -p "$1" && cd "$1" && pwd)"
delay="${VELMORA_SHOT_DELAY:-6}"

"$root/scripts/setup.sh" </dev/null

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON -DVELMORA_BUILD_TESTS=ON
fi
cmake --build "$build" -j "$jobs" --target VelmoraScreenshots

(
  unset DISPLAY WAYLAND_DISPLAY XDG_RUNTIME_DIR
  export QT_QPA_PLATFORM=offscreen
  "$build/bin/VelmoraScreenshots" "$folder" ${2:+"$2"}
)

# --- 2. The program under Xvfb -------------------------------------------------
runs="$(mktemp -d "${TMPDIR:-/tmp}/velmora-shots.XXXXXX")"
xvfb_pid=""
wm_pid=""
runner_pid=""
finish() {
  trap - EXIT INT TERM
  for pid in $runner_pid $wm_pid $xvfb_pid; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
trap finish EXIT
trap 'finish; exit 130' INT
trap 'finish; exit 143' TERM

# Xvfb picks a free display number and writes it to the file.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$runs/display" >"$runs/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$runs/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { echo "Xvfb did not start; see $runs/xvfb.log" >&2; exit 1; }
  sleep 0.1
done
[ -s "$runs/display" ] || { echo "Xvfb did not come up" >&2; exit 1; }
display=":$(head -n1 "$runs/display")"
# A window manager: matchbox shows the explorer window over the whole screen and
# frames dialogs above it.
DISPLAY="$display" matchbox-window-manager -use_titlebar no >"$runs/wm.log" 2>&1 &
wm_pid=$!
sleep 0.5

# press <pid> <key>...: gives the program's explorer window the keyboard and presses
# the keys in turn (xdotool names: Home, Down, Menu...); "rclick:X,Y" right-clicks
# at X,Y in the window.
press() {
  local pid="$1" window=""
  shift
  for _ in $(seq 50); do
    window="$(DISPLAY="$display" xdotool search --onlyvisible --pid "$pid" --name '^Velmora' 2>/dev/null | head -n1 || true)"
    [ -n "$window" ] && break
    sleep 0.1
  done
  if [ -z "$window" ]; then
    echo "no explorer window of $pid to press keys in" >&2
    return 0
  fi
  DISPLAY="$display" xdotool windowfocus --sync "$window" 2>/dev/null || DISPLAY="$display" xdotool windowfocus "$window" || true
  sleep 0.5
  local key xy
  for key in "$@"; do
    case "$key" in
      rclick:*) # a right click at x,y in the window
        xy="${key#rclick:}"
        DISPLAY="$display" xdotool mousemove --window "$window" "${xy%,*}" "${xy#*,}" click 3 ;;
      *) DISPLAY="$display" xdotool key --clearmodifiers "$key" ;;
    esac
    sleep 0.4
  done
}

# grab <pid> <picture>: the whole screen as the user sees it. On Xvfb a window
# mapped after the program's first one reads back black from the root window
# although it is painted, so each visible window of the program is read on its own
# and laid over the root's picture at its place, in the order they were made.
grab() {
  local pid="$1" out="$2" tmp w x y
  tmp="$(mktemp -d "$runs/grab.XXXXXX")"
  xwd -root -silent -display "$display" | xwdtopnm >"$tmp/screen.pnm" 2>/dev/null
  for w in $(DISPLAY="$display" xdotool search --onlyvisible --pid "$pid" 2>/dev/null | sort -n); do
    x="$(DISPLAY="$display" xwininfo -id "$w" | awk '/Absolute upper-left X/ {print $4}')"
    y="$(DISPLAY="$display" xwininfo -id "$w" | awk '/Absolute upper-left Y/ {print $4}')"
    xwd -id "$w" -silent -display "$display" 2>/dev/null | xwdtopnm >"$tmp/window.pnm" 2>/dev/null || continue
    if pnmpaste "$tmp/window.pnm" "$x" "$y" "$tmp/screen.pnm" >"$tmp/next.pnm" 2>/dev/null; then
      mv "$tmp/next.pnm" "$tmp/screen.pnm"
    fi
  done
  pnmtopng "$tmp/screen.pnm" >"$out"
  rm -rf "$tmp"
}

# shot <picture name> <language> <view style or ""> <keys or ""> [program switches...]
# Each picture gets a run folder of its own, so no listing cached by an earlier
# picture decides its view mode. The keys (blank-separated, see press) are pressed
# before the picture; the whole screen is grabbed, so menus and dialogs, which are
# windows of their own, are in it. VELMORA_SEED_DISK_WITHOUT_PASSWORD passes through.
shot() {
  local name="$1" lang="$2" style="$3" keys="$4"
  shift 4
  local run="$runs/$name"
  rm -rf "$run"
  (
    unset QT_QPA_PLATFORM WAYLAND_DISPLAY
    export DISPLAY="$display" LANG="$lang" LC_ALL="$lang" LANGUAGE="" VELMORA_RUN_DIR="$run"
    if [ -n "$style" ]; then export VELMORA_VIEW_STYLE="$style"; else unset VELMORA_VIEW_STYLE; fi
    exec "$root/scripts/run.sh" "$@"
  ) >"$runs/$name.log" 2>&1 &
  runner_pid=$!
  local pid=""
  for _ in $(seq 6000); do # the first run also builds the Release tree
    [ -s "$run/velmora.pid" ] && pid="$(cat "$run/velmora.pid")" && break
    kill -0 "$runner_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$pid" ]; then
    echo "$name: the program did not start; see $runs/$name.log" >&2
    wait "$runner_pid" || true
    runner_pid=""
    return 1
  fi
  sleep "$delay"
  if [ -n "$keys" ]; then
    # shellcheck disable=SC2086 # the keys are separate words
    press "$pid" $keys
    sleep 1
  fi
  grab "$pid" "$folder/$name.png"
  kill -TERM "$pid" 2>/dev/null || true
  wait "$runner_pid" || true
  runner_pid=""
  echo "$folder/$name.png"
}

disk_folder="DISK_demo@example.com:/Documents"
modes=(icons small-icons list details) # stored view styles 0 to 3
for lang in en_US.UTF-8 ja_JP.UTF-8; do
  suffix="${lang%%_*}"
  shot "program-node-list-$suffix" "$lang" "" ""
  for style in 0 1 2 3; do
    shot "program-folder-${modes[$style]}-$suffix" "$lang" "$style" "" /tvnnode /shortcut "$disk_folder"
  done
done
# The node list's context menu: the sample disk's row selected by typing the start
# of its name (the add rows come first), then the keyboard's menu key.
shot "program-node-list-context-menu-en" en_US.UTF-8 "" "Home D e m o Menu"
# A file's context menu in the sample folder: "notes.md" selected by typing its
# first letter.
shot "program-folder-context-menu-en" en_US.UTF-8 "3" "n Menu" /tvnnode /shortcut "$disk_folder"
# The background's menu: "notes.md" selected, then a right click on the empty area
# below the rows (the selection goes, the folder's menu opens).
shot "program-folder-background-menu-en" en_US.UTF-8 "3" "n rclick:700,640" /tvnnode /shortcut "$disk_folder"
# The node add dialog: the first add row (reached from the last row by typing its
# first letter) opened with Enter.
shot "program-node-add-dialog-en" en_US.UTF-8 "" "End A Return"
# The login asked again, reached through the command line and the stored settings:
# the sample disk stored without its password, opened through its shortcut.
VELMORA_SEED_DISK_WITHOUT_PASSWORD=1 shot "program-relogin-dialog-en" en_US.UTF-8 "" "" /tvnnode /shortcut "$disk_folder"
rm -rf "$runs"
