#!/usr/bin/env bash
# scripts/check-fresh-install.sh [WORKDIR] : installs the Debian package on a fresh Debian 12 and
# uses it there, as a user of a new machine would. Slow (minutes) and needs root: it is run by
# hand, not by ./test.
#
#  1. builds the release tree and the package (cpack -G DEB);
#  2. makes a minimal Debian 12 (debootstrap --variant=minbase bookworm) in WORKDIR/root, from
#     the mirror this machine's apt uses (WORKDIR/base.tar keeps it for a second run);
#  3. in a chroot: `apt install ./quarniso_*.deb`, `quarniso --version`, `qiso` on a small image,
#     `quarniso --help` on the offscreen platform, and the main window with that image open
#     rendered offscreen (by the screenshot tool of the build, which uses the same Qt libraries
#     and plugins the package brought in) into WORKDIR/shots/main-en.png.
# Everything it does is logged to WORKDIR/log.txt; it ends non-zero at the first failing step.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "check-fresh-install.sh: run as root (debootstrap and chroot)" >&2
  exit 2
fi
"$top/scripts/ensure-packages.sh" build check >&2
command -v xorriso >/dev/null || { echo "check-fresh-install.sh: needs xorriso (./test installs it)" >&2; exit 2; }

work=${1:-$(mktemp -d /var/tmp/quarn-fresh.XXXXXX)}
mkdir -p "$work"
work=$(cd "$work" && pwd)
root=$work/root
log=$work/log.txt
: >"$log"
step() { echo "== $*" | tee -a "$log"; }

# ---- 1. the package ---------------------------------------------------------------------------
build=${QUARN_CHECK_BUILD:-$top/build/release}
if [ ! -f "$build/CMakeCache.txt" ]; then
  (cd "$top" && cmake --preset release >>"$log" 2>&1)
fi
step "building $build"
cmake --build "$build" -j2 >>"$log" 2>&1
cmake --build "$build" --target quarniso-screenshots -j2 >>"$log" 2>&1
rm -rf "$work/pkg"
mkdir -p "$work/pkg"
step "cpack -G DEB"
(cd "$work/pkg" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >>"$log" 2>&1)
deb=$(ls "$work"/pkg/quarniso_*.deb)
dpkg-deb -f "$deb" Package Version Depends | tee -a "$log"

# ---- 2. a fresh Debian 12 ---------------------------------------------------------------------
# The mirror apt uses here (deb822 sources first, then the one-line format).
mirror=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
if [ -z "$mirror" ]; then
  mirror=$(awk '$1 == "deb" && $3 ~ /^bookworm$/ {print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)
fi
mirror=${mirror:-http://deb.debian.org/debian}

mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[$i]}" 2>/dev/null || true; done
}
trap cleanup EXIT

rm -rf "$root"
if [ -f "$work/base.tar" ]; then
  step "fresh root from $work/base.tar"
  mkdir -p "$root"
  tar -xf "$work/base.tar" -C "$root"
else
  step "debootstrap --variant=minbase bookworm ($mirror)"
  debootstrap --variant=minbase bookworm "$root" "$mirror" >>"$log" 2>&1
  tar -cf "$work/base.tar" -C "$root" .
fi
mount -t proc proc "$root/proc" && mounted+=("$root/proc")
mount --bind /dev "$root/dev" && mounted+=("$root/dev")
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
in_root() { chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }

# ---- 3. install and use it --------------------------------------------------------------------
cp "$deb" "$root/tmp/"
step "apt install ./$(basename "$deb")"
in_root apt-get update >>"$log" 2>&1
in_root sh -c "cd /tmp && DEBIAN_FRONTEND=noninteractive apt-get install -y ./$(basename "$deb")" >>"$log" 2>&1
in_root dpkg-query -W -f='${Package} ${Version}\n' quarniso | tee -a "$log"

step "quarniso --version"
in_root quarniso --version 2>&1 | tee -a "$log"

step "qiso on a small image"
mkdir -p "$work/tree/docs"
cp "$top"/docs/*.md "$work/tree/docs/"
xorriso -as mkisofs -quiet -J -R -V FRESH_CHECK -o "$root/tmp/small.iso" "$work/tree" 2>>"$log"
in_root sh -c 'cd /tmp && qiso small.iso -x /tmp/out' >>"$log" 2>&1
if ! diff -r "$work/tree/docs" "$root/tmp/out/docs" >>"$log" 2>&1; then
  echo "qiso extracted files that differ from the image's source" | tee -a "$log"
  exit 1
fi
echo "qiso extracted $(ls "$root/tmp/out/docs" | wc -l) files, equal to the source" | tee -a "$log"

step "QT_QPA_PLATFORM=offscreen quarniso --help"
in_root env QT_QPA_PLATFORM=offscreen quarniso --help 2>&1 | head -n 5 | tee -a "$log"

step "the main window with small.iso open, offscreen"
cp "$build/bin/quarniso-screenshots" "$root/tmp/"
mkdir -p "$root/tmp/shots"
mkdir -p -m 700 "$root/tmp/runtime"
in_root env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=/tmp/runtime XDG_CONFIG_HOME=/tmp/config \
  /tmp/quarniso-screenshots /tmp/shots en English /tmp/small.iso 2>&1 | tee -a "$log"
rm -rf "$work/shots"
cp -r "$root/tmp/shots" "$work/shots"
ls -l "$work/shots" | tee -a "$log"
step "done: $work"
