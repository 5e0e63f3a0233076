// Raw sector encoder checked against the independent decoder of tests/support/sector_check.
#include "engine/raw_sector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "support/sector_check.h"

namespace quarn {
namespace {

using test::CheckRawSector;

// The same seed always gives the same bytes; each byte is the low 8 bits of one mt19937 output.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

TEST(Edc, FastPathsMatchBitwiseForEveryLengthAndContinuation) {
    auto data = RandomBytes(4096, 7);
    // The lengths sit just below, at and just above multiples of 8, 16, 64 and 128, so each
    // block-wise path also has its leftover tail tested. 2056 and 2064 are the EDC spans of Mode 2
    // Form 1 and Mode 1.
    for (size_t len : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 64u, 65u, 79u, 80u, 127u, 128u, 129u, 143u, 1000u,
                       2056u, 2064u, 4095u, 4096u}) {
        EXPECT_EQ(ComputeEdc(data.data(), len), test::BitwiseEdc(data.data(), len)) << "length " << len;
        EXPECT_EQ(ComputeEdcPortable(data.data(), len), test::BitwiseEdc(data.data(), len)) << "length " << len;
    }
    // Continuing from a previous value gives the same as one pass.
    for (size_t split : {1u, 3u, 64u, 100u, 1001u, 4000u}) {
        uint32_t part = ComputeEdc(data.data(), split);
        // The third argument continues from an earlier result, so two parts must equal one pass
        // over all 4096 bytes.
        EXPECT_EQ(ComputeEdc(data.data() + split, 4096 - split, part), test::BitwiseEdc(data.data(), 4096))
            << "split " << split;
        EXPECT_EQ(ComputeEdcPortable(data.data() + split, 4096 - split, ComputeEdcPortable(data.data(), split)),
                  test::BitwiseEdc(data.data(), 4096))
            << "split " << split;
    }
    // Initial value 0 and no final inversion: zeros give zero.
    std::vector<uint8_t> zeros(2064);
    EXPECT_EQ(ComputeEdc(zeros.data(), zeros.size()), 0u);
}

struct DataCase {
    const char* name;
    std::vector<uint8_t> data;
};

std::vector<DataCase> DataCases() {
    std::vector<uint8_t> pattern(2048);
    // Adding i >> 8 keeps the pattern from repeating every 256 bytes: byte 256 is (1792 + 1) mod
    // 256 = 1, while byte 0 is 0.
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    return {{"zeros", std::vector<uint8_t>(2048, 0)},
            {"ones", std::vector<uint8_t>(2048, 0xFF)},
            {"pattern", pattern},
            {"random", RandomBytes(2048, 1)},
            {"random2", RandomBytes(2048, 99)}};
}

TEST(RawSector, Mode1SectorsDecodeCleanly) {
    for (const auto& c : DataCases())
        for (uint64_t index : {0u, 17u, 74u, 75u, 4499u, 4500u, 359849u}) {
            uint8_t sector[kRawSectorSize];
            // The 0xAA fill makes any byte the builder forgets show up as an error in the decoder.
            std::memset(sector, 0xAA, sizeof sector);  // stale bytes must all be replaced
            BuildMode1Sector(sector, c.data.data(), BcdAddress::OfSectorIndex(index));
            auto r = CheckRawSector(sector, static_cast<int64_t>(index), 1);
            EXPECT_TRUE(r.ok()) << c.name << " index " << index << ": " << r.Describe();
            // In Mode 1 the user data starts right after the 16-byte sync and header.
            EXPECT_EQ(0, std::memcmp(sector + 16, c.data.data(), 2048));
        }
}

TEST(RawSector, Mode2Form1SectorsDecodeCleanly) {
    for (const auto& c : DataCases()) {
        uint8_t sector[kRawSectorSize];
        std::memset(sector, 0x55, sizeof sector);
        WriteRawSectorHeader(sector, BcdAddress::OfSectorIndex(16), RawMode::kMode2Form1);
        std::memcpy(sector + 24, c.data.data(), 2048);
        CompleteRawSector(sector, RawMode::kMode2Form1);
        auto r = CheckRawSector(sector, 16, 2);
        EXPECT_TRUE(r.ok()) << c.name << ": " << r.Describe();
        // In Mode 2 Form 1 the 8-byte subheader repeats its 4 bytes twice, here with submode 8.
        // Byte 15 is the mode byte, 2.
        const uint8_t subheader[8] = {0, 0, 8, 0, 0, 0, 8, 0};
        EXPECT_EQ(0, std::memcmp(sector + 16, subheader, 8));
        EXPECT_EQ(0x02, sector[15]);
        EXPECT_EQ(0, std::memcmp(sector + 24, c.data.data(), 2048));
    }
}

TEST(RawSector, OneFlippedByteIsDetected) {
    auto data = RandomBytes(2048, 3);
    uint8_t good[kRawSectorSize];
    BuildMode1Sector(good, data.data(), BcdAddress::OfSectorIndex(20));
    ASSERT_TRUE(CheckRawSector(good, 20, 1).ok());
    struct Flip {
        size_t at;
        const char* what;
    };
    // The flips cover each region at its edges: sync 0–11, address 12–14, data 16–2063, EDC
    // 2064–2067, zero gap 2068–2075, P 2076–2247 and Q 2248–2351.
    const Flip flips[] = {{0, "sync"},     {5, "sync"},      {12, "minute"},   {14, "frame"},   {16, "first data"},
                          {1000, "data"},  {2063, "last data"}, {2065, "EDC"}, {2070, "zero gap"}, {2076, "P"},
                          {2247, "last P"}, {2248, "Q"},    {2351, "last Q"}};
    for (const auto& f : flips) {
        uint8_t bad[kRawSectorSize];
        std::memcpy(bad, good, sizeof bad);
        bad[f.at] ^= 0x10;
        EXPECT_FALSE(CheckRawSector(bad, 20, 1).ok()) << "flip in " << f.what << " at " << f.at;
    }
    // A data error shows in the EDC and in both parity codes.
    uint8_t bad[kRawSectorSize];
    std::memcpy(bad, good, sizeof bad);
    // A single data bit is covered three times over: the EDC and both the P and Q parities fail.
    bad[500] ^= 1;
    auto r = CheckRawSector(bad, 20, 1);
    EXPECT_FALSE(r.edcOk);
    EXPECT_FALSE(r.pOk);
    EXPECT_FALSE(r.qOk);
}

TEST(RawSector, Mode2HeaderIsOutsideTheParity) {
    // P and Q of Mode 2 are computed with the header taken as zero: changing the address of a
    // finished sector leaves the parity valid (that is what lets the header be rewritten).
    auto data = RandomBytes(2048, 5);
    uint8_t sector[kRawSectorSize];
    WriteRawSectorHeader(sector, BcdAddress::OfSectorIndex(0), RawMode::kMode2Form1);
    std::memcpy(sector + 24, data.data(), 2048);
    CompleteRawSector(sector, RawMode::kMode2Form1);
    // Index 0 has address 00:02:00. Setting the frame byte to 01 makes it the address of index 1,
    // which is what the check is told to expect.
    sector[14] = 0x01;
    auto r = CheckRawSector(sector, 1, 2);
    EXPECT_TRUE(r.ok()) << r.Describe();
    sector[30] ^= 0x80;  // data is covered
    EXPECT_FALSE(CheckRawSector(sector, 1, 2).ok());
}

TEST(BcdAddress, IncrementCarriesInBcd) {
    struct Case {
        BcdAddress from, to;
    };
    // Carries happen in BCD: frame 0x74 rolls over to the next second, second 0x59 to the next
    // minute, and minute 0x99 wraps to 00:00:00.
    const Case cases[] = {
        {{0x00, 0x02, 0x00}, {0x00, 0x02, 0x01}}, {{0x00, 0x02, 0x09}, {0x00, 0x02, 0x10}},
        {{0x00, 0x02, 0x74}, {0x00, 0x03, 0x00}}, {{0x00, 0x09, 0x74}, {0x00, 0x10, 0x00}},
        {{0x00, 0x59, 0x74}, {0x01, 0x00, 0x00}}, {{0x09, 0x59, 0x74}, {0x10, 0x00, 0x00}},
        {{0x99, 0x59, 0x74}, {0x00, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        BcdAddress a = c.from;
        a.Increment();
        EXPECT_EQ(a, c.to) << std::hex << int(c.from.minute) << ":" << int(c.from.second) << ":" << int(c.from.frame);
    }
}

TEST(BcdAddress, OfSectorIndexAgreesWithRepeatedIncrement) {
    // Index 0 sits 150 frames in, at 00:02:00. Index 17 is frame 0x17 because the fields are BCD.
    EXPECT_EQ(BcdAddress::OfSectorIndex(0), (BcdAddress{0x00, 0x02, 0x00}));
    EXPECT_EQ(BcdAddress::OfSectorIndex(17), (BcdAddress{0x00, 0x02, 0x17}));
    EXPECT_EQ(BcdAddress::OfSectorIndex(75), (BcdAddress{0x00, 0x03, 0x00}));
    // A default BcdAddress must equal index 0, or the first check fails. The loop runs past index
    // 449849, where 99:59:74 wraps, so OfSectorIndex must wrap the same way Increment does.
    BcdAddress a;
    for (uint64_t i = 0; i < 460000; ++i) {
        if (!(a == BcdAddress::OfSectorIndex(i))) {
            ADD_FAILURE() << "index " << i;
            break;
        }
        a.Increment();
    }
}

TEST(RawSector, HeaderTemplate) {
    uint8_t s[kRawSectorSize] = {};
    WriteRawSectorHeader(s, BcdAddress{0x12, 0x34, 0x56}, RawMode::kMode1);
    // The sync field is 00, ten FF bytes and 00. After it come the three BCD address bytes exactly
    // as given, then mode 1.
    const uint8_t expect[16] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0x12, 0x34, 0x56, 1};
    EXPECT_EQ(0, std::memcmp(s, expect, 16));
    EXPECT_EQ(0, s[16]);  // Mode 1 has no subheader
}

}  // namespace
}  // namespace quarn
