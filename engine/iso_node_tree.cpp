// The image tree's folders: insert, add local paths, create, remove, copy, the name index and
// the directory size estimates.
#include "engine/iso_node.h"

#include "engine/iso_records.h"

#include "platform/fs.h"
#include "platform/local_file.h"
#include "platform/memory.h"
#include "platform/text.h"
#include "platform/time_util.h"
#include "engine/folder_lister.h"
#include "engine/iso_node_sizes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <ostream>
#include <thread>
#include <unordered_map>
#include <vector>

namespace quarn {

using namespace node_sizes;

namespace {

// At this depth a folder from the local disk is still added, but its contents are not listed, so
// it stays empty.
constexpr int kMaxLocalDepth = 1024;  // folders below folders added from the local disk

// Depth of nested folder loads on this thread, raised while a folder's entries are being added.
thread_local int t_localDepth = 0;
// Lister shared by every folder of one add on this thread. The outermost LoadLocalInfo sets it and
// clears it.
thread_local FolderLister* t_lister = nullptr;

// FoldName(a) == FoldName(b), without making the folded texts for ASCII names.
bool FoldedEquals(std::string_view a, std::string_view b) {
    // Any non-ASCII byte in either name falls back to comparing the full FoldName results.
    // Otherwise the lengths must match, and each letter is lowercased before it is compared.
    // Example: "Data" and "DATA" are equal.
    bool ascii = true;
    for (char c : a) ascii = ascii && static_cast<uint8_t>(c) < 0x80;
    for (char c : b) ascii = ascii && static_cast<uint8_t>(c) < 0x80;
    if (!ascii) return FoldName(a) == FoldName(b);
    if (a.size() != b.size()) return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; };
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

}  // namespace

// ---- QuarnISONodeTree -----------------------------------------------------------------------

QuarnISONodeTree::QuarnISONodeTree(QuarnISOControl* c) : QuarnISONodeObject(c, kNodeFolder) {
    flags = dr::kFlagDirectory;
}

QuarnISONodeTree::~QuarnISONodeTree() = default;

// The new empty folder takes one sector. If that reservation fails, accounted_ stays unset and
// nothing else is changed.
Status QuarnISONodeTree::InitCreated(const std::string& folderName) {
    name = folderName;
    dataLength = kSector;
    flags |= dr::kFlagDirectory;
    Status s = control->ReserveBytes(kSector);
    if (s != kOk) return s;
    accounted_ = true;
    ToRecordingDate(NowUnix(), recordingDate);
    gmtOffset = 0;
    rawRecord.clear();
    extent = 0;
    sectorCount = 0;
    // Kept in step with the dataLength of 2048 set above.
    sizeText = "2048";
    control->SetModified(true);
    return kOk;
}

QuarnISONodeObject* QuarnISONodeTree::FindChild(const std::string& childName) const {
    // The name index is built on the first lookup, not when children are inserted.
    if (!nameIndexBuilt_.load(std::memory_order_acquire)) BuildNameIndex();
    const NodeKeyTable::Slot* slot = byName_.Find(FoldedNameHash(childName));
    if (slot == nullptr) return nullptr;
    // The slot only remembers the earliest child with this hash, so its name is checked: different
    // folded names can share a hash.
    if (slot->first != nullptr && FoldedEquals(slot->first->name, childName)) return slot->first;
    // Another name with the same hash: ask every child in folder order.
    return FirstHolder(nullptr, false, [&](const QuarnISONodeObject* c) { return FoldedEquals(c->name, childName); });
}

void QuarnISONodeTree::BuildNameIndex() const {
    // One lock for all folders. The relaxed recheck under the lock stops a second builder, and the
    // release store pairs with the acquire load in FindChild.
    static std::mutex buildLock;  // two readers of one folder may both ask first
    std::lock_guard<std::mutex> g(buildLock);
    if (nameIndexBuilt_.load(std::memory_order_relaxed)) return;
    byName_.Clear();
    // Children whose folded names are equal land in one slot and raise its count.
    for (const auto& c : children) NameIndexAdd(c.get());
    nameIndexBuilt_.store(true, std::memory_order_release);
}

void QuarnISONodeTree::NameIndexAdd(QuarnISONodeObject* child) const {
    byName_.Add(FoldedNameHash(child->name), child);
    // Tells UnindexChild that this child holds a count in byName_ that must be given back.
    child->nameIndexed_ = true;
}

void QuarnISONodeTree::ClearIndexes() {
    byName_.Clear();
    nameIndexBuilt_.store(false, std::memory_order_release);
    shortPrefix_.Clear();
    shortExt_.Clear();
    familyHint_.clear();
    familyCache_.valid = false;
    // The bump to hintGeneration_ sits next to the clearing of familyHint_ and familyCache_.
    ++hintGeneration_;
    // The per-child flags are reset so no later unindex works on the cleared tables.
    for (const auto& c : children) c->nameIndexed_ = c->shortIndexed_ = false;
    shortNamesPending_.store(false, std::memory_order_release);  // the children are about to go
}

bool QuarnISONodeTree::HasChild(const std::string& childName) const { return FindChild(childName) != nullptr; }

// Each insert gets a larger order_ and is appended, so a binary search on order_ finds the child
// while the vector keeps insertion order.
size_t QuarnISONodeTree::IndexOf(const QuarnISONodeObject* child) const {
    if (child == nullptr || child->parent_ != this) return std::string::npos;
    auto it = std::lower_bound(children.begin(), children.end(), child->order_,
                               [](const std::unique_ptr<QuarnISONodeObject>& c, uint64_t order) { return c->order_ < order; });
    if (it != children.end() && it->get() == child) return static_cast<size_t>(it - children.begin());
    // While the vector is still in insertion order, a miss from the search means the node is not
    // here.
    if (ChildrenInOrder()) return std::string::npos;
    // The vector was reordered (a save sorts it by name): look at every child.
    for (size_t i = 0; i < children.size(); ++i)
        if (children[i].get() == child) return i;
    return std::string::npos;
}

void QuarnISONodeTree::IndexChild(QuarnISONodeObject* child) {
    // Before the index is built there is nothing to add to; BuildNameIndex will later take every
    // child, this one included.
    if (nameIndexBuilt_.load(std::memory_order_relaxed)) NameIndexAdd(child);
    IndexShortName(child);
}

void QuarnISONodeTree::UnindexChild(QuarnISONodeObject* child) {
    if (child->nameIndexed_) {
        child->nameIndexed_ = false;
        const uint64_t h = FoldedNameHash(child->name);
        // Remove returns the slot only when this child was its first and others share the hash. A
        // new first is then found among the children with the same hash.
        if (NodeKeyTable::Slot* slot = byName_.Remove(h, child))
            slot->first = FirstHolder(child, false, [h](const QuarnISONodeObject* c) { return FoldedNameHash(c->name) == h; });
    }
    UnindexShortName(child);
}

// Uses the Joliet estimate when jolietPresent is 1 and the ISO one otherwise, with negatives taken
// as 0. Only the change in whole sectors is reserved. Example: dataLength 2048 already accounted
// and an estimate of 2100 give 4096 bytes and a delta of 1 sector.
Status QuarnISONodeTree::UpdateDirectorySize() {
    uint64_t estimate = control->jolietPresent == 1 ? static_cast<uint64_t>(std::max(jolietDirectorySize, 0))
                                                    : static_cast<uint64_t>(std::max(isoDirectorySize, 0));
    uint64_t bytes = RoundUpToSector(estimate);
    if (bytes == dataLength && accounted_) return kOk;
    // A folder not yet accounted reserves its full sector count.
    int64_t delta = SectorsFor(bytes) - (accounted_ ? SectorsFor(dataLength) : 0);
    Status s = control->ReserveSectors(delta);
    if (s != kOk) return s;
    dataLength = static_cast<uint32_t>(bytes);
    accounted_ = true;
    return kOk;
}

Status QuarnISONodeTree::InsertChild(std::unique_ptr<QuarnISONodeObject> child) {
    return InsertChildImpl(std::move(child), false);
}

// The size estimates are raised and reserved before anything else changes. On failure they are
// restored, the child's data is released, and the child is destroyed when the unique_ptr goes out
// of scope.
Status QuarnISONodeTree::InsertChildImpl(std::unique_ptr<QuarnISONodeObject> child, bool deferShortName) {
    if (!child) return kFailed;
    uint32_t iso = 0, joliet = 0;
    child->RecordSizes(iso, joliet);
    const int32_t oldIso = isoDirectorySize, oldJoliet = jolietDirectorySize;
    isoDirectorySize = AddWithSectorRule(isoDirectorySize, iso);
    jolietDirectorySize = AddWithSectorRule(jolietDirectorySize, joliet);
    Status s = UpdateDirectorySize();
    if (s != kOk) {
        isoDirectorySize = oldIso;
        jolietDirectorySize = oldJoliet;
        child->ReleaseData();
        return s;
    }
    // With deferShortName, no short name is made now: shortPending_ on the child and
    // shortNamesPending_ on the folder mark it as outstanding.
    if (deferShortName) {
        child->shortPending_ = true;
        shortNamesPending_.store(true, std::memory_order_release);
    } else {
        std::shared_ptr<uint16_t> mask;
        // Two statements: MakeShortName fills `mask`, which must not be moved before that.
        const std::string made = MakeShortName(this, child->name, mask);
        child->SetShortName(made, std::move(mask));
        child->shortPending_ = false;
    }
    child->parent_ = this;
    // Rising order_ values keep the binary search in IndexOf valid and decide which child a shared
    // name slot treats as first.
    child->order_ = nextOrder_++;
    childrenDataSize += child->dataLength;
    QuarnISONodeObject* raw = child.get();
    // The in-order state is read before the append and passed to NoteChildrenInOrder after it.
    const bool inOrder = ChildrenInOrder();
    children.push_back(std::move(child));
    NoteChildrenInOrder(inOrder);
    IndexChild(raw);
    return kOk;
}

Status QuarnISONodeTree::AddPath(const std::string& localPathIn, QuarnISONodeObject** newNode) {
    if (newNode != nullptr) *newNode = nullptr;
    std::string path = localPathIn;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    FileInfo info;
    if (!GetFileInfo(path, info)) return kCannotLoadFile;
    return AddPathInfo(path, info, newNode);
}

Status QuarnISONodeTree::AddPathInfo(const std::string& path, const FileInfo& info, QuarnISONodeObject** newNode) {
    return MakeChild(info.isDirectory, [&](QuarnISONodeObject& child) { return child.LoadLocalInfo(path, info); },
                     newNode);
}

Status QuarnISONodeTree::LoadLocal(const std::string& path) { return QuarnISONodeObject::LoadLocal(path); }

// Loads this folder's own information, then lists the local folder and adds each entry. Subfolders
// go back through AddPathInfo into this method, one level deeper.
Status QuarnISONodeTree::LoadLocalInfo(const std::string& path, const FileInfo& info) {
    Status s = QuarnISONodeObject::LoadLocalInfo(path, info);
    if (s != kOk) return s;
    if (t_localDepth >= kMaxLocalDepth) return kOk;
    // The outermost folder of an add owns the lister of every folder below it.
    struct ListerOwner {
        std::unique_ptr<FolderLister> lister;
        // Only the frame that created the lister clears t_lister, on every way out, so nested
        // folders leave it alone.
        ~ListerOwner() {
            if (lister) t_lister = nullptr;
        }
    } owner;
    if (t_lister == nullptr) {
        owner.lister = std::make_unique<FolderLister>();
        t_lister = owner.lister.get();
    }
    ++t_localDepth;
    std::vector<DirEntry> entries;
    // If the listing fails, the folder is kept without children and kOk is still returned.
    if (t_lister->List(path, entries)) {
        // Request is passed the paths of subfolders only while their own contents would still be
        // listed under the depth limit.
        if (t_localDepth < kMaxLocalDepth) {
            std::vector<std::string> folders;
            for (const DirEntry& e : entries)
                if (e.info.isDirectory && !e.info.isSymlink) folders.push_back(JoinPath(path, e.name));
            t_lister->Request(std::move(folders));
        }
        for (const DirEntry& e : entries) {
            // A link is stored as a link, never followed (one to a folder could lead back up).
            if (e.info.isSymlink) {
                AddLocalLink(JoinPath(path, e.name));  // a failed entry is left out
                continue;
            }
            // Entries that fail to load are skipped; they do not change this method's result.
            AddPathInfo(JoinPath(path, e.name), e.info, nullptr);  // a failed entry is left out
        }
    }
    --t_localDepth;
    // Marks this folder and its parent as changed.
    if (parent_ != nullptr) parent_->SetChanged(true);
    SetChanged(true);
    return kOk;
}

Status QuarnISONodeTree::CreateFolder(const std::string* folderName, QuarnISONodeTree** newFolder) {
    if (newFolder != nullptr) *newFolder = nullptr;
    std::string chosen;
    if (folderName != nullptr) {
        // Comparing by folded name, an explicit name that matches an existing child in any letter
        // case is refused.
        if (HasChild(*folderName)) return kFailed;
        chosen = *folderName;
    } else {
        bool found = false;
        // Tries "New Folder", then "New Folder 1", "New Folder 2", and so on. newFolderCounter is
        // kept between calls, so numbering continues from the last name tried.
        for (int tries = 0; tries < 524288; ++tries) {
            std::string candidate =
                newFolderCounter == 0 ? std::string("New Folder") : "New Folder " + std::to_string(newFolderCounter);
            ++newFolderCounter;
            if (!HasChild(candidate)) {
                chosen = std::move(candidate);
                found = true;
                break;
            }
        }
        if (!found) return kFailed;
    }
    auto folder = std::make_unique<QuarnISONodeTree>(control);
    folder->parent_ = this;
    Status s = folder->InitCreated(chosen);
    // On failure the new folder is destroyed here and nothing is inserted.
    if (s != kOk) return s;
    QuarnISONodeTree* raw = folder.get();
    s = InsertChild(std::move(folder));
    if (s != kOk) return s;
    if (newFolder != nullptr) *newFolder = raw;
    return kOk;
}

Status QuarnISONodeTree::RemoveChild(QuarnISONodeObject* child) {
    // TakeChild returns null for a node that is not a child of this folder, and the call then
    // fails with no change.
    std::unique_ptr<QuarnISONodeObject> owned = TakeChild(child);
    if (!owned) return kFailed;
    // Released and destroyed here, on the caller's thread: nothing of the tree outlives the call.
    owned->ReleaseData();
    owned.reset();
    SetChanged(true);
    return kOk;
}

std::unique_ptr<QuarnISONodeObject> QuarnISONodeTree::TakeChild(QuarnISONodeObject* child) {
    size_t index = IndexOf(child);
    if (index == std::string::npos) return nullptr;
    // Pending short names are handled first, before this child's short name is given back.
    EnsureShortNames();
    GiveBackShortName(std::string(child->ShortText()), child->Mask());
    uint32_t iso = 0, joliet = 0;
    child->RecordSizes(iso, joliet);
    isoDirectorySize = SubtractRecord(isoDirectorySize, iso);
    jolietDirectorySize = SubtractRecord(jolietDirectorySize, joliet);
    UpdateDirectorySize();
    // Subtracts at most the current total, so the sum stops at 0 instead of wrapping.
    childrenDataSize -= std::min<uint64_t>(childrenDataSize, child->dataLength);
    UnindexChild(child);
    // Ownership is moved out before erase, so erasing the slot does not destroy the node.
    std::unique_ptr<QuarnISONodeObject> owned = std::move(children[index]);
    const bool inOrder = ChildrenInOrder();
    children.erase(children.begin() + static_cast<std::ptrdiff_t>(index));
    NoteChildrenInOrder(inOrder);
    owned->parent_ = nullptr;
    return owned;
}

// Removes a batch with one directory size update. Nodes that are not children of this folder set
// kFailed, but the others are still removed. Repeated entries are handled once. Example: {a, b, a,
// x}, where x is not a child, removes a and b and returns kFailed.
Status QuarnISONodeTree::RemoveChildren(const std::vector<QuarnISONodeObject*>& list) {
    Status result = kOk;
    EnsureShortNames();
    std::vector<size_t> indexes;
    indexes.reserve(list.size());
    for (QuarnISONodeObject* child : list) {
        size_t index = IndexOf(child);
        if (index == std::string::npos || child->parent_ != this) {
            result = kFailed;
            continue;
        }
        if (std::find(indexes.begin(), indexes.end(), index) != indexes.end()) continue;
        indexes.push_back(index);
        GiveBackShortName(std::string(child->ShortText()), child->Mask());
        uint32_t iso = 0, joliet = 0;
        child->RecordSizes(iso, joliet);
        isoDirectorySize = SubtractRecord(isoDirectorySize, iso);
        jolietDirectorySize = SubtractRecord(jolietDirectorySize, joliet);
        childrenDataSize -= std::min<uint64_t>(childrenDataSize, child->dataLength);
        UnindexChild(child);
    }
    if (indexes.empty()) return result;
    UpdateDirectorySize();
    std::vector<std::unique_ptr<QuarnISONodeObject>> removed;
    removed.reserve(indexes.size());
    for (size_t index : indexes) removed.push_back(std::move(children[index]));
    const bool inOrder = ChildrenInOrder();
    // Each moved-out entry left a null in children, so one remove pass erases them all.
    children.erase(std::remove(children.begin(), children.end(), nullptr), children.end());
    NoteChildrenInOrder(inOrder);
    for (auto& owned : removed) {
        owned->parent_ = nullptr;
        owned->ReleaseData();
        owned.reset();
    }
    SetChanged(true);
    return result;
}

void QuarnISONodeTree::ReleaseData() {
    // Children are released first, and ClearIndexes runs while they still exist because it resets
    // their flags.
    for (auto& child : children) child->ReleaseData();
    ClearIndexes();
    children.clear();
    NoteChildrenInOrder(true);
    childrenDataSize = 0;
    // Back to the empty-directory estimate of 68 bytes, so the reservation shrinks to match.
    isoDirectorySize = kEmptyDirectorySize;
    jolietDirectorySize = kEmptyDirectorySize;
    UpdateDirectorySize();
    QuarnISONodeObject::ReleaseData();
}

Status QuarnISONodeTree::CopyFrom(const QuarnISONodeObject& source) {
    // Only a folder node that also carries the directory flag can be copied from.
    if (!source.IsFolder() || (source.flags & dr::kFlagDirectory) == 0) return kFailed;
    name = source.name;
    dataLength = kSector;
    Status s = control->ReserveBytes(kSector);
    if (s != kOk) return s;
    accounted_ = true;
    std::memcpy(recordingDate, source.recordingDate, sizeof recordingDate);
    gmtOffset = source.gmtOffset;
    flags = source.flags;
    rawRecord = source.rawRecord;
    control->SetModified(true);
    // kSourceLocal is set, and the source's tree bits are copied so the copy lives in the same
    // trees.
    sourceFlags = kSourceLocal | (source.sourceFlags & kSourceTreeBits);  // the copy lives in the same trees
    const auto& from = static_cast<const QuarnISONodeTree&>(source);
    // Gathers the child pointers before any copy is made, so the loop runs over the children
    // present at the start.
    std::vector<const QuarnISONodeObject*> snapshot;
    snapshot.reserve(from.children.size());
    for (const auto& c : from.children) snapshot.push_back(c.get());
    for (const QuarnISONodeObject* c : snapshot) CopyNode(*c);
    if (parent_ != nullptr) parent_->SetChanged(true);
    SetChanged(true);
    return kOk;
}

Status QuarnISONodeTree::CopyNode(const QuarnISONodeObject& source, QuarnISONodeObject** newNode) {
    if (newNode != nullptr) *newNode = nullptr;
    // Both nodes must belong to the same control.
    if (source.control != control) return kFailed;  // extents only mean something in their own image
    if (source.IsFolder()) {
        // Copying a folder into itself or below itself would never end.
        for (const QuarnISONodeObject* f = this; f != nullptr; f = f->Parent())
            if (f == &source) return kFailed;
    }
    return MakeChild(
        source.IsFolder(),
        [&](QuarnISONodeObject& child) {
            // The name is set before CopyFrom runs.
            child.name = source.name;
            return child.CopyFrom(source);
        },
        newNode);
}

}  // namespace quarn
