// Copying a whole floppy disk, sector by sector, into a file (a floppy-emulation boot image).
// The disk is /dev/fd0 by default, or any block device or image file given in its place.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/status.h"

namespace quarn {

inline constexpr const char* kDefaultFloppyDevice = "/dev/fd0";

// Statuses of the floppy reader (engine codes).
enum : Status {
    kFloppyCannotOpen = 1,         // the drive (or file) cannot be opened
    kFloppyReadFailed = 5,         // some sectors could not be read (they are zeros in the file)
    kFloppyInvalidFormat = 27,     // not a 1.2, 1.44 or 2.88 MB disk
    kFloppyCannotCreate = 28,      // the output file cannot be created or written
    kFloppyNoDisk = 29,            // no disk in the drive (no geometry)
};

// The disk to copy: its size and positioned 512-byte reads.
class FloppySource {
public:
    virtual ~FloppySource() = default;
    virtual uint64_t Size() const = 0;
    // Bytes read at `offset` (fewer, or -1, on a read error).
    virtual int64_t ReadAt(void* buffer, size_t length, uint64_t offset) = 0;
};

// Opens a floppy drive, block device or image file. The size comes from the floppy geometry
// (FDGETPRM), else from the block device's size, else from the file's size; only 1228800,
// 1474560 and 2949120 bytes are accepted. On failure returns null and sets `status`.
std::unique_ptr<FloppySource> OpenFloppySource(const std::string& path, Status& status);

// Progress in bytes: (position, size).
using FloppyProgress = std::function<void(uint64_t position, uint64_t size)>;

// Copies `source` into `outputPath` 512 bytes at a time. A sector that cannot be read is
// written as zeros so that every later sector keeps its place, and the copy goes on; the status
// is then 5. On cancel the partial file stays and the status is 0 (the caller knows it asked).
// The file is written beside `outputPath` and renamed to it at the end (platform/file_replace.h):
// a copy that fails to write (status 28) leaves an existing file of that name as it was.
Status CopyFloppy(FloppySource& source, const std::string& outputPath, const std::atomic<bool>& cancel,
                  const FloppyProgress& progress = {});

// OpenFloppySource + CopyFloppy.
Status ReadFloppyToFile(const std::string& device, const std::string& outputPath, const std::atomic<bool>& cancel,
                        const FloppyProgress& progress = {});

}  // namespace quarn
