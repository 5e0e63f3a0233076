// QuarnISOFile: descriptor scan, plain and headered mapping, system area, Create.
#include "engine/iso_file.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/container_fixture.h"
#include "support/test_util.h"

namespace quarn {
namespace {

using test::AsString;
using test::LayOut;
using test::MakeLogicalImage;

// Seeks, then reads `length` bytes. A short seek or read is recorded through EXPECT, and the
// buffer is still returned for the caller's comparison.
std::vector<uint8_t> ReadAll(QuarnFile& c, int64_t from, int64_t length) {
    std::vector<uint8_t> out(static_cast<size_t>(length));
    EXPECT_TRUE(c.Seek(from, kSeekSet));
    EXPECT_EQ(c.Read(out.data(), length), length);
    return out;
}

// With no lead, the descriptor sits at 32768 and logical offsets equal file offsets, the 0xEE
// system area included.
TEST(ISOFile, PlainFileMapsEveryPositionToItself) {
    test::TempDir dir;
    auto img = MakeLogicalImage(40);
    test::WriteFile(dir / "a.iso", AsString(img));
    QuarnISOFile c;
    ASSERT_TRUE(c.Open(dir / "a.iso", "rb"));
    EXPECT_EQ(c.HeaderOffset(), 32768u);
    EXPECT_TRUE(c.IsPlain());
    EXPECT_EQ(c.FileSize(), 40 * 2048);
    ASSERT_TRUE(c.Seek(0, kSeekEnd));
    EXPECT_EQ(c.Tell(), 40 * 2048);
    // The system area is read from the file as it is.
    EXPECT_EQ(ReadAll(c, 0, 40 * 2048), img);
    // Offset 1000 lies in sector 0, which the fixture filled with 0xEE.
    EXPECT_EQ(ReadAll(c, 1000, 1), std::vector<uint8_t>{0xEE});
}

TEST(ISOFile, HeaderedFileShiftsAndHidesTheSystemArea) {
    test::TempDir dir;
    auto img = MakeLogicalImage(40);
    auto file = LayOut(img, 2048, 0, 300);
    test::WriteFile(dir / "h.iso", AsString(file));
    QuarnISOFile c;
    ASSERT_TRUE(c.Open(dir / "h.iso", "rb"));
    // 300 lead bytes + 16 * 2048 = 33068.
    EXPECT_EQ(c.HeaderOffset(), 33068u);
    EXPECT_FALSE(c.IsPlain());
    // Logical size: file size + 32768 - header.
    ASSERT_TRUE(c.Seek(0, kSeekEnd));
    // The file holds 300 + 40 * 2048 = 82220 bytes, so the logical size is 82220 + 32768 - 33068 =
    // 81920.
    EXPECT_EQ(c.Tell(), static_cast<int64_t>(file.size()) + 32768 - 33068);
    // Logical 32768 is file offset 33068; logical 0-32767 reads zeros.
    auto pvd = ReadAll(c, 32768, 2048);
    EXPECT_EQ(0, std::memcmp(pvd.data(), file.data() + 33068, 2048));
    EXPECT_EQ(ReadAll(c, 0, 32768), std::vector<uint8_t>(32768, 0));
    // A read across the end of the system area is split: zeros, then the image.
    auto split = ReadAll(c, 32000, 2000);
    // The read spans 32000 to 33999: 768 bytes up to 32768 come back as zeros, and 1232 bytes come
    // from the image.
    EXPECT_EQ(std::vector<uint8_t>(split.begin(), split.begin() + 768), std::vector<uint8_t>(768, 0));
    EXPECT_EQ(0, std::memcmp(split.data() + 768, img.data() + 32768, 1232));
    // Tell advances by the full 2000 bytes, the zero-filled part included.
    EXPECT_EQ(c.Tell(), 34000);
    // Reading at the end gives a short count and advances by what was moved.
    ASSERT_TRUE(c.Seek(-100, kSeekEnd));
    std::vector<uint8_t> tail(500);
    // Only 100 bytes lie before the end, and the next Read finds none.
    EXPECT_EQ(c.Read(tail.data(), 500), 100);
    EXPECT_EQ(c.Read(tail.data(), 500), 0);
}

TEST(ISOFile, WritesToTheSystemAreaOfAHeaderedFileAreDropped) {
    test::TempDir dir;
    auto file = LayOut(MakeLogicalImage(20), 2048, 0, 300);
    test::WriteFile(dir / "h.iso", AsString(file));
    {
        QuarnISOFile c;
        ASSERT_TRUE(c.Open(dir / "h.iso", "rb+"));
        std::vector<uint8_t> ones(3000, 0x11);
        // The write starts 1000 bytes inside the system area. Those 1000 are dropped, and the
        // other 2000 land at file offsets 33068 to 35067.
        ASSERT_TRUE(c.Seek(32768 - 1000, kSeekSet));
        EXPECT_EQ(c.Write(ones.data(), 3000), 3000);  // dropped bytes count as moved
        // 31768 + 3000 = 34768.
        EXPECT_EQ(c.Tell(), 32768 + 2000);
    }
    auto after = test::ReadFile(dir / "h.iso");
    ASSERT_EQ(after.size(), file.size());
    // Only file bytes 33068..35067 changed.
    for (size_t i = 0; i < file.size(); ++i) {
        uint8_t expect = (i >= 33068 && i < 35068) ? 0x11 : file[i];
        // Stops at the first differing byte so that one fault reports once.
        if (static_cast<uint8_t>(after[i]) != expect) {
            ADD_FAILURE() << "byte " << i;
            break;
        }
    }
}

// lead + 32768 is where the primary starts. 1048575 is still found and 1048576 is not, so the
// primary must start below 1 MiB. In the second case the terminator starts past 1 MiB and the
// image still opens, unlike the 4 MiB rule for CIF.
TEST(ISOFile, PrimaryBeyondTheFirstMiBIsNotFound) {
    test::TempDir dir;
    auto img = MakeLogicalImage(20);
    // Header so that the descriptor starts just below / at / beyond 1 MiB.
    struct Case {
        uint32_t lead;
        bool found;
    };
    const Case cases[] = {{1048576 - 32768 - 2048 - 7, true},
                          {1048575 - 32768, true},
                          {1048576 - 32768, false},
                          {1048576 - 32768 + 10, false}};
    for (const auto& k : cases) {
        test::WriteFile(dir / "x.iso", AsString(LayOut(img, 2048, 0, k.lead)));
        QuarnISOFile c;
        EXPECT_EQ(c.Open(dir / "x.iso", "rb"), k.found) << "lead " << k.lead;
        if (k.found) {
            EXPECT_EQ(c.HeaderOffset(), k.lead + 32768);
        }
    }
}

TEST(ISOFile, CreateWritesAPlainFile) {
    test::TempDir dir;
    auto img = MakeLogicalImage(18);
    {
        QuarnISOFile c;
        ASSERT_TRUE(c.Create(dir / "n.iso"));
        // A created file starts plain, at position 0.
        EXPECT_TRUE(c.IsPlain());
        EXPECT_EQ(c.Tell(), 0);
        ASSERT_TRUE(c.Seek(16 * 2048, kSeekSet));
        EXPECT_EQ(c.Write(img.data() + 32768, 2 * 2048), 2 * 2048);
        EXPECT_TRUE(c.Close());
    }
    auto out = test::ReadFile(dir / "n.iso");
    ASSERT_EQ(out.size(), 18u * 2048);
    // Only sectors 16 and 17 were written, so the system area of the file reads back as zeros.
    EXPECT_EQ(out.substr(0, 32768), std::string(32768, '\0'));
    EXPECT_EQ(out.substr(32768), AsString(img).substr(32768));
    QuarnISOFile again;
    EXPECT_TRUE(again.Open(dir / "n.iso", "rb"));
}

// Needs xorriso on the PATH. Its output is plain, so the full logical read must equal the file
// byte for byte.
TEST(ISOFile, RealImageFromXorriso) {
    test::TempDir dir;
    test::WriteFile(dir / "hello.txt", std::string(5000, 'h'));
    auto r = test::Run({"xorriso", "-as", "mkisofs", "-quiet", "-o", dir / "x.iso", dir / "hello.txt"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::string raw = test::ReadFile(dir / "x.iso");
    QuarnISOFile c;
    ASSERT_TRUE(c.Open(dir / "x.iso", "rb"));
    EXPECT_TRUE(c.IsPlain());
    ASSERT_TRUE(c.Seek(0, kSeekEnd));
    EXPECT_EQ(c.Tell(), static_cast<int64_t>(raw.size()));
    std::vector<uint8_t> all(raw.size());
    ASSERT_TRUE(c.Seek(0, kSeekSet));
    EXPECT_EQ(c.Read(all.data(), static_cast<int64_t>(all.size())), static_cast<int64_t>(raw.size()));
    EXPECT_EQ(AsString(all), raw);
}

}  // namespace
}  // namespace quarn
