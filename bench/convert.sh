#!/usr/bin/env bash
# bench/convert.sh : format conversion speed against peer tools, in one run.
#   ISO -> BIN (EDC and ECC for every sector) against `cp` of a file of the BIN's size
#       target: qconvert iso2bin takes at most 2x the time of cp
#   BIN -> ISO against bchunk on the same BIN and cue sheet
#       target: qconvert bin2iso takes less time than bchunk
# Builds qconvert optimised (build/release, or $QUARN_BENCH_BUILD), makes a 1 GiB ISO
# ($QUARN_BENCH_MIB MiB) in a work folder ($QUARN_BENCH_DIR, else a temporary one, removed at
# the end) and times each command with hyperfine (median of $QUARN_BENCH_RUNS runs, outputs
# removed and dirty pages synced before each run). Prints the ratios.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/bench/common.sh"
mib=${QUARN_BENCH_MIB:-1024}
runs=${QUARN_BENCH_RUNS:-5}

bench_build qconvert
qconvert=$build/bin/qconvert
bench_workdir convert

# The ISO: 16 zero sectors, a primary volume descriptor, random data up to the size.
if [ ! -f src.iso ] || [ "$(stat -c %s src.iso)" != $((mib * 1048576)) ]; then
  echo "Making a $mib MiB ISO in $work ..." >&2
  { head -c 32768 /dev/zero; printf '\001CD001\001'; head -c 2041 /dev/zero
    head -c $((mib * 1048576 - 34816)) /dev/urandom; } > src.iso
fi
"$qconvert" iso2bin src.iso ref.bin >/dev/null   # the BIN that cp copies and bin2iso/bchunk read
cat src.iso ref.bin >/dev/null                  # both in the page cache for every contender

csv=$work/times.csv
hyperfine -N --style basic --runs "$runs" --export-csv "$csv" \
  --prepare 'sh -c "rm -f out.bin out.cue out.iso bc01.iso copy.bin; sync"' \
  -n qconvert-iso2bin "$qconvert iso2bin src.iso out.bin" \
  -n cp "cp --reflink=never ref.bin copy.bin" \
  -n qconvert-bin2iso "$qconvert bin2iso ref.bin out.iso" \
  -n bchunk "bchunk ref.bin ref.cue bc" >&2

# Both ISO outputs must be the same bytes (bchunk keeps the system area, ours is zero: compare
# from sector 16 on).
"$qconvert" bin2iso ref.bin out.iso >/dev/null
bchunk ref.bin ref.cue bc >/dev/null
cmp <(tail -c +32769 out.iso) <(tail -c +32769 bc01.iso) || { echo "bin2iso and bchunk differ" >&2; exit 1; }

median() { awk -F, -v n="$1" 'NR > 1 && $1 == n { print $4 }' "$csv"; }
iso2bin=$(median qconvert-iso2bin); cp=$(median cp); bin2iso=$(median qconvert-bin2iso); bchunk=$(median bchunk)
echo
echo "Median seconds ($runs runs, $mib MiB ISO, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)):"
printf '  qconvert iso2bin %8.3f   cp of the BIN  %8.3f   ratio %.2f  (target <= 2.00)\n' \
  "$iso2bin" "$cp" "$(awk -v a="$iso2bin" -v b="$cp" 'BEGIN { print a / b }')"
printf '  qconvert bin2iso %8.3f   bchunk         %8.3f   ratio %.2f  (target <  1.00)\n' \
  "$bin2iso" "$bchunk" "$(awk -v a="$bin2iso" -v b="$bchunk" 'BEGIN { print a / b }')"
