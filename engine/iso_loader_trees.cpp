// Entries present in only one of an image's two trees. An image with a Joliet volume has two
// directory trees over the same file data: the primary one (ISO 9660 names, with Rock Ridge
// names when present) and the Joliet one. Tools can leave an entry out of either (xorriso's
// "-hide iso_rr" and "-hide joliet"). The load takes one tree; this walk reads the other one
// beside it and compares them folder by folder, so that a save writes every entry into the trees
// that held it and nothing else.
//
// The walk is cheap next to the load: the other tree's directories are read and their records
// looked at, no node is made for an entry both trees hold. Files are matched by extent and size
// (first the child at the same position, then a sorted index of the folder), folders and empty
// files by a loose form of their names (case folded, characters Joliet or ISO 9660 cannot hold
// taken as equal, Joliet names cut at 64 characters matching the longer name).
//
// Bounds: the same depth limit and directory-read budget as the load, every folder of the other
// tree compared at most once; a folder that cannot be read leaves its entries as they are.
#include "engine/iso_load_context.h"
#include "engine/iso_multi_extent.h"
#include "engine/iso_node.h"
#include "engine/iso_records.h"
#include "engine/zisofs.h"
#include "platform/text.h"

#include <algorithm>
#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quarn {

namespace {

constexpr size_t kNoMatch = SIZE_MAX;
constexpr size_t kJolietCutChars = 64;  // Joliet names longer than this are often cut here

// A record of the other tree's folder being compared.
struct OtherRecord {
    const uint8_t* bytes = nullptr;
    size_t length = 0;
    size_t matched = kNoMatch;  // index of the loaded child it matches
    bool empty = false;         // a folder seen to hold nothing (MatchFoldersByContent)
    uint64_t size = 0;          // data bytes (of a run of extents: their sum)
    bool multi = false;         // the first record of a run of extents
};

// The loose name key: case folded, '.' and every character other than letters and digits taken
// as '_' (ISO 9660 and Joliet replace different characters), trailing '_' (an ISO 9660 name
// without extension ends in '.') dropped.
std::string NameKey(std::string_view name) {
    std::string key = FoldName(name);
    for (char& c : key) {
        const auto u = static_cast<uint8_t>(c);
        if (u < 0x80 && !((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) c = '_';
    }
    while (!key.empty() && key.back() == '_') key.pop_back();
    return key;
}

// An ISO 9660 name made from `longName` by cutting (8.3, or 31 characters): its base (up to a
// "~" number) and its extension begin the long name's.
bool IsoNameFits(std::string_view isoName, std::string_view longName) {
    auto split = [](std::string_view n) {
        const size_t dot = n.rfind('.');
        return dot == std::string_view::npos ? std::pair{n, std::string_view()}
                                             : std::pair{n.substr(0, dot), n.substr(dot + 1)};
    };
    auto [isoBase, isoExt] = split(isoName);
    const auto [base, ext] = split(longName);
    // A numbered short name ("EMPTY ~0", "LONG F~1") begins with the long name up to its "~".
    if (const size_t tilde = isoBase.rfind('~'); tilde != std::string_view::npos) isoBase = isoBase.substr(0, tilde);
    const std::string a = NameKey(isoBase), b = NameKey(ext), c = NameKey(isoExt);
    return !a.empty() && NameKey(base).rfind(a, 0) == 0 && b.rfind(c, 0) == 0;
}

}  // namespace

struct OtherTreeMatcher {
    LoadContext& ctx;
    bool otherIsJoliet;
    int32_t notInOther;   // the bit for a loaded entry the other tree lacks
    int32_t notInLoaded;  // the bit for an entry only the other tree holds
    std::unordered_set<uint32_t> visited;
    std::deque<std::vector<uint8_t>> directories;  // per depth: the other folder's directory

    // The name of an other-tree record, as the loader would give it.
    std::string OtherName(const uint8_t* rec) const {
        const size_t n = rec[dr::kNameLength];
        const uint8_t* id = rec + dr::kName;
        std::string name = otherIsJoliet ? Ucs2BeToUtf8(id, n) : std::string(reinterpret_cast<const char*>(id), n);
        const size_t semicolon = name.find(';');
        if (semicolon != std::string::npos) name.resize(semicolon);
        const size_t nul = name.find('\0');
        if (nul != std::string::npos) name.resize(nul);
        return name;
    }

    // Compares `folder` (loaded) with the other tree's directory at `extent`.
    void Folder(QuarnISONodeTree& folder, uint32_t extent, uint32_t length, uint32_t xar, int depth) {
        if (depth >= kLoadMaxDepth || length == 0) return;
        const uint64_t sectors = (uint64_t{length} + kLoadSector - 1) / kLoadSector;
        const uint64_t first = uint64_t{extent} + xar;
        if (first + sectors > ctx.imageSectors || sectors > ctx.directoryBudget) return;
        if (!visited.insert(extent).second) return;
        ctx.directoryBudget -= sectors;
        if (directories.size() <= size_t(depth)) directories.resize(size_t(depth) + 1);
        std::vector<uint8_t>& dir = directories[size_t(depth)];
        dir.resize(size_t(sectors) * kLoadSector);
        if (ctx.control->ReadSectorsInto(uint32_t(first), uint32_t(sectors), dir.data()) != kOk) return;

        // The records (the same walk as the load's).
        std::vector<OtherRecord> records;
        int met = 0;
        for (uint64_t k = 0; k < sectors; ++k) {
            const uint8_t* sec = dir.data() + k * kLoadSector;
            const size_t end = size_t(std::min<uint64_t>(kLoadSector, length - k * kLoadSector));
            for (size_t pos = 0; pos < end;) {
                const size_t len = sec[pos];
                if (len == 0 || pos + len > end) break;
                ++met;
                if (met > 2 && len >= dr::kMinLength && dr::kName + sec[pos + dr::kNameLength] <= len)
                    records.push_back({sec + pos, len, kNoMatch});
                pos = (pos + len + 1) & ~size_t{1};
            }
        }
        if (met < 2) return;
        // A file of several extents is one entry (its first record); a run the load would
        // leave out is left out here too.
        {
            std::vector<OtherRecord> entries;
            entries.reserve(records.size());
            const auto recordAt = [&records](size_t k) { return records[k].bytes; };
            for (size_t i = 0; i < records.size();) {
                const ExtentRun run = ExtentRunAt(recordAt, i, records.size(), ctx.imageSectors);
                if (!run.bad) {
                    entries.push_back(records[i]);
                    entries.back().size = run.bytes;
                    entries.back().multi = run.multi;
                }
                i += run.records;
            }
            records = std::move(entries);
        }

        auto& kids = folder.children;
        const size_t loadedCount = kids.size();
        std::vector<uint8_t> taken(loadedCount, 0);

        // Files with data: by extent and size.
        std::vector<std::pair<uint64_t, size_t>> byExtent;  // (extent << 32 | size, child index)
        size_t hint = 0;
        bool needNames = false;
        for (OtherRecord& r : records) {
            ByteCursor rec(r.bytes, r.length);
            const bool isFolder = (rec.U8(dr::kFlags) & dr::kFlagDirectory) != 0;
            const uint64_t size = r.size;
            if (isFolder || size == 0) {
                needNames = true;
                continue;
            }
            const uint32_t recExtent = rec.Both32(dr::kExtent);
            auto fits = [&](size_t i) {
                const QuarnISONodeObject& c = *kids[i];
                return !taken[i] && !c.IsFolder() && c.extent == recExtent && StoredLength(c) == size;
            };
            size_t found = kNoMatch;
            if (hint < loadedCount && fits(hint)) {
                found = hint;
            } else {
                if (byExtent.empty()) {
                    byExtent.reserve(loadedCount);
                    for (size_t i = 0; i < loadedCount; ++i)
                        if (!kids[i]->IsFolder() && kids[i]->dataLength != 0)
                            byExtent.emplace_back(kids[i]->extent, i);  // the size is checked by fits
                    std::sort(byExtent.begin(), byExtent.end());
                }
                const uint64_t key = recExtent;
                auto it = std::lower_bound(byExtent.begin(), byExtent.end(), std::make_pair(key, size_t{0}));
                for (; it != byExtent.end() && it->first == key; ++it)
                    if (fits(it->second)) {
                        found = it->second;
                        break;
                    }
            }
            if (found != kNoMatch) {
                taken[found] = 1;
                r.matched = found;
                hint = found + 1;
            }
        }

        // Folders and empty files: by name.
        if (needNames) {
            std::unordered_multimap<std::string, size_t> byName;
            for (size_t i = 0; i < loadedCount; ++i) {
                const QuarnISONodeObject& c = *kids[i];
                if (!taken[i] && (c.IsFolder() || c.dataLength == 0)) byName.emplace(NameKey(c.name), i);
            }
            for (OtherRecord& r : records) {
                if (r.matched != kNoMatch) continue;
                ByteCursor rec(r.bytes, r.length);
                const bool isFolder = (rec.U8(dr::kFlags) & dr::kFlagDirectory) != 0;
                if (!isFolder && r.size != 0) continue;
                const std::string name = OtherName(r.bytes);
                const std::string key = NameKey(name);
                auto kind = [&](size_t i) { return !taken[i] && kids[i]->IsFolder() == isFolder; };
                size_t found = kNoMatch;
                auto [lo, hi] = byName.equal_range(key);
                for (auto it = lo; it != hi && found == kNoMatch; ++it)
                    if (kind(it->second)) found = it->second;
                if (found != kNoMatch) {
                    taken[found] = 1;
                    r.matched = found;
                }
            }
            // Folders still unmatched (names changed beyond recognition): by the extents of the
            // files they hold.
            MatchFoldersByContent(folder, records, taken);
            // Then shortened names, where only one entry fits: a Joliet name cut to 64
            // characters matches the longer name it begins; an ISO 9660 name (cut to 8.3 or 31
            // characters) the name whose base and extension begin with its own.
            for (OtherRecord& r : records) {
                if (r.matched != kNoMatch) continue;
                ByteCursor rec(r.bytes, r.length);
                const bool isFolder = (rec.U8(dr::kFlags) & dr::kFlagDirectory) != 0;
                if (!isFolder && r.size != 0) continue;
                const std::string name = OtherName(r.bytes);
                const std::string key = NameKey(name);
                if (key.empty() || (otherIsJoliet && Utf8Length(name) < kJolietCutChars)) continue;
                size_t found = kNoMatch, fitting = 0;
                for (size_t i = 0; i < loadedCount && fitting < 2; ++i)
                    if (!taken[i] && kids[i]->IsFolder() == isFolder &&
                        (otherIsJoliet ? NameKey(kids[i]->name).rfind(key, 0) == 0 : IsoNameFits(name, kids[i]->name))) {
                        found = i;
                        ++fitting;
                    }
                if (fitting == 1) {
                    taken[found] = 1;
                    r.matched = found;
                }
            }
            // Empty folders left on both sides, as many on each: paired in order (nothing in
            // them tells them apart, and a save names them from the loaded tree anyway).
            std::vector<size_t> emptyLoaded;
            std::vector<OtherRecord*> emptyOther;
            for (size_t i = 0; i < loadedCount; ++i)
                if (!taken[i] && kids[i]->IsFolder() && static_cast<QuarnISONodeTree&>(*kids[i]).children.empty())
                    emptyLoaded.push_back(i);
            for (OtherRecord& r : records)
                if (r.matched == kNoMatch && r.empty) emptyOther.push_back(&r);
            if (!emptyLoaded.empty() && emptyLoaded.size() == emptyOther.size()) {
                for (size_t k = 0; k < emptyLoaded.size(); ++k) {
                    taken[emptyLoaded[k]] = 1;
                    emptyOther[k]->matched = emptyLoaded[k];
                }
            }
        }

        // Loaded entries the other tree lacks.
        for (size_t i = 0; i < loadedCount; ++i)
            if (!taken[i]) kids[i]->sourceFlags |= notInOther;

        // Entries only the other tree holds join the folder, named from that tree. Their raw
        // records are copied (the directory buffer is reused).
        std::vector<std::pair<QuarnISONodeTree*, const OtherRecord*>> pairs;
        for (const OtherRecord& r : records) {
            if (r.matched != kNoMatch) {
                if (kids[r.matched]->IsFolder()) pairs.emplace_back(static_cast<QuarnISONodeTree*>(kids[r.matched].get()), &r);
                continue;
            }
            // The relocation folder of the loaded tree, left out there, stays out here too.
            if (otherIsJoliet && !ctx.droppedRelocationFolders.empty() &&
                IsDroppedRelocationFolder(ctx, folder, OtherName(r.bytes), r.bytes, r.length))
                continue;
            LoadOtherOnly(folder, r, depth);
        }

        // Matched folders: compare their contents.
        for (const auto& [child, r] : pairs) {
            ByteCursor rec(r->bytes, r->length);
            Folder(*child, rec.Both32(dr::kExtent), rec.Both32(dr::kDataLength), rec.U8(dr::kExtAttrLength), depth + 1);
        }
    }

    // Pairs the unmatched folders of the other tree with unmatched loaded folders that hold a
    // file of the same extent and size: the first few files of each loaded folder against the
    // files of the other folder's directory, one look-up per file (such folders can be many).
    void MatchFoldersByContent(QuarnISONodeTree& folder, std::vector<OtherRecord>& records, std::vector<uint8_t>& taken) {
        constexpr size_t kFilesPerFolder = 8;
        auto& kids = folder.children;
        std::unordered_map<uint64_t, size_t> fileOwner;  // (extent << 32 | size) -> loose loaded folder
        bool loose = false;
        for (size_t i = 0; i < taken.size(); ++i) {
            if (taken[i] || !kids[i]->IsFolder()) continue;
            loose = true;
            size_t indexed = 0;
            for (const auto& c : static_cast<QuarnISONodeTree&>(*kids[i]).children) {
                if (c->IsFolder() || c->dataLength == 0 || c->dataLength > UINT32_MAX) continue;
                fileOwner.emplace((uint64_t{c->extent} << 32) | StoredLength(*c), i);
                if (++indexed == kFilesPerFolder) break;
            }
        }
        if (!loose) return;
        std::vector<uint8_t> dir;
        for (OtherRecord& r : records) {
            if (r.matched != kNoMatch || (r.bytes[dr::kFlags] & dr::kFlagDirectory) == 0) continue;
            ByteCursor rec(r.bytes, r.length);
            const uint32_t length = rec.Both32(dr::kDataLength);
            const uint64_t first = uint64_t{rec.Both32(dr::kExtent)} + rec.U8(dr::kExtAttrLength);
            const uint64_t sectors = (uint64_t{length} + kLoadSector - 1) / kLoadSector;
            if (sectors == 0 || first + sectors > ctx.imageSectors || sectors > ctx.directoryBudget) continue;
            ctx.directoryBudget -= sectors;
            dir.resize(size_t(sectors) * kLoadSector);
            if (ctx.control->ReadSectorsInto(uint32_t(first), uint32_t(sectors), dir.data()) != kOk) continue;
            int met = 0;
            for (uint64_t k = 0; k < sectors && r.matched == kNoMatch; ++k) {
                const uint8_t* sec = dir.data() + k * kLoadSector;
                const size_t end = size_t(std::min<uint64_t>(kLoadSector, length - k * kLoadSector));
                for (size_t pos = 0; pos < end && r.matched == kNoMatch;) {
                    const size_t len = sec[pos];
                    if (len == 0 || pos + len > end) break;
                    ++met;
                    ByteCursor e(sec + pos, len);
                    if (len >= dr::kMinLength && (e.U8(dr::kFlags) & dr::kFlagDirectory) == 0 &&
                        e.Both32(dr::kDataLength) != 0) {
                        const auto it = fileOwner.find((uint64_t{e.Both32(dr::kExtent)} << 32) | e.Both32(dr::kDataLength));
                        if (it != fileOwner.end() && !taken[it->second]) {
                            taken[it->second] = 1;
                            r.matched = it->second;
                        }
                    }
                    pos = (pos + len + 1) & ~size_t{1};
                }
            }
            r.empty = met == 2 && length <= kLoadSector;
        }
    }

    void LoadOtherOnly(QuarnISONodeTree& folder, const OtherRecord& r, int depth) {
        const LoadNames names = ctx.names;
        const int outerDepth = ctx.depth;
        std::shared_ptr<const void> store = std::move(ctx.recordStore);
        const uint8_t* storeBegin = ctx.storeBegin;
        const size_t storeSize = ctx.storeSize;
        ctx.names = otherIsJoliet ? LoadNames::kJoliet : LoadNames::kIso;
        ctx.depth = depth + 1;
        ctx.storeBegin = nullptr;
        ctx.storeSize = 0;
        const bool isFolder = (r.bytes[dr::kFlags] & dr::kFlagDirectory) != 0;
        const int32_t bit = notInLoaded;
        ctx.runBytes = r.multi ? r.size : 0;
        folder.MakeChild(
            isFolder,
            [&r, bit](QuarnISONodeObject& child) {
                const Status s = child.LoadRecord(r.bytes, r.length);
                if (s == kOk) child.sourceFlags |= bit;
                return s;
            },
            nullptr, true);
        ctx.runBytes = 0;
        ctx.names = names;
        ctx.depth = outerDepth;
        ctx.recordStore = std::move(store);
        ctx.storeBegin = storeBegin;
        ctx.storeSize = storeSize;
    }
};

void MatchOtherTree(LoadContext& ctx, QuarnISONodeTree& root, const uint8_t* otherRootRecord, bool otherIsJoliet) {
    ByteCursor rec(otherRootRecord, 34);
    OtherTreeMatcher matcher{ctx, otherIsJoliet, otherIsJoliet ? kSourceNotInJoliet : kSourceNotInPrimary,
                             otherIsJoliet ? kSourceNotInPrimary : kSourceNotInJoliet, {}, {}};
    matcher.Folder(root, rec.Both32(dr::kExtent), rec.Both32(dr::kDataLength), rec.U8(dr::kExtAttrLength), 0);
}

}  // namespace quarn
