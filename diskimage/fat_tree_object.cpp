// Folders of a FAT image: loading, slots, aliases and the editing operations.
#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "diskimage/di_object.h"
#include "diskimage/fat_control.h"
#include "diskimage/fat_layout.h"
#include "diskimage/fat_names.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace quarn {

namespace {

// Assembles one long name from its parts, last part first.
struct LongNameAssembly {
    // Set once a part flagged as the last part has been accepted; later parts are taken only while
    // it holds.
    bool active = false;
    // Set when the part with sequence 1 has arrived in order; NameFor gives a name only then.
    bool complete = false;
    int parts = 0;
    int expected = 0;       // sequence number the next part must carry
    // Taken from the part flagged last; every later part must carry it, and the following short
    // entry's 11 name bytes must produce it.
    uint8_t checksum = 0;
    // Slot of the part flagged last, which is the first slot of the name in the folder; it becomes
    // the node's longNameFirstSlot.
    int32_t firstSlot = -1;
    int32_t lastSlot = -1;  // slot of the part with sequence 1
    // Room for every part's 13 units, placed by sequence number: part n fills units (n-1)*13 to
    // n*13-1.
    std::u16string chars;
    // Units before the terminator. Example: 2 parts with the terminator at index 4 of the last
    // part gives 1*13 + 4 = 17.
    size_t length = 0;

    void Reset() { *this = LongNameAssembly{}; }

    // A part flagged last always starts a new assembly and drops any unfinished one. Any other
    // part must carry the expected sequence number and the same checksum, or the whole assembly is
    // dropped.
    void Take(const uint8_t* e, int32_t slot) {
        const uint8_t seq = e[fat::kLfnSequence];
        const uint16_t clusterField = bytes::GetLe16(e + fat::kLfnCluster);
        const int number = seq & ~fat::kLfnLastPart;
        if (seq & fat::kLfnLastPart) {
            Reset();
            // The assembly stays reset, so every following part of this name is refused at the
            // check for active below.
            if (number < 1 || number > fat::kLfnMaxParts || clusterField != 0) return;
            // The characters after the terminator must all be FFFFh.
            uint16_t ch[fat::kLfnCharsPerPart];
            for (int i = 0; i < fat::kLfnCharsPerPart; ++i) ch[i] = bytes::GetLe16(e + fat::kLfnCharOffsets[i]);
            // Stays 13 when the last part is full and has no terminator, so no FFFFh padding is
            // checked.
            int end = fat::kLfnCharsPerPart;
            for (int i = 0; i < fat::kLfnCharsPerPart; ++i)
                if (ch[i] == 0) {
                    end = i;
                    break;
                }
            for (int i = end + 1; i < fat::kLfnCharsPerPart; ++i)
                if (ch[i] != 0xFFFF) return;
            active = true;
            parts = number;
            checksum = e[fat::kLfnChecksum];
            firstSlot = slot;
            // Example: sequence 3 gives 39 units of room, and parts 2 and 1 are expected next.
            chars.assign(static_cast<size_t>(number) * fat::kLfnCharsPerPart, u'\0');
            length = static_cast<size_t>(number - 1) * fat::kLfnCharsPerPart + end;
            Store(number, ch);
            expected = number - 1;
        } else {
            // A part with no last part before it, one after completion, one out of order, one with
            // another checksum or one with a cluster field drops the name.
            if (!active || complete || number != expected || e[fat::kLfnChecksum] != checksum || clusterField != 0) {
                Reset();
                return;
            }
            uint16_t ch[fat::kLfnCharsPerPart];
            for (int i = 0; i < fat::kLfnCharsPerPart; ++i) ch[i] = bytes::GetLe16(e + fat::kLfnCharOffsets[i]);
            Store(number, ch);
            --expected;
        }
        // Also true at once when the last part carries sequence 1, so a one-part name completes on
        // its first entry.
        if (expected == 0) {
            complete = true;
            lastSlot = slot;
        }
    }

    // Parts arrive with falling sequence numbers, so each one fills its own 13-unit block without
    // touching blocks already filled.
    void Store(int number, const uint16_t* ch) {
        size_t base = static_cast<size_t>(number - 1) * fat::kLfnCharsPerPart;
        for (int i = 0; i < fat::kLfnCharsPerPart; ++i) chars[base + i] = static_cast<char16_t>(ch[i]);
    }

    // The long name of the short entry in `slot`, or empty.
    std::string NameFor(const uint8_t* shortEntry, int32_t slot) const {
        // The name applies only when the short entry directly follows the part with sequence 1 and
        // its name bytes give the stored checksum.
        if (!complete || lastSlot != slot - 1 || LongNameChecksum(shortEntry) != checksum) return {};
        std::u16string text = chars.substr(0, length);
        // A zero in an earlier part ends the name there as well.
        size_t zero = text.find(u'\0');
        if (zero != std::u16string::npos) text.resize(zero);
        return Utf16ToUtf8(text);
    }
};

// A case-free key of a name: ASCII folded directly, other text by Unicode folding.
std::string NameKey(const std::string& text) {
    // ASCII upper-case letters are lowered in a copy. At the first byte of 80h or above, the whole
    // original text is folded instead. Example: "ReadMe.TXT" gives "readme.txt".
    std::string out = text;
    for (char& ch : out) {
        if (static_cast<unsigned char>(ch) >= 0x80) return FoldCase(text);
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return out;
}

bool IsDotEntry(const uint8_t* e) {
    // Both are padded with spaces to the 11 name bytes, so only exact dot and dot-dot entries
    // match.
    static const char kDot[] = ".          ";
    static const char kDotDot[] = "..         ";
    return std::memcmp(e, kDot, fat::kEntNameBytes) == 0 || std::memcmp(e, kDotDot, fat::kEntNameBytes) == 0;
}

// A new node below `parent` (a folder one level deeper, or a file), not yet its child.
std::unique_ptr<QuarnFATDIObject> NewChildNode(QuarnFATTreeObject* parent, QuarnFATControl* control, bool folder) {
    // Only folders carry a depth. The node gets its parent pointer, but the caller must still
    // insert it into children.
    std::unique_ptr<QuarnFATDIObject> node;
    if (folder) {
        auto made = std::make_unique<QuarnFATTreeObject>(control);
        made->depth = parent->depth + 1;
        node = std::move(made);
    } else {
        node = std::make_unique<QuarnFATFileObject>(control);
    }
    node->parent = parent;
    return node;
}

}  // namespace

QuarnFATTreeObject::~QuarnFATTreeObject() = default;

int32_t QuarnFATTreeObject::SlotsPerCluster() const {
    // At least one slot, even when a cluster is smaller than an entry. Example: 512-byte clusters
    // with 32-byte entries give 16 slots.
    return static_cast<int32_t>(std::max<uint32_t>(control->clusterSize / fat::kEntryBytes, 1));
}

Status QuarnFATTreeObject::LoadEntry(const uint8_t* entry, const std::string& longName) {
    QuarnFATDIObject::LoadEntry(entry, longName);
    // The base fields are loaded first, then a non-folder entry is refused, then existing children
    // are dropped and the contents are read anew.
    if ((entry[fat::kEntAttr] & fat::kAttrFolder) == 0) return kDIInvalidFolderEntry;
    DeleteChildren();
    // Children whose attribute shares any bit with this mask are read and given slots but get no
    // node.
    return LoadDirectory(0x48);
}

Status QuarnFATTreeObject::LoadDirectory(uint8_t skipMask) {
    // Children are appended, not cleared, here. slotMap is rebuilt from the entries read.
    slotMap.clear();
    QuarnFATControl& c = *control;
    const bool isRoot = IsRoot();
    // The clusters read by this load, shared by every folder below: no cluster is read as
    // a folder twice, so loops and cross-links end.
    struct VisitScope {
        QuarnFATControl& c;
        bool owner;
        // Only the outermost load finds the table empty, so only it sizes the table and clears it
        // when it ends, even on early returns. Nested loads started through a child's LoadEntry
        // share it. The two extra entries let cluster numbers be used as indexes directly.
        explicit VisitScope(QuarnFATControl& control) : c(control), owner(control.loadVisited.empty()) {
            if (owner) c.loadVisited.assign(static_cast<size_t>(c.clusterCount) + 2, 0);
        }
        ~VisitScope() {
            if (owner) c.loadVisited.clear();
        }
    } scope(c);
    const int32_t spc = SlotsPerCluster();

    // The clusters of this folder: its chain, ending where it runs into a cluster that some
    // folder already uses (a loop or a cross-link) or leaves the data area.
    std::vector<uint32_t> clusters;
    if (!isRoot) {
        // Too deep a folder is unreadable but is not recorded as a volume fault.
        if (depth > kDIMaxFolderDepth) return kDIFolderUnreadable;
        // A folder entry naming the root (cluster 0) or a folder already read is a loop in the
        // folder tree: the volume is refused (and this entry left out meanwhile).
        if (firstCluster == 0 || (c.IsValidCluster(firstCluster) && c.loadVisited[firstCluster])) {
            // Only the first fault of the load is kept.
            if (c.loadFault == kOk) c.loadFault = kDIInvalidFolderEntry;
            return kDIInvalidFolderEntry;
        }
        uint32_t cur = firstCluster;
        // The chain ends at an invalid cluster, at a cluster any folder of this load already took,
        // or after clusterCount clusters.
        while (c.IsValidCluster(cur) && clusters.size() < c.clusterCount && !c.loadVisited[cur]) {
            c.loadVisited[cur] = 1;
            clusters.push_back(cur);
            uint32_t next = c.GetFatEntry(cur);
            if (c.IsChainEnd(next)) break;
            cur = next;
        }
        // Happens when firstCluster is not a valid cluster.
        if (clusters.empty()) return kDIFolderUnreadable;
    }

    // The root is read in one piece of rootSize bytes; other folders are read one cluster at a
    // time.
    std::vector<uint8_t> buffer(isRoot ? c.rootSize : c.clusterSize);
    LongNameAssembly lfn;
    int32_t slot = 0;
    bool ended = false;
    size_t readClusters = 0;
    // Pieces are read until an entry starting with zero is found or the clusters run out.
    for (size_t piece = 0; !ended; ++piece) {
        if (isRoot) {
            if (piece > 0) break;
            if (c.file->ReadAt(buffer.data(), c.rootSize, static_cast<int64_t>(c.rootOffset)) !=
                static_cast<int64_t>(c.rootSize))
                return kDIFolderUnreadable;
        } else {
            if (piece >= clusters.size()) break;
            if (c.file->ReadAt(buffer.data(), c.clusterSize, static_cast<int64_t>(c.ClusterPosition(clusters[piece]))) !=
                static_cast<int64_t>(c.clusterSize)) {
                // A failed read after the first cluster keeps what was read. readClusters then
                // counts only the good clusters, so the free room added at the end stops there.
                if (piece == 0) return kDIFolderUnreadable;
                break;
            }
            readClusters = piece + 1;
        }
        for (size_t off = 0; off + fat::kEntryBytes <= buffer.size(); off += fat::kEntryBytes, ++slot) {
            const uint8_t* e = buffer.data() + off;
            // The end mark takes no slot itself; it and everything after it become free room at
            // the end.
            if (e[0] == 0) {
                ended = true;
                break;
            }
            // Each entry before the end mark takes one slot. Deleted entries are free. Long-name
            // parts, labels, skipped entries, dot entries and nodes that fail to load all stay in
            // use.
            slotMap.push_back(e[0] == fat::kDeletedMark ? 0 : 1);
            const uint8_t attr = e[fat::kEntAttr];
            if (e[0] == fat::kDeletedMark) {
                // A deleted entry breaks any long name being assembled.
                lfn.Reset();
                continue;
            }
            // An entry whose low six attribute bits equal the long-name attribute is a long-name
            // part.
            if ((attr & 0x3F) == fat::kAttrLongName) {
                lfn.Take(e, slot);
                continue;
            }
            if (attr & fat::kAttrLabel) {
                lfn.Reset();
                continue;
            }
            // The name is taken before Reset, because Reset also clears firstSlot.
            std::string longName = lfn.NameFor(e, slot);
            const int32_t longFirst = longName.empty() ? -1 : lfn.firstSlot;
            lfn.Reset();
            // lfn was already reset, so a long name that ends before a skipped entry cannot attach
            // to a later entry.
            if (attr & skipMask) continue;
            if (IsDotEntry(e)) continue;   // "." and ".." of this folder
            std::unique_ptr<QuarnFATDIObject> node = NewChildNode(this, control, (attr & fat::kAttrFolder) != 0);
            node->longNameFirstSlot = longFirst;
            node->shortSlot = slot;
            // A node that cannot be loaded is left out; its slots stay in use.
            if (node->LoadEntry(e, longName) != kOk) continue;
            children.push_back(std::move(node));
        }
    }

    // Invalidates the alias index, so the next Index call rebuilds it from the new children.
    ++namesVersion;
    // The rest of the folder's room is free.
    size_t total = isRoot ? c.bpb.rootEntries : readClusters * static_cast<size_t>(spc);
    if (slotMap.size() < total) slotMap.resize(total, 0);
    return kOk;
}

std::vector<uint32_t> QuarnFATTreeObject::FolderClusters() const {
    if (IsRoot()) return {};
    const int32_t spc = SlotsPerCluster();
    // Clusters needed to hold every slot, rounded up. Example: 33 slots with 16 per cluster ask
    // for 3 clusters of the chain.
    size_t wanted = (slotMap.size() + spc - 1) / spc;
    return control->ChainClusters(firstCluster, wanted);
}

int64_t QuarnFATTreeObject::SlotPosition(int32_t slot, const std::vector<uint32_t>& clusters) const {
    // -1 for a negative slot, a root slot past rootEntries, or a slot whose cluster lies past the
    // given chain.
    if (slot < 0) return -1;
    if (IsRoot()) {
        if (static_cast<uint32_t>(slot) >= control->bpb.rootEntries) return -1;
        return static_cast<int64_t>(control->rootOffset + static_cast<uint64_t>(slot) * fat::kEntryBytes);
    }
    const int32_t spc = SlotsPerCluster();
    // Example: 16 slots per cluster and slot 35 give cluster index 2 and byte offset 3*32 = 96
    // inside it.
    size_t index = static_cast<size_t>(slot / spc);
    if (index >= clusters.size()) return -1;
    return static_cast<int64_t>(control->ClusterPosition(clusters[index]) +
                                static_cast<uint64_t>(slot % spc) * fat::kEntryBytes);
}

// First fit: the earliest run of n free slots is marked used and its first slot is returned.
// Example: 1,0,0,1,0,0,0 with n = 3 returns 4.
int32_t QuarnFATTreeObject::FindFreeSlots(int32_t n) {
    if (n <= 0) return -1;
    const int32_t slots = static_cast<int32_t>(slotMap.size());
    int32_t run = 0;
    for (int32_t i = 0; i < slots; ++i) {
        run = slotMap[i] == 0 ? run + 1 : 0;
        if (run == n) {
            int32_t p = i - n + 1;
            std::fill(slotMap.begin() + p, slotMap.begin() + p + n, 1);
            return p;
        }
    }
    // The root's room is fixed, so it cannot grow.
    if (IsRoot()) return -1;
    // Grow by whole clusters: one more than the slots need when they fill clusters exactly.
    const int32_t spc = SlotsPerCluster();
    // Example with 16 slots per cluster: n = 3 gives 16 (one cluster), n = 16 gives 32 (two
    // clusters) and n = 20 gives 32.
    const int32_t g = n + (spc - n % spc);
    int64_t added = control->memMgr()->ExtendChain(firstCluster, static_cast<uint64_t>(g) * fat::kEntryBytes);
    if (added < 0) return -1;
    // A folder without a valid first cluster takes the value ExtendChain returns as its first
    // cluster.
    if (!control->IsValidCluster(firstCluster)) firstCluster = static_cast<uint32_t>(added);
    // Only the first growth of an existing folder is recorded. SaveNode then writes slots from
    // here on fresh instead of reading them back from the image.
    if (!IsNew() && freshSlotsFrom < 0) freshSlotsFrom = slots;
    slotMap.resize(static_cast<size_t>(slots) + g, 0);
    // The run starts at the old end even when the old room ended with some free slots, so the new
    // slots never straddle the old room and the new clusters.
    std::fill(slotMap.begin() + slots, slotMap.begin() + slots + n, 1);
    return slots;
}

void QuarnFATTreeObject::ReleaseSlots(QuarnFATDIObject& node) {
    if (node.shortSlot < 0) return;
    // Frees the long-name parts through the short slot, clamped to slotMap, and leaves the node
    // without slots. A node with no short slot is left untouched.
    int32_t from = node.longNameFirstSlot >= 0 ? node.longNameFirstSlot : node.shortSlot;
    for (int32_t s = std::max(from, 0); s <= node.shortSlot && static_cast<size_t>(s) < slotMap.size(); ++s)
        slotMap[s] = 0;
    node.longNameFirstSlot = -1;
    node.shortSlot = -1;
}

void QuarnFATTreeObject::IndexChild(const QuarnDIObject& child) const {
    // Both the alias and the long name are taken, so no new alias may equal either of them in a
    // case-free compare.
    aliasIndex_.taken.insert(NameKey(child.shortName));
    aliasIndex_.taken.insert(NameKey(child.name));
    if (child.shortName.empty() || !child.aliasMask) return;
    const std::string& alias = child.shortName;
    size_t dot = alias.find('.');
    std::string base = alias.substr(0, dot);
    if (base.empty()) return;
    // Example: "REPORT~1.TXT" is recorded under the key "report~" with extension "TXT", sharing
    // the child's digit mask.
    base.pop_back();   // the digit
    aliasIndex_.stems[NameKey(base)].push_back(
        {dot == std::string::npos ? std::string() : alias.substr(dot + 1), child.aliasMask});
}

const QuarnFATTreeObject::AliasIndex& QuarnFATTreeObject::Index() const {
    // Rebuilt lazily, only when the folder's names changed since the last build.
    if (aliasIndex_.version != namesVersion) {
        aliasIndex_.taken.clear();
        aliasIndex_.stems.clear();
        for (const auto& child : children) IndexChild(*child);
        aliasIndex_.version = namesVersion;
    }
    return aliasIndex_;
}

std::string QuarnFATTreeObject::MakeShortName(const std::string& longName, std::shared_ptr<uint16_t>& mask,
                                              const QuarnDIObject*) const {
    mask.reset();
    // A name that fits 8.3 is its own short name and gets no mask.
    if (FitsShortName(longName)) return longName;
    std::string stem, ext;
    AliasBasis(longName, stem, ext);
    const std::string dotExt = ext.empty() ? std::string() : "." + ext;
    // Every name and alias of this folder is taken (a node being renamed keeps its old ones
    // until it has the new alias, which only makes that alias differ from the old one).
    const AliasIndex& index = Index();
    // Each counter gives a prefix, and the ten possible last digits are tried after it. Example:
    // stem "REPORT", extension "TXT". Counter 0 tries "REPORT~0.TXT" to "REPORT~9.TXT". Counter 1
    // tries "REPOR~10.TXT" onward, because the stem is cut so that stem and digits fill six
    // characters.
    for (uint32_t counter = 0; counter < 100000; ++counter) {
        std::string prefix;
        if (counter == 0) {
            prefix = Utf8Prefix(stem, 6) + "~";
        } else {
            std::string digits = std::to_string(counter);
            prefix = Utf8Prefix(stem, digits.size() < 6 ? 6 - digits.size() : 0) + "~" + digits;
        }
        // The first sibling whose alias has this stem (and extension) holds the digits taken.
        std::shared_ptr<uint16_t> found;
        auto it = index.stems.find(NameKey(prefix));
        if (it != index.stems.end())
            for (const AliasStem& m : it->second)
                if (ext.empty() || EqualsNoCase(m.ext, ext)) {
                    found = m.mask;
                    break;
                }
        for (int d = 0; d <= 9; ++d) {
            // Digits already set in a sibling's mask are skipped without building the candidate.
            if (found && (*found & (1u << d))) continue;
            std::string candidate = prefix + static_cast<char>('0' + d) + dotExt;
            if (index.taken.count(NameKey(candidate)) != 0) continue;
            // The mask is shared with the sibling, so setting the bit records the digit for both
            // nodes.
            mask = found ? found : std::make_shared<uint16_t>(0);
            *mask = static_cast<uint16_t>(*mask | (1u << d));
            return candidate;
        }
    }
    // Empty only when every counter up to 100000 is used up.
    return {};
}

Status QuarnFATTreeObject::InsertChild(std::unique_ptr<QuarnDIObject>& node) {
    auto* fatNode = dynamic_cast<QuarnFATDIObject*>(node.get());
    if (fatNode == nullptr) return kFailed;
    const bool needsLong = NeedsLongName(fatNode->name);
    // Example: "Quarterly report.txt" needs a long name of 20 characters, which is 2 parts, so it
    // takes 3 slots.
    const int32_t n = 1 + (needsLong ? LongNameParts(fatNode->name) : 0);
    // A node inserted again into its own folder gives back its old slots first, so the search can
    // reuse them.
    if (fatNode->shortSlot >= 0 && fatNode->parent == this) ReleaseSlots(*fatNode);
    fatNode->longNameFirstSlot = -1;
    fatNode->shortSlot = -1;
    int32_t p = FindFreeSlots(n);
    if (p < 0) return kDIInsertFailed;
    std::shared_ptr<uint16_t> mask;
    // Slots are reserved before the alias is chosen. If no alias is found, the reservation is
    // given back below.
    std::string alias = needsLong ? MakeShortName(fatNode->name, mask, fatNode) : fatNode->name;
    if (alias.empty()) {
        std::fill(slotMap.begin() + p, slotMap.begin() + p + n, 0);
        return kDIInsertFailed;
    }
    fatNode->longNameFirstSlot = needsLong ? p : -1;
    fatNode->shortSlot = p + n - 1;
    fatNode->shortName = alias;
    fatNode->aliasMask = mask;
    fatNode->parent = this;
    // Only a child was added: the index takes it without being made anew.
    const bool indexCurrent = aliasIndex_.version == namesVersion;
    ++namesVersion;
    if (indexCurrent) {
        IndexChild(*fatNode);
        aliasIndex_.version = namesVersion;
    }
    children.push_back(std::move(node));
    control->modified = true;
    return kOk;
}

// Returns null when the node is not a child. Otherwise the node gives up its alias digit and slots
// and loses its place in children. It is returned to the caller unless destroy is set.
std::unique_ptr<QuarnDIObject> QuarnFATTreeObject::RemoveChild(QuarnDIObject* node, bool destroy) {
    auto it = std::find_if(children.begin(), children.end(), [node](const auto& c) { return c.get() == node; });
    if (it == children.end()) return nullptr;
    std::unique_ptr<QuarnDIObject> owned = std::move(*it);
    children.erase(it);
    ++namesVersion;
    if (auto* fatNode = dynamic_cast<QuarnFATDIObject*>(owned.get())) {
        fatNode->ReleaseAliasDigit();
        ReleaseSlots(*fatNode);
    }
    control->modified = true;
    if (destroy) owned.reset();
    return owned;
}

// Drops the nodes only: their clusters and slots are not freed.
void QuarnFATTreeObject::DeleteChildren() {
    children.clear();
    ++namesVersion;
}

Status QuarnFATTreeObject::DeleteNode() {
    // Everything below goes first, freeing its clusters.
    while (!children.empty()) {
        // If a child's DeleteNode leaves it in the list, it is dropped here so the loop always
        // ends.
        size_t before = children.size();
        QuarnDIObject* child = children.back().get();
        child->DeleteNode();
        if (children.size() == before) children.pop_back();
    }
    return QuarnFATDIObject::DeleteNode();
}

Status QuarnFATTreeObject::InitNewDirectory() {
    size = 0;
    // The new flag makes SaveNode write the whole room fresh instead of reading it from the image.
    flags = kDINew | kDIFolder;
    int64_t c = control->memMgr()->AllocateClusters(1);
    if (c < 0) return kDINoSpace;
    firstCluster = static_cast<uint32_t>(c);
    slotMap.assign(static_cast<size_t>(SlotsPerCluster()), 0);
    // Slots 0 and 1 are kept for "." and "..", which SaveNode writes; a single-slot cluster keeps
    // only ".".
    slotMap[0] = 1;
    if (slotMap.size() > 1) slotMap[1] = 1;
    SetTimeFromUnix(NowUnix());
    rawEntry.fill(0);
    control->modified = true;
    return kOk;
}

Status QuarnFATTreeObject::AddFromDisk(const std::string& localPath) {
    bool isFolder = false;
    Status s = AddFromDiskCommon(localPath, isFolder);
    if (s != kOk) return s;
    if (!isFolder) return kFailed;
    int64_t c = control->memMgr()->AllocateClusters(1);
    if (c < 0) return kDINoSpace;
    firstCluster = static_cast<uint32_t>(c);
    // Same room and dot slots as InitNewDirectory.
    slotMap.assign(static_cast<size_t>(SlotsPerCluster()), 0);
    slotMap[0] = 1;
    if (slotMap.size() > 1) slotMap[1] = 1;
    if (!IsDirectory(localPath) || depth > kDIMaxFolderDepth) return kFailed;
    std::vector<DirEntry> entries;
    if (!ListDirectory(localPath, entries)) return kFailed;
    // Entries are added in listing order; the first failure or a cancel stops the add and is
    // returned.
    for (const DirEntry& entry : entries) {
        if (entry.name == "." || entry.name == "..") continue;
        // A link to a folder may lead back up the tree: such links are not followed.
        if (entry.info.isSymlink && entry.info.isDirectory) continue;
        // Pipes, devices and dangling links are no files for a disk image: left out.
        if (entry.info.isSpecial) continue;
        if (control->cancel) return kFailed;
        s = AddPath(JoinPath(localPath, entry.name));
        if (s != kOk) return s;
    }
    return kOk;
}

Status QuarnFATTreeObject::AddPath(const std::string& localPath, QuarnDIObject** out) {
    if (out) *out = nullptr;
    if (control->addCallback) control->addCallback(localPath);
    if (control->cancel) return kFailed;
    FileInfo info;
    if (!GetFileInfo(localPath, info) || info.isSpecial) return kDIFileNotFound;  // a pipe or device: never read
    std::string trimmed = localPath;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    // The name is compared in the form the node would keep after LimitNodeName.
    if (FindChild(LimitNodeName(BaseName(trimmed))) != nullptr) return kFailed;   // name exists
    if (info.isDirectory && depth + 1 > kDIMaxFolderDepth) return kFailed;
    std::unique_ptr<QuarnDIObject> node = NewChildNode(this, control, info.isDirectory);
    QuarnDIObject* raw = node.get();
    Status s = raw->AddFromDisk(localPath);
    // On success InsertChild takes ownership out of `node`, leaving it empty.
    if (s == kOk) s = InsertChild(node);
    if (s != kOk) {
        // Not a child: DeleteNode frees its clusters and those of what it holds; the node
        // itself goes with `node`.
        raw->DeleteNode();
        return s;
    }
    if (out) *out = raw;
    return kOk;
}

Status QuarnFATTreeObject::NewFolder(const std::string* folderName, QuarnDIObject** out) {
    if (out) *out = nullptr;
    if (depth + 1 > kDIMaxFolderDepth) return kFailed;
    std::string chosen;
    if (folderName != nullptr) {
        chosen = LimitNodeName(*folderName);
        // A given name is refused when it is empty after limiting, starts with '.', or already
        // exists.
        if (chosen.empty() || chosen[0] == '.' || FindChild(chosen) != nullptr) return kFailed;
    } else {
        // newFolderCounter lives in the folder, so later calls go on from the last number tried:
        // "New Folder", then "New Folder 1", "New Folder 2" and so on.
        while (newFolderCounter < 0x80000) {
            std::string candidate =
                newFolderCounter == 0 ? std::string("New Folder") : "New Folder " + std::to_string(newFolderCounter);
            ++newFolderCounter;
            if (FindChild(candidate) == nullptr) {
                chosen = candidate;
                break;
            }
        }
        if (chosen.empty()) return kFailed;
    }
    auto folder = std::make_unique<QuarnFATTreeObject>(control);
    folder->depth = depth + 1;
    folder->parent = this;
    folder->name = chosen;
    QuarnDIObject* raw = folder.get();
    Status s = folder->InitNewDirectory();
    if (s != kOk) return s;
    std::unique_ptr<QuarnDIObject> node = std::move(folder);
    s = InsertChild(node);
    if (s != kOk) {
        // On failure the folder is dropped with `node`.
        raw->DeleteNode();   // frees its cluster; `node` still owns it
        return s;
    }
    if (out) *out = raw;
    return kOk;
}

namespace {
void SetDepth(QuarnDIObject& node, int depth) {
    // Files carry no depth; folders get `depth`, and their children one more, down the whole
    // subtree.
    if (auto* folder = dynamic_cast<QuarnFATTreeObject*>(&node)) {
        folder->depth = depth;
        for (auto& child : folder->children) SetDepth(*child, depth + 1);
    }
}
}  // namespace

Status QuarnFATTreeObject::MoveHere(QuarnDIObject* node) {
    auto* fatNode = dynamic_cast<QuarnFATDIObject*>(node);
    // The node must have a parent and hold a slot. A move into its own parent does nothing.
    if (fatNode == nullptr || fatNode->parent == nullptr || fatNode->shortSlot < 0) return kFailed;
    if (fatNode->parent == this) return kOk;
    // A folder cannot go into itself or below itself.
    for (const QuarnDIObject* up = this; up != nullptr; up = up->parent)
        if (up == node) return kFailed;
    if (FindChild(node->name) != nullptr) return kFailed;
    // The node's current slot span. Example: long name starting at slot 4 and short slot 6 gives 3
    // slots.
    const int32_t n = fatNode->longNameFirstSlot < 0 ? 1 : fatNode->shortSlot - fatNode->longNameFirstSlot + 1;
    int32_t p = FindFreeSlots(n);
    if (p < 0) return kDINoSpace;
    QuarnFATTreeObject* oldParent = fatNode->parent;
    std::unique_ptr<QuarnDIObject> owned = oldParent->RemoveChild(node, false);
    // The reserved slots are handed to the node, so InsertChild, seeing it in this folder, frees
    // them and its own first-fit search can take them again.
    fatNode->parent = this;
    fatNode->longNameFirstSlot = n >= 2 ? p : -1;
    fatNode->shortSlot = p + n - 1;
    // A new alias is chosen in this folder; the old digit was released by RemoveChild.
    fatNode->aliasMask.reset();
    control->modified = true;
    Status s = InsertChild(owned);
    if (s != kOk) {
        // Put it back where it was rather than lose it.
        fatNode->shortSlot = -1;
        fatNode->longNameFirstSlot = -1;
        if (oldParent->InsertChild(owned) != kOk) owned.reset();
        return s;
    }
    // Depths change only after the insert succeeds.
    SetDepth(*node, depth + 1);
    return kOk;
}

Status QuarnFATTreeObject::NodeCommand(int commandKind, const std::string* text, QuarnDIObject* node,
                                       QuarnDIObject** out) {
    if (out) *out = nullptr;
    switch (commandKind) {
    case 1:
        return NewFolder(text, out);
    case 2:
        // An existence test: 1 when a child has this name, 0 otherwise.
        return text != nullptr && FindChild(*text) != nullptr ? 1 : 0;
    case 3:
        return text != nullptr ? AddPath(*text, out) : kFailed;
    case 4:
        return MoveHere(node);
    default:
        return kFailed;
    }
}

}  // namespace quarn
