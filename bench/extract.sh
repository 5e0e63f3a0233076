#!/usr/bin/env bash
# bench/extract.sh : extracting a whole image against peer tools, in one run.
#   An image of 100,000 files of 1-8 KiB in 1,000 folders made by `xorriso -as mkisofs -J -R`.
#   targets: `qiso IMG -x OUT` takes at most 1.2x the time `tar xf` needs for the same files
#            from a tar, and less time than each of `7z x`, `bsdtar xf` and
#            `xorriso -osirrox on -extract`.
# Builds qiso optimised (build/release, or $QUARN_BENCH_BUILD), makes the tree, the image and the
# tar in a work folder ($QUARN_BENCH_DIR, else a temporary one, removed at the end), times every
# command with hyperfine (median of $QUARN_BENCH_RUNS runs; the output folder is removed and
# dirty pages synced before each run) and prints the ratios. $QUARN_BENCH_FILES changes the count.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/bench/common.sh"
files=${QUARN_BENCH_FILES:-100000}
runs=${QUARN_BENCH_RUNS:-5}

bench_build_qiso
bench_workdir extract
bench_image_workload "$files"
cat img.iso src.tar >/dev/null   # both in the page cache for every contender

csv=$work/times.csv
hyperfine -N --style basic --runs "$runs" --export-csv "$csv" \
  --prepare 'sh -c "rm -rf out; mkdir out; sync"' \
  -n qiso "$qiso img.iso -x out" \
  -n tar "tar xf src.tar -C out" \
  -n 7z "7z x -y -bd -oout img.iso" \
  -n bsdtar "bsdtar xf img.iso -C out" \
  -n xorriso "xorriso -osirrox on -indev img.iso -extract / out" >&2

# What qiso wrote must be the source tree.
rm -rf out; mkdir out; "$qiso" img.iso -x out >/dev/null
diff -r src out >/dev/null || { echo "qiso's extraction differs from the source tree" >&2; exit 1; }

median() { awk -F, -v n="$1" 'NR > 1 && $1 == n { print $4 }' "$csv"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
q=$(median qiso)
echo
echo "Median seconds ($runs runs, $files files, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)):"
printf '  qiso -x   %8.3f\n' "$q"
for peer in tar 7z bsdtar xorriso; do
  t=$(median "$peer")
  target="< 1.00"; [ "$peer" = tar ] && target="<= 1.20"
  printf '  %-8s  %8.3f   qiso/%s %s  (target %s)\n' "$peer" "$t" "$peer" "$(ratio "$q" "$t")" "$target"
done
