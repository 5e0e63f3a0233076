// Rock Ridge relocation: images whose folders nest deeper than ISO 9660's eight levels, made by
// tools that move the deep folders into a relocation folder (genisoimage -R, xorriso with
// -rr_reloc_dir). The engine shows, extracts and saves the original tree; the saved image shows
// the same tree in xorriso, isoinfo (Rock Ridge and Joliet names), bsdtar and the engine itself.
// Hostile relocation entries are rows of the loader's hostile table (loader_hostile_test.cpp).
#include "engine/iso_control.h"
#include "engine/iso_node.h"
#include "platform/fs.h"
#include "support/iso_images.h"
#include "support/iso_readers.h"
#include "support/kernel_iso.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quarn {
namespace {

using test::TempDir;
using Paths = std::vector<std::string>;

::testing::AssertionResult Ran(const test::RunResult& r) {
    if (r.exitCode == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "exit " << r.exitCode << ": " << r.output;
}

// A 12-level chain with files at several levels, a second branch relocated beside it, a folder
// of 9 levels whose last level is empty, and (when `ownRelocationFolder`) a folder of the tree
// named like the relocation folder.
void BuildDeepTree(const std::string& src, bool ownRelocationFolder) {
    std::string path = src;
    for (int i = 1; i <= 12; ++i) {
        path += "/d" + std::to_string(i);
        MakeDirectories(path);
        if (i % 3 == 0 || i >= 8) test::WritePatternFile(path + "/level" + std::to_string(i) + ".bin", 1000u * i + 7, i);
    }
    const std::string seven = src + "/d1/d2/d3/d4/d5/d6/d7";
    MakeDirectories(seven + "/Branch Eight/nine");
    test::WriteFile(seven + "/Branch Eight/nine/Mixed Case.txt", "second branch\n");
    MakeDirectories(seven + "/empty8");
    test::WriteFile(src + "/top.txt", "top\n");
    if (ownRelocationFolder) {
        MakeDirectories(src + "/rr_moved");
        test::WriteFile(src + "/rr_moved/kept.txt", "a file of the tree itself\n");
    }
}

// Every path of the loaded tree, "/a/b", sorted.
Paths TreePaths(const QuarnISONodeTree& root) {
    Paths out;
    std::vector<std::pair<const QuarnISONodeTree*, std::string>> stack{{&root, ""}};
    while (!stack.empty()) {
        auto [folder, prefix] = stack.back();
        stack.pop_back();
        for (const auto& c : folder->children) {
            out.push_back(prefix + "/" + c->name);
            if (c->IsFolder()) stack.emplace_back(static_cast<const QuarnISONodeTree*>(c.get()), out.back());
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

struct Maker {
    const char* name;
    std::vector<std::string> argv;  // the image and the source folder are appended
    bool ownRelocationFolder;
};

const std::vector<Maker>& Makers() {
    static const std::vector<Maker> makers = {
        {"genisoimage_rock_ridge_joliet", {"genisoimage", "-quiet", "-R", "-J", "-joliet-long"}, false},
        {"genisoimage_rock_ridge_only", {"genisoimage", "-quiet", "-R"}, false},
        // The tree's own "rr_moved" holds a file: it stays, without the relocated folders.
        {"xorriso_with_its_own_rr_moved", {"xorriso", "-as", "mkisofs", "-quiet", "-R", "-J", "-rr_reloc_dir", "rr_moved"}, true},
        {"xorriso_rr_reloc_dir", {"xorriso", "-as", "mkisofs", "-quiet", "-R", "-J", "-rr_reloc_dir", "rr_moved"}, false},
        {"xorriso_hidden_reloc_dir", {"xorriso", "-as", "mkisofs", "-quiet", "-R", "-rr_reloc_dir", ".reloc"}, false},
    };
    return makers;
}

class DeepRockRidge : public ::testing::TestWithParam<size_t> {
protected:
    void SetUp() override {
        const Maker& m = Makers()[GetParam()];
        BuildDeepTree(t / "src", m.ownRelocationFolder);
        image = t / "deep.iso";
        std::vector<std::string> argv = m.argv;
        argv.insert(argv.end(), {"-o", image, t / "src"});
        ASSERT_TRUE(Ran(test::Run(argv)));
        source = test::LocalTreePaths(t / "src");
    }
    // The image, read by every independent reader and by the engine, shows the source tree.
    void ExpectReadersShowTheSource(const std::string& iso, bool joliet) {
        const auto xorriso = test::XorrisoFind(iso);
        EXPECT_TRUE(xorriso.ok) << xorriso.output;
        EXPECT_EQ(xorriso.paths, source);
        const auto rockRidge = test::IsoinfoFind(iso, "-R");
        EXPECT_TRUE(rockRidge.ok) << rockRidge.output;
        EXPECT_EQ(rockRidge.paths, source);
        if (joliet) {
            const auto jolietPaths = test::IsoinfoFind(iso, "-J");
            EXPECT_TRUE(jolietPaths.ok) << jolietPaths.output;
            EXPECT_EQ(jolietPaths.paths, source);
        }
        const auto bsdtar = test::ExtractBsdtar(iso, t / ("bsdtar-" + BaseName(iso)));
        EXPECT_TRUE(bsdtar.ok) << bsdtar.output;
        EXPECT_TRUE(test::SameTree(t / "src", t / ("bsdtar-" + BaseName(iso)), false));
        QuarnISOControl again;
        ASSERT_EQ(again.OpenImage(iso), kOk);
        EXPECT_EQ(TreePaths(*again.root), source);
        EXPECT_EQ(again.relocationEntries, 0u);  // written as plain deep folders
    }

    TempDir t;
    std::string image;
    Paths source;
};

TEST_P(DeepRockRidge, OpensAndExtractsTheOriginalTree) {
    QuarnISOControl control;
    ASSERT_EQ(control.OpenImage(image), kOk);
    EXPECT_GT(control.relocationEntries, 0u);
    EXPECT_EQ(TreePaths(*control.root), source);
    const auto* seven = control.root->FindChild("d1");
    for (const char* n : {"d2", "d3", "d4", "d5", "d6", "d7"})
        seven = seven != nullptr ? static_cast<const QuarnISONodeTree*>(seven)->FindChild(n) : nullptr;
    ASSERT_NE(seven, nullptr);
    const auto* branch = static_cast<const QuarnISONodeTree*>(seven)->FindChild("Branch Eight");
    ASSERT_NE(branch, nullptr);
    EXPECT_TRUE(branch->IsFolder());
    EXPECT_TRUE(branch->InJolietTree());

    ASSERT_TRUE(MakeDirectory(t / "out"));
    ASSERT_EQ(control.root->Extract(t / "out", true, nullptr, nullptr), kOk);
    EXPECT_TRUE(test::SameTree(t / "src", t / "out", false));
    const auto diff = test::Run({"diff", "-r", t / "src", t / "out"});
    EXPECT_TRUE(Ran(diff));
    EXPECT_TRUE(control.allocator.CheckInvariants());
}

TEST_P(DeepRockRidge, SaveAsWritesTheTreeAsShown) {
    const bool joliet = GetParam() != 1 && GetParam() != 4;
    QuarnISOControl control;
    ASSERT_EQ(control.OpenImage(image), kOk);
    test::WriteFile(t / "added.txt", "added\n");
    ASSERT_EQ(control.root->AddPath(t / "added.txt"), kOk);
    test::WriteFile(t / "src/added.txt", "added\n");
    source = test::LocalTreePaths(t / "src");
    const std::string copy = t / "copy.iso";
    ASSERT_EQ(control.SaveImageAs(copy, nullptr, nullptr), kOk);
    ExpectReadersShowTheSource(copy, joliet);
}

TEST_P(DeepRockRidge, SaveInPlaceWritesTheTreeAsShown) {
    const bool joliet = GetParam() != 1 && GetParam() != 4;
    {
        QuarnISOControl control;
        ASSERT_EQ(control.OpenImage(image), kOk);
        // A change deep inside a relocated folder.
        auto* folder = static_cast<QuarnISONodeTree*>(control.root->FindChild("d1"));
        for (const char* n : {"d2", "d3", "d4", "d5", "d6", "d7", "d8", "d9"})
            folder = folder != nullptr ? static_cast<QuarnISONodeTree*>(folder->FindChild(n)) : nullptr;
        ASSERT_NE(folder, nullptr);
        test::WriteFile(t / "deep-added.txt", "deep\n");
        ASSERT_EQ(folder->AddPath(t / "deep-added.txt"), kOk);
        ASSERT_EQ(control.SaveImage(nullptr, nullptr), kOk);
    }
    test::WriteFile(t / "src/d1/d2/d3/d4/d5/d6/d7/d8/d9/deep-added.txt", "deep\n");
    source = test::LocalTreePaths(t / "src");
    ExpectReadersShowTheSource(image, joliet);
}

INSTANTIATE_TEST_SUITE_P(Makers, DeepRockRidge, ::testing::Range<size_t>(0, Makers().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) { return Makers()[info.param].name; });

// A tree deep enough that relocated folders hold relocated folders again (rr_moved/d8/.../d14
// is relocated once more): every level goes back to its place.
TEST(DeepRockRidgeNested, RelocationInsideARelocatedFolder) {
    TempDir t;
    std::string path = t / "src";
    for (int i = 1; i <= 24; ++i) path += "/n" + std::to_string(i);
    MakeDirectories(path);
    test::WriteFile(path + "/bottom.txt", "twenty-four levels down\n");
    const std::string image = t / "nested.iso";
    ASSERT_TRUE(Ran(test::Run({"genisoimage", "-quiet", "-R", "-J", "-o", image, t / "src"})));
    QuarnISOControl control;
    ASSERT_EQ(control.OpenImage(image), kOk);
    EXPECT_EQ(TreePaths(*control.root), test::LocalTreePaths(t / "src"));
    test::WriteFile(t / "added.txt", "added\n");
    ASSERT_EQ(control.root->AddPath(t / "added.txt"), kOk);  // a real save, not a copy of the file
    test::WriteFile(t / "src/added.txt", "added\n");
    ASSERT_EQ(control.SaveImageAs(t / "copy.iso", nullptr, nullptr), kOk);
    const auto xorriso = test::XorrisoFind(t / "copy.iso");
    EXPECT_TRUE(xorriso.ok) << xorriso.output;
    EXPECT_EQ(xorriso.paths, test::LocalTreePaths(t / "src"));
}

// Without Rock Ridge and Joliet the deep folders are plain ISO 9660 folders deeper than eight
// levels: readers list every entry at its depth without complaint.
TEST(DeepRockRidgeNested, SavedWithoutRockRidgeAndJolietAsPlainDeepFolders) {
    TempDir t;
    BuildDeepTree(t / "src", false);
    const std::string image = t / "deep.iso", plain = t / "plain.iso";
    ASSERT_TRUE(Ran(test::Run({"genisoimage", "-quiet", "-R", "-J", "-o", image, t / "src"})));
    QuarnISOControl control;
    ASSERT_EQ(control.OpenImage(image), kOk);
    control.rockRidgeVolume = 0;
    control.jolietVolume = 0;
    control.SetModified(true);
    ASSERT_EQ(control.SaveImageAs(plain, nullptr, nullptr), kOk);
    const Paths source = test::LocalTreePaths(t / "src");
    const auto xorriso = test::XorrisoFind(plain);
    EXPECT_TRUE(xorriso.ok) << xorriso.output;
    EXPECT_EQ(xorriso.paths.size(), source.size());
    const auto isoinfo = test::IsoinfoFind(plain, "");
    EXPECT_TRUE(isoinfo.ok) << isoinfo.output;
    EXPECT_EQ(isoinfo.paths.size(), source.size());
    const std::string twelve = "/D1/D2/D3/D4/D5/D6/D7/D8/D9/D10/D11/D12/LEVEL12.BIN";
    EXPECT_NE(std::find(isoinfo.paths.begin(), isoinfo.paths.end(), twelve), isoinfo.paths.end());
    EXPECT_NE(std::find(xorriso.paths.begin(), xorriso.paths.end(), twelve), xorriso.paths.end());
}

// The kernel's isofs (Debian's kernel in a QEMU guest): the images saved as a new image and in
// place show the source tree, with the same bytes in every file, under their Rock Ridge names and
// their Joliet names. The image genisoimage made shows it too, beside its relocation folder.
TEST(DeepRockRidgeKernel, SavedImagesShowTheSourceTree) {
    TempDir t;
    BuildDeepTree(t / "src", false);
    const std::string image = t / "deep.iso", copy = t / "copy.iso", inPlace = t / "inplace.iso";
    ASSERT_TRUE(Ran(test::Run({"genisoimage", "-quiet", "-R", "-J", "-joliet-long", "-o", image, t / "src"})));
    ASSERT_TRUE(Ran(test::Run({"cp", image, inPlace})));
    const auto original = test::LocalListing(t / "src");
    test::WriteFile(t / "added.txt", "added\n");
    {
        QuarnISOControl control;
        ASSERT_EQ(control.OpenImage(image), kOk);
        ASSERT_EQ(control.root->AddPath(t / "added.txt"), kOk);
        ASSERT_EQ(control.SaveImageAs(copy, nullptr, nullptr), kOk);
    }
    {
        QuarnISOControl control;
        ASSERT_EQ(control.OpenImage(inPlace), kOk);
        ASSERT_EQ(control.root->AddPath(t / "added.txt"), kOk);
        ASSERT_EQ(control.SaveImage(nullptr, nullptr), kOk);
    }
    test::WriteFile(t / "src/added.txt", "added\n");
    const auto expected = test::LocalListing(t / "src");
    ASSERT_GT(expected.size(), 20u);

    const test::KernelIsoListing kernel = test::ListWithKernel({image, copy, inPlace}, t);
    if (kernel.skipped) GTEST_SKIP() << kernel.why;
    ASSERT_TRUE(kernel.ran) << kernel.why;
    for (size_t disc : {1u, 2u}) {
        EXPECT_EQ(kernel.rockRidge[disc], expected) << "disc " << disc;
        EXPECT_EQ(kernel.joliet[disc], expected) << "disc " << disc;
    }
    auto source = kernel.rockRidge[0];
    EXPECT_EQ(source.erase("/rr_moved"), 1u);  // the kernel shows the emptied relocation folder
    EXPECT_EQ(source, original);
}

}  // namespace
}  // namespace quarn
