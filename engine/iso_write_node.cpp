// The tree walk of a save: every folder writes its children, then its own directory extents
// (ISO 9660, and Joliet when the image has a Joliet volume), and fills its record in its
// parent's directory buffer; every file stores its data and fills its record.
//
// Directory records are filled at the offsets of engine/iso_records.h (dr::): the fixed part,
// the identifier, a pad byte when its length is even, then the system use area.
#include "engine/iso_descriptors.h"
#include "engine/iso_node.h"
#include "engine/iso_node_sizes.h"
#include "engine/iso_records.h"
#include "engine/iso_save.h"
#include "engine/rock_ridge.h"
#include "engine/save_prefetch.h"
#include "engine/zisofs.h"
#include "platform/local_file.h"
#include "platform/text.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

namespace quarn {

using namespace isofield;

namespace {

constexpr uint32_t kSector = 2048;
constexpr uint32_t kSlotSpare = 288;       // room for one record past the used end
constexpr size_t kMaxJolietChars = 103;    // longest Joliet identifier written (206 bytes)

// Longest prefix of `text` of at most `bytes` bytes that does not cut a UTF-8 character.
std::string CutUtf8(const std::string& text, size_t bytes) {
    if (text.size() <= bytes) return text;
    size_t n = bytes;
    while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) --n;
    return text.substr(0, n);
}

uint32_t SectorsOf(uint64_t bytes) { return uint32_t((bytes + kSector - 1) / kSector); }

// The identifier length and bytes of the record's name part: dr::kName + n, plus a pad when n is even.
uint32_t BaseLength(size_t n) { return uint32_t(dr::kName + n + ((n & 1) == 0 ? 1 : 0)); }

// Fills the fixed part of a directory record and its identifier; returns the length so far.
uint32_t PutRecord(uint8_t* r, uint32_t extent, uint32_t size, const QuarnISONodeObject& node, uint8_t flags,
                   const std::string& id, uint8_t extAttr = 0) {
    const size_t n = std::min<size_t>(id.size(), 222);
    const uint32_t length = BaseLength(n);
    std::memset(r, 0, length);
    r[dr::kLength] = uint8_t(length);
    r[dr::kExtAttrLength] = extAttr;
    PutBoth32(r + dr::kExtent, extent);
    PutBoth32(r + dr::kDataLength, size);
    std::memcpy(r + dr::kDate, node.recordingDate, dr::kGmtOffset - dr::kDate);
    r[dr::kGmtOffset] = uint8_t(node.gmtOffset);
    r[dr::kFlags] = flags;
    PutBoth16(r + dr::kVolumeSequence, 1);
    r[dr::kNameLength] = uint8_t(n);
    std::memcpy(r + dr::kName, id.data(), n);
    return length;
}

// Appends a system use area to a record of `length` bytes and makes the length even.
uint32_t AppendSystemUse(uint8_t* r, uint32_t length, const std::string& area) {
    std::memcpy(r + length, area.data(), area.size());
    length += uint32_t(area.size());
    if (length & 1) r[length++] = 0;
    r[dr::kLength] = uint8_t(length);
    return length;
}

// Source entries of a node with a Rock Ridge source record, read once per save and kept in
// the output control (saving in place releases the node's continuation sectors right after).
Status SourceOf(QuarnISONodeObject& node, QuarnOuputControl& out, const SourceEntries*& src) {
    src = nullptr;
    if (!node.rockRidgeSource) return kOk;
    auto it = out.sourceEntries.find(&node);
    if (it == out.sourceEntries.end()) {
        const SectorReader read = [&out](uint32_t sector, uint8_t* buffer) { return out.ReadSource(sector, 1, buffer); };
        SourceEntries collected;
        if (const Status s = CollectSourceEntries(node.RockRidgeRecord(), read, collected); s != kOk) return s;
        it = out.sourceEntries.emplace(&node, std::move(collected)).first;
        if (out.InPlace() && !node.continuationBlocks.empty()) {
            for (MemBlock* b : node.continuationBlocks) out.control->allocator.Release(b);
            node.continuationBlocks.clear();
        }
    }
    src = &it->second;
    return kOk;
}

// The fit test: a record that would reach the end of the directory's last sector starts a
// new sector.
void FitRecord(uint32_t len, uint32_t& sectors, uint32_t& used) {
    if (used + len < sectors * kSector) {
        used += len;
        return;
    }
    used = sectors * kSector + len;
    ++sectors;
}

// Counts the continuation sectors a directory's records need (the plan runs the same
// placements as the walk, into a cursor that writes nothing).
class CountingSink : public ContinuationSink {
public:
    uint32_t sectors = 0;
    Status AllocateContinuationSector(uint32_t& sector) override {
        sector = ++sectors;  // any nonzero number
        return kOk;
    }
    Status WriteContinuationSector(uint32_t, const uint8_t*) override { return kOk; }
};

// Length of the folder's "." record (the root's with its SP entry), placing its entries.
Status PlanDotLength(QuarnOuputControl& out, QuarnISONodeObject& folder, bool isRoot, const SourceEntries* src,
                     ContinuationCursor& cursor, CountingSink& sink, uint32_t& len) {
    len = dr::kMinLength;
    if (!out.rockRidge) return kOk;
    const uint32_t base = dr::kMinLength + (isRoot ? uint32_t(RootPrefixEntries().size()) : 0);
    std::string area;
    if (const Status s = PlaceSystemUse(SystemUseEntries(folder, false, src), base, 0, cursor, sink, area); s != kOk)
        return s;
    len = base + uint32_t(area.size());
    len += len & 1;
    return kOk;
}

// Length of a node's ISO record in its parent's directory, placing its entries.
Status PlanRecordLength(QuarnOuputControl& out, QuarnISONodeObject& node, ContinuationCursor& cursor,
                        CountingSink& sink, uint32_t& len) {
    len = BaseLength(IsoIdentifier(node).size());
    if (!out.rockRidge) return kOk;
    const SourceEntries* src = nullptr;
    if (const Status s = SourceOf(node, out, src); s != kOk) return s;
    std::string area;
    if (const Status s = PlaceSystemUse(SystemUseEntries(node, true, src), len, 0, cursor, sink, area); s != kOk)
        return s;
    len += uint32_t(area.size());
    len += len & 1;
    return kOk;
}

void SortChildren(QuarnISONodeTree& folder) {
    auto& children = folder.children;
    const bool level2 = folder.control->isoLevel != 0;
    std::vector<std::string> keys(children.size());
    for (size_t i = 0; i < children.size(); ++i) keys[i] = FoldCase(level2 ? children[i]->name : children[i]->ShortName());
    std::vector<size_t> order(children.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&keys](size_t a, size_t b) { return keys[a] < keys[b]; });
    std::vector<std::unique_ptr<QuarnISONodeObject>> sorted;
    sorted.reserve(children.size());
    for (size_t i : order) sorted.push_back(std::move(children[i]));
    children = std::move(sorted);
}

// The trees a child of a folder is written into (the folder being in the trees `parentIso` and
// `parentJoliet`): those of the folder that hold the child. Without a Joliet tree in this save,
// Joliet-only entries go to the primary tree; an entry that would end up in no tree (a copy of
// a Joliet-only entry placed into a folder hidden from Joliet) goes where its folder is.
void TreesOf(const QuarnOuputControl& out, const QuarnISONodeObject& child, bool parentIso, bool parentJoliet,
             bool& iso, bool& joliet) {
    iso = parentIso && (child.InPrimaryTree() || !out.jolietPresent);
    joliet = parentJoliet && out.jolietPresent && child.InJolietTree();
    if (!iso && !joliet) {
        iso = parentIso;
        joliet = parentJoliet && out.jolietPresent;
    }
}

// Plans `folder`, which is written into the primary tree when `iso` and into the Joliet tree
// when `joliet`; a directory of a tree the folder is not in gets no sectors.
Status PlanFolder(QuarnOuputControl& out, QuarnISONodeTree& folder, bool isRoot, uint32_t parentDotLength,
                  std::vector<QuarnISONodeTree*>& order, bool iso, bool joliet) {
    order.push_back(&folder);
    SortChildren(folder);
    const SourceEntries* src = nullptr;
    if (out.rockRidge && iso) {
        if (const Status s = SourceOf(folder, out, src); s != kOk) return s;
    }
    ContinuationCursor cursor;
    CountingSink sink;
    uint32_t dot = dr::kMinLength;
    if (iso) {
        if (const Status s = PlanDotLength(out, folder, isRoot, src, cursor, sink, dot); s != kOk) return s;
    }
    uint32_t isoUsed = dot + (isRoot ? dot : parentDotLength);
    uint32_t jolUsed = 68;
    DirectoryPlan plan;
    if (!iso) plan.isoSectors = 0;
    if (!joliet || !out.jolietPresent) plan.jolietSectors = 0;
    // Subfolders are planned after this folder's own records, so that the walk's order of
    // placements (".", then every child's record) is what the counting cursor sees.
    for (auto& child : folder.children) {
        bool childIso = false, childJoliet = false;
        TreesOf(out, *child, iso, joliet, childIso, childJoliet);
        // A file of 4 GiB and more has one record per extent (see WriteExtentRecords).
        const uint32_t records = child->IsFolder() ? 1 : node_sizes::ExtentCount(child->dataLength);
        if (childIso) {
            uint32_t len = 0;
            if (const Status s = PlanRecordLength(out, *child, cursor, sink, len); s != kOk) return s;
            for (uint32_t k = 0; k < records; ++k) FitRecord(len, plan.isoSectors, isoUsed);
        }
        if (childJoliet) {
            const uint32_t len = BaseLength(JolietIdentifier(*child).size());
            for (uint32_t k = 0; k < records; ++k) FitRecord(len, plan.jolietSectors, jolUsed);
        }
    }
    plan.continuationSectors = sink.sectors;
    out.directoryPlans[&folder] = plan;
    for (auto& child : folder.children) {
        if (!child->IsFolder()) continue;
        bool childIso = false, childJoliet = false;
        TreesOf(out, *child, iso, joliet, childIso, childJoliet);
        if (const Status s =
                PlanFolder(out, static_cast<QuarnISONodeTree&>(*child), false, dot, order, childIso, childJoliet);
            s != kOk)
            return s;
    }
    return kOk;
}

// The lowest free run of `n` sectors (directories go as early in the image as they can).
Status AllocateLowest(QuarnISOMemMgr& mgr, uint32_t n, MemBlock** block, uint32_t* first) {
    for (const MemBlock& b : mgr.FreeBlocks()) {
        if (b.length >= n) {
            *first = b.start;
            return mgr.ReserveRange(b.start, n, true, block);
        }
    }
    return kNoSpace;
}

}  // namespace

Status PlanDirectories(QuarnOuputControl& out) {
    QuarnISOControl& c = *out.control;
    std::vector<QuarnISONodeTree*> order;
    if (const Status s = PlanFolder(out, *c.root, true, 0, order, true, out.jolietPresent); s != kOk) return s;
    QuarnISOMemMgr& mgr = out.Allocator();
    if (out.InPlace()) {
        // The extents of an earlier save are given back first.
        for (QuarnISONodeTree* folder : order) {
            if (folder->extentBlock == nullptr) continue;
            const uint32_t old = folder->extentBlock->length;
            if (c.allocator.Release(folder->extentBlock) == kOk) c.ReserveSectors(-int64_t(old));
            folder->extentBlock = nullptr;
            folder->extent = 0;
            folder->sectorCount = 0;
        }
    }
    for (QuarnISONodeTree* folder : order) {
        DirectoryPlan& plan = out.directoryPlans[folder];
        const uint32_t isoRun = plan.isoSectors + plan.continuationSectors;
        if (isoRun != 0) {
            if (const Status s = AllocateLowest(mgr, isoRun, &plan.isoBlock, &plan.isoExtent); s != kOk) return s;
        }
        if (out.jolietPresent && plan.jolietSectors != 0) {
            if (const Status s = AllocateLowest(mgr, plan.jolietSectors, &plan.jolietBlock, &plan.jolietExtent); s != kOk)
                return s;
        }
        if (out.InPlace()) {
            // The folder remembers its extent (the Joliet one when it has a Joliet directory).
            const bool j = out.jolietPresent && plan.jolietSectors != 0;
            folder->extentBlock = j ? plan.jolietBlock : plan.isoBlock;
            folder->extent = j ? plan.jolietExtent : plan.isoExtent;
            folder->sectorCount = j ? plan.jolietSectors : plan.isoSectors;
            folder->dataLength = folder->sectorCount * kSector;
        }
    }
    return kOk;
}

std::vector<const QuarnISONodeObject*> LocalFilesInWalkOrder(const QuarnISONodeTree& root, uint64_t maxBytes) {
    std::vector<const QuarnISONodeObject*> out;
    std::vector<std::pair<const QuarnISONodeTree*, size_t>> stack{{&root, 0}};
    while (!stack.empty()) {
        auto& [folder, next] = stack.back();
        if (next == folder->children.size()) {
            stack.pop_back();
            continue;
        }
        const QuarnISONodeObject* child = folder->children[next++].get();
        if (child->IsFolder()) {
            stack.emplace_back(static_cast<const QuarnISONodeTree*>(child), 0);
        } else if (child->IsLocal() && !child->name.empty() && child->dataLength <= maxBytes) {
            out.push_back(child);
        }
    }
    return out;
}

void ReleaseDirectoryPlans(QuarnOuputControl& out) {
    QuarnISOMemMgr& mgr = out.Allocator();
    for (auto& [node, plan] : out.directoryPlans) {
        if (plan.isoBlock != nullptr) mgr.Release(plan.isoBlock);
        if (plan.jolietBlock != nullptr) mgr.Release(plan.jolietBlock);
        plan.isoBlock = plan.jolietBlock = nullptr;
        if (out.InPlace()) {
            auto* folder = const_cast<QuarnISONodeObject*>(node);
            folder->extentBlock = nullptr;
            folder->extent = 0;
            folder->sectorCount = 0;
        }
    }
}

std::string IsoIdentifier(const QuarnISONodeObject& node) {
    const bool level2 = node.control->isoLevel != 0;
    std::string id = CutUtf8(UpperCase(IsoName(&node)), level2 ? 32 : 12);
    // ';' separates an ISO 9660 identifier from its version: a Rock Ridge name may hold one
    // ("notes;old"), its ISO 9660 identifier may not.
    std::replace(id.begin(), id.end(), ';', '_');
    // A file identifier holds the separator between name and extension also when the extension
    // is empty (ECMA-119 7.5.1), and then the version too: "README.;1", which every reader
    // shows as "README" (a bare trailing "." would be kept by some, as a name of its own).
    // Identifiers with an extension are written without a version, as always.
    if (!node.IsFolder() && id.find('.') == std::string::npos) id += ".;1";
    return id;
}

std::string JolietIdentifier(const QuarnISONodeObject& node) {
    std::string ucs = Utf8ToUcs2Be(node.name);
    if (ucs.size() > kMaxJolietChars * 2) ucs.resize(kMaxJolietChars * 2);
    return ucs;
}

Status QuarnISONodeObject::WriteNode(QuarnOuputControl&, uint8_t*, uint8_t*) { return kFailed; }

// ---- folders ----------------------------------------------------------------------------------

Status QuarnISONodeTree::WriteNode(QuarnOuputControl& out, uint8_t* isoSlot, uint8_t* jolietSlot) {
    if (name.empty()) return kBadName;
    const bool isRoot = control->root.get() == this;
    DirectoryContext* parentCtx = out.TopDirectory();
    if (!isRoot && parentCtx == nullptr) return kNoParentContext;
    // The trees the folder is written into: its parent passes a slot for each.
    const bool iso = isoSlot != nullptr;
    const bool joliet = out.jolietPresent && jolietSlot != nullptr;
    const auto planIt = out.directoryPlans.find(this);
    if (planIt == out.directoryPlans.end()) return kFailed;  // not planned: a tree changed during the save
    const DirectoryPlan& plan = planIt->second;
    if ((plan.isoSectors != 0) != iso || (plan.jolietSectors != 0) != joliet) return kFailed;  // not as planned

    DirectoryContext ctx;
    ctx.depth = isRoot ? 0 : parentCtx->depth + 1;
    ctx.nextContinuationSector = plan.isoExtent + plan.isoSectors;
    ctx.continuationEnd = ctx.nextContinuationSector + plan.continuationSectors;

    // Rock Ridge entries of "." (SP first in the root).
    out.placing = &ctx;
    const SourceEntries* src = nullptr;
    std::string dotArea;
    const std::string prefix = isRoot ? RootPrefixEntries() : std::string();
    const uint32_t dotBase = dr::kMinLength + uint32_t(prefix.size());
    if (out.rockRidge && iso) {
        if (const Status s = SourceOf(*this, out, src); s != kOk) return s;
        std::string area;
        if (const Status s = BuildSystemUse(*this, out, dotBase, false, 0, src, area); s != kOk) return s;
        dotArea = prefix + area;
    }
    uint32_t dotLength = dr::kMinLength + uint32_t(dotArea.size());
    if (dotLength & 1) ++dotLength;
    ctx.dotSystemUseLength = dotLength - dr::kMinLength;
    const uint32_t dotdotLength = isRoot ? dotLength : dr::kMinLength + parentCtx->dotSystemUseLength;

    // Path table records.
    const std::string isoId = iso ? IsoIdentifier(*this) : std::string();
    if (iso) {
        PathTableRecord* isoPt = out.AppendPathTableRecord(out.isoPathTableLevels, ctx.depth, ctx.isoPathTableIndex);
        isoPt->identifier = isRoot ? std::string(2, '\0') : isoId;
        isoPt->parentIndex = uint16_t(isRoot ? 1 : parentCtx->isoPathTableIndex);
        isoPt->extent = plan.isoExtent;
    }
    std::string jolId;
    if (joliet) {
        jolId = JolietIdentifier(*this);
        PathTableRecord* jolPt = out.AppendPathTableRecord(out.jolietPathTableLevels, ctx.depth, ctx.jolietPathTableIndex);
        jolPt->identifier = isRoot ? std::string(2, '\0') : jolId;
        jolPt->parentIndex = uint16_t(isRoot ? 1 : parentCtx->jolietPathTableIndex);
        jolPt->extent = plan.jolietExtent;
    }

    // The children (already in name order), each writing its records into the buffers.
    out.PushDirectory(&ctx);
    std::vector<uint8_t> isoBuf(iso ? kSector + kSlotSpare : 0, 0);
    std::vector<uint8_t> jolBuf(joliet ? kSector + kSlotSpare : 0, 0);
    uint32_t isoSectors = 1, jolSectors = 1;
    uint32_t isoUsed = dotLength + dotdotLength;
    uint32_t jolUsed = 68;
    auto fit = [](std::vector<uint8_t>& buf, uint32_t& sectors, uint32_t& used) {
        const uint32_t len = buf[used];
        const uint32_t from = used;
        FitRecord(len, sectors, used);
        if (used != from + len) {  // moved to the start of a new sector
            buf.resize(size_t(sectors) * kSector + kSlotSpare, 0);
            const uint32_t start = used - len;
            std::memmove(buf.data() + start, buf.data() + from, len);
            std::memset(buf.data() + from, 0, start - from);
        }
    };
    // A file of 4 GiB and more (ISO 9660 level 3): its data is one run of sectors, recorded
    // as consecutive records of one identifier, each extent kMaxExtentBytes long but the last,
    // every record but the last with the multi-extent flag. The file's WriteNode filled the
    // first record (its first extent, the flag set); the others are copies of it (Rock Ridge
    // entries included: a reader may take any of them for the file) with their own extent and
    // length, each placed by the sector rule.
    auto extents = [&fit](std::vector<uint8_t>& buf, uint32_t& sectors, uint32_t& used, uint32_t len, uint64_t total) {
        using node_sizes::kMaxExtentBytes;
        const uint32_t count = node_sizes::ExtentCount(total);
        uint32_t start = used - len;
        const uint8_t* first = buf.data() + start + dr::kExtent;
        const uint32_t extent0 = uint32_t(first[0]) | uint32_t(first[1]) << 8 | uint32_t(first[2]) << 16 |
                                 uint32_t(first[3]) << 24;
        for (uint32_t k = 1; k < count; ++k) {
            uint8_t* r = buf.data() + used;
            std::memcpy(r, buf.data() + start, len);
            const bool last = k + 1 == count;
            PutBoth32(r + dr::kExtent, extent0 + uint32_t(k * (kMaxExtentBytes / kSector)));
            PutBoth32(r + dr::kDataLength, uint32_t(last ? total - k * kMaxExtentBytes : kMaxExtentBytes));
            r[dr::kFlags] = uint8_t(last ? r[dr::kFlags] & ~dr::kFlagMultiExtent : r[dr::kFlags] | dr::kFlagMultiExtent);
            fit(buf, sectors, used);
            start = used - len;
        }
    };
    Status status = kOk;
    for (auto& child : children) {
        bool childIso = false, childJoliet = false;
        TreesOf(out, *child, iso, joliet, childIso, childJoliet);
        status = child->WriteNode(out, childIso ? isoBuf.data() + isoUsed : nullptr,
                                  childJoliet ? jolBuf.data() + jolUsed : nullptr);
        if (status != kOk) break;
        const bool multi = !child->IsFolder() && node_sizes::ExtentCount(child->dataLength) > 1;
        if (childIso) {
            const uint32_t len = isoBuf[isoUsed];
            fit(isoBuf, isoSectors, isoUsed);
            if (multi) extents(isoBuf, isoSectors, isoUsed, len, child->dataLength);
        }
        if (childJoliet) {
            const uint32_t len = jolBuf[jolUsed];
            fit(jolBuf, jolSectors, jolUsed);
            if (multi) extents(jolBuf, jolSectors, jolUsed, len, child->dataLength);
        }
        out.placing = &ctx;
    }
    out.PopDirectory();
    out.placing = parentCtx;
    if (status != kOk) return status;
    if (const Status s = FlushContinuation(ctx.continuation, out); s != kOk) return s;
    if (ctx.nextContinuationSector != ctx.continuationEnd) return kFailed;  // the walk left its plan
    out.ReportItem(this);
    if ((iso && isoSectors != plan.isoSectors) || (joliet && jolSectors != plan.jolietSectors)) return kFailed;
    const uint32_t isoExtent = plan.isoExtent;
    const uint32_t jolExtent = plan.jolietExtent;

    // "." (and for the root "..", a copy with the identifier 0x01).
    uint8_t* dot = isoBuf.data();
    if (iso) {
        PutRecord(dot, isoExtent, isoSectors * kSector, *this, 2, std::string(1, '\0'));
        std::memcpy(dot + dr::kMinLength, dotArea.data(), dotArea.size());
        dot[dr::kLength] = uint8_t(dotLength);
        if (isRoot) {
            std::memcpy(dot + dotLength, dot, dotLength);
            dot[dotLength + dr::kName] = 1;
        } else {
            parentCtx->isoParentPositions.push_back(uint64_t(isoExtent) * kSector + dotLength);
        }
    }
    if (joliet) {
        uint8_t* jdot = jolBuf.data();
        PutRecord(jdot, jolExtent, jolSectors * kSector, *this, 2, std::string(1, '\0'));
        if (isRoot) {
            std::memcpy(jdot + dr::kMinLength, jdot, dr::kMinLength);
            jdot[dr::kMinLength + dr::kName] = 1;
        } else {
            parentCtx->jolietParentPositions.push_back(uint64_t(jolExtent) * kSector + dr::kMinLength);
        }
    }

    // The children's ".." records (in their extents, already written) are copies of this "."
    // with the identifier 0x01.
    if (iso) {
        std::vector<uint8_t> dotdot(dot, dot + dotLength);
        dotdot[dr::kName] = 1;
        for (uint64_t pos : ctx.isoParentPositions)
            if (out.WriteDirectory(dotdot.data(), pos, dotdot.size()) != kOk) return kFailed;
    }
    if (joliet) {
        std::vector<uint8_t> jdotdot(jolBuf.data(), jolBuf.data() + dr::kMinLength);
        jdotdot[dr::kName] = 1;
        for (uint64_t pos : ctx.jolietParentPositions)
            if (out.WriteDirectory(jdotdot.data(), pos, jdotdot.size()) != kOk) return kFailed;
    }
    if (iso) {
        if (out.WriteDirectory(isoBuf.data(), uint64_t(isoExtent) * kSector, uint64_t(isoSectors) * kSector) != kOk)
            return kFailed;
        out.AddProgress(isoSectors);
    }
    if (joliet) {
        if (out.WriteDirectory(jolBuf.data(), uint64_t(jolExtent) * kSector, uint64_t(jolSectors) * kSector) != kOk)
            return kFailed;
        out.AddProgress(jolSectors);
    }

    // The folder's own records.
    const uint8_t recordFlags = uint8_t(2 | (flags & 1));
    if (isRoot) {
        PutRecord(isoSlot, isoExtent, isoSectors * kSector, *this, 2, std::string(1, '\0'));
        if (joliet) PutRecord(jolietSlot, jolExtent, jolSectors * kSector, *this, 2, std::string(1, '\0'));
        return kOk;
    }
    if (iso) {
        uint32_t len = PutRecord(isoSlot, isoExtent, isoSectors * kSector, *this, recordFlags, isoId);
        if (out.rockRidge) {
            std::string area;
            if (const Status s = BuildSystemUse(*this, out, len, true, 0, src, area); s != kOk) return s;
            AppendSystemUse(isoSlot, len, area);
        }
    }
    if (joliet) PutRecord(jolietSlot, jolExtent, jolSectors * kSector, *this, recordFlags, jolId);
    return kOk;
}

// ---- files ------------------------------------------------------------------------------------

Status QuarnISONodeFile::WriteNode(QuarnOuputControl& out, uint8_t* isoSlot, uint8_t* jolietSlot) {
    if (name.empty()) return kBadName;
    QuarnISOMemMgr& mgr = out.Allocator();
    MemBlock* block = nullptr;
    uint32_t recExtent = 0;
    uint64_t recSize = 0;
    const uint8_t extAttr = IsLocal() ? 0 : rawRecord[dr::kExtAttrLength];
    LocalFile local;

    auto fail = [&](Status s) {
        out.ReportError(this, s);
        local.Close();
        if (block != nullptr) mgr.Release(block);
        return s;
    };

    // The Rock Ridge entries are placed first, so that a continuation area of the record lies
    // before the file's data.
    std::string area;
    const bool iso = isoSlot != nullptr;  // null: the file is not in the primary tree
    const std::string isoId = iso ? IsoIdentifier(*this) : std::string();
    const uint32_t base = BaseLength(isoId.size());
    if (out.rockRidge && iso) {
        out.placing = out.TopDirectory();
        const SourceEntries* src = nullptr;
        Status s = SourceOf(*this, out, src);
        if (s == kOk) s = BuildSystemUse(*this, out, base, true, 0, src, area);
        if (s != kOk) return fail(s);
    }

    LocalFilePrefetcher::Item ahead;
    const bool prefetched = IsLocal() && out.prefetcher != nullptr && dataLength <= LocalFilePrefetcher::kMaxFileBytes &&
                            out.prefetcher->Take(this, ahead) && ahead.state != LocalFilePrefetcher::State::kNotRead;
    if (prefetched) {
        // Read ahead: the same outcomes as below.
        out.ReportItem(this);
        if (ahead.state == LocalFilePrefetcher::State::kShortRead) return fail(kReadFailed);
        if (ahead.state == LocalFilePrefetcher::State::kRead) {
            recSize = uint32_t(ahead.data.size());
            uint32_t first = 0;
            if (control->singleAllocation && out.FindSameFile(localPath, first)) {
                recExtent = recSize != 0 ? first : 0;
            } else if (recSize != 0) {
                if (const Status s = out.AllocateFileData(recSize, &block, &recExtent); s != kOk) return fail(s);
                if (const Status s = out.WriteFileData(ahead.data, recExtent); s != kOk) return fail(s);
                if (control->singleAllocation) out.AddSameFile(localPath, recExtent);
            }
        }
    } else if (IsLocal()) {
        out.ReportItem(this);
        if (local.Open(localPath, "rb")) {
            const int64_t size = local.Size();
            if (size < 0) return fail(kReadFailed);
            if (uint64_t(size) >= node_sizes::kMaxFileBytes) return fail(kFileTooLarge);
            // A file of several extents has as many records as planned: one that changed its
            // size across an extent since it was added cannot be written as planned.
            if (node_sizes::ExtentCount(uint64_t(size)) != node_sizes::ExtentCount(dataLength) ||
                (node_sizes::ExtentCount(dataLength) > 1 && uint64_t(size) != dataLength))
                return fail(kReadFailed);
            recSize = uint64_t(size);
            uint32_t first = 0;
            if (control->singleAllocation && out.FindSameFile(localPath, first)) {
                recExtent = recSize != 0 ? first : 0;
            } else if (recSize != 0) {
                if (const Status s = out.AllocateFileData(recSize, &block, &recExtent); s != kOk) return fail(s);
                if (const Status s = out.CopyLocal(local, recSize, recExtent); s != kOk) return fail(s);
                if (control->singleAllocation) out.AddSameFile(localPath, recExtent);
            }
            local.Close();
        } else if (node_sizes::ExtentCount(dataLength) > 1) {
            return fail(kReadFailed);  // its records are planned as a run: no empty file instead
        }
    } else if (IsZisofs(*this) && !(out.rockRidge && iso)) {
        // No Rock Ridge record to carry its ZF entry: a zisofs file is written decompressed.
        out.ReportItem(this);
        const SourceEntries* src = nullptr;
        if (const Status s = SourceOf(*this, out, src); s != kOk) return fail(s);
        recSize = dataLength;
        if (recSize != 0) {
            if (const Status s = out.AllocateFileData(recSize, &block, &recExtent); s != kOk) return fail(s);
            if (const Status s = WriteZisofsExpanded(out, *this, src, recExtent); s != kOk) return fail(s);
        }
    } else {
        recSize = StoredLength(*this);  // a zisofs file stays compressed
        if (out.InPlace()) {
            recExtent = recSize != 0 ? extent : 0;
            out.AddProgress(sectorCount);
        } else {
            out.ReportItem(this);
            if (recSize != 0) {
                const uint32_t sectors = sectorCount != 0 ? sectorCount : SectorsOf(recSize);
                if (const Status s = out.AllocateFileData(uint64_t(sectors) * kSector, &block, &recExtent); s != kOk) return fail(s);
                if (const Status s = out.CopySource(extent, sectors, recExtent); s != kOk) return fail(s);
            }
        }
    }

    // A file of several extents: this is the first record, the folder adds the others.
    const bool multi = node_sizes::ExtentCount(recSize) > 1;
    const uint8_t recordFlags = uint8_t((flags & 1) | (multi ? dr::kFlagMultiExtent : 0));
    const uint32_t firstSize = uint32_t(multi ? node_sizes::kMaxExtentBytes : recSize);
    if (iso) {
        const uint32_t len = PutRecord(isoSlot, recExtent, firstSize, *this, recordFlags, isoId, extAttr);
        if (out.rockRidge) AppendSystemUse(isoSlot, len, area);
    }
    if (jolietSlot != nullptr && out.jolietPresent)
        PutRecord(jolietSlot, recExtent, firstSize, *this, recordFlags, JolietIdentifier(*this), extAttr);
    return kOk;
}

}  // namespace quarn
