#!/usr/bin/env bash
# fat_directory.sh CORPUS_DIR: root folders and data clusters of small FAT12 volumes made by
# mkfs.fat with the fuzzer's geometry (128 sectors, 128 root entries, 1 sector a cluster) and
# filled by mtools with long, lower-case, Unicode and deleted names.
set -euo pipefail
out=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1
cd "$work"
mk() { mkfs.fat -F 12 -S 512 -s 1 -f 2 -r 128 -R 1 -C "$1" 64 >/dev/null; }
mkdir -p src/sub
echo short > src/README.TXT
echo lower > src/lower.txt
echo long > "src/A Long File Name With Spaces.text"
echo unicode > "src/Grüße – ☃.txt"
echo deep > "src/sub/a file in a folder.md"
mk a.img; mcopy -s -i a.img src/* ::/
mk b.img; mcopy -i b.img src/lower.txt "src/A Long File Name With Spaces.text" ::/
mdel -i b.img ::/lower.txt
mk c.img; mmd -i c.img ::/one ::/one/two; mcopy -i c.img "src/Grüße – ☃.txt" ::/one/two/
for f in a b c; do dd if=$f.img of="$out/$f" bs=512 skip=3 count=24 status=none; done
