// Reading a disc into a file: the whole data area as a 2048-byte-sector image, or the El Torito
// boot image of a bootable disc. Runs on any thread; no window involved.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "engine/status.h"
#include "optical/cdc_types.h"
#include "optical/progress.h"

namespace quarn {

enum class CdReadMode { ExportBootImage = 0, MakeCdImage = 1 };

// Results of the disc reader (its own numbering, not the engine's table).
enum : Status {
    kCdReadOk = 0,
    kCdReadNoDisc = 1,          // "No CD in CD-ROM"
    kCdReadNoTrackInfo = 2,     // "Can not read CD track information"
    kCdReadAudio = 3,           // "It's Audio CD"
    kCdReadSectorFailed = 4,    // "Failed to Read CD Sector"
    kCdReadCannotCreate = 5,    // "Can not create output file"
    kCdReadNotBootable = 6,     // "Can't found boot volume,this is nonbootable CD!"
    kCdReadBadBootVolume = 7,   // "Unknown or Invalid boot volume"
    kCdReadWriteFailed = 8,     // the output file could not be written: "Failed to make ISO!"
};

// The English text of a disc-reader status.
std::string CdReadStatusMessage(Status status);

// Reads the disc in `device` into `outputPath`. `maxTransfer` is the device's largest transfer
// in bytes. Progress: the range is the number of blocks to read. Make CD image stops between
// chunks when `cancel` is set (the partial file stays, status 0); the boot export is short and
// runs to its end. The file is written beside `outputPath` and renamed to it at the end
// (platform/file_replace.h): a read that fails (the boot export) or a write that fails leaves
// an existing file of that name as it was.
Status ReadDiscToFile(CDC_HANDLE1* device, uint32_t maxTransfer, const std::string& outputPath, CdReadMode mode,
                      const std::atomic<bool>& cancel, const WorkerProgress& progress = {});

}  // namespace quarn
