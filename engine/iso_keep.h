// What an in-place save keeps although no directory of the image lists it: everything from the
// volume's recorded end to the end of the file (partitions appended by xorriso, the backup GPT
// of a hybrid image, padding), the partitions of the system area's MBR or GPT that do not hold
// the ISO 9660 volume itself, and the GPT's own header and entry copies.
//
// The loader calls ReserveKeptAreas once the tree and the boot catalog are loaded: the kept
// sectors become used in the control's allocator, so that no new data is ever put there; the
// in-place save then records a volume size of at least the loaded one and never shortens the
// file (InPlaceVolumeEnd).
#pragma once
#include "engine/status.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace quarn {

class QuarnISOControl;

// A run of 2048-byte sectors.
struct SectorRange {
    uint32_t first = 0;
    uint32_t count = 0;
    bool operator==(const SectorRange&) const = default;
};

// Reads `count` logical sectors from `first` into `memory`: 0 on success.
using KeptSectorReader = std::function<Status(uint32_t first, uint32_t count, void* memory)>;

// The ranges a partition table in the system area (the first 16 sectors, 32768 bytes) asks to
// keep, inside an image of `fileSectors` sectors: every MBR or GPT partition that does not hold
// sector 16 (the one that does is the ISO 9660 volume itself), the GPT partition entries and
// the backup GPT header with its entries. `read` fetches the sectors beyond the system area
// (the backup header). Ranges are cut at the end of the file; nothing is returned for a system
// area without a partition table.
std::vector<SectorRange> PartitionKeptRanges(const uint8_t* systemArea, uint32_t fileSectors,
                                             const KeptSectorReader& read);

// Reserves the kept areas of the opened image in its allocator and records the loaded volume
// end and file end in the control.
Status ReserveKeptAreas(QuarnISOControl& control);

// The volume space size an in-place save records, given the sector after the last used one of
// the new layout: the loaded volume size, unless new data lies beyond both it and the end of
// the loaded file (then everything up to that data).
uint32_t InPlaceVolumeEnd(const QuarnISOControl& control, uint32_t usedEnd);

}  // namespace quarn
