/*
 * Presents an image file as a logical ISO volume whose sectors may start at any offset in the
 * file. Open scans for the first primary descriptor, and header_ records the file offset that
 * logical byte kSystemAreaBytes maps to. Read, Write, Seek and Tell share one logical position.
 * When the image is not plain, the system area has no bytes in the file: it reads as zeros, and
 * writes to it are dropped. Create starts a new file with a zeroed system area.
 */
#include "engine/iso_file.h"

#include <algorithm>
#include <cstring>

namespace quarn {

QuarnISOFile::~QuarnISOFile() { QuarnISOFile::Close(); }

bool QuarnISOFile::Open(const std::string& path, const char* mode) {
    Close();
    if (!OpenImageFile(file_, path, mode)) return false;
    const int64_t found = FindFirstPrimaryDescriptor(file_, kContainerSectorSize, kScanLimit);
    if (found < 0) {
        file_.Close();
        return false;
    }
    header_ = static_cast<uint32_t>(found);
    RecordFileSize();
    position_ = 0;
    return true;
}

// When not plain, the file bytes before header_ are hidden and the system area is counted in
// front. For example, with header_ at kSystemAreaBytes + 512, the logical size is the file size
// less 512.
int64_t QuarnISOFile::LogicalSize() const {
    if (!file_.IsOpen()) return -1;
    int64_t size = file_.Size();
    if (size < 0) return 0;
    return IsPlain() ? size : size + kSystemAreaBytes - header_;
}

int64_t QuarnISOFile::FileOffsetOf(int64_t position) const {
    if (!file_.IsOpen() || position < 0) return -1;
    if (IsPlain()) return position;
    // Positions inside the system area have no bytes in the file, so they give -1 and cannot be
    // reached by file offset.
    return position >= kSystemAreaBytes ? header_ + (position - kSystemAreaBytes) : -1;
}

int64_t QuarnISOFile::Read(void* buffer, int64_t length) {
    if (!file_.IsOpen() || length <= 0 || position_ > kMaxLogicalPosition) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t moved = 0;
    if (IsPlain()) {
        moved = file_.ReadAt(out, length, position_);
    } else {
        // Zero-fills the part of the request inside the system area, then reads the rest from the
        // file at the mapped offset.
        if (position_ < kSystemAreaBytes) {
            moved = std::min(length, kSystemAreaBytes - position_);
            std::memset(out, 0, static_cast<size_t>(moved));
        }
        if (length > moved)
            moved += file_.ReadAt(out + moved, length - moved, header_ + (position_ + moved - kSystemAreaBytes));
    }
    position_ += moved;
    return moved;
}

int64_t QuarnISOFile::Write(const void* buffer, int64_t length) {
    if (!file_.IsOpen() || length <= 0 || position_ > kMaxLogicalPosition) return 0;
    const auto* in = static_cast<const uint8_t*>(buffer);
    int64_t moved = 0;
    if (IsPlain()) {
        moved = file_.WriteAt(in, length, position_);
    } else {
        // Bytes aimed at the system area are counted as written but dropped, so a caller writing
        // from position 0 carries on past them.
        if (position_ < kSystemAreaBytes) moved = std::min(length, kSystemAreaBytes - position_);
        if (length > moved)
            moved += file_.WriteAt(in + moved, length - moved, header_ + (position_ + moved - kSystemAreaBytes));
    }
    position_ += moved;
    return moved;
}

bool QuarnISOFile::Seek(int64_t offset, int origin) {
    if (!file_.IsOpen()) return false;
    int64_t target = SeekTarget(offset, origin, position_, [this] { return LogicalSize(); });
    // A negative target rejects the seek and leaves position_ unchanged.
    if (target < 0) return false;
    position_ = target;
    return true;
}

int64_t QuarnISOFile::Tell() { return file_.IsOpen() ? position_ : -1; }

bool QuarnISOFile::Close() {
    file_.Close();
    fileSize_ = -1;
    header_ = 0;
    position_ = 0;
    return true;
}

bool QuarnISOFile::Create(const std::string& path) {
    Close();
    if (!file_.Open(path, "wb")) return false;
    // With header_ equal to kSystemAreaBytes, the mapping header_ + (position - kSystemAreaBytes)
    // makes each file offset equal its logical position.
    static const uint8_t kZeros[kSystemAreaBytes] = {};
    if (file_.WriteAt(kZeros, kSystemAreaBytes, 0) != kSystemAreaBytes) {
        file_.Close();
        return false;
    }
    header_ = kSystemAreaBytes;
    fileSize_ = kSystemAreaBytes;
    position_ = 0;
    return true;
}

}  // namespace quarn
