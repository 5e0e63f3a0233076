#!/usr/bin/env bash
# run_fuzz.sh BINARY NAME SECONDS WORKDIR: a short libFuzzer run from a fresh seed corpus.
set -euo pipefail
bin=$1 name=$2 secs=$3 work=$4
here=$(cd "$(dirname "$0")" && pwd)
corpus=$work/$name/corpus
rm -rf "$work/$name"; mkdir -p "$corpus" "$work/$name/artifacts"
if [ -x "$here/seeds/$name.sh" ]; then
  "$here/seeds/$name.sh" "$corpus"
fi
exec "$bin" -max_total_time="$secs" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$work/$name/artifacts/" "$corpus"
