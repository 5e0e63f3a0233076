#!/usr/bin/env bash
# scripts/language-screenshots.sh [OUTDIR] : pictures of the main window in German and in Chinese
# (Simplified) for the documentation, as a user sees it: the optimised `quarniso` (built as
# ./run builds it) starts under Xvfb with the language chosen in a fresh settings file and a
# small image made by xorriso on its command line; the window is captured with ImageMagick's
# `import`. Writes OUTDIR/main-window-german.png and OUTDIR/main-window-chinese-simplified.png
# (OUTDIR: docs/screenshots).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=$(cd "${1:-$top/docs/screenshots}" 2>/dev/null && pwd || { mkdir -p "${1:-$top/docs/screenshots}" && cd "${1:-$top/docs/screenshots}" && pwd; })

"$top/scripts/ensure-packages.sh" build test docs >&2
build=$top/build/release
log=$(mktemp "${TMPDIR:-/tmp}/quarn-shots-build.XXXXXX")
if ! (cd "$top" && cmake --preset release && cmake --build --preset release --target quarniso -j2) >"$log" 2>&1; then
  cat "$log" >&2; rm -f "$log"; exit 1
fi
rm -f "$log"

work=$(mktemp -d "${TMPDIR:-/tmp}/quarn-shots.XXXXXX")
trap 'rm -rf "$work"' EXIT
# A small image: a few folders and files of the kinds a CD holds.
src=$work/src
mkdir -p "$src/Documents" "$src/Pictures" "$src/Music" "$src/Setup"
printf 'QuarnISO sample\r\n' > "$src/README.TXT"
printf '[autorun]\r\nopen=Setup\\setup.exe\r\n' > "$src/AUTORUN.INF"
head -c 350000 /dev/zero > "$src/Setup/setup.exe"
head -c 120000 /dev/zero > "$src/Setup/data1.cab"
head -c 48000 /dev/zero > "$src/Documents/Manual.pdf"
head -c 9000 /dev/zero > "$src/Documents/Notes.txt"
head -c 210000 /dev/zero > "$src/Pictures/Holiday.jpg"
head -c 4100000 /dev/zero > "$src/Music/Track 01.mp3"
touch -d '2026-05-01 10:30' "$src" "$src"/* "$src"/*/*
xorriso -as mkisofs -quiet -J -R -V SAMPLE -o "$work/Sample.iso" "$src" 2>/dev/null

# Seconds between the window appearing and its capture (more on a busy machine).
export QUARN_SHOT_WAIT=${QUARN_SHOT_WAIT:-1.5}
shoot() {  # LANGUAGE-ROW FILE
  local cfg=$work/config-$2
  mkdir -p "$cfg/QuarnISO" "$work/data"
  printf '[General]\nLanguage=%s\n' "$1" > "$cfg/QuarnISO/QuarnISO.conf"
  XDG_CONFIG_HOME=$cfg XDG_DATA_HOME=$work/data LANG=C.UTF-8 \
    xvfb-run -a -s "-screen 0 1280x900x24" bash -c '
      "$0" "$1" & app=$!
      id=""
      for i in $(seq 1 100); do
        id=$(xdotool search --onlyvisible --name "Sample.iso" 2>/dev/null | tail -1) && [ -n "$id" ] && break
        sleep 0.2
      done
      [ -n "$id" ] || { echo "screenshots: the window did not open" >&2; kill $app; exit 1; }
      sleep "$QUARN_SHOT_WAIT"
      import -window "$id" "$2"
      kill $app; wait $app 2>/dev/null || true
    ' "$build/bin/quarniso" "$work/Sample.iso" "$out/$2"
  echo "$out/$2"
}

shoot "German" main-window-german.png
shoot "Chinese (Simplified)" main-window-chinese-simplified.png
