// QuarnISOFile: 2048-byte sectors at any offset. The primary volume descriptor found within the
// first MiB of the file gives the header offset (its file offset); with the header at 32768 the
// file is "plain" and every logical position is the same file position, system area included.
#pragma once
#include "engine/container.h"

namespace quarn {

class QuarnISOFile : public QuarnFile {
public:
    QuarnISOFile() = default;
    ~QuarnISOFile() override;

    bool Open(const std::string& path, const char* mode) override;
    int64_t Read(void* buffer, int64_t length) override;
    int64_t Write(const void* buffer, int64_t length) override;
    bool Seek(int64_t offset, int origin) override;
    int64_t Tell() override;
    bool Close() override;
    // Creates a plain file: 16 zero sectors of system area, header 32768.
    bool Create(const std::string& path) override;
    // The file less its header, plus the system area (a plain file: its size).
    int64_t LogicalSize() const override;
    // Plain: the position; behind a header: header + position - 32768 from 32768 on.
    int64_t FileOffsetOf(int64_t position) const override;

    static constexpr int64_t kScanLimit = 1048576;
    uint32_t HeaderOffset() const { return header_; }
    bool IsPlain() const { return header_ == kSystemAreaBytes; }

private:
    uint32_t header_ = 0;
    int64_t position_ = 0;
};

}  // namespace quarn
