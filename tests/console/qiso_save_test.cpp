// The final save of qiso, end to end: the image written by the program, its settings as the
// command line chose them, in-place saves, and a failing save that leaves the old image alone.
#include "platform/fs.h"
#include "support/iso_readers.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

using test::TempDir;

// Runs the qiso program on a source tree built in a temporary folder, then checks the saved image
// with outside readers: isoinfo, xorriso, bsdtar and 7z. Qiso puts the program path in front of
// the given arguments. MakeSource lays out a fixed tree of four files in two nested folders.
// Expected and Sorted together give the seven paths a finder must list for that tree. Each test
// makes its own TempDir, so no run sees another's files.
test::RunResult Qiso(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {test::ProgramPath("qiso")};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::Run(argv);
}

void MakeSource(const std::string& root) {
    // Making the deepest folder also makes "Sub Folder", so the tree has two folders; the spaces
    // and the long mixed-case file name exercise each extension's name handling.
    MakeDirectories(root + "/Sub Folder/Deeper");
    test::WriteFile(root + "/readme.txt", "read me\n");
    test::WriteFile(root + "/A Long File Name.text", "long\n");
    test::WriteFile(root + "/Sub Folder/Deeper/deep.dat", std::string(10000, 'd'));
    // 400000 bytes fill 196 sectors of 2048 bytes (the last one partly), so this is the one file
    // that spans many sectors.
    test::WritePatternFile(root + "/big.bin", 400000, 9);
}

std::vector<std::string> Expected(const std::string& base) {
    // The order is not byte order ("big.bin" before "Sub Folder"), so callers pass this list
    // through Sorted before comparing it with a finder's list.
    return {base,
            base + "/A Long File Name.text",
            base + "/big.bin",
            base + "/readme.txt",
            base + "/Sub Folder",
            base + "/Sub Folder/Deeper",
            base + "/Sub Folder/Deeper/deep.dat"};
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
    // std::sort compares bytes, so upper-case names come first, e.g. "/src/Sub Folder" before
    // "/src/big.bin".
    std::sort(v.begin(), v.end());
    return v;
}

TEST(QisoSave, NewImageWithDefaultsReadsBackEverywhere) {
    TempDir t;
    MakeSource(t / "src");
    const std::string image = t / "new.iso";
    // -v: the save percentage also into the pipe the test reads.
    const auto run = Qiso({image, "-a", t / "src", "-v"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.output.find("Creating '" + image + "':"), std::string::npos) << run.output;
    // Four backspaces after "100%" erase it before "ok", so a terminal shows only "ok"; the raw
    // bytes in the pipe are matched here.
    EXPECT_NE(run.output.find("100%\b\b\b\bok"), std::string::npos) << run.output;

    // Joliet on, Rock Ridge off, level 1 by default.
    const std::string d = test::IsoinfoDescriptor(image);
    EXPECT_NE(d.find("Joliet with UCS level"), std::string::npos) << d;
    EXPECT_NE(d.find("NO Rock Ridge"), std::string::npos) << d;
    // Three readers (isoinfo's Joliet tree, xorriso and, below, bsdtar extraction) must all agree
    // on the names.
    const auto j = test::IsoinfoFind(image, "-J");
    EXPECT_TRUE(j.ok) << j.output;
    EXPECT_EQ(j.paths, Sorted(Expected("/src")));
    const auto x = test::XorrisoFind(image);
    EXPECT_TRUE(x.ok) << x.output;
    EXPECT_EQ(x.paths, Sorted(Expected("/src")));
    TempDir out;
    EXPECT_TRUE(test::ExtractBsdtar(image, out.path()).ok);
    // Comparing the extracted tree with the source checks file contents as well as names.
    EXPECT_TRUE(test::ReadTree(out / "src") == test::ReadTree(t / "src"));
}

TEST(QisoSave, CommandLineSettingsReachTheImage) {
    struct Case {
        std::vector<std::string> flags;
        bool joliet, rockRidge, level2;
    };
    // Each row gives the flags and the Joliet, Rock Ridge and level 2 results they must produce;
    // the third row shows that "-ar" followed by "-rr" leaves Rock Ridge off, so the later flag
    // decides.
    const std::vector<Case> cases = {
        {{"-rj", "-ar", "-l2"}, false, true, true},
        {{"-rj", "-l1"}, false, false, false},
        {{"-aj", "-ar", "-rr", "-l2"}, true, false, true},
        {{"-ar", "-au", "-ru"}, true, true, false},
    };
    for (const Case& c : cases) {
        TempDir t;
        MakeSource(t / "src");
        const std::string image = t / "set.iso";
        std::vector<std::string> args = {image, "-l", "MY LABEL"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        args.insert(args.end(), {"-a", t / "src"});
        const auto run = Qiso(args);
        // ASSERT rather than EXPECT: without a saved image the checks below have nothing to read,
        // so the test stops at the first failing case.
        ASSERT_EQ(run.exitCode, 0) << run.output;
        std::string flags;
        for (const auto& f : c.flags) flags += f + " ";

        const std::string d = test::IsoinfoDescriptor(image);
        EXPECT_EQ(test::IsoinfoField(d, "Volume id"), "MY LABEL") << flags;
        EXPECT_EQ(d.find("Joliet with UCS level") != std::string::npos, c.joliet) << flags << d;
        // Rock Ridge counts as on when isoinfo prints no "NO Rock Ridge" line; Joliet counts as on
        // when it prints a "Joliet with UCS level" line.
        EXPECT_EQ(d.find("NO Rock Ridge") == std::string::npos, c.rockRidge) << flags << d;
        // An empty option lists the plain ISO 9660 tree, where level 1 limits names to 8.3 form,
        // so the full upper-case "A LONG FILE NAME.TEXT" appears only at level 2.
        const auto plain = test::IsoinfoFind(image, "");
        EXPECT_TRUE(plain.ok) << plain.output;
        const bool hasLongIsoName =
            std::find(plain.paths.begin(), plain.paths.end(), "/SRC/A LONG FILE NAME.TEXT") != plain.paths.end();
        EXPECT_EQ(hasLongIsoName, c.level2) << flags;
        // Rock Ridge keeps the original case and spaces, so its listing must equal the source
        // paths exactly.
        if (c.rockRidge) { EXPECT_EQ(test::IsoinfoFind(image, "-R").paths, Sorted(Expected("/src"))) << flags; }
    }
}

TEST(QisoSave, InPlaceEditKeepsUnchangedExtents) {
    TempDir t;
    MakeSource(t / "src");
    const std::string image = t / "edit.iso";
    // xorriso writes the image to be edited, so the save must work on a layout qiso did not
    // produce; -R gives the Rock Ridge paths the extent lookups below use.
    ASSERT_EQ(test::Run({"xorriso", "-as", "mkisofs", "-quiet", "-R", "-J", "-o", image, t / "src"}).exitCode, 0);
    // Maps each Rock Ridge path to its extent, to show afterwards which files the save left where
    // they were.
    const auto before = test::IsoinfoExtents(image, "-R");
    test::WriteFile(t / "extra.txt", "extra\n");
    // One addition, one deletion (by its path inside the image) and one new folder, all saved into
    // the same file.
    const auto run = Qiso({image, "-a", t / "extra.txt", "-d", "readme.txt", "-c", "New Folder"});
    EXPECT_EQ(run.exitCode, 0);
    // An existing image is announced as "Saving", where the first test's new image was announced
    // as "Creating".
    EXPECT_NE(run.output.find("Saving '" + image + "':"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("ok"), std::string::npos) << run.output;
    const auto after = test::IsoinfoExtents(image, "-R");
    // Equal extents mean the save neither moved nor rewrote the data of unchanged files.
    EXPECT_EQ(after.at("/big.bin"), before.at("/big.bin"));
    EXPECT_EQ(after.at("/Sub Folder/Deeper/deep.dat"), before.at("/Sub Folder/Deeper/deep.dat"));
    EXPECT_EQ(after.count("/readme.txt"), 0u);
    const auto r = test::IsoinfoFind(image, "-R");
    EXPECT_TRUE(r.ok) << r.output;
    EXPECT_EQ(r.paths, Sorted({"/A Long File Name.text", "/big.bin", "/extra.txt", "/New Folder", "/Sub Folder",
                               "/Sub Folder/Deeper", "/Sub Folder/Deeper/deep.dat"}));
    TempDir out;
    // 7z is a fourth reader; big.bin must still read back byte for byte as its source after the
    // edit.
    EXPECT_TRUE(test::Extract7z(image, out.path()).ok);
    EXPECT_EQ(test::ReadFile(out / "extra.txt"), "extra\n");
    EXPECT_EQ(test::ReadFile(out / "big.bin"), test::ReadFile(t / "src/big.bin"));
}

TEST(QisoSave, FailedSaveLeavesTheOldFileAndNoTemporaryFile) {
    // A file size limit makes the write fail part way (as a full disk would); the folder of
    // the target keeps only what it held before.
    TempDir t;
    MakeSource(t / "src");
    // 3 << 20 bytes is 3 MiB, well over what the ulimit below allows, so the image can never be
    // written in full.
    test::WritePatternFile(t / "src/huge.bin", 3 << 20, 4);
    const std::string image = t / "out/new.iso";
    MakeDirectories(t / "out");
    test::WriteFile(t / "out/other.txt", "untouched");
    // ulimit -f 1024 caps file size at 1024 blocks, far under 3 MiB. trap '' XFSZ sets the signal
    // sent on passing the cap to ignored, which survives exec, so qiso sees a failing write
    // instead of being killed. Single quotes keep each path one shell word.
    const std::string cmd = "ulimit -f 1024; trap '' XFSZ; exec '" + test::ProgramPath("qiso") + "' '" + image +
                            "' -a '" + (t / "src") + "'";
    const auto run = test::Shell(cmd);
    EXPECT_NE(run.output.find("error - 'ISO action is Failed'"), std::string::npos) << run.output;
    // No image existed before, so a failed save must leave nothing under the target's name.
    EXPECT_FALSE(PathExists(image));
    std::vector<DirEntry> entries;
    ASSERT_TRUE(ListDirectory(t / "out", entries));
    // Only other.txt may remain; any second entry would be a partial or temporary file from the
    // failed save.
    ASSERT_EQ(entries.size(), 1u) << "a temporary file was left behind";
    EXPECT_EQ(entries[0].name, "other.txt");
}

}  // namespace
}  // namespace quarn
