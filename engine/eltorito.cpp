// El Torito boot record, boot catalog and boot images: reading them from an opened image,
// writing them during a save, and copying the boot image out.
#include "engine/eltorito.h"

#include "engine/container.h"
#include "engine/iso_control.h"
#include "engine/iso_descriptors.h"
#include "engine/iso_node.h"
#include "platform/byte_order.h"
#include "platform/file_replace.h"
#include "platform/local_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

namespace quarn {

namespace {

using namespace eltorito;

constexpr uint32_t kChunkSectors = 64;

using bytes::GetBe32;
using bytes::PutLe16;
using bytes::PutLe32;
constexpr uint16_t Le16(const uint8_t* p) { return bytes::GetLe16(p); }
constexpr uint32_t Le32(const uint8_t* p) { return bytes::GetLe32(p); }

uint32_t SectorsFor(uint64_t bytes) { return static_cast<uint32_t>((bytes + kSectorSize - 1) / kSectorSize); }

// True when an entry's image lies wholly inside an image of `imageSectors` sectors.
bool InsideImage(uint32_t loadSector, uint32_t bytes, uint32_t imageSectors) {
    return uint64_t(loadSector) + SectorsFor(bytes) <= imageSectors;
}

// An entry is usable when its indicator is bootable or not bootable, its media type is known
// and its image lies inside the image.
bool ReadEntry(const uint8_t* entry, uint32_t offset, uint32_t imageSectors, BootEntry& out) {
    if (entry[kIndicator] != kBootable && entry[kIndicator] != kNotBootable) return false;
    uint32_t bytes = BootImageBytes(entry);
    if (bytes == 0) return false;
    uint32_t load = Le32(entry + kLoadSector);
    if (!InsideImage(load, bytes, imageSectors)) return false;
    out.entryOffset = offset;
    out.loadSector = load;
    out.size = bytes;
    return true;
}

// Reads `count` sectors of the source image from `first` into `memory`.
using SectorReader = std::function<Status(uint32_t first, uint32_t count, void* memory)>;

// True when `sector` of the source holds a primary volume descriptor. Besides 16, a table may
// name the descriptor of the session it was written for (xorriso writing to a file puts its
// session at sector 32, with a copy of the descriptors at 16).
bool IsPrimaryDescriptor(const SectorReader& read, uint32_t sector, uint32_t imageSectors) {
    if (sector == 16) return true;
    if (sector < 16 || sector >= imageSectors) return false;
    uint8_t bytes[kSectorSize];
    return read(sector, 1, bytes) == kOk && bytes[vd::kType] == vd::kTypePrimary &&
           std::memcmp(bytes + vd::kStandardId, "CD001", 5) == 0;
}

// Checks for a boot information table in the default image that was valid in the source: a
// primary descriptor where it says, its own sector equal to the load sector, and the checksum
// of the described length. Returns the length, or 0.
uint32_t FindBootInfoTable(const SectorReader& read, uint32_t loadSector, uint32_t imageSectors) {
    uint8_t first[kSectorSize];
    if (read(loadSector, 1, first) != kOk) return 0;
    if (Le32(first + kInfoImageSector) != loadSector) return 0;
    if (!IsPrimaryDescriptor(read, Le32(first + kInfoPrimarySector), imageSectors)) return 0;
    uint32_t length = Le32(first + kInfoLength);
    if (length <= kInfoChecksumStart || length > kInfoMaxLength) return 0;
    if (!InsideImage(loadSector, length, imageSectors)) return 0;
    std::vector<uint8_t> data(size_t(SectorsFor(length)) * kSectorSize);
    for (uint32_t done = 0; done < SectorsFor(length); done += kChunkSectors) {
        uint32_t n = std::min(kChunkSectors, SectorsFor(length) - done);
        if (read(loadSector + done, n, data.data() + size_t(done) * kSectorSize) != kOk) return 0;
    }
    uint32_t sum = BootInfoChecksum(data.data() + kInfoChecksumStart, length - kInfoChecksumStart);
    return sum == Le32(first + kInfoChecksum) ? length : 0;
}

// The sectors where something the image lists begins: the tree's files and folders, the path
// tables, the catalog and the boot images of the catalog (sorted). They bound a boot image that
// gives no size of its own.
std::vector<uint32_t> ListedStarts(QuarnISOControl& control, const ParsedCatalog& parsed, uint32_t catalogSector) {
    std::vector<uint32_t> starts{catalogSector, parsed.initial.loadSector};
    for (const BootEntry& e : parsed.extras) starts.push_back(e.loadSector);
    // Path tables of the primary and supplementary descriptors (type L and M, with their
    // optional copies).
    for (uint32_t sector : {control.primarySector, control.supplementarySector}) {
        uint8_t sectorBytes[kSectorSize];
        if (sector == 0 || control.ReadSectorsInto(sector, 1, sectorBytes) != kOk) continue;
        for (size_t at : {vd::kLPathTable, vd::kLPathTableOptional}) starts.push_back(Le32(sectorBytes + at));
        for (size_t at : {vd::kMPathTable, vd::kMPathTableOptional}) starts.push_back(GetBe32(sectorBytes + at));
    }
    // Folder extents are not held in the allocator (a save writes them anew); files are, but
    // are listed too.
    if (control.root) {
        starts.push_back(control.root->extent);
        std::vector<const QuarnISONodeTree*> folders{control.root.get()};
        while (!folders.empty()) {
            const QuarnISONodeTree* folder = folders.back();
            folders.pop_back();
            for (const auto& child : folder->children) {
                if ((child->sourceFlags & kSourceLocal) != 0) continue;
                if (child->IsFolder()) folders.push_back(static_cast<const QuarnISONodeTree*>(child.get()));
                if (child->IsFolder() || child->dataLength != 0) starts.push_back(child->extent);
            }
        }
    }
    std::sort(starts.begin(), starts.end());
    return starts;
}

// Bytes kept (and moved by a save as a new file) of a boot image at `load` whose entry
// describes `size` bytes. A floppy or hard disk image is its size, and so is an image inside
// something held already (a file of the tree keeps all of its sectors in place). A hidden
// no-emulation image (no directory lists it) is often only partly loaded by the BIOS (ISOLINUX:
// 2048 of its 38912 bytes) and reads the rest itself: it keeps everything up to the next sector
// that holds something the image lists or keeps (a file, a folder, a path table, the catalog,
// another boot image, a kept partition, the area after the volume's end), and at most up to
// the volume's end.
// The length of the loaded file of the tree whose data begins at `sector` (0 when none).
uint64_t FileLengthAt(const QuarnISOControl& control, uint32_t sector) {
    uint64_t length = 0;
    if (!control.root) return 0;
    std::vector<const QuarnISONodeTree*> folders{control.root.get()};
    while (!folders.empty()) {
        const QuarnISONodeTree* folder = folders.back();
        folders.pop_back();
        for (const auto& child : folder->children) {
            if ((child->sourceFlags & kSourceLocal) != 0) continue;
            if (child->IsFolder())
                folders.push_back(static_cast<const QuarnISONodeTree*>(child.get()));
            else if (child->extent == sector)
                length = std::max<uint64_t>(length, child->dataLength);
        }
    }
    return length;
}

uint32_t KeptBootBytes(const QuarnISOControl& control, const std::vector<uint32_t>& starts, const uint8_t* entry,
                       uint32_t load, uint32_t size, uint32_t imageSectors) {
    if ((entry[kMediaType] & 0x0F) != kNoEmulation) return size;
    uint32_t bound = control.allocator.NextUsed(load);
    if (bound == load) {
        // The image is a file of the tree (GRUB's /boot/grub/i386-pc/eltorito.img): a save as a
        // new file moves the whole file with it, since the loader reads its rest relative to
        // where it was loaded.
        const uint64_t inImage = uint64_t(imageSectors - std::min(imageSectors, load)) * kSectorSize;
        const uint64_t file = std::min({FileLengthAt(control, load), inImage, uint64_t(0xFFFFF800u)});
        return std::max(size, uint32_t(file));
    }
    auto next = std::upper_bound(starts.begin(), starts.end(), load);
    if (next != starts.end()) bound = std::min(bound, *next);
    const uint32_t volumeEnd = control.loadedVolumeEnd > load ? control.loadedVolumeEnd : imageSectors;
    bound = std::min({bound, volumeEnd, imageSectors});
    if (bound <= load) return size;
    const uint64_t bytes = std::min<uint64_t>(uint64_t(bound - load) * kSectorSize, 0xFFFFF800u);
    return std::max(size, uint32_t(bytes));
}

// Blocks taken during one boot write, given back when the write fails.
class BlockGuard {
public:
    explicit BlockGuard(QuarnISOMemMgr& allocator) : allocator_(allocator) {}
    ~BlockGuard() {
        if (!keep_) for (MemBlock* b : blocks_) allocator_.Release(b);
    }
    void Add(MemBlock* b) { blocks_.push_back(b); }
    void Keep() { keep_ = true; }

private:
    QuarnISOMemMgr& allocator_;
    std::vector<MemBlock*> blocks_;
    bool keep_ = false;
};

Status Allocate(QuarnISOMemMgr& allocator, BlockGuard& guard, uint32_t sectors, uint32_t& first) {
    MemBlock* block = nullptr;
    Status s = allocator.AllocateSectors(std::max<uint32_t>(sectors, 1), &block, &first);
    if (s != kOk) return s;
    guard.Add(block);
    return kOk;
}

void Progress(const BootWriteTarget& target, uint32_t sectors) {
    if (target.addProgress) target.addProgress(sectors);
}

// Copies `sectors` sectors of the source from `from` to `to` of the output, in chunks of 64.
Status CopySourceSectors(const BootWriteTarget& target, const SectorReader& read, uint32_t from, uint32_t to,
                         uint32_t sectors) {
    std::vector<uint8_t> buffer(size_t(kChunkSectors) * kSectorSize);
    for (uint32_t done = 0; done < sectors; done += kChunkSectors) {
        uint32_t n = std::min(kChunkSectors, sectors - done);
        Status s = read(from + done, n, buffer.data());
        if (s != kOk) return s;
        if (target.writeAt(buffer.data(), uint64_t(to + done) * kSectorSize, size_t(n) * kSectorSize) != kOk)
            return kFailed;
        Progress(target, n);
    }
    return kOk;
}

// The default image read whole (its length is bounded), the fields that give its own place
// told the new sector: a boot information table (tableLength != 0, checksum taken again) and
// GRUB's block address at kGrubBootInfo. Then written.
Status CopyDefaultImage(const BootWriteTarget& target, const SectorReader& read, uint32_t from, uint32_t to,
                        uint32_t sectors, uint32_t tableLength) {
    std::vector<uint8_t> data(size_t(sectors) * kSectorSize);
    for (uint32_t done = 0; done < sectors; done += kChunkSectors) {
        uint32_t n = std::min(kChunkSectors, sectors - done);
        Status s = read(from + done, n, data.data() + size_t(done) * kSectorSize);
        if (s != kOk) return s;
    }
    // GRUB's address, when it names this image's byte 2560 where it was loaded from.
    if (data.size() >= kGrubBootInfo + 8) {
        uint8_t* at = data.data() + kGrubBootInfo;
        const uint64_t address = uint64_t(Le32(at)) | uint64_t(Le32(at + 4)) << 32;
        if (address == uint64_t(from) * 4 + kGrubBootInfoAdd) {
            const uint64_t moved = uint64_t(to) * 4 + kGrubBootInfoAdd;
            PutLe32(at, uint32_t(moved));
            PutLe32(at + 4, uint32_t(moved >> 32));
        }
    }
    // Only patch a table that still describes this image as it was loaded. In the new image
    // the primary descriptor is at 16.
    if (tableLength != 0 && Le32(data.data() + kInfoImageSector) == from &&
        Le32(data.data() + kInfoLength) == tableLength && tableLength <= data.size()) {
        PutLe32(data.data() + kInfoPrimarySector, 16);
        PutLe32(data.data() + kInfoImageSector, to);
        PutLe32(data.data() + kInfoChecksum,
                BootInfoChecksum(data.data() + kInfoChecksumStart, tableLength - kInfoChecksumStart));
    }
    for (uint32_t done = 0; done < sectors; done += kChunkSectors) {
        uint32_t n = std::min(kChunkSectors, sectors - done);
        if (target.writeAt(data.data() + size_t(done) * kSectorSize, uint64_t(to + done) * kSectorSize,
                           size_t(n) * kSectorSize) != kOk)
            return kFailed;
        Progress(target, n);
    }
    return kOk;
}

// Case 1: a boot file chosen by SetBootImage.
Status WriteChosenBootFile(QuarnISOControl& control, const BootWriteTarget& target, uint8_t* bootRecord) {
    QuarnISOMemMgr& allocator = *target.allocator;
    if (&allocator == &control.allocator && (control.bootCatalogBlock != nullptr || control.bootImageBlock != nullptr))
        control.ForgetLoadedBoot();

    LocalFile file;
    if (!file.Open(control.bootFilePath, "rb")) return kNotImage;
    int64_t size = file.Size();
    if (size < 0) return kNotImage;
    if (size >= int64_t{1} << 32) return kBadBootImage;
    const uint32_t imageSectors = SectorsFor(uint64_t(size));

    BlockGuard guard(allocator);
    uint32_t catalogSector = 0, imageSector = 0;
    Status s = Allocate(allocator, guard, 1, catalogSector);
    if (s != kOk) return s;
    s = Allocate(allocator, guard, imageSectors, imageSector);
    if (s != kOk) return s;

    uint8_t catalog[kSectorSize] = {};
    BuildValidationEntry(catalog, kPlatformX86);
    BuildInitialEntry(catalog + kInitialEntry, uint8_t(control.bootMediaType), uint16_t(control.bootLoadSegment),
                      uint8_t(control.bootSystemType), uint16_t(control.bootSectorCount), imageSector);
    if (target.writeAt(catalog, uint64_t(catalogSector) * kSectorSize, kSectorSize) != kOk) return kFailed;
    Progress(target, 1);

    std::vector<uint8_t> buffer(size_t(kChunkSectors) * kSectorSize);
    uint64_t left = uint64_t(size);
    uint32_t sector = imageSector;
    if (left == 0) {  // an empty file still gets its one (zero) sector
        std::fill(buffer.begin(), buffer.begin() + kSectorSize, 0);
        if (target.writeAt(buffer.data(), uint64_t(sector) * kSectorSize, kSectorSize) != kOk) return kFailed;
        Progress(target, 1);
    }
    while (left > 0) {
        size_t want = size_t(std::min<uint64_t>(left, buffer.size()));
        if (file.Read(buffer.data(), int64_t(want)) != int64_t(want)) return kReadFailed;
        uint32_t n = SectorsFor(want);
        std::fill(buffer.begin() + want, buffer.begin() + size_t(n) * kSectorSize, 0);
        if (target.writeAt(buffer.data(), uint64_t(sector) * kSectorSize, size_t(n) * kSectorSize) != kOk)
            return kFailed;
        Progress(target, n);
        left -= want;
        sector += n;
    }
    BuildBootRecordDescriptor(bootRecord, catalogSector);
    guard.Keep();
    return kOk;
}

// Case 2: the loaded catalog and images move into a new image file.
Status CopyLoadedBoot(QuarnISOControl& control, const BootWriteTarget& target, const SectorReader& read,
                      uint8_t* bootRecord) {
    QuarnISOMemMgr& allocator = *target.allocator;
    std::string catalogBytes = control.bootCatalogData;
    if (catalogBytes.size() != kSectorSize) {
        catalogBytes.assign(kSectorSize, '\0');
        Status s = read(control.bootCatalogSector, 1, catalogBytes.data());
        if (s != kOk) return s;
    }
    auto* catalog = reinterpret_cast<uint8_t*>(catalogBytes.data());

    BlockGuard guard(allocator);
    uint32_t catalogSector = 0, imageSector = 0;
    const uint32_t defaultBytes = std::max({control.bootImageSize, control.bootImageKeptSize, control.bootInfoTableLength});
    const uint32_t defaultSectors = std::max<uint32_t>(SectorsFor(defaultBytes), 1);
    Status s = Allocate(allocator, guard, 1, catalogSector);
    if (s != kOk) return s;
    s = Allocate(allocator, guard, defaultSectors, imageSector);
    if (s != kOk) return s;

    // A fresh validation entry; the platform of the source stays, so that an image made for
    // another platform keeps describing that platform.
    const uint8_t platform = catalog[kPlatform];
    BuildValidationEntry(catalog, platform);
    PutLe32(catalog + kInitialEntry + kLoadSector, imageSector);
    // Read whole when its length is bounded (always so with a boot information table).
    if (control.bootInfoTableLength != 0 || uint64_t(defaultSectors) * kSectorSize <= kInfoMaxLength)
        s = CopyDefaultImage(target, read, control.bootImageSector, imageSector, defaultSectors,
                             control.bootInfoTableLength);
    else
        s = CopySourceSectors(target, read, control.bootImageSector, imageSector, defaultSectors);
    if (s != kOk) return s;

    // Images shared by several entries are stored once.
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> moved;
    moved[{control.bootImageSector, defaultSectors}] = imageSector;
    for (const ExtraBootImage& extra : control.extraBootImages) {
        // entryOffset is the offset of the entry's load sector field in the catalog.
        if (extra.entryOffset < kFirstSection + kLoadSector || extra.entryOffset + 4 > kSectorSize) return kBadBootRecord;
        const uint32_t sectors = std::max<uint32_t>(SectorsFor(std::max(extra.size, extra.keptSize)), 1);
        auto key = std::make_pair(extra.loadSector, sectors);
        auto found = moved.find(key);
        uint32_t newSector = 0;
        if (found != moved.end()) {
            newSector = found->second;
        } else {
            s = Allocate(allocator, guard, sectors, newSector);
            if (s != kOk) return s;
            s = CopySourceSectors(target, read, extra.loadSector, newSector, sectors);
            if (s != kOk) return s;
            moved[key] = newSector;
        }
        PutLe32(catalog + extra.entryOffset, newSector);
    }

    if (target.writeAt(catalog, uint64_t(catalogSector) * kSectorSize, kSectorSize) != kOk) return kFailed;
    Progress(target, 1);
    BuildBootRecordDescriptor(bootRecord, catalogSector);
    guard.Keep();
    return kOk;
}

}  // namespace

// ---- building blocks -----------------------------------------------------------------------

void BuildBootRecordDescriptor(uint8_t* sector, uint32_t catalogSector) {
    std::memset(sector, 0, kSectorSize);
    sector[vd::kType] = vd::kTypeBoot;
    std::memcpy(sector + vd::kStandardId, "CD001", 5);
    sector[vd::kVersion] = 1;
    std::memcpy(sector + kBootSystemId, kBootSystemText, std::strlen(kBootSystemText));
    PutLe32(sector + kCatalogPointer, catalogSector);
}

uint16_t ValidationChecksum(const uint8_t* entry) {
    uint16_t sum = 0;
    for (size_t i = 0; i < kEntrySize; i += 2) {
        if (i == kChecksum) continue;
        sum = uint16_t(sum + Le16(entry + i));
    }
    return uint16_t(0 - sum);
}

void BuildValidationEntry(uint8_t* entry, uint8_t platform) {
    std::memset(entry, 0, kEntrySize);
    entry[kHeaderId] = kValidationHeaderId;
    entry[kPlatform] = platform;
    std::memcpy(entry + kIdString, kCatalogIdText, std::strlen(kCatalogIdText));
    entry[kKey55] = 0x55;
    entry[kKeyAA] = 0xAA;
    PutLe16(entry + kChecksum, ValidationChecksum(entry));
}

void BuildInitialEntry(uint8_t* entry, uint8_t mediaType, uint16_t loadSegment, uint8_t systemType,
                       uint16_t sectorCount, uint32_t loadSector) {
    std::memset(entry, 0, kEntrySize);
    entry[kIndicator] = kBootable;
    entry[kMediaType] = mediaType;
    PutLe16(entry + kLoadSegment, loadSegment);
    entry[kSystemType] = systemType;
    PutLe16(entry + kSectorCount, sectorCount);
    PutLe32(entry + kLoadSector, loadSector);
}

uint32_t BootImageBytes(const uint8_t* entry) {
    switch (entry[kMediaType] & 0x0F) {
        case kFloppy12: return 1228800;
        case kFloppy144: return 1474560;
        case kFloppy288: return 2949120;
        case kNoEmulation: {
            uint32_t count = Le16(entry + kSectorCount);
            return count == 0 ? 2048 : count * 512;
        }
        default: return 0;
    }
}

uint32_t BootInfoChecksum(const uint8_t* data, size_t length) {
    uint32_t sum = 0;
    size_t i = 0;
    for (; i + 4 <= length; i += 4) sum += Le32(data + i);
    if (i < length) {
        uint8_t tail[4] = {};
        std::memcpy(tail, data + i, length - i);
        sum += Le32(tail);
    }
    return sum;
}

Status CheckBootRecord(const uint8_t* sector, uint32_t* catalogSector) {
    if (sector[vd::kType] != vd::kTypeBoot || std::memcmp(sector + vd::kStandardId, "CD001", 5) != 0) return kBadBootRecord;
    // The zero-terminated identifier, compared without regard to case.
    const size_t n = std::strlen(kBootSystemText);
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = sector[kBootSystemId + i];
        if (c >= 'a' && c <= 'z') c = uint8_t(c - 'a' + 'A');
        if (c != uint8_t(kBootSystemText[i])) return kBadBootRecord;
    }
    if (sector[kBootSystemId + n] != 0) return kBadBootRecord;
    if (catalogSector != nullptr) *catalogSector = Le32(sector + kCatalogPointer);
    return kOk;
}

std::string KeptCatalog(const uint8_t* catalog, const ParsedCatalog& parsed, size_t keepExtras) {
    std::string kept(kSectorSize, '\0');
    keepExtras = std::min(keepExtras, parsed.extras.size());
    const size_t end = keepExtras > 0 ? parsed.extras[keepExtras - 1].end : kFirstSection;
    std::memcpy(kept.data(), catalog, end);
    if (keepExtras > 0) {
        auto* bytes = reinterpret_cast<uint8_t*>(kept.data());
        const BootEntry& last = parsed.extras[keepExtras - 1];
        bytes[last.sectionHeader] = kLastSectionHeader;
        PutLe16(bytes + last.sectionHeader + kSectionEntryCount, uint16_t(last.sectionIndex + 1));
    }
    return kept;
}

Status ParseBootCatalog(const uint8_t* catalog, uint32_t imageSectors, ParsedCatalog& out) {
    out = ParsedCatalog{};
    if (catalog[kHeaderId] != kValidationHeaderId || catalog[kKey55] != 0x55 || catalog[kKeyAA] != 0xAA)
        return kBadBootRecord;
    if (!ReadEntry(catalog + kInitialEntry, kInitialEntry, imageSectors, out.initial)) return kBadBootRecord;

    size_t pos = kFirstSection;
    bool more = true;
    while (more && pos + kEntrySize <= kSectorSize) {
        const uint8_t headerId = catalog[pos];
        if (headerId != kSectionHeader && headerId != kLastSectionHeader) break;
        const uint32_t header = uint32_t(pos);
        const uint16_t count = Le16(catalog + pos + kSectionEntryCount);
        pos += kEntrySize;
        bool sectionOk = true;
        for (uint16_t i = 0; i < count && sectionOk; ++i) {
            if (pos + kEntrySize > kSectorSize) { sectionOk = false; break; }
            BootEntry entry;
            // An all-zero entry is unused space, not an entry (a count that runs past the
            // real entries ends here).
            const bool unused = std::all_of(catalog + pos, catalog + pos + kEntrySize, [](uint8_t b) { return b == 0; });
            if (unused || !ReadEntry(catalog + pos, uint32_t(pos), imageSectors, entry)) { sectionOk = false; break; }
            pos += kEntrySize;
            // Extensions of this entry, one by one while each announces another.
            bool expect = pos + kEntrySize <= kSectorSize && catalog[pos] == kExtensionEntry;
            while (expect) {
                if (pos + kEntrySize > kSectorSize || catalog[pos] != kExtensionEntry) { sectionOk = false; break; }
                expect = (catalog[pos + 1] & kExtensionFollows) != 0;
                pos += kEntrySize;
            }
            if (!sectionOk) break;
            entry.sectionHeader = header;
            entry.sectionIndex = i;
            entry.end = uint32_t(pos);
            out.extras.push_back(entry);
        }
        if (!sectionOk || headerId == kLastSectionHeader) more = false;
    }
    out.kept = KeptCatalog(catalog, out, out.extras.size());
    return kOk;
}

// ---- operations ----------------------------------------------------------------------------

Status ReadBootCatalog(QuarnISOControl& control) {
    if (!control.IsOpen() || !control.container) return kNoImage;
    if (control.bootRecordSector == 0) return kNoBootVolume;
    if (control.bootRecordSector != 17) return kBootRecordPlace;
    control.ForgetLoadedBoot();
    control.bootCatalogData.clear();
    control.bootInfoTableLength = 0;

    const int64_t logical = control.container->LogicalSize();
    if (logical < 0) return kReadFailed;
    const uint32_t imageSectors = uint32_t(std::min<int64_t>(logical / int64_t(kSectorSize), UINT32_MAX));

    uint8_t sector[kSectorSize];
    Status s = control.ReadSectorsInto(control.bootRecordSector, 1, sector);
    if (s != kOk) return s;
    uint32_t catalogSector = 0;
    s = CheckBootRecord(sector, &catalogSector);
    if (s != kOk) return s;
    if (catalogSector >= imageSectors) return kBadBootRecord;

    uint8_t catalog[kSectorSize];
    s = control.ReadSectorsInto(catalogSector, 1, catalog);
    if (s != kOk) return s;
    ParsedCatalog parsed;
    s = ParseBootCatalog(catalog, imageSectors, parsed);
    if (s != kOk) return s;

    SectorReader read = [&control](uint32_t first, uint32_t count, void* memory) {
        return control.ReadSectorsInto(first, count, memory);
    };
    // Boot information tables belong to no-emulation images.
    const bool noEmulation = (catalog[kInitialEntry + kMediaType] & 0x0F) == kNoEmulation;
    const uint32_t tableLength = noEmulation ? FindBootInfoTable(read, parsed.initial.loadSector, imageSectors) : 0;

    // Claims: the catalog sector and every boot image (sectors already held by files gain a
    // reference).
    QuarnISOMemMgr& allocator = control.allocator;
    MemBlock* catalogBlock = nullptr;
    MemBlock* imageBlock = nullptr;
    // Sizes first: no boot image may take the sectors of another one.
    const std::vector<uint32_t> listed = ListedStarts(control, parsed, catalogSector);
    const uint32_t defaultBytes =
        tableLength != 0 ? std::max(parsed.initial.size, tableLength)
                         : KeptBootBytes(control, listed, catalog + kInitialEntry, parsed.initial.loadSector,
                                         parsed.initial.size, imageSectors);
    std::vector<uint32_t> extraBytes;
    for (const BootEntry& entry : parsed.extras)
        extraBytes.push_back(
            KeptBootBytes(control, listed, catalog + entry.entryOffset, entry.loadSector, entry.size, imageSectors));
    if (allocator.ReserveRange(catalogSector, 1, false, &catalogBlock) != kOk) return kBadBootRecord;
    if (allocator.ReserveRangeBytes(parsed.initial.loadSector, defaultBytes, &imageBlock) != kOk) {
        allocator.Release(catalogBlock);
        return kBadBootRecord;
    }
    control.ReserveSectors(1 + int64_t(SectorsFor(defaultBytes)));

    std::vector<ExtraBootImage> extras;
    for (size_t i = 0; i < parsed.extras.size(); ++i) {
        const BootEntry& entry = parsed.extras[i];
        MemBlock* block = nullptr;
        if (allocator.ReserveRangeBytes(entry.loadSector, extraBytes[i], &block) != kOk) break;
        control.ReserveSectors(int64_t(SectorsFor(extraBytes[i])));
        extras.push_back(ExtraBootImage{block, entry.loadSector, entry.size, extraBytes[i],
                                        entry.entryOffset + uint32_t(kLoadSector)});
    }
    // Keep only the entries whose images could be claimed.
    if (extras.size() < parsed.extras.size()) parsed.kept = KeptCatalog(catalog, parsed, extras.size());

    control.bootCatalogBlock = catalogBlock;
    control.bootCatalogSector = catalogSector;
    control.bootImageBlock = imageBlock;
    control.bootImageSector = parsed.initial.loadSector;
    control.bootImageSize = parsed.initial.size;
    control.bootImageKeptSize = defaultBytes;
    control.extraBootImages = std::move(extras);
    control.bootCatalogData = std::move(parsed.kept);
    control.bootInfoTableLength = tableLength;
    return kOk;
}

Status WriteBootStructures(QuarnISOControl& control, const BootWriteTarget& target, uint8_t* bootRecord) {
    if (target.allocator == nullptr || !target.writeAt) return kFailed;
    SectorReader read = target.readSource;
    if (!read)
        read = [&control](uint32_t first, uint32_t count, void* memory) {
            return control.ReadSectorsInto(first, count, memory);
        };

    if (!control.bootFilePath.empty()) return WriteChosenBootFile(control, target, bootRecord);
    if (control.bootCatalogBlock == nullptr || control.bootImageBlock == nullptr) return kNoBootVolume;
    if (target.newFile) return CopyLoadedBoot(control, target, read, bootRecord);

    // In place: catalog and images stay; the boot record is written again as it was.
    return read(control.bootRecordSector, 1, bootRecord);
}

Status CheckBootFile(const QuarnISOControl& control) {
    if (control.bootFilePath.empty()) return kOk;
    LocalFile file;
    if (!file.Open(control.bootFilePath, "rb")) return kNotImage;
    const int64_t size = file.Size();
    if (size < 0) return kNotImage;
    return size >= int64_t{1} << 32 ? kBadBootImage : kOk;
}

Status SaveBootImage(QuarnISOControl& control, const std::string& path) {
    const bool chosen = !control.bootFilePath.empty();
    if (!chosen && control.bootImageBlock == nullptr) return kNoBootVolume;

    LocalFile source;
    if (chosen && !source.Open(control.bootFilePath, "rb")) return kCannotLoadFile;

    // Written into a temporary file beside the target that replaces it only when complete.
    FileReplace replace(path);
    if (!replace.Open()) return kCannotCreateBootFile;
    LocalFile& out = replace.file();
    auto fail = [&](Status s) {
        replace.Abandon();
        return s;
    };

    std::vector<uint8_t> buffer(size_t(kChunkSectors) * kSectorSize);
    if (chosen) {
        for (;;) {
            int64_t got = source.Read(buffer.data(), int64_t(buffer.size()));
            if (got < 0) return fail(kReadFailed);
            if (got == 0) break;
            if (out.Write(buffer.data(), got) != got) return fail(kFailed);
        }
    } else {
        const uint32_t sectors = SectorsFor(control.bootImageSize);
        for (uint32_t done = 0; done < sectors; done += kChunkSectors) {
            uint32_t n = std::min(kChunkSectors, sectors - done);
            Status s = control.ReadSectorsInto(control.bootImageSector + done, n, buffer.data());
            if (s != kOk) return fail(s);
            const int64_t bytes = int64_t(n) * int64_t(kSectorSize);
            if (out.Write(buffer.data(), bytes) != bytes) return fail(kFailed);
        }
    }
    if (!out.Sync()) return fail(kFailed);
    return replace.Commit() ? kOk : kCannotCreateBootFile;
}

}  // namespace quarn
