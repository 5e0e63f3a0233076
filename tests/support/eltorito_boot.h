// Boot tests of El Torito images: tiny guest programs assembled with nasm, floppy images that
// carry them, and short QEMU runs (QemuGuest: SeaBIOS, TCG, booting the CD) whose guest reports
// through the debug console port 0xE9 and ends its report with "DONE" (or a "FAILED" line).
//
// Use:
//   quarn::test::TempDir dir;
//   std::string floppy = dir / "f.img";
//   ASSERT_EQ(quarn::test::MakeBootFloppy(floppy, 1474560, dir.path()), "");
//   ... make a CD image with it ...
//   quarn::test::BootResult r = quarn::test::BootCd(iso);
//   EXPECT_NE(r.log.find(quarn::test::FloppyMarkers(1474560)), std::string::npos) << r.Describe();
#pragma once
#include <cstdint>
#include <string>

namespace quarn::test {

// Assembles nasm `source` (flat binary) into `output` (the source file goes to `workDir`);
// "" on success, else nasm's complaint.
std::string AssembleGuestProgram(const std::string& source, const std::string& output, const std::string& workDir);

// A floppy image of `size` bytes (1228800, 1474560 or 2949120) whose boot sector prints
// "FLOPPY BOOT DRIVE xx" (the BIOS drive number in hex), then reads the image's second sector
// and its last sector (by CHS of the floppy geometry) through INT 13h and prints the text
// stored in each ("SECOND SECTOR <size>", "LAST SECTOR <size>"), then "DONE". "" or an error.
std::string MakeBootFloppy(const std::string& path, uint32_t size, const std::string& workDir);
// The log a good boot of that floppy leaves.
std::string FloppyMarkers(uint32_t size);

// A no-emulation boot program of `size` bytes (a multiple of 2048, at least 4096) to be
// loaded as 4 virtual sectors. It prints "NOEMUL BOOT". When it carries a boot information
// table (primary descriptor 16) it loads the rest of itself through INT 13h extensions from
// the sector the table names, prints "SELF OK" when that sector holds the first 2048 bytes it
// was started from, "CHECKSUM OK"/"CHECKSUM BAD" after summing bytes 64.. of the table's
// length, and the text stored in its last 64 bytes ("TAIL <size>"); without a table it
// prints "NO TABLE". It always ends with "DONE".
std::string MakeNoEmulationProgram(const std::string& path, uint32_t size, const std::string& workDir);

struct BootResult {
    bool finished = false;  // the guest wrote its end marker in time
    std::string log;        // what the guest wrote to port 0xE9
    std::string output;     // why QEMU did not start, or the screen when no end marker came
    std::string Describe() const;
};
// Boots `iso` as a CD with SeaBIOS and no KVM; waits at most `timeoutSeconds` for the end
// marker, then stops the guest.
BootResult BootCd(const std::string& iso, int timeoutSeconds = 30);

}  // namespace quarn::test
