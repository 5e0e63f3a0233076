#!/usr/bin/env bash
# bench/compare_builds.sh BEFORE AFTER : two builds of qiso and qconvert timed side by side in one
# hyperfine run per workload, so that a change that should cost nothing (a refactoring) shows
# its after/before ratio with both measured under the same load.
#   BEFORE, AFTER   build folders holding bin/qiso and bin/qconvert (optimised builds, e.g.
#                   `cmake -B X/build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARN_TESTS=OFF`
#                   of two checkouts)
# Workloads (the ones of open.sh, list.sh, extract.sh, save.sh and convert.sh):
#   open    `qiso IMG` of 100,000 files           list     `qiso IMG -ls`
#   extract `qiso IMG -x OUT`                      save     `qiso NEW.iso -a DIR` of the 100,000 files
#   big     `qiso NEW.iso -a DIR` of 8 x 128 MiB    iso2bin/bin2iso  qconvert of a 1 GiB image
# Settings: $QUARN_BENCH_DIR (work folder kept between runs), $QUARN_BENCH_RUNS (default 5),
# $QUARN_BENCH_FILES (default 100000), $QUARN_BENCH_MIB (default 1024), $QUARN_BENCH_ONLY (a
# space-separated list of workloads). Prints median seconds and after/before per workload.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/bench/common.sh"
[ $# -eq 2 ] || { echo "usage: $0 BEFORE-BUILD AFTER-BUILD" >&2; exit 2; }
before=$(cd "$1" && pwd); after=$(cd "$2" && pwd)
for b in "$before" "$after"; do
  for p in qiso qconvert; do [ -x "$b/bin/$p" ] || { echo "$b/bin/$p is missing" >&2; exit 2; }; done
done
runs=${QUARN_BENCH_RUNS:-5}
files=${QUARN_BENCH_FILES:-100000}
mib=${QUARN_BENCH_MIB:-1024}
only=${QUARN_BENCH_ONLY:-open list extract save big iso2bin bin2iso}
wants() { case " $only " in *" $1 "*) return 0;; *) return 1;; esac; }

bench_workdir compare
bench_image_workload "$files"
results=""

# One workload: hyperfine over the two builds' command (with {b} for the build folder).
compare() {
  local name=$1 prepare=$2 command=$3
  local csv=$work/compare-$name.csv
  hyperfine -N --style basic --warmup 1 --runs "$runs" --export-csv "$csv" --prepare "$prepare" \
    -n before "${command//\{b\}/$before}" -n after "${command//\{b\}/$after}" >&2
  local tb ta
  tb=$(awk -F, 'NR > 1 && $1 == "before" { print $4 }' "$csv")
  ta=$(awk -F, 'NR > 1 && $1 == "after" { print $4 }' "$csv")
  results+=$(printf '  %-8s before %8.3f s   after %8.3f s   after/before %.3f' "$name" "$tb" "$ta" \
    "$(awk -v a="$ta" -v b="$tb" 'BEGIN { print a / b }')")$'\n'
}

cat img.iso >/dev/null
wants open && compare open "true" "{b}/bin/qiso img.iso"
wants list && compare list "true" "sh -c '{b}/bin/qiso img.iso -ls >/dev/null'"
wants extract && compare extract 'sh -c "rm -rf out; mkdir out; sync"' "{b}/bin/qiso img.iso -x out"
wants save && compare save 'sh -c "rm -f out.iso; sync"' "{b}/bin/qiso out.iso -a src"
if wants big; then
  if [ ! -d big ]; then
    echo "Making 8 files of 128 MiB ..." >&2
    mkdir -p big
    for i in 1 2 3 4 5 6 7 8; do head -c 134217728 /dev/urandom > "big/part$i.bin"; done
  fi
  cat big/* >/dev/null
  compare big 'sh -c "rm -f out.iso; sync"' "{b}/bin/qiso out.iso -a big"
fi
if wants iso2bin || wants bin2iso; then
  if [ ! -f src1g.iso ] || [ "$(stat -c %s src1g.iso)" != $((mib * 1048576)) ]; then
    echo "Making a $mib MiB ISO ..." >&2
    { head -c 32768 /dev/zero; printf '\001CD001\001'; head -c 2041 /dev/zero
      head -c $((mib * 1048576 - 34816)) /dev/urandom; } > src1g.iso
  fi
  "$after/bin/qconvert" iso2bin src1g.iso ref.bin >/dev/null
  cat src1g.iso ref.bin >/dev/null
  wants iso2bin && compare iso2bin 'sh -c "rm -f out.bin out.cue; sync"' "{b}/bin/qconvert iso2bin src1g.iso out.bin"
  wants bin2iso && compare bin2iso 'sh -c "rm -f out.iso; sync"' "{b}/bin/qconvert bin2iso ref.bin out.iso"
fi
rm -rf out out.iso out.bin out.cue

echo
echo "Median seconds ($runs runs, $files files, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)):"
printf '%s' "$results"
