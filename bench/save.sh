#!/usr/bin/env bash
# bench/save.sh : writing new images, against cp, tar, xorriso and genisoimage, in one run.
#   1. 1 GiB in 8 files:  `qiso NEW.iso -a DIR` <= 1.1x `cp -r DIR` and faster than
#      `xorriso -as mkisofs -J -R` and `genisoimage -J -R`.
#   2. 100,000 files of 1-8 KiB in 1,000 folders: <= 1.3x `tar cf`, faster than both peers,
#      peak memory <= genisoimage's.
#   3. 20,000 files in one folder whose names share their first 13 characters: at least 5x
#      faster than `xorriso -as mkisofs -J -R`.
# Settings: $QUARN_BENCH_BUILD (build folder, default build/release), $QUARN_BENCH_DIR (work
# folder kept between runs; default a temporary one), $QUARN_BENCH_RUNS (default 5),
# $QUARN_BENCH_ONLY (1, 2 or 3: run one benchmark only).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/bench/common.sh"
runs=${QUARN_BENCH_RUNS:-5}
only=${QUARN_BENCH_ONLY:-}

bench_build_qiso
bench_workdir save

median() { awk -F, -v n="$2" 'NR > 1 && $1 == n { print $4 }' "$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# Peak resident memory (KiB) of one run of a command.
peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
summary=""

# ---- 1: 1 GiB in 8 files -------------------------------------------------------------------
if [ -z "$only" ] || [ "$only" = 1 ]; then
  if [ ! -d big ]; then
    echo "Making 8 files of 128 MiB ..." >&2
    mkdir -p big
    for i in 1 2 3 4 5 6 7 8; do head -c 134217728 /dev/urandom > "big/part$i.bin"; done
  fi
  cat big/* >/dev/null
  csv=$work/save-big.csv
  hyperfine -N --style basic --warmup 1 --runs "$runs" --export-csv "$csv" \
    --prepare "rm -rf out.iso copy x.iso g.iso" \
    -n qiso "$qiso out.iso -a big" \
    -n cp "cp -r big copy" \
    -n xorriso "xorriso -as mkisofs -quiet -J -R -o x.iso big" \
    -n genisoimage "genisoimage -quiet -J -R -o g.iso big" >&2
  rm -rf out.iso copy x.iso g.iso
  q=$(median "$csv" qiso); c=$(median "$csv" cp); x=$(median "$csv" xorriso); g=$(median "$csv" genisoimage)
  summary+=$(printf '1 GiB in 8 files: qiso %.2f s, cp %.2f s, xorriso %.2f s, genisoimage %.2f s\n   qiso/cp %s (target <= 1.10), qiso/xorriso %s, qiso/genisoimage %s (targets < 1)\n' \
    "$q" "$c" "$x" "$g" "$(ratio "$q" "$c")" "$(ratio "$q" "$x")" "$(ratio "$q" "$g")")$'\n'
fi

# ---- 2: 100,000 small files in 1,000 folders -----------------------------------------------
if [ -z "$only" ] || [ "$only" = 2 ]; then
  if [ ! -d small ]; then
    echo "Making 100,000 files in 1,000 folders ..." >&2
    python3 "$top/bench/make_tree.py" small 100000 1000
  fi
  tar cf /dev/null small
  csv=$work/save-small.csv
  hyperfine -N --style basic --warmup 1 --runs "$runs" --export-csv "$csv" \
    --prepare "rm -f out.iso t.tar x.iso g.iso" \
    -n qiso "$qiso out.iso -a small" \
    -n tar "tar cf t.tar small" \
    -n xorriso "xorriso -as mkisofs -quiet -J -R -o x.iso small" \
    -n genisoimage "genisoimage -quiet -J -R -o g.iso small" >&2
  rm -f out.iso t.tar x.iso g.iso
  mq=$(peak "$qiso" out.iso -a small); rm -f out.iso
  mg=$(peak genisoimage -quiet -J -R -o g.iso small); rm -f g.iso
  mx=$(peak xorriso -as mkisofs -quiet -J -R -o x.iso small); rm -f x.iso
  q=$(median "$csv" qiso); t=$(median "$csv" tar); x=$(median "$csv" xorriso); g=$(median "$csv" genisoimage)
  summary+=$(printf '100,000 files: qiso %.2f s, tar %.2f s, xorriso %.2f s, genisoimage %.2f s\n   qiso/tar %s (target <= 1.30), qiso/xorriso %s, qiso/genisoimage %s (targets < 1)\n   peak memory: qiso %s KiB, genisoimage %s KiB, xorriso %s KiB; qiso/genisoimage %s (target <= 1)\n' \
    "$q" "$t" "$x" "$g" "$(ratio "$q" "$t")" "$(ratio "$q" "$x")" "$(ratio "$q" "$g")" \
    "$mq" "$mg" "$mx" "$(ratio "$mq" "$mg")")$'\n'
fi

# ---- 3: 20,000 names sharing their first 13 characters -------------------------------------
if [ -z "$only" ] || [ "$only" = 3 ]; then
  if [ ! -d prefix ]; then
    echo "Making 20,000 files with a common 13-character prefix ..." >&2
    python3 "$top/bench/make_tree.py" prefix 20000 1 shared_prefix
  fi
  tar cf /dev/null prefix
  csv=$work/save-prefix.csv
  hyperfine -N --style basic --warmup 1 --runs "$runs" --export-csv "$csv" \
    --prepare "rm -f out.iso x.iso" \
    -n qiso "$qiso out.iso -a prefix" \
    -n xorriso "xorriso -as mkisofs -quiet -J -R -o x.iso prefix" >&2
  rm -f out.iso x.iso
  q=$(median "$csv" qiso); x=$(median "$csv" xorriso)
  summary+=$(printf '20,000 names, common prefix: qiso %.2f s, xorriso %.2f s; xorriso/qiso %s (target >= 5)\n' \
    "$q" "$x" "$(ratio "$x" "$q")")$'\n'
fi

echo
echo "Median seconds ($runs runs, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)):"
printf '%s' "$summary"
