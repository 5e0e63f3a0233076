#!/usr/bin/env bash
# bench/convert_ui.sh : a 1 GiB ISO -> BIN conversion run from the desktop program's window
# (Tools > ISO to BIN, through the convertor dialog and the progress window) against the same
# conversion by `qconvert iso2bin`.
#   target: the window takes at most 1.1x the time of qconvert
# The window's time is measured from the inside (quarniso-convert-bench: from Convert until the
# progress window has closed), so the start of the program is not counted; qconvert's is the
# whole process. The same job run in that program without a window is timed too: the ratio of
# the two is what the window itself costs. Elapsed times swing widely on a busy machine (the
# write-back of 1 GiB meets whatever else runs); the CPU seconds of each (all threads) show the
# work done and stay steady. Both outputs must be the same bytes. Settings as for bench/convert.sh:
# $QUARN_BENCH_BUILD, $QUARN_BENCH_DIR, $QUARN_BENCH_MIB (1024), $QUARN_BENCH_RUNS (6; the
# median of the runs of each).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/bench/common.sh"
mib=${QUARN_BENCH_MIB:-1024}
runs=${QUARN_BENCH_RUNS:-6}

bench_build qconvert
bench_build quarniso-convert-bench
qconvert=$build/bin/qconvert
app=$build/bin/quarniso-convert-bench
bench_workdir convert
export QT_QPA_PLATFORM=offscreen
export XDG_CONFIG_HOME=$work/config

# The ISO: 16 zero sectors, a primary volume descriptor, random data up to the size.
if [ ! -f src.iso ] || [ "$(stat -c %s src.iso)" != $((mib * 1048576)) ]; then
  echo "Making a $mib MiB ISO in $work ..." >&2
  { head -c 32768 /dev/zero; printf '\001CD001\001'; head -c 2041 /dev/zero
    head -c $((mib * 1048576 - 34816)) /dev/urandom; } > src.iso
fi
cat src.iso >/dev/null  # in the page cache for both

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# Each run adds "elapsed cpu" (seconds) to its list.
window=(); direct=(); cli=()
run_window() {
  rm -f win.bin win.cue; sync
  window+=("$("$app" iso2bin src.iso win.bin)")
}
run_direct() {
  rm -f dir.bin dir.cue; sync
  direct+=("$("$app" --direct iso2bin src.iso dir.bin)")
}
run_cli() {
  rm -f cli.bin cli.cue; sync
  local start cpu; start=$(date +%s.%N)
  cpu=$( { /usr/bin/time -f '%U %S' "$qconvert" iso2bin src.iso cli.bin >/dev/null; } 2>&1 | tail -1)
  cli+=("$(awk -v a="$start" -v b="$(date +%s.%N)" -v c="$cpu" 'BEGIN { split(c, t, " "); printf "%.3f %.3f", b - a, t[1] + t[2] }')")
}
# The contenders take turns going first (the write-back of one run's output meets the next).
for ((i = 0; i < runs; i++)); do
  case $((i % 3)) in
    0) run_window; run_direct; run_cli ;;
    1) run_direct; run_cli; run_window ;;
    2) run_cli; run_window; run_direct ;;
  esac
done
cmp win.bin cli.bin && cmp dir.bin cli.bin || { echo "the window and qconvert wrote different BIN files" >&2; exit 1; }

column() { printf '%s\n' "${@:2}" | awk -v k="$1" '{ print $k }' | median; }
w=$(column 1 "${window[@]}"); d=$(column 1 "${direct[@]}"); c=$(column 1 "${cli[@]}")
wc=$(column 2 "${window[@]}"); dc=$(column 2 "${direct[@]}"); cc=$(column 2 "${cli[@]}")
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo
echo "Median seconds ($runs runs, $mib MiB ISO, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)):"
echo "  runs (elapsed cpu) window: $(printf '[%s] ' "${window[@]}")"
echo "                 no window: $(printf '[%s] ' "${direct[@]}")"
echo "                  qconvert: $(printf '[%s] ' "${cli[@]}")"
printf '  elapsed  window %7.3f   qconvert %7.3f   ratio %s (target <= 1.10)   no window %7.3f   window/no window %s\n' \
  "$w" "$c" "$(ratio "$w" "$c")" "$d" "$(ratio "$w" "$d")"
printf '  cpu      window %7.3f   qconvert %7.3f   ratio %s                    no window %7.3f   window/no window %s\n' \
  "$wc" "$cc" "$(ratio "$wc" "$cc")" "$dc" "$(ratio "$wc" "$dc")"
