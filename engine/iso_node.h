// The image tree: folders (QuarnISONodeTree) and files (QuarnISONodeFile), both
// QuarnISONodeObject. A node knows where its data comes from (sectors of the source image, or
// a local file or folder), its names, size, date and the raw record it was loaded from.
// Folders own their children (std::unique_ptr); parent and control are plain back-pointers.
#pragma once
#include "engine/iso_control.h"
#include "engine/iso_memmgr.h"
#include "engine/status.h"
#include "platform/fs.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quarn {

class QuarnISONodeObject;
class QuarnISONodeTree;
class QuarnOuputControl;

// The directory record a node was loaded from (at most kCapacity bytes). Reads like the record
// bytes zero-padded to kCapacity: record[i] is 0 past its end. Loaded nodes refer into the
// buffer their folder's directory was read into (many folders share one large buffer), so a
// record costs no heap block of its own; copies share the buffer too.
// A directory record's first byte is its length, so that is all the size the class keeps.
class RawRecord {
public:
    static constexpr size_t kCapacity = 288;
    uint8_t operator[](size_t i) const { return i < size() ? bytes_[i] : 0; }
    const uint8_t* data() const { return bytes_; }  // null when empty
    size_t size() const { return bytes_ != nullptr ? bytes_[0] : 0; }
    bool empty() const { return bytes_ == nullptr; }
    void clear() {
        store_.reset();
        bytes_ = nullptr;
    }
    // Keeps a copy of the record at `record` (record[0] bytes).
    void assign(const uint8_t* record) {
        if (record == nullptr || record[0] == 0) {
            clear();
            return;
        }
        auto copy = std::make_shared<const std::string>(reinterpret_cast<const char*>(record), record[0]);
        share(std::shared_ptr<const void>(copy, copy->data()), reinterpret_cast<const uint8_t*>(copy->data()));
    }
    // Refers to the record at `record` (record[0] bytes), which `store` keeps alive (the caller
    // vouches that the record lies inside it).
    void share(std::shared_ptr<const void> store, const uint8_t* record) {
        const bool none = record == nullptr || record[0] == 0;
        bytes_ = none ? nullptr : record;
        store_ = none ? nullptr : std::move(store);
    }

private:
    std::shared_ptr<const void> store_;
    const uint8_t* bytes_ = nullptr;
};

// The hash of the index keys: FNV-1a over the key's bytes (so every prefix of a key is hashed on
// the way), then a final mix.
namespace nodekey {
inline constexpr uint64_t kStart = 0xcbf29ce484222325ull;
inline uint64_t Step(uint64_t h, uint8_t byte) { return (h ^ byte) * 0x100000001b3ull; }
inline uint64_t Bytes(uint64_t h, std::string_view bytes) {
    for (char c : bytes) h = Step(h, static_cast<uint8_t>(c));
    return h;
}
inline uint64_t Finish(uint64_t h) {
    h ^= h >> 32;
    h *= 0xd6e8feb86659fd93ull;
    h ^= h >> 32;
    return h != 0 ? h : 1;
}
}  // namespace nodekey

// Children of one folder by a 64-bit hash of a key (a case-folded name, or a key of a short
// name): per key the number of holders and the holder that comes first in folder order. Open
// addressing, no heap block per entry. The hash only narrows the search: callers check that the
// first holder really carries their key and fall back to a scan of the folder when it does not,
// so two keys with one hash never give a wrong answer.
class NodeKeyTable {
public:
    struct Slot {
        uint64_t hash = 0;  // 0 = empty
        QuarnISONodeObject* first = nullptr;
        uint32_t count = 0;
    };
    const Slot* Find(uint64_t hash) const;
    // Adds a holder of the key; it becomes the first one when it comes earlier in folder order.
    void Add(uint64_t hash, QuarnISONodeObject* node);
    // Removes one holder. Returns the slot when holders remain and `node` was the first of them:
    // the caller then sets the new first holder (SetFirst).
    Slot* Remove(uint64_t hash, const QuarnISONodeObject* node);
    void Clear();
    size_t Size() const { return size_; }

private:
    size_t Probe(uint64_t hash) const;  // the slot holding `hash`, or the empty slot ending its run
    void Grow();
    std::vector<Slot> slots_;
    size_t size_ = 0;
};

enum : int32_t { kNodeFolder = 1, kNodeFile = 2 };
enum : int32_t { kSourceLocal = 1, kSourceChanged = 2 };
// Which of the image's trees hold an entry (source flags bits). An entry is in both the primary
// tree (ISO 9660 names with Rock Ridge) and the Joliet tree unless one of these says otherwise;
// an entry below a folder that is missing from a tree is missing from it too. A save writes each
// entry only into the trees that hold it (an image saved without a Joliet tree writes the
// Joliet-only entries into the primary tree, where they would otherwise be lost).
enum : int32_t {
    kSourceNotInJoliet = 4,   // hidden from the Joliet tree
    kSourceNotInPrimary = 8,  // only in the Joliet tree
    kSourceTreeBits = kSourceNotInJoliet | kSourceNotInPrimary,
    // The entry's data lies (at least in part) past the end of the image file (a truncated
    // image): the node keeps its record, reading its data fails.
    kSourcePastEnd = 16,
    // The entry is a zisofs file (a Rock Ridge ZF entry): dataLength is its uncompressed size,
    // its sectors hold the compressed file (engine/zisofs.h).
    kSourceZisofs = 256,
};

// Extraction progress: (user data, node being extracted, bytes of it done so far).
using ExtractProgress = void (*)(void* userData, class QuarnISONodeObject* node, uint64_t bytesDone);

class QuarnISONodeObject {
public:
    QuarnISONodeObject(QuarnISOControl* control, int32_t kind);
    virtual ~QuarnISONodeObject();
    QuarnISONodeObject(const QuarnISONodeObject&) = delete;
    QuarnISONodeObject& operator=(const QuarnISONodeObject&) = delete;

    // ---- fields ------------------------------------------------------------------------------
    // (Small fields are grouped so that the node has no holes: a large image makes one node per
    // entry, and the bytes of all nodes decide how fast it opens.)
    QuarnISOControl* control;
    int32_t kind;                          // kNodeFolder or kNodeFile
    int32_t sourceFlags = kSourceLocal;    // bit 0 local origin, bit 1 changed since load, tree bits
    MemBlock* extentBlock = nullptr;       // reservation of the source extent; null if none
    uint32_t extent = 0;                   // first sector of the data in the source image
    uint32_t sectorCount = 0;
    std::string name;                      // long name (shown, Joliet, Rock Ridge); UTF-8
    uint64_t dataLength = 0;               // file bytes (files of 4 GiB and more: several extents); for folders the directory size
    int32_t flags = 0;                     // ISO 9660 file flags (2 = directory)
    int32_t iconIndex = 0;
    uint8_t recordingDate[6] = {};         // years since 1900, month, day, hour, minute, second
    int8_t gmtOffset = 0;                  // offset of recordingDate from UTC, 15-minute units
    uint8_t nodeFlag = 0;
    // Nodes added from the local disk: the local file mode (type and permission bits) that the
    // Rock Ridge PX entry stores and extraction restores; 0 for every other node.
    uint32_t posixMode = 0;
    RawRecord rawRecord;                   // the directory record the node was loaded from
    std::string localPath;                 // full local path for nodes of local origin
    std::string typeText;
    std::string sizeText;
    // Rock Ridge images: the raw record carries the node's Rock Ridge entries; RockRidgeRecord()
    // gives the record without its NM entries (made on demand: a save needs it once per node,
    // loading a large image would otherwise keep a second copy of every record).
    bool rockRidgeSource = false;

protected:
    bool accounted_ = false;    // dataLength is counted in the control's size estimate
    bool nameIndexed_ = false;  // listed in the parent's name index
    bool shortIndexed_ = false; // listed in the parent's short-name indexes
    bool shortPending_ = false; // loaded without a short name: the parent names it on demand

public:
    std::vector<MemBlock*> continuationBlocks;  // Rock Ridge continuation sectors of this node

    bool IsFolder() const { return kind == kNodeFolder; }
    // The raw record without its NM entries (length byte adjusted, padded to an even length);
    // empty unless rockRidgeSource.
    std::string RockRidgeRecord() const;
    // The date text "%d-%02d-%02d %02d:%02d" (year, month, day, hour, minute) of the recording
    // date, made when asked (it follows the date, which is all a node keeps).
    std::string DateText() const;
    // The DOS 8.3 name, and the digits taken in this node's "~" group (shared by the group; null
    // for a name that needed no change). The children of a loaded folder get theirs on the first
    // question about any of them (in folder order, exactly as if each had been named when it was
    // added): opening an image names nothing until a short name is needed.
    std::string ShortName() const;
    const std::shared_ptr<uint16_t>& GroupMask() const;
    bool IsLocal() const { return (sourceFlags & kSourceLocal) != 0; }
    bool InJolietTree() const { return (sourceFlags & kSourceNotInJoliet) == 0; }
    bool InPrimaryTree() const { return (sourceFlags & kSourceNotInPrimary) == 0; }
    // Loaded from an image whose file ends before the node's data does.
    bool DataPastEnd() const { return (sourceFlags & kSourcePastEnd) != 0; }
    QuarnISONodeTree* Parent() const { return parent_; }
    void SetParent(QuarnISONodeTree* p) { parent_ = p; }
    // Position key in the parent folder: rises with every insertion (folder order).
    uint64_t Order() const { return order_; }

    // ---- virtual operations ------------------------------------------------------------------
    // Parses a raw directory record (the loader); a folder then loads its children.
    virtual Status LoadRecord(const uint8_t* record, size_t length);
    // Takes the node from a local file or folder; a folder adds its whole content.
    virtual Status LoadLocal(const std::string& path);
    // Copies another node of the same image (a folder with its whole content).
    virtual Status CopyFrom(const QuarnISONodeObject& source);
    // Gives back everything the node holds in the image's accounting.
    virtual void ReleaseData();
    virtual void SetChanged(bool flag);
    virtual Status Rename(const std::string& newName);
    // Writes the node during a save and fills its record(s) in the parent's buffers
    // (engine/iso_write_node.cpp). The base returns 1.
    virtual Status WriteNode(QuarnOuputControl& output, uint8_t* isoSlot, uint8_t* jolietSlot);
    // Sizes of this node's ISO and Joliet directory records.
    virtual void RecordSizes(uint32_t& isoBytes, uint32_t& jolietBytes) const;
    // Copies the node to a local folder (engine/iso_extract.cpp). The base returns 1.
    virtual Status Extract(const std::string& targetFolder, bool overwrite, ExtractProgress progress, void* userData);

protected:
    friend class QuarnISONodeTree;
    // The short name and its group mask, made when the node gets its short name (a loaded node
    // waits for it, see ShortName(); most never need one).
    struct ShortNameData {
        std::string name;
        std::shared_ptr<uint16_t> mask;
    };
    std::unique_ptr<ShortNameData> short_;
    std::string_view ShortText() const { return short_ ? std::string_view(short_->name) : std::string_view(); }
    const std::shared_ptr<uint16_t>& Mask() const;
    void SetShortName(std::string_view text, std::shared_ptr<uint16_t> mask);
    // Gives back the node's own reservations (extent block, continuation blocks, counted data
    // length), each at most once.
    void ReleaseOwnData();
    // Parses the record into the node's fields and reservations (loader, engine/iso_loader.cpp).
    // A folder's loader passes holdExtent false: folder extents are rebuilt by a save, so the
    // folder does not hold its old sectors (they are only checked as ReserveRange would).
    Status ParseRecord(const uint8_t* record, size_t length, bool holdExtent = true);
    // LoadLocal with the attributes of `path` already read (a folder's enumeration has them).
    virtual Status LoadLocalInfo(const std::string& path, const FileInfo& info);

    QuarnISONodeTree* parent_ = nullptr;
    uint64_t order_ = 0;        // position key in the parent (rises with every insertion)

public:
    // Nodes come from a pool: loading an image makes (and closing it frees) many of them.
    static void* operator new(size_t size);
    static void operator delete(void* memory, size_t size) noexcept;
};

class QuarnISONodeTree : public QuarnISONodeObject {
public:
    explicit QuarnISONodeTree(QuarnISOControl* control);
    ~QuarnISONodeTree() override;

    void* viewItem = nullptr;              // slot for the user interface; unused by the engine
    int32_t newFolderCounter = 0;
    int32_t jolietDirectorySize = 68;
    int32_t isoDirectorySize = 68;
    std::vector<std::unique_ptr<QuarnISONodeObject>> children;  // insertion (or record) order
    uint64_t childrenDataSize = 0;

    // Initialises the folder as a created one (new folders and the root of a new image).
    Status InitCreated(const std::string& folderName);

    QuarnISONodeObject* FindChild(const std::string& name) const;
    bool HasChild(const std::string& name) const;
    Status AddPath(const std::string& localPath, QuarnISONodeObject** newNode = nullptr);
    Status CreateFolder(const std::string* name, QuarnISONodeTree** newFolder = nullptr);
    Status RemoveChild(QuarnISONodeObject* child);
    // RemoveChild of every listed child in one pass over the children (removing many children of
    // a large folder one by one shifts the rest each time). Entries that are not children are
    // skipped; the result is then 1.
    Status RemoveChildren(const std::vector<QuarnISONodeObject*>& list);
    Status CopyNode(const QuarnISONodeObject& source, QuarnISONodeObject** newNode = nullptr);
    Status InsertChild(std::unique_ptr<QuarnISONodeObject> child);
    Status UpdateDirectorySize();

    Status LoadRecord(const uint8_t* record, size_t length) override;
    Status LoadLocal(const std::string& path) override;
    Status CopyFrom(const QuarnISONodeObject& source) override;
    void ReleaseData() override;
    Status WriteNode(QuarnOuputControl& output, uint8_t* isoSlot, uint8_t* jolietSlot) override;
    Status Extract(const std::string& targetFolder, bool overwrite, ExtractProgress progress, void* userData) override;

    // Children must be added and removed through InsertChild / RemoveChild (and Rename), which
    // keep the lookup indexes below in step with `children`.

private:
    friend class QuarnISONodeObject;
    friend struct OtherTreeMatcher;  // loads the entries only the other tree holds (engine/iso_loader_trees.cpp)
    friend struct RelocationResolver;  // puts relocated Rock Ridge folders back (engine/iso_relocation.cpp)
    friend std::string MakeShortName(const QuarnISONodeTree*, const std::string&, std::shared_ptr<uint16_t>&);
    void IndexChild(QuarnISONodeObject* child);
    void UnindexChild(QuarnISONodeObject* child);
    // `atEnd`: no indexed child comes after this one in folder order.
    void IndexShortName(QuarnISONodeObject* child, bool atEnd = false);
    // Names the children that were loaded without a short name, in folder order (see ShortName).
    void EnsureShortNames() const;
    void MakePendingShortNames();
    static std::string MakeShortNameNow(const QuarnISONodeTree* folder, const std::string& longName,
                                        std::shared_ptr<uint16_t>& mask);
    // InsertChild; a loaded child may leave its short name for later (`deferShortName`).
    Status InsertChildImpl(std::unique_ptr<QuarnISONodeObject> child, bool deferShortName);
    void UnindexShortName(QuarnISONodeObject* child);
    // The name index is built on the first lookup (loading never needs it) and kept from then on.
    void BuildNameIndex() const;
    void NameIndexAdd(QuarnISONodeObject* child) const;
    // Empties every index (the children are about to go).
    void ClearIndexes();
    // The first indexed child in folder order that `match` accepts, among those after `after`
    // (all children when null; `after` must have been the first holder of what is asked).
    template <class Match>
    QuarnISONodeObject* FirstHolder(const QuarnISONodeObject* after, bool shortIndex, Match match) const;
    // True while `children` is as this folder's own operations left it (sorted by Order());
    // a save sorts the vector by name behind the folder's back.
    bool ChildrenInOrder() const { return children.data() == orderedData_ && children.size() == orderedSize_; }
    void NoteChildrenInOrder(bool wasInOrder) {
        if (!wasInOrder && !children.empty()) return;
        orderedData_ = children.data();
        orderedSize_ = children.size();
    }
    // Gives back the "~" digit of a short name in its group mask.
    void GiveBackShortName(const std::string& shortName, const std::shared_ptr<uint16_t>& mask);
    size_t IndexOf(const QuarnISONodeObject* child) const;
    Status AddPathInfo(const std::string& localPath, const FileInfo& info, QuarnISONodeObject** newNode);
    // A symbolic link inside an added folder, stored as a link (engine/iso_local_link.cpp).
    Status AddLocalLink(const std::string& localPath);
    Status LoadLocalInfo(const std::string& path, const FileInfo& info) override;
    Status LoadChildRecord(const uint8_t* record, size_t length);  // loader
    // Takes `child` out of the folder with its reservations (what RemoveChild then releases);
    // null when it is no child of this folder.
    std::unique_ptr<QuarnISONodeObject> TakeChild(QuarnISONodeObject* child);
    // Makes a child (a folder or a file), lets `fill` load it (the child already knows this
    // folder as its parent, so it can mark it changed) and inserts it; a failed fill gives back
    // what the child had reserved. `made` (may be null) receives the child.
    template <class Fill>
    Status MakeChild(bool folder, Fill fill, QuarnISONodeObject** made, bool deferShortName = false);

    uint64_t nextOrder_ = 1;
    const void* orderedData_ = nullptr;  // see ChildrenInOrder
    size_t orderedSize_ = 0;
    // Case-folded name -> first child of that name in folder order (FindChild); built on demand.
    mutable NodeKeyTable byName_;
    mutable std::atomic<bool> nameIndexBuilt_{false};
    // Some children wait for their short names (see ShortName).
    mutable std::atomic<bool> shortNamesPending_{false};
    // Short names of children that carry a group mask, keyed for the lookups of MakeShortName:
    // "folded prefix + number part" (every prefix of a short name that ends in "~" and digits) and
    // "folded text before the digit" + '\x01' + "folded extension".
    NodeKeyTable shortPrefix_;
    NodeKeyTable shortExt_;
    // Per "~" family (prefix and extension of a long name): every number part below the stored
    // one was seen full. Valid while the generation matches.
    struct FamilyHash {
        using is_transparent = void;
        size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
    };
    mutable std::unordered_map<std::string, std::pair<uint64_t, uint64_t>, FamilyHash, std::equal_to<>> familyHint_;
    uint64_t hintGeneration_ = 1;
    // The family MakeShortName served last, with its hint and the first holder of its current
    // number part: valid while the generation holds and children are only added at the end (a
    // child indexed with an earlier position, as a rename does, clears it). Its hint goes to
    // familyHint_ when another family takes its place.
    struct FamilyCache {
        std::string family;
        uint64_t generation = 0;
        uint64_t counter = 0;
        const QuarnISONodeObject* holder = nullptr;  // null: ask the index
        bool valid = false;
    };
    mutable FamilyCache familyCache_;
};

class QuarnISONodeFile : public QuarnISONodeObject {
public:
    explicit QuarnISONodeFile(QuarnISOControl* control);
    ~QuarnISONodeFile() override;

    Status LoadRecord(const uint8_t* record, size_t length) override;
    Status LoadLocal(const std::string& path) override;
    Status WriteNode(QuarnOuputControl& output, uint8_t* isoSlot, uint8_t* jolietSlot) override;
    Status Extract(const std::string& targetFolder, bool overwrite, ExtractProgress progress, void* userData) override;

protected:
    Status LoadLocalInfo(const std::string& path, const FileInfo& info) override;
};

// Names that extraction had to change so that nothing is written outside the target folder
// (an empty name, ".", "..", or one holding "/" or NUL), and entries it left out. While an
// ExtractRenameLog lives, every extraction on the same thread appends to it; logs nest (the
// innermost one collects).
struct ExtractRename {
    std::string imagePath;   // NodePath of the entry (names as in the image)
    std::string localPath;   // the path that was written instead
};
class ExtractRenameLog {
public:
    ExtractRenameLog();
    ~ExtractRenameLog();
    ExtractRenameLog(const ExtractRenameLog&) = delete;
    ExtractRenameLog& operator=(const ExtractRenameLog&) = delete;
    const std::vector<ExtractRename>& entries() const { return entries_; }
    void Add(ExtractRename entry) { entries_.push_back(std::move(entry)); }
    // Entries that extraction left out: named pipes, devices and sockets, which are no data
    // to write (`what` says which kind).
    struct Skipped {
        std::string imagePath;
        std::string what;
    };
    const std::vector<Skipped>& skipped() const { return skipped_; }
    void AddSkipped(Skipped entry) { skipped_.push_back(std::move(entry)); }
    // The log collecting on this thread, or null.
    static ExtractRenameLog* Current();

private:
    std::vector<ExtractRename> entries_;
    std::vector<Skipped> skipped_;
    ExtractRenameLog* outer_ = nullptr;
};
// The local name extraction uses for an image name: "/" and NUL become "_"; "", "." and ".."
// become "_", "_" and "__".
std::string SafeExtractName(const std::string& name);

// "\" for the root; otherwise "\" and the names from below the root down to the node joined
// with "\" (ISO names when useIsoName).
std::string NodePath(const QuarnISONodeObject* node, bool useIsoName);
// At ISO level 2 the name cut to 31 characters; at level 1 the short name.
std::string IsoName(const QuarnISONodeObject* node);
// Reads `length` bytes of the node's data from `offset` (local file or source image sectors).
// A zisofs file is read decompressed.
Status ReadNodeData(const QuarnISONodeObject* node, void* buffer, uint64_t offset, uint64_t length);
// Reads `length` bytes of the node's sectors in the source image from `offset` (the bytes as
// stored, past the extended attribute record); the caller checks the range.
Status ReadImageData(const QuarnISONodeObject* node, void* buffer, uint64_t offset, uint64_t length);
// The case-folded key of a name (FoldCase, with a quick path for ASCII names).
std::string FoldName(std::string_view name);
// A 64-bit hash of FoldName(name) (never 0), without making the folded text for ASCII names.
uint64_t FoldedNameHash(std::string_view name);
// Type text of a node: the text after the first "." of a file's name.
void SetTypeText(QuarnISONodeObject& node);
// The DOS 8.3 short name of `longName` made unique in `folder`; `mask` receives the group mask.
// The digit is taken in the group's mask at once: call it only for a name that is then stored
// (InsertChild and Rename do), or give the digit back.
std::string MakeShortName(const QuarnISONodeTree* folder, const std::string& longName,
                          std::shared_ptr<uint16_t>& mask);

}  // namespace quarn

namespace quarn {

template <class Fill>
Status QuarnISONodeTree::MakeChild(bool folder, Fill fill, QuarnISONodeObject** made, bool deferShortName) {
    if (made != nullptr) *made = nullptr;
    std::unique_ptr<QuarnISONodeObject> child;
    if (folder)
        child = std::make_unique<QuarnISONodeTree>(control);
    else
        child = std::make_unique<QuarnISONodeFile>(control);
    child->parent_ = this;  // not yet a child
    Status s = fill(*child);
    if (s != kOk) {
        child->ReleaseData();
        return s;
    }
    QuarnISONodeObject* raw = child.get();
    s = InsertChildImpl(std::move(child), deferShortName);
    if (s == kOk && made != nullptr) *made = raw;
    return s;
}

template <class Match>
QuarnISONodeObject* QuarnISONodeTree::FirstHolder(const QuarnISONodeObject* after, bool shortIndex, Match match) const {
    auto indexed = [shortIndex](const QuarnISONodeObject* c) { return shortIndex ? c->shortIndexed_ : c->nameIndexed_; };
    if (ChildrenInOrder()) {
        size_t from = 0;
        if (after != nullptr) {
            const size_t at = IndexOf(after);
            from = at == std::string::npos ? 0 : at + 1;
        }
        for (size_t i = from; i < children.size(); ++i) {
            QuarnISONodeObject* c = children[i].get();
            if (c != after && indexed(c) && match(c)) return c;
        }
        return nullptr;
    }
    // Not in folder order: the holder with the lowest position key.
    QuarnISONodeObject* best = nullptr;
    for (const auto& owned : children) {
        QuarnISONodeObject* c = owned.get();
        if (c != after && indexed(c) && (best == nullptr || c->order_ < best->order_) && match(c)) best = c;
    }
    return best;
}

}  // namespace quarn
