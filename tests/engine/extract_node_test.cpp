// Extraction of folders and files: targets, overwrite, progress, cancel, links at the target,
// local-origin files, read failures and times that survive add -> save -> extract.
#include "engine/iso_control.h"
#include "engine/iso_node.h"
#include "platform/fs.h"
#include "support/iso_images.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace quarn {
namespace {

// Each test gets a fresh temp folder holding a small tree: a 10-byte file, a 131073-byte file that
// needs two read chunks, a nested folder and a 7-byte file. The tree is built into an image by
// genisoimage and opened, and out is the usual extraction target.
struct ImageFixture : ::testing::Test {
    void SetUp() override {
        MakeDirectories(dir / "src/docs/inner");
        test::WritePatternFile(dir / "src/a.txt", 10, 1);
        test::WritePatternFile(dir / "src/big.bin", 131073, 2);
        test::WritePatternFile(dir / "src/docs/d.txt", 3000, 3);
        test::WritePatternFile(dir / "src/docs/inner/e.txt", 1, 4);
        test::WritePatternFile(dir / "src/z.txt", 7, 5);
        iso = dir / "image.iso";
        ASSERT_TRUE(test::MakeIso(test::IsoTool::kGenisoimage, dir / "src", iso, test::WithNames(false, true)));
        ASSERT_EQ(control.OpenImage(iso), kOk);
        ASSERT_TRUE(MakeDirectory(dir / "out"));
    }
    QuarnISONodeObject* Child(const std::string& name) { return control.root->FindChild(name); }
    test::TempDir dir;
    std::string iso;
    QuarnISOControl control;
};

// Collects progress calls as (name, bytes). When cancelOn is set, Record sets extractCancel on
// that control once the file named cancelAfter reports bytes equal to its data length.
struct Seen {
    std::vector<std::pair<std::string, uint64_t>> calls;
    QuarnISOControl* cancelOn = nullptr;
    std::string cancelAfter;
};

void Record(void* user, QuarnISONodeObject* node, uint64_t bytes) {
    auto* seen = static_cast<Seen*>(user);
    seen->calls.emplace_back(node->name, bytes);
    // Cancelling only on the final report of the named file lets the test check that the file in
    // progress is still finished whole.
    if (seen->cancelOn != nullptr && node->name == seen->cancelAfter && bytes == node->dataLength)
        seen->cancelOn->extractCancel = 1;
}

TEST_F(ImageFixture, RootGoesIntoTheTargetAndFoldersBelowIt) {
    // Extracting the root puts its children directly into out, with no folder made for the root
    // itself.
    ASSERT_EQ(control.root->Extract(dir / "out", true, nullptr, nullptr), kOk);
    EXPECT_TRUE(test::SameTree(dir / "src", dir / "out", true));
    // A folder into a target: created below it, or reused when it is there.
    ASSERT_TRUE(MakeDirectory(dir / "other"));
    ASSERT_EQ(Child("docs")->Extract(dir / "other", true, nullptr, nullptr), kOk);
    // The second call finds other/docs already there and reuses it rather than failing.
    ASSERT_EQ(Child("docs")->Extract(dir / "other", true, nullptr, nullptr), kOk);
    EXPECT_TRUE(test::SameTree(dir / "src/docs", dir / "other/docs", true));
}

TEST_F(ImageFixture, ProgressReportsEachChunk) {
    Seen seen;
    ASSERT_EQ(Child("big.bin")->Extract(dir / "out", true, Record, &seen), kOk);
    // For 131073 bytes the reports are 0 before any data, 131072 after the first chunk, and 131073
    // after the one-byte remainder.
    std::vector<std::pair<std::string, uint64_t>> expected = {{"big.bin", 0}, {"big.bin", 131072}, {"big.bin", 131073}};
    EXPECT_EQ(seen.calls, expected);
    EXPECT_EQ(test::ReadFile(dir / "out/big.bin"), test::ReadFile(dir / "src/big.bin"));
}

TEST_F(ImageFixture, OverwriteOffLeavesExistingFilesAndGoesOn) {
    test::WriteFile(dir / "out/a.txt", "mine");
    // With overwrite off, the existing a.txt is skipped, but the walk still writes z.txt and
    // returns kOk.
    ASSERT_EQ(control.root->Extract(dir / "out", false, nullptr, nullptr), kOk);
    EXPECT_EQ(test::ReadFile(dir / "out/a.txt"), "mine");
    EXPECT_EQ(test::ReadFile(dir / "out/z.txt"), test::ReadFile(dir / "src/z.txt"));
    ASSERT_EQ(control.root->Extract(dir / "out", true, nullptr, nullptr), kOk);
    EXPECT_EQ(test::ReadFile(dir / "out/a.txt"), test::ReadFile(dir / "src/a.txt"));
}

TEST_F(ImageFixture, WrongKindsAtTheTargetFail) {
    // A file where the docs folder would go, a folder where a.txt would go, and a missing target
    // folder each make Extract return kFailed.
    test::WriteFile(dir / "out/docs", "a file where the folder goes");
    EXPECT_EQ(Child("docs")->Extract(dir / "out", true, nullptr, nullptr), kFailed);
    ASSERT_TRUE(MakeDirectory(dir / "out/a.txt"));
    EXPECT_EQ(Child("a.txt")->Extract(dir / "out", true, nullptr, nullptr), kFailed);
    EXPECT_EQ(Child("a.txt")->Extract(dir / "no/such/folder", true, nullptr, nullptr), kFailed);
}

TEST_F(ImageFixture, LinksAtTheTargetAreNeverFollowed) {
    test::WriteFile(dir / "victim", "keep");
    // out/a.txt is a link to victim. With overwrite off the link is left in place; with it on, the
    // link itself is replaced by a regular file. In neither case is victim written through the
    // link.
    ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / "out/a.txt").c_str()), 0);
    ASSERT_EQ(Child("a.txt")->Extract(dir / "out", false, nullptr, nullptr), kOk);  // left alone
    EXPECT_EQ(test::ReadFile(dir / "victim"), "keep");
    ASSERT_EQ(Child("a.txt")->Extract(dir / "out", true, nullptr, nullptr), kOk);  // replaced
    EXPECT_EQ(test::ReadFile(dir / "victim"), "keep");
    EXPECT_EQ(test::ReadFile(dir / "out/a.txt"), test::ReadFile(dir / "src/a.txt"));
    FileInfo info;
    ASSERT_TRUE(GetFileInfo(dir / "out/a.txt", info));
    EXPECT_FALSE(info.isSymlink);

    ASSERT_TRUE(MakeDirectory(dir / "elsewhere"));
    // A link where the docs folder goes fails instead of extracting into the folder it points at,
    // so elsewhere stays empty.
    ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "out/docs").c_str()), 0);
    EXPECT_EQ(Child("docs")->Extract(dir / "out", true, nullptr, nullptr), kFailed);
    EXPECT_TRUE(test::LocalTreePaths(dir / "elsewhere").empty());
}

TEST_F(ImageFixture, CancelFinishesTheCurrentFileAndStops) {
    Seen seen;
    seen.cancelOn = &control;
    seen.cancelAfter = "big.bin";
    // The expected results imply the walk reaches a.txt and big.bin before docs and z.txt. The
    // cancel after big.bin's last report therefore keeps those two and stops before the rest, and
    // the call still returns kOk.
    ASSERT_EQ(control.root->Extract(dir / "out", true, Record, &seen), kOk);
    EXPECT_EQ(test::ReadFile(dir / "out/big.bin"), test::ReadFile(dir / "src/big.bin"));
    EXPECT_TRUE(PathExists(dir / "out/a.txt"));
    EXPECT_FALSE(PathExists(dir / "out/docs"));
    EXPECT_FALSE(PathExists(dir / "out/z.txt"));
}

TEST_F(ImageFixture, AReadFailureEndsWithItsStatus) {
    // The image shrinks under the open container: the data of z.txt is gone.
    std::string bytes = test::ReadFile(iso);
    // Cutting the image file at z.txt's first sector (extent times 2048 bytes) removes all of its
    // data while the control keeps the image open. The read fails, and Extract returns kReadFailed
    // rather than kFailed.
    bytes.resize(Child("z.txt")->extent * 2048);
    test::WriteFile(iso, bytes);
    EXPECT_EQ(Child("z.txt")->Extract(dir / "out", true, nullptr, nullptr), kReadFailed);
}

TEST(ExtractLocal, LocalFilesAreCopiedAndNeverOntoThemselves) {
    test::TempDir dir;
    test::WritePatternFile(dir / "f.bin", 200000, 7);
    // The node added at 130 is extracted from this local file, so the mtime 1200000000 set here is
    // expected on the copy.
    SetFileTime(dir / "f.bin", 1200000000);
    QuarnISOControl control;
    ASSERT_EQ(control.NewImage(), kOk);
    QuarnISONodeObject* node = nullptr;
    ASSERT_EQ(control.root->AddPath(dir / "f.bin", &node), kOk);
    ASSERT_TRUE(MakeDirectory(dir / "out"));
    ASSERT_EQ(node->Extract(dir / "out", true, nullptr, nullptr), kOk);
    EXPECT_EQ(test::ReadFile(dir / "out/f.bin"), test::ReadFile(dir / "f.bin"));
    FileInfo info;
    ASSERT_TRUE(GetFileInfo(dir / "out/f.bin", info));
    EXPECT_EQ(info.mtime, 1200000000);
    // Extracting into the folder it came from leaves it intact.
    ASSERT_EQ(node->Extract(dir.path(), true, nullptr, nullptr), kOk);
    EXPECT_EQ(test::ReadFile(dir / "f.bin").size(), 200000u);
}

// Names that would leave the target become safe names; the log reports them.
TEST(ExtractLocal, UnsafeNamesOfNewEntriesStayInside) {
    test::TempDir dir;
    test::WritePatternFile(dir / "f.bin", 10, 7);
    QuarnISOControl control;
    ASSERT_EQ(control.NewImage(), kOk);
    // A folder named ".." holds a file renamed "../../escape". Extracting from a/b/out must create
    // nothing above out.
    const std::string up = "..";
    QuarnISONodeTree* dots = nullptr;
    ASSERT_EQ(control.root->CreateFolder(&up, &dots), kOk);
    QuarnISONodeObject* file = nullptr;
    ASSERT_EQ(dots->AddPath(dir / "f.bin", &file), kOk);
    ASSERT_EQ(file->Rename("../../escape"), kOk);
    MakeDirectories(dir / "a/b/out");
    ExtractRenameLog log;
    ASSERT_EQ(control.root->Extract(dir / "a/b/out", true, nullptr, nullptr), kOk);
    // ".." becomes "__", and each "/" in "../../escape" becomes "_", giving ".._.._escape".
    EXPECT_TRUE(PathExists(dir / "a/b/out/__/.._.._escape"));
    EXPECT_EQ(test::LocalTreePaths(dir / "a"),
              (std::vector<std::string>{"/b", "/b/out", "/b/out/__", "/b/out/__/.._.._escape"}));
    // The log, declared before Extract, receives both renames. The second entry's image path is
    // the folder and file names, each preceded by a backslash.
    ASSERT_EQ(log.entries().size(), 2u);
    EXPECT_EQ(log.entries()[1].imagePath, "\\..\\../../escape");
    // An empty name and "." both map to "_", and an embedded NUL byte maps to "_".
    EXPECT_EQ(SafeExtractName(""), "_");
    EXPECT_EQ(SafeExtractName("."), "_");
    EXPECT_EQ(SafeExtractName(std::string("a\0b", 3)), "a_b");
}

// A time survives add -> save -> open -> extract in a zone far from UTC.
TEST(ExtractTimes, AddSaveExtractKeepsModificationTimes) {
    const char* old = std::getenv("TZ");
    std::string saved = old ? old : "";
    // TZ is saved and later restored so other tests keep their zone, and tzset makes the C library
    // re-read it. A zone many hours from UTC makes any local/UTC mix-up in the saved or restored
    // time visible as a shifted mtime.
    setenv("TZ", "Pacific/Auckland", 1);
    tzset();
    {
        test::TempDir dir;
        MakeDirectories(dir / "src");
        test::WritePatternFile(dir / "src/t.bin", 5000, 3);
        SetFileTime(dir / "src/t.bin", 1300000000);
        QuarnISOControl control;
        ASSERT_EQ(control.NewImage(), kOk);
        ASSERT_EQ(control.root->AddPath(dir / "src/t.bin"), kOk);
        ASSERT_EQ(control.SaveImageAs(dir / "out.iso", nullptr, nullptr), kOk);
        QuarnISOControl reopened;
        ASSERT_EQ(reopened.OpenImage(dir / "out.iso"), kOk);
        ASSERT_TRUE(MakeDirectory(dir / "out"));
        ASSERT_EQ(reopened.root->Extract(dir / "out", true, nullptr, nullptr), kOk);
        FileInfo info;
        ASSERT_TRUE(GetFileInfo(dir / "out/t.bin", info));
        // 1300000000 must survive being written into the image by SaveImageAs and read back when
        // the reopened image is extracted.
        EXPECT_EQ(info.mtime, 1300000000);
        EXPECT_EQ(test::ReadFile(dir / "out/t.bin"), test::ReadFile(dir / "src/t.bin"));
    }
    if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
    tzset();
}

}  // namespace
}  // namespace quarn
