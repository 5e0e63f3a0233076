// QuarnCIFFile: any sector stride up to 2352. The primary volume descriptor (the first
// descriptor found within the first 4 MiB, which must be a primary one) gives the header
// offset; the distance to the next descriptor gives the stride. Logical sector s (s >= 16) has
// its 2048 data bytes at header + (s - 16) * stride.
//
// Create makes a plain file like QuarnISOFile.Create (16 zero sectors, header 32768, stride
// 2048, logical positions are file positions, system area included), so that a new image
// written through this container is an ordinary ISO file. Closing a file that was written to
// pads it with zeros to a whole number of strides.
#pragma once
#include "engine/container.h"

namespace quarn {

class QuarnCIFFile : public QuarnFile {
public:
    QuarnCIFFile() = default;
    ~QuarnCIFFile() override;

    bool Open(const std::string& path, const char* mode) override;
    int64_t Read(void* buffer, int64_t length) override;
    int64_t Write(const void* buffer, int64_t length) override;
    bool Seek(int64_t offset, int origin) override;
    // Read: every sector whose data lies in the file; created: the file's size.
    int64_t LogicalSize() const override;
    // -1: its sectors are read one stride apart.
    int64_t FileOffsetOf(int64_t) const override { return -1; }
    int64_t Tell() override;
    bool Close() override;
    bool Create(const std::string& path) override;

    static constexpr int64_t kScanLimit = 4194304;
    uint32_t HeaderOffset() const { return static_cast<uint32_t>(layout_.header); }
    uint32_t Stride() const { return static_cast<uint32_t>(layout_.stride); }

private:
    StridedLayout layout_{0, kContainerSectorSize};
    int64_t position_ = 0;
    bool dirty_ = false;
    bool created_ = false;  // made by Create: plain layout
    std::unique_ptr<uint8_t[]> scratch_;
};

}  // namespace quarn
