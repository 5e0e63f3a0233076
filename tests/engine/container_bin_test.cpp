// QuarnBINFile: Mode 1 / Mode 2 Form 1 mapping, logical size, batched transfers, Create and
// the completion of raw sectors on Close (checked with the independent sector decoder).
#include "engine/bin_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "engine/container_fixture.h"
#include "support/sector_check.h"
#include "support/test_util.h"

namespace quarn {
namespace {

using test::AsString;
using test::LayOut;
using test::MakeLogicalImage;

TEST(BINFile, Mode1ImageIsFoundAtItsHeaderAndMapsBySector) {
    test::TempDir dir;
    auto img = MakeLogicalImage(40);
    auto file = LayOut(img, 2352, 16);
    test::WriteFile(dir / "m1.bin", AsString(file));
    QuarnBINFile c;
    ASSERT_TRUE(c.Open(dir / "m1.bin", "rb"));
    EXPECT_EQ(c.HeaderOffset(), 37648u);
    // Logical sector 17 is read from file offset 37648 + 2352.
    std::vector<uint8_t> s17(2048);
    ASSERT_TRUE(c.Seek(17 * 2048, kSeekSet));
    ASSERT_EQ(c.Read(s17.data(), 2048), 2048);
    EXPECT_EQ(0, std::memcmp(s17.data(), file.data() + 37648 + 2352, 2048));
    // Every sector of the file counts, the last one included.
    ASSERT_TRUE(c.Seek(0, kSeekEnd));
    EXPECT_EQ(c.Tell(), 40 * 2048);
    // The whole logical image: system area as zeros, then every sector's data.
    std::vector<uint8_t> all(40 * 2048);
    ASSERT_TRUE(c.Seek(0, kSeekSet));
    ASSERT_EQ(c.Read(all.data(), static_cast<int64_t>(all.size())), static_cast<int64_t>(all.size()));
    EXPECT_EQ(std::vector<uint8_t>(all.begin(), all.begin() + 32768), std::vector<uint8_t>(32768, 0));
    EXPECT_EQ(0, std::memcmp(all.data() + 32768, img.data() + 32768, all.size() - 32768));
}

TEST(BINFile, Mode2Form1ImageUsesByte24) {
    test::TempDir dir;
    auto img = MakeLogicalImage(20);
    test::WriteFile(dir / "m2.bin", AsString(LayOut(img, 2352, 24)));
    QuarnBINFile c;
    ASSERT_TRUE(c.Open(dir / "m2.bin", "rb"));
    EXPECT_EQ(c.HeaderOffset(), 37656u);
    std::vector<uint8_t> data(4 * 2048);
    ASSERT_TRUE(c.Seek(16 * 2048, kSeekSet));
    ASSERT_EQ(c.Read(data.data(), 4 * 2048), 4 * 2048);
    EXPECT_EQ(0, std::memcmp(data.data(), img.data() + 16 * 2048, 4 * 2048));
}

TEST(BINFile, ReadsOfAnyShapeGiveTheSameBytes) {
    // Odd transfer sizes and starts inside sectors go through the same per-sector mapping as
    // whole-sector reads; a truncated last raw sector ends the transfer at its last data byte.
    test::TempDir dir;
    auto img = MakeLogicalImage(300);
    auto file = LayOut(img, 2352, 16);
    file.resize(file.size() - 2352 + 16 + 1000);  // last sector: only 1000 data bytes
    test::WriteFile(dir / "t.bin", AsString(file));
    QuarnBINFile c;
    ASSERT_TRUE(c.Open(dir / "t.bin", "rb"));
    ASSERT_TRUE(c.Seek(0, kSeekEnd));
    EXPECT_EQ(c.Tell(), 299 * 2048);  // the incomplete sector is not part of the size
    const int64_t available = 299 * 2048 + 1000;
    for (int64_t chunk : {1, 1000, 2047, 2048, 2049, 5000, 300000, 1 << 20}) {
        ASSERT_TRUE(c.Seek(0, kSeekSet));
        std::vector<uint8_t> got;
        std::vector<uint8_t> buf(static_cast<size_t>(chunk));
        for (;;) {
            int64_t n = c.Read(buf.data(), chunk);
            got.insert(got.end(), buf.begin(), buf.begin() + n);
            if (n < chunk) break;
        }
        ASSERT_EQ(static_cast<int64_t>(got.size()), available) << "chunk " << chunk;
        EXPECT_EQ(c.Tell(), available);
        EXPECT_EQ(0, std::memcmp(got.data() + 32768, img.data() + 32768, static_cast<size_t>(available - 32768)))
            << "chunk " << chunk;
    }
}

TEST(BINFile, CreateWriteCloseGivesCompleteMode2Sectors) {
    test::TempDir dir;
    auto img = MakeLogicalImage(21);
    {
        QuarnBINFile c;
        ASSERT_TRUE(c.Create(dir / "new.bin"));
        EXPECT_TRUE(c.IsDirty());
        ASSERT_TRUE(c.Seek(16 * 2048, kSeekSet));
        ASSERT_EQ(c.Write(img.data() + 16 * 2048, 5 * 2048), 5 * 2048);
        EXPECT_TRUE(c.Close());
    }
    auto out = test::ReadFile(dir / "new.bin");
    ASSERT_EQ(out.size(), 21u * 2352);
    EXPECT_TRUE(test::CheckBinFile(dir / "new.bin", 2));
    for (int s = 16; s < 21; ++s)
        EXPECT_EQ(out.substr(s * 2352 + 24, 2048), AsString(img).substr(s * 2048, 2048)) << "sector " << s;
    // The completed file opens again as a Mode 2 Form 1 image.
    QuarnBINFile again;
    ASSERT_TRUE(again.Open(dir / "new.bin", "rb"));
    EXPECT_EQ(again.HeaderOffset(), 37656u);
}

TEST(BINFile, ClosingPadsAPartialSectorAndTheDestructorCompletes) {
    test::TempDir dir;
    auto img = MakeLogicalImage(18);
    {
        QuarnBINFile c;
        ASSERT_TRUE(c.Create(dir / "p.bin"));
        ASSERT_TRUE(c.Seek(16 * 2048, kSeekSet));
        ASSERT_EQ(c.Write(img.data() + 16 * 2048, 2048 + 100), 2048 + 100);
        // no Close: the destructor completes the file
    }
    EXPECT_EQ(test::ReadFile(dir / "p.bin").size(), 18u * 2352);
    EXPECT_TRUE(test::CheckBinFile(dir / "p.bin", 2));
}

TEST(BINFile, WritingIntoAMode1ImageCompletesTheWrittenSectorsOnly) {
    // A valid Mode 1 data track of 40 sectors followed by 10 "audio" sectors (plain samples).
    test::TempDir dir;
    auto img = MakeLogicalImage(40);
    std::string file(50 * 2352, '\0');
    for (uint32_t s = 0; s < 40; ++s)
        BuildMode1Sector(reinterpret_cast<uint8_t*>(file.data()) + s * 2352, img.data() + s * 2048,
                         BcdAddress::OfSectorIndex(s));
    std::mt19937 rng(11);
    for (size_t i = 40 * 2352; i < file.size(); ++i) file[i] = static_cast<char>(rng());
    test::WriteFile(dir / "m1.bin", file);
    std::vector<uint8_t> fresh(3 * 2048 + 10, 0x3C);
    {
        QuarnBINFile c;
        ASSERT_TRUE(c.Open(dir / "m1.bin", "rb+"));
        EXPECT_EQ(c.HeaderOffset(), 37648u);
        ASSERT_TRUE(c.Seek(20 * 2048 + 5, kSeekSet));  // touches sectors 20 to 23
        ASSERT_EQ(c.Write(fresh.data(), static_cast<int64_t>(fresh.size())), static_cast<int64_t>(fresh.size()));
        ASSERT_TRUE(c.Close());
    }
    std::string out = test::ReadFile(dir / "m1.bin");
    ASSERT_EQ(out.size(), file.size());
    for (uint32_t s = 0; s < 40; ++s) {
        auto r = test::CheckRawSector(reinterpret_cast<const uint8_t*>(out.data()) + s * 2352, s, 1);
        EXPECT_TRUE(r.ok()) << "sector " << s << ": " << r.Describe();
        if (s < 20 || s > 23) {
            EXPECT_EQ(out.substr(s * 2352, 2352), file.substr(s * 2352, 2352)) << "sector " << s;
        }
    }
    EXPECT_EQ(out.substr(40 * 2352), file.substr(40 * 2352)) << "the audio sectors were changed";
    // The data reads back with the new bytes in place.
    QuarnBINFile c;
    ASSERT_TRUE(c.Open(dir / "m1.bin", "rb"));
    std::vector<uint8_t> all(40 * 2048);
    ASSERT_EQ(c.Read(all.data(), static_cast<int64_t>(all.size())), static_cast<int64_t>(all.size()));
    auto expect = img;
    std::fill(expect.begin(), expect.begin() + 32768, 0);
    std::copy(fresh.begin(), fresh.end(), expect.begin() + 20 * 2048 + 5);
    EXPECT_EQ(all, expect);
}

TEST(BINFile, GrowingAnExistingMode1ImageCompletesTheNewSectors) {
    test::TempDir dir;
    auto img = MakeLogicalImage(20);
    test::WriteFile(dir / "g.bin", AsString(LayOut(img, 2352, 16)).substr(0, 20 * 2352 - 300));  // cut short
    std::vector<uint8_t> more(2 * 2048, 0x61);
    {
        QuarnBINFile c;
        ASSERT_TRUE(c.Open(dir / "g.bin", "rb+"));
        ASSERT_TRUE(c.Seek(21 * 2048, kSeekSet));  // sector 20 stays a hole
        ASSERT_EQ(c.Write(more.data(), 2 * 2048), 2 * 2048);
        ASSERT_TRUE(c.Close());
    }
    std::string out = test::ReadFile(dir / "g.bin");
    ASSERT_EQ(out.size(), 23u * 2352);
    for (uint32_t s : {21u, 22u}) {
        auto r = test::CheckRawSector(reinterpret_cast<const uint8_t*>(out.data()) + s * 2352, s, 1);
        EXPECT_TRUE(r.ok()) << "sector " << s << ": " << r.Describe();
    }
}

TEST(BINFile, UnusualHeaderIsReadAndWrittenSectorBySectorWithoutCompletion) {
    // A BIN with 100 bytes in front: header 37748, neither standard layout. Writes touch only
    // the data bytes; close pads but changes nothing else.
    test::TempDir dir;
    auto img = MakeLogicalImage(24);
    auto file = LayOut(img, 2352, 16, 100);
    test::WriteFile(dir / "o.bin", AsString(file));
    std::vector<uint8_t> fresh(3 * 2048, 0x42);
    {
        QuarnBINFile c;
        ASSERT_TRUE(c.Open(dir / "o.bin", "rb+"));
        EXPECT_EQ(c.HeaderOffset(), 37748u);
        ASSERT_TRUE(c.Seek(18 * 2048, kSeekSet));
        ASSERT_EQ(c.Write(fresh.data(), 3 * 2048), 3 * 2048);
        EXPECT_TRUE(c.Close());
    }
    auto out = test::ReadFile(dir / "o.bin");
    ASSERT_EQ(out.size() % 2352, 0u);
    auto expect = file;
    expect.resize(out.size(), 0);
    for (int s = 18; s < 21; ++s)
        std::fill(expect.begin() + 100 + s * 2352 + 16, expect.begin() + 100 + s * 2352 + 16 + 2048, 0x42);
    EXPECT_EQ(out, AsString(expect));
}

}  // namespace
}  // namespace quarn
