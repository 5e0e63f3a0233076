#!/usr/bin/env bash
# Seeds for the loader fuzzer: small images made by xorriso and genisoimage (plain ISO 9660,
# Joliet, Rock Ridge with a continuation area, both, and Rock Ridge with folders relocated into
# rr_moved: CL, PL and RE entries), without the 300 KB padding; all but one also without the
# 32 KB system area (the loader finds a primary descriptor at the file's start), so that each
# input stays a few tens of KB.
set -euo pipefail
out=$1
mkdir -p "$out"
src=$(mktemp -d)
trap 'rm -rf "$src"' EXIT
mkdir -p "$src/tree/sub/deeper" "$src/tree/empty"
printf 'hello' > "$src/tree/a.txt"
head -c 700 /dev/urandom > "$src/tree/sub/b.bin"
printf 'x' > "$src/tree/sub/deeper/c.txt"
: > "$src/tree/zero"
printf 'long' > "$src/tree/$(printf 'L%.0s' $(seq 1 200)).txt"
xorriso -as mkisofs -quiet -no-pad --norock -o "$out/plain.iso" "$src/tree" 2>/dev/null
xorriso -as mkisofs -quiet -no-pad -R -J -o "$src/rr_joliet.iso" "$src/tree" 2>/dev/null
genisoimage -quiet -no-pad -J -o "$src/joliet.iso" "$src/tree" 2>/dev/null
genisoimage -quiet -no-pad -R -o "$src/rr.iso" "$src/tree" 2>/dev/null
# Ten levels: genisoimage -R moves the ninth and tenth into rr_moved.
mkdir -p "$src/deep/1/2/3/4/5/6/7/8/9/10"
printf 'deep' > "$src/deep/1/2/3/4/5/6/7/8/9/10/d.txt"
genisoimage -quiet -no-pad -R -o "$src/rr_relocated.iso" "$src/deep" 2>/dev/null
for f in rr_joliet joliet rr rr_relocated; do tail -c +32769 "$src/$f.iso" > "$out/$f.noarea"; done
