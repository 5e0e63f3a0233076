// QuarnCIFFile: stride detection from the first two descriptors, mapping, Create and padding.
#include "engine/cif_file.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/container_fixture.h"
#include "engine/iso_file.h"
#include "support/test_util.h"

namespace quarn {
namespace {

using test::AsString;
using test::LayOut;
using test::MakeLogicalImage;

// Each case lays the same 30-sector logical image out with its own stride, data offset inside each
// frame and lead bytes, and checks what Open derives from it. The header must land exactly on the
// primary descriptor, and the stride must equal the gap to the terminator one frame later. Every
// 2048-byte slice must then map back. The 2400-byte case is expected to be refused by Open.
TEST(CIFFile, StrideComesFromTheDistanceOfTheFirstTwoDescriptors) {
    struct Case {
        uint32_t stride, dataOffset, lead;
        bool opens;
    };
    const Case cases[] = {
        {2048, 0, 0, true},     // plain ISO
        {2048, 0, 300, true},   // headered ISO
        {2352, 16, 0, true},    // Mode 1 BIN
        {2352, 24, 0, true},    // Mode 2 Form 1 BIN
        {2336, 8, 0, true},     // Mode 2 without sync and header
        {2340, 4, 77, true},
        {2400, 16, 0, false},   // wider than a raw sector
    };
    test::TempDir dir;
    auto img = MakeLogicalImage(30);
    for (const auto& k : cases) {
        auto file = LayOut(img, k.stride, k.dataOffset, k.lead);
        test::WriteFile(dir / "x.img", AsString(file));
        QuarnCIFFile c;
        ASSERT_EQ(c.Open(dir / "x.img", "rb"), k.opens) << "stride " << k.stride;
        if (!k.opens) continue;
        // File offset of the primary descriptor's first byte, e.g. Mode 1 BIN: 0 + 16 * 2352 + 16
        // = 37648, or the last case: 77 + 16 * 2340 + 4 = 37521.
        uint32_t header = k.lead + 16 * k.stride + k.dataOffset;
        EXPECT_EQ(c.HeaderOffset(), header);
        EXPECT_EQ(c.Stride(), k.stride);
        ASSERT_TRUE(c.Seek(0, kSeekEnd));
        // Every frame yields 2048 logical bytes whatever its width, so the logical size is 30 *
        // 2048 in every accepted case.
        EXPECT_EQ(c.Tell(), 30 * 2048) << "stride " << k.stride;
        std::vector<uint8_t> all(30 * 2048);
        ASSERT_TRUE(c.Seek(0, kSeekSet));
        ASSERT_EQ(c.Read(all.data(), static_cast<int64_t>(all.size())), static_cast<int64_t>(all.size()));
        // The fixture filled the system area with 0xEE, yet it reads as zeros here in every case,
        // the plain 2048/0/0 layout included.
        EXPECT_EQ(std::vector<uint8_t>(all.begin(), all.begin() + 32768), std::vector<uint8_t>(32768, 0));
        // From 32768 on the bytes equal the logical image, so the data offset is stripped and the
        // 0x5A frame filler is skipped.
        EXPECT_EQ(0, std::memcmp(all.data() + 32768, img.data() + 32768, all.size() - 32768)) << "stride " << k.stride;
    }
}

TEST(CIFFile, DescriptorsMustStartWithinFourMiB) {
    test::TempDir dir;
    auto img = MakeLogicalImage(20);
    // Primary below the limit but the next descriptor beyond it: no stride, no image.
    const uint32_t leadNear = 4194304 - 32768 - 1000;
    // The primary starts at 4194304 - 1000, below the limit, but the terminator follows at 4194304
    // + 1048, so no stride can be measured.
    test::WriteFile(dir / "n.img", AsString(LayOut(img, 2048, 0, leadNear)));
    QuarnCIFFile near;
    EXPECT_FALSE(near.Open(dir / "n.img", "rb"));
    // Here the primary starts at 4194304 - 2148 and the terminator at 4194304 - 100, so both start
    // below 4 MiB.
    const uint32_t leadOk = 4194304 - 34816 - 100;
    test::WriteFile(dir / "o.img", AsString(LayOut(img, 2048, 0, leadOk)));
    QuarnCIFFile ok;
    EXPECT_TRUE(ok.Open(dir / "o.img", "rb"));
}

TEST(CIFFile, CreateMakesAPlainImageThatOtherContainersRead) {
    test::TempDir dir;
    auto img = MakeLogicalImage(20);
    {
        QuarnCIFFile c;
        ASSERT_TRUE(c.Create(dir / "new.img"));
        ASSERT_TRUE(c.Seek(0, kSeekSet));
        ASSERT_EQ(c.Write(img.data(), 19 * 2048 + 5), 19 * 2048 + 5);  // system area included
        ASSERT_TRUE(c.Seek(0, kSeekEnd));
        // Before Close the logical end is exactly the byte count written, with no padding yet.
        EXPECT_EQ(c.Tell(), 19 * 2048 + 5);
        EXPECT_TRUE(c.Close());
    }
    auto out = test::ReadFile(dir / "new.img");
    ASSERT_EQ(out.size(), 20u * 2048);  // padded to a whole stride
    EXPECT_EQ(out.substr(0, 19 * 2048 + 5), AsString(img).substr(0, 19 * 2048 + 5));
    // 20 * 2048 - (19 * 2048 + 5) = 2043 zero bytes of padding after the written data.
    EXPECT_EQ(out.substr(19 * 2048 + 5), std::string(2043, '\0'));
    QuarnISOFile iso;
    ASSERT_TRUE(iso.Open(dir / "new.img", "rb"));
    // Unlike Open, Create writes the system area to the file, and the descriptor then sits at file
    // offset 32768 with no lead.
    EXPECT_TRUE(iso.IsPlain());
}

}  // namespace
}  // namespace quarn
