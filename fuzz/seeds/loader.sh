#!/usr/bin/env bash
# Seeds for the loader fuzzer: small images made by xorriso and genisoimage (plain ISO 9660,
# Joliet, Rock Ridge with a continuation area, both, and Rock Ridge with folders relocated into
# rr_moved: CL, PL and RE entries).
set -euo pipefail
out=$1
mkdir -p "$out"
src=$(mktemp -d)
trap 'rm -rf "$src"' EXIT
mkdir -p "$src/tree/sub/deeper" "$src/tree/empty"
printf 'hello' > "$src/tree/a.txt"
head -c 3000 /dev/urandom > "$src/tree/sub/b.bin"
printf 'x' > "$src/tree/sub/deeper/c.txt"
: > "$src/tree/zero"
printf 'long' > "$src/tree/$(printf 'L%.0s' $(seq 1 200)).txt"
xorriso -as mkisofs -quiet --norock -o "$out/plain.iso" "$src/tree" 2>/dev/null
xorriso -as mkisofs -quiet -R -J -o "$out/rr_joliet.iso" "$src/tree" 2>/dev/null
genisoimage -quiet -J -o "$out/joliet.iso" "$src/tree" 2>/dev/null
genisoimage -quiet -R -o "$out/rr.iso" "$src/tree" 2>/dev/null
# Ten levels: genisoimage -R moves the ninth and tenth into rr_moved.
mkdir -p "$src/deep/1/2/3/4/5/6/7/8/9/10"
printf 'deep' > "$src/deep/1/2/3/4/5/6/7/8/9/10/d.txt"
genisoimage -quiet -R -o "$out/rr_relocated.iso" "$src/deep" 2>/dev/null
