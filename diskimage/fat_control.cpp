/*
 * Opens a FAT12 or FAT16 image, checks its boot sector, FAT copies and cluster chains, and builds
 * the folder tree from a made-up root entry. The first FAT is kept in a QuarnFATMemMgr, and every
 * chain walk reads it through GetFatEntry. OpenImage computes the layout values once (offsets,
 * cluster size and shifts, FAT kind) for all later reads. Saving writes the tree, then the volume
 * label, then every FAT copy from the one in-memory table. The target is either the open file or a
 * full copy that replaces the target only when complete.
 */
#include "diskimage/fat_control.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "diskimage/fat_names.h"
#include "platform/file_replace.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "platform/time_util.h"

namespace quarn {

namespace {

// Index of the highest set bit: 512 gives 9, 768 also gives 9, and 0 or 1 give 0. It is exact only
// for the power-of-two sizes that ValidateBootSector lets through.
uint32_t Log2Floor(uint32_t v) {
    uint32_t k = 0;
    while (k < 31 && (2u << k) <= v) ++k;
    return k;
}

// v & (v - 1) clears the lowest set bit, so it is zero only for a power of two; the lower bound
// keeps zero out.
bool IsPowerOfTwoIn(uint32_t v, uint32_t low, uint32_t high) {
    return v >= low && v <= high && (v & (v - 1)) == 0;
}

// Largest cluster count of a FAT16 volume; more clusters make a FAT32 volume.
constexpr uint32_t kMaxFat16Clusters = 65524;

}  // namespace

// Accepts only the listed jump and media bytes and power-of-two sector and cluster sizes. A zero
// root entry count or zero 16-bit FAT size, as FAT32 volumes have, is refused here.
bool ValidateBootSector(const uint8_t* bs) {
    uint8_t jump = bs[fat::kJump];
    if (jump != 0xE9 && jump != 0xEB && jump != 0x49) return false;
    if (!IsPowerOfTwoIn(bytes::GetLe16(bs + fat::kBytesPerSector), 128, 4096)) return false;
    if (!IsPowerOfTwoIn(bs[fat::kSectorsPerCluster], 1, 128)) return false;
    if (bytes::GetLe16(bs + fat::kReservedSectors) == 0 || bs[fat::kNumberOfFats] == 0 ||
        bytes::GetLe16(bs + fat::kRootEntries) == 0)
        return false;
    if (bytes::GetLe16(bs + fat::kTotalSectors16) == 0 && bytes::GetLe32(bs + fat::kTotalSectors32) == 0) return false;
    if (bytes::GetLe16(bs + fat::kSectorsPerFat) == 0) return false;
    uint8_t media = bs[fat::kMedia];
    switch (media) {
    case 0xF0: case 0xF8: case 0xF9: case 0xFB: case 0xFC: case 0xFD: case 0xFE: case 0xFF:
        return true;
    default:
        return false;   // FAh among others
    }
}

QuarnFATControl::QuarnFATControl() { QuarnFATControl::ResetControl(); }

QuarnFATControl::~QuarnFATControl() { QuarnFATControl::ResetControl(); }

// Restores the closed defaults: 512-byte sectors and clusters, FAT12, no label slot and no cluster
// manager. Methods that test root or clusterManager then see nothing loaded.
void QuarnFATControl::ResetControl() {
    // The tree goes first: its nodes refer to the cluster manager.
    root.reset();
    QuarnDIControl::ResetControl();
    bootSector.fill(0);
    bpb = FAT_BPB{};
    bytesPerSector = 512;
    clusterCount = 1;
    rootOffset = 0;
    rootSize = 0;
    dataOffset = 0;
    fatKind = 12;
    sectorShift = 0;
    clusterShift = 0;
    clusterSize = 512;
    clusterMask = 511;
    labelSlot = -1;
    loadedLabel.clear();
    endThreshold = 0xFF0;
    clusterManager.reset();
    loadVisited.clear();
    loadFault = kOk;
}

// Tries read-write, then read-only. Once the file is open, every failure goes through fail, which
// resets the control so no half-open state is left behind.
Status QuarnFATControl::OpenImage(const std::string& imagePath) {
    ResetControl();
    file = std::make_unique<QuarnDIRawFile>();
    if (!file->Open(imagePath, "rb+")) {
        // An image without write access can still be listed and extracted.
        if (!file->Open(imagePath, "rb")) {
            ResetControl();
            return kDIOpenFailed;
        }
        readOnly = true;
    }
    path = imagePath;
    open = true;
    auto fail = [this](Status s) {
        ResetControl();
        return s;
    };

    if (file->ReadAt(bootSector.data(), fat::kBootSectorBytes, 0) != static_cast<int64_t>(fat::kBootSectorBytes) ||
        !ValidateBootSector(bootSector.data()))
        return fail(kDIInvalidImage);

    const uint8_t* bs = bootSector.data();
    bpb.bytesPerSector = bytes::GetLe16(bs + fat::kBytesPerSector);
    bpb.sectorsPerCluster = bs[fat::kSectorsPerCluster];
    bpb.reservedSectors = bytes::GetLe16(bs + fat::kReservedSectors);
    bpb.numberOfFats = bs[fat::kNumberOfFats];
    bpb.rootEntries = bytes::GetLe16(bs + fat::kRootEntries);
    bpb.totalSectors16 = bytes::GetLe16(bs + fat::kTotalSectors16);
    bpb.media = bs[fat::kMedia];
    bpb.sectorsPerFat = bytes::GetLe16(bs + fat::kSectorsPerFat);
    bpb.sectorsPerTrack = bytes::GetLe16(bs + fat::kSectorsPerTrack);
    bpb.heads = bytes::GetLe16(bs + fat::kHeads);
    bpb.hiddenSectors = bytes::GetLe32(bs + fat::kHiddenSectors);
    // The 32-bit total is read only when the 16-bit one is zero.
    bpb.totalSectors32 = bpb.totalSectors16 != 0 ? 0 : bytes::GetLe32(bs + fat::kTotalSectors32);

    bytesPerSector = bpb.bytesPerSector;
    const uint64_t bps = bytesPerSector;
    const uint64_t fatBytes = bps * bpb.sectorsPerFat;
    const int64_t imageSize = file->size();

    // Every FAT copy must lie in the file and begin with the media marker F?h FFh FFh.
    std::vector<uint8_t> sector(bps);
    for (uint32_t i = 0; i < bpb.numberOfFats; ++i) {
        uint64_t at = (bpb.reservedSectors + static_cast<uint64_t>(i) * bpb.sectorsPerFat) * bps;
        if (at + fatBytes > static_cast<uint64_t>(imageSize)) return fail(kDIInvalidImage);
        if (file->ReadAt(sector.data(), static_cast<int64_t>(bps), static_cast<int64_t>(at)) !=
            static_cast<int64_t>(bps))
            return fail(kDIInvalidImage);
        // The low three bytes must read F?h FFh FFh in order; the fourth byte is not tested.
        if ((bytes::GetLe32(sector.data()) & 0xFFFFF0u) != 0xFFFFF0u) return fail(kDIInvalidImage);
    }

    const uint64_t total = bpb.totalSectors16 != 0 ? bpb.totalSectors16 : bpb.totalSectors32;
    // Worked example: 2880 sectors of 512 bytes, 1 reserved, 2 FATs of 9 sectors and 224 root
    // entries. That gives 14 root sectors, first data sector 33 and 2847 clusters, so FAT12; the
    // root then starts at 9728 and data at 16896.
    const uint64_t rootSectors = (static_cast<uint64_t>(bpb.rootEntries) * 32 + bps - 1) / bps;
    const uint64_t fatArea = static_cast<uint64_t>(bpb.numberOfFats) * bpb.sectorsPerFat;
    const uint64_t firstDataSector = rootSectors + fatArea + bpb.reservedSectors;
    if (total <= firstDataSector) return fail(kDIInvalidImage);
    const uint64_t clusters = (total - firstDataSector) / bpb.sectorsPerCluster;
    if (clusters == 0 || clusters > kMaxFat16Clusters) return fail(kDIInvalidImage);
    clusterCount = static_cast<uint32_t>(clusters);
    // Up to 4086 clusters the table is read as 12-bit entries, and above that as 16-bit ones.
    fatKind = clusterCount > 4086 ? 16 : 12;
    endThreshold = fatKind == 16 ? 0xFFF0 : 0xFF0;

    rootOffset = bps * (fatArea + bpb.reservedSectors);
    rootSize = static_cast<uint32_t>(bpb.rootEntries) * 32;
    dataOffset = rootOffset + rootSectors * bps;
    // The root area must fit in the file, because the label scan and root reads go straight to
    // rootOffset.
    if (rootOffset + rootSize > static_cast<uint64_t>(imageSize)) return fail(kDIInvalidImage);
    clusterSize = static_cast<uint32_t>(bps) * bpb.sectorsPerCluster;
    clusterMask = clusterSize - 1;
    sectorShift = Log2Floor(bytesPerSector);
    clusterShift = Log2Floor(clusterSize);

    Status s = FindVolumeLabel();
    if (s != kOk) return fail(s);

    // The first FAT, as far as it numbers the data clusters 2 .. cluster count + 1.
    const uint64_t entries = static_cast<uint64_t>(clusterCount) + 2;
    // Keeps only the part of the first FAT that covers cluster numbers 0 to count + 1. For 2847
    // clusters, 2849 entries need (2849 * 3 + 1) / 2 = 4274 bytes as FAT12, less than the 4608
    // bytes of nine sectors. A FAT shorter than that is read whole.
    const uint64_t needed = fatKind == 16 ? entries * 2 : (entries * 3 + 1) / 2;
    const uint64_t held = std::min(fatBytes, needed);
    std::vector<uint8_t> fatCopy(held);
    if (file->ReadAt(fatCopy.data(), static_cast<int64_t>(held), static_cast<int64_t>(bpb.reservedSectors * bps)) !=
        static_cast<int64_t>(held))
        return fail(kDIInvalidImage);
    clusterManager = std::make_unique<QuarnFATMemMgr>(std::move(fatCopy), fatKind, clusterSize,
                                                      static_cast<uint32_t>(entries));

    // The root: a made-up folder entry named by the label.
    uint8_t entry[fat::kEntryBytes] = {};
    // The root has no entry on the image, so one is built here. It holds the label (or NO NAME)
    // space-padded to the short-name width, the folder attribute and the root area size.
    std::string rootName = label.empty() ? std::string("NO NAME") : label;
    std::memset(entry, ' ', fat::kEntNameBytes);
    std::memcpy(entry, rootName.data(), std::min<size_t>(rootName.size(), fat::kEntNameBytes));
    entry[fat::kEntAttr] = fat::kAttrFolder;
    bytes::PutLe32(entry + fat::kEntSize, rootSize);
    root = std::make_unique<QuarnFATTreeObject>(this);
    s = root->LoadEntry(entry, rootName);
    if (s != kOk) return fail(s);
    // A volume whose folders loop or whose chains run in a circle or share clusters would lose
    // data when edited (freeing one chain frees another's clusters): it is not opened.
    if (loadFault != kOk) return fail(loadFault);
    s = CheckChains();
    if (s != kOk) return fail(s);
    // Set again after LoadEntry, so the root carries the label text itself.
    root->name = rootName;
    modified = false;
    return kOk;
}

// Takes the first live root entry whose attribute, ignoring the 20h bit, is the label attribute. A
// zero first byte or a short read ends the scan, so the result is always kOk; with no label found,
// labelSlot stays -1.
Status QuarnFATControl::FindVolumeLabel() {
    label.clear();
    labelSlot = -1;
    uint8_t entry[fat::kEntryBytes];
    for (uint32_t i = 0; i < bpb.rootEntries; ++i) {
        if (file->ReadAt(entry, fat::kEntryBytes, static_cast<int64_t>(rootOffset + i * 32ull)) !=
            static_cast<int64_t>(fat::kEntryBytes))
            break;
        if (entry[0] == 0) break;
        if ((entry[fat::kEntAttr] & 0xDF) != fat::kAttrLabel || entry[0] == fat::kDeletedMark) continue;
        size_t n = fat::kEntNameBytes;
        while (n > 0 && (entry[n - 1] == ' ' || entry[n - 1] == 0)) --n;
        label = ShortBytesToUtf8(entry, n);
        loadedLabel = label;
        labelSlot = static_cast<int32_t>(i);
        break;
    }
    return kOk;
}

uint32_t QuarnFATControl::GetFatEntry(uint32_t n) const {
    return clusterManager ? clusterManager->GetFatEntry(n) : 0xFFFF;
}

void QuarnFATControl::SetFatEntry(uint32_t n, uint32_t value) {
    if (clusterManager) clusterManager->SetFatEntry(n, value);
}

// Follows `steps` FAT links from `first`. On kDIChainEnded or kDIInvalidCluster, clusterOut holds
// the last good cluster reached. Capping steps at the cluster count bounds the loop even on a
// circular chain.
Status QuarnFATControl::WalkChain(uint32_t first, uint32_t steps, uint32_t& clusterOut) const {
    clusterOut = first;
    if (!IsValidCluster(first)) return kDIInvalidCluster;
    // A chain longer than the cluster count runs in a circle.
    if (steps > clusterCount) steps = clusterCount;
    for (uint32_t i = 0; i < steps; ++i) {
        uint32_t next = GetFatEntry(clusterOut);
        if (IsChainEnd(next)) return kDIChainEnded;
        if (!IsValidCluster(next)) return kDIInvalidCluster;
        clusterOut = next;
    }
    return kOk;
}

// Walks every node depth-first with one seen map shared by all chains, so a cluster met twice, in
// one chain or in two, fails the check. The root's own chain is not walked.
Status QuarnFATControl::CheckChains() const {
    if (!root) return kOk;
    std::vector<uint8_t> seen(static_cast<size_t>(clusterCount) + 2, 0);
    std::vector<const QuarnDIObject*> pending{root.get()};
    while (!pending.empty()) {
        const QuarnDIObject* node = pending.back();
        pending.pop_back();
        for (const auto& child : node->children) pending.push_back(child.get());
        if (node == root.get()) continue;
        // Every step marks a new cluster, so the walks together take at most the cluster count.
        for (uint32_t cur = node->firstCluster; IsValidCluster(cur);) {
            if (seen[cur]) return kDIInvalidCluster;  // a circle, or a cluster of another chain
            seen[cur] = 1;
            const uint32_t next = GetFatEntry(cur);
            if (IsChainEnd(next)) break;
            cur = next;
        }
    }
    return kOk;
}

// Unlike WalkChain, this stops quietly at maxCount, a chain end, an invalid number or a repeated
// cluster. It returns what it gathered, so a damaged chain yields a short list rather than an
// error.
std::vector<uint32_t> QuarnFATControl::ChainClusters(uint32_t first, size_t maxCount) const {
    std::vector<uint32_t> out;
    if (!IsValidCluster(first)) return out;
    std::vector<uint8_t> seen(static_cast<size_t>(clusterCount) + 2, 0);
    uint32_t cur = first;
    while (out.size() < maxCount && IsValidCluster(cur) && !seen[cur]) {
        seen[cur] = 1;
        out.push_back(cur);
        uint32_t next = GetFatEntry(cur);
        if (IsChainEnd(next)) break;
        cur = next;
    }
    return out;
}

// Reads up to `length` bytes starting `offset` bytes into a chain, or into the fixed root area
// when `first` is 0. lastCluster receives the FAT value after the last cluster read, which may be
// an end marker.
uint64_t QuarnFATControl::ReadChain(uint32_t first, uint64_t offset, void* buffer, uint64_t length,
                                    uint32_t* lastCluster) {
    auto* out = static_cast<uint8_t*>(buffer);
    if (lastCluster) *lastCluster = 0;
    if (!file || length == 0) return 0;
    if (first == 0) {
        if (offset >= rootSize) return 0;
        uint64_t n = std::min<uint64_t>(length, rootSize - offset);
        int64_t got = file->ReadAt(out, static_cast<int64_t>(n), static_cast<int64_t>(rootOffset + offset));
        return got > 0 ? static_cast<uint64_t>(got) : 0;
    }
    // With 512-byte clusters (shift 9), offset 1300 skips 2 clusters and starts 276 bytes into the
    // third, so the first piece is at most 236 bytes.
    uint64_t stepsWanted = offset >> clusterShift;
    if (stepsWanted > clusterCount) return 0;
    uint32_t cur = 0;
    if (WalkChain(first, static_cast<uint32_t>(stepsWanted), cur) != kOk) return 0;
    uint64_t done = 0;
    uint64_t within = offset & clusterMask;
    // The piece count is capped at clusterCount + 1, so a circular chain cannot loop forever; a
    // short file read ends the copy.
    for (uint32_t pieces = 0; pieces <= clusterCount && done < length; ++pieces) {
        uint64_t piece = std::min<uint64_t>(clusterSize - within, length - done);
        uint32_t next = GetFatEntry(cur);
        if (lastCluster) *lastCluster = next;
        int64_t got = file->ReadAt(out + done, static_cast<int64_t>(piece),
                                   static_cast<int64_t>(ClusterPosition(cur) + within));
        if (got > 0) done += static_cast<uint64_t>(got);
        if (got != static_cast<int64_t>(piece) || done >= length) break;
        if (IsChainEnd(next) || !IsValidCluster(next)) break;
        cur = next;
        within = 0;
    }
    return done;
}

Status QuarnFATControl::GetSpace(uint64_t& usedBytes, uint64_t& totalBytes) {
    usedBytes = 0;
    totalBytes = 0;
    if (!open || !clusterManager) return kFailed;
    uint64_t data = clusterManager->dataClusters();
    // Clamping the free count to the data cluster count keeps the subtraction below from wrapping.
    uint64_t freeCount = std::min<uint64_t>(clusterManager->freeEntries(), data);
    usedBytes = (data - freeCount) * clusterSize;
    totalBytes = data * clusterSize;
    return kOk;
}

// Only the in-memory label changes here; the next save writes it through WriteVolumeLabel.
void QuarnFATControl::SetVolumeLabel(const std::string& text) {
    label = LabelText(text);
    modified = true;
}

// Writes the label entry only when it differs from the loaded one. An existing slot is rewritten
// in place, as a deleted entry when the label was cleared. A new label without a slot takes a free
// root slot.
Status QuarnFATControl::WriteVolumeLabel(QuarnDIOuputControl& output) {
    int32_t slot = labelSlot;
    if (slot >= 0 && label == loadedLabel) return kOk;   // the entry on the image is current
    if (slot < 0) {
        if (label.empty() || !root) return kOk;   // nothing to write
        slot = root->FindFreeSlots(1);
        if (slot < 0) return kDINoSpace;
        labelSlot = slot;
    }
    uint8_t entry[fat::kEntryBytes] = {};
    if (label.empty()) {
        entry[0] = fat::kDeletedMark;
    } else {
        std::string text = LabelText(label);
        std::memset(entry, ' ', fat::kEntNameBytes);
        std::memcpy(entry, text.data(), std::min<size_t>(text.size(), fat::kEntNameBytes));
    }
    entry[fat::kEntAttr] = fat::kAttrLabel;
    Status s = output.WriteAt(entry, rootOffset + static_cast<uint64_t>(slot) * 32, fat::kEntryBytes);
    if (s != kOk) return s;
    // Keep the boot sector's copy of the label in step with the root entry.
    if (bootSector[fat::kExtSignature] == fat::kExtSignatureValue) {
        uint8_t field[fat::kEntNameBytes];
        std::memset(field, ' ', sizeof field);
        std::string text = label.empty() ? std::string("NO NAME") : LabelText(label);
        std::memcpy(field, text.data(), std::min<size_t>(text.size(), sizeof field));
        s = output.WriteAt(field, fat::kBootLabel, sizeof field);
    }
    // loadedLabel is updated only when the output belongs to this control and writes its own open
    // file. After a write to another file, the open image still counts its label as unwritten.
    if (s == kOk && &output.control == this && output.output() == file.get()) loadedLabel = label;
    return s;
}

namespace {

// Bytes a save writes for `node` and everything below it: the clusters of folders other than
// the root, and the data of files added since the image was opened.
uint64_t SaveWorkBytes(const QuarnDIObject& node, uint32_t clusterSize) {
    uint64_t bytes = 0;
    if (const auto* folder = dynamic_cast<const QuarnFATTreeObject*>(&node)) {
        if (!folder->IsRoot()) {
            uint64_t spc = std::max<uint32_t>(clusterSize / fat::kEntryBytes, 1);
            // Rounds the slot count up to whole clusters: 40 slots with 512-byte clusters (16
            // slots each) count as 3 clusters, or 1536 bytes.
            bytes += (folder->slotMap.size() + spc - 1) / spc * clusterSize;
        }
        for (const auto& child : folder->children) bytes += SaveWorkBytes(*child, clusterSize);
    } else if (node.IsNew()) {
        FileInfo info;
        // A source that can no longer be read adds nothing to the estimate.
        bytes += GetFileInfo(node.sourcePath, info) ? info.size : 0;
    }
    return bytes;
}

}  // namespace

// Each step runs even after an earlier one fails, and the first failing status is the one
// returned; the sync comes last.
Status QuarnFATControl::WriteAll(QuarnDIOuputControl& output) {
    uint64_t work = SaveWorkBytes(*root, clusterSize);
    if (work > 0) output.progressTotal = work;
    Status result = root->SaveNode(output);
    if (output.progressDone != output.progressTotal) {
        // What was estimated and what was written differ (a source changed size): end at 100%.
        output.progressTotal = output.progressDone;
        output.ReportBytes(0);
    }
    Status s = WriteVolumeLabel(output);
    if (result == kOk) result = s;
    const std::vector<uint8_t>& fatBytes = clusterManager->fat();
    for (uint32_t i = 0; i < bpb.numberOfFats; ++i) {
        uint64_t at = (bpb.reservedSectors + static_cast<uint64_t>(i) * bpb.sectorsPerFat) * bytesPerSector;
        // Every copy gets the same in-memory bytes, which reach only entry count + 1. Bytes of a
        // FAT copy beyond that are left as they were.
        s = output.WriteAt(fatBytes.data(), at, static_cast<uint32_t>(fatBytes.size()));
        if (result == kOk) result = s;
    }
    if (output.output() && !output.output()->Sync() && result == kOk) result = kFailed;
    return result;
}

Status QuarnFATControl::SaveImage(const DiskImageProgress& progress) {
    if (!open || !root || !clusterManager) return kFailed;
    if (readOnly) return kDIOpenFailed;
    // Cancel is honoured only before anything is written: a half-written FAT volume is worse
    // than a finished save.
    if (cancel) return kFailed;
    QuarnDIOuputControl output(*this, progress);
    return WriteAll(output);
}

// Copies the on-disk image in 64 KiB chunks into the temporary file, then applies the unsaved
// changes to that copy through WriteAll. Only after that does Commit rename it over the target.
Status QuarnFATControl::SaveImageAs(const std::string& newPath, const DiskImageProgress& progress) {
    if (!open || !root || !clusterManager || newPath.empty()) return kFailed;
    // The copy is written beside the target and renamed over it only when complete.
    FileReplace target(newPath);
    if (!target.Open()) return kFailed;
    auto out = std::make_unique<QuarnDIRawFile>();
    if (!out->Open(target.temporaryPath(), "rb+")) return kFailed;
    // Copy the image as it is on disk.
    std::vector<uint8_t> chunk(1 << 16);
    int64_t at = 0;
    for (;;) {
        if (cancel) return kFailed;
        int64_t got = file->ReadAt(chunk.data(), static_cast<int64_t>(chunk.size()), at);
        if (got <= 0) break;
        if (out->WriteAt(chunk.data(), got, at) != got) return kFailed;
        at += got;
    }
    // A copy shorter than the recorded image size means a read stopped early.
    if (at != file->size()) return kFailed;
    QuarnDIOuputControl output(*this, progress);
    output.SetOutputFile(std::move(out));
    Status s = WriteAll(output);
    if (cancel && s == kOk) s = kFailed;
    // The copy is detached from the output before the rename.
    output.SetOutputFile(nullptr);
    if (s != kOk) return s;
    if (!target.Commit()) return kFailed;
    // The control switches to the new file only when the target is the open image's own path;
    // otherwise it keeps editing the original.
    if (newPath == path) {
        // The image was replaced by its new copy: go on with the new file.
        auto reopened = std::make_unique<QuarnDIRawFile>();
        if (reopened->Open(path, "rb+")) file = std::move(reopened);
    }
    return kOk;
}

}  // namespace quarn
