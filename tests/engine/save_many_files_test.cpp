// Saving a folder of many small files (read ahead of the tree walk, folder by folder): every
// file keeps its bytes whatever its size against the sector, in every folder, and a file that
// vanished after it was added is stored empty.
#include "engine/iso_control.h"
#include "engine/iso_node.h"
#include "engine/iso_save.h"
#include "support/iso_readers.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

// Every folder and file below `node` as "/path" -> size ("<dir>" for folders), in the order
// the tree holds them.
void Collect(const QuarnISONodeTree& folder, const std::string& prefix, std::vector<std::string>& out) {
    for (const auto& c : folder.children) {
        const std::string path = prefix + "/" + c->name;
        if (c->IsFolder()) {
            out.push_back(path + " <dir>");
            Collect(static_cast<const QuarnISONodeTree&>(*c), path, out);
        } else {
            out.push_back(path + " " + std::to_string(c->dataLength));
        }
    }
}

// Folders several levels deep and wide, listed ahead while the nodes are made: the tree holds
// each folder's entries in name order, every level, and a linked folder only as its link.
TEST(SaveManyFiles, NestedFoldersAddedInOrder) {
    test::TempDir dir;
    const std::string src = dir / "src";
    std::vector<std::string> expected;
    ASSERT_EQ(::mkdir(src.c_str(), 0755), 0);
    for (int a = 0; a < 5; ++a) {
        const std::string pa = "/a" + std::to_string(a);
        ASSERT_EQ(::mkdir((src + pa).c_str(), 0755), 0);
        expected.push_back(pa + " <dir>");
        for (int b = 0; b < 4; ++b) {
            const std::string pb = pa + "/b" + std::to_string(b);
            ASSERT_EQ(::mkdir((src + pb).c_str(), 0755), 0);
            expected.push_back(pb + " <dir>");
            const std::string pc = pb + "/c";
            ASSERT_EQ(::mkdir((src + pc).c_str(), 0755), 0);
            expected.push_back(pc + " <dir>");
            const uint64_t size = uint64_t(a * 100 + b * 10 + 1);
            test::WritePatternFile(src + pc + "/leaf", size, uint32_t(a + b));
            expected.push_back(pc + "/leaf " + std::to_string(size));
            test::WriteFile(src + pb + "/z.txt", "z");
            expected.push_back(pb + "/z.txt 1");
        }
        ASSERT_EQ(::symlink("b0", (src + pa + "/b9_link").c_str()), 0);  // stored as a link, not entered
        expected.push_back(pa + "/b9_link 0");
        test::WriteFile(src + pa + "/file", "ab");
        expected.push_back(pa + "/file 2");
    }
    QuarnISOControl control;
    ASSERT_EQ(control.NewImage(), kOk);
    QuarnISONodeObject* added = nullptr;
    ASSERT_EQ(control.root->AddPath(src, &added), kOk);
    ASSERT_NE(added, nullptr);
    ASSERT_TRUE(added->IsFolder());
    std::vector<std::string> got;
    Collect(static_cast<const QuarnISONodeTree&>(*added), "", got);
    EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace quarn
