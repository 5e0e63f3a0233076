/*
 * Wraps a LocalFile for a disk image and keeps its own running size. Open records the file's
 * length, and any write that ends past that length raises it, so size() follows writes without
 * asking the file again. Close clears both the size and the path.
 */
#include "diskimage/di_raw_file.h"

namespace quarn {

QuarnDIRawFile::~QuarnDIRawFile() { Close(); }

bool QuarnDIRawFile::Open(const std::string& path, const char* mode) {
    Close();
    if (!file_.Open(path, mode)) return false;
    int64_t size = file_.Size();
    // A negative size from the file is taken as an empty image.
    size_ = size < 0 ? 0 : size;
    path_ = path;
    file_.Seek(0, kSeekSet);
    return true;
}

int64_t QuarnDIRawFile::Read(void* buffer, int64_t count) { return file_.Read(buffer, count); }

int64_t QuarnDIRawFile::Write(const void* buffer, int64_t count) {
    int64_t n = file_.Write(buffer, count);
    int64_t end = file_.Tell();
    if (end > size_) size_ = end;
    return n;
}

bool QuarnDIRawFile::Seek(uint32_t positionLow, uint32_t positionHigh, int origin) {
    // Joins the two 32-bit halves into one 64-bit offset; for example, high 1 and low 0 give 4
    // GiB.
    int64_t position = static_cast<int64_t>((static_cast<uint64_t>(positionHigh) << 32) | positionLow);
    return file_.Seek(position, origin);
}

bool QuarnDIRawFile::Seek(int64_t position, int origin) { return file_.Seek(position, origin); }

int64_t QuarnDIRawFile::Position() const { return file_.Tell(); }

void QuarnDIRawFile::Close() {
    file_.Close();
    size_ = 0;
    path_.clear();
}

bool QuarnDIRawFile::IsOpen() const { return file_.IsOpen(); }

bool QuarnDIRawFile::Create(const std::string& path) { return Open(path, "wb"); }

int64_t QuarnDIRawFile::ReadAt(void* buffer, int64_t count, int64_t position) {
    if (position < 0 || count <= 0) return 0;
    return file_.ReadAt(buffer, count, position);
}

int64_t QuarnDIRawFile::WriteAt(const void* buffer, int64_t count, int64_t position) {
    if (position < 0 || count <= 0) return 0;
    int64_t n = file_.WriteAt(buffer, count, position);
    // Only bytes actually written count, so a write that ends inside the current length leaves the
    // size unchanged.
    if (n > 0 && position + n > size_) size_ = position + n;
    return n;
}

bool QuarnDIRawFile::Sync() { return file_.Sync(); }

}  // namespace quarn
