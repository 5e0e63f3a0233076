#!/usr/bin/env bash
# bench/add_shortnames.sh : adding many local files whose names share their first 13 characters
# into one folder stays near-linear (every added name gets a "~" short name, unique in the folder).
#   target: adding 20,000 such files takes at most 2.5x the time of adding 10,000.
# Each run is `qiso new.iso -a DIR -a DIR` with "q" on standard input: the first -a adds the folder
# with all its files, the second finds the name taken and asks; "q" ends qiso without saving, so
# the time is the add (and the program's start and end), not a save.
# Settings: $QUARN_BENCH_BUILD, $QUARN_BENCH_DIR, $QUARN_BENCH_RUNS, $QUARN_BENCH_FILES (20000).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/bench/common.sh"
big=${QUARN_BENCH_FILES:-20000}
small=$(( big / 2 ))
runs=${QUARN_BENCH_RUNS:-5}

bench_build_qiso
bench_workdir add
for n in "$small" "$big"; do
  if [ ! -d "names$n" ]; then
    echo "Making $n files in $work/names$n ..." >&2
    python3 "$top/bench/make_tree.py" "names$n" "$n" 1 "shared_prefix"   # shared_prefix000001.dat ...
  fi
done
rm -f new.iso
# The run must really have added the files and asked.
out=$(echo q | "$qiso" new.iso -a "names$small" -a "names$small")
case $out in *"Adding 'names$small': ok"*"has already been existed"*) ;; *) echo "unexpected qiso output: $out" >&2; exit 1;; esac
[ ! -e new.iso ] || { echo "new.iso was written" >&2; exit 1; }

csv=$work/add.csv
hyperfine --style basic --warmup 1 --runs "$runs" --export-csv "$csv" \
  -n "add $small" "echo q | $qiso new.iso -a names$small -a names$small" \
  -n "add $big" "echo q | $qiso new.iso -a names$big -a names$big" >&2

median() { awk -F, -v n="$1" 'NR > 1 && $1 == n { print $4 }' "$csv"; }
s=$(median "add $small"); b=$(median "add $big")
echo
echo "Median seconds ($runs runs, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)):"
printf '  add %6d %8.3f   add %6d %8.3f   ratio %.2f  (target <= 2.50)\n' \
  "$small" "$s" "$big" "$b" "$(awk -v a="$b" -v b="$s" 'BEGIN { print a / b }')"
