#!/usr/bin/env bash
# Seeds for the multi-boot image file fuzzer: small .mbi files written byte by byte.
set -euo pipefail
out=$1
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
byte() { printf "\\x$(printf %02x $(( $1 & 255 )))"; }
u32() { byte $1; byte $(( $1 >> 8 )); byte $(( $1 >> 16 )); byte $(( $1 >> 24 )); }
u16() { byte $1; byte $(( $1 >> 8 )); }
signature() { printf 'QuarnISO Mulit-Boot Image'; head -c 7 /dev/zero; }
size() { wc -c < "$1"; }
# lines TEXT... : a line section
lines() { u32 $#; for l in "$@"; do u32 ${#l}; printf '%s' "$l"; done; }
# item DEFAULT DRIVE INDEX KIND KEY TEXT
item() { u32 $(( 16 + ${#6} )); byte $1; byte $2; u32 $3; u32 $4; u16 $5; u32 ${#6}; printf '%s' "$6"; }

# A menu with a title, a help line, a reboot item, a drive item and two images.
lines "------" " Multi-boot CD Main Menu" > "$work/title"
lines "Press a key" > "$work/help"
{ u32 4; item 0 0 -1 3 82 "Reboot"; item 1 128 -1 1 113 "Hard disk"; item 0 0 0 0 65 "DOS"; item 0 0 1 0 66 "Other"; } > "$work/items"
t=60; h=$(( t + $(size "$work/title") )); i=$(( h + $(size "$work/help") )); m=$(( i + $(size "$work/items") ))
{
  signature; u32 262495; u32 $t; u32 $h; u32 $i; u32 $m; u32 1; u32 20
  cat "$work/title" "$work/help" "$work/items"
  u32 2; u32 $(( m + 12 )); u32 $(( m + 12 + 4 + 5 )); u32 5; printf 'ABCDE'; u32 3; printf 'xyz'
} > "$out/menu.mbi"
# An empty menu: no lines, no items, no images.
{ signature; u32 262495; u32 60; u32 64; u32 68; u32 72; u32 0; u32 5; u32 0; u32 0; u32 0; u32 0; } > "$out/empty.mbi"
# Header only.
{ signature; u32 262495; u32 0; u32 0; u32 0; u32 0; u32 0; u32 0; } > "$out/header.mbi"
