// QuarnISOControl: lifecycle, sector reads, the size estimate, boot-file fields and utilities.
// Opening and closing images (the loader) live in engine/iso_loader.cpp; saving in
// engine/iso_save.cpp.
#include "engine/iso_control.h"

#include "engine/container.h"
#include "engine/iso_node.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "platform/time_util.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace quarn {

namespace {

// The fixed logical sector size used by every read, size estimate and reservation here;
// ResetControl also copies it into sectorSize and sectorMask.
constexpr uint32_t kSectorSize = 2048;

// Cuts `text` to `width` bytes or pads it with `pad`, so the result always has exactly `width`
// bytes; for example ("ABC", 5, ' ') gives "ABC  ", and a 40-byte label with width 32 keeps its
// first 32 bytes.
std::string Padded(std::string text, size_t width, char pad) {
    text.resize(std::min(text.size(), width));
    text.append(width - text.size(), pad);
    return text;
}

// UCS-2 big-endian text padded with the two-byte character (hi, lo) to `width` bytes.
std::string PaddedUcs2(std::string ucs2, size_t width, char hi, char lo) {
    // Trimming to an even length keeps whole two-byte characters: a 7-byte input becomes 6 bytes
    // before any padding is added.
    ucs2.resize(std::min(ucs2.size(), width) & ~size_t{1});
    // Pads in whole characters; for a 6-byte label and width 128 this appends 61 (hi, lo) pairs
    // and reaches exactly 128.
    while (ucs2.size() + 2 <= width) {
        ucs2.push_back(hi);
        ucs2.push_back(lo);
    }
    // This only changes something for an odd width, where one zero byte follows the last whole
    // pair.
    ucs2.resize(width, '\0');
    return ucs2;
}

// The identifier texts that a new image starts with (the defaults of the descriptor builders).
void FillDefaultIdentifiers(const std::string& label, VolumeIdentifiers& primary, VolumeIdentifiers& joliet) {
    static const char kPublisher[] = "QuarnISO v4.0 from QuarnISO";
    // Primary texts are single bytes at their descriptor widths. The volume set is space-padded,
    // the publisher and data preparer are zero-padded, and the three file identifiers are 37
    // spaces each.
    primary.system = std::string(32, '\0');
    primary.volume = Padded(label, 32, '\0');
    primary.volumeSet = Padded(label, 128, ' ');
    primary.publisher = Padded(kPublisher, 128, '\0');
    primary.dataPreparer = Padded(kPublisher, 128, '\0');
    primary.application = std::string(128, '\0');
    primary.copyrightFile = std::string(37, ' ');
    primary.abstractFile = std::string(37, ' ');
    primary.bibliographicFile = std::string(37, ' ');

    // The Joliet volume identifier is 32 bytes, that is 16 two-byte characters, so the label goes
    // through Utf8Prefix(label, 16) before conversion.
    std::string labelUcs2 = Utf8ToUcs2Be(Utf8Prefix(label, 16));
    std::string publisherUcs2 = Utf8ToUcs2Be(kPublisher);
    joliet.system = std::string(32, '\0');
    joliet.volume = Padded(labelUcs2, 32, '\0');
    // The Joliet volume set is padded with the big-endian space character (0x00, 0x20), matching
    // the space padding of the primary volume set.
    joliet.volumeSet = PaddedUcs2(labelUcs2, 128, '\0', ' ');
    joliet.publisher = Padded(publisherUcs2, 128, '\0');
    joliet.dataPreparer = Padded(publisherUcs2, 128, '\0');
    joliet.application = std::string(128, '\0');
    joliet.copyrightFile = std::string(37, '\0');
    joliet.abstractFile = std::string(37, '\0');
    joliet.bibliographicFile = std::string(37, '\0');
}

// Rounds up to whole sectors: 4096 bytes gives 2, 4097 gives 3, and 0 gives 0.
uint64_t SectorsFor(uint64_t bytes) { return bytes / kSectorSize + (bytes % kSectorSize != 0 ? 1 : 0); }

}  // namespace

QuarnISOControl::QuarnISOControl() { ResetControl(); }

QuarnISOControl::~QuarnISOControl() { CloseImage(); }

// Returns every field to the no-image state. The tree and the container are released only by
// resetting their owning pointers, and the size estimate restarts at 16 sectors.
void QuarnISOControl::ResetControl() {
    modified = 0;
    extractCancel = 0;
    nodeFlag = 0;
    rockRidgePresent = 0;
    rockRidgeVolume = 0;
    singleAllocation = 0;
    root.reset();
    imagePath.clear();
    volumeLabel.clear();
    container.reset();
    volumeSpaceSize = 0;
    sectorSize = kSectorSize;
    sectorMask = kSectorSize - 1;
    jolietPresent = 0;
    nextFreeSector = 16;
    allocator.ResetMap();
    primarySector = bootRecordSector = supplementarySector = terminatorSector = 0;
    primarySerial = jolietSerial = 0;
    loadedVolumeEnd = loadedFileEnd = 0;
    bootCatalogBlock = nullptr;
    bootCatalogSector = 0;
    bootImageBlock = nullptr;
    bootImageSector = 0;
    bootImageSize = 0;
    bootImageKeptSize = 0;
    extraBootImages.clear();
    bootCatalogData.clear();
    bootInfoTableLength = 0;
    bootFilePath.clear();
    bootFileSize = 0;
    bootMediaType = 2;
    bootLoadSegment = 0;
    bootSectorCount = 1;
    bootSystemType = 6;
    primaryIds.Clear();
    jolietIds.Clear();
    isoLevel = 0;
    jolietVolume = 0;
    entriesPastEnd = 0;
    relocationEntries = 0;
}

// Creates an empty image in memory with no container, so IsNewImage is true afterwards.
Status QuarnISOControl::NewImage() {
    if (IsOpen()) CloseImage();
    ResetControl();
    jolietPresent = 1;
    allocator.ResetMap();
    MemBlock* block = nullptr;
    // Sectors from 0 for a count of 16 are taken out of the allocator; the returned block is not
    // kept.
    allocator.ReserveRange(0, 16, true, &block);
    nextFreeSector = 20;  // system area and four descriptor sectors

    CalendarTime now = ToCalendar(NowUnix());
    char label[64];
    // The default label is the current time from ToCalendar, written as year, month and day, an
    // underscore, then hour and minute. With a four-digit year it is 13 characters, within the
    // 32-byte volume identifier.
    std::snprintf(label, sizeof label, "%d%02d%02d_%02d%02d", now.year, now.month, now.day, now.hour, now.minute);
    volumeLabel = label;
    root = std::make_unique<QuarnISONodeTree>(this);
    Status s = root->InitCreated(volumeLabel);
    // On failure the half-built tree is dropped and the control is reset, so it is left closed
    // rather than partly created.
    if (s != kOk) {
        root.reset();
        ResetControl();
        return s;
    }
    // The new image counts as unchanged until it is edited.
    modified = 0;
    FillDefaultIdentifiers(volumeLabel, primaryIds, jolietIds);
    // The next save writes a Joliet tree, because jolietPresent was set to 1 above.
    jolietVolume = static_cast<uint32_t>(jolietPresent);
    return kOk;
}

Status QuarnISOControl::ReadSectorsInto(uint32_t first, uint32_t count, void* memory) {
    if (!root) return kNoImage;
    if (!container) return kCannotOpen;
    // The 64-bit products keep large positions from overflowing 32 bits: sector 3,000,000 is byte
    // offset 6,144,000,000.
    const int64_t bytes = static_cast<int64_t>(count) * kSectorSize;
    if (!container->Seek(static_cast<int64_t>(first) * kSectorSize, 0)) return kReadFailed;
    // A zero count still seeks but reads nothing; any short read gives kReadFailed.
    if (bytes == 0) return kOk;
    return container->Read(memory, bytes) == bytes ? kOk : kReadFailed;
}

Status QuarnISOControl::ReadSectors(uint32_t first, uint32_t count, std::string& buffer) {
    if (!root) return kNoImage;
    if (!container) return kCannotOpen;
    buffer.resize(static_cast<size_t>(count) * kSectorSize);
    return ReadSectorsInto(first, count, buffer.data());
}

// Moves the size estimate by n sectors. Growth past the allocator capacity is refused and
// shrinking stops at 0, so an estimate of 20 with n = -30 becomes 0.
Status QuarnISOControl::ReserveSectors(int64_t n) {
    int64_t next = static_cast<int64_t>(nextFreeSector) + n;
    if (next > static_cast<int64_t>(allocator.Capacity())) return kNoSpace;
    nextFreeSector = static_cast<uint32_t>(next < 0 ? 0 : next);
    return kOk;
}

Status QuarnISOControl::ReserveBytes(uint64_t bytes, bool negative) {
    // Bytes are rounded up to sectors first. A release larger than the capacity is clamped so the
    // shrink still happens, while a growth that large fails with kNoSpace.
    uint64_t sectors = SectorsFor(bytes);
    if (sectors > allocator.Capacity()) {
        if (!negative) return kNoSpace;
        sectors = allocator.Capacity();
    }
    return ReserveSectors(negative ? -static_cast<int64_t>(sectors) : static_cast<int64_t>(sectors));
}

// ---- boot image ---------------------------------------------------------------------------

void QuarnISOControl::ForgetLoadedBoot() {
    // The block length is read before Release, and the estimate shrinks only when the release
    // succeeded.
    auto release = [this](MemBlock*& block) {
        if (block == nullptr) return;
        uint32_t length = block->length;
        if (allocator.Release(block) == kOk) ReserveSectors(-static_cast<int64_t>(length));
        block = nullptr;
    };
    release(bootCatalogBlock);
    release(bootImageBlock);
    for (auto& extra : extraBootImages) release(extra.block);
    bootCatalogSector = 0;
    bootImageSector = 0;
    bootImageSize = 0;
    bootImageKeptSize = 0;
    extraBootImages.clear();
}

// Releases the loaded catalog and images first. The estimate then gives back the old boot file's
// sectors plus two and adds the same for the new file: a 1474560-byte file adds 720 + 2 = 722
// sectors.
Status QuarnISOControl::SetBootImage(const std::string& path, uint32_t mediaType, uint32_t loadSegment,
                                     uint32_t sectorCount) {
    FileInfo info;
    if (!GetFileInfo(path, info) || info.isDirectory) return kCannotLoadFile;
    // Files of 4 GiB or more are refused because bootFileSize holds 32 bits.
    if (info.size >= 0x100000000ull) return kBadBootImage;
    ForgetLoadedBoot();
    // Undoes the reservation of an earlier call, so repeated calls don't add up.
    if (!bootFilePath.empty()) ReserveSectors(-static_cast<int64_t>(SectorsFor(bootFileSize) + 2));
    bootFilePath = path;
    bootFileSize = static_cast<uint32_t>(info.size);
    ReserveSectors(static_cast<int64_t>(SectorsFor(bootFileSize) + 2));
    bootMediaType = mediaType;
    bootLoadSegment = loadSegment;
    bootSectorCount = sectorCount;
    modified = 1;
    return kOk;
}

Status QuarnISOControl::SetBootImage(const std::string& path) {
    FileInfo info;
    if (!GetFileInfo(path, info) || info.isDirectory) return kCannotLoadFile;
    if (info.size >= 0x100000000ull) return kBadBootImage;
    uint32_t media;
    // The media type comes from the exact file size, with load segment 0 and one sector; any other
    // size fails with kBadBootImage.
    switch (info.size) {
        case 1228800: media = 1; break;
        case 1474560: media = 2; break;
        case 2949120: media = 3; break;
        default: return kBadBootImage;
    }
    return SetBootImage(path, media, 0, 1);
}

Status QuarnISOControl::RemoveBootImage() {
    // With no boot image set, this returns kOk without touching modified.
    if (!HasBootImage()) return kOk;
    ForgetLoadedBoot();
    if (!bootFilePath.empty()) ReserveSectors(-static_cast<int64_t>(SectorsFor(bootFileSize) + 2));
    bootFilePath.clear();
    bootFileSize = 0;
    modified = 1;
    return kOk;
}

bool QuarnISOControl::HasBootImage() const {
    // A loaded boot image counts only when both its catalog block and its default image block
    // exist; a chosen boot file counts on its own.
    return (bootCatalogBlock != nullptr && bootImageBlock != nullptr) || !bootFilePath.empty();
}

// ---- utilities ----------------------------------------------------------------------------

Status QuarnISOControl::CheckFreeSpace(const std::string& path, uint64_t bytes) {
    uint64_t available = 0;
    // A failed query is treated as enough space, so the caller goes ahead.
    if (!FreeSpace(path, available)) return kOk;
    return available < bytes ? kNoDiskSpace : kOk;
}

std::string QuarnISOControl::DescriptorText(const uint8_t* bytes, size_t length) const {
    if (jolietPresent == 1 && rockRidgePresent != 1) return Ucs2BeToUtf8(bytes, length);
    size_t n = 0;
    while (n < length && bytes[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(bytes), n);
}

std::string QuarnISOControl::WorkDirectory() {
    static std::once_flag once;
    static std::string folder;
    // call_once makes concurrent first calls create a single folder. Removal at exit is registered
    // only when the folder differs from TempDirectory, so that directory itself is not removed by
    // this code.
    std::call_once(once, [] {
        folder = CreateWorkFolder();
        if (folder != TempDirectory()) {
            std::atexit([] { RemoveFolderTree(folder); });
        }
    });
    return folder;
}

}  // namespace quarn
