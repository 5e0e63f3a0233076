#include "optical/cd_read_worker.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/eltorito.h"
#include "engine/iso_descriptors.h"
#include "optical/cdc.h"
#include "optical/cdc_parse.h"
#include "platform/file_replace.h"
#include "platform/local_file.h"
#include "platform/text.h"

namespace quarn {

namespace {

constexpr uint32_t kBlock = 2048;
constexpr uint64_t kLargestDiscBlocks = 128ull * 1000 * 1000 * 1000 / 2048;

bool IsDescriptor(const uint8_t* block, uint8_t type) {
    return block[0] == type && std::memcmp(block + 1, "CD001", 5) == 0;
}

Status MakeCdImage(CDC_HANDLE1* device, uint32_t maxTransfer, const std::vector<CDC_TOC_DESC>& toc,
                   uint32_t leadOut, const std::string& outputPath, const std::atomic<bool>& cancel,
                   const WorkerProgress& progress) {
    // Where the volume descriptors of the last session lie.
    uint32_t descriptorLba = 16;
    size_t lastSessionTrack = 1;
    std::vector<uint8_t> session = cdcReadSessionInfo(device, 1);
    if (session.size() >= 12 && GetBe16(session, 0) >= 10) {
        descriptorLba = GetBe32(session, 8) + 16;
        lastSessionTrack = session[6];
        if (lastSessionTrack == 0 || lastSessionTrack > toc.size()) {
            descriptorLba = 16;
            lastSessionTrack = 1;
        }
    }
    if (!(toc[lastSessionTrack - 1].control & 4)) return kCdReadAudio;

    std::vector<uint8_t> sector(2352);
    if (!cdcReadSectors(device, descriptorLba, 1, sector.data(), static_cast<uint32_t>(sector.size())) ||
        !IsDescriptor(sector.data(), 1))
        return kCdReadNoTrackInfo;
    uint64_t volumeSize = bytes::GetLe32(&sector[vd::kSpaceSize]);
    // The mastering tools record the size of a later session's volume counted from the start of
    // that session, so the disc image ends where that session's volume ends.
    if (descriptorLba != 16) volumeSize += descriptorLba - 16;
    // A volume cannot be larger than the disc; a descriptor claiming more is not followed.
    // Without a lead-out, no more than the largest disc there is (a 128 GB BD-XL).
    volumeSize = std::min<uint64_t>(volumeSize, leadOut ? leadOut : kLargestDiscBlocks);

    // Written beside the output path and renamed to it at the end, also after a cancel (the
    // partial file stays); a failed write leaves an existing file of that name as it was.
    FileReplace target(outputPath);
    if (!target.Open()) return kCdReadCannotCreate;
    LocalFile& out = target.file();

    uint32_t perRead = std::clamp<uint32_t>(maxTransfer / kBlock, 1, 0xFFFF);
    std::vector<uint8_t> buffer(static_cast<size_t>(perRead) * kBlock);
    progress.Range(volumeSize);

    bool copyDescriptors = descriptorLba != 16 && lastSessionTrack > 1;
    bool copying = false;
    uint32_t copied = 0;
    size_t track = 1;   // current track, 1-based
    auto trackEndOf = [&](size_t t) -> uint64_t { return t < toc.size() ? toc[t].lba : volumeSize; };
    uint64_t trackEnd = trackEndOf(track);
    uint64_t p = 0;
    while (!cancel && p < volumeSize) {
        // Tracks that end at or before p (or that a drive listed out of order) are passed over.
        while (p >= trackEnd && track <= toc.size()) trackEnd = trackEndOf(++track);
        if (p >= trackEnd) trackEnd = volumeSize;
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(volumeSize - p, perRead));
        if (p + n > trackEnd) n = static_cast<uint32_t>(trackEnd - p);
        bool data = track <= toc.size() && (toc[track - 1].control & 4);
        // Audio areas and unreadable blocks become zeros; the read goes on. When a chunk fails,
        // its blocks are read one by one so that only the bad ones are lost.
        if (!data) {
            std::fill_n(buffer.begin(), static_cast<size_t>(n) * kBlock, 0);
        } else if (!cdcReadSectors(device, static_cast<uint32_t>(p), n, buffer.data(), n * kBlock)) {
            for (uint32_t j = 0; j < n; ++j) {
                uint8_t* block = &buffer[static_cast<size_t>(j) * kBlock];
                if (!cdcReadSectors(device, static_cast<uint32_t>(p + j), 1, block, kBlock))
                    std::fill_n(block, kBlock, 0);
            }
        }
        if (out.Write(buffer.data(), static_cast<int64_t>(n) * kBlock) != static_cast<int64_t>(n) * kBlock)
            return kCdReadWriteFailed;
        for (uint32_t j = 0; data && copyDescriptors && j < n; ++j) {
            const uint8_t* block = &buffer[static_cast<size_t>(j) * kBlock];
            if (p + j == descriptorLba && IsDescriptor(block, 1)) {
                copying = true;
                copied = 0;
            }
            if (copying) {
                if (out.WriteAt(block, kBlock, 0x8000 + static_cast<int64_t>(copied) * kBlock) != kBlock)
                    return kCdReadWriteFailed;
                ++copied;
                if (block[0] == 0xFF || copied >= 16) copying = false;
            }
        }
        p += n;
        progress.Position(p);
    }
    return target.Commit() ? kCdReadOk : kCdReadWriteFailed;
}

Status ExportBootImage(CDC_HANDLE1* device, const std::vector<CDC_TOC_DESC>& toc, const std::string& outputPath,
                       const WorkerProgress& progress) {
    if (!(toc[0].control & 4)) return kCdReadAudio;
    std::vector<uint8_t> block(2352);
    if (!cdcReadSectors(device, 17, 1, block.data(), static_cast<uint32_t>(block.size()))) return kCdReadSectorFailed;
    if (!IsDescriptor(block.data(), 0)) return kCdReadNotBootable;
    using namespace eltorito;
    std::string system(reinterpret_cast<const char*>(&block[kBootSystemId]),
                       strnlen(reinterpret_cast<const char*>(&block[kBootSystemId]), kBootSystemIdSize));
    if (!EqualsNoCase(system, "EL TORITO SPECIFICATION")) return kCdReadBadBootVolume;
    uint32_t catalog = bytes::GetLe32(&block[kCatalogPointer]);
    if (!cdcReadSectors(device, catalog, 1, block.data(), static_cast<uint32_t>(block.size()))) return kCdReadSectorFailed;
    const uint8_t* initial = &block[kInitialEntry];
    if (block[0] != kValidationHeaderId || (initial[kIndicator] != kBootable && initial[kIndicator] != kNotBootable))
        return kCdReadBadBootVolume;
    uint32_t load = bytes::GetLe32(initial + kLoadSector);
    uint32_t size;
    switch (initial[kMediaType] & 0x0F) {
    case 0: {
        uint32_t count = bytes::GetLe16(initial + kSectorCount);
        size = count ? count * 512 : 2048;
        break;
    }
    case 1: size = 1228800; break;
    case 2: size = 1474560; break;
    case 3: size = 2949120; break;
    default: return kCdReadBadBootVolume;
    }
    FileReplace target(outputPath);
    if (!target.Open()) return kCdReadCannotCreate;
    LocalFile& out = target.file();
    uint32_t blocks = (size + kBlock - 1) / kBlock;
    progress.Range(blocks);
    for (uint32_t i = 0; i < blocks; ++i) {
        if (!cdcReadSectors(device, load + i, 1, block.data(), static_cast<uint32_t>(block.size())))
            return kCdReadSectorFailed;
        if (out.Write(block.data(), kBlock) != kBlock) return kCdReadWriteFailed;
        progress.Position(i);
    }
    return target.Commit() ? kCdReadOk : kCdReadWriteFailed;
}

}  // namespace

std::string CdReadStatusMessage(Status status) {
    switch (status) {
    case kCdReadOk: return "";
    case kCdReadNoDisc: return "No CD in CD-ROM";
    case kCdReadNoTrackInfo: return "Can not read CD track information";
    case kCdReadAudio: return "It's Audio CD";
    case kCdReadSectorFailed: return "Failed to Read CD Sector";
    case kCdReadCannotCreate: return "Can not create output file";
    case kCdReadNotBootable: return "Can't found boot volume,this is nonbootable CD!";
    case kCdReadBadBootVolume: return "Unknown or Invalid boot volume";
    default: return "Failed to make ISO!";
    }
}

Status ReadDiscToFile(CDC_HANDLE1* device, uint32_t maxTransfer, const std::string& outputPath, CdReadMode mode,
                      const std::atomic<bool>& cancel, const WorkerProgress& progress) {
    cdcRezero(device);
    int ready = 0;
    if (!cdcTestUnitReady(device, ready) || ready != 1) return kCdReadNoDisc;
    uint8_t first = 1, last = 0;
    std::vector<CDC_TOC_DESC> toc;
    uint32_t leadOut = 0;
    if (!cdcReadToc(device, first, last, toc, &leadOut) || toc.empty()) return kCdReadNoTrackInfo;
    if (mode == CdReadMode::MakeCdImage)
        return MakeCdImage(device, maxTransfer, toc, leadOut, outputPath, cancel, progress);
    return ExportBootImage(device, toc, outputPath, progress);
}

}  // namespace quarn
