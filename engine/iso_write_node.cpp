// The tree walk of a save: every folder writes its children, then its own directory extents
// (ISO 9660, and Joliet when the image has a Joliet volume), and fills its record in its
// parent's directory buffer; every file stores its data and fills its record.
//
// Directory record (both-endian fields are little-endian then big-endian):
//   0 length, 1 extended attribute length, 2 extent (8), 10 data length (8), 18 date (6),
//   24 GMT offset, 25 flags, 26 unit size, 27 gap, 28 volume sequence (4), 32 identifier
//   length n, 33 identifier, a pad byte when n is even, then the system use area.
#include "engine/iso_descriptors.h"
#include "engine/iso_node.h"
#include "engine/iso_save.h"
#include "engine/rock_ridge.h"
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

// The identifier length and bytes of the record's name part: 33 + n, plus a pad when n is even.
uint32_t BaseLength(size_t n) { return uint32_t(33 + n + ((n & 1) == 0 ? 1 : 0)); }

// Fills the fixed part of a directory record and its identifier; returns the length so far.
uint32_t PutRecord(uint8_t* r, uint32_t extent, uint32_t size, const QuarnISONodeObject& node, uint8_t flags,
                   const std::string& id, uint8_t extAttr = 0) {
    const size_t n = std::min<size_t>(id.size(), 222);
    const uint32_t length = BaseLength(n);
    std::memset(r, 0, length);
    r[0] = uint8_t(length);
    r[1] = extAttr;
    PutBoth32(r + 2, extent);
    PutBoth32(r + 10, size);
    std::memcpy(r + 18, node.recordingDate, 6);
    r[24] = uint8_t(node.gmtOffset);
    r[25] = flags;
    PutBoth16(r + 28, 1);
    r[32] = uint8_t(n);
    std::memcpy(r + 33, id.data(), n);
    return length;
}

// Appends a system use area to a record of `length` bytes and makes the length even.
uint32_t AppendSystemUse(uint8_t* r, uint32_t length, const std::string& area) {
    std::memcpy(r + length, area.data(), area.size());
    length += uint32_t(area.size());
    if (length & 1) r[length++] = 0;
    r[0] = uint8_t(length);
    return length;
}

// Source entries of a node with a Rock Ridge source record (read once per node: saving in
// place releases the node's continuation sectors right after).
Status CollectNodeEntries(QuarnISONodeObject& node, QuarnOuputControl& out, SourceEntries& src, bool& have) {
    have = false;
    if (node.rockRidgeRecord.empty()) return kOk;
    const SectorReader read = [&out](uint32_t sector, uint8_t* buffer) { return out.ReadSource(sector, 1, buffer); };
    if (const Status s = CollectSourceEntries(node.rockRidgeRecord, read, src); s != kOk) return s;
    have = true;
    if (out.InPlace() && !node.continuationBlocks.empty()) {
        for (MemBlock* b : node.continuationBlocks) out.control->allocator.Release(b);
        node.continuationBlocks.clear();
    }
    return kOk;
}

}  // namespace

std::string IsoIdentifier(const QuarnISONodeObject& node) {
    const bool level2 = node.control->isoLevel != 0;
    return CutUtf8(UpperCase(IsoName(&node)), level2 ? 32 : 12);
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
    const bool joliet = out.jolietPresent && jolietSlot != nullptr;

    DirectoryContext ctx;
    ctx.depth = isRoot ? 0 : parentCtx->depth + 1;

    // Rock Ridge entries of "." (and, below, of the folder's own record).
    SourceEntries src;
    bool haveSrc = false;
    std::string dotArea;
    const uint32_t dotBase = 34 + (isRoot ? uint32_t(rr::kSPLength) : 0);
    if (out.rockRidge) {
        if (const Status s = CollectNodeEntries(*this, out, src, haveSrc); s != kOk) return s;
        std::string area;
        if (const Status s = BuildSystemUse(*this, out, dotBase, false, 0, haveSrc ? &src : nullptr, area); s != kOk)
            return s;
        if (isRoot) dotArea = MakeSPEntry();
        dotArea += area;
    }
    uint32_t dotLength = 34 + uint32_t(dotArea.size());
    if (dotLength & 1) ++dotLength;
    ctx.dotSystemUseLength = dotLength - 34;
    const uint32_t dotdotLength = isRoot ? dotLength : 34 + parentCtx->dotSystemUseLength;

    // Path table records.
    const std::string isoId = IsoIdentifier(*this);
    PathTableRecord* isoPt = out.AppendPathTableRecord(out.isoPathTableLevels, ctx.depth, ctx.isoPathTableIndex);
    isoPt->identifier = isRoot ? std::string(2, '\0') : isoId;
    isoPt->parentIndex = uint16_t(isRoot ? 1 : parentCtx->isoPathTableIndex);
    PathTableRecord* jolPt = nullptr;
    std::string jolId;
    if (joliet) {
        jolId = JolietIdentifier(*this);
        jolPt = out.AppendPathTableRecord(out.jolietPathTableLevels, ctx.depth, ctx.jolietPathTableIndex);
        jolPt->identifier = isRoot ? std::string(2, '\0') : jolId;
        jolPt->parentIndex = uint16_t(isRoot ? 1 : parentCtx->jolietPathTableIndex);
    }

    out.PushDirectory(&ctx);

    // Children in name order (level 2: the names, level 1: the short names), files and
    // folders together, compared without regard to case.
    {
        const bool level2 = control->isoLevel != 0;
        std::vector<std::string> keys(children.size());
        for (size_t i = 0; i < children.size(); ++i) keys[i] = FoldCase(level2 ? children[i]->name : children[i]->shortName);
        std::vector<size_t> order(children.size());
        std::iota(order.begin(), order.end(), size_t{0});
        std::stable_sort(order.begin(), order.end(), [&keys](size_t a, size_t b) { return keys[a] < keys[b]; });
        std::vector<std::unique_ptr<QuarnISONodeObject>> sorted;
        sorted.reserve(children.size());
        for (size_t i : order) sorted.push_back(std::move(children[i]));
        children = std::move(sorted);
    }

    std::vector<uint8_t> isoBuf(kSector + kSlotSpare, 0);
    std::vector<uint8_t> jolBuf(joliet ? kSector + kSlotSpare : 0, 0);
    uint32_t isoSectors = 1, jolSectors = 1;
    uint32_t isoUsed = dotLength + dotdotLength;
    uint32_t jolUsed = 68;

    // The fit test: a record that would reach the end of the buffer's last sector moves to the
    // start of a new sector.
    auto fit = [](std::vector<uint8_t>& buf, uint32_t& sectors, uint32_t& used) {
        const uint32_t len = buf[used];
        if (used + len < sectors * kSector) {
            used += len;
            return;
        }
        buf.resize(size_t(sectors + 1) * kSector + kSlotSpare, 0);
        const uint32_t start = sectors * kSector;
        std::memmove(buf.data() + start, buf.data() + used, len);
        std::memset(buf.data() + used, 0, start - used);
        ++sectors;
        used = start + len;
    };

    Status status = kOk;
    for (auto& child : children) {
        status = child->WriteNode(out, isoBuf.data() + isoUsed, joliet ? jolBuf.data() + jolUsed : nullptr);
        if (status != kOk) break;
        fit(isoBuf, isoSectors, isoUsed);
        if (joliet) fit(jolBuf, jolSectors, jolUsed);
    }
    out.PopDirectory();
    if (status != kOk) return status;
    out.ReportItem(this);

    QuarnISOMemMgr& mgr = out.Allocator();
    if (out.InPlace() && extentBlock != nullptr) {
        const uint32_t old = extentBlock->length;
        if (control->allocator.Release(extentBlock) == kOk) control->ReserveSectors(-int64_t(old));
        extentBlock = nullptr;
        extent = 0;
        sectorCount = 0;
    }
    MemBlock* isoBlock = nullptr;
    MemBlock* jolBlock = nullptr;
    uint32_t isoExtent = 0, jolExtent = 0;
    auto fail = [&](Status s) {
        if (isoBlock != nullptr) mgr.Release(isoBlock);
        if (jolBlock != nullptr) mgr.Release(jolBlock);
        if (out.InPlace()) {
            extentBlock = nullptr;
            extent = 0;
            sectorCount = 0;
        }
        return s;
    };
    if (const Status s = mgr.AllocateSectors(isoSectors, &isoBlock, &isoExtent); s != kOk) return fail(s);
    if (out.InPlace() && !joliet) {
        extentBlock = isoBlock;
        extent = isoExtent;
        sectorCount = isoSectors;
        dataLength = isoSectors * kSector;
    }

    // "." (and for the root "..").
    uint8_t* dot = isoBuf.data();
    uint32_t dotLen = PutRecord(dot, isoExtent, isoSectors * kSector, *this, 2, std::string(1, '\0'));
    std::memcpy(dot + dotLen, dotArea.data(), dotArea.size());
    dot[0] = uint8_t(dotLength);
    if (isRoot) {
        std::memcpy(dot + dotLength, dot, dotLength);
        dot[dotLength + 33] = 1;
    } else {
        parentCtx->isoParentPositions.push_back(uint64_t(isoExtent) * kSector + dotLength);
    }
    isoPt->extent = isoExtent;

    if (joliet) {
        if (const Status s = mgr.AllocateSectors(jolSectors, &jolBlock, &jolExtent); s != kOk) return fail(s);
        if (out.InPlace()) {
            extentBlock = jolBlock;
            extent = jolExtent;
            sectorCount = jolSectors;
            dataLength = jolSectors * kSector;
        }
        uint8_t* jdot = jolBuf.data();
        std::memcpy(jdot, dot, 34);
        jdot[0] = 34;
        PutBoth32(jdot + 2, jolExtent);
        PutBoth32(jdot + 10, jolSectors * kSector);
        if (isRoot) {
            std::memcpy(jdot + 34, jdot, 34);
            jdot[34 + 33] = 1;
        } else {
            parentCtx->jolietParentPositions.push_back(uint64_t(jolExtent) * kSector + 34);
        }
        jolPt->extent = jolExtent;
    }

    if (out.WriteAt(isoBuf.data(), uint64_t(isoExtent) * kSector, uint64_t(isoSectors) * kSector) != kOk)
        return fail(kFailed);
    out.AddProgress(isoSectors);
    if (joliet) {
        if (out.WriteAt(jolBuf.data(), uint64_t(jolExtent) * kSector, uint64_t(jolSectors) * kSector) != kOk)
            return fail(kFailed);
        out.AddProgress(jolSectors);
    }

    // The children's ".." records are copies of this "." with the identifier 0x01.
    {
        std::vector<uint8_t> dotdot(dot, dot + dotLength);
        dotdot[33] = 1;
        for (uint64_t pos : ctx.isoParentPositions)
            if (out.WriteAt(dotdot.data(), pos, dotdot.size()) != kOk) return fail(kFailed);
        if (joliet) {
            std::vector<uint8_t> jdotdot(jolBuf.data(), jolBuf.data() + 34);
            jdotdot[33] = 1;
            for (uint64_t pos : ctx.jolietParentPositions)
                if (out.WriteAt(jdotdot.data(), pos, jdotdot.size()) != kOk) return fail(kFailed);
        }
    }

    // The folder's own records.
    const uint8_t recordFlags = uint8_t(2 | (flags & 1));
    if (isRoot) {
        PutRecord(isoSlot, isoExtent, isoSectors * kSector, *this, 2, std::string(1, '\0'));
        if (joliet) PutRecord(jolietSlot, jolExtent, jolSectors * kSector, *this, 2, std::string(1, '\0'));
        return kOk;
    }
    uint32_t len = PutRecord(isoSlot, isoExtent, isoSectors * kSector, *this, recordFlags, isoId);
    if (out.rockRidge) {
        std::string area;
        if (const Status s = BuildSystemUse(*this, out, len, true, 0, haveSrc ? &src : nullptr, area); s != kOk)
            return fail(s);
        len = AppendSystemUse(isoSlot, len, area);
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
    uint32_t recSize = 0;
    uint8_t extAttr = 0;
    LocalFile local;

    auto fail = [&](Status s) {
        out.ReportError(this, s);
        local.Close();
        if (block != nullptr) mgr.Release(block);
        return s;
    };

    if (IsLocal()) {
        out.ReportItem(this);
        if (local.Open(localPath, "rb")) {
            const int64_t size = local.Size();
            if (size < 0) return fail(kReadFailed);
            if (size >= int64_t{1} << 32) return fail(kFileTooLarge);
            recSize = uint32_t(size);
            uint32_t first = 0;
            if (control->singleAllocation && out.FindSameFile(localPath, first)) {
                recExtent = recSize != 0 ? first : 0;
            } else if (recSize != 0) {
                if (const Status s = mgr.AllocateBytes(recSize, &block, &recExtent); s != kOk) return fail(s);
                if (const Status s = out.CopyLocal(local, recSize, recExtent); s != kOk) return fail(s);
                if (control->singleAllocation) out.AddSameFile(localPath, recExtent);
            }
            local.Close();
        }
    } else {
        recSize = dataLength;
        extAttr = rawRecord[1];
        if (out.InPlace()) {
            recExtent = recSize != 0 ? extent : 0;
            out.AddProgress(sectorCount);
        } else {
            out.ReportItem(this);
            if (recSize != 0) {
                const uint32_t sectors = sectorCount != 0 ? sectorCount : SectorsOf(recSize);
                if (const Status s = mgr.AllocateSectors(sectors, &block, &recExtent); s != kOk) return fail(s);
                if (const Status s = out.CopySource(extent, sectors, recExtent); s != kOk) return fail(s);
            }
        }
    }

    const uint8_t recordFlags = uint8_t(flags & 1);
    uint32_t len = PutRecord(isoSlot, recExtent, recSize, *this, recordFlags, IsoIdentifier(*this), extAttr);
    if (out.rockRidge) {
        SourceEntries src;
        bool haveSrc = false;
        std::string area;
        Status s = CollectNodeEntries(*this, out, src, haveSrc);
        if (s == kOk) s = BuildSystemUse(*this, out, len, true, 0, haveSrc ? &src : nullptr, area);
        if (s != kOk) return fail(s);
        len = AppendSystemUse(isoSlot, len, area);
    }
    if (jolietSlot != nullptr && out.jolietPresent)
        PutRecord(jolietSlot, recExtent, recSize, *this, recordFlags, JolietIdentifier(*this), extAttr);
    return kOk;
}

}  // namespace quarn
