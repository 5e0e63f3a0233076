#!/usr/bin/env bash
# Seeds for the language text fuzzer: the English text cut into its sections (each a text of its
# own, so that inputs stay a few KB), one section in UTF-16LE with its byte-order mark, and a
# few small texts with sections, numbers and quotes.
set -euo pipefail
out=$1
mkdir -p "$out"
english=${QUARN_SOURCE_DIR:?}/resources/languages/English.lng
awk -v out="$out" 'BEGIN { n = 0; f = out "/head.lng" }
  /^:\+/ && depth == 0 { n++; f = sprintf("%s/section%02d.lng", out, n) }
  /^:\+/ { depth++ } /^:-/ { depth-- }
  { printf "%s\n", $0 > f }' "$english"
{ printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE "$out/section05.lng"; } > "$out/section05-utf16.lng"
printf ':+Form\r\nL.Columns.0.Caption="Name"\r\nW=0x1F\r\nH=1.5 ; c\r\n:-\r\n:+Strings\r\n0='"'"'x'"'"';c\r\n' > "$out/small.lng"
printf ':+A\r:+B\rC="a \\" b"\r:-\r:-\r:-\r' > "$out/nesting.lng"
