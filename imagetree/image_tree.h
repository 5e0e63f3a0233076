// The tree of an opened image as a front end sees it: one interface over every image kind (CD
// images, FAT disk images), each kind with one implementation. It prints and asks nothing; what
// a front end shows of it (messages, commands of one image kind) stays in the front end.
#pragma once
#include "engine/status.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quarn::tree {

// An entry (file or folder) of the tree: a handle the tree hands out and takes back. The tree
// owns the entry; a handle lives until the entry is removed.
struct TreeEntry;

// Save progress as a whole percentage of the work.
using SavePercent = std::function<void(unsigned percent)>;

// What an extraction did besides writing entries under their own names, in the order it did it.
struct ExtractReport {
    // An entry written under another local name than its own: a name that would leave the
    // target folder or that a local file system cannot hold ("", ".", "..", "/" or NUL in it).
    struct Renamed {
        std::string imagePath;  // the entry's path in the image ("\\a\\b", names as the image lists them)
        std::string localName;  // the name it was written under
        std::string localPath;  // the whole local path written (the folder joined with localName)
    };
    // An entry left out: a named pipe, a device or a socket is no data to write.
    struct LeftOut {
        std::string imagePath;
        std::string what;  // which kind ("fifo", "character device", ...)
    };
    std::vector<Renamed> renamed;
    std::vector<LeftOut> leftOut;
};

// What a listing shows of one entry. The image kinds fill what they keep; the rest stays at
// its "absent" value.
struct EntryFacts {
    enum class Type { kFile, kFolder, kLink, kFifo, kCharDevice, kBlockDevice, kSocket };
    Type type = Type::kFile;
    uint64_t size = 0;            // file bytes; for CD folders the directory size
    // The recording date as the image keeps it, and its offset from UTC in minutes when the
    // image kind records one (CD images); FAT keeps local time without a zone.
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    bool hasZone = false;
    int zoneMinutes = 0;
    bool hidden = false;          // ISO 9660 existence flag, FAT hidden attribute
    // CD images only (with `allNames`).
    bool hasExtent = false;
    uint32_t extent = 0;          // first sector of the data in the image
    std::string isoName;          // ISO 9660 identifier as recorded ("README.TXT;1")
    std::string jolietName;
    std::string rockRidgeName;
    bool hasMode = false;
    uint32_t mode = 0;            // Rock Ridge PX mode (type and permission bits)
    bool hasLink = false;
    std::string linkTarget;       // Rock Ridge SL target
};

class ImageTree {
public:
    virtual ~ImageTree() = default;
    // The program ends after this tree: it may leave its memory to the system.
    virtual void PrepareForExit() {}
    // Entries the image lists whose data lies past the end of its file (a truncated image).
    virtual uint32_t EntriesPastEnd() const { return 0; }

    // ---- entries ----------------------------------------------------------------------------
    virtual TreeEntry* Root() = 0;
    // The child of `folder` with that name (ignoring case), or null.
    virtual TreeEntry* FindChild(TreeEntry* folder, const std::string& name) = 0;
    virtual bool IsFolder(TreeEntry* entry) = 0;
    virtual const std::string& Name(TreeEntry* entry) = 0;
    // The children of `folder`, in the folder's order.
    virtual std::vector<TreeEntry*> Children(TreeEntry* folder) = 0;

    // What a listing shows of `entry`. Type, size, date and hidden flag always; with
    // `allNames` also what only the detailed listing needs (CD images: extent and the names of
    // every tree). A link's target comes with its type.
    virtual void Describe(TreeEntry* entry, bool allNames, EntryFacts& out) = 0;

    // ---- changes ----------------------------------------------------------------------------
    // Adds a local file, or a local folder with everything in it, to `folder`.
    virtual Status AddPath(TreeEntry* folder, const std::string& localPath) = 0;
    // A new empty folder `name` in `folder`; `created` receives it.
    virtual Status CreateFolder(TreeEntry* folder, const std::string& name, TreeEntry*& created) = 0;
    // Removes one child of `folder` (an entry about to be replaced).
    virtual Status RemoveChild(TreeEntry* folder, TreeEntry* child) = 0;
    // Removes the listed children of `folder`; the result is not ok when any removal failed.
    virtual Status RemoveChildren(TreeEntry* folder, const std::vector<TreeEntry*>& list) = 0;
    // Stores the volume label by the image kind's rule, marks the image modified and returns
    // the label as stored.
    virtual std::string SetLabel(const std::string& text) = 0;
    virtual void MarkModified() = 0;

    // ---- extraction -------------------------------------------------------------------------
    // Writes `entry` (a folder with everything below it) into local folder `dir`, overwriting.
    // `report` receives the entries written under other names and those left out.
    virtual Status Extract(TreeEntry* entry, const std::string& dir, ExtractReport& report) = 0;

    // ---- status and saving ------------------------------------------------------------------
    // The text of a status of this kind's engine.
    virtual std::string StatusText(Status status) = 0;
    virtual bool IsModified() = 0;
    // True when there is no image file yet: the save creates it.
    virtual bool IsNewImage() = 0;
    // Writes the image: a new image into `imagePath`, an opened one in place.
    virtual Status Save(const std::string& imagePath, const SavePercent& progress) = 0;
    // Writes the image as it is now into a new file `newPath` (an existing file there is
    // replaced only when the whole image was written); the opened image file is not touched.
    virtual Status SaveAs(const std::string& newPath, const SavePercent& progress) = 0;
};

}  // namespace quarn::tree
