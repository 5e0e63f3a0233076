#!/usr/bin/env bash
# bench/save_large_file.sh : a new image holding one file of 5 GiB (ISO 9660 level 3, written as
# two extents), against `xorriso -as mkisofs -iso-level 3` of the same file. Target: qiso is
# faster than or as fast as xorriso (ratio qiso/xorriso <= 1).
# The file is sparse (a few bytes of data, the rest holes), so that the benchmark costs little
# disk: qiso copies its data regions and leaves the holes as holes in the new image; xorriso
# reads and writes every byte.
# Settings: $QUARN_BENCH_BUILD (build folder, default build/release), $QUARN_BENCH_DIR (work
# folder kept between runs; default a temporary one), $QUARN_BENCH_RUNS (default 3).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/bench/common.sh"
runs=${QUARN_BENCH_RUNS:-3}

bench_build_qiso
bench_workdir save-large

median() { awk -F, -v n="$2" 'NR > 1 && $1 == n { print $4 }' "$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", a / b }'; }

if [ ! -f large/big.bin ]; then
  mkdir -p large
  truncate -s 5G large/big.bin
  printf 'HEAD' | dd of=large/big.bin conv=notrunc status=none
  printf 'TAIL' | dd of=large/big.bin bs=1 seek=$((5 * 1024 * 1024 * 1024 - 4)) conv=notrunc status=none
fi
csv=$work/save-large.csv
hyperfine -N --style basic --runs "$runs" --export-csv "$csv" \
  --prepare "rm -f q.iso x.iso" \
  -n qiso "$qiso q.iso -ar -aj -a large/big.bin" \
  -n xorriso "xorriso -as mkisofs -quiet -R -J -iso-level 3 -o x.iso large" >&2
rm -f q.iso x.iso
q=$(median "$csv" qiso); x=$(median "$csv" xorriso)
printf 'One 5 GiB file (sparse source): qiso %.3f s, xorriso -iso-level 3 %.2f s\n   qiso/xorriso %s (target <= 1)\n' \
  "$q" "$x" "$(ratio "$q" "$x")"
