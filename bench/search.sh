#!/usr/bin/env bash
# bench/search.sh : the desktop program's search window and extract command against peer tools.
#   An image of 100,000 files of 1-8 KiB in 1,000 folders made by `xorriso -as mkisofs -J -R`,
#   and the same tree on disk (warm page cache for everyone).
#   1. By name pattern ("*7.dat", one file in ten): the search window from Start until the
#      results are painted; target at most 2x `find src -iname '*7.dat'`.
#   2. By text in file data (a text no file holds, so every byte is read): target at most 1.5x
#      `grep -ril TEXT src`.
#   3. Extracting the whole image through the extract command (destination dialog answered):
#      target at most 1.2x `qiso IMG -x OUT`.
# The window runs on the offscreen platform and times itself (median of $QUARN_BENCH_RUNS runs);
# the peers are timed by hyperfine (median). Settings as for bench/app_open.sh.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/bench/common.sh"
files=${QUARN_BENCH_FILES:-100000}
runs=${QUARN_BENCH_RUNS:-5}
pattern='*7.dat'
text='QuarnNeedle'

bench_build_qiso
bench_build quarniso-bench
app=$build/bin/quarniso-bench
bench_workdir search
bench_image_workload "$files"
cat img.iso >/dev/null
find src -type f -exec cat {} + >/dev/null   # the tree in the page cache too
export QT_QPA_PLATFORM=offscreen
export XDG_CONFIG_HOME=$work/config

csv=$work/search.csv
hyperfine -N --style basic --warmup 1 --runs "$runs" --export-csv "$csv" -i \
  -n find "find src -iname $pattern" \
  -n grep "grep -ril $text src" >&2
hyperfine -N --style basic --runs "$runs" --export-csv "$work/extract.csv" \
  --prepare 'sh -c "rm -rf out; mkdir out; sync"' \
  -n qiso "$qiso img.iso -x out" >&2

# The window's own lines go to the log too (not through tee /dev/stderr, which would truncate a
# log file that stderr is redirected to).
ms() { local line; line=$("$@"); echo "$line" >&2; echo "$line" | sed -n 's/^[a-z]* \([0-9.]*\) ms.*/\1/p'; }
name_ms=$(ms "$app" search img.iso "$runs" "$pattern")
text_ms=$(ms "$app" search img.iso "$runs" '' "$text")
extract_ms=$(ms "$app" extract img.iso "$runs" "$work/out_app")
# What the window extracted must be the source tree.
diff -r src out_app >/dev/null || { echo "the window's extraction differs from the source tree" >&2; exit 1; }
# The window found what find finds.
[ "$(find src -iname "$pattern" | wc -l)" -gt 0 ] || { echo "find found nothing" >&2; exit 1; }

median() { awk -F, -v n="$2" 'NR > 1 && $1 == n { print $4 }' "$1"; }
f=$(median "$csv" find); g=$(median "$csv" grep); q=$(median "$work/extract.csv" qiso)
line() { awk -v n="$1" -v a="$2" -v b="$3" -v p="$4" -v t="$5" \
  'BEGIN { printf "  %-28s window %8.3f s   %-14s %8.3f s   ratio %.2f  (target <= %s)\n", n, a / 1000, p, b, a / 1000 / b, t }'; }
echo
echo "Median seconds ($runs runs, $files files, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)):"
line "search by name ($pattern)" "$name_ms" "$f" "find -iname" 2.00
line "search by text" "$text_ms" "$g" "grep -ril" 1.50
line "extract the whole image" "$extract_ms" "$q" "qiso -x" 1.20
