#!/usr/bin/env bash
# bench/open.sh : opening an image (loading its whole tree) against listing it with isoinfo.
#   An image of 100,000 files of 1-8 KiB in 1,000 folders made by `xorriso -as mkisofs -J -R`.
#   target: `qiso IMG` (open, no command) takes at most 2x the time of `isoinfo -R -f -i IMG`.
# Same settings as bench/extract.sh ($QUARN_BENCH_BUILD, $QUARN_BENCH_DIR, $QUARN_BENCH_RUNS,
# $QUARN_BENCH_FILES); the two scripts can share one work folder.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/bench/common.sh"
files=${QUARN_BENCH_FILES:-100000}
runs=${QUARN_BENCH_RUNS:-10}

bench_build_qiso
bench_workdir open
bench_image_workload "$files"
cat img.iso >/dev/null

csv=$work/open.csv
hyperfine -N --style basic --warmup 1 --runs "$runs" --export-csv "$csv" \
  -n qiso "$qiso img.iso" \
  -n isoinfo "isoinfo -R -f -i img.iso" >&2

median() { awk -F, -v n="$1" 'NR > 1 && $1 == n { print $4 }' "$csv"; }
q=$(median qiso); i=$(median isoinfo)
echo
echo "Median seconds ($runs runs, $files files, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)):"
printf '  qiso IMG %8.3f   isoinfo -R -f %8.3f   ratio %.2f  (target <= 2.00)\n' \
  "$q" "$i" "$(awk -v a="$q" -v b="$i" 'BEGIN { print a / b }')"
