#!/usr/bin/env bash
# bench/convert_ui.sh : a 1 GiB ISO -> BIN conversion run from the desktop program's window
# (Tools > ISO to BIN, through the convertor dialog and the progress window) against the same
# conversion by `qconvert iso2bin`.
#   target: the window takes at most 1.1x the time of qconvert
# The window's time is measured from the inside (quarniso-convert-bench: from Convert until the
# progress window has closed), so the start of the program is not counted; qconvert's is the
# whole process. Both outputs must be the same bytes. Settings as for bench/convert.sh:
# $QUARN_BENCH_BUILD, $QUARN_BENCH_DIR, $QUARN_BENCH_MIB (1024), $QUARN_BENCH_RUNS (3; the
# median of the runs of each).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/bench/common.sh"
mib=${QUARN_BENCH_MIB:-1024}
runs=${QUARN_BENCH_RUNS:-3}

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
window=(); cli=()
for ((i = 0; i < runs; i++)); do
  rm -f win.bin win.cue cli.bin cli.cue; sync
  window+=("$("$app" iso2bin src.iso win.bin)")
  rm -f cli.bin cli.cue; sync
  start=$(date +%s.%N)
  "$qconvert" iso2bin src.iso cli.bin >/dev/null
  cli+=("$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.3f", b - a }')")
done
cmp win.bin cli.bin || { echo "the window and qconvert wrote different BIN files" >&2; exit 1; }

w=$(printf '%s\n' "${window[@]}" | median); c=$(printf '%s\n' "${cli[@]}" | median)
echo
echo "Median seconds ($runs runs, $mib MiB ISO, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)):"
echo "  window runs: ${window[*]}   qconvert runs: ${cli[*]}"
printf '  window ISO to BIN %8.3f   qconvert iso2bin %8.3f   ratio %.2f  (target <= 1.10)\n' \
  "$w" "$c" "$(awk -v a="$w" -v b="$c" 'BEGIN { print a / b }')"
