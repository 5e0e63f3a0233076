/*
 * Measures an image and the disc in a drive in blocks and compares them before a burn, sending the
 * drive only read commands.
 */
#include "optical/burn_fit.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/container.h"
#include "optical/cdc.h"

namespace quarn {

Status ImageSectorCount(const std::string& path, uint64_t& sectors) {
    sectors = 0;
    std::unique_ptr<QuarnFile> file = ChooseContainer(path, false);
    if (!file) return 26;
    if (!file->Open(path, "rb")) return kNotImage;
    // A negative size counts as zero, and a partial last sector is dropped: 5000 bytes give 2
    // sectors.
    sectors = static_cast<uint64_t>(std::max<int64_t>(file->LogicalSize(), 0)) / 2048;
    file->Close();
    return kOk;
}

uint64_t WritableDiscSectors(CDC_HANDLE1* device, bool& dvd) {
    dvd = false;
    CDC_DISC_INFO info;
    if (!device || !cdcReadDiscInfo(device, info)) return 0;
    // The lead-out start is given as minutes, seconds and frames at 75 per second: 79:59:74 gives
    // 359999 frames, or 359849 after the 150-frame pregap.
    uint64_t frames = (static_cast<uint64_t>(info.leadOutM) * 60 + info.leadOutS) * 75 + info.leadOutF;
    if (frames != 0) return frames > 150 ? frames - 150 : 0;
    dvd = true;
    std::vector<CDC_FORMAT_CAPACITY_DESCRIPTOR> caps;
    if (!cdcReadFormatCapacities(device, caps)) return 0;
    uint64_t most = 0;
    // Descriptor 0 is the current capacity, so the search for full-format (0x26) capacities starts
    // at 1 and keeps the largest.
    for (size_t i = 1; i < caps.size(); ++i)
        if (caps[i].formatType == 0x26) most = std::max<uint64_t>(most, caps[i].blocks);
    // Without one, an already formatted disc (descriptor type 2) gives its current size.
    if (most == 0 && !caps.empty() && caps[0].descriptorType == 2) most = caps[0].blocks;
    return most > 150 ? most - 150 : 0;
}

Status CheckBurnFits(CDC_HANDLE1* device, const std::string& imagePath, BurnFit& fit) {
    fit = {};
    if (Status s = ImageSectorCount(imagePath, fit.imageSectors); s != kOk) return s;
    bool dvd = false;
    fit.discSectors = WritableDiscSectors(device, dvd);
    // An unknown disc size never refuses the burn.
    if (fit.discSectors != 0 && fit.imageSectors > fit.discSectors) return kNoDiskSpace;
    return kOk;
}

}  // namespace quarn
