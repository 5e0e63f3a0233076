#!/usr/bin/env bash
# bench/zero_copy.sh : in-kernel copies and shared blocks, in one run.
#   W1 = 8 files of 128 MiB; W2 = 100,000 files of 1-8 KiB in 1,000 folders.
#   ext4 (the work folder's file system):
#     saving W1 (`qiso NEW.iso -a big`) <= 1.0x `cp -r big`;
#     extracting the W1 image (`qiso IMG -x OUT`) <= 1.0x `cp -r big`.
#   XFS with reflink, on a loop file made here (root needed; left out with a message otherwise):
#     saving W1 into an image on it < 5% of `cp -r --reflink=never`, the file system's used
#     space growing by < 1% of W1; extracting that image onto it likewise.
#   W2: extracting its image <= 0.7x `tar xf` of the same files.
# Both ways of copying are shown for the ext4 figures (QUARN_KERNEL_COPY=0: through the process).
# Settings: $QUARN_BENCH_BUILD, $QUARN_BENCH_DIR (work folder kept between runs),
# $QUARN_BENCH_RUNS (default 5), $QUARN_BENCH_ONLY (ext4, xfs or w2).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/bench/common.sh"
runs=${QUARN_BENCH_RUNS:-5}
only=${QUARN_BENCH_ONLY:-}

bench_build_qiso
bench_workdir zero-copy
mnt=$work/xfs
cleanup() {
  mountpoint -q "$mnt" 2>/dev/null && umount "$mnt"
  if [ -z "${QUARN_BENCH_DIR:-}" ]; then rm -rf "$work"; fi
}
trap cleanup EXIT

median() { awk -F, -v n="$2" 'NR > 1 && $1 == n { print $4 }' "$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
used() { sync; df -B1 --output=used "$1" | tail -1 | tr -d ' '; }
w1_bytes=$((8 * 134217728))
summary=""

make_w1() {  # make_w1 DIR
  if [ "$(find "$1" -maxdepth 1 -type f -size 134217728c 2>/dev/null | wc -l)" != 8 ]; then
    echo "Making 8 files of 128 MiB in $1 ..." >&2
    rm -rf "$1"; mkdir -p "$1"
    for i in 1 2 3 4 5 6 7 8; do head -c 134217728 /dev/urandom > "$1/part$i.bin"; done
  fi
}

# ---- ext4 ---------------------------------------------------------------------------------------
if [ -z "$only" ] || [ "$only" = ext4 ]; then
  make_w1 big
  cat big/* >/dev/null
  rm -f w1.iso; "$qiso" w1.iso -a big >/dev/null
  csv=$work/zc-ext4-save.csv
  hyperfine -N --style basic --warmup 1 --runs "$runs" --export-csv "$csv" \
    --prepare "sh -c 'rm -rf out.iso copy; sync'" \
    -n qiso "$qiso out.iso -a big" \
    -n qiso-plain "env QUARN_KERNEL_COPY=0 $qiso out.iso -a big" \
    -n cp "cp -r big copy" >&2
  q=$(median "$csv" qiso); p=$(median "$csv" qiso-plain); c=$(median "$csv" cp)
  summary+=$(printf 'ext4, saving W1: qiso %.3f s (through the process %.3f s), cp -r %.3f s; qiso/cp %s (target <= 1.0), plain/cp %s\n' \
    "$q" "$p" "$c" "$(ratio "$q" "$c")" "$(ratio "$p" "$c")")$'\n'
  csv=$work/zc-ext4-extract.csv
  hyperfine -N --style basic --warmup 1 --runs "$runs" --export-csv "$csv" \
    --prepare "sh -c 'rm -rf out copy; mkdir out; sync'" \
    -n qiso "$qiso w1.iso -x out" \
    -n qiso-plain "env QUARN_KERNEL_COPY=0 $qiso w1.iso -x out" \
    -n cp "cp -r big copy" >&2
  q=$(median "$csv" qiso); p=$(median "$csv" qiso-plain); c=$(median "$csv" cp)
  summary+=$(printf 'ext4, extracting the W1 image: qiso %.3f s (through the process %.3f s), cp -r %.3f s; qiso/cp %s (target <= 1.0), plain/cp %s\n' \
    "$q" "$p" "$c" "$(ratio "$q" "$c")" "$(ratio "$p" "$c")")$'\n'
  rm -rf out copy out.iso
fi

# ---- XFS with reflink ------------------------------------------------------------------------
if [ -z "$only" ] || [ "$only" = xfs ]; then
  mkdir -p "$mnt"
  rm -f xfs.img
  if truncate -s 4G xfs.img && mkfs.xfs -q -m reflink=1 xfs.img && mount -o loop xfs.img "$mnt"; then
    make_w1 big
    cp -r --reflink=never big "$mnt/big"
    csv=$work/zc-xfs-save.csv
    hyperfine -N --style basic --warmup 1 --runs "$runs" --export-csv "$csv" \
      --prepare "sh -c 'rm -rf $mnt/out.iso $mnt/copy; sync'" \
      -n qiso "$qiso $mnt/out.iso -a $mnt/big" \
      -n cp-noreflink "cp -r --reflink=never $mnt/big $mnt/copy" >&2
    rm -rf "$mnt/out.iso" "$mnt/copy"
    before=$(used "$mnt"); "$qiso" "$mnt/out.iso" -a "$mnt/big" >/dev/null; grown=$(( $(used "$mnt") - before ))
    q=$(median "$csv" qiso); c=$(median "$csv" cp-noreflink)
    summary+=$(printf 'XFS reflink, saving W1: qiso %.4f s, cp -r --reflink=never %.3f s; qiso/cp %s (target < 0.05); used space +%d bytes = %s of W1 (target < 0.01)\n' \
      "$q" "$c" "$(ratio "$q" "$c")" "$grown" "$(ratio "$grown" "$w1_bytes")")$'\n'
    csv=$work/zc-xfs-extract.csv
    hyperfine -N --style basic --warmup 1 --runs "$runs" --export-csv "$csv" \
      --prepare "sh -c 'rm -rf $mnt/ex $mnt/copy; mkdir $mnt/ex; sync'" \
      -n qiso "$qiso $mnt/out.iso -x $mnt/ex" \
      -n cp-noreflink "cp -r --reflink=never $mnt/big $mnt/copy" >&2
    rm -rf "$mnt/ex" "$mnt/copy"; mkdir "$mnt/ex"
    before=$(used "$mnt"); "$qiso" "$mnt/out.iso" -x "$mnt/ex" >/dev/null; grown=$(( $(used "$mnt") - before ))
    cmp -s "$mnt/ex/big/part1.bin" big/part1.bin || { echo "the extracted file differs from its source" >&2; exit 1; }
    q=$(median "$csv" qiso); c=$(median "$csv" cp-noreflink)
    summary+=$(printf 'XFS reflink, extracting the W1 image: qiso %.4f s, cp -r --reflink=never %.3f s; qiso/cp %s (target < 0.05); used space +%d bytes = %s of W1 (target < 0.01)\n' \
      "$q" "$c" "$(ratio "$q" "$c")" "$grown" "$(ratio "$grown" "$w1_bytes")")$'\n'
    umount "$mnt"
  else
    summary+="XFS reflink: left out (no loop mount here: root and xfsprogs are needed)"$'\n'
  fi
  rm -f xfs.img
fi

# ---- W2 extraction ---------------------------------------------------------------------------
if [ -z "$only" ] || [ "$only" = w2 ]; then
  bench_image_workload 100000
  cat img.iso src.tar >/dev/null
  csv=$work/zc-w2.csv
  hyperfine -N --style basic --warmup 1 --runs "$runs" --export-csv "$csv" \
    --prepare "sh -c 'rm -rf out; mkdir out; sync'" \
    -n qiso "$qiso img.iso -x out" \
    -n tar "tar xf src.tar -C out" >&2
  rm -rf out; mkdir out; "$qiso" img.iso -x out >/dev/null
  diff -r src out >/dev/null || { echo "qiso's extraction differs from the source tree" >&2; exit 1; }
  rm -rf out
  q=$(median "$csv" qiso); t=$(median "$csv" tar)
  summary+=$(printf 'W2 extraction: qiso %.3f s, tar xf %.3f s; qiso/tar %s (target <= 0.7)\n' "$q" "$t" "$(ratio "$q" "$t")")$'\n'
fi

echo
echo "Medians of $runs runs; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg) (other work on the machine counts in)"
printf '%s' "$summary"
