#!/usr/bin/env bash
# bench/qdisc_read.sh : reading a disc into an image, against dd, in one run.
#   qdisc read of a 700 MB medium in the emulated drive against `dd bs=64k` of the same medium
#   file      target: qdisc read takes at most 1.2x the time of dd
# Builds qdisc optimised (build/release, or $QUARN_BENCH_BUILD), makes the medium
# ($QUARN_BENCH_MIB MiB, default 700) in a work folder ($QUARN_BENCH_DIR, else a temporary one,
# removed at the end) and times both with hyperfine (median of $QUARN_BENCH_RUNS runs, outputs
# removed and dirty pages synced before each run). Prints the ratio.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/bench/common.sh"
mib=${QUARN_BENCH_MIB:-700}
runs=${QUARN_BENCH_RUNS:-5}

bench_build qdisc
qdisc=$build/bin/qdisc
bench_workdir qdisc-read

# The medium: 16 zero sectors, a primary volume descriptor naming the whole size, a terminator,
# random data up to the size.
sectors=$((mib * 512))
if [ ! -f medium.iso ] || [ "$(stat -c %s medium.iso)" != $((sectors * 2048)) ]; then
  echo "Making a $mib MiB medium in $work ..." >&2
  le32() { printf "\\$(printf %03o $(($1 & 255)))\\$(printf %03o $(($1 >> 8 & 255)))\\$(printf %03o $(($1 >> 16 & 255)))\\$(printf %03o $(($1 >> 24 & 255)))"; }
  { head -c 32768 /dev/zero; printf '\001CD001\001'; head -c 73 /dev/zero; le32 $sectors; head -c 1964 /dev/zero
    printf '\377CD001\001'; head -c 2041 /dev/zero
    head -c $((sectors * 2048 - 36864)) /dev/urandom; } > medium.iso
fi
cat medium.iso >/dev/null   # in the page cache for both contenders
export QUARN_EMULATED_DRIVE=cdrom:$work/medium.iso

csv=$work/times.csv
hyperfine -N --style basic --runs "$runs" --export-csv "$csv" \
  --prepare 'sh -c "rm -f out.iso dd.iso; sync"' \
  -n qdisc-read "$qdisc read emulated out.iso" \
  -n dd "dd if=medium.iso of=dd.iso bs=64k status=none" >&2
"$qdisc" read emulated out.iso >/dev/null
cmp out.iso medium.iso || { echo "the image read differs from the medium" >&2; exit 1; }

median() { awk -F, -v n="$1" 'NR > 1 && $1 == n { print $4 }' "$csv"; }
q=$(median qdisc-read); d=$(median dd)
echo
echo "Median seconds ($runs runs, $mib MiB medium, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)):"
printf '  qdisc read %8.3f   dd bs=64k %8.3f   ratio %.2f  (target <= 1.20)\n' \
  "$q" "$d" "$(awk -v a="$q" -v b="$d" 'BEGIN { print a / b }')"
