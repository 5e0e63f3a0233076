#!/usr/bin/env bash
# run_fuzz.sh BINARY NAME SECONDS WORKDIR: a short libFuzzer run from the kept corpus
# (fuzz/corpus/NAME) and the seeds made by fuzz/seeds/NAME.sh.
set -euo pipefail
bin=$1 name=$2 secs=$3 work=$4
here=$(cd "$(dirname "$0")" && pwd)
. "$here/fuzz_options.sh"
corpus=$work/$name/corpus
rm -rf "$work/$name"; mkdir -p "$corpus" "$work/$name/artifacts"
if [ -x "$here/seeds/$name.sh" ]; then
  "$here/seeds/$name.sh" "$corpus"
fi
if [ -d "$here/corpus/$name" ]; then
  cp "$here/corpus/$name"/* "$corpus"/ 2>/dev/null || true
fi
mapfile -t flags < <(fuzz_flags "$name")
exec "$bin" -max_total_time="$secs" "${flags[@]}" -print_final_stats=1 \
  -artifact_prefix="$work/$name/artifacts/" "$corpus"
