#!/usr/bin/env bash
# fat_loader.sh CORPUS_DIR: small FAT12 and FAT16 images made by mkfs.fat and filled by mtools.
set -euo pipefail
out=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1
cd "$work"
mkdir -p src/sub/deeper
echo "short" > src/README.TXT
echo "lower" > src/lower.txt
echo "a long file name" > "src/A Long File Name.text"
head -c 3000 /dev/zero | tr '\0' 'x' > src/sub/data.bin
echo "deep" > src/sub/deeper/file
mkfs.fat -F 12 -n SEED -C fat12.img 64 >/dev/null
mcopy -s -i fat12.img src/* ::/
mdel -i fat12.img ::/lower.txt
cp fat12.img "$out/fat12.img"
mkfs.fat -F 12 -s 4 -r 32 -C small.img 40 >/dev/null
mcopy -s -i small.img src/sub ::/
cp small.img "$out/fat12_4spc.img"
head -c 20000 fat12.img > "$out/truncated.img"
