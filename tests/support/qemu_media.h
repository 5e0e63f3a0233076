// Test media for QEMU boot tests (see qemu_guest.h): boot code assembled with nasm, El Torito
// CDs made with xorriso, and a small independent look into an ISO 9660 root directory so that a
// test can prove its fixture has the shape it claims.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::test {

// Writes SOURCE to DIR/NAME.asm and assembles it with `nasm -f bin` (DEFINES as -D options) to
// DIR/NAME.bin. Returns the .bin path, or "" with nasm's messages in *log.
std::string AssembleNasm(const std::string& dir, const std::string& name, const std::string& source,
                         const std::vector<std::string>& defines = {}, std::string* log = nullptr);

// Makes ISO from the folder TREE with
//   xorriso -as mkisofs -quiet OPTIONS... -b LOADER -no-emul-boot -boot-load-size 4 -o ISO TREE
// LOADER is a path inside TREE. OPTIONS defaults to -N (ISO 9660 names without ";1", as this
// project writes them). False with xorriso's messages in *log.
bool MakeNoEmulationCd(const std::string& tree, const std::string& loader, const std::string& iso,
                       std::string* log = nullptr, const std::vector<std::string>& options = {"-N"});

// nasm routines (16-bit) for test boot code to append to its source: report_str prints the
// zero-terminated text at DS:SI, report_hex8 AL and report_hex16 AX as upper-case hexadecimal,
// each both on the screen (BIOS teletype) and to the debug console port E9h
// (QemuGuest::DebugLog). They keep every register but flags.
extern const char* const kNasmReportRoutines;

// A file to put on a test CD: PATH inside the CD ("MBOOT/0.BIN") and its bytes.
struct CdFile {
    std::string path;
    std::string bytes;
};

// Lays out DIR/cd with the CD loader built by this project as loader.bin, the menu program as
// MBOOT.BIN, SCRIPT as MBOOT.MBT (none when SCRIPT is empty) and FILES, then makes DIR/cd.iso
// with MakeNoEmulationCd. Returns the ISO path, or "" with the reason in *log.
std::string MakeMultiBootCd(const std::string& dir, const std::string& script, const std::vector<CdFile>& files,
                            std::string* log = nullptr);

// A boot menu script: LINES joined with CR LF, each line ended, then one zero byte.
std::string ScriptText(const std::vector<std::string_view>& lines);

struct IsoRootEntry {
    uint32_t extent = 0;       // first block of the file
    uint32_t length = 0;       // bytes
    uint32_t rootBlock = 0;    // which block of the root directory holds the record (0 = first)
};
// Looks IDENTIFIER up (exact bytes, e.g. "MBOOT.BIN" or "MBOOT.BIN;1") in the root directory of
// the ISO image file PATH.
std::optional<IsoRootEntry> FindIsoRootEntry(const std::string& path, std::string_view identifier);

}  // namespace quarn::test
