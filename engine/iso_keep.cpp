// The areas of an opened image that an in-place save keeps although no directory lists them:
// the bytes after the volume's recorded end and the partitions (and GPT copies) that the system
// area's partition tables describe.
#include "engine/iso_keep.h"

#include "engine/container.h"
#include "engine/iso_control.h"

#include <algorithm>
#include <cstring>

namespace quarn {

namespace {

constexpr uint32_t kSector = 2048;
constexpr uint32_t kBlock = 512;             // partition tables count 512-byte blocks
constexpr uint32_t kBlocksPerSector = kSector / kBlock;
constexpr uint64_t kVolumeStartBlock = 16 * kBlocksPerSector;  // the primary descriptor
// MBR: four 16-byte entries at 446, signature 55 AA at 510.
constexpr size_t kMbrEntries = 446;
constexpr size_t kMbrEntrySize = 16;
constexpr size_t kMbrType = 4;
constexpr size_t kMbrStart = 8;
constexpr size_t kMbrCount = 12;
constexpr uint8_t kMbrProtective = 0xEE;
// GPT header (at block 1, its backup at the block its "alternate" field names).
constexpr char kGptSignature[] = "EFI PART";
constexpr size_t kGptMyBlock = 24;
constexpr size_t kGptAlternate = 32;
constexpr size_t kGptEntriesBlock = 72;
constexpr size_t kGptEntryCount = 80;
constexpr size_t kGptEntrySize = 84;
constexpr size_t kGptEntryFirst = 32;  // first and last block (inclusive) of a partition entry
constexpr size_t kGptEntryLast = 40;
constexpr uint32_t kGptMaxEntries = 1024;
constexpr uint32_t kGptMaxEntrySize = 4096;

uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint64_t Le64(const uint8_t* p) { return uint64_t(Le32(p)) | (uint64_t(Le32(p + 4)) << 32); }

// Blocks [first, end) as whole sectors, cut at the end of the file; false when nothing is left.
bool AddBlocks(std::vector<SectorRange>& out, uint64_t first, uint64_t end, uint32_t fileSectors) {
    if (end <= first) return false;
    const uint64_t s = first / kBlocksPerSector;
    const uint64_t e = std::min<uint64_t>((end + kBlocksPerSector - 1) / kBlocksPerSector, fileSectors);
    if (s >= e) return false;
    out.push_back(SectorRange{uint32_t(s), uint32_t(e - s)});
    return true;
}

// A partition that holds the primary descriptor is the ISO 9660 volume itself (a hybrid
// image's "whole CD" partition); its sectors are the tree's to manage.
bool HoldsVolume(uint64_t first, uint64_t end) { return first <= kVolumeStartBlock && kVolumeStartBlock < end; }

void MbrRanges(const uint8_t* area, uint32_t fileSectors, std::vector<SectorRange>& out) {
    if (area[510] != 0x55 || area[511] != 0xAA) return;
    for (int i = 0; i < 4; ++i) {
        const uint8_t* e = area + kMbrEntries + size_t(i) * kMbrEntrySize;
        const uint8_t type = e[kMbrType];
        const uint64_t first = Le32(e + kMbrStart), count = Le32(e + kMbrCount);
        if (type == 0 || type == kMbrProtective || count == 0) continue;
        if (HoldsVolume(first, first + count)) continue;
        AddBlocks(out, first, first + count, fileSectors);
    }
}

// The partitions listed in a GPT entry array of `count` entries of `size` bytes.
void GptPartitions(const uint8_t* entries, uint32_t count, uint32_t size, uint32_t fileSectors,
                   std::vector<SectorRange>& out) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = entries + size_t(i) * size;
        if (std::all_of(e, e + 16, [](uint8_t b) { return b == 0; })) continue;  // unused entry
        const uint64_t first = Le64(e + kGptEntryFirst), last = Le64(e + kGptEntryLast);
        if (last < first || last == UINT64_MAX) continue;
        if (HoldsVolume(first, last + 1)) continue;
        AddBlocks(out, first, last + 1, fileSectors);
    }
}

bool ReadBlocks(const KeptSectorReader& read, uint64_t firstBlock, uint64_t blocks, uint32_t fileSectors,
                std::vector<uint8_t>& out) {
    const uint64_t s = firstBlock / kBlocksPerSector;
    const uint64_t e = (firstBlock + blocks + kBlocksPerSector - 1) / kBlocksPerSector;
    if (e > fileSectors || e <= s) return false;
    std::vector<uint8_t> sectors(size_t(e - s) * kSector);
    if (read(uint32_t(s), uint32_t(e - s), sectors.data()) != kOk) return false;
    const size_t skip = size_t(firstBlock % kBlocksPerSector) * kBlock;
    out.assign(sectors.begin() + ptrdiff_t(skip), sectors.begin() + ptrdiff_t(skip + blocks * kBlock));
    return true;
}

void GptRanges(const uint8_t* area, uint32_t fileSectors, const KeptSectorReader& read,
               std::vector<SectorRange>& out) {
    const uint8_t* header = area + kBlock;
    if (std::memcmp(header, kGptSignature, 8) != 0 || Le64(header + kGptMyBlock) != 1) return;
    const uint32_t count = Le32(header + kGptEntryCount), size = Le32(header + kGptEntrySize);
    if (count == 0 || count > kGptMaxEntries || size < 128 || size > kGptMaxEntrySize || size % 8 != 0) return;
    const uint64_t entryBlocks = (uint64_t(count) * size + kBlock - 1) / kBlock;
    const uint64_t entriesAt = Le64(header + kGptEntriesBlock);
    // The entries of the primary header: in the system area, or wherever it says.
    std::vector<uint8_t> entries;
    if (entriesAt < 2 || entriesAt > UINT32_MAX) return;
    if (!ReadBlocks(read, entriesAt, entryBlocks, fileSectors, entries)) return;
    AddBlocks(out, entriesAt, entriesAt + entryBlocks, fileSectors);
    GptPartitions(entries.data(), count, size, fileSectors, out);
    // The backup header and its entries (by its own pointer when it is readable, else the
    // usual place right before it).
    const uint64_t alternate = Le64(header + kGptAlternate);
    if (alternate <= 1 || alternate > UINT32_MAX) return;
    std::vector<uint8_t> backup;
    uint64_t backupEntries = alternate >= entryBlocks ? alternate - entryBlocks : alternate;
    if (ReadBlocks(read, alternate, 1, fileSectors, backup) && std::memcmp(backup.data(), kGptSignature, 8) == 0) {
        const uint64_t at = Le64(backup.data() + kGptEntriesBlock);
        if (at >= 2 && at <= alternate && alternate - at <= entryBlocks + 64) backupEntries = at;
    }
    AddBlocks(out, backupEntries, alternate + 1, fileSectors);
}

}  // namespace

std::vector<SectorRange> PartitionKeptRanges(const uint8_t* systemArea, uint32_t fileSectors,
                                             const KeptSectorReader& read) {
    std::vector<SectorRange> out;
    MbrRanges(systemArea, fileSectors, out);
    GptRanges(systemArea, fileSectors, read, out);
    // Ranges inside the system area are kept anyway.
    std::vector<SectorRange> kept;
    for (SectorRange r : out) {
        if (r.first + r.count <= 16) continue;
        if (r.first < 16) {
            r.count -= 16 - r.first;
            r.first = 16;
        }
        kept.push_back(r);
    }
    return kept;
}

Status ReserveKeptAreas(QuarnISOControl& control) {
    control.loadedVolumeEnd = control.loadedFileEnd = 0;
    if (!control.container || control.primarySector == 0) return kNoImage;
    const int64_t logical = control.container->LogicalSize();
    if (logical <= 0) return kReadFailed;
    const uint32_t fileSectors = uint32_t(std::min<int64_t>((logical + kSector - 1) / kSector, UINT32_MAX));
    uint8_t pvd[kSector];
    if (control.ReadSectorsInto(control.primarySector, 1, pvd) != kOk) return kReadFailed;
    const uint32_t volumeEnd = Le32(pvd + 80);
    control.loadedVolumeEnd = volumeEnd;
    control.loadedFileEnd = fileSectors;

    QuarnISOMemMgr& allocator = control.allocator;
    uint32_t kept = 0;
    // Everything after the volume's end, up to the end of the file (a partial last sector
    // included).
    if (volumeEnd > 0 && volumeEnd < fileSectors) kept += allocator.ReserveFree(volumeEnd, fileSectors - volumeEnd);

    std::vector<uint8_t> area(16 * kSector);
    const KeptSectorReader read = [&control, logical](uint32_t first, uint32_t count, void* memory) {
        // A partial last sector reads as far as it goes, the rest zero.
        const int64_t from = int64_t(first) * kSector;
        const int64_t want = std::min<int64_t>(int64_t(count) * kSector, logical - from);
        if (want <= 0) return kReadFailed;
        std::memset(memory, 0, size_t(count) * kSector);
        if (!control.container->Seek(from, kSeekSet)) return kReadFailed;
        return control.container->Read(memory, want) == want ? kOk : kReadFailed;
    };
    if (read(0, 16, area.data()) == kOk) {
        for (const SectorRange& r : PartitionKeptRanges(area.data(), fileSectors, read))
            kept += allocator.ReserveFree(r.first, r.count);
    }
    control.ReserveSectors(int64_t(kept));
    return kOk;
}

uint32_t InPlaceVolumeEnd(const QuarnISOControl& control, uint32_t usedEnd) {
    const uint32_t loaded = control.loadedVolumeEnd;
    if (loaded == 0) return usedEnd;
    // New data past everything the file held: the volume reaches it.
    if (usedEnd > std::max(loaded, control.loadedFileEnd)) return usedEnd;
    return loaded;
}

}  // namespace quarn
