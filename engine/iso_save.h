// Saving an image: the output control of one save, the process-wide serial settings, and the
// pieces the tree walk (engine/iso_write_node.cpp) shares with the pipeline (engine/iso_save.cpp).
//
//   SaveImageAs(path): lays the whole tree out afresh into a new plain ISO file. The file is
//     written beside the target under a temporary name and renamed over the target only when
//     everything succeeded, so the old target (even the image's own source) stays intact.
//   SaveImage(): rewrites the image's own file in place; unchanged files keep their sectors.
//
// Both walk the tree once (WriteNode), write the path tables and the volume descriptors and
// report progress through the control's ProgressCallback.
#pragma once
#include "engine/iso_control.h"
#include "engine/iso_descriptors.h"
#include "engine/iso_memmgr.h"
#include "engine/rock_ridge.h"
#include "engine/save_prefetch.h"
#include "engine/status.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace quarn {

class QuarnFile;
class QuarnISONodeObject;
class QuarnISONodeTree;
class LocalFile;

// Statuses of the tree walk.
inline constexpr Status kBadName = 22;          // a node without a name
inline constexpr Status kNoParentContext = 23;  // a folder other than the root without its parent

// Volume serial corrections applied by SaveImage (the properties dialog changes them; the
// console never does).
struct SerialSettings {
    bool correctPrimary = false;
    bool correctJoliet = false;
    bool keepOriginalPrimary = true;
    bool keepOriginalJoliet = true;
    uint32_t primaryValue = 0;
    uint32_t jolietValue = 0;
};
// The one process-wide record.
SerialSettings& ProcessSerialSettings();

// One folder whose children are being written.
struct DirectoryContext {
    uint32_t dotSystemUseLength = 0;     // system use bytes of the folder's "." (made even)
    uint32_t isoPathTableIndex = 0;      // index within its depth level of the ISO path table
    uint32_t jolietPathTableIndex = 0;
    uint32_t depth = 0;                  // 0 for the root
    std::vector<uint64_t> isoParentPositions;     // image offsets of the children's ".." records
    std::vector<uint64_t> jolietParentPositions;
    // Continuation areas of the records in this directory ("." and the children's records):
    // sectors planned right after the directory's ISO extent, filled through this cursor.
    ContinuationCursor continuation;
    uint32_t nextContinuationSector = 0;
    uint32_t continuationEnd = 0;
};

// Where a folder's directory extents go, decided before any file data is laid out so that
// every directory precedes what it lists (readers that stream the image need that).
struct DirectoryPlan {
    uint32_t isoSectors = 1;
    uint32_t jolietSectors = 1;
    uint32_t continuationSectors = 0;  // directly after the ISO extent
    uint32_t isoExtent = 0;
    uint32_t jolietExtent = 0;
    MemBlock* isoBlock = nullptr;      // the ISO extent and its continuation sectors
    MemBlock* jolietBlock = nullptr;
};

class QuarnOuputControl : public ContinuationSink {
public:
    QuarnOuputControl(QuarnISOControl* control, QuarnISOMemMgr* allocator, QuarnFile* output,
                      ProgressCallback callback, void* callbackData, bool newFile);
    ~QuarnOuputControl() override;
    QuarnOuputControl(const QuarnOuputControl&) = delete;
    QuarnOuputControl& operator=(const QuarnOuputControl&) = delete;

    // ---- fields (declaration order of the save) ---------------------------------------------
    QuarnISOControl* control;
    QuarnISOMemMgr* allocator;   // null = the control's own allocator (saving in place)
    QuarnFile* output;           // null = the control's own container (saving in place)
    ProgressCallback callback;
    void* callbackData;
    uint8_t newFile;             // 1 for SaveImageAs
    uint32_t progress = 0;       // sectors written so far, capped at the control's next free sector
    ContinuationCursor continuation;   // used when no directory is being placed into
    DirectoryContext* placing = nullptr;  // the directory whose records are being built
    std::vector<DirectoryContext*> directoryStack;
    PathTableLevels isoPathTableLevels;
    PathTableLevels jolietPathTableLevels;
    bool jolietPresent = false;  // the save writes a Joliet tree
    // A second descriptor of a new plain output file (-1: none); local file data is copied
    // into it inside the kernel.
    int directOutput = -1;
    // Start the write-back of the new file early (it replaces an existing file and is synced
    // before it does).
    bool earlyWriteBack = false;
    // Reads small local files ahead of the walk (null: the walk reads them itself).
    std::unique_ptr<LocalFilePrefetcher> prefetcher;
    bool rockRidge = false;      // the save writes Rock Ridge entries
    // Directory extents of every folder (PlanDirectories) and the Rock Ridge entries taken
    // over from source records (read once per node).
    std::unordered_map<const QuarnISONodeObject*, DirectoryPlan> directoryPlans;
    std::unordered_map<const QuarnISONodeObject*, SourceEntries> sourceEntries;

    // ---- operations -------------------------------------------------------------------------
    QuarnISOMemMgr& Allocator() { return allocator != nullptr ? *allocator : control->allocator; }
    bool InPlace() const { return newFile == 0; }

    // Writes `length` bytes at logical byte offset `offset` of the output. Small writes that
    // continue one another are gathered and go out together; 0 when every byte was written,
    // 1 otherwise (also when there is no container).
    Status WriteAt(const void* buffer, uint64_t offset, uint64_t length);
    // Sends what WriteAt has gathered.
    Status Flush();
    // Directory extents, their continuation areas and the ".." patches. Saving in place they
    // are held back until every file's data, the path tables and the boot structures are
    // written (WriteHeldDirectories), so that a save that fails on those leaves the old
    // directories as they were.
    Status WriteDirectory(const void* buffer, uint64_t offset, uint64_t length);
    Status WriteHeldDirectories();
    // Copies `size` bytes of an open local file to the output at sector `first` (the last
    // sector zero padded): 5 on a short read, 1 on a short write.
    Status CopyLocal(LocalFile& file, uint64_t size, uint32_t first);
    // CopyLocal for a file with holes saved into a new image file: its data regions only
    // (engine/iso_save_sparse.cpp). `handled` false: not such a case, nothing was written.
    Status CopyLocalHoles(LocalFile& file, uint64_t size, uint32_t first, bool& handled);
    // Writes `data` (a whole file, zero padded here to whole sectors) at sector `first`.
    Status WriteFileData(std::vector<uint8_t>& data, uint32_t first);
    // Copies `count` sectors of the source image from `from` to the output at sector `to`.
    Status CopySource(uint32_t from, uint32_t count, uint32_t to);
    // Reads sectors of the source image (the control's container); pending writes go out first.
    Status ReadSource(uint32_t first, uint32_t count, void* memory);

    void AddProgress(uint32_t sectors);
    // AddProgress in steps of at most 64 sectors.
    void AddProgressSteps(uint64_t sectors);
    void ReportItem(QuarnISONodeObject* node);
    void ReportError(QuarnISONodeObject* node, Status status);
    void ReportDescriptorsWritten();
    void ReportFinishing();

    void PushDirectory(DirectoryContext* context) { directoryStack.push_back(context); }
    void PopDirectory() { if (!directoryStack.empty()) directoryStack.pop_back(); }
    DirectoryContext* TopDirectory() const { return directoryStack.empty() ? nullptr : directoryStack.back(); }

    // Sectors for a file's data. A new image takes them from the lowest free sector upward,
    // counted here and claimed from the allocator as one range when the walk is done
    // (FinishFileData); saving in place asks the allocator for each file (holes first). Data of
    // kAlignedFileMin bytes or more starts on an even sector (4 KiB-aligned in the image).
    Status AllocateFileData(uint64_t bytes, MemBlock** block, uint32_t* first);
    void StartFileData();
    Status FinishFileData();

    // Single allocation: the first sector of a local file already stored in this save.
    bool FindSameFile(const std::string& localPath, uint32_t& firstSector) const;
    void AddSameFile(const std::string& localPath, uint32_t firstSector);

    // Appends a path table record at `depth` (a new level for the first folder of a depth);
    // returns the record (owned by the output control) and its index within the level.
    PathTableRecord* AppendPathTableRecord(PathTableLevels& levels, uint32_t depth, uint32_t& index);

    // The cursor of the directory whose records are being built.
    ContinuationCursor& Cursor() { return placing != nullptr ? placing->continuation : continuation; }

    // ContinuationSink
    Status AllocateContinuationSector(uint32_t& sector) override;
    Status WriteContinuationSector(uint32_t sector, const uint8_t* data) override;

private:
    // The descriptor and file offset for in-kernel copies to logical byte `position` of the
    // output; false when the output's bytes do not lie in a plain file so.
    bool KernelTarget(uint64_t position, int& fd, uint64_t& fileOffset) const;
    Status WriteDirect(const void* buffer, uint64_t offset, uint64_t length);
    // Starts the write-back of what a new file holds so far, every few MiB, so that the sync
    // before the file replaces the target has little left to wait for.
    void Written(uint64_t bytes);
    uint64_t unsyncedBytes_ = 0;
    std::vector<std::pair<uint64_t, std::string>> heldDirectories_;
    bool counting_ = false;       // file data counted from dataStart_ (a new image)
    uint32_t dataStart_ = 0;
    uint32_t dataNext_ = 0;

    std::deque<PathTableRecord> pathTableRecords_;
    std::unique_ptr<uint8_t[]> copyBuffer_;
    // Single allocation table: case-folded local path -> first sector.
    std::unordered_map<std::string, uint32_t> sameFileTable_;
    // Gathered writes.
    std::unique_ptr<uint8_t[]> pending_;
    uint64_t pendingOffset_ = 0;
    uint64_t pendingLength_ = 0;
};

// Size of the copy chunks: data is read and written in runs of this many bytes; progress is
// still reported per 64 sectors.
inline constexpr uint32_t kCopyChunkBytes = 4u << 20;
inline constexpr uint32_t kProgressSectors = 64;
// File data from this size on starts 4 KiB-aligned in the image, and local files from this
// size on are copied inside the kernel when the output allows it (the smaller ones are read
// ahead and gathered into large writes).
inline constexpr uint32_t kAlignedFileMin = 64u << 10;
inline constexpr uint32_t kDirectCopyMin = kAlignedFileMin;

// Sorts every folder's children, measures every directory and allocates the directory extents
// of all folders (ISO, then Joliet, folder by folder in the order of the walk) before any file
// data. In place, the folders' previous extents are released first.
Status PlanDirectories(QuarnOuputControl& output);
// The local files of the tree in the order the walk stores them, those the tree records with
// at most `maxBytes` bytes.
std::vector<const QuarnISONodeObject*> LocalFilesInWalkOrder(const QuarnISONodeTree& root, uint64_t maxBytes);
// Releases the planned directory extents (after a failed save).
void ReleaseDirectoryPlans(QuarnOuputControl& output);

// Identifiers of a node's records: ISO 9660 (its IsoName upper-cased, at most 12 bytes at
// level 1 and 32 at level 2) and Joliet (UCS-2 big-endian, at most 103 characters).
std::string IsoIdentifier(const QuarnISONodeObject& node);
std::string JolietIdentifier(const QuarnISONodeObject& node);

}  // namespace quarn
