// What the loader keeps of images other tools made beyond the one tree it shows: entries present
// in only one of the primary and the Joliet tree (saved in place and as a new image), and entries
// whose data lies past the end of a truncated image. (Relocated Rock Ridge folders:
// rock_ridge_relocation_test.cpp.)
#include "engine/iso_control.h"
#include "engine/iso_node.h"
#include "platform/fs.h"
#include "support/iso_readers.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace quarn {
namespace {

using test::TempDir;
using Paths = std::vector<std::string>;

::testing::AssertionResult Ran(const test::RunResult& r) {
    // Success only when the tool exits with 0; a failure carries the exit code and the tool's
    // output, so a failed xorriso, genisoimage or truncate run shows why.
    if (r.exitCode == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "exit " << r.exitCode << ": " << r.output;
}

// Looks only at the folder's direct children and compares names exactly, case included, returning
// the first match or nullptr. Callers must therefore ask for the case the loader gives, e.g.
// "ISONLY.TXT" when there is no Rock Ridge.
const QuarnISONodeObject* Child(const QuarnISONodeTree& folder, const std::string& name) {
    for (const auto& c : folder.children)
        if (c->name == name) return c.get();
    return nullptr;
}

// xorriso -outdev IMAGE -joliet on -rockridge on|off -map SRC / -hide iso_rr /jonly.txt --
//         -hide iso_rr /jdir -- -hide joliet /isonly.txt /hdir --
void MakeHiddenImage(const TempDir& t, const std::string& image, bool rockRidge) {
    // hdir and isonly.txt are later hidden from Joliet, jdir and jonly.txt from the primary tree,
    // while both.txt and shown stay in both trees.
    MakeDirectories(t / "src/hdir");
    MakeDirectories(t / "src/shown");
    MakeDirectories(t / "src/jdir");
    test::WriteFile(t / "src/jdir/j.txt", "in a Joliet-only folder\n");
    test::WriteFile(t / "src/both.txt", "in both trees\n");
    test::WriteFile(t / "src/jonly.txt", "only in Joliet\n");
    test::WriteFile(t / "src/isonly.txt", "hidden from Joliet\n");
    test::WriteFile(t / "src/hdir/in.txt", "inside\n");
    test::WriteFile(t / "src/shown/s.txt", "shown\n");
    // An ASSERT in a void helper only returns from the helper, so each caller wraps this call in
    // ASSERT_NO_FATAL_FAILURE to stop the test too. Each "-hide" list ends with "--".
    ASSERT_TRUE(Ran(test::Run({"xorriso", "-outdev", image, "-joliet", "on", "-rockridge", rockRidge ? "on" : "off",
                               "-map", t / "src", "/", "-hide", "iso_rr", "/jonly.txt", "/jdir", "--", "-hide",
                               "joliet", "/isonly.txt", "/hdir", "--"})));
}

// Works on a copy and upper-cases byte by byte, which is enough for these ASCII paths:
// "/hdir/in.txt" becomes "/HDIR/IN.TXT", the case the primary tree reads in without Rock Ridge.
Paths Upper(Paths paths) {
    for (std::string& p : paths) std::transform(p.begin(), p.end(), p.begin(), ::toupper);
    return paths;
}

// label names the instance; rockRidge switches xorriso's -rockridge on or off; inPlace picks
// SaveImage over SaveImageAs to copy.iso.
struct TreeCase {
    const char* label;
    bool rockRidge;
    bool inPlace;
};

class OneTreeEntries : public ::testing::TestWithParam<TreeCase> {};

TEST_P(OneTreeEntries, LoadMarksThemAndSavesKeepThem) {
    const TreeCase& c = GetParam();
    TempDir t;
    const std::string image = t / "hide.iso";
    ASSERT_NO_FATAL_FAILURE(MakeHiddenImage(t, image, c.rockRidge));

    QuarnISOControl control;
    ASSERT_EQ(control.OpenImage(image), kOk);
    const QuarnISONodeTree& root = *control.root;
    // Names: Rock Ridge when present, else Joliet for what Joliet holds, ISO 9660 for the rest.
    const auto* both = Child(root, "both.txt");
    const auto* jonly = Child(root, "jonly.txt");
    // Without Rock Ridge, the entries only in the primary tree (isonly.txt, hdir) carry their
    // upper-case ISO 9660 names, while Joliet-only ones keep lower case.
    const auto* isonly = Child(root, c.rockRidge ? "isonly.txt" : "ISONLY.TXT");
    const auto* hdir = Child(root, c.rockRidge ? "hdir" : "HDIR");
    const auto* shown = Child(root, "shown");
    const auto* jdir = Child(root, "jdir");
    ASSERT_TRUE(both && jonly && isonly && hdir && shown && jdir);
    // Six: an entry present in both trees is one node, not two.
    EXPECT_EQ(root.children.size(), 6u);
    EXPECT_TRUE(!jdir->InPrimaryTree() && jdir->InJolietTree());
    EXPECT_TRUE(both->InPrimaryTree() && both->InJolietTree());
    EXPECT_TRUE(shown->InPrimaryTree() && shown->InJolietTree());
    EXPECT_TRUE(!jonly->InPrimaryTree() && jonly->InJolietTree());
    EXPECT_TRUE(isonly->InPrimaryTree() && !isonly->InJolietTree());
    EXPECT_TRUE(hdir->InPrimaryTree() && !hdir->InJolietTree());
    // The folder missing from Joliet still brings its child in.txt along.
    EXPECT_EQ(static_cast<const QuarnISONodeTree*>(hdir)->children.size(), 1u);

    // Edits (a file added to the root and one to the Joliet-only folder), then the save.
    test::WriteFile(t / "new.txt", "new\n");
    ASSERT_EQ(control.root->AddPath(t / "new.txt"), kOk);
    // Child hands out const pointers, hence the const_cast. A file added to the Joliet-only folder
    // must land only in Joliet: /jdir/new.txt is expected below in the Joliet list and not in the
    // primary one.
    ASSERT_EQ(const_cast<QuarnISONodeTree*>(static_cast<const QuarnISONodeTree*>(jdir))->AddPath(t / "new.txt"), kOk);
    std::string saved = image;
    if (c.inPlace) {
        ASSERT_EQ(control.SaveImage(nullptr, nullptr), kOk);
    } else {
        saved = t / "copy.iso";
        ASSERT_EQ(control.SaveImageAs(saved, nullptr, nullptr), kOk);
    }
    // The "-J" listing reads the Joliet tree; new.txt at the root shows up here and in the primary
    // tree alike.
    const auto joliet = test::IsoinfoFind(saved, "-J");
    ASSERT_TRUE(joliet.ok) << joliet.output;
    EXPECT_EQ(joliet.paths, (Paths{"/both.txt", "/jdir", "/jdir/j.txt", "/jdir/new.txt", "/jonly.txt", "/new.txt",
                                   "/shown", "/shown/s.txt"}));
    // An empty option reads plain ISO 9660 names, "-R" the Rock Ridge names.
    const auto primary = test::IsoinfoFind(saved, c.rockRidge ? "-R" : "");
    ASSERT_TRUE(primary.ok) << primary.output;
    const Paths expected = {"/both.txt", "/hdir", "/hdir/in.txt", "/isonly.txt", "/new.txt", "/shown", "/shown/s.txt"};
    EXPECT_EQ(primary.paths, c.rockRidge ? expected : Upper(expected));
    // Only ok is checked: xorriso must read the saved image without error.
    const auto x = test::XorrisoFind(saved);
    EXPECT_TRUE(x.ok) << x.output;

    // The saved image loads with the same membership.
    QuarnISOControl again;
    ASSERT_EQ(again.OpenImage(saved), kOk);
    const auto* j2 = Child(*again.root, "jonly.txt");
    const auto* i2 = Child(*again.root, c.rockRidge ? "isonly.txt" : "ISONLY.TXT");
    ASSERT_TRUE(j2 && i2);
    EXPECT_TRUE(!j2->InPrimaryTree() && j2->InJolietTree());
    EXPECT_TRUE(i2->InPrimaryTree() && !i2->InJolietTree());
    // Seven: the six original root entries plus new.txt; the copy added to jdir is not at the
    // root.
    EXPECT_EQ(again.root->children.size(), 7u);
}

// The name generator turns each label into the instance name, e.g. .../RockRidgeInPlace.
INSTANTIATE_TEST_SUITE_P(Images, OneTreeEntries,
                         ::testing::Values(TreeCase{"RockRidgeInPlace", true, true}, TreeCase{"RockRidgeSaveAs", true, false},
                                           TreeCase{"JolietOnlyNamesInPlace", false, true},
                                           TreeCase{"JolietOnlyNamesSaveAs", false, false}),
                         [](const auto& info) { return std::string(info.param.label); });

// genisoimage -J (no Rock Ridge, level 1): the loaded Joliet names and the ISO 9660 names differ
// beyond a prefix ("folder_0012" -> "FOLDE00C", "empty_folder_b" -> "EMPTY000"); every entry is
// still found in both trees, none is shown twice.
TEST(OneTreeEntriesMatch, MangledIsoNamesAreRecognised) {
    TempDir t;
    // Thirty folders folder_0000 to folder_0029 (the extra "0" pads i below 10), each holding
    // three small files whose text is i * 3 + j.
    for (int i = 0; i < 30; ++i) {
        const std::string folder = t / ("src/folder_00" + std::string(i < 10 ? "0" : "") + std::to_string(i));
        MakeDirectories(folder);
        for (int j = 0; j < 3; ++j) test::WriteFile(folder + "/file_" + std::to_string(j) + ".dat", std::to_string(i * 3 + j));
    }
    MakeDirectories(t / "src/empty_folder_a");
    MakeDirectories(t / "src/empty_folder_b");
    test::WriteFile(t / "src/A rather long name.text", "");
    const std::string image = t / "mangled.iso";
    ASSERT_TRUE(Ran(test::Run({"genisoimage", "-quiet", "-J", "-o", image, t / "src"})));
    QuarnISOControl control;
    ASSERT_EQ(control.OpenImage(image), kOk);
    // genisoimage ran without -R, so this image has no Rock Ridge and the two trees can only be
    // matched through the mangled ISO names.
    ASSERT_EQ(control.rockRidgePresent, 0);
    // 33 = 30 numbered folders + 2 empty folders + 1 file; an entry not matched across the trees
    // would appear twice and raise the count.
    EXPECT_EQ(control.root->children.size(), 33u);
    // A std::function is needed because a lambda cannot call itself by name; NodePath in the
    // message names the failing entry.
    std::function<void(const QuarnISONodeTree&)> check = [&](const QuarnISONodeTree& f) {
        for (const auto& c : f.children) {
            EXPECT_TRUE(c->InPrimaryTree() && c->InJolietTree()) << NodePath(c.get(), false);
            if (c->IsFolder()) check(static_cast<const QuarnISONodeTree&>(*c));
        }
    };
    check(*control.root);
}

TEST(OneTreeEntriesWithoutJoliet, GoToThePrimaryTreeWhenTheSaveDropsJoliet) {
    TempDir t;
    const std::string image = t / "hide.iso";
    ASSERT_NO_FATAL_FAILURE(MakeHiddenImage(t, image, true));
    QuarnISOControl control;
    ASSERT_EQ(control.OpenImage(image), kOk);
    control.jolietVolume = 0;  // qiso -rj
    control.SetModified(true);
    ASSERT_EQ(control.SaveImageAs(t / "nojoliet.iso", nullptr, nullptr), kOk);
    const auto primary = test::IsoinfoFind(t / "nojoliet.iso", "-R");
    ASSERT_TRUE(primary.ok) << primary.output;
    // With Joliet dropped, the former Joliet-only jonly.txt and jdir (with j.txt) move into the
    // primary tree under their Rock Ridge names, nine paths in all.
    EXPECT_EQ(primary.paths, (Paths{"/both.txt", "/hdir", "/hdir/in.txt", "/isonly.txt", "/jdir", "/jdir/j.txt",
                                    "/jonly.txt", "/shown", "/shown/s.txt"}));
}

TEST(TruncatedImage, EntriesPastTheEndStayWithTheirRecords) {
    TempDir t;
    MakeDirectories(t / "src");
    test::WriteFile(t / "src/a.txt", "first\n");
    // 100000 bytes take 49 sectors (100000 / 2048 rounds up), so zz.bin spans many sectors beyond
    // its first.
    test::WritePatternFile(t / "src/zz.bin", 100000, 3);
    const std::string image = t / "cut.iso";
    ASSERT_TRUE(Ran(test::Run({"xorriso", "-as", "mkisofs", "-R", "-o", image, t / "src"})));
    uint32_t extent = 0;
    {
        QuarnISOControl control;
        ASSERT_EQ(control.OpenImage(image), kOk);
        EXPECT_EQ(control.entriesPastEnd, 0u);
        const auto* zz = Child(*control.root, "zz.bin");
        ASSERT_TRUE(zz);
        extent = zz->extent;
    }
    // Cutting at (extent + 1) * 2048 keeps zz.bin's first sector and drops the other 48; extent
    // 30, for example, gives 63488 bytes. a.txt still reads back below, so its data lies inside
    // the cut.
    ASSERT_TRUE(Ran(test::Run({"truncate", "-s", std::to_string((uint64_t(extent) + 1) * 2048), image})));

    QuarnISOControl control;
    ASSERT_EQ(control.OpenImage(image), kOk);
    // Exactly one entry, zz.bin, has data past the new end.
    EXPECT_EQ(control.entriesPastEnd, 1u);
    const auto* zz = Child(*control.root, "zz.bin");
    const auto* a = Child(*control.root, "a.txt");
    ASSERT_TRUE(zz && a);
    EXPECT_TRUE(zz->DataPastEnd());
    EXPECT_FALSE(a->DataPastEnd());
    // The record is kept as read: extent and length unchanged though the data is gone.
    EXPECT_EQ(zz->extent, extent);
    EXPECT_EQ(zz->dataLength, 100000u);
    std::string bytes(100000, '\0');
    // The read fails whole rather than returning the bytes that are still there.
    EXPECT_EQ(ReadNodeData(zz, bytes.data(), 0, bytes.size()), kReadFailed);
    MakeDirectories(t / "out");
    EXPECT_EQ(const_cast<QuarnISONodeObject*>(zz)->Extract(t / "out", true, nullptr, nullptr), kReadFailed);
    // A failed extraction leaves no partial file behind.
    EXPECT_FALSE(PathExists(t / "out/zz.bin"));
    EXPECT_EQ(const_cast<QuarnISONodeObject*>(a)->Extract(t / "out", true, nullptr, nullptr), kOk);
    EXPECT_EQ(test::ReadFile(t / "out/a.txt"), "first\n");
}

}  // namespace
}  // namespace quarn
