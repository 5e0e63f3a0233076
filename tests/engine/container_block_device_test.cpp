// Images on block devices (a loop device here, a partition or a disc elsewhere): a block
// device's status gives no size, so a container that asked only the status saw an empty image.
// Each container kind reports the same logical size and data through a loop device as through
// the file behind it, and the loader opens an image there.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "engine/bin_file.h"
#include "engine/cif_file.h"
#include "engine/container_fixture.h"
#include "engine/iso_control.h"
#include "engine/iso_file.h"
#include "engine/iso_node.h"
#include "platform/fs.h"
#include "support/iso_images.h"
#include "support/test_util.h"

namespace quarn {
namespace {

// A read-only loop device over a file for the life of the object; `path` stays empty when the
// machine cannot make one (no root, no loop support).
class LoopDevice {
public:
    explicit LoopDevice(const std::string& file) {
        test::RunResult r = test::Run({"losetup", "-f", "--show", "-r", file});
        if (r.exitCode == 0 && r.output.rfind("/dev/", 0) == 0) path = r.output.substr(0, r.output.find('\n'));
    }
    ~LoopDevice() {
        if (!path.empty()) test::Run({"losetup", "-d", path});
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    std::string path;
};

TEST(ContainerBlockDevice, EveryKindSeesTheImageThroughALoopDevice) {
    struct Case {
        const char* what;
        uint32_t stride, dataOffset, lead;
        std::function<std::unique_ptr<QuarnFile>()> make;
    };
    // 32 sectors: every layout's file is a whole number of 512-byte blocks, all of it reaches
    // the device.
    const Case cases[] = {
        {"plain ISO", 2048, 0, 0, [] { return std::make_unique<QuarnISOFile>(); }},
        {"raw Mode 1 BIN", 2352, 16, 0, [] { return std::make_unique<QuarnBINFile>(); }},
        {"stride 2336", 2336, 8, 0, [] { return std::make_unique<QuarnCIFFile>(); }},
    };
    const std::vector<uint8_t> logical = test::MakeLogicalImage(32);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        test::WriteFile(dir / "a.img", test::AsString(test::LayOut(logical, c.stride, c.dataOffset, c.lead)));
        LoopDevice loop(dir / "a.img");
        if (loop.path.empty()) GTEST_SKIP() << "no loop device can be made here (needs root and losetup)";

        std::unique_ptr<QuarnFile> onFile = c.make(), onDevice = c.make();
        ASSERT_TRUE(onFile->Open(dir / "a.img", "rb"));
        ASSERT_TRUE(onDevice->Open(loop.path, "rb"));
        EXPECT_EQ(onDevice->FileSize(), onFile->FileSize());
        ASSERT_EQ(onFile->LogicalSize(), 32 * 2048);
        EXPECT_EQ(onDevice->LogicalSize(), onFile->LogicalSize());
        ASSERT_TRUE(onDevice->Seek(-2048, kSeekEnd));
        std::vector<uint8_t> last(2048);
        ASSERT_EQ(onDevice->Read(last.data(), 2048), 2048);
        EXPECT_TRUE(std::equal(last.begin(), last.end(), logical.end() - 2048));
    }
}

TEST(ContainerBlockDevice, LoaderOpensAnImageOnALoopDevice) {
    test::TempDir dir;
    MakeDirectories(dir / "src");
    test::WriteFile(dir / "src/a.txt", "on a device");
    ASSERT_TRUE(test::MakeIso(test::IsoTool::kXorriso, dir / "src", dir / "a.iso", {}));
    LoopDevice loop(dir / "a.iso");
    if (loop.path.empty()) GTEST_SKIP() << "no loop device can be made here (needs root and losetup)";
    QuarnISOControl control;
    ASSERT_EQ(control.OpenImage(loop.path, false), kOk);
    ASSERT_EQ(control.root->children.size(), 1u);
    EXPECT_EQ(control.root->children[0]->name, "A.TXT");
}

}  // namespace
}  // namespace quarn
