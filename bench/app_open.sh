#!/usr/bin/env bash
# bench/app_open.sh : the desktop program's window against the console tool.
#   1. Opening an image of 100,000 files of 1-8 KiB in 1,000 folders (`xorriso -as mkisofs -J -R`)
#      in the window until the tree and the list are painted, minus the time to show and paint
#      the empty window; target: at most 2x `qiso IMG` opening it.
#   2. A folder of 20,000 entries: sorting it by each column and scrolling it end to end, each
#      under 0.3 s (the figures are printed: wall time, and the processor time of the process,
#      which is the one to compare on a loaded machine).
# The window runs on the offscreen platform. Settings: $QUARN_BENCH_BUILD, $QUARN_BENCH_DIR,
# $QUARN_BENCH_RUNS, $QUARN_BENCH_FILES as for bench/open.sh (the two can share a work folder).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/bench/common.sh"
files=${QUARN_BENCH_FILES:-100000}
runs=${QUARN_BENCH_RUNS:-10}

bench_build_qiso
bench_build quarniso-bench
app=$build/bin/quarniso-bench
bench_workdir app
bench_image_workload "$files"
cat img.iso >/dev/null
export QT_QPA_PLATFORM=offscreen
export XDG_CONFIG_HOME=$work/config

csv=$work/app_open.csv
hyperfine -N --style basic --warmup 1 --runs "$runs" --export-csv "$csv" \
  -n window "$app open img.iso" \
  -n empty "$app empty" \
  -n qiso "$qiso img.iso" >&2

median() { awk -F, -v n="$1" 'NR > 1 && $1 == n { print $4 }' "$csv"; }
wnd=$(median window); empty=$(median empty); q=$(median qiso)
echo
echo "Median seconds ($runs runs, $files files, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)):"
printf '  window open %8.3f   empty window %8.3f   open alone %8.3f   qiso IMG %8.3f   ratio %.2f  (target <= 2.00)\n' \
  "$wnd" "$empty" "$(awk -v a="$wnd" -v b="$empty" 'BEGIN { print a - b }')" "$q" \
  "$(awk -v a="$wnd" -v b="$empty" -v c="$q" 'BEGIN { print (a - b) / c }')"

# One folder of 20,000 entries.
if [ ! -f big.iso ]; then
  rm -rf big
  python3 "$top/bench/make_tree.py" big/entries 20000 1
  xorriso -as mkisofs -quiet -J -R -o big.iso big 2>/dev/null
fi
echo
echo "A folder of 20,000 entries (target: each under 0.3 s):"
"$app" sort big.iso | sed 's/^/  /'
