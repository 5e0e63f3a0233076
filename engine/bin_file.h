// QuarnBINFile: raw 2352-byte CD sectors. The primary volume descriptor (searched in the whole
// file) gives the header offset: 37648 for Mode 1, 37656 for Mode 2 Form 1. Logical sector s
// (s >= 16) has its 2048 data bytes at header + (s - 16) * 2352.
//
// Create makes a Mode 2 Form 1 file (16 zero raw sectors of system area, header 37656). When a
// file that was written to is closed, it is padded to whole raw sectors and its raw sectors
// are completed: sync, BCD address (sector i of the file has 00:02:00 + i frames), mode,
// subheader (Mode 2), EDC, P and Q parity. A created file is completed whole; in an existing
// file only the sectors written to (and a padded last one), so that other sectors (audio
// tracks, for one) keep their bytes. Layouts other than the two standard header offsets are
// not completed.
#pragma once
#include <cstdint>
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
    int64_t LogicalSize() const override;
    // -1: raw sectors never lie in the file as logical bytes.
    int64_t FileOffsetOf(int64_t) const override { return -1; }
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
    bool created_ = false;
    int64_t dirtyFirst_ = INT64_MAX;  // first and last file sector written to
    int64_t dirtyLast_ = -1;
    std::unique_ptr<uint8_t[]> scratch_;
};

// Completes `sectorCount` raw sectors (-1: all) of an open file from sector `firstSector` on in
// the given mode; sector i gets the address 00:02:00 + i frames. False on a short read or write.
bool CompleteRawSectorsOfFile(LocalFile& file, RawMode mode, int64_t firstSector = 0, int64_t sectorCount = -1);

}  // namespace quarn
