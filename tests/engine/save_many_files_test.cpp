// Saving a folder of many small files (read ahead of the tree walk, folder by folder): every
// file keeps its bytes whatever its size against the sector, in every folder, and a file that
// vanished after it was added is stored empty.
#include "engine/iso_control.h"
#include "engine/iso_node.h"
#include "engine/iso_save.h"
#include "support/iso_readers.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace quarn {
namespace {

TEST(SaveManyFiles, BytesOfEveryFolderAndVanishedFiles) {
    test::TempDir dir;
    const std::string src = dir / "src";
    ASSERT_EQ(::mkdir(src.c_str(), 0755), 0);
    // Sizes around the sector and a few of the read-ahead buffers' edges.
    const uint64_t sizes[] = {0, 1, 2047, 2048, 2049, 4096, 6000, 8191};
    for (const char* folder : {"alpha", "beta", "gamma", "delta"}) {
        ASSERT_EQ(::mkdir((src + "/" + folder).c_str(), 0755), 0);
        for (int i = 0; i < 40; ++i) {
            const std::string path = src + "/" + folder + "/file" + std::to_string(100 + i) + ".bin";
            test::WritePatternFile(path, sizes[i % std::size(sizes)], uint32_t(i * 31 + folder[0]));
        }
    }
    test::WriteFile(src + "/top.txt", "beside the folders\n");

    QuarnISOControl control;
    ASSERT_EQ(control.NewImage(), kOk);
    ASSERT_EQ(control.root->AddPath(src), kOk);
    auto expected = test::ReadTree(src);
    for (const char* gone : {"/beta/file101.bin", "/gamma/file139.bin"}) {
        ASSERT_EQ(::unlink((src + gone).c_str()), 0);
        expected[gone] = "";
    }
    control.jolietVolume = 1;
    control.rockRidgeVolume = 1;
    control.SetModified(true);
    const std::string image = dir / "out.iso";
    ASSERT_EQ(control.SaveImageAs(image, nullptr, nullptr), kOk);

    const auto run = test::ExtractBsdtar(image, dir / "x");
    ASSERT_TRUE(run.ok) << run.output;
    const auto got = test::ReadTree(dir / "x/src");
    ASSERT_EQ(test::PathsOf(got), test::PathsOf(expected));
    for (const auto& [path, bytes] : expected) EXPECT_TRUE(got.at(path) == bytes) << path;
}

}  // namespace
}  // namespace quarn
