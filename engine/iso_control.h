// QuarnISOControl: one image — its source container, descriptor positions and texts, the tree
// of folders and files, the sector allocator and the settings of the next save.
#pragma once
#include "engine/iso_memmgr.h"
#include "engine/status.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quarn {

class QuarnFile;          // engine/container.h
class QuarnISONodeTree;   // engine/iso_node.h
class QuarnISONodeObject;
class QuarnOuputControl;  // engine/iso_save.h

// Events a save reports through its ProgressCallback.
enum SaveEvent : int {
    kSaveProgress = 1,            // a = sectors written so far, b = the control's next free sector
    kSaveError = 2,               // a = status, b = the node (QuarnISONodeObject*) that failed
    kSaveItem = 3,                // a = the node, or 0 before the path tables
    kSaveDescriptorsWritten = 4,  // a = the output control
    kSaveFinishing = 5,
};
// The return value is ignored by the engine.
using ProgressCallback = int (*)(QuarnOuputControl* output, void* data, int kind, uintptr_t a, uintptr_t b);

// The identifier fields of a volume descriptor, as raw bytes with their descriptor widths.
// Primary texts are bytes as stored; Joliet texts are UCS-2 big-endian.
struct VolumeIdentifiers {
    std::string system;           // 32 bytes
    std::string volume;           // 32 bytes
    std::string volumeSet;        // 128
    std::string publisher;        // 128
    std::string dataPreparer;     // 128
    std::string application;      // 128
    std::string copyrightFile;    // 37
    std::string abstractFile;     // 37
    std::string bibliographicFile;// 37
    void Clear() { *this = VolumeIdentifiers{}; }
};

// One further boot image of a loaded boot catalog (after the default entry).
struct ExtraBootImage {
    MemBlock* block = nullptr;   // allocator block of its sectors
    uint32_t loadSector = 0;     // its first sector in the source image
    uint32_t size = 0;           // bytes the catalog entry describes
    uint32_t keptSize = 0;       // bytes kept in place and moved by a save (at least size)
    uint32_t entryOffset = 0;    // byte offset of its entry's load-sector field inside the catalog sector
};

class QuarnISOControl {
public:
    QuarnISOControl();
    virtual ~QuarnISOControl();
    QuarnISOControl(const QuarnISOControl&) = delete;
    QuarnISOControl& operator=(const QuarnISOControl&) = delete;

    virtual void Hook() {}  // the control's one virtual operation: an empty hook

    // ---- lifecycle and queries -------------------------------------------------------------
    void ResetControl();
    bool IsOpen() const { return root != nullptr; }
    bool IsNewImage() const { return container == nullptr || imagePath.empty(); }
    void SetModified(bool flag) { modified = flag ? 1 : 0; }

    // ---- image operations ------------------------------------------------------------------
    Status NewImage();
    // Recognises and loads the image at `path` (containers by extension unless forced generic).
    Status OpenImage(const std::string& path, bool forceGeneric = false);
    Status CloseImage();
    // For a program that ends right after this control goes: the tree's memory is left to the
    // system instead of being freed node by node (for a large image that takes longer than a
    // short command itself). The image is still closed as usual when the control goes. Under a
    // leak checker the tree is freed as usual.
    void LeaveTreeToExit();
    // Reads `count` logical sectors from `first` into `buffer` (resized to count*2048).
    Status ReadSectors(uint32_t first, uint32_t count, std::string& buffer);
    Status ReadSectorsInto(uint32_t first, uint32_t count, void* memory);
    // Grows (n > 0) or shrinks the image size estimate; 16 past the allocator capacity.
    Status ReserveSectors(int64_t n);
    Status ReserveBytes(uint64_t bytes, bool negative = false);

    // ---- saving (engine/iso_save.cpp) -----------------------------------------------------
    Status SaveImage(ProgressCallback callback, void* data);
    Status SaveImageAs(const std::string& path, ProgressCallback callback, void* data);

    // ---- boot image (El Torito structures: engine/eltorito.*) -------------------------------
    // Releases the loaded boot catalog and boot images and empties the boot fields.
    void ForgetLoadedBoot();
    Status SetBootImage(const std::string& path, uint32_t mediaType, uint32_t loadSegment, uint32_t sectorCount);
    // Console form: only 1228800, 1474560 or 2949120-byte files (media types 1, 2, 3).
    Status SetBootImage(const std::string& path);
    Status RemoveBootImage();
    bool HasBootImage() const;

    // ---- utilities --------------------------------------------------------------------------
    // 24 when fewer than `bytes` are free on the file system that holds `path`, else 0
    // (also 0 when the query fails).
    static Status CheckFreeSpace(const std::string& path, uint64_t bytes);
    // Descriptor text of `length` bytes: UCS-2 big-endian converted to UTF-8 when the image is
    // Joliet without Rock Ridge, otherwise the bytes up to the first zero.
    std::string DescriptorText(const uint8_t* bytes, size_t length) const;
    // The per-run temporary work folder, created on first use.
    static std::string WorkDirectory();

    // ---- fields ------------------------------------------------------------------------------
    uint8_t modified = 0;
    uint32_t nextFreeSector = 16;            // sectors the image occupies so far (estimate)
    std::unique_ptr<QuarnISONodeTree> root;  // null when no image is loaded
    QuarnISOMemMgr allocator{QuarnISOMemMgr::kDefaultCapacity};
    std::string imagePath;                   // empty for a new image
    std::unique_ptr<QuarnFile> container;    // open source container; null for a new image
    uint32_t volumeSpaceSize = 0;
    std::string volumeLabel;                 // at most 32 bytes
    uint32_t sectorSize = 2048;
    uint32_t sectorMask = 2047;
    uint32_t primarySector = 0;              // 0 = none
    uint32_t bootRecordSector = 0;
    uint32_t supplementarySector = 0;
    uint32_t terminatorSector = 0;
    int32_t jolietPresent = 0;
    uint32_t primarySerial = 0;
    uint32_t jolietSerial = 0;
    // Set by the loader (engine/iso_keep.cpp): the primary descriptor's volume space size and
    // the sectors the image file held (a partial last one counted) when it was opened. What
    // lies after the volume's end is reserved in the allocator and kept by an in-place save.
    uint32_t loadedVolumeEnd = 0;
    uint32_t loadedFileEnd = 0;
    // Set by SaveImageAs (engine/system_area.h): fields of the source's system area the new file
    // keeps as they were because the save could not bring them up to date (disk boot may fail).
    std::vector<std::string> systemAreaUnaccounted;

    // Loaded El Torito structures.
    MemBlock* bootCatalogBlock = nullptr;
    uint32_t bootCatalogSector = 0;
    MemBlock* bootImageBlock = nullptr;
    uint32_t bootImageSector = 0;
    uint32_t bootImageSize = 0;              // bytes the catalog's default entry describes
    uint32_t bootImageKeptSize = 0;          // bytes of the default image kept and moved (>= size)
    std::vector<ExtraBootImage> extraBootImages;

    // Boot file chosen by SetBootImage.
    std::string bootFilePath;
    uint32_t bootFileSize = 0;
    uint32_t bootMediaType = 2;
    uint32_t bootLoadSegment = 0;
    uint32_t bootSectorCount = 1;
    uint32_t bootSystemType = 6;

    // El Torito details (engine/eltorito.cpp; set by ReadBootCatalog, used while the loaded
    // boot blocks above are set). A save that moves the loaded boot images copies these bytes,
    // never catalog entries that were not checked.
    std::string bootCatalogData;         // the loaded catalog sector as understood (2048 bytes)
    uint32_t bootInfoTableLength = 0;    // bytes described by a boot information table that was
                                         // valid in the source default image; 0 = none

    std::atomic<uint8_t> extractCancel{0};   // set to 1 to stop an extraction

    VolumeIdentifiers primaryIds;
    VolumeIdentifiers jolietIds;

    uint32_t isoLevel = 0;                   // 0 = level 1 (8.3 names), 1 = level 2 (31 characters)
    uint32_t jolietVolume = 0;               // 1 = the next save writes a Joliet tree
    uint8_t nodeFlag = 0;
    uint8_t rockRidgePresent = 0;
    uint8_t rockRidgeVolume = 0;
    uint8_t singleAllocation = 0;

    // What the loader kept without understanding it (engine/iso_loader.cpp).
    // Entries whose data lies past the end of the image file (a truncated image): they stay in
    // the tree with their records, reading their data fails with 5.
    uint32_t entriesPastEnd = 0;
    // Records carrying Rock Ridge relocation entries (CL, PL, RE: directories deeper than eight
    // levels moved by the tool that made the image, usually into "rr_moved"). The load puts the
    // moved folders back at their places (engine/iso_relocation.cpp); a save writes that tree.
    uint32_t relocationEntries = 0;

private:
    // Loader (engine/iso_loader.cpp).
    Status LoadImage(const std::string& path, bool forceGeneric);
};

}  // namespace quarn
