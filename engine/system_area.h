// The system area (sectors 0-15) of a loaded image carried into a new file by SaveImageAs, with
// every field that points into the image's layout brought up to date, so that a hybrid image
// still boots as a disk (a USB stick) after a save as a new file.
//
// Recognised (see docs/hybrid-boot.md):
//   MBR partition entries (446 + 16 i): a partition that holds block 64 (the volume descriptors)
//     from block 0 or 1 is the ISO partition and is resized to the new volume or file end; one
//     that starts at an El Torito boot image moves with it (an EFI system partition); one after
//     the volume end (appended by xorriso -append_partition) is copied after the new volume end
//     and moved; a protective 0xEE entry covers the new disk. CHS fields are recomputed with
//     the geometry the source used (64/32 or 255/63), else kept.
//   GPT (header at block 1, entries inside the system area): the same rules for its entries,
//     last usable block, backup header and entries rewritten at the new end, CRCs recomputed.
//   The boot code's 64-bit block address at 0x1B0 (isohybrid MBR of ISOLINUX: 4 x the default
//     boot image's sector; GRUB's hybrid MBR boot_hybrid.img: 4 x that sector + 4).
//   A boot image that lay in an appended partition stays there: the new catalog entry is set
//     to the partition's new place.
// Anything else (a partition inside the volume that is no boot image, a boot image replaced
// by a chosen boot file, an Apple partition map, an unknown value at 0x1B0, ...) is kept as it
// was and listed as unaccounted: the save says that disk boot may not work.
#pragma once
#include "engine/iso_keep.h"
#include "engine/status.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quarn {

class QuarnFile;
class QuarnISOControl;

// CRC-32 (IEEE 802.3, reflected, as GPT uses it).
uint32_t Crc32(const uint8_t* data, size_t length, uint32_t crc = 0);

// One El Torito boot image: where it was and where the new file has it (2048-byte sectors).
struct BootImagePlace {
    uint32_t oldSector = 0;
    uint32_t newSector = 0;
    uint32_t keptBytes = 0;   // bytes moved with it
    bool replaced = false;    // no counterpart in the new file (a chosen boot file)
};

struct SystemAreaInput {
    const uint8_t* area = nullptr;        // the source's 32768 bytes
    uint64_t oldFileBlocks = 0;           // 512-byte blocks of the source file
    uint32_t oldVolumeSectors = 0;        // volume space size of the source
    uint32_t newVolumeSectors = 0;        // of the new file
    std::vector<BootImagePlace> bootImages;  // the default image first
    KeptSectorReader readOld;             // source sectors (the backup GPT header)
};

struct SectorCopy {
    uint32_t from = 0;   // source sector
    uint32_t count = 0;
    uint32_t to = 0;     // new file sector
    bool operator==(const SectorCopy&) const = default;
};

struct SystemAreaPlan {
    std::vector<uint8_t> area;            // the new 32768 bytes
    std::vector<SectorCopy> copies;       // appended partitions to copy after the new volume
    uint64_t fileBlocks = 0;              // 512-byte blocks of the new file
    std::vector<uint8_t> backupGpt;       // backup entries and header, written at backupGptBlock
    uint64_t backupGptBlock = 0;
    // Boot images (index into bootImages) that lay in an appended partition: their new sector.
    std::vector<std::pair<size_t, uint32_t>> bootMoves;
    std::vector<std::string> unaccounted; // fields kept as they were (English, for the log)
};

// Plans the new system area. False when the source's system area is all zeros (nothing to
// carry: the new file keeps a zero system area).
bool PlanSystemArea(const SystemAreaInput& in, SystemAreaPlan& plan);

// The warning a save shows when `unaccounted` is not empty ("" when it is): disk boot of the
// new file may not work, and which fields were kept as they were.
std::string SystemAreaWarning(const std::vector<std::string>& unaccounted);

// The save's side: reads what it needs of the source before the layout, then writes the
// system area, the appended partitions, the catalog corrections and the backup GPT into the
// new file once its volume is written.
class SystemAreaCarry {
public:
    // Reads the source's system area (nothing for a new image or an all-zero area).
    Status Read(QuarnISOControl& source);
    bool Active() const { return active_; }
    // `output` holds the new volume (`volumeSectors`, descriptors written); on success
    // `fileBytes` is the length the new file must have and `unaccounted` lists what was kept.
    Status Write(QuarnISOControl& source, QuarnFile& output, uint32_t volumeSectors, uint64_t& fileBytes,
                 std::vector<std::string>& unaccounted);

private:
    bool active_ = false;
    std::vector<uint8_t> area_;
    // The source's boot images as its own catalog lists them (the default first), read before
    // a chosen boot file could make the control forget them.
    std::vector<BootImagePlace> boot_;
};

}  // namespace quarn
