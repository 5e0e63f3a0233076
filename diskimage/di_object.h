// The in-memory tree of a FAT disk image: QuarnDIObject <- QuarnFATDIObject <-
// QuarnFATTreeObject (folder) / QuarnFATFileObject (file).
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "diskimage/di_status.h"
#include "platform/time_util.h"

namespace quarn {

class QuarnFATControl;
class QuarnFATTreeObject;
class QuarnDIOuputControl;

using DirEntryBytes = std::array<uint8_t, 32>;

// Node kinds and flags.
enum : int { kDIKindFolder = 1, kDIKindFile = 2 };
enum : uint32_t {
    kDIReadOnly = 0x01,
    kDIHidden = 0x02,
    kDIFolder = 0x04,
    kDISystem = 0x10,
    kDINew = 0x1000,   // added since the image was opened
};

// Extraction progress: called with 0 when a node starts and with the running byte count
// while a file is copied.
class QuarnDIObject;
using DIExtractCallback = std::function<void(const QuarnDIObject& node, uint64_t bytesDone)>;
// Called when an entry's name had to be changed to be written as a local file name.
using DIRenameNotice = std::function<void(const QuarnDIObject& node, const std::string& localName)>;
// Add progress: called with each local path before it is added.
using DIAddCallback = std::function<void(const std::string& localPath)>;

class QuarnDIObject {
public:
    explicit QuarnDIObject(QuarnFATControl* control, int kind) : control(control), kind(kind) {}
    virtual ~QuarnDIObject();
    QuarnDIObject(const QuarnDIObject&) = delete;
    QuarnDIObject& operator=(const QuarnDIObject&) = delete;

    virtual Status LoadEntry(const uint8_t* entry, const std::string& longName);
    virtual Status AddFromDisk(const std::string& localPath);
    virtual Status DeleteNode();
    virtual Status SetName(const std::string& newName);
    virtual Status SaveNode(QuarnDIOuputControl& output);
    virtual Status ExtractNode(const std::string& folder, bool overwrite, const DIExtractCallback& callback);
    // Folders: 1 NewFolder(text or none), 2 child named text exists (1/0), 3 AddPath(text),
    // 4 MoveHere(node). Other kinds, and files: 1.
    virtual Status NodeCommand(int kind, const std::string* text, QuarnDIObject* node, QuarnDIObject** out);
    virtual void DeleteChildren();
    virtual void BuildEntries(std::vector<DirEntryBytes>& list, bool withLongName) const;

    bool IsFolder() const { return kind == kDIKindFolder; }
    bool IsNew() const { return (flags & kDINew) != 0; }
    // Child by long name, ignoring case (first match), or null.
    QuarnDIObject* FindChild(const std::string& childName) const;
    // "/"-free path from the root: "\\" for the root, else "\\a\\b" (long or short names).
    std::string NodePath(bool longNames) const;
    // Seconds since 1970 of the node's time taken as UTC.
    int64_t UnixTime() const;
    void SetTimeFromUnix(int64_t seconds);
    void UpdateDateText();

    QuarnFATControl* control;
    std::string name;        // long name (at most 200 characters, cut at the first ';')
    std::string sourcePath;  // nodes added from disk: the local path to copy from
    int kind;
    uint64_t size = 0;       // files only
    uint32_t firstCluster = 0;
    uint32_t flags = 0;
    CalendarTime time{1980, 1, 1, 0, 0, 0, 0};
    std::string extension;   // text after the first '.' of the name (files)
    std::string dateText;    // "%d-%02d-%02d %02d:%02d"
    QuarnFATTreeObject* parent = nullptr;
    std::vector<std::unique_ptr<QuarnDIObject>> children;
    std::string shortName;   // 8.3 alias, up to 12 characters
    std::shared_ptr<uint16_t> aliasMask;   // shared by siblings whose aliases share a stem
    // Kept for a view of the tree: its item for this folder and the icon of this file
    // (0: not looked up yet). The engine never reads them.
    void* viewItem = nullptr;
    int iconIndex = 0;
};

class QuarnFATDIObject : public QuarnDIObject {
public:
    using QuarnDIObject::QuarnDIObject;

    Status LoadEntry(const uint8_t* entry, const std::string& longName) override;
    Status DeleteNode() override;
    Status SetName(const std::string& newName) override;
    void BuildEntries(std::vector<DirEntryBytes>& list, bool withLongName) const override;

    // The file part of adding from disk, shared by files and folders.
    Status AddFromDiskCommon(const std::string& localPath, bool& isFolder);
    // The short entry as it will be written (attributes, times, cluster, size).
    DirEntryBytes ShortEntry() const;
    // Clears the node's bit in its alias digit mask.
    void ReleaseAliasDigit();

    DirEntryBytes rawEntry{};      // as loaded; zero for new nodes
    int32_t longNameFirstSlot = -1;
    int32_t shortSlot = -1;
};

class QuarnFATTreeObject : public QuarnFATDIObject {
public:
    explicit QuarnFATTreeObject(QuarnFATControl* control) : QuarnFATDIObject(control, kDIKindFolder) {}
    ~QuarnFATTreeObject() override;

    Status LoadEntry(const uint8_t* entry, const std::string& longName) override;
    Status AddFromDisk(const std::string& localPath) override;
    Status DeleteNode() override;
    Status SaveNode(QuarnDIOuputControl& output) override;
    Status ExtractNode(const std::string& folder, bool overwrite, const DIExtractCallback& callback) override;
    Status NodeCommand(int kind, const std::string* text, QuarnDIObject* node, QuarnDIObject** out) override;
    void DeleteChildren() override;

    Status LoadDirectory(uint8_t skipMask = 0x48);
    // Adds a local file or folder (with its contents) as a child.
    Status AddPath(const std::string& localPath, QuarnDIObject** out = nullptr);
    // A new empty folder: `folderName` or, when null, "New Folder" / "New Folder %d".
    Status NewFolder(const std::string* folderName, QuarnDIObject** out);
    Status MoveHere(QuarnDIObject* node);
    // Takes `node` out of the children; destroys it when asked, else hands it back.
    std::unique_ptr<QuarnDIObject> RemoveChild(QuarnDIObject* node, bool destroy);
    // Reserves slots and an alias for `node` and takes it over; on failure `node` stays with
    // the caller.
    Status InsertChild(std::unique_ptr<QuarnDIObject>& node);
    Status InitNewDirectory();

    // Slot services.
    int32_t FindFreeSlots(int32_t count);
    void ReleaseSlots(QuarnFATDIObject& node);
    int32_t SlotsPerCluster() const;
    bool IsRoot() const { return parent == nullptr; }
    // Absolute byte position of a slot, or -1 when the folder's chain does not reach it.
    int64_t SlotPosition(int32_t slot, const std::vector<uint32_t>& clusters) const;
    std::vector<uint32_t> FolderClusters() const;
    // Makes the 8.3 alias of `longName` among this folder's children (`exclude` ignored).
    std::string MakeShortName(const std::string& longName, std::shared_ptr<uint16_t>& mask,
                              const QuarnDIObject* exclude) const;

    std::vector<uint8_t> slotMap;   // one byte per 32-byte slot: 1 in use, 0 free
    uint32_t newFolderCounter = 0;
    int depth = 0;                  // levels below the root
    int32_t freshSlotsFrom = -1;    // first slot of clusters added since loading (-1: none)
    // Raised by every change of the children's names; names are changed through SetName.
    uint64_t namesVersion = 0;

private:
    // The names and aliases of the children, kept while only children are added.
    struct AliasStem {
        std::string ext;
        std::shared_ptr<uint16_t> mask;
    };
    struct AliasIndex {
        uint64_t version = ~0ull;
        std::unordered_set<std::string> taken;                              // name keys
        std::unordered_map<std::string, std::vector<AliasStem>> stems;      // alias stem key -> masks
    };
    const AliasIndex& Index() const;
    void IndexChild(const QuarnDIObject& child) const;
    mutable AliasIndex aliasIndex_;

    Status WriteChildEntries(QuarnDIOuputControl& output, QuarnFATDIObject& child,
                             const std::vector<uint32_t>& clusters);
};

class QuarnFATFileObject : public QuarnFATDIObject {
public:
    explicit QuarnFATFileObject(QuarnFATControl* control) : QuarnFATDIObject(control, kDIKindFile) {}

    Status AddFromDisk(const std::string& localPath) override;
    Status SaveNode(QuarnDIOuputControl& output) override;
    Status ExtractNode(const std::string& folder, bool overwrite, const DIExtractCallback& callback) override;
};

// Maximum folder depth that is loaded from an image or added from disk.
inline constexpr int kDIMaxFolderDepth = 128;

}  // namespace quarn
