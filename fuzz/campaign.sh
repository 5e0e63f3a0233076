#!/usr/bin/env bash
# campaign.sh MINUTES [TARGET...]: a fuzz campaign over the targets (all fuzz/*.cpp when none is
# named), from the kept corpus fuzz/corpus/TARGET plus the seeds of fuzz/seeds/TARGET.sh.
#   QUARN_FUZZ_BUILD  build folder holding fuzz/fuzz_TARGET (default build/fuzz, the optimised
#                     "fuzz" preset, built when missing; build/test works too)
#   QUARN_FUZZ_JOBS   targets run at the same time (default: the number of processors)
#   QUARN_FUZZ_NICE   niceness of the runs (default 10: the machine stays usable)
#   QUARN_FUZZ_TSAN   1: afterwards build the "tsan" preset and run the tests of the engine's
#                     helper threads (label threads) under ThreadSanitizer
# The MINUTES are shared out evenly: each target runs MINUTES*60*JOBS/TARGETS seconds. After a
# target's run its corpus is minimised (-merge=1) back into fuzz/corpus/TARGET; findings (crash-,
# leak-, timeout-, oom- files) are kept in BUILD/fuzz-campaign/findings/TARGET. The totals of all
# campaigns are kept in fuzz/corpus/totals.tsv (target, inputs, seconds, last cov, last ft,
# findings). A table of the campaign is printed at the end; the exit status is 1 when anything
# was found.
set -euo pipefail
# The whole script is one block: bash reads it completely before running it, so that editing
# this file during a campaign cannot change the running one.
{
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
. "$here/fuzz_options.sh"
minutes=${1:?usage: campaign.sh MINUTES [TARGET...]}
shift
if [ $# -gt 0 ]; then targets=("$@"); else mapfile -t targets < <(cd "$here" && ls *.cpp | sed 's/\.cpp$//'); fi
build=${QUARN_FUZZ_BUILD:-$root/build/fuzz}
jobs=${QUARN_FUZZ_JOBS:-$(nproc)}
niceness=${QUARN_FUZZ_NICE:-10}
for t in "${targets[@]}"; do
  [ -f "$here/$t.cpp" ] || { echo "no fuzz target $t" >&2; exit 2; }
done
missing=()
for t in "${targets[@]}"; do [ -x "$build/fuzz/fuzz_$t" ] || missing+=("fuzz_$t"); done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$build" = "$root/build/fuzz" ]; then
    (cd "$root" && cmake --preset fuzz >/dev/null && cmake --build --preset fuzz --target "${missing[@]}" -j"$jobs")
  else
    echo "missing in $build: ${missing[*]}" >&2; exit 2
  fi
fi
secs=$(( minutes * 60 * jobs / ${#targets[@]} ))
[ "$secs" -ge 10 ] || secs=10
work=$build/fuzz-campaign
mkdir -p "$work"
totals=$here/corpus/totals.tsv
mkdir -p "$here/corpus"
[ -f "$totals" ] || printf 'target\tinputs\tseconds\tcov\tft\tfindings\n' > "$totals"

# run_one TARGET: one target's run, its merge and its result line in $work/TARGET/result.
run_one() {
  local t=$1 w=$work/$1 bin=$build/fuzz/fuzz_$1 kept=$here/corpus/$1
  rm -rf "$w"; mkdir -p "$w/new" "$w/seeds" "$w/artifacts" "$w/merged" "$kept"
  if [ -x "$here/seeds/$t.sh" ]; then
    QUARN_SOURCE_DIR=$root QUARN_BIN_DIR=$build/bin "$here/seeds/$t.sh" "$w/seeds" >/dev/null 2>&1 || true
  fi
  local flags; mapfile -t flags < <(fuzz_flags "$t")
  local start=$SECONDS
  nice -n "$niceness" "$bin" -max_total_time="$secs" "${flags[@]}" -print_final_stats=1 \
    -artifact_prefix="$w/artifacts/" "$w/new" "$kept" "$w/seeds" > "$w/log" 2>&1 || true
  local took=$(( SECONDS - start ))
  # Minimise: the kept corpus becomes what covers all that the three folders cover.
  nice -n "$niceness" "$bin" -merge=1 "${flags[@]}" "$w/merged" "$kept" "$w/new" "$w/seeds" > "$w/merge.log" 2>&1 || true
  if [ -n "$(ls -A "$w/merged")" ]; then
    rm -f "$kept"/*; cp "$w/merged"/* "$kept"/
  fi
  local inputs cov ft found
  inputs=$(sed -n 's/.*stat::number_of_executed_units: *//p' "$w/log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$w/log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$w/log" | tail -1 | cut -d' ' -f2)
  found=$(ls "$w/artifacts" | wc -l)
  if [ "$found" -gt 0 ]; then mkdir -p "$work/findings/$t"; cp "$w/artifacts"/* "$work/findings/$t"/; fi
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$t" "${inputs:-0}" "$took" "${cov:-0}" "${ft:-0}" "$found" \
    "$(ls "$kept" | wc -l)" "$(du -sb "$kept" | cut -f1)" > "$w/result"
}

echo "campaign: ${#targets[@]} targets, $secs s each, $jobs at a time, build $build"
running=0
for t in "${targets[@]}"; do
  run_one "$t" &
  running=$(( running + 1 ))
  if [ "$running" -ge "$jobs" ]; then wait -n || true; running=$(( running - 1 )); fi
done
wait

status=0
printf '%-26s %10s %8s %9s %12s %6s %6s %8s %14s\n' target inputs inputs/s cov ft found corpus KB cumulative
for t in "${targets[@]}"; do
  IFS=$'\t' read -r _ inputs took cov ft found files bytes < "$work/$t/result"
  # Add to the totals of earlier campaigns.
  prev=$(awk -F'\t' -v t="$t" '$1 == t { print $2 "\t" $3 "\t" $6 }' "$totals")
  read -r pin psec pfound <<< "${prev:-0 0 0}"
  cin=$(( pin + inputs )); csec=$(( psec + took )); cfound=$(( pfound + found ))
  awk -F'\t' -v t="$t" '$1 != t' "$totals" > "$totals.new"
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$t" "$cin" "$csec" "$cov" "$ft" "$cfound" >> "$totals.new"
  { head -1 "$totals.new"; tail -n +2 "$totals.new" | sort; } > "$totals"; rm -f "$totals.new"
  printf '%-26s %10s %8s %9s %12s %6s %6s %8s %14s\n' "$t" "$inputs" $(( inputs / (took > 0 ? took : 1) )) \
    "$cov" "$ft" "$found" "$files" $(( bytes / 1024 )) "$cin"
  [ "$found" -eq 0 ] || status=1
done
[ "$status" -eq 0 ] || echo "findings: $work/findings"
if [ "${QUARN_FUZZ_TSAN:-0}" = 1 ]; then
  echo "threads under ThreadSanitizer:"
  (cd "$root" && cmake --preset tsan >/dev/null && nice -n "$niceness" cmake --build --preset tsan -j"$jobs" >/dev/null &&
    ctest --preset tsan) || status=1
fi
exit $status
}
