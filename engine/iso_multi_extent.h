// Files of 4 GiB and more in a directory (ISO 9660 level 3): consecutive records of one
// identifier, every one but the last with the multi-extent flag, each holding one extent of the
// file. The loader takes such a run as one file whose size is the sum of its extents.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

namespace quarn {

// The entry that begins at one record of a directory.
struct ExtentRun {
    size_t records = 1;  // records the entry takes (the run, or 1)
    uint64_t bytes = 0;  // its size: the sum of the extents
    bool multi = false;  // more than one record
    // The run cannot be taken: pieces that differ in identifier or flags, a directory with
    // the flag, a run without its last record, extents that do not follow one another (each
    // piece but the last whole sectors, the next starting where it ends, no extended attribute
    // records), a piece past the end of the image, or a size over 2^63 or beyond 32-bit sector
    // numbers. The whole run is left out; the folder's other entries load as usual.
    bool bad = false;
};

// The entry that begins at record `index` of `count` (record(i) gives record i, at least 34
// bytes long with its identifier inside). `imageSectors` is the size of the image.
ExtentRun ExtentRunAt(const std::function<const uint8_t*(size_t)>& record, size_t index, size_t count,
                      uint64_t imageSectors);

}  // namespace quarn
