#!/usr/bin/env bash
# Seeds for the El Torito reader: a catalog sector followed by the sectors after it (the fuzz
# target places the catalog at sector 21, so the first following sector is 22).
set -euo pipefail
out=$1
mkdir -p "$out"
le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))"; }
le32() { le16 $(($1 & 65535)); le16 $((($1 >> 16) & 65535)); }
zeros() { head -c "$1" /dev/zero; }
validation() { printf '\x01'; printf "\\x$1"; zeros 28; printf '\x55\xaa'; }
# entry INDICATOR MEDIA COUNT LOAD
entry() { printf "\\x$1\\x$2"; zeros 4; le16 "$3"; le32 "$4"; zeros 20; }
# header ID PLATFORM COUNT
header() { printf "\\x$1\\x$2"; le16 "$3"; zeros 28; }
extension() { printf '\x44'; printf "\\x$1"; zeros 30; }

{ validation 00; entry 88 00 4 22; zeros 1984; zeros 2048; } > "$out/default"
{ validation 00; entry 88 00 4 22; header 91 ef 1; entry 88 00 4 23; zeros 1920; zeros 4096; } > "$out/efi"
{ validation 00; entry 88 00 4 22; header 90 00 2; entry 88 00 1 22; extension 20; extension 00; entry 00 00 8 23
  header 91 ef 1; entry 88 00 4 24; zeros $((2048 - 64 - 7 * 32)); zeros 8192; } > "$out/sections"
{ validation 00; entry 88 02 1 22; zeros 1984; zeros 2048; } > "$out/floppy"
# a boot information table: primary descriptor 16, own sector 22, 4096 bytes, checksum 0
{ validation 00; entry 88 00 4 22; zeros 1984; zeros 8; le32 16; le32 22; le32 4096; le32 0; zeros 4072; } > "$out/table"
{ validation 00; entry 88 00 4 22; header 91 00 65535; entry 88 00 4 22; zeros 1920; zeros 2048; } > "$out/count"
