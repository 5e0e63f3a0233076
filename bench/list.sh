#!/usr/bin/env bash
# bench/list.sh : listing an image with `qiso IMG -ls` and `qiso IMG -ls-json` against
# `isoinfo -R -f -i IMG`, all into a pipe (what a script reads).
#   The 100,000-file workload of bench/open.sh (1,000 folders, `xorriso -as mkisofs -J -R`).
#   target: `qiso IMG -ls` takes at most 1.5x the time of `isoinfo -R -f -i IMG`.
# Same settings as bench/open.sh ($QUARN_BENCH_BUILD, $QUARN_BENCH_DIR, $QUARN_BENCH_RUNS,
# $QUARN_BENCH_FILES); the scripts can share one work folder.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/bench/common.sh"
files=${QUARN_BENCH_FILES:-100000}
runs=${QUARN_BENCH_RUNS:-10}

bench_build_qiso
bench_workdir list
bench_image_workload "$files"
cat img.iso >/dev/null

# Every line of each listing is read by `wc -l`, as a script would read it.
lines_qiso=$("$qiso" img.iso -ls | wc -l)
lines_isoinfo=$(isoinfo -R -f -i img.iso | wc -l)
echo "Lines: qiso -ls $lines_qiso, isoinfo -R -f $lines_isoinfo" >&2

csv=$work/list.csv
hyperfine -N --style basic --warmup 1 --runs "$runs" --export-csv "$csv" \
  -n qiso-ls "sh -c '\"$qiso\" img.iso -ls | wc -l'" \
  -n qiso-ls-json "sh -c '\"$qiso\" img.iso -ls-json | wc -l'" \
  -n isoinfo "sh -c 'isoinfo -R -f -i img.iso | wc -l'" >&2

median() { awk -F, -v n="$1" 'NR > 1 && $1 == n { print $4 }' "$csv"; }
q=$(median qiso-ls); j=$(median qiso-ls-json); i=$(median isoinfo)
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo
echo "Median seconds ($runs runs, $files files, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)):"
printf '  qiso -ls %8.3f   qiso -ls-json %8.3f   isoinfo -R -f %8.3f\n' "$q" "$j" "$i"
printf '  ratio -ls %s (target <= 1.50), -ls-json %s\n' "$(ratio "$q" "$i")" "$(ratio "$j" "$i")"
