#include "engine/bin_file.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

namespace quarn {

QuarnBINFile::~QuarnBINFile() { QuarnBINFile::Close(); }

bool QuarnBINFile::Open(const std::string& path, const char* mode) {
    Close();
    if (!OpenImageFile(file_, path, mode)) return false;
    const int64_t found = FindFirstPrimaryDescriptor(file_, kRawSectorBytes, -1);
    if (found < 0) {
        file_.Close();
        return false;
    }
    layout_.header = found;
    RecordFileSize();
    position_ = 0;
    dirty_ = false;
    return true;
}

int64_t QuarnBINFile::Read(void* buffer, int64_t length) {
    if (!file_.IsOpen()) return 0;
    int64_t moved = StridedRead(file_, layout_, position_, buffer, length, scratch_);
    position_ += moved;
    return moved;
}

int64_t QuarnBINFile::Write(const void* buffer, int64_t length) {
    if (!file_.IsOpen() || length <= 0) return 0;
    dirty_ = true;
    // Everything between the data of two sectors is rewritten by the completion at close, so
    // runs of sectors may go out with zero gaps in one write.
    bool completes = layout_.header == kMode1HeaderOffset || layout_.header == kMode2Form1HeaderOffset;
    int64_t moved = StridedWrite(file_, layout_, position_, buffer, length, completes, scratch_);
    // With the standard layouts the raw sector that holds logical sector s is sector s of the
    // file; remember which ones were touched.
    int64_t from = std::max(position_, kSystemAreaBytes);
    int64_t to = position_ + moved;
    if (to > from) {
        dirtyFirst_ = std::min(dirtyFirst_, from / kContainerSectorSize);
        dirtyLast_ = std::max(dirtyLast_, (to - 1) / kContainerSectorSize);
    }
    position_ += moved;
    return moved;
}

int64_t QuarnBINFile::LogicalSize() const {
    return file_.IsOpen() ? StridedLogicalSize(file_.Size(), layout_) : -1;
}

bool QuarnBINFile::Seek(int64_t offset, int origin) {
    if (!file_.IsOpen()) return false;
    int64_t target = SeekTarget(offset, origin, position_, [this] { return LogicalSize(); });
    if (target < 0) return false;
    position_ = target;
    return true;
}

int64_t QuarnBINFile::Tell() { return file_.IsOpen() ? position_ : -1; }

bool QuarnBINFile::PadAndComplete() {
    int64_t size = file_.Size();
    if (size < 0) return false;
    int64_t padded = (size + kRawSectorBytes - 1) / kRawSectorBytes * kRawSectorBytes;
    if (padded != size && !file_.Truncate(padded)) return false;
    RawMode mode;
    if (layout_.header == kMode1HeaderOffset)
        mode = RawMode::kMode1;
    else if (layout_.header == kMode2Form1HeaderOffset)
        mode = RawMode::kMode2Form1;
    else
        return true;
    // A created file is completed whole. In an existing file only the sectors written to (and
    // a padded last sector) are: the others keep what they hold, so that sectors of other
    // kinds (for example audio tracks after the data track) are not turned into data sectors.
    const int64_t sectors = padded / kRawSectorBytes;
    int64_t first = 0;
    int64_t last = sectors - 1;
    if (!created_) {
        first = dirtyFirst_;
        last = std::min(dirtyLast_, sectors - 1);
        if (padded != size) {
            first = std::min(first, sectors - 1);
            last = sectors - 1;
        }
    }
    if (first > last) return true;
    return CompleteRawSectorsOfFile(file_, mode, first, last - first + 1);
}

bool QuarnBINFile::Close() {
    bool ok = true;
    if (file_.IsOpen() && dirty_) ok = PadAndComplete();
    file_.Close();
    fileSize_ = -1;
    layout_.header = 0;
    position_ = 0;
    dirty_ = false;
    created_ = false;
    dirtyFirst_ = INT64_MAX;
    dirtyLast_ = -1;
    return ok;
}

bool QuarnBINFile::Create(const std::string& path) {
    Close();
    if (!file_.Open(path, "wb")) return false;
    std::vector<uint8_t> zeros(16 * kRawSectorBytes);
    if (file_.WriteAt(zeros.data(), static_cast<int64_t>(zeros.size()), 0) != static_cast<int64_t>(zeros.size())) {
        file_.Close();
        return false;
    }
    layout_.header = kMode2Form1HeaderOffset;
    fileSize_ = static_cast<int64_t>(zeros.size());
    position_ = 0;
    dirty_ = true;
    created_ = true;
    return true;
}

bool CompleteRawSectorsOfFile(LocalFile& file, RawMode mode, int64_t firstSector, int64_t sectorCount) {
    constexpr int64_t kChunkSectors = 256;
    int64_t size = file.Size();
    if (size < 0 || firstSector < 0) return false;
    int64_t sectors = size / kRawSectorBytes;
    int64_t end = sectorCount < 0 ? sectors : std::min(sectors, firstSector + sectorCount);
    std::vector<uint8_t> chunk(static_cast<size_t>(kChunkSectors * kRawSectorBytes));
    BcdAddress address = BcdAddress::OfSectorIndex(static_cast<uint64_t>(firstSector));
    for (int64_t first = firstSector; first < end; first += kChunkSectors) {
        int64_t count = std::min(kChunkSectors, end - first);
        int64_t bytes = count * kRawSectorBytes;
        int64_t offset = first * kRawSectorBytes;
        if (file.ReadAt(chunk.data(), bytes, offset) != bytes) return false;
        for (int64_t i = 0; i < count; ++i) {
            uint8_t* sector = chunk.data() + i * kRawSectorBytes;
            WriteRawSectorHeader(sector, address, mode);
            CompleteRawSector(sector, mode);
            address.Increment();
        }
        if (file.WriteAt(chunk.data(), bytes, offset) != bytes) return false;
    }
    return true;
}

}  // namespace quarn
