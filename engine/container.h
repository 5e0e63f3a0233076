// Image containers: a container turns an image file into a flat sequence of 2048-byte logical
// sectors, whatever the file's real layout. Everything above works in logical byte positions
// (logical sector * 2048 + offset).
//
//   QuarnISOFile  2048-byte sectors at any offset (a plain ISO, or one with a leading header)
//   QuarnBINFile  raw 2352-byte CD sectors (Mode 1 or Mode 2 Form 1); can create such files
//                 and completes sync, header, EDC and ECC of the sectors written when closed
//   QuarnCIFFile  any stride up to 2352, found from the distance of the first two descriptors
//
// The logical size (LogicalSize, where Seek to the end leads) counts every sector whose 2048
// data bytes lie inside the file, the last one included.
//
// All three find the image by scanning for the primary volume descriptor; the file's extension
// only chooses the container (ChooseContainer).
//
// Typical use (reading):
//   std::unique_ptr<QuarnFile> c = ChooseContainer(path, /*forceGeneric=*/false);
//   if (!c->Open(path, "rb")) return kNotImage;
//   int64_t logicalSize = c->LogicalSize();
//   c->Seek(int64_t(sector) * 2048, kSeekSet);
//   if (c->Read(buf, 2048) != 2048) return kReadFailed;
// Writing a new image: c->Create(path), then Seek/Write logical positions, then c->Close()
// (check its result: a BIN completes its raw sectors there).
//
// Logical positions below 32768 are the system area. Except in a plain ISO file (primary
// descriptor at file offset 32768, or made by the Create of QuarnISOFile or QuarnCIFFile) they
// are not stored in the file: reads there return zeros, writes there are dropped, and both
// count as moved (a created BIN file's system area is 16 zero raw sectors). Read and Write return the bytes moved;
// a short count means end of file or an I/O error. A container is used by one thread at a time.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/local_file.h"

namespace quarn {

inline constexpr int64_t kContainerSectorSize = 2048;
inline constexpr int64_t kSystemAreaBytes = 16 * 2048;  // 32768
inline constexpr int64_t kRawSectorBytes = 2352;
inline constexpr int64_t kMode1HeaderOffset = 16 * 2352 + 16;       // 37648
inline constexpr int64_t kMode2Form1HeaderOffset = 16 * 2352 + 24;  // 37656

// The base container acts on the file directly (file positions are logical positions).
class QuarnFile {
public:
    QuarnFile() = default;
    virtual ~QuarnFile();
    QuarnFile(const QuarnFile&) = delete;
    QuarnFile& operator=(const QuarnFile&) = delete;

    // Opens an existing file with a mode text of LocalFile ("rb", "rb+", "a+"; the image
    // containers refuse "wb", which would truncate it). The image containers scan for the
    // primary volume descriptor and fail without one.
    virtual bool Open(const std::string& path, const char* mode);
    virtual int64_t Read(void* buffer, int64_t length);
    virtual int64_t Write(const void* buffer, int64_t length);
    // Origin 0 start, 1 current, 2 end (the logical size). Any other origin, or a resulting
    // position below 0, changes nothing and returns false.
    virtual bool Seek(int64_t offset, int origin);
    virtual int64_t Tell();
    // Closes the file (a BIN or CIF written to is padded and completed first). False when that
    // final padding or completion failed; the file is closed in any case.
    virtual bool Close();
    virtual bool IsOpen() const;
    // Creates or truncates a file for writing.
    virtual bool Create(const std::string& path);
    // The logical size in bytes: the position Seek(0, kSeekEnd) leads to, asked without moving.
    // The one way to learn how large an image is. -1 when the container is not open (or, for
    // the base container, when the file's size cannot be learnt).
    virtual int64_t LogicalSize() const;
    // Where the logical bytes from `position` on lie in the file as they are, in one piece: their
    // file offset, for copies at file offsets inside the kernel (copy_file_range). -1 when they
    // do not lie there so (raw sectors, the system area of a file behind a header) or the
    // container is not open.
    virtual int64_t FileOffsetOf(int64_t position) const;
    // The descriptor of the container's file (-1 when not open).
    int Descriptor() const { return file_.Descriptor(); }

    // Size of the file in bytes as recorded at open (-1 when not open).
    int64_t FileSize() const { return fileSize_; }

protected:
    // Notes the file's size in bytes (FileSize).
    void RecordFileSize();

    LocalFile file_;
    int64_t fileSize_ = -1;
};

// Which container reads the file at `path`: "iso" (any case) gives QuarnISOFile, "bin" gives
// QuarnBINFile, anything else, or `forceGeneric`, gives QuarnCIFFile. Never null; the
// container is not open yet.
std::unique_ptr<QuarnFile> ChooseContainer(const std::string& path, bool forceGeneric);

// ---- Shared by the three containers ----

// Opens an image file for the descriptor scan: only regular files and block devices (a FIFO
// would block the open, a character device like /dev/zero would never end the scan), and never
// with "wb" (that would truncate the image; new files are made by Create).
bool OpenImageFile(LocalFile& file, const std::string& path, const char* mode);

// What the descriptor scan does with a candidate (a position whose next five bytes read
// "CD001" followed by version 1).
enum class ScanVerdict { kContinue, kAccept, kReject };

// Reads `file` from offset 0 in chunks of `chunk` bytes, holding back the last 6 bytes of each
// full chunk so that a signature across a chunk border is found, and calls
// decide(file offset, descriptor type) for every candidate in file order until it accepts or
// rejects. Stops (false) at the end of the file or at `limit` (-1: no limit): a candidate must
// start below it. True only when a candidate was accepted.
bool ScanForDescriptors(const LocalFile& file, int64_t chunk, int64_t limit,
                        const std::function<ScanVerdict(int64_t offset, uint8_t type)>& decide);

// The file offset of the first descriptor, when it is a primary one (ScanForDescriptors with
// that rule); -1 when there is none, another descriptor comes first, or it lies past 4 GiB.
int64_t FindFirstPrimaryDescriptor(const LocalFile& file, int64_t chunk, int64_t limit);

// Logical transfers of the BIN and CIF layouts: logical position L >= 32768 lies at file offset
// header + (L / 2048 - 16) * stride + L % 2048; the system area below 32768 reads as zeros and
// drops writes. Transfers go sector by sector (batched into few system calls) and stop at the
// first short transfer. `scratch` is a work buffer the caller keeps between calls.
struct StridedLayout {
    int64_t header = 0;
    int64_t stride = 2048;
};
int64_t StridedRead(const LocalFile& file, const StridedLayout& layout, int64_t position, void* buffer,
                    int64_t length, std::unique_ptr<uint8_t[]>& scratch);
// `zeroGaps`: the bytes between the sectors' data may be overwritten with zeros (they are
// rewritten when the file is closed), which lets a run of sectors go out in one write.
int64_t StridedWrite(LocalFile& file, const StridedLayout& layout, int64_t position, const void* buffer,
                     int64_t length, bool zeroGaps, std::unique_ptr<uint8_t[]>& scratch);
// Logical size of a strided file: ((file size - header) / stride) * 2048 + 32768.
int64_t StridedLogicalSize(int64_t fileSize, const StridedLayout& layout);

// Positions beyond this are refused by Seek (far beyond any CD or DVD image).
inline constexpr int64_t kMaxLogicalPosition = int64_t{1} << 48;

// The position a seek leads to: origin 0 counts from the start, 1 from `current`, 2 from
// `end()` (asked only for that origin). -1 for any other origin, a base below 0, or a result
// below 0 or past kMaxLogicalPosition.
int64_t SeekTarget(int64_t offset, int origin, int64_t current, const std::function<int64_t()>& end);

}  // namespace quarn
