# Shared by the benchmark scripts (sourced, not run).
#   bench_build TARGET      builds TARGET optimised in $QUARN_BENCH_BUILD (default build/release,
#                           the build ./run uses) and sets $build; a failed build shows its log
#   bench_build_qiso        bench_build qiso, and sets $qiso
#   bench_workdir NAME      sets $work to $QUARN_BENCH_DIR, or to a temporary folder removed at
#                           exit, and enters it
#   bench_image_workload N  makes N files of 1-8 KiB in N/100 folders (src/), their image made
#                           by `xorriso -as mkisofs -J -R` (img.iso) and a tar of them (src.tar),
#                           once per work folder and count
# Expects $top (the repository) to be set.

bench_build() {
  build=${QUARN_BENCH_BUILD:-$top/build/release}
  local log="${TMPDIR:-/tmp}/quarn-bench-build.log"
  "$top/scripts/ensure-packages.sh" build test bench >&2
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARN_TESTS=OFF >/dev/null
  cmake --build "$build" --target "$1" > "$log" || { tail -20 "$log" >&2; exit 1; }
}

bench_build_qiso() {
  bench_build qiso
  qiso=$build/bin/qiso
}

bench_workdir() {
  if [ -n "${QUARN_BENCH_DIR:-}" ]; then
    work=$QUARN_BENCH_DIR; mkdir -p "$work"
  else
    work=$(mktemp -d "${TMPDIR:-/tmp}/quarn-bench-$1.XXXXXX")
    trap 'rm -rf "$work"' EXIT
  fi
  cd "$work"
}

bench_image_workload() {
  local files=$1
  local folders=$(( files / 100 > 0 ? files / 100 : 1 ))
  if [ ! -f img.iso ] || [ "$(cat count 2>/dev/null)" != "$files" ]; then
    echo "Making $files files in $folders folders in $work ..." >&2
    rm -rf src img.iso src.tar
    python3 "$top/bench/make_tree.py" src "$files" "$folders"
    xorriso -as mkisofs -quiet -J -R -o img.iso src 2>/dev/null
    tar cf src.tar -C src .
    echo "$files" > count
  fi
}
