// The tree of the image a qiso run edits, as the console commands see it. Each image kind (CD
// images, FAT disk images) has one implementation; the command runner holds the console logic
// once, over this interface.
#pragma once
#include "console/qiso/console_io.h"
#include "engine/status.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quarn::console {

// An entry (file or folder) of the tree: a handle the tree hands out and takes back. The tree
// owns the entry; a handle lives until the entry is removed.
struct TreeEntry;

// Save progress as a whole percentage of the work.
using SavePercent = std::function<void(unsigned percent)>;

// What an extraction says about entries it wrote under other local names (names a local file
// system cannot hold).
struct ExtractNotes {
    std::string beforeOutcome;  // printed before the entry's "ok" or error
    std::string afterOk;        // printed after the entry's "ok\r\n"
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
    virtual Status Extract(TreeEntry* entry, const std::string& dir, ExtractNotes& notes) = 0;
    // Whether a line break follows an extraction's error message. CD images leave what
    // follows on the same line; disk images end it.
    virtual bool EndsLineAfterExtractError() const = 0;

    // ---- commands of one image kind ---------------------------------------------------------
    // The commands that change the structures of CD images (-aj -rj -ar -rr -l1 -l2 -ab -rb -mb
    // -au -ru). `command` is the whole argument ("-ab"), `operand` the unquoted operand of -ab
    // and -mb (empty for the others). Prints the command's messages; returns false when it
    // reported an error.
    virtual bool RunImageCommand(ConsoleIO& io, const std::string& command, const std::string& operand) = 0;

    // ---- status and saving ------------------------------------------------------------------
    // The text of a status of this kind's engine.
    virtual std::string StatusText(Status status) = 0;
    virtual bool IsModified() = 0;
    // True when there is no image file yet: the save creates it.
    virtual bool IsNewImage() = 0;
    // Writes the image: a new image into `imagePath`, an opened one in place.
    virtual Status Save(const std::string& imagePath, const SavePercent& progress) = 0;
};

}  // namespace quarn::console
