// Rock Ridge relocation (RRIP 4.1.5). ISO 9660 lets directories nest eight levels deep; tools
// that write deeper trees with Rock Ridge (genisoimage -R, xorriso with -rr_reloc_dir) move each
// folder that would be too deep into a relocation folder ("rr_moved") and leave three entries:
//   CL  in a zero-length file record at the folder's original place: the folder's extent
//   RE  in the moved folder's record in the relocation folder: "not really here"
//   PL  in the moved folder's ".." record: the original parent's extent
// Readers that know Rock Ridge (the Linux kernel, bsdtar, xorriso) show the original tree: the
// folder where its CL record is, no RE record, and no relocation folder once it is empty. The
// load does the same here, after the directory walk: each CL record is replaced by the folder it
// names, the relocation folders that this empties leave the tree. A save then writes the tree
// as it is shown (engine/rock_ridge.cpp drops CL, PL and RE from the entries it takes over).
//
// The folder a CL names is the RE folder loaded at that extent, else (a tool that lists the
// moved folder nowhere else) the directory at that extent, loaded there as any other folder.
// PL is not needed for that and not read: a PL that names another parent changes nothing.
//
// Bounds: every RE folder is put back at most once; the walk never enters an RE folder before
// its CL put it back, so a CL inside a moved folder cannot name the folder itself or one of its
// ancestors; a folder is put back only where its whole content stays within the load's depth
// limit; a directory loaded for a CL goes through the loader's own checks (inside the image, a
// directory whose "." names its extent, never an extent walked before, the shared read budget).
// A CL record that names nothing acceptable is left out of the tree (it holds no data).
#include "engine/iso_descriptors.h"
#include "engine/iso_load_context.h"
#include "engine/iso_node.h"
#include "engine/iso_records.h"
#include "engine/rock_ridge.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quarn {

namespace {

// The relocation entries of one record.
struct RelocationMarks {
    bool childLink = false;  // CL
    bool relocated = false;  // RE
    uint32_t target = 0;     // the CL's extent
};

// Walks the system use area of a record (and the continuation areas it leads to) for CL and RE.
RelocationMarks ScanRelocation(LoadContext& ctx, const RawRecord& raw) {
    RelocationMarks marks;
    if (raw.empty()) return marks;
    ByteCursor record(raw.data(), raw.size());
    const size_t start = dr::SystemUseStart(record.U8(dr::kNameLength));
    if (start >= record.size()) return marks;
    ByteCursor area = record.Sub(start, record.size() - start);
    std::array<uint8_t, kLoadSector> copy{};
    std::vector<uint64_t> seen;
    for (int areas = 0; areas < rr::kMaxSourceAreas; ++areas) {
        bool haveCe = false;
        uint32_t ceBlock = 0, ceOffset = 0, ceLength = 0;
        for (size_t pos = 0; area.Has(pos, susp::kHeader);) {
            const size_t len = area.U8(pos + susp::kLength);
            if (len < susp::kHeader || !area.Has(pos, len)) break;
            ByteCursor e = area.Sub(pos, len);
            const uint16_t sig = area.Sig(pos);
            if (sig == susp::Sig('C', 'L') && len >= 12 && !marks.childLink) {
                marks.childLink = true;
                marks.target = e.Le32(4);
            } else if (sig == susp::Sig('R', 'E')) {
                marks.relocated = true;
            } else if (sig == susp::Sig('C', 'E') && len >= susp::kCeSize) {
                haveCe = true;
                ceBlock = e.Le32(susp::kCeBlock);
                ceOffset = e.Le32(susp::kCeOffset);
                ceLength = e.Le32(susp::kCeLength);
            } else if (sig == susp::Sig('S', 'T')) {
                break;
            }
            pos += len;
        }
        if (!haveCe || ceOffset >= kLoadSector || ceLength > kLoadSector - ceOffset) break;
        const uint64_t key = (uint64_t{ceBlock} << 32) | ceOffset;
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) break;
        seen.push_back(key);
        const uint8_t* data = nullptr;
        if (ctx.ReadCached(ceBlock, &data) != kOk) break;
        std::memcpy(copy.data(), data + ceOffset, ceLength);
        area = ByteCursor(copy.data(), ceLength);
    }
    return marks;
}

}  // namespace

struct RelocationResolver {
    LoadContext& ctx;
    QuarnISONodeTree& root;
    std::unordered_map<uint32_t, QuarnISONodeTree*> moved;  // extent -> RE folder not put back yet
    std::unordered_set<const QuarnISONodeObject*> restored;
    std::vector<QuarnISONodeTree*> emptied;  // folders that lost a child to a put-back
    bool stopped = false;                    // a put-back failed: the walk ends

    // Every folder with an RE entry, by extent (the first one of an extent).
    void FindMoved() {
        std::vector<QuarnISONodeTree*> stack{&root};
        while (!stack.empty()) {
            QuarnISONodeTree* folder = stack.back();
            stack.pop_back();
            for (const auto& c : folder->children) {
                if (!c->IsFolder()) continue;
                auto* sub = static_cast<QuarnISONodeTree*>(c.get());
                if (sub->rockRidgeSource && sub->extent != 0 && ScanRelocation(ctx, sub->rawRecord).relocated)
                    moved.emplace(sub->extent, sub);
                stack.push_back(sub);
            }
        }
    }

    // Folder levels below `folder` (0: no subfolder); stops counting past `limit`.
    static int Height(const QuarnISONodeTree& folder, int limit) {
        int height = 0;
        std::vector<std::pair<const QuarnISONodeTree*, int>> stack{{&folder, 0}};
        while (!stack.empty() && height <= limit) {
            const auto [f, level] = stack.back();
            stack.pop_back();
            height = std::max(height, level);
            for (const auto& c : f->children)
                if (c->IsFolder()) stack.emplace_back(static_cast<const QuarnISONodeTree*>(c.get()), level + 1);
        }
        return height;
    }

    bool IsAncestor(const QuarnISONodeTree* candidate, const QuarnISONodeTree* folder) const {
        for (int steps = 0; folder != nullptr && steps <= 4 * kLoadMaxDepth; folder = folder->Parent(), ++steps)
            if (folder == candidate) return true;
        return false;
    }

    // Moves the RE folder at `target` into `folder` (at `depth`) in place of `placeholder`.
    bool PutBack(QuarnISONodeTree& folder, int depth, QuarnISONodeObject* placeholder, uint32_t target) {
        const auto it = moved.find(target);
        if (it == moved.end()) return false;
        QuarnISONodeTree* relocatedFolder = it->second;
        QuarnISONodeTree* from = relocatedFolder->Parent();
        if (from == nullptr || IsAncestor(relocatedFolder, &folder)) return false;
        if (depth + 1 + Height(*relocatedFolder, kLoadMaxDepth) >= kLoadMaxDepth) return false;
        std::unique_ptr<QuarnISONodeObject> owned = from->TakeChild(relocatedFolder);
        if (!owned) return false;
        moved.erase(it);
        std::unique_ptr<QuarnISONodeObject> link = folder.TakeChild(placeholder);
        // The name the original place gives (the RE record's own is the ISO 9660 name).
        if (link) owned->name = link->name;
        Drop(std::move(link));
        restored.insert(relocatedFolder);
        emptied.push_back(from);
        if (folder.InsertChildImpl(std::move(owned), true) == kOk) return true;
        // No room (the image is at the allocator's capacity): the folder and everything in it
        // are gone, moved folders and emptied folders among them. Nothing more is put back.
        moved.clear();
        emptied.clear();
        stopped = true;
        return true;
    }

    // Loads the directory at `target` into `folder` in place of `placeholder`: a CL that names a
    // folder listed nowhere else. The directory's "." record must be a directory record of that
    // extent; the loader's checks do the rest (an extent walked before is refused). The
    // placeholder leaves the folder in every case.
    bool LoadAt(QuarnISONodeTree& folder, int depth, QuarnISONodeObject* placeholder, uint32_t target) {
        // The placeholder's record (its name and attributes), to be made a directory record of
        // the extent.
        std::string record(reinterpret_cast<const char*>(placeholder->rawRecord.data()), placeholder->rawRecord.size());
        Drop(folder.TakeChild(placeholder));
        if (record.size() < dr::kMinLength) return false;
        if (target == 0 || target >= ctx.imageSectors || depth + 1 >= kLoadMaxDepth) return false;
        if (ctx.visitedFolders.count(target) != 0) return false;
        std::array<uint8_t, kLoadSector> sector{};
        if (ctx.control->ReadSectorsInto(target, 1, sector.data()) != kOk) return false;
        ByteCursor dot(sector.data(), sector.size());
        const size_t dotLength = dot.U8(dr::kLength);
        if (dotLength < dr::kMinLength || dot.U8(dr::kNameLength) != 1 || dot.U8(dr::kName) != 0 ||
            (dot.U8(dr::kFlags) & dr::kFlagDirectory) == 0 || dot.Both32(dr::kExtent) != target ||
            dot.U8(dr::kExtAttrLength) != 0 || dot.Both32(dr::kDataLength) == 0)
            return false;
        const uint32_t length = dot.Both32(dr::kDataLength);
        uint8_t* r = reinterpret_cast<uint8_t*>(record.data());
        r[dr::kFlags] = uint8_t(r[dr::kFlags] | dr::kFlagDirectory);
        r[dr::kExtAttrLength] = 0;
        isofield::PutBoth32(r + dr::kExtent, target);
        isofield::PutBoth32(r + dr::kDataLength, length);

        const int outerDepth = ctx.depth;
        std::shared_ptr<const void> store = std::move(ctx.recordStore);
        const uint8_t* storeBegin = ctx.storeBegin;
        const size_t storeSize = ctx.storeSize;
        ctx.depth = depth + 1;
        ctx.storeBegin = nullptr;
        ctx.storeSize = 0;
        const Status s = folder.MakeChild(
            true, [&](QuarnISONodeObject& child) { return child.LoadRecord(r, record.size()); }, nullptr, true);
        ctx.depth = outerDepth;
        ctx.recordStore = std::move(store);
        ctx.storeBegin = storeBegin;
        ctx.storeSize = storeSize;
        return s == kOk;
    }

    static void Drop(std::unique_ptr<QuarnISONodeObject> node) {
        if (!node) return;
        node->ReleaseData();
        node.reset();
    }

    // Top-down walk: CL records of each folder first, then its subfolders (RE folders not put
    // back are not entered).
    void Walk() {
        std::vector<std::pair<QuarnISONodeTree*, int>> stack{{&root, 0}};
        std::vector<std::pair<QuarnISONodeObject*, uint32_t>> links;
        while (!stack.empty() && !stopped) {
            const auto [folder, depth] = stack.back();
            stack.pop_back();
            links.clear();
            for (const auto& c : folder->children) {
                if (c->IsFolder() || c->dataLength != 0 || !c->rockRidgeSource) continue;
                const RelocationMarks marks = ScanRelocation(ctx, c->rawRecord);
                if (marks.childLink) links.emplace_back(c.get(), marks.target);
            }
            for (const auto& [placeholder, target] : links) {
                if (stopped) return;
                if (!PutBack(*folder, depth, placeholder, target)) LoadAt(*folder, depth, placeholder, target);
            }
            for (const auto& c : folder->children) {
                if (!c->IsFolder()) continue;
                auto* sub = static_cast<QuarnISONodeTree*>(c.get());
                const auto it = moved.find(sub->extent);
                if (it != moved.end() && it->second == sub) continue;  // reached through its CL only
                stack.emplace_back(sub, depth + 1);
            }
        }
    }

    // Folders that relocation emptied (the "rr_moved" folder) leave the tree.
    void DropEmptied() {
        std::unordered_set<QuarnISONodeTree*> done;
        for (QuarnISONodeTree* folder : emptied) {
            if (!done.insert(folder).second || folder == &root || !folder->children.empty()) continue;
            if (restored.count(folder) != 0) continue;  // a folder of the tree itself
            QuarnISONodeTree* parent = folder->Parent();
            if (parent == nullptr) continue;
            ctx.droppedRelocationFolders.emplace_back(parent, folder->name);
            Drop(parent->TakeChild(folder));
        }
    }
};

bool IsDroppedRelocationFolder(LoadContext& ctx, const QuarnISONodeTree& folder, const std::string& name,
                               const uint8_t* record, size_t length) {
    ByteCursor rec(record, length);
    if ((rec.U8(dr::kFlags) & dr::kFlagDirectory) == 0) return false;
    bool named = false;
    const std::string key = FoldName(name);
    for (const auto& [parent, dropped] : ctx.droppedRelocationFolders)
        if (parent == &folder && FoldName(dropped) == key) named = true;
    if (!named) return false;
    // Empty: one sector holding "." and ".." only.
    const uint32_t extent = rec.Both32(dr::kExtent) + rec.U8(dr::kExtAttrLength);
    if (rec.Both32(dr::kDataLength) > kLoadSector || extent >= ctx.imageSectors) return false;
    std::array<uint8_t, kLoadSector> sector{};
    if (ctx.control->ReadSectorsInto(extent, 1, sector.data()) != kOk) return false;
    size_t pos = 0;
    int records = 0;
    while (pos < std::min<size_t>(kLoadSector, rec.Both32(dr::kDataLength)) && sector[pos] != 0) {
        pos += sector[pos];
        ++records;
    }
    return records == 2;
}

void ResolveRelocations(LoadContext& ctx, QuarnISONodeTree& root) {
    RelocationResolver resolver{ctx, root, {}, {}, {}, false};
    resolver.FindMoved();
    resolver.Walk();
    resolver.DropEmptied();
}

}  // namespace quarn
