// qiso on real images: -x, -f, -a (wildcards and the overwrite question), -c and -d, run as a
// user runs them, checked with isoinfo and against the source files.
#include "platform/fs.h"
#include "support/iso_images.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quarn {
namespace {

using test::ProgramPath;

using test::RunResult;

// Each test gets a fresh TempDir and a fresh xorriso image of the sample tree plus docs/a.txt,
// docs/b.dat and docs/sub/c.txt, so tests that edit the image do not affect one another.
struct QisoImage : ::testing::Test {
    void SetUp() override {
        test::BuildSampleTree(dir / "src", {.exoticNames = true, .longNames = true, .bigFile = false});
        MakeDirectories(dir / "src/docs/sub");
        // Sizes 100, 200 and 300 with different seeds give each file contents of its own, so a
        // swapped file would be noticed.
        test::WritePatternFile(dir / "src/docs/a.txt", 100, 11);
        test::WritePatternFile(dir / "src/docs/b.dat", 200, 12);
        test::WritePatternFile(dir / "src/docs/sub/c.txt", 300, 13);
        iso = dir / "image.iso";
        ASSERT_TRUE(test::MakeIso(test::IsoTool::kXorriso, dir / "src", iso, test::WithNames(true, true)));
    }
    // args is taken by value so the program path can be put in front without touching the caller's
    // vector.
    RunResult Qiso(std::vector<std::string> args, const std::string& input = "") {
        args.insert(args.begin(), ProgramPath("qiso"));
        return test::Run(args, input);
    }
    bool Contains(const std::vector<std::string>& v, const std::string& s) {
        return std::find(v.begin(), v.end(), s) != v.end();
    }
    test::TempDir dir;
    std::string iso;
};

TEST_F(QisoImage, ExtractReproducesTheSourceTree) {
    const std::string before = test::ReadFile(iso);
    RunResult r = Qiso({iso, "-x", dir / "out"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.output.find("extracting 'docs': ok\r\n"), std::string::npos) << r.output;
    EXPECT_TRUE(test::SameTree(dir / "src", dir / "out", true));
    // The image is compared byte for byte with the snapshot, since extraction alone must not
    // trigger a save.
    EXPECT_EQ(test::ReadFile(iso), before) << "nothing changed, nothing saved";
}

TEST_F(QisoImage, ExtractFromAWorkingFolderWithAWildcard) {
    // The wildcard after the target applies to entries of the working folder docs. sub does not
    // match "*.txt", so c.txt stays out.
    RunResult r = Qiso({iso, "-f", "docs", "-x", dir / "out", "*.txt"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(test::LocalTreePaths(dir / "out"), (std::vector<std::string>{"/a.txt"})) << r.output;
    EXPECT_EQ(test::ReadFile(dir / "out/a.txt"), test::ReadFile(dir / "src/docs/a.txt"));
    // A leading backslash names docs from the root. "s*" matches the folder sub, which is
    // extracted whole.
    r = Qiso({iso, "-f", "\\docs", "-x", dir / "out2", "s*"});  // a folder comes with everything below it
    EXPECT_EQ(test::LocalTreePaths(dir / "out2"), (std::vector<std::string>{"/sub", "/sub/c.txt"})) << r.output;
}

TEST_F(QisoImage, ARootPathSelectsTheRoot) {
    for (const char* root : {"\\", ""}) {
        // The backslash case writes to "out1" and the empty case to "out2", so the two runs never
        // share a folder.
        const std::string out = dir / (std::string("out") + (root[0] ? "1" : "2"));
        RunResult r = Qiso({iso, "-f", root, "-x", out, "one.bin"});
        EXPECT_EQ(test::LocalTreePaths(out), (std::vector<std::string>{"/one.bin"})) << r.output;
    }
}

TEST_F(QisoImage, ACommandAfterTheTargetIsNotAWildcard) {
    // "-l" starts a new command rather than serving as a pattern for -x. So the whole tree is
    // extracted and the label is also set and saved.
    RunResult r = Qiso({iso, "-x", dir / "out", "-l", "NEWLABEL"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(test::SameTree(dir / "src", dir / "out", true)) << r.output;
    EXPECT_NE(r.output.find("Set Volume Label to 'NEWLABEL'"), std::string::npos);
    RunResult d = test::Run({"isoinfo", "-d", "-i", iso});
    EXPECT_NE(d.output.find("Volume id: NEWLABEL"), std::string::npos) << d.output;
}

TEST_F(QisoImage, DeleteWithBothEverythingPatternsEmptiesTheFolder) {
    for (const char* pattern : {"*.*", "*"}) {
        SCOPED_TRACE(pattern);
        // The image is rebuilt each round because the previous round emptied docs.
        ASSERT_TRUE(test::MakeIso(test::IsoTool::kXorriso, dir / "src", iso, test::WithNames(true, true)));
        RunResult r = Qiso({iso, "-f", "docs", "-d", pattern});
        EXPECT_NE(r.output.find("Deleting file 'a.txt'\n"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("Deleting folder 'sub'\n"), std::string::npos) << r.output;
        auto paths = test::IsoinfoPaths(iso, "-R");
        // Only the contents are removed: docs itself remains, and so does one.bin outside it.
        EXPECT_TRUE(Contains(paths, "/docs"));
        EXPECT_FALSE(Contains(paths, "/docs/a.txt"));
        EXPECT_FALSE(Contains(paths, "/docs/sub"));
        EXPECT_TRUE(Contains(paths, "/one.bin"));
    }
}

TEST_F(QisoImage, DeleteMatchesOnlyTheWildcard) {
    // Only the files matching "*.txt" in docs go. The folder sub does not match, so its c.txt
    // survives.
    RunResult r = Qiso({iso, "-f", "docs", "-d", "*.txt"});
    auto paths = test::IsoinfoPaths(iso, "-R");
    EXPECT_FALSE(Contains(paths, "/docs/a.txt")) << r.output;
    EXPECT_TRUE(Contains(paths, "/docs/b.dat"));
    EXPECT_TRUE(Contains(paths, "/docs/sub/c.txt"));
}

TEST_F(QisoImage, CreateFolderPaths) {
    // "x\\y\\z" builds three nested levels under docs. "a.txt\\w" fails because a.txt is a file,
    // and the file is left in place.
    RunResult r = Qiso({iso, "-f", "docs", "-c", "x\\y\\z", "-c", "a.txt\\w"});
    EXPECT_NE(r.output.find("creating folder 'x\\y\\z': ok\r\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("creating folder 'a.txt\\w': Can't create path!\r\n"), std::string::npos) << r.output;
    auto paths = test::IsoinfoPaths(iso, "-R");
    EXPECT_TRUE(Contains(paths, "/docs/x/y/z"));
    EXPECT_TRUE(Contains(paths, "/docs/a.txt"));
}

TEST_F(QisoImage, AddWithWildcardsAndTheOverwriteQuestion) {
    MakeDirectories(dir / "more");
    test::WritePatternFile(dir / "more/a.txt", 55, 21);  // same name as docs/a.txt
    test::WritePatternFile(dir / "more/new.txt", 66, 22);
    test::WritePatternFile(dir / "more/b.dat", 77, 23);  // same name as docs/b.dat

    // "n" keeps the old entry and reports it; the other matches are added.
    RunResult r = Qiso({iso, "-f", "docs", "-a", dir / "more/*.txt"}, "n");
    EXPECT_NE(r.output.find("Adding 'a.txt': Query - 'a.txt' has already been existed!"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("error - 'a.txt' has already been existed!\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Adding 'new.txt': ok\r\n"), std::string::npos) << r.output;
    ASSERT_EQ(Qiso({iso, "-f", "docs", "-x", dir / "o1"}).exitCode, 0);
    EXPECT_EQ(test::ReadFile(dir / "o1/a.txt"), test::ReadFile(dir / "src/docs/a.txt"));
    EXPECT_EQ(test::ReadFile(dir / "o1/new.txt"), test::ReadFile(dir / "more/new.txt"));

    // "a" overwrites this one and every later duplicate without asking again.
    r = Qiso({iso, "-f", "docs", "-a", dir / "more/a.txt", "-a", dir / "more/b.dat"}, "a");
    // The question text holds exactly one '?', so a count of 1 means only one question was asked
    // for both duplicates.
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '?'), 1) << r.output;
    ASSERT_EQ(Qiso({iso, "-f", "docs", "-x", dir / "o2"}).exitCode, 0);
    EXPECT_EQ(test::ReadFile(dir / "o2/a.txt"), test::ReadFile(dir / "more/a.txt"));
    EXPECT_EQ(test::ReadFile(dir / "o2/b.dat"), test::ReadFile(dir / "more/b.dat"));

    // "q" ends the run without saving.
    const std::string before = test::ReadFile(iso);
    // The queued -c "fresh" must be discarded along with the rest when quitting.
    r = Qiso({iso, "-c", "fresh", "-f", "docs", "-a", dir / "more/a.txt"}, "q");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(test::ReadFile(iso), before);
}

TEST(QisoNewImage, AddFolderToANewImageAndExtractIt) {
    test::TempDir dir;
    test::BuildSampleTree(dir / "src", {.exoticNames = true, .longNames = true, .bigFile = false});
    // Adding a folder to a new image puts it at the root under its own name, src. The next run
    // extracts from there with -f.
    RunResult r = test::Run({ProgramPath("qiso"), dir / "new.iso", "-a", dir / "src"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.output.find("Adding 'src': ok\r\n"), std::string::npos) << r.output;
    r = test::Run({ProgramPath("qiso"), dir / "new.iso", "-f", "src", "-x", dir / "out"});
    EXPECT_TRUE(test::SameTree(dir / "src", dir / "out", true)) << r.output;
}

}  // namespace
}  // namespace quarn
