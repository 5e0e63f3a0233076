// The optical drives as a user sees them: every drive of the device list, with its kind and the
// disc in it, plus the /dev/sr* drives that cannot be used (no permission, held by another
// program, a mounted disc), each with the reason and what to do about it. Used by the console
// tool and the drive lists of the windows.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "optical/cdc_types.h"

namespace quarn {

enum class DriveKind { Unknown, Reader, CdRWriter, CdRwWriter, DvdWriter };
// "reader", "CD-R writer", "CD-RW writer", "DVD writer", "unknown".
const char* DriveKindText(DriveKind kind);

enum class DriveAccess {
    Usable,
    NoPermission,   // the node may not be opened (not in the drive's group)
    Busy,           // another program holds the drive exclusively
    Mounted,        // a disc in the drive is mounted
    Unreachable,    // the node cannot be opened for another reason
    SameModel,      // a second drive of a model already listed (one drive per model is used)
};

struct DriveAccessVerdict {
    DriveAccess access = DriveAccess::Usable;
    std::string reason;       // empty when usable: what is wrong and how to fix it
    std::string mountPoint;   // Mounted: where
};

// Where the device `path` (device number `rdev`, 0 when unknown) is mounted according to
// `mountInfo` (the text of /proc/self/mountinfo); empty when it is not. The first mount wins.
std::string FindMountPoint(const std::string& mountInfo, const std::string& path, uint64_t rdev);

// Decides whether a drive node can be used. `openError` is the errno of opening it (0 when the
// open worked, EBUSY also when an exclusive open was refused). A mounted disc is reported before
// anything else: a drive whose disc is mounted must not be written, and reading it while the
// system uses it gives a snapshot of a changing disc.
DriveAccessVerdict ClassifyDriveAccess(const std::string& path, uint64_t rdev, int openError,
                                       const std::string& mountInfo);

struct DriveEntry {
    std::string path;             // "/dev/sr0", or "emulated:<medium file>"
    std::string vendor, product;  // from INQUIRY, trimmed; empty when unknown
    std::string name;             // "vendor product", or the identification the layer listed
    bool emulated = false;
    DriveKind kind = DriveKind::Unknown;
    std::string medium;           // "no disc", "CD-R, blank", "DVD+RW, formatted", ... (usable drives)
    bool usable = false;
    DriveAccessVerdict verdict;
    // Usable drives: the layer's device (valid until the next rescan or close of the devices).
    CDC_HANDLE1* handle = nullptr;
    uint32_t maxTransfer = 0x10000;
};

// Rescans the machine's drives (starting the layer when needed) and lists every drive: the
// layer's devices in their order, then the /dev/sr* nodes the layer could not take.
std::vector<DriveEntry> ListOpticalDrives();

// What is in the drive: "no disc", "<medium>, blank", "<medium>, written, appendable",
// "<medium>, written, closed", "DVD+RW, unformatted" / "DVD+RW, formatted".
std::string DescribeMedium(CDC_HANDLE1* device);

// Test seam: the mount table read by ListOpticalDrives ("/proc/self/mountinfo").
void SetMountTablePath(const std::string& path);

}  // namespace quarn
