// Whether an image fits on the disc in a drive, asked before a burn sends anything that changes
// the disc, so that an image too large is refused with both sizes instead of a disc left with a
// cut-off track.
#pragma once
#include <cstdint>
#include <string>

#include "engine/status.h"
#include "optical/cdc_types.h"

namespace quarn {

struct BurnFit {
    uint64_t imageSectors = 0;   // 2048-byte sectors of the image as its container reads it
    uint64_t discSectors = 0;    // sectors the disc can take; 0 when the drive did not say
};

// The sectors of the image at `path` read through the container its extension names.
// kOk, 26 (no reader for the image) or 2 (the image cannot be opened).
Status ImageSectorCount(const std::string& path, uint64_t& sectors);

// The blocks a burn may fill (0 when unknown): a CD's last possible lead-out start less the
// 150-block pregap, a DVD+RW's full-format capacity less the same reserve. `dvd` tells which.
// Sends only commands that read (READ DISC INFORMATION, READ FORMAT CAPACITIES).
uint64_t WritableDiscSectors(CDC_HANDLE1* device, bool& dvd);

// Both sizes; kOk when the image opens and fits (or the disc's size is unknown), kNoDiskSpace
// (24) when it does not fit, else the image's status of ImageSectorCount.
Status CheckBurnFits(CDC_HANDLE1* device, const std::string& imagePath, BurnFit& fit);

}  // namespace quarn
