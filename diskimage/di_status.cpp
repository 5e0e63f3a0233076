/*
 * Maps the disk image status codes to fixed English messages. Related codes share one text, and
 * codes below 40000h go to the shared StatusMessage.
 */
#include "diskimage/di_status.h"

namespace quarn {

std::string DiskImageStatusMessage(Status code) {
    switch (code) {
    case kDIOpenFailed:
        return "Failed to open disk image file!";
    case kDIInvalidImage:
        return "Invalid the disk image file(At present,QuarnISO only supports disk image with FAT12/FAT16 format)!";
    case kDIInvalidFolderEntry:
    case kDIFolderUnreadable:
        return "Found the invalid folder in disk image file.";
    case kDIInvalidCluster:
    case kDIChainEnded:
        return "Found an invalid clust number.";
    case kDINoSpace:
        return "No enough space to add files and folders.";
    case kDIInsertFailed:
        return "Failed to add files or folders into the specified folders.";
    case kDIFileTooLarge:
        return "The files you added is too large.";
    case kDIFileNotFound:
        return "Can't found the specified file.";
    default:
        break;
    }
    // Codes from 40000h up that have no case above, such as 40006h, get the generic text instead
    // of a shared one.
    if (code >= 0x40000) return "Unknown Error";
    return StatusMessage(code);
}

}  // namespace quarn
