// El Torito: the boot record volume descriptor, the boot catalog and the boot images of a
// bootable CD image.
//
//   ReadBootCatalog      the loader calls it once the tree is loaded, when the descriptor scan
//                        found a boot record descriptor (at sector 17); it checks the record and
//                        the catalog, claims the catalog sector and every boot image in the
//                        control's allocator and fills the control's boot fields. A bad record or
//                        catalog leaves the image without boot information (or with the part of
//                        the catalog that was valid); the open goes on whatever it returns.
//   WriteBootStructures  the save calls it (only when control.HasBootImage()) after the path
//                        tables and before the descriptors are built; it allocates and writes the
//                        catalog and the boot image(s) and fills the boot record descriptor that
//                        the save then writes at the sector after the primary descriptor (17).
//   SaveBootImage        copies the boot image out to a local file.
//
// On-disc layouts (offsets in bytes):
//   boot record descriptor: 0 type 0, 1 "CD001", 6 version 1, 7 boot system identifier
//     "EL TORITO SPECIFICATION" (32 bytes, zero padded), 71 catalog sector (little-endian 32).
//   catalog sector: 32-byte entries. 0 validation entry (header id 1, platform, id string at 4,
//     checksum at 28 making the sixteen little-endian words sum to 0, key bytes 55 AA at 30);
//     32 initial (default) entry (indicator 88 bootable / 00 not, media type, load segment at 2,
//     system type at 4, sector count at 6 in 512-byte units, load sector at 8); then sections:
//     a header (90, or 91 for the last; platform at 1; entry count at 2) followed by its
//     entries, each entry optionally followed by extension entries (44; bit 20 of byte 1 set
//     while another extension follows).
#pragma once
#include "engine/iso_memmgr.h"
#include "engine/status.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quarn {

class QuarnISOControl;
class QuarnOuputControl;

namespace eltorito {
inline constexpr size_t kSectorSize = 2048;
inline constexpr size_t kEntrySize = 32;

// Boot record volume descriptor.
inline constexpr size_t kBootSystemId = 7;      // 32 bytes
inline constexpr size_t kBootSystemIdSize = 32;
inline constexpr size_t kCatalogPointer = 71;   // little-endian 32
inline constexpr const char* kBootSystemText = "EL TORITO SPECIFICATION";

// Validation entry (offset 0 of the catalog).
inline constexpr size_t kHeaderId = 0;
inline constexpr uint8_t kValidationHeaderId = 1;
inline constexpr size_t kPlatform = 1;
inline constexpr size_t kIdString = 4;          // 24 bytes
inline constexpr size_t kIdStringSize = 24;
inline constexpr size_t kChecksum = 28;         // little-endian 16
inline constexpr size_t kKey55 = 30;
inline constexpr size_t kKeyAA = 31;
inline constexpr const char* kCatalogIdText = "QuarnISO Boot Record";
inline constexpr uint8_t kPlatformX86 = 0;
static_assert(kBootSystemId + kBootSystemIdSize + 32 == kCatalogPointer);  // 32 bytes of boot identifier between
static_assert(kIdString + kIdStringSize == kChecksum && kKey55 == kChecksum + 2 && kKeyAA + 1 == kEntrySize);

// Initial and section entries.
inline constexpr size_t kInitialEntry = 32;
inline constexpr size_t kIndicator = 0;
inline constexpr size_t kMediaType = 1;
inline constexpr size_t kLoadSegment = 2;       // little-endian 16
inline constexpr size_t kSystemType = 4;
inline constexpr size_t kSectorCount = 6;       // little-endian 16, 512-byte units
inline constexpr size_t kLoadSector = 8;        // little-endian 32
inline constexpr uint8_t kBootable = 0x88;
inline constexpr uint8_t kNotBootable = 0x00;
static_assert(kInitialEntry == kEntrySize && kLoadSector + 4 <= kEntrySize);

// Sections.
inline constexpr size_t kFirstSection = 64;
inline constexpr uint8_t kSectionHeader = 0x90;
inline constexpr uint8_t kLastSectionHeader = 0x91;
inline constexpr size_t kSectionEntryCount = 2; // little-endian 16
inline constexpr uint8_t kExtensionEntry = 0x44;
inline constexpr uint8_t kExtensionFollows = 0x20;

// Media types (low four bits of the entry's media byte).
inline constexpr uint8_t kNoEmulation = 0;
inline constexpr uint8_t kFloppy12 = 1;
inline constexpr uint8_t kFloppy144 = 2;
inline constexpr uint8_t kFloppy288 = 3;
inline constexpr uint8_t kHardDisk = 4;

// Boot information table of a no-emulation boot image (mkisofs -boot-info-table): bytes 8-63
// of the image; the checksum is the 32-bit sum of the little-endian words from byte 64 to the
// end of the described length.
inline constexpr size_t kInfoPrimarySector = 8;
inline constexpr size_t kInfoImageSector = 12;
inline constexpr size_t kInfoLength = 16;
inline constexpr size_t kInfoChecksum = 20;
inline constexpr size_t kInfoChecksumStart = 64;
// Boot images longer than this are never taken for a boot information table.
inline constexpr uint32_t kInfoMaxLength = 64u << 20;
static_assert(kInfoImageSector == kInfoPrimarySector + 4 && kInfoLength == kInfoImageSector + 4);
static_assert(kInfoChecksum == kInfoLength + 4 && kInfoChecksum + 4 + 40 == kInfoChecksumStart);  // 40 reserved bytes
// GRUB's El Torito image (cdboot.img followed by core.img) holds, at byte 2548, the 64-bit
// address in 512-byte blocks of its own byte 2560 (image sector * 4 + 5): the block list of
// core.img's first sector, which a disk boot through GRUB's hybrid MBR follows (xorriso's
// grub2_boot_info).
inline constexpr size_t kGrubBootInfo = 2548;
inline constexpr uint64_t kGrubBootInfoAdd = 5;
// Sectors of zeros after the volume of a new bootable file: boot loaders read ahead of their
// boot image (GRUB's cdboot reads 16 sectors at a time), which fails past the end of a disc.
// 150 sectors is mkisofs's and xorriso's padding for the same reason.
inline constexpr uint32_t kBootReadAheadPadding = 150;
}  // namespace eltorito

// Status of SaveBootImage when the target file cannot be created.
inline constexpr Status kCannotCreateBootFile = 21;

// ---- building blocks -----------------------------------------------------------------------

// Fills `sector` (2048 bytes) with a boot record descriptor pointing at `catalogSector`.
void BuildBootRecordDescriptor(uint8_t* sector, uint32_t catalogSector);
// Fills the 32 bytes of `entry` with a validation entry (id string "QuarnISO Boot Record") for
// `platform`, checksum included.
void BuildValidationEntry(uint8_t* entry, uint8_t platform = eltorito::kPlatformX86);
// The word that makes the sixteen little-endian words of the entry sum to 0 (bytes 28-29
// taken as zero).
uint16_t ValidationChecksum(const uint8_t* entry);
// Fills the 32 bytes of `entry` with a bootable initial entry.
void BuildInitialEntry(uint8_t* entry, uint8_t mediaType, uint16_t loadSegment, uint8_t systemType,
                       uint16_t sectorCount, uint32_t loadSector);
// Bytes of the image an entry describes: 1228800, 1474560 or 2949120 for the floppy types,
// sector count x 512 (2048 when the count is 0) without emulation; 0 for any other media type.
uint32_t BootImageBytes(const uint8_t* entry);
// Sum of the little-endian 32-bit words of `data` (a short last word is zero padded).
uint32_t BootInfoChecksum(const uint8_t* data, size_t length);

// Checks a boot record descriptor: type 0, "CD001", and the boot system identifier
// "EL TORITO SPECIFICATION" (any case). 0 with the catalog sector, else 19.
Status CheckBootRecord(const uint8_t* sector, uint32_t* catalogSector);

// One boot image of a catalog.
struct BootEntry {
    uint32_t entryOffset = 0;   // offset of the 32-byte entry in the catalog sector
    uint32_t loadSector = 0;
    uint32_t size = 0;          // bytes (BootImageBytes)
    // Section entries: offset of their section header, index in that section, and the end
    // of the entry with its extension entries.
    uint32_t sectionHeader = 0;
    uint16_t sectionIndex = 0;
    uint32_t end = 0;
};
// What a catalog holds, as far as it was valid.
struct ParsedCatalog {
    BootEntry initial;                 // entryOffset 32
    std::vector<BootEntry> extras;     // section entries in catalog order
    // The catalog sector as understood: everything after the last accepted entry (and its
    // extensions) zeroed, the section header of that entry made the last one (91) with its
    // count cut to the entries accepted. A save copies this, never entries it did not check.
    std::string kept;
};
// Parses a 2048-byte catalog sector of an image of `imageSectors` sectors. 19 when the
// validation entry or the initial entry is bad (header id, key bytes, indicator, media type,
// image outside the image); a bad section entry (or an all-zero one), header or extension only
// ends the scan.
Status ParseBootCatalog(const uint8_t* catalog, uint32_t imageSectors, ParsedCatalog& out);
// The catalog as understood when only the first `keepExtras` section entries of `parsed` are
// kept (ParsedCatalog::kept is this with all of them).
std::string KeptCatalog(const uint8_t* catalog, const ParsedCatalog& parsed, size_t keepExtras);

// ---- operations ----------------------------------------------------------------------------

// Reads the boot record descriptor and catalog of an opened image into the control's boot
// fields: 0; 10 no image; 17 no boot record descriptor; 18 not at sector 17; 19 not El Torito,
// bad catalog, or its claims refused by the allocator; 5 read failure. On any failure the
// control holds no loaded boot information.
Status ReadBootCatalog(QuarnISOControl& control);

// What the boot writer needs of a save.
struct BootWriteTarget {
    QuarnISOMemMgr* allocator = nullptr;  // allocator of the layout being written
    bool newFile = true;                  // true: a new image file; false: saving in place
    // Writes `length` bytes at logical byte `offset` of the output: 0, or 1 for a short write.
    std::function<Status(const void* data, uint64_t offset, size_t length)> writeAt;
    // Reads sectors of the source image (empty: the control's ReadSectorsInto).
    std::function<Status(uint32_t first, uint32_t count, void* memory)> readSource;
    // Sectors written (may be empty).
    std::function<void(uint32_t sectors)> addProgress;
};

// Writes the boot catalog and boot image(s) of a save and fills `bootRecord` (2048 bytes) with
// the boot record descriptor. Call it only when control.HasBootImage(), after the path tables
// are written and before the primary descriptor is built (the catalog and images take the
// next sectors of the allocator), then write `bootRecord` at the sector after the primary
// descriptor (17). Three cases:
//   a boot file is chosen (control.bootFilePath): catalog sector, then the file's sectors, are
//     allocated and written (in place, the loaded catalog and images were already released
//     by SetBootImage);
//   no boot file, new file: the loaded catalog (as understood) is copied with a fresh
//     validation entry, every boot image is copied from the source to newly allocated sectors
//     and the catalog's load sectors are set to them; a default image with a valid boot
//     information table gets its own new sector in that table;
//   no boot file, in place: nothing moves; the old boot record descriptor is read back.
// Status: 0; 2 boot file cannot be opened (or vanished); 5 short read; 16 allocator full;
// 1 short write; 17 nothing to write.
Status WriteBootStructures(QuarnISOControl& control, const BootWriteTarget& target, uint8_t* bootRecord);
// The same for the save's output control (engine/eltorito_save.cpp): its Allocator(), new file
// flag, WriteAt, ReadSource and AddProgress. Saves call this form.
Status WriteBootStructures(QuarnISOControl& control, QuarnOuputControl& output, uint8_t* bootRecord);

// Checks, before a save writes anything, that its boot structures can be written: a chosen
// boot file must still open (2) and be smaller than 4 GiB (20). 0 without a chosen file.
Status CheckBootFile(const QuarnISOControl& control);

// Copies the boot image to the local file `path` (replaced if it exists): the chosen boot file
// as it is, or the loaded default image, its size rounded up to whole sectors. 0; 17 no boot
// image; 21 the file cannot be created; 5 short read; 1 short write.
Status SaveBootImage(QuarnISOControl& control, const std::string& path);

}  // namespace quarn
