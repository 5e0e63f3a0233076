#!/bin/sh
# Boots Debian's grub-rescue-cdrom.iso, ipxe.iso and memtest86+x64.iso, each as it comes and
# after a save as a new file with an added folder, in QEMU as a CD and as a disk, BIOS and (where
# the source has it) UEFI, and prints one line per boot. Takes several minutes under emulation,
# so the test command leaves it out (tests/engine/system_area_test.cpp, DISABLED_DebianMatrixBoots).
# Usage: scripts/hybrid-boot-matrix.sh [build folder, default build/test-gcc]
set -e
build=${1:-build/test-gcc}
cmake --build "$build" --target engine_system_area_test -j2 >/dev/null
exec "$build/tests/engine_system_area_test" --gtest_also_run_disabled_tests --gtest_filter='*DebianMatrixBoots'
