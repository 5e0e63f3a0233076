// The image tree: folders (QuarnISONodeTree) and files (QuarnISONodeFile), both
// QuarnISONodeObject. A node knows where its data comes from (sectors of the source image, or
// a local file or folder), its names, size, date and the raw record it was loaded from.
// Folders own their children (std::unique_ptr); parent and control are plain back-pointers.
#pragma once
#include "engine/iso_control.h"
#include "engine/iso_memmgr.h"
#include "engine/status.h"
#include "platform/fs.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quarn {

class QuarnISONodeTree;
class QuarnOuputControl;

enum : int32_t { kNodeFolder = 1, kNodeFile = 2 };
enum : int32_t { kSourceLocal = 1, kSourceChanged = 2 };

// Extraction progress: (user data, node being extracted, bytes of it done so far).
using ExtractProgress = void (*)(void* userData, class QuarnISONodeObject* node, uint64_t bytesDone);

class QuarnISONodeObject {
public:
    QuarnISONodeObject(QuarnISOControl* control, int32_t kind);
    virtual ~QuarnISONodeObject();
    QuarnISONodeObject(const QuarnISONodeObject&) = delete;
    QuarnISONodeObject& operator=(const QuarnISONodeObject&) = delete;

    // ---- fields ------------------------------------------------------------------------------
    QuarnISOControl* control;
    int32_t kind;                          // kNodeFolder or kNodeFile
    MemBlock* extentBlock = nullptr;       // reservation of the source extent; null if none
    uint32_t extent = 0;                   // first sector of the data in the source image
    uint32_t sectorCount = 0;
    std::string name;                      // long name (shown, Joliet, Rock Ridge); UTF-8
    std::string shortName;                 // DOS 8.3 name
    std::shared_ptr<uint16_t> groupMask;   // digits taken in this node's "~" group; shared; null = none
    int32_t sourceFlags = kSourceLocal;    // bit 0 local origin, bit 1 changed since load
    uint32_t dataLength = 0;               // file bytes; for folders the directory size
    uint8_t recordingDate[6] = {};         // years since 1900, month, day, hour, minute, second
    int8_t gmtOffset = 0;                  // offset of recordingDate from UTC, 15-minute units
    int32_t flags = 0;                     // ISO 9660 file flags (2 = directory)
    uint8_t rawRecord[288] = {};           // the directory record the node was loaded from
    uint8_t nodeFlag = 0;
    std::string localPath;                 // full local path for nodes of local origin
    int32_t iconIndex = 0;
    std::string typeText;
    std::string sizeText;
    std::string dateText;                  // "%d-%02d-%02d %02d:%02d"
    std::string rockRidgeRecord;           // Rock Ridge images: the record without its NM entries
    std::vector<MemBlock*> continuationBlocks;  // Rock Ridge continuation sectors of this node

    bool IsFolder() const { return kind == kNodeFolder; }
    bool IsLocal() const { return (sourceFlags & kSourceLocal) != 0; }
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
    // Gives back the node's own reservations (extent block, continuation blocks, counted data
    // length), each at most once.
    void ReleaseOwnData();
    // Parses the record into the node's fields and reservations (loader, engine/iso_loader.cpp).
    Status ParseRecord(const uint8_t* record, size_t length);
    // LoadLocal with the attributes of `path` already read (a folder's enumeration has them).
    virtual Status LoadLocalInfo(const std::string& path, const FileInfo& info);

    QuarnISONodeTree* parent_ = nullptr;
    uint64_t order_ = 0;        // position key in the parent (rises with every insertion)
    bool accounted_ = false;    // dataLength is counted in the control's size estimate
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
    friend std::string MakeShortName(const QuarnISONodeTree*, const std::string&, std::shared_ptr<uint16_t>&);
    void IndexChild(QuarnISONodeObject* child);
    void UnindexChild(QuarnISONodeObject* child);
    void IndexShortName(QuarnISONodeObject* child);
    void UnindexShortName(QuarnISONodeObject* child);
    // Gives back the "~" digit of a short name in its group mask.
    void GiveBackShortName(const std::string& shortName, const std::shared_ptr<uint16_t>& mask);
    size_t IndexOf(const QuarnISONodeObject* child) const;
    Status AddPathInfo(const std::string& localPath, const FileInfo& info, QuarnISONodeObject** newNode);
    Status LoadLocalInfo(const std::string& path, const FileInfo& info) override;
    QuarnISONodeObject* LoadChildRecord(const uint8_t* record, size_t length);  // loader

    uint64_t nextOrder_ = 1;
    // Case-folded name -> children of that name, in folder order (FindChild).
    std::unordered_map<std::string, std::vector<QuarnISONodeObject*>> byName_;
    // Short names of children that carry a group mask, keyed for the lookups of MakeShortName:
    // "folded prefix + number part" (every prefix of a short name that ends in "~" and digits) and
    // "folded text before the digit" + '\x01' + "folded extension". Values: the children, in
    // folder order.
    std::unordered_map<std::string, std::vector<QuarnISONodeObject*>> shortPrefix_;
    std::unordered_map<std::string, std::vector<QuarnISONodeObject*>> shortExt_;
    // Per "~" family (prefix and extension of a long name): every number part below the stored
    // one was seen full. Valid while the generation matches.
    mutable std::unordered_map<std::string, std::pair<uint64_t, uint64_t>> familyHint_;
    uint64_t hintGeneration_ = 1;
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
// (an empty name, ".", "..", or one holding "/" or NUL). While an ExtractRenameLog lives, every
// extraction on the same thread appends to it; logs nest (the innermost one collects).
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
    // The log collecting on this thread, or null.
    static ExtractRenameLog* Current();

private:
    std::vector<ExtractRename> entries_;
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
Status ReadNodeData(const QuarnISONodeObject* node, void* buffer, uint64_t offset, uint64_t length);
// The case-folded key of a name (FoldCase, with a quick path for ASCII names).
std::string FoldName(std::string_view name);
// Type text (the text after the first "." of a file's name) and date text of a node.
void SetTypeText(QuarnISONodeObject& node);
void SetDateText(QuarnISONodeObject& node);
// The DOS 8.3 short name of `longName` made unique in `folder`; `mask` receives the group mask.
// The digit is taken in the group's mask at once: call it only for a name that is then stored
// (InsertChild and Rename do), or give the digit back.
std::string MakeShortName(const QuarnISONodeTree* folder, const std::string& longName,
                          std::shared_ptr<uint16_t>& mask);

}  // namespace quarn
