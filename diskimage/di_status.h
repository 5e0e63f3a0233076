// Status codes of the FAT disk image engine (beside the shared codes 0 and 1 of engine/status.h).
#pragma once
#include <string>

#include "engine/status.h"

namespace quarn {

enum : Status {
    kDIOpenFailed = 0x40002,        // the image file cannot be opened
    kDIInvalidImage = 0x40003,      // not a FAT12/FAT16 volume, or one whose layout does not fit
    kDIInvalidFolderEntry = 0x40004,// a folder entry without the folder attribute, or one naming a
                                    // folder already in the tree (a loop)
    kDIInvalidCluster = 0x40005,    // a chain through a cluster number outside the data area, or
                                    // chains that run in a circle or share a cluster
    kDIChainEnded = 0x40007,        // a chain ended before the wanted cluster
    kDIFolderUnreadable = 0x40008,  // folder data cannot be read
    kDINoSpace = 0x40009,           // no clusters or no directory room
    kDIInsertFailed = 0x4000A,      // no directory room when inserting a child
    kDIFileTooLarge = 0x4000B,      // local file of 4 GiB or more
    kDIFileNotFound = 0x4000C,      // local path not found
};

// The fixed text of a disk image status: the floppy engine's own texts for 40002h-4000Ch,
// "Unknown Error" for any other code of 40000h or above, the shared texts below that.
std::string DiskImageStatusMessage(Status code);

}  // namespace quarn
