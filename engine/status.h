// Status codes shared by the image engine and every caller. 0 is success.
#pragma once
#include <cstdint>
#include <string>

namespace quarn {

using Status = uint32_t;

enum : Status {
    kOk = 0,
    kFailed = 1,                // general failure (add, copy, allocator refusal, extraction)
    kNotImage = 2,              // no container or no primary descriptor found
    kNotAligned = 3,
    kTooSmall = 4,              // image not larger than 16 sectors
    kReadFailed = 5,            // any short read of sectors
    kNoPrimary = 6,
    kNoSupplementary = 7,
    kNoTerminator = 8,
    kCannotOpen = 9,            // sector read without container
    kNoImage = 10,              // sector read or boot read without image
    kBadDirectory = 11,         // directory without its two first records
    kBadEntry = 12,             // directory record shorter than 34 bytes
    kCannotLoadFile = 13,       // local file to add, or boot file, not found
    kFileTooLarge = 14,         // local file of 4 GiB or more
    kAlreadyExists = 15,
    kNoSpace = 16,              // sector capacity exhausted
    kNoBootVolume = 17,         // boot read without boot record
    kBootRecordPlace = 18,      // boot record not at sector 17
    kBadBootRecord = 19,        // malformed boot record or catalog
    kBadBootImage = 20,         // boot file of 4 GiB or more, or of a size the console refuses
    kNoDiskSpace = 24,          // CheckFreeSpace
    kStillReferenced = 25,      // allocator block still referenced
    kInvalidDiskFormat = 27,    // floppy readers
    kNoDisk = 29,               // floppy readers
    kCannotWrite = 31,          // save and conversion
    kRelocatedDirectories = 40, // no longer returned: relocated Rock Ridge folders are saved (the number stays taken)
};

// The message of a status code, exactly as users see it ("Unknown Error" for codes without
// a text of their own).
std::string StatusMessage(Status code);

}  // namespace quarn
