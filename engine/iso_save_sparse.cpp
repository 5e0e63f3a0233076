// Local files with holes (sparse files) saved into a new image file: only their data regions
// are copied, the holes stay holes in the new file (which reads them as zeros, as a new file
// does). A file of 5 GiB that is mostly holes is then saved in the time its data takes.
#include "engine/iso_save.h"
#include "platform/local_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace quarn {

namespace {

constexpr uint64_t kSector = 2048;
constexpr uint64_t kChunkBytes = 64u << 20;

}  // namespace

Status QuarnOuputControl::CopyLocalHoles(LocalFile& file, uint64_t size, uint32_t first, bool& handled) {
    handled = false;
    // Only a new regular file reads as zeros where nothing was written (a device target
    // would keep its old bytes, a save in place the old image's).
    if (InPlace() || directOutput < 0 || size < kDirectCopyMin) return kOk;
    struct stat st {};
    if (::fstat(directOutput, &st) != 0 || !S_ISREG(st.st_mode)) return kOk;
    const int in = file.Descriptor();
    const off_t firstHole = ::lseek(in, 0, SEEK_HOLE);
    if (firstHole < 0 || uint64_t(firstHole) >= size) return kOk;  // no holes (or not told)
    // Pending gathered writes go out before the data is written beside them.
    if (Flush() != kOk) return kFailed;
    handled = true;

    const uint64_t base = uint64_t(first) * kSector;
    uint64_t reported = 0;  // sectors of the file reported to the progress
    auto report = [&](uint64_t bytesDone) {
        const uint64_t whole = bytesDone >= size ? (size + kSector - 1) / kSector : bytesDone / kSector;
        if (whole > reported) AddProgressSteps(whole - reported);
        reported = std::max(reported, whole);
    };
    uint64_t at = 0;
    while (at < size) {
        off_t data = ::lseek(in, off_t(at), SEEK_DATA);
        if (data < 0) {
            if (errno != ENXIO) return kReadFailed;
            break;  // only a hole is left
        }
        if (uint64_t(data) >= size) break;
        off_t hole = ::lseek(in, data, SEEK_HOLE);
        if (hole < 0) return kReadFailed;
        const uint64_t end = std::min<uint64_t>(uint64_t(hole), size);
        uint64_t pos = uint64_t(data);
        report(pos);
        while (pos < end) {
            const size_t want = size_t(std::min<uint64_t>(kChunkBytes, end - pos));
            loff_t inOff = loff_t(pos), outOff = loff_t(base + pos);
            ssize_t n = ::copy_file_range(in, &inOff, directOutput, &outOff, want, 0);
            if (n <= 0) {
                // No in-kernel copy here: through a buffer.
                if (!copyBuffer_) copyBuffer_ = std::make_unique<uint8_t[]>(kCopyChunkBytes);
                const size_t part = std::min<size_t>(want, kCopyChunkBytes);
                n = ::pread(in, copyBuffer_.get(), part, off_t(pos));
                if (n <= 0) return kReadFailed;
                if (::pwrite(directOutput, copyBuffer_.get(), size_t(n), off_t(base + pos)) != n) return kFailed;
            }
            pos += uint64_t(n);
            Written(uint64_t(n));
            report(pos);
        }
        at = end;
    }
    // The file ended early (it shrank since it was added): as the plain copy would, a short read.
    if (uint64_t(::lseek(in, 0, SEEK_END)) < size) return kReadFailed;
    report(size);
    return kOk;
}

}  // namespace quarn
