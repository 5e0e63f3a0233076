// Extracting a folder of many small files: a pool of workers creates and fills them while the
// walk goes on. What is seen from outside stays as it was: the same files, bytes, modes and
// times (folders' times set after their contents), progress reports in the tree's order, the
// overwrite rule, the first failure ending the extraction, and a stop that leaves only whole
// files behind.
#include "engine/iso_control.h"
#include "engine/iso_node.h"
#include "platform/fs.h"
#include "support/iso_images.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

namespace quarn {
namespace {

constexpr int kFolders = 4;
constexpr int kFilesPerFolder = 120;

struct ManyFiles : ::testing::Test {
    void SetUp() override {
        for (int f = 0; f < kFolders; ++f) {
            const std::string folder = dir / ("src/d" + std::to_string(f));
            ASSERT_TRUE(MakeDirectories(folder + "/deeper"));
            for (int i = 0; i < kFilesPerFolder; ++i)
                test::WritePatternFile(folder + "/f" + std::to_string(i), uint64_t(i) * 97 % 9000, uint32_t(f * 1000 + i));
            test::WriteFile(folder + "/empty", "");
            test::WritePatternFile(folder + "/deeper/big.bin", 200000, uint32_t(f));  // written by the walk itself
            ::chmod((folder + "/f3").c_str(), 0600);
        }
        // Distinct, old times on files and folders (folders last, after their contents).
        ASSERT_EQ(test::Shell("cd '" + dir / "src" + "' && find . -type f -exec touch -d '2001-02-03 04:05:06' {} + && "
                              "find . -mindepth 1 -type d -exec touch -d '2002-03-04 05:06:07' {} +").exitCode, 0);
        iso = dir / "image.iso";
        ASSERT_TRUE(test::MakeIso(test::IsoTool::kXorriso, dir / "src", iso, test::WithNames(true, true)));
        ASSERT_EQ(control.OpenImage(iso), kOk);
        ASSERT_TRUE(MakeDirectory(dir / "out"));
    }
    test::TempDir dir;
    std::string iso;
    QuarnISOControl control;
};

// The reports a walk in tree order gives: (node, 0) for every folder and file, then (file, its
// length) for every file with data.
std::vector<std::pair<const QuarnISONodeObject*, uint64_t>> ExpectedReports(QuarnISONodeObject& node) {
    std::vector<std::pair<const QuarnISONodeObject*, uint64_t>> out;
    std::function<void(QuarnISONodeObject&)> walk = [&](QuarnISONodeObject& n) {
        out.emplace_back(&n, 0);
        if (auto* folder = dynamic_cast<QuarnISONodeTree*>(&n)) {
            for (auto& child : folder->children) walk(*child);
        } else if (n.dataLength > 0) {
            for (uint64_t at = 131072; at < n.dataLength; at += 131072) out.emplace_back(&n, at);
            out.emplace_back(&n, n.dataLength);
        }
    };
    walk(node);
    return out;
}

struct Reports {
    std::vector<std::pair<const QuarnISONodeObject*, uint64_t>> calls;
    QuarnISOControl* cancelOn = nullptr;
    size_t cancelAfterFiles = 0;
    size_t filesDone = 0;
};

void Record(void* user, QuarnISONodeObject* node, uint64_t bytes) {
    auto* r = static_cast<Reports*>(user);
    r->calls.emplace_back(node, bytes);
    if (!node->IsFolder() && bytes == node->dataLength && ++r->filesDone == r->cancelAfterFiles && r->cancelOn)
        r->cancelOn->extractCancel = 1;
}

TEST_F(ManyFiles, TheSameFilesModesTimesAndReportsAsOneByOne) {
    Reports reports;
    ASSERT_EQ(control.root->Extract(dir / "out", true, Record, &reports), kOk);
    EXPECT_TRUE(test::SameTree(dir / "src", dir / "out", true));
    EXPECT_EQ(reports.calls, ExpectedReports(*control.root));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "out/d1/f3").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Folder times are set once their files are written (a file made later would move them).
    for (int f = 0; f < kFolders; ++f) {
        FileInfo src, out;
        ASSERT_TRUE(GetFileInfo(dir / ("src/d" + std::to_string(f)), src));
        ASSERT_TRUE(GetFileInfo(dir / ("out/d" + std::to_string(f)), out));
        EXPECT_EQ(out.mtime, src.mtime) << "folder d" << f;
    }
}

TEST_F(ManyFiles, OverwriteOffKeepsWhatIsThereAndOnReplacesIt) {
    ASSERT_TRUE(MakeDirectories(dir / "out/d2"));
    test::WriteFile(dir / "out/d2/f5", "mine");
    test::WriteFile(dir / "out/d2/f6", "mine too, longer than the file in the image is not");
    ASSERT_EQ(control.root->Extract(dir / "out", false, nullptr, nullptr), kOk);
    EXPECT_EQ(test::ReadFile(dir / "out/d2/f5"), "mine");
    EXPECT_EQ(test::ReadFile(dir / "out/d2/f7"), test::ReadFile(dir / "src/d2/f7"));
    ASSERT_EQ(control.root->Extract(dir / "out", true, nullptr, nullptr), kOk);
    EXPECT_TRUE(test::SameTree(dir / "src", dir / "out", true));
}

TEST_F(ManyFiles, AFileThatCannotBeWrittenEndsTheExtractionWithItsStatus) {
    ASSERT_TRUE(MakeDirectories(dir / "out/d1/f40"));  // a folder where a file is to go
    EXPECT_EQ(control.root->Extract(dir / "out", true, nullptr, nullptr), kFailed);
    // Nothing after the failing folder's walk: the last folder was never reached.
    EXPECT_FALSE(PathExists(dir / ("out/d" + std::to_string(kFolders - 1))));
    // Into a folder that is not there: the first file fails, and so does the extraction.
    QuarnISOControl again;
    ASSERT_EQ(again.OpenImage(iso), kOk);
    EXPECT_EQ(again.root->Extract(dir / "missing", true, nullptr, nullptr), kFailed);
}

TEST_F(ManyFiles, AStopLeavesOnlyWholeFiles) {
    Reports reports;
    reports.cancelOn = &control;
    reports.cancelAfterFiles = 150;
    ASSERT_EQ(control.root->Extract(dir / "out", true, Record, &reports), kOk);
    const auto written = test::LocalTreePaths(dir / "out");
    EXPECT_LT(written.size(), test::LocalTreePaths(dir / "src").size());
    size_t files = 0;
    for (const std::string& rel : written) {
        FileInfo info;
        ASSERT_TRUE(GetFileInfo(dir / ("out" + rel), info));
        if (info.isDirectory) continue;
        ++files;
        EXPECT_EQ(test::ReadFile(dir / ("out" + rel)), test::ReadFile(dir / ("src" + rel))) << rel;
    }
    EXPECT_EQ(files, 150u) << "the files reported as done are there, and no others";
}

}  // namespace
}  // namespace quarn
