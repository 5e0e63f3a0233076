#!/usr/bin/env bash
# scripts/screenshots.sh : renders the desktop program's windows under Xvfb, in English and in
# German, into docs/screenshots/<window>-<en|de>.png. The main window shows an image made from
# the docs folder by xorriso. Build folder: $QUARN_SHOT_BUILD (default build/release).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QUARN_SHOT_BUILD:-$top/build/release}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake --preset release >/dev/null
fi
cmake --build "$build" --target quarniso-screenshots -j2 >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/manual" "$work/tree/boot" "$top/docs/screenshots"
cp "$top"/docs/*.md "$work/tree/manual/"
cp "$top"/docs/man/*.1 "$work/tree/boot/"
xorriso -as mkisofs -quiet -J -R -V QUARN_DOCS -o "$work/docs.iso" "$work/tree"
# A private settings folder: the windows start as built, whatever the user chose.
export XDG_CONFIG_HOME=$work/config
for pair in en:English de:German; do
  xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$build/bin/quarniso-screenshots" "$top/docs/screenshots" "${pair%%:*}" "${pair#*:}" "$work/docs.iso"
done
ls "$top/docs/screenshots"
