// Opening an image: volume descriptors, the choice of the tree (Rock Ridge, Joliet or plain
// ISO 9660 names), the directory walk that builds the nodes, Rock Ridge names and continuation
// areas, and the allocator reservations of everything a later save copies unchanged.
//
// Bounds: every length read from the image is checked against the buffer it came in (ByteCursor),
// file and folder extents must lie inside the image, a folder extent is walked at most once
// (a folder that points to itself, an ancestor or another folder is left out), folders nest at
// most kMaxDepth deep, all folder walks together read at most twice the image's sectors, and a
// record follows at most kMaxContinuationAreas continuation areas, never one twice.
#include "engine/container.h"
#include "engine/eltorito.h"
#include "engine/iso_control.h"
#include "engine/iso_descriptors.h"
#include "engine/iso_load_context.h"
#include "engine/iso_keep.h"
#include "engine/iso_multi_extent.h"
#include "engine/iso_node.h"
#include "engine/iso_records.h"
#include "engine/rock_ridge.h"
#include "engine/zisofs.h"
#include "platform/memory.h"
#include "platform/text.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <memory>
#include <set>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quarn {

namespace {

constexpr uint32_t kSector = 2048;
constexpr int kMaxDepth = kLoadMaxDepth;
constexpr int kMaxContinuationAreas = 64;
constexpr size_t kMaxRockRidgeName = 254;  // a name stops growing before it would reach this

thread_local LoadContext* t_context = nullptr;

uint64_t ImageSectorsOf(QuarnISOControl* control) {
    if (!control->container) return 0;
    const int64_t size = control->container->LogicalSize();
    return size > 0 ? static_cast<uint64_t>(size) / kSector : 0;
}

// Makes a load context available for the duration of a LoadRecord call that was not started by
// OpenImage (a direct call on a node).
class ContextScope {
public:
    explicit ContextScope(QuarnISOControl* control) {
        if (t_context == nullptr) {
            // Made only here: a context is large (buffers, a sector cache), and every record of
            // a load passes through a scope.
            own_ = std::make_unique<LoadContext>();
            own_->control = control;
            own_->imageSectors = ImageSectorsOf(control);
            own_->directoryBudget = 2 * own_->imageSectors + 64;
            t_context = own_.get();
        }
    }
    ~ContextScope() {
        if (own_) t_context = nullptr;
    }
    LoadContext& operator*() const { return *t_context; }

private:
    std::unique_ptr<LoadContext> own_;
};

// What one walk of a record's system use areas found.
// Fixed-size fields: this runs for every record of a Rock Ridge image.
struct SystemUseScan {
    char rockRidgeName[kMaxRockRidgeName];
    size_t nameLength = 0;
    bool nameFound = false;                       // an NM entry of the name was met, and no stop
    bool relocation = false;                      // a CL, PL or RE entry was met
    uint32_t continuationSectors[kMaxContinuationAreas];  // continuation areas met, in order
    size_t continuationCount = 0;
    Status status = kOk;
    bool zisofs = false;                          // a ZF entry of algorithm "pz" was met
    uint32_t zisofsSize = 0;                      // its uncompressed size
};

// Walks the system use area of `record` and every continuation area it leads to.
// Name rules: "RR" without its NM bit, or "RE", ends the name (the ISO name stays); an "SP" with
// wrong check bytes ends it too and makes the record bad (status 1); NM entries with flags 0 or 1
// append their text. A continuation that cannot be read ends the walk with that status.
void ScanSystemUse(LoadContext& ctx, ByteCursor record, SystemUseScan& out) {
    const size_t start = dr::SystemUseStart(record.U8(dr::kNameLength));
    if (start >= record.size()) return;
    ByteCursor area = record.Sub(start, record.size() - start);
    bool nameStopped = false, appendStopped = false;
    uint64_t seen[kMaxContinuationAreas];  // continuation areas entered (block, offset); not cleared:
    size_t seenCount = 0;                 // only the first seenCount are read
    for (int areas = 0;; ++areas) {
        bool haveCe = false;
        uint32_t ceBlock = 0, ceOffset = 0, ceLength = 0;
        size_t pos = 0;
        while (area.Has(pos, susp::kHeader)) {
            const uint16_t sig = area.Sig(pos);
            const size_t len = area.U8(pos + susp::kLength);
            if (len < susp::kHeader || !area.Has(pos, len)) break;
            ByteCursor e = area.Sub(pos, len);
            if (sig == susp::Sig('R', 'R')) {
                if (len <= susp::kRrFlags || (e.U8(susp::kRrFlags) & susp::kRrFlagNM) == 0) nameStopped = true;
            } else if (sig == susp::Sig('S', 'P')) {
                if (len < susp::kSpCheck + 2 || e.U8(susp::kSpCheck) != susp::kSpCheck0 ||
                    e.U8(susp::kSpCheck + 1) != susp::kSpCheck1) {
                    nameStopped = true;
                    out.status = kFailed;
                    return;
                }
            } else if (sig == susp::Sig('N', 'M')) {
                if (len > susp::kNmFlags && !nameStopped) {
                    uint8_t f = e.U8(susp::kNmFlags);
                    if (f == 0 || f == 1) {
                        size_t partLen = len - susp::kNmName;
                        if (!appendStopped) {
                            if (out.nameLength + partLen >= kMaxRockRidgeName) {
                                appendStopped = true;
                            } else {
                                // Names are short: a plain loop beats a general copy here.
                                const uint8_t* from = e.data() + susp::kNmName;
                                for (size_t i = 0; i < partLen; ++i)
                                    out.rockRidgeName[out.nameLength + i] = static_cast<char>(from[i]);
                                out.nameLength += partLen;
                            }
                        }
                        out.nameFound = true;
                    }
                }
            } else if (sig == susp::Sig('C', 'E')) {
                if (len >= susp::kCeSize) {
                    haveCe = true;
                    ceBlock = e.Le32(susp::kCeBlock);
                    ceOffset = e.Le32(susp::kCeOffset);
                    ceLength = e.Le32(susp::kCeLength);
                }
            } else if (sig == susp::Sig('R', 'E')) {
                nameStopped = true;
                out.relocation = true;
            } else if (sig == susp::Sig('C', 'L') || sig == susp::Sig('P', 'L')) {
                out.relocation = true;
            } else if (sig == susp::Sig('Z', 'F')) {
                zisofs::ZFEntry zf;
                if (!out.zisofs && zisofs::ParseZF(e.data(), e.size(), zf) && zf.pz) {
                    out.zisofs = true;
                    out.zisofsSize = zf.size;
                }
            } else if (sig == susp::Sig('S', 'T')) {
                break;  // end of the system use entries of this area
            }
            pos += len;
        }
        if (!haveCe) break;
        if (areas + 1 >= kMaxContinuationAreas) break;
        const uint64_t key = (uint64_t{ceBlock} << 32) | ceOffset;
        if (std::find(seen, seen + seenCount, key) != seen + seenCount) break;
        seen[seenCount++] = key;
        if (ceOffset >= kSector || ceLength > kSector - ceOffset) break;
        const uint8_t* data = nullptr;
        Status s = ctx.ReadCached(ceBlock, &data);
        if (s != kOk) {
            out.status = s;
            return;
        }
        out.continuationSectors[out.continuationCount++] = ceBlock;
        // Copy the area: the cache may be refilled by the next continuation.
        static thread_local std::array<uint8_t, kSector> areaCopy;
        std::memcpy(areaCopy.data(), data + ceOffset, ceLength);
        area = ByteCursor(areaCopy.data(), ceLength);
    }
    if (nameStopped) out.nameFound = false;
    if (out.nameLength == 0) out.nameFound = false;
}

// The record without the NM entries of its own system use area (length byte adjusted, padded to
// an even length).
std::string RecordWithoutNames(ByteCursor record) {
    const size_t start = dr::SystemUseStart(record.U8(dr::kNameLength));
    // Measured first, so that the text takes one block of its final size (one per loaded node).
    size_t total = std::min(start, record.size());
    for (size_t pos = start; record.Has(pos, susp::kHeader);) {
        size_t len = record.U8(pos + susp::kLength);
        if (len < susp::kHeader || !record.Has(pos, len)) break;
        if (record.Sig(pos) != susp::Sig('N', 'M')) total += len;
        pos += len;
    }
    std::string out;
    out.reserve(total + (total & 1));
    out.assign(reinterpret_cast<const char*>(record.data()), std::min(start, record.size()));
    size_t pos = start;
    while (record.Has(pos, susp::kHeader)) {
        size_t len = record.U8(pos + susp::kLength);
        if (len < susp::kHeader || !record.Has(pos, len)) break;
        if (record.Sig(pos) != susp::Sig('N', 'M')) out.append(reinterpret_cast<const char*>(record.data() + pos), len);
        pos += len;
    }
    if (out.size() % 2 != 0) out.push_back('\0');
    out[0] = static_cast<char>(static_cast<uint8_t>(out.size()));
    return out;
}

// The root has no record in a parent: its Rock Ridge entries (mode, owner, times) are those of
// its "." record. They become the root's source record, so that a save keeps them: the "."
// record's fixed part and its entries, those of continuation areas included, gathered into the
// one record (a later save of an image saved in place must not follow continuation areas that
// the first save reused). SP, ER and RR are the volume's and written anew by every save.
void TakeRootEntries(LoadContext& ctx, QuarnISONodeObject& root) {
    const uint32_t extent = root.extent + root.rawRecord[dr::kExtAttrLength];
    std::array<uint8_t, kSector> sector{};
    if (extent >= ctx.imageSectors || ctx.control->ReadSectorsInto(extent, 1, sector.data()) != kOk) return;
    ByteCursor sec(sector.data(), sector.size());
    const size_t recLen = sec.U8(dr::kLength);
    if (recLen < dr::kMinLength || sec.U8(dr::kNameLength) != 1 || sec.U8(dr::kName) != 0) return;
    if (dr::SystemUseStart(1) >= recLen) return;
    QuarnISOControl* control = ctx.control;
    const uint64_t imageSectors = ctx.imageSectors;
    const SectorReader read = [control, imageSectors](uint32_t at, uint8_t* buffer) {
        return at < imageSectors ? control->ReadSectorsInto(at, 1, buffer) : kReadFailed;
    };
    SourceEntries entries;
    if (CollectSourceEntries(std::string(reinterpret_cast<const char*>(sector.data()), recLen), read, entries) != kOk)
        return;
    std::string record(reinterpret_cast<const char*>(sector.data()), dr::kMinLength);
    for (const std::string& e : entries.entries) {
        if (e.compare(0, 2, "ER") == 0) continue;  // the volume's, written by the save with SP
        if (record.size() + e.size() > dr::kMaxLength) return;  // too many to keep in one record
        record += e;
    }
    if (record.size() & 1) record.push_back('\0');
    record[dr::kLength] = static_cast<char>(static_cast<uint8_t>(record.size()));
    root.rawRecord.assign(reinterpret_cast<const uint8_t*>(record.data()));
    root.rockRidgeSource = true;
}

// True when the root's "." record announces Rock Ridge: an SP entry with the check bytes followed
// by an RR entry, or (images that carry no RR entries) an ER entry of the Rock Ridge extension
// in the "." record's system use areas.
bool DetectRockRidge(LoadContext& ctx, ByteCursor rootRecord) {
    const uint32_t extent = rootRecord.Both32(dr::kExtent) + rootRecord.U8(dr::kExtAttrLength);
    std::array<uint8_t, kSector> sector{};
    if (extent >= ctx.imageSectors || ctx.control->ReadSectorsInto(extent, 1, sector.data()) != kOk) return false;
    ByteCursor sec(sector.data(), sector.size());
    const size_t recLen = sec.U8(dr::kLength);
    if (recLen < dr::kMinLength) return false;
    ByteCursor record = sec.Sub(0, recLen);
    const size_t start = dr::SystemUseStart(record.U8(dr::kNameLength));
    if (start >= recLen) return false;
    ByteCursor area = record.Sub(start, recLen - start);
    if (!area.Has(0, 2) || area.Sig(0) != susp::Sig('S', 'P')) return false;
    size_t spLen = area.U8(susp::kLength);
    if (spLen < susp::kSpCheck + 2 || !area.Has(0, spLen) || area.U8(susp::kSpCheck) != susp::kSpCheck0 ||
        area.U8(susp::kSpCheck + 1) != susp::kSpCheck1)
        return false;
    if (area.Has(spLen, 2) && area.Sig(spLen) == susp::Sig('R', 'R')) return true;

    // Look for "ER" with a Rock Ridge identifier in the area and its continuations.
    std::set<std::pair<uint32_t, uint32_t>> seen;
    std::array<uint8_t, kSector> ce{};
    for (int areas = 0; areas < kMaxContinuationAreas; ++areas) {
        bool haveCe = false;
        uint32_t ceBlock = 0, ceOffset = 0, ceLength = 0;
        size_t pos = 0;
        while (area.Has(pos, susp::kHeader)) {
            size_t len = area.U8(pos + susp::kLength);
            if (len < susp::kHeader || !area.Has(pos, len)) break;
            ByteCursor e = area.Sub(pos, len);
            uint16_t sig = area.Sig(pos);
            if (sig == susp::Sig('E', 'R') && len >= 8) {
                size_t idLen = e.U8(4);
                ByteCursor id = e.Sub(8, idLen);
                std::string text(reinterpret_cast<const char*>(id.data()), id.size());
                if (text.rfind("RRIP_1991A", 0) == 0 || text.rfind("IEEE_P1282", 0) == 0 ||
                    text.rfind("IEEE_1282", 0) == 0)
                    return true;
            } else if (sig == susp::Sig('C', 'E') && len >= susp::kCeSize) {
                haveCe = true;
                ceBlock = e.Le32(susp::kCeBlock);
                ceOffset = e.Le32(susp::kCeOffset);
                ceLength = e.Le32(susp::kCeLength);
            }
            pos += len;
        }
        if (!haveCe || !seen.insert({ceBlock, ceOffset}).second) return false;
        if (ceOffset >= kSector || ceLength > kSector - ceOffset || ceBlock >= ctx.imageSectors) return false;
        if (ctx.control->ReadSectorsInto(ceBlock, 1, ce.data()) != kOk) return false;
        std::memmove(sector.data(), ce.data() + ceOffset, ceLength);
        area = ByteCursor(sector.data(), ceLength);
    }
    return false;
}

// The root directory record of a volume descriptor. Its field holds 34 bytes; some producers
// (NetBSD makefs) state a longer record there, running into the next field. The kernel,
// bsdtar and xorriso read the 34 bytes and ignore the length: so do we (the record is cut to
// the field, a length below 34 stays and is refused by the record parser).
void TakeRootRecord(const uint8_t* descriptor, std::array<uint8_t, vd::kRootRecordSize>& root) {
    std::memcpy(root.data(), descriptor + vd::kRootRecord, vd::kRootRecordSize);
    if (root[dr::kLength] > vd::kRootRecordSize) root[dr::kLength] = static_cast<uint8_t>(vd::kRootRecordSize);
}

// Volume serial number of a descriptor: byte i adds into lane (2047 - i) mod 4.
uint32_t DescriptorSerial(const uint8_t* d) {
    uint8_t lanes[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < kSector; ++i) lanes[(2047 - i) % 4] = static_cast<uint8_t>(lanes[(2047 - i) % 4] + d[i]);
    return uint32_t(lanes[0]) | (uint32_t(lanes[1]) << 8) | (uint32_t(lanes[2]) << 16) | (uint32_t(lanes[3]) << 24);
}

void CopyIdentifiers(const uint8_t* d, VolumeIdentifiers& ids) {
    auto take = [d](size_t offset, size_t length) { return std::string(reinterpret_cast<const char*>(d + offset), length); };
    ids.system = take(8, 32);
    ids.volume = take(40, 32);
    ids.volumeSet = take(190, 128);
    ids.publisher = take(318, 128);
    ids.dataPreparer = take(446, 128);
    ids.application = take(574, 128);
    ids.copyrightFile = take(702, 37);
    ids.abstractFile = take(739, 37);
    ids.bibliographicFile = take(776, 37);
}

}  // namespace

// ---- record parsing (every node) ------------------------------------------------------------

Status QuarnISONodeObject::ParseRecord(const uint8_t* recordBytes, size_t length, bool holdExtent) {
    ContextScope scope(control);
    LoadContext& ctx = *scope;
    ByteCursor all(recordBytes, length);
    const size_t recLen = all.U8(dr::kLength);
    if (recLen < dr::kMinLength || recLen > length) return kBadEntry;
    ByteCursor rec = all.Sub(0, recLen);
    const size_t nameLen = rec.U8(dr::kNameLength);
    if (!rec.Has(dr::kName, nameLen)) return kBadEntry;

    // A run of extents (a file of 4 GiB and more) is one file of the run's size.
    const uint64_t length32 = ctx.runBytes != 0 ? ctx.runBytes : rec.Both32(dr::kDataLength);
    ctx.runBytes = 0;
    const uint32_t recExtent = rec.Both32(dr::kExtent);
    const uint32_t xar = rec.U8(dr::kExtAttrLength);
    const uint64_t sectors = (uint64_t{length32} + kSector - 1) / kSector;

    // Name: Rock Ridge, else the identifier (UCS-2 in the Joliet tree). Entries found only in
    // the tree the load did not take are named from that tree (ctx.names).
    const bool loadedTree = ctx.names == LoadNames::kLoadedTree;
    const bool rockRidge = control->rockRidgePresent == 1 && loadedTree;
    SystemUseScan scan;
    if (rockRidge) {
        ScanSystemUse(ctx, rec, scan);
        if (scan.status != kOk) return scan.status;
    }
    // A Rock Ridge name is taken whole; an identifier ends before its first ';' (the version
    // of an ISO 9660 or Joliet name).
    std::string newName;
    if (rockRidge && scan.nameFound) {
        newName.assign(scan.rockRidgeName, scan.nameLength);
    } else {
        const uint8_t* id = rec.data() + dr::kName;
        const bool joliet = loadedTree ? control->jolietPresent == 1 && !rockRidge : ctx.names == LoadNames::kJoliet;
        if (joliet) {
            newName = Ucs2BeToUtf8(id, nameLen);
            const size_t semicolon = newName.find(';');
            if (semicolon != std::string::npos) newName.resize(semicolon);
        } else {
            size_t n = 0;
            while (n < nameLen && id[n] != 0 && id[n] != ';') ++n;
            // A file identifier always holds its "." separator: "README.;1" names README.
            if (n > 1 && id[n - 1] == '.' && (rec.U8(dr::kFlags) & dr::kFlagDirectory) == 0) --n;
            newName.assign(reinterpret_cast<const char*>(id), n);
        }
    }

    // Continuation sectors are held for the node (shared when several records use one sector).
    std::vector<MemBlock*> blocks;
    auto releaseBlocks = [&] {
        for (MemBlock* b : blocks) control->allocator.Release(b);
        blocks.clear();
    };
    if (rockRidge && scan.continuationCount != 0) {
        // At most kMaxContinuationAreas sectors: a look back finds the repeated ones.
        const uint32_t* sectors = scan.continuationSectors;
        for (size_t i = 0; i < scan.continuationCount; ++i) {
            const uint32_t sector = sectors[i];
            if (std::find(sectors, sectors + i, sector) != sectors + i) continue;
            MemBlock* block = nullptr;
            if (control->allocator.ReserveRange(sector, 1, false, &block) != kOk) {
                releaseBlocks();
                return kFailed;
            }
            blocks.push_back(block);
        }
    }

    MemBlock* dataBlock = nullptr;
    uint32_t newExtent = recExtent, newSectors = static_cast<uint32_t>(std::min<uint64_t>(sectors, UINT32_MAX));
    bool pastEnd = false;
    if (length32 == 0) {
        newExtent = 0;
        newSectors = 0;
    } else {
        // Data past the end of the image file but inside the volume its descriptor records (a
        // truncated image): the entry stays with its record and its sectors stay reserved, so
        // that no new data is put where its record points; reading it fails. Data past the
        // recorded volume as well belongs to no volume: the entry is left out.
        const uint64_t end = uint64_t{recExtent} + xar + sectors;
        pastEnd = end > ctx.imageSectors;
        if (pastEnd && end > control->volumeSpaceSize) {
            releaseBlocks();
            return kReadFailed;
        }
        const uint32_t count = static_cast<uint32_t>(xar + sectors);
        const Status r = holdExtent ? control->allocator.ReserveRange(recExtent, count, false, &dataBlock)
                                    : control->allocator.CanReserve(recExtent, count, false);
        if (r != kOk) {
            releaseBlocks();
            return kFailed;
        }
    }
    Status s = control->ReserveSectors(newSectors);
    if (s != kOk) {
        if (dataBlock != nullptr) control->allocator.Release(dataBlock);
        releaseBlocks();
        return s;
    }

    // Commit.
    ReleaseOwnData();
    name = std::move(newName);
    extent = newExtent;
    sectorCount = newSectors;
    dataLength = length32;
    extentBlock = dataBlock;
    accounted_ = true;
    continuationBlocks = std::move(blocks);
    rockRidgeSource = rockRidge && dr::SystemUseStart(nameLen) < recLen;
    if (control->isoLevel == 0 && control->jolietPresent == 0 && name.size() > 12 && Utf8Length(name) > 12)
        control->isoLevel = 1;
    std::memcpy(recordingDate, rec.data() + dr::kDate, 6);
    gmtOffset = static_cast<int8_t>(rec.U8(dr::kGmtOffset));
    flags = rec.U8(dr::kFlags) & ~dr::kFlagMultiExtent;
    const uint8_t* bytes = rec.data();
    if (ctx.storeBegin != nullptr && bytes >= ctx.storeBegin && bytes + recLen <= ctx.storeBegin + ctx.storeSize)
        rawRecord.share(ctx.recordStore, bytes);  // bytes[0] is recLen
    else
        rawRecord.assign(rec.data());
    sourceFlags = pastEnd ? kSourcePastEnd : 0;
    // A zisofs file shows (and reads as) its uncompressed size; its record keeps the stored one.
    if (scan.zisofs && length32 != 0 && !IsFolder()) {
        dataLength = scan.zisofsSize;
        sourceFlags |= kSourceZisofs;
    }
    if (pastEnd) ++control->entriesPastEnd;
    if (scan.relocation) ++control->relocationEntries;
    localPath.clear();
    SetTypeText(*this);
    return kOk;
}

std::string QuarnISONodeObject::RockRidgeRecord() const {
    if (!rockRidgeSource || rawRecord.empty()) return std::string();
    return RecordWithoutNames(ByteCursor(rawRecord.data(), rawRecord.size()));
}

Status QuarnISONodeObject::LoadRecord(const uint8_t* record, size_t length) { return ParseRecord(record, length); }

Status QuarnISONodeFile::LoadRecord(const uint8_t* record, size_t length) { return ParseRecord(record, length); }

Status QuarnISONodeTree::LoadChildRecord(const uint8_t* record, size_t length) {
    // A loaded child is named when a short name is first needed (see ShortName).
    return MakeChild((record[dr::kFlags] & dr::kFlagDirectory) != 0,
                     [&](QuarnISONodeObject& child) { return child.LoadRecord(record, length); }, nullptr, true);
}

Status QuarnISONodeTree::LoadRecord(const uint8_t* record, size_t length) {
    ContextScope scope(control);
    LoadContext& ctx = *scope;
    Status s = ParseRecord(record, length, false);
    if (s != kOk) return s;

    if (!children.empty()) {
        for (auto& child : children) child->ReleaseData();
        ClearIndexes();
        children.clear();
        NoteChildrenInOrder(true);
        childrenDataSize = 0;
        isoDirectorySize = jolietDirectorySize = 68;
    }
    // Folder extents are rebuilt by a save: the folder does not hold its old sectors.
    if (extentBlock != nullptr) {
        control->allocator.Release(extentBlock);
        extentBlock = nullptr;
    }

    if (ctx.depth >= kMaxDepth) return kBadDirectory;
    // A folder whose directory lies past the end of a truncated image stays, empty (its entries
    // cannot be known); the root's directory must be readable.
    if (DataPastEnd()) return parent_ == nullptr ? kReadFailed : kOk;
    const uint32_t first = extent + rawRecord[dr::kExtAttrLength];
    if (dataLength != 0 && !ctx.visitedFolders.insert(extent).second) return kBadDirectory;
    if (sectorCount > ctx.directoryBudget) return kBadDirectory;
    ctx.directoryBudget -= sectorCount;

    // Collect the records of this folder first (records never cross a sector), then load them:
    // the children's own walks reuse nothing of this one.
    const size_t level = static_cast<size_t>(ctx.depth);
    if (ctx.spansAtDepth.size() <= level) ctx.spansAtDepth.resize(level + 1);
    std::vector<std::pair<size_t, size_t>>& spans = ctx.spansAtDepth[level];  // offset in the store, length
    spans.clear();
    int met = 0;
    // The records of one sector of the directory at `sec`, `sectorStart` bytes into it.
    auto collect = [&](const uint8_t* sec, uint64_t sectorStart, size_t storeOffset, auto&& keep) {
        const size_t end = static_cast<size_t>(std::min<uint64_t>(kSector, dataLength - sectorStart));
        size_t pos = 0;
        while (pos < end) {
            size_t len = sec[pos];
            if (len == 0 || pos + len > end) break;  // the rest of the sector holds no record
            ++met;
            if (met > 2 && len >= dr::kMinLength) keep(storeOffset + pos, sec + pos, len);
            pos = (pos + len + 1) & ~size_t{1};
        }
    };
    std::shared_ptr<const void> store;
    const uint8_t* storeBegin = nullptr;
    size_t storeSize = 0;
    const size_t directoryBytes = size_t{sectorCount} * kSector;
    if (uint8_t* room = ctx.ArenaRoom(directoryBytes)) {
        // The directory is read in place; the records stay where they are.
        s = control->ReadSectorsInto(first, sectorCount, room);
        if (s != kOk) return s;  // the walk has not loaded any child yet: nothing to undo
        for (uint32_t k = 0; k < sectorCount; ++k)
            collect(room + size_t{k} * kSector, uint64_t{k} * kSector, size_t{k} * kSector,
                    [&spans](size_t at, const uint8_t*, size_t len) { spans.emplace_back(at, len); });
        ctx.arenaUsed += (directoryBytes + 15) & ~size_t{15};
        store = std::shared_ptr<const void>(ctx.arena, room);
        storeBegin = room;
        storeSize = directoryBytes;
    } else {
        // A large directory: its records are copied out piece by piece into a buffer of their own.
        auto records = std::make_shared<std::string>();
        records->reserve(std::min<size_t>(dataLength, size_t{1} << 20));
        constexpr uint32_t kChunk = 32;
        std::vector<uint8_t>& buffer = ctx.readBuffer;
        for (uint32_t done = 0; done < sectorCount;) {
            uint32_t n = std::min(kChunk, sectorCount - done);
            buffer.resize(size_t{n} * kSector);
            s = control->ReadSectorsInto(first + done, n, buffer.data());
            if (s != kOk) return s;
            for (uint32_t k = 0; k < n; ++k)
                collect(buffer.data() + size_t{k} * kSector, uint64_t{done + k} * kSector, 0,
                        [&](size_t, const uint8_t* rec, size_t len) {
                            spans.emplace_back(records->size(), len);
                            records->append(reinterpret_cast<const char*>(rec), len);
                        });
            done += n;
        }
        storeBegin = reinterpret_cast<const uint8_t*>(records->data());
        storeSize = records->size();
        store = std::shared_ptr<const void>(std::move(records), storeBegin);
    }
    if (met < 2) return kBadDirectory;

    // The store is kept: the children's raw records refer into it.
    std::shared_ptr<const void> outer = std::move(ctx.recordStore);
    const uint8_t* outerBegin = ctx.storeBegin;
    const size_t outerSize = ctx.storeSize;
    ctx.recordStore = store;
    ctx.storeBegin = storeBegin;
    ctx.storeSize = storeSize;
    ++ctx.depth;
    const bool inOrder = ChildrenInOrder();
    children.reserve(spans.size());
    NoteChildrenInOrder(inOrder);
    const auto recordAt = [&spans, storeBegin](size_t k) { return storeBegin + spans[k].first; };
    for (size_t i = 0; i < spans.size();) {
        // A file of several extents takes its whole run of records; a run that cannot be taken
        // is left out (each record of it a bad entry), the folder's other entries load.
        const ExtentRun run = ExtentRunAt(recordAt, i, spans.size(), ctx.imageSectors);
        if (!run.bad) {
            ctx.runBytes = run.multi ? run.bytes : 0;
            LoadChildRecord(storeBegin + spans[i].first, spans[i].second);
            ctx.runBytes = 0;
        }
        i += run.records;
    }
    --ctx.depth;
    ctx.recordStore = std::move(outer);
    ctx.storeBegin = outerBegin;
    ctx.storeSize = outerSize;
    return kOk;
}

// ---- opening and closing --------------------------------------------------------------------

Status QuarnISOControl::OpenImage(const std::string& path, bool forceGeneric) {
    if (IsOpen() || container) CloseImage();
    Status s = LoadImage(path, forceGeneric);
    if (s != kOk) {
        container.reset();
        CloseImage();
        return s;
    }
    modified = 0;
    return kOk;
}

void QuarnISOControl::LeaveTreeToExit() {
    if (!kAddressSanitized) (void)root.release();  // the leak checker would report the tree
}

Status QuarnISOControl::CloseImage() {
    // The tree is destroyed here, on the caller's thread; no other thread holds any part of it.
    root.reset();
    if (container) {
        container->Close();
        container.reset();
    }
    ResetControl();
    return kOk;
}

Status QuarnISOControl::LoadImage(const std::string& path, bool forceGeneric) {
    allocator.ResetMap();
    MemBlock* systemArea = nullptr;
    allocator.ReserveRange(0, 16, true, &systemArea);

    std::unique_ptr<QuarnFile> file = ChooseContainer(path, forceGeneric);
    if (!file || !file->Open(path, "rb")) return kNotImage;
    const int64_t logicalSize = file->LogicalSize();
    if (logicalSize < 0) return kNotImage;
    if (logicalSize <= int64_t{16} * kSector) return kTooSmall;
    const uint64_t imageSectors = static_cast<uint64_t>(logicalSize) / kSector;

    // Descriptor scan.
    uint32_t primary = 0, supplementary = 0, boot = 0, terminator = 0;
    for (uint64_t i = 16; i < imageSectors && i < 0xFFFFFFFFull; ++i) {
        uint8_t head[vd::kVersion + 1];
        if (!file->Seek(static_cast<int64_t>(i) * kSector, kSeekSet) || file->Read(head, sizeof head) != int64_t(sizeof head))
            return kReadFailed;
        if (std::memcmp(head + vd::kStandardId, "CD001", 5) != 0) break;
        const uint8_t type = head[vd::kType];
        if (type == vd::kTypeTerminator) {
            terminator = static_cast<uint32_t>(i);
            break;
        }
        if (type == vd::kTypePrimary) primary = static_cast<uint32_t>(i);
        else if (type == vd::kTypeSupplementary) supplementary = static_cast<uint32_t>(i);
        else if (type == vd::kTypeBoot) boot = static_cast<uint32_t>(i);
    }
    if (terminator == 0) return kNoTerminator;
    if (primary == 0) return kNoPrimary;

    nextFreeSector = terminator;
    jolietPresent = 0;
    primarySector = primary;
    supplementarySector = supplementary;
    bootRecordSector = boot;
    terminatorSector = terminator;

    std::array<uint8_t, kSector> pvd{}, chosen{};
    auto readSector = [&](uint32_t sector, uint8_t* out) {
        return file->Seek(int64_t{sector} * kSector, kSeekSet) && file->Read(out, kSector) == kSector;
    };
    if (!readSector(primary, pvd.data())) return kReadFailed;
    CopyIdentifiers(pvd.data(), primaryIds);
    primarySerial = DescriptorSerial(pvd.data());
    std::array<uint8_t, vd::kRootRecordSize> primaryRoot{};
    TakeRootRecord(pvd.data(), primaryRoot);

    bool joliet = false;
    if (supplementary != 0) {
        if (!readSector(supplementary, chosen.data())) return kReadFailed;
        jolietSerial = DescriptorSerial(chosen.data());
        const uint8_t* esc = chosen.data() + vd::kEscapes;
        if (esc[0] == 0x25 && esc[1] == 0x2F && (esc[2] == 0x40 || esc[2] == 0x43 || esc[2] == 0x45)) {
            joliet = true;
            jolietPresent = 1;
            CopyIdentifiers(chosen.data(), jolietIds);
        }
    }
    if (!joliet) chosen = pvd;
    volumeSpaceSize = ByteCursor(chosen.data(), kSector).Le32(vd::kSpaceSize);
    volumeLabel = joliet ? Ucs2BeToUtf8(chosen.data() + vd::kVolumeId, vd::kVolumeIdSize) : [&] {
        size_t n = 0;
        while (n < vd::kVolumeIdSize && chosen[vd::kVolumeId + n] != 0) ++n;
        return std::string(reinterpret_cast<const char*>(chosen.data() + vd::kVolumeId), n);
    }();
    std::array<uint8_t, vd::kRootRecordSize> chosenRoot{};
    TakeRootRecord(chosen.data(), chosenRoot);

    jolietVolume = static_cast<uint32_t>(jolietPresent);
    container = std::move(file);
    imagePath = path;
    MemBlock* descriptors = nullptr;
    if (allocator.ReserveRange(16, terminator - 16 + 1, false, &descriptors) != kOk) return kFailed;

    LoadContext ctx;
    ctx.control = this;
    ctx.imageSectors = imageSectors;
    ctx.directoryBudget = 2 * imageSectors + 64;
    struct Install {
        LoadContext* previous;
        explicit Install(LoadContext* c) : previous(t_context) { t_context = c; }
        ~Install() { t_context = previous; }
    } install(&ctx);

    root = std::make_unique<QuarnISONodeTree>(this);
    const bool rockRidge = DetectRockRidge(ctx, ByteCursor(primaryRoot.data(), primaryRoot.size()));
    rockRidgePresent = rockRidgeVolume = rockRidge ? 1 : 0;
    const auto& rootRecord = rockRidge ? primaryRoot : chosenRoot;
    Status s = root->LoadRecord(rootRecord.data(), rootRecord.size());
    if (s != kOk) return s;
    // Folders moved by Rock Ridge relocation go back to their places before the trees are compared
    // (the Joliet tree holds them there).
    if (rockRidge && relocationEntries != 0) ResolveRelocations(ctx, *root);
    if (rockRidge) TakeRootEntries(ctx, *root);
    // Entries present in only one of the primary and the Joliet tree.
    if (joliet) MatchOtherTree(ctx, *root, rockRidge ? chosenRoot.data() : primaryRoot.data(), rockRidge);
    root->name = volumeLabel;
    SetTypeText(*root);
    // What no directory lists but a save in place keeps (the bytes after the volume's end,
    // partitions), then a boot record at sector 17: the El Torito catalog and images (a bad one
    // only leaves the image without boot information; the open goes on).
    ReserveKeptAreas(*this);
    if (bootRecordSector == 17) ReadBootCatalog(*this);
    return kOk;
}

}  // namespace quarn
