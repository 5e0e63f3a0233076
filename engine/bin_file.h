// QuarnBINFile: raw 2352-byte CD sectors. The primary volume descriptor (searched in the whole
// file) gives the header offset: 37648 for Mode 1, 37656 for Mode 2 Form 1. Logical sector s
// (s >= 16) has its 2048 data bytes at header + (s - 16) * 2352.
//
// Create makes a Mode 2 Form 1 file (16 zero raw sectors of system area, header 37656). When a
// file that was written to is closed, it is padded to whole raw sectors and every raw sector is
// completed: sync, BCD address from 00:02:00, mode, subheader (Mode 2), EDC, P and Q parity
// (only for the two standard header offsets; other layouts are left as they are).
#pragma once
#include "engine/container.h"
#include "engine/raw_sector.h"

namespace quarn {

class QuarnBINFile : public QuarnFile {
public:
    QuarnBINFile() = default;
    ~QuarnBINFile() override;

    bool Open(const std::string& path, const char* mode) override;
    int64_t Read(void* buffer, int64_t length) override;
    int64_t Write(const void* buffer, int64_t length) override;
    bool Seek(int64_t offset, int origin) override;
    int64_t Tell() override;
    // Pads and completes a written file (see above); false when that failed.
    bool Close() override;
    bool Create(const std::string& path) override;

    uint32_t HeaderOffset() const { return static_cast<uint32_t>(layout_.header); }
    bool IsDirty() const { return dirty_; }

private:
    bool PadAndComplete();

    StridedLayout layout_{kMode2Form1HeaderOffset, kRawSectorBytes};
    int64_t position_ = 0;
    bool dirty_ = false;
    std::unique_ptr<uint8_t[]> scratch_;
};

// Completes every raw sector of an open file (whose size is a whole number of raw sectors) in
// the given mode, addresses from 00:02:00. False on a short read or write.
bool CompleteRawSectorsOfFile(LocalFile& file, RawMode mode);

}  // namespace quarn
