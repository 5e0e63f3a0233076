/*
 * Implements the container that finds the sector stride itself. Open reads the layout of an
 * existing image, and Read, Write, Seek and LogicalSize map logical positions through the strided
 * helpers of engine/container. A file made by Create keeps created_ set, and its transfers go
 * straight to the same file position. Open and Create both call Close first. Close pads a written
 * file and resets every field, so the object can be reused.
 */
#include "engine/cif_file.h"

#include <vector>

namespace quarn {

QuarnCIFFile::~QuarnCIFFile() { QuarnCIFFile::Close(); }

bool QuarnCIFFile::Open(const std::string& path, const char* mode) {
    Close();
    if (!OpenImageFile(file_, path, mode)) return false;
    int64_t primary = -1;
    int64_t stride = 0;
    // Descriptors arrive in file order. The first must be primary (type 1) and fixes the header;
    // the second gives the stride. For example, a primary at 37648 followed by a descriptor at
    // 40000 gives stride 2352. A larger stride, or no second descriptor below kScanLimit, makes
    // the scan fail.
    bool ok = ScanForDescriptors(file_, kRawSectorBytes, kScanLimit, [&](int64_t offset, uint8_t type) {
        if (primary < 0) {
            if (type != 1) return ScanVerdict::kReject;
            primary = offset;
            return ScanVerdict::kContinue;
        }
        stride = offset - primary;
        return stride <= kRawSectorBytes ? ScanVerdict::kAccept : ScanVerdict::kReject;
    });
    // A header above UINT32_MAX would not fit the 32-bit HeaderOffset accessor.
    if (!ok || primary > UINT32_MAX || stride <= 0) {
        file_.Close();
        return false;
    }
    layout_ = {primary, stride};
    created_ = false;
    RecordFileSize();
    position_ = 0;
    dirty_ = false;
    return true;
}

int64_t QuarnCIFFile::Read(void* buffer, int64_t length) {
    if (!file_.IsOpen()) return 0;
    int64_t moved = 0;
    // A created file has the plain layout, so reads bypass the strided mapping. A non-positive
    // length, or a position past kMaxLogicalPosition, reads nothing.
    if (created_)
        moved = length > 0 && position_ <= kMaxLogicalPosition ? file_.ReadAt(buffer, length, position_) : 0;
    else
        moved = StridedRead(file_, layout_, position_, buffer, length, scratch_);
    position_ += moved;
    return moved;
}

int64_t QuarnCIFFile::Write(const void* buffer, int64_t length) {
    if (!file_.IsOpen() || length <= 0) return 0;
    dirty_ = true;
    int64_t moved = 0;
    // zeroGaps is false here, so each sector's data goes out in its own write and the bytes
    // between sectors keep what they hold.
    if (created_)
        moved = position_ <= kMaxLogicalPosition ? file_.WriteAt(buffer, length, position_) : 0;
    else
        moved = StridedWrite(file_, layout_, position_, buffer, length, false, scratch_);
    position_ += moved;
    return moved;
}

int64_t QuarnCIFFile::LogicalSize() const {
    if (!file_.IsOpen()) return -1;
    return created_ ? file_.Size() : StridedLogicalSize(file_.Size(), layout_);
}

bool QuarnCIFFile::Seek(int64_t offset, int origin) {
    if (!file_.IsOpen()) return false;
    int64_t target = SeekTarget(offset, origin, position_, [this] { return LogicalSize(); });
    if (target < 0) return false;
    position_ = target;
    return true;
}

int64_t QuarnCIFFile::Tell() { return file_.IsOpen() ? position_ : -1; }

bool QuarnCIFFile::Close() {
    bool ok = true;
    if (file_.IsOpen() && dirty_) {
        int64_t size = file_.Size();
        // Pads to the next multiple of the stride. A size of 40000 with stride 2352 becomes 18 *
        // 2352 = 42336, while an exact multiple is left as it is.
        int64_t stride = layout_.stride > 0 ? layout_.stride : kContainerSectorSize;
        if (size < 0) {
            ok = false;
        } else if (size % stride != 0) {
            ok = file_.Truncate((size / stride + 1) * stride);
        }
    }
    file_.Close();
    fileSize_ = -1;
    layout_ = {0, kContainerSectorSize};
    position_ = 0;
    dirty_ = false;
    created_ = false;
    return ok;
}

bool QuarnCIFFile::Create(const std::string& path) {
    Close();
    if (!file_.Open(path, "wb")) return false;
    std::vector<uint8_t> zeros(kSystemAreaBytes);
    if (file_.WriteAt(zeros.data(), kSystemAreaBytes, 0) != kSystemAreaBytes) {
        file_.Close();
        return false;
    }
    // Transfers ignore this layout while created_ is set, but Close uses its stride
    // (kContainerSectorSize) to pad the file.
    layout_ = {kSystemAreaBytes, kContainerSectorSize};
    fileSize_ = kSystemAreaBytes;
    position_ = 0;
    dirty_ = true;
    created_ = true;
    return true;
}

}  // namespace quarn
