#!/usr/bin/env bash
# Seeds for the container fuzzer: 8 operation bytes, then a small image in each layout.
set -euo pipefail
out=$1
mkdir -p "$out"
ops=$'\x07\x10\x80\xff\x01\x40\xc0\x33'
# descriptor TYPE -> 2048 bytes: TYPE "CD001" 1, zero padded
descriptor() { { printf "\\x$1CD001\\x01"; head -c 2041 /dev/zero; }; }
# layout STRIDE DATAOFFSET LEAD: 18 sectors (primary at 16, terminator at 17)
layout() {
  local stride=$1 off=$2 lead=$3 gap=$(( $1 - 2048 - $2 ))
  head -c "$lead" /dev/zero
  for s in $(seq 0 17); do
    head -c "$off" /dev/zero
    if [ "$s" = 16 ]; then descriptor 01; elif [ "$s" = 17 ]; then descriptor ff; else head -c 2048 /dev/zero; fi
    head -c "$gap" /dev/zero
  done
}
{ printf '%s' "$ops"; layout 2048 0 0; } > "$out/plain"
{ printf '%s' "$ops"; layout 2048 0 300; } > "$out/headered"
{ printf '%s' "$ops"; layout 2352 16 0; } > "$out/mode1"
{ printf '%s' "$ops"; layout 2352 24 0; } > "$out/mode2"
{ printf '%s' "$ops"; layout 2336 8 0; } > "$out/stride2336"
{ printf '%s' "$ops"; head -c 4000 /dev/urandom; } > "$out/random"
