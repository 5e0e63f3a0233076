// Images made by xorriso and genisoimage load into the tree that isoinfo sees, and extract to the
// source tree: same paths, bytes and modification times.
#include "engine/iso_control.h"
#include "engine/iso_node.h"
#include "platform/fs.h"
#include "support/iso_images.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>

namespace quarn {
namespace {

using test::IsoOptions;
using test::IsoTool;

void ListTree(const QuarnISONodeTree& folder, const std::string& prefix, std::vector<std::string>& out) {
    for (const auto& child : folder.children) {
        std::string path = prefix + "/" + child->name;
        out.push_back(path);
        if (child->IsFolder()) ListTree(static_cast<const QuarnISONodeTree&>(*child), path, out);
    }
}

std::vector<std::string> TreePaths(const QuarnISOControl& control) {
    std::vector<std::string> out;
    ListTree(*control.root, "", out);
    std::sort(out.begin(), out.end());
    return out;
}

enum class Names { kPlain, kJoliet, kRockRidge };

struct Variant {
    const char* label;
    IsoTool tool;
    bool joliet, rockRidge;
    int level;
    bool longNames;
    Names expected;
};

std::string Describe(const ::testing::TestParamInfo<Variant>& info) { return info.param.label; }

class LoaderImages : public ::testing::TestWithParam<Variant> {};

TEST_P(LoaderImages, TreeMatchesIsoinfoAndExtractsTheSourceTree) {
    const Variant& v = GetParam();
    test::TempDir dir;
    const bool plain = v.expected == Names::kPlain;
    // Plain ISO 9660 names are upper case 8.3 (or up to 31 characters): the source uses such names
    // so that the extracted tree can be compared with it name for name.
    test::SampleTreeOptions tree;
    tree.exoticNames = !plain;
    tree.longNames = !plain || v.level >= 2 || v.longNames;
    test::BuildSampleTree(dir / "src", tree);
    IsoOptions o;
    o.joliet = v.joliet;
    o.rockRidge = v.rockRidge;
    o.level = v.level;
    o.longNames = v.longNames;
    const std::string iso = dir / "image.iso";
    ASSERT_TRUE(test::MakeIso(v.tool, dir / "src", iso, o));

    QuarnISOControl control;
    ASSERT_EQ(control.OpenImage(iso), kOk);
    EXPECT_EQ(control.rockRidgePresent, v.rockRidge ? 1 : 0);
    EXPECT_EQ(control.jolietPresent, v.joliet ? 1 : 0);
    // The root is named after the label as stored (trailing spaces kept).
    EXPECT_EQ(control.root->name, control.volumeLabel);
    EXPECT_EQ(control.volumeLabel.substr(0, 7), "TESTVOL");
    EXPECT_EQ(control.modified, 0);
    EXPECT_FALSE(control.IsNewImage());

    const char* mode = v.expected == Names::kRockRidge ? "-R" : v.expected == Names::kJoliet ? "-J" : "";
    EXPECT_EQ(TreePaths(control), test::IsoinfoPaths(iso, mode));

    // The root extracts into the target folder itself, which must exist.
    ASSERT_TRUE(MakeDirectory(dir / "out"));
    ASSERT_EQ(control.root->Extract(dir / "out", true, nullptr, nullptr), kOk);
    EXPECT_TRUE(test::SameTree(dir / "src", dir / "out", /*compareTimes=*/true));
}

const Variant kVariants[] = {
    {"xorriso_plain_level1", IsoTool::kXorriso, false, false, 1, false, Names::kPlain},
    {"xorriso_plain_level2", IsoTool::kXorriso, false, false, 2, false, Names::kPlain},
    {"xorriso_plain_longnames", IsoTool::kXorriso, false, false, 1, true, Names::kPlain},
    {"xorriso_joliet", IsoTool::kXorriso, true, false, 1, false, Names::kJoliet},
    {"xorriso_rockridge", IsoTool::kXorriso, false, true, 1, false, Names::kRockRidge},
    {"xorriso_joliet_rockridge", IsoTool::kXorriso, true, true, 2, false, Names::kRockRidge},
    {"genisoimage_plain_level1", IsoTool::kGenisoimage, false, false, 1, false, Names::kPlain},
    {"genisoimage_plain_level2", IsoTool::kGenisoimage, false, false, 2, false, Names::kPlain},
    {"genisoimage_plain_longnames", IsoTool::kGenisoimage, false, false, 1, true, Names::kPlain},
    {"genisoimage_joliet", IsoTool::kGenisoimage, true, false, 1, false, Names::kJoliet},
    {"genisoimage_rockridge", IsoTool::kGenisoimage, false, true, 1, false, Names::kRockRidge},
    {"genisoimage_joliet_rockridge", IsoTool::kGenisoimage, true, true, 1, true, Names::kRockRidge},
};
INSTANTIATE_TEST_SUITE_P(Tools, LoaderImages, ::testing::ValuesIn(kVariants), Describe);

// The same image in every container: raw Mode 1, raw Mode 2 Form 1, and behind a 300-byte header.
TEST(LoaderContainers, RawAndHeaderCopiesLoadAndExtractTheSame) {
    test::TempDir dir;
    test::BuildSampleTree(dir / "src");
    const std::string iso = dir / "image.iso";
    ASSERT_TRUE(test::MakeIso(IsoTool::kXorriso, dir / "src", iso, test::WithNames(true, true)));
    struct Copy {
        std::string path;
        std::function<void()> make;
    };
    const Copy copies[] = {
        {dir / "mode1.bin", [&] { test::MakeRawCopy(iso, dir / "mode1.bin", 1); }},
        {dir / "mode2.bin", [&] { test::MakeRawCopy(iso, dir / "mode2.bin", 2); }},
        {dir / "header.iso", [&] { test::MakeHeaderCopy(iso, dir / "header.iso", 300); }},
        {dir / "header.img", [&] { test::MakeHeaderCopy(iso, dir / "header.img", 300); }},
    };
    const auto expected = test::IsoinfoPaths(iso, "-R");
    int n = 0;
    for (const auto& c : copies) {
        SCOPED_TRACE(c.path);
        c.make();
        QuarnISOControl control;
        ASSERT_EQ(control.OpenImage(c.path), kOk);
        EXPECT_EQ(TreePaths(control), expected);
        const std::string out = dir / ("out" + std::to_string(n++));
        ASSERT_TRUE(MakeDirectory(out));
        ASSERT_EQ(control.root->Extract(out, true, nullptr, nullptr), kOk);
        EXPECT_TRUE(test::SameTree(dir / "src", out, true));
    }
}

// Recording dates carry their offset from UTC (byte 24). An image written in a zone east of UTC
// extracts to the same instants, whatever zone the extracting process runs in.
TEST(LoaderDates, RecordingDatesAreReadWithTheirGmtOffset) {
    test::TempDir dir;
    test::BuildSampleTree(dir / "src", {.exoticNames = true, .longNames = false, .bigFile = false});
    const std::string iso = dir / "image.iso";
    // genisoimage writes the local time of its own TZ with the matching offset.
    test::RunResult r = test::Run({"env", "TZ=Asia/Kolkata", "genisoimage", "-quiet", "-D", "-R", "-J", "-o", iso, dir / "src"});
    ASSERT_EQ(r.exitCode, 0) << r.output;

    const char* old = std::getenv("TZ");
    std::string saved = old ? old : "";
    setenv("TZ", "America/Los_Angeles", 1);
    tzset();
    QuarnISOControl control;
    ASSERT_EQ(control.OpenImage(iso), kOk);
    const QuarnISONodeObject* one = control.root->FindChild("one.bin");
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->gmtOffset, 22);  // +05:30 in 15-minute units
    ASSERT_TRUE(MakeDirectory(dir / "out"));
    ASSERT_EQ(control.root->Extract(dir / "out", true, nullptr, nullptr), kOk);
    EXPECT_TRUE(test::SameTree(dir / "src", dir / "out", true));
    if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
    tzset();
}

// Directories are read into shared buffers of 2 MiB; one of more than a quarter of that gets a
// buffer of its own, and the buffers fill up and follow one another. An image with one folder of
// 5,000 entries and others of 1,500 (about 3 MiB of directories) goes through each case: the tree
// equals isoinfo's, and every node's raw record is its own record (its extent and its Rock Ridge
// name), wherever its folder's directory was read to.
TEST(LoaderLargeDirectories, RecordsStayTheirOwnAcrossDirectoryBuffers) {
    test::TempDir dir;
    const std::string src = dir / "src";
    auto makeFolder = [&](const std::string& name, int files) {
        MakeDirectories(src + "/" + name);
        for (int i = 0; i < files; ++i) test::WriteFile(src + "/" + name + "/entry_" + std::to_string(i), "");
    };
    makeFolder("big", 5000);
    for (int f = 0; f < 12; ++f) makeFolder("f" + std::to_string(f), 1500);
    const std::string iso = dir / "large.iso";
    ASSERT_TRUE(test::MakeIso(IsoTool::kXorriso, src, iso, test::WithNames(false, true)));

    QuarnISOControl control;
    ASSERT_EQ(control.OpenImage(iso), kOk);
    EXPECT_EQ(TreePaths(control), test::IsoinfoPaths(iso, "-R"));
    size_t checked = 0;
    std::function<void(const QuarnISONodeTree&)> check = [&](const QuarnISONodeTree& folder) {
        for (const auto& child : folder.children) {
            const RawRecord& r = child->rawRecord;
            ASSERT_GE(r.size(), 34u) << child->name;
            EXPECT_EQ(r[0], r.size());
            const uint32_t extent = uint32_t(r[2]) | uint32_t(r[3]) << 8 | uint32_t(r[4]) << 16 | uint32_t(r[5]) << 24;
            if (child->dataLength != 0 || child->IsFolder()) {
                EXPECT_EQ(extent, child->extent) << child->name;
            }
            const std::string bytes(reinterpret_cast<const char*>(r.data()), r.size());
            EXPECT_NE(bytes.find(child->name), std::string::npos) << child->name;  // its NM entry
            ++checked;
            if (child->IsFolder()) check(static_cast<const QuarnISONodeTree&>(*child));
        }
    };
    check(*control.root);
    EXPECT_EQ(checked, 13u + 5000u + 12u * 1500u);
}

}  // namespace
}  // namespace quarn
