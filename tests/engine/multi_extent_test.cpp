// Runs of extents (files of 4 GiB and more) read from directory records: the cases that need
// more records than a test image can hold, or pieces that no tool writes.
#include "engine/iso_multi_extent.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace quarn {
namespace {

constexpr uint32_t kPiece = 0xFFFFF800u;  // 4 GiB - 2048

std::array<uint8_t, 40> Record(uint32_t extent, uint32_t bytes, bool more) {
    std::array<uint8_t, 40> r{};
    r[0] = 40;
    for (int i = 0; i < 4; ++i) {
        r[2 + i] = uint8_t(extent >> (8 * i));
        r[9 - i] = uint8_t(extent >> (8 * i));
        r[10 + i] = uint8_t(bytes >> (8 * i));
        r[17 - i] = uint8_t(bytes >> (8 * i));
    }
    r[25] = more ? 0x80 : 0;
    r[32] = 5;
    std::copy_n("BIG.X", 5, r.begin() + 33);
    return r;
}

// A run of `sizes` (each piece right after the one before), all but the last flagged.
std::vector<std::array<uint8_t, 40>> RunOf(const std::vector<uint32_t>& sizes) {
    std::vector<std::array<uint8_t, 40>> records;
    uint32_t extent = 100;
    for (size_t i = 0; i < sizes.size(); ++i) {
        records.push_back(Record(extent, sizes[i], i + 1 < sizes.size()));
        extent += (sizes[i] + 2047) / 2048;
    }
    return records;
}

TEST(ExtentRuns, SumsAndRefusals) {
    struct Case {
        const char* what;
        std::vector<uint32_t> sizes;
        bool bad;
        uint64_t bytes;  // for a good run
    };
    const Case cases[] = {
        {"three pieces", {kPiece, kPiece, 1000}, false, 2ull * kPiece + 1000},
        {"a piece but the last not whole sectors", {kPiece - 1, 1000}, true, 0},
        {"an empty piece before the last", {kPiece, 0, 1000}, true, 0},
        // 2,050 full pieces are more sectors than 32-bit sector numbers reach (the sum is
        // then still far below 2^63, which no run of 32-bit pieces in one directory reaches).
        {"more sectors than 32 bits number", std::vector<uint32_t>(2050, kPiece), true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto records = RunOf(c.sizes);
        const auto at = [&records](size_t k) { return records[k].data(); };
        const ExtentRun run = ExtentRunAt(at, 0, records.size(), UINT64_MAX);
        EXPECT_EQ(run.bad, c.bad);
        EXPECT_TRUE(run.multi);
        // A refused run is skipped whole: the load goes on after its last record.
        EXPECT_EQ(run.records, records.size());
        if (!c.bad) {
            EXPECT_EQ(run.bytes, c.bytes);
        }
    }
}

TEST(ExtentRuns, APieceBeyondTheImageRefusesTheRun) {
    const auto records = RunOf({kPiece, 5000});
    const auto at = [&records](size_t k) { return records[k].data(); };
    const uint64_t end = 100 + kPiece / 2048 + 3;  // sectors the run needs
    EXPECT_FALSE(ExtentRunAt(at, 0, 2, end).bad);
    EXPECT_TRUE(ExtentRunAt(at, 0, 2, end - 1).bad);
}

}  // namespace
}  // namespace quarn
