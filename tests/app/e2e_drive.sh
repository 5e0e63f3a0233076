#!/usr/bin/env bash
# e2e_drive.sh QUARNISO IMAGE ADDFILE OUTPUT : run inside an X server (xvfb-run). Starts the
# program on IMAGE, adds ADDFILE through the list's pop-up menu, saves the image as OUTPUT with
# File > Save As and quits with Ctrl+Q — all by keys. Without a window manager every new window
# is given the keyboard focus here.
set -euo pipefail
prog=$1 image=$2 add=$3 out=$4
step() { echo "e2e: $*" >&2; }
# xdotool ends with an X error when a window it is looking at closes under it (a tooltip, a
# menu, a dialog going away): such calls are tried again.
xdo() { local i; for i in 1 2 3 4 5; do xdotool "$@" 2>/dev/null && return 0; sleep 0.3; done; return 1; }
find_window() {  # the newest visible window whose title matches $1 (a regular expression)
  local found="" deadline=$((SECONDS + 30))
  while [ -z "$found" ] && [ $SECONDS -lt $deadline ]; do
    found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | tail -1) || true
    [ -n "$found" ] || sleep 0.3
  done
  [ -n "$found" ] && echo "$found"
}
# The focus request may be refused while a window is still closing; what follows waits for the
# window it needs, so a refused request is tried once more and then left to those waits.
focus() { xdotool windowfocus --sync "$1" 2>/dev/null || { sleep 0.5; xdotool windowfocus "$1" 2>/dev/null || true; }; sleep 0.3; }

"$prog" "$image" &
pid=$!
windows() { for w in $(xdotool search --onlyvisible --name . 2>/dev/null); do echo "  window: $(xdotool getwindowname "$w")" >&2; done; }
trap 'status=$?; [ $status -ne 0 ] && windows; kill "$pid" 2>/dev/null || true' EXIT

step "main window"
main=$(find_window "^Quarn ISO Maker - ")
focus "$main"

# Opens a dialog by keys ($2...) from window $1 and waits for a window titled $DIALOG. Right after
# another window closed, the X focus may not have reached the program yet: then the keys go
# nowhere and are sent again.
open_dialog() {
  local from=$1; shift
  for _ in 1 2 3 4 5; do
    focus "$from"
    sleep 0.3
    for k in "$@"; do xdo key "$k"; sleep 0.4; done
    dialog=""
    for _ in $(seq 1 15); do
      dialog=$(xdotool search --onlyvisible --name "$DIALOG" 2>/dev/null | tail -1) || true
      [ -n "$dialog" ] && return 0
      sleep 0.3
    done
    xdo key Escape || true
  done
  echo "e2e: no window '$DIALOG'" >&2
  return 1
}

step "add a file through the list's pop-up menu"
DIALOG="^Add Files" open_dialog "$main" Menu a
focus "$dialog"
xdo type --delay 2 "$add"
xdo key Return
step "the caption gets its mark"
find_window "\*$" >/dev/null || { echo "e2e: no window titled with the mark" >&2; exit 1; }

step "File > Save As"
DIALOG="^Save ISO File" open_dialog "$main" alt+f a
focus "$dialog"
xdo type --delay 2 "$out"
xdo key Return
step "the saved image is opened anew"
main=$(find_window "^Quarn ISO Maker - .*$(basename "$out")$") || { echo "e2e: the saved image was not opened" >&2; exit 1; }
focus "$main"

step "quit"
for _ in $(seq 1 40); do
  kill -0 "$pid" 2>/dev/null || break
  xdotool windowfocus "$main" 2>/dev/null || true
  sleep 0.2
  xdotool key ctrl+q 2>/dev/null || true
  sleep 0.5
done
trap - EXIT
wait "$pid"
