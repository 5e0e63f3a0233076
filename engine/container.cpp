/*
 * Holds the plain QuarnFile base, where logical positions are file positions. It also picks a
 * container from the file extension, scans an image for volume descriptors, and provides the
 * strided read and write helpers that the BIN and CIF containers call. Logical positions below
 * kSystemAreaBytes form the system area: reads return zeros and writes skip those bytes. Above
 * that, logical sector s maps to header + (s - 16) * stride. Transfers are split into per-sector
 * pieces, which are batched into one system call through a scratch buffer when the stride allows
 * it.
 */
#include "engine/container.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <sys/stat.h>
#include <vector>

#include "engine/bin_file.h"
#include "engine/cif_file.h"
#include "engine/iso_file.h"

namespace quarn {
namespace {

// Sectors moved by one system call in strided transfers.
constexpr int64_t kBatchSectors = 128;
// Holds any batch: at most 128 pieces one stride apart, with a stride of at most kRawSectorBytes,
// span no more than kScratchBytes.
constexpr int64_t kScratchBytes = kBatchSectors * kRawSectorBytes;

uint8_t* Scratch(std::unique_ptr<uint8_t[]>& scratch) {
    // Allocated on the first batched transfer, then kept in the caller's unique_ptr for later
    // ones.
    if (!scratch) scratch = std::make_unique<uint8_t[]>(static_cast<size_t>(kScratchBytes));
    return scratch.get();
}

// One piece of a strided transfer: `length` data bytes at `fileOffset`.
struct Piece {
    int64_t fileOffset;
    int64_t length;
};

// Splits a transfer at logical `position` (>= 32768) of `length` bytes into at most
// `maxPieces` per-sector pieces.
int64_t SplitIntoPieces(const StridedLayout& layout, int64_t position, int64_t length, Piece* pieces,
                        int64_t maxPieces) {
    int64_t count = 0;
    while (length > 0 && count < maxPieces) {
        // With 2048-byte sectors, position 40960 gives sector 20 - 16 = 4 and within 0, so the
        // file offset is header + 4 * stride. A piece never runs past the end of its sector, so it
        // never reaches the gap after the data.
        int64_t sector = position / kContainerSectorSize - 16;
        int64_t within = position % kContainerSectorSize;
        int64_t n = std::min(length, kContainerSectorSize - within);
        pieces[count++] = {layout.header + sector * layout.stride + within, n};
        position += n;
        length -= n;
    }
    return count;
}

// Strides below 2048 make the data of neighbouring sectors overlap, and strides above
// kRawSectorBytes would overflow the scratch buffer. Both cases move one piece per call.
bool Batchable(const StridedLayout& layout) { return layout.stride >= 2048 && layout.stride <= kRawSectorBytes; }

}  // namespace

// ---------------------------------------------------------------- QuarnFile

QuarnFile::~QuarnFile() = default;

bool QuarnFile::Open(const std::string& path, const char* mode) {
    if (!file_.Open(path, mode)) return false;
    RecordFileSize();
    return true;
}

// Rewinds the underlying file, so reads and writes through the base class start at offset 0.
void QuarnFile::RecordFileSize() {
    fileSize_ = file_.Size();
    file_.Seek(0, kSeekSet);
}

int64_t QuarnFile::LogicalSize() const { return file_.IsOpen() ? file_.Size() : -1; }

int64_t QuarnFile::FileOffsetOf(int64_t position) const { return file_.IsOpen() && position >= 0 ? position : -1; }

int64_t QuarnFile::Read(void* buffer, int64_t length) { return file_.Read(buffer, length); }

int64_t QuarnFile::Write(const void* buffer, int64_t length) { return file_.Write(buffer, length); }

// Returns -1 for an unknown origin, for a negative base (end() gives -1 on a closed file), for an
// offset beyond ±kMaxLogicalPosition, and for a target outside 0..kMaxLogicalPosition.
int64_t SeekTarget(int64_t offset, int origin, int64_t current, const std::function<int64_t()>& end) {
    int64_t base;
    switch (origin) {
        case kSeekSet: base = 0; break;
        case kSeekCur: base = current; break;
        case kSeekEnd: base = end(); break;
        default: return -1;
    }
    if (base < 0 || offset > kMaxLogicalPosition || offset < -kMaxLogicalPosition) return -1;
    int64_t target = base + offset;
    if (target < 0 || target > kMaxLogicalPosition) return -1;
    return target;
}

bool QuarnFile::Seek(int64_t offset, int origin) {
    if (!file_.IsOpen()) return false;
    // The current position comes from the underlying file, since the base class keeps no position
    // of its own.
    int64_t target = SeekTarget(offset, origin, file_.Tell(), [this] { return LogicalSize(); });
    return target >= 0 && file_.Seek(target, kSeekSet);
}

int64_t QuarnFile::Tell() { return file_.Tell(); }

bool QuarnFile::Close() {
    file_.Close();
    fileSize_ = -1;
    return true;
}

bool QuarnFile::IsOpen() const { return file_.IsOpen(); }

bool QuarnFile::Create(const std::string& path) {
    if (!file_.Open(path, "wb")) return false;
    fileSize_ = 0;
    return true;
}

// ---------------------------------------------------------------- factory

std::unique_ptr<QuarnFile> ChooseContainer(const std::string& path, bool forceGeneric) {
    // Only the extension of the last path component counts, compared case-insensitively. So
    // "disk.ISO" gives QuarnISOFile, while "a.b/image" has no dot in its name and gets
    // QuarnCIFFile, as do forceGeneric and every other extension.
    if (!forceGeneric) {
        size_t slash = path.find_last_of('/');
        std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        size_t dot = name.find_last_of('.');
        if (dot != std::string::npos) {
            std::string ext = name.substr(dot + 1);
            for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (ext == "iso") return std::make_unique<QuarnISOFile>();
            if (ext == "bin") return std::make_unique<QuarnBINFile>();
        }
    }
    return std::make_unique<QuarnCIFFile>();
}

// ---------------------------------------------------------------- descriptor scan

bool OpenImageFile(LocalFile& file, const std::string& path, const char* mode) {
    // "wb" would truncate the image before the scan looks at it: new files come from Create.
    if (mode == nullptr || std::strcmp(mode, "wb") == 0) return false;
    struct stat st {};
    // stat follows the path; only regular files and block devices are opened.
    if (::stat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) return false;
    return file.Open(path, mode);
}

int64_t FindFirstPrimaryDescriptor(const LocalFile& file, int64_t chunk, int64_t limit) {
    int64_t found = -1;
    const bool ok = ScanForDescriptors(file, chunk, limit, [&](int64_t offset, uint8_t type) {
        if (type != 1) return ScanVerdict::kReject;
        found = offset;
        return ScanVerdict::kAccept;
    });
    // The first descriptor found must be primary, otherwise the scan fails. An offset above
    // UINT32_MAX also fails, to match the 32-bit HeaderOffset accessors.
    return ok && found >= 0 && found <= UINT32_MAX ? found : -1;
}

bool ScanForDescriptors(const LocalFile& file, int64_t chunk, int64_t limit,
                        const std::function<ScanVerdict(int64_t offset, uint8_t type)>& decide) {
    // A match needs 7 bytes: the type, "CD001" and version 1. So the last 6 bytes of a full buffer
    // are not scanned; they are moved to the front before the next read, and a descriptor that
    // straddles two reads is seen exactly once. The callback's kAccept ends the scan with true,
    // kReject ends it with false, and kContinue keeps scanning.
    constexpr int64_t kHeld = 6;
    if (chunk <= kHeld) return false;
    std::vector<uint8_t> buf(static_cast<size_t>(chunk));
    int64_t base = 0;  // file offset of buf[0]
    int64_t n = file.ReadAt(buf.data(), chunk, 0);
    bool full = n == chunk;
    for (;;) {
        int64_t scan = full ? n - kHeld : n;
        for (int64_t i = 0; i < scan && i + kHeld < n; ++i) {
            if (limit >= 0 && base + i >= limit) return false;  // a descriptor must start below the limit
            const uint8_t* p = buf.data() + i;
            if (p[1] == 'C' && p[2] == 'D' && p[3] == '0' && p[4] == '0' && p[5] == '1' && p[6] == 1) {
                ScanVerdict verdict = decide(base + i, p[0]);
                if (verdict == ScanVerdict::kAccept) return true;
                if (verdict == ScanVerdict::kReject) return false;
            }
        }
        if (!full) return false;
        int64_t position = base + n;
        // Stops before reading past the limit, because no later descriptor could start below it.
        if (limit >= 0 && position >= limit) return false;
        std::memmove(buf.data(), buf.data() + n - kHeld, kHeld);
        int64_t got = file.ReadAt(buf.data() + kHeld, chunk - kHeld, position);
        base = position - kHeld;
        n = kHeld + got;
        full = got == chunk - kHeld;
    }
}

// ---------------------------------------------------------------- strided transfers

int64_t StridedLogicalSize(int64_t fileSize, const StridedLayout& layout) {
    // A sector counts when its 2048 data bytes lie inside the file.
    int64_t room = fileSize - layout.header - kContainerSectorSize;
    // Example: header 37648, stride 2352 and a file of 37648 + 2352 + 2048 bytes give room 2352
    // and 2 sectors, so the logical size is 2 * 2048 + 32768 = 36864. A file too short for any
    // sector still reports the system area.
    int64_t sectors = room < 0 || layout.stride <= 0 ? 0 : room / layout.stride + 1;
    return sectors * kContainerSectorSize + kSystemAreaBytes;
}

int64_t StridedRead(const LocalFile& file, const StridedLayout& layout, int64_t position, void* buffer,
                    int64_t length, std::unique_ptr<uint8_t[]>& scratch) {
    if (length <= 0 || position < 0 || position > kMaxLogicalPosition) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t moved = 0;
    if (position < kSystemAreaBytes) {
        int64_t n = std::min(length, kSystemAreaBytes - position);
        // The system area always reads as zeros, whatever the file holds there.
        std::memset(out, 0, static_cast<size_t>(n));
        moved += n;
        position += n;
        length -= n;
    }
    if (length > 0 && layout.stride == kContainerSectorSize) {
        // The data of consecutive sectors is contiguous.
        int64_t offset = layout.header + (position - kSystemAreaBytes);
        return offset < 0 ? moved : moved + file.ReadAt(out + moved, length, offset);
    }
    Piece pieces[kBatchSectors];
    while (length > 0) {
        int64_t count = SplitIntoPieces(layout, position, length, pieces, Batchable(layout) ? kBatchSectors : 1);
        int64_t start = pieces[0].fileOffset;
        if (start < 0) return moved;
        if (count == 1) {
            int64_t got = file.ReadAt(out + moved, pieces[0].length, start);
            moved += got;
            if (got < pieces[0].length) return moved;
            position += got;
            length -= got;
            continue;
        }
        uint8_t* raw = Scratch(scratch);
        int64_t span = pieces[count - 1].fileOffset + pieces[count - 1].length - start;
        // One read covers every piece of the batch, gaps included. The clamp then keeps only what
        // arrived, so a short read copies the part of the last piece it reached and stops there.
        int64_t got = file.ReadAt(raw, span, start);
        for (int64_t j = 0; j < count; ++j) {
            int64_t rel = pieces[j].fileOffset - start;
            int64_t avail = std::clamp<int64_t>(got - rel, 0, pieces[j].length);
            std::memcpy(out + moved, raw + rel, static_cast<size_t>(avail));
            moved += avail;
            if (avail < pieces[j].length) return moved;
            position += avail;
            length -= avail;
        }
    }
    return moved;
}

int64_t StridedWrite(LocalFile& file, const StridedLayout& layout, int64_t position, const void* buffer,
                     int64_t length, bool zeroGaps, std::unique_ptr<uint8_t[]>& scratch) {
    if (length <= 0 || position < 0 || position > kMaxLogicalPosition) return 0;
    const auto* in = static_cast<const uint8_t*>(buffer);
    int64_t moved = 0;
    if (position < kSystemAreaBytes) {
        // System area bytes are counted as written, so callers see full progress, but they are
        // never stored.
        int64_t n = std::min(length, kSystemAreaBytes - position);
        moved += n;
        position += n;
        length -= n;
    }
    if (length > 0 && layout.stride == kContainerSectorSize) {
        int64_t offset = layout.header + (position - kSystemAreaBytes);
        return offset < 0 ? moved : moved + file.WriteAt(in + moved, length, offset);
    }
    // A batched write fills the gaps between sectors with zeros, so it is used only when the
    // caller allows that. Otherwise each piece gets its own WriteAt, and the gap bytes stay as
    // they are.
    const bool batch = zeroGaps && Batchable(layout);
    Piece pieces[kBatchSectors];
    while (length > 0) {
        int64_t count = SplitIntoPieces(layout, position, length, pieces, batch ? kBatchSectors : 1);
        int64_t start = pieces[0].fileOffset;
        if (start < 0) return moved;
        if (count == 1) {
            int64_t put = file.WriteAt(in + moved, pieces[0].length, start);
            moved += put;
            if (put < pieces[0].length) return moved;
            position += put;
            length -= put;
            continue;
        }
        uint8_t* raw = Scratch(scratch);
        int64_t span = pieces[count - 1].fileOffset + pieces[count - 1].length - start;
        // The span is cleared first, because it is written whole and the gaps between pieces must
        // go out as zeros.
        std::memset(raw, 0, static_cast<size_t>(span));
        int64_t from = moved;
        for (int64_t j = 0; j < count; ++j) {
            std::memcpy(raw + (pieces[j].fileOffset - start), in + from, static_cast<size_t>(pieces[j].length));
            from += pieces[j].length;
        }
        int64_t put = file.WriteAt(raw, span, start);
        for (int64_t j = 0; j < count; ++j) {
            int64_t rel = pieces[j].fileOffset - start;
            // Counts only the pieces the write fully covered. A partly written piece adds its
            // written prefix and ends the transfer.
            int64_t done = std::clamp<int64_t>(put - rel, 0, pieces[j].length);
            moved += done;
            if (done < pieces[j].length) return moved;
            position += done;
            length -= done;
        }
    }
    return moved;
}

}  // namespace quarn
