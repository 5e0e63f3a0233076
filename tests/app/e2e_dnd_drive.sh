#!/usr/bin/env bash
# e2e_dnd_drive.sh QUARNISO PEER WORK : run inside an X server (xvfb-run), with TMPDIR=WORK/tmp.
# Drags with the pointer (xdotool) between two running copies of the program and a stand-in file
# manager (PEER):
#   1. a file of copy A's list onto the peer's drop window: the peer receives existing files;
#   2. the same drag ended with Escape: no temporary folder is made;
#   3. files dragged from the peer's drag window onto A's list: A adds them (then saves, Ctrl+S);
#   4. a file of A's list onto copy B's list: B adds it (saves) and, when B quits, removes A's
#      temporary folder it took over;
#   5. A quits and its own temporary folders go with it.
# WORK holds a.iso (files f01.txt ... f40.txt, sources in WORK/asrc), b.iso, the peer's files in
# WORK/psrc, and record.txt (written by the peer).
set -euo pipefail
prog=$1 peer=$2 work=$3
step() { echo "e2e-dnd: $*" >&2; }
fail() { echo "e2e-dnd: FAILED: $*" >&2; exit 1; }
xdo() { local i; for i in 1 2 3 4 5; do xdotool "$@" 2>/dev/null && return 0; sleep 0.3; done; return 1; }
find_window() {  # the newest visible window whose title matches $1
  local found="" deadline=$((SECONDS + 40))
  while [ -z "$found" ] && [ $SECONDS -lt $deadline ]; do
    found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | tail -1) || true
    [ -n "$found" ] || sleep 0.3
  done
  [ -n "$found" ] && echo "$found"
}
place() { xdo windowmove --sync "$1" "$2" "$3" || xdo windowmove "$1" "$2" "$3"; xdo windowsize "$1" "$4" "$5"; sleep 0.8; }
focus() { xdotool windowfocus --sync "$1" 2>/dev/null || { sleep 0.5; xdotool windowfocus "$1" 2>/dev/null || true; }; sleep 0.3; }
temps() { ls -d "$TMPDIR"/QuarnISO_* 2>/dev/null | sort || true; }
wait_for() {  # wait_for SECONDS COMMAND...: polls until COMMAND succeeds
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do [ $SECONDS -lt $deadline ] || return 1; sleep 0.3; done
}
drops() { grep -c '^drop$' "$work/record.txt" 2>/dev/null || echo 0; }
enters() { grep -c '^enter$' "$work/record.txt" 2>/dev/null || echo 0; }
# A pointer drag: press at ($1,$2), move in steps to ($3,$4), release there (or press Escape
# first when $5 is "escape", with the keyboard focus on window $6).
drag() {
  local x0=$1 y0=$2 x1=$3 y1=$4 how=${5:-drop} i
  xdo mousemove "$x0" "$y0"; sleep 0.3
  xdo mousedown 1; sleep 0.3
  for i in 1 2 3 4 5 6 7 8 9 10; do
    xdo mousemove $((x0 + (x1 - x0) * i / 10)) $((y0 + (y1 - y0) * i / 10)); sleep 0.15
  done
  sleep 0.8
  xdo mousemove $((x1 + 3)) $((y1 + 3)); sleep 0.8
  if [ "$how" = escape ]; then focus "$6"; xdo key Escape; sleep 0.5; fi
  xdo mouseup 1; sleep 0.5
}

pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT
: > "$work/record.txt"

step "start copy A, the peer's drop window"
"$prog" "$work/a.iso" & pids+=($!); apid=$!
a=$(find_window "a\.iso") || fail "no window of copy A"
place "$a" 0 0 700 560
"$peer" target "$work/record.txt" & pids+=($!)
t=$(find_window "^dnd-peer-target$") || fail "no peer target window"
place "$t" 760 0 300 300
# A point inside A's list, on one of its forty rows, and the middle of the peer.
ax=490 ay=230 tx=910 ty=150

step "1. drag from A's list onto the peer"
for attempt in 1 2 3; do
  focus "$a"
  drag $ax $ay $tx $ty
  wait_for 15 test "$(drops)" -ge 1 && break
  step "no drop seen, again"
done
[ "$(drops)" -ge 1 ] || fail "the peer received nothing"
grep -q '^missing' "$work/record.txt" && fail "the peer was given files that do not exist: $(cat "$work/record.txt")"
got=$(grep '^exists ' "$work/record.txt" | head -1 | cut -d' ' -f2-)
[ -n "$got" ] || fail "the peer got no file: $(cat "$work/record.txt")"
cmp -s "$got" "$work/asrc/$(basename "$got")" || fail "$got differs from the image's file"
case "$got" in "$TMPDIR"/QuarnISO_*/*) ;; *) fail "$got is not in a temporary work folder";; esac
rendered1=$(dirname "$got")

step "2. Escape during a drag makes no temporary folder"
for attempt in 1 2 3; do
  before=$(temps); n=$(drops); e=$(enters)
  drag $ax $ay $tx $ty escape "$a"
  sleep 2
  [ "$(enters)" -gt "$e" ] && break  # the drag did reach the peer before Escape
  step "the drag did not reach the peer, again"
done
[ "$(enters)" -gt "$e" ] || fail "no drag reached the peer"
[ "$(drops)" = "$n" ] || fail "a cancelled drag was dropped"
[ "$(temps)" = "$before" ] || fail "a cancelled drag left a folder: $(temps)"

step "3. drag from the peer's drag window onto A's list"
"$peer" source "$work/psrc/in1.txt" "$work/psrc/indir" & pids+=($!)
s=$(find_window "^dnd-peer-source$") || fail "no peer source window"
place "$s" 760 360 300 300
for attempt in 1 2 3; do
  drag 910 510 $ax $ay
  wait_for 10 find_window "a\.iso\*$" >/dev/null && break
  step "A shows no change, again"
done
find_window "a\.iso\*$" >/dev/null || fail "A did not take the dropped files"
focus "$a"; xdo key ctrl+s
wait_for 60 bash -c '! xdotool search --onlyvisible --name "a\.iso\*$" >/dev/null 2>&1' || fail "A did not save"

step "4. drag from A's list onto copy B's list"
"$prog" "$work/b.iso" & pids+=($!); bpid=$!
b=$(find_window "b\.iso$") || fail "no window of copy B"
place "$b" 0 600 700 400
before=$(temps)
for attempt in 1 2 3; do
  focus "$a"
  drag $ax $ay 350 850
  wait_for 15 find_window "b\.iso\*$" >/dev/null && break
  step "B shows no change, again"
done
find_window "b\.iso\*$" >/dev/null || fail "B did not take the dragged file"
handed=$(comm -13 <(echo "$before") <(temps) | head -1)
[ -n "$handed" ] || fail "no folder was rendered for B"
focus "$b"; xdo key ctrl+s
wait_for 60 bash -c '! xdotool search --onlyvisible --name "b\.iso\*$" >/dev/null 2>&1' || fail "B did not save"
focus "$b"; xdo key ctrl+q
wait_for 30 bash -c "! kill -0 $bpid 2>/dev/null" || fail "B did not quit"
[ -e "$handed" ] && fail "B left the folder it took over: $handed"

step "5. A quits; its folders go with it"
focus "$a"; xdo key ctrl+q
wait_for 30 bash -c "! kill -0 $apid 2>/dev/null" || fail "A did not quit"
[ -e "$rendered1" ] && fail "A left its drag folder $rendered1"
[ -z "$(temps)" ] || fail "temporary folders remain: $(temps)"
echo "e2e-dnd: all steps passed" >&2
