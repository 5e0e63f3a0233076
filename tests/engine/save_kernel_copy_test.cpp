// In-kernel copies (copy_file_range) of file data: save-as from an opened image and from local
// files, saves in place, extraction. Where the kernel copies, the bytes are the same as when
// this process copies (QUARN_KERNEL_COPY=0, or a pair of file systems the kernel refuses); on
// a file system that shares blocks (XFS with reflink, on a loop file made here) big files cost
// no data blocks, their extents are shared, and a source changed afterwards leaves the copy as
// it was.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "engine/iso_control.h"
#include "engine/iso_descriptors.h"
#include "engine/iso_node.h"
#include "engine/iso_save.h"
#include "platform/fs.h"
#include "support/iso_images.h"
#include "support/test_util.h"
#include "support/xfs_mount.h"

namespace quarn {
namespace {

// The image with the creation and modification dates of its volume descriptors (the time of
// the save) blanked.
std::string WithoutSaveDates(std::string bytes) {
    for (size_t at = 16 * 2048; at + 2048 <= bytes.size(); at += 2048) {
        std::fill_n(bytes.begin() + long(at + vd::kCreationDate), 2 * vd::kDateSize, '\0');
        if (static_cast<uint8_t>(bytes[at]) == 255) break;  // the terminator
    }
    return bytes;
}

// QUARN_KERNEL_COPY=0 while it lives.
class PlainCopies {
public:
    PlainCopies() { ::setenv("QUARN_KERNEL_COPY", "0", 1); }
    ~PlainCopies() { ::unsetenv("QUARN_KERNEL_COPY"); }
};

// Overwrites `bytes` at `offset` of an existing file, in place (no new file, no truncation).
void Patch(const std::string& path, uint64_t offset, const std::string& bytes) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(std::streamoff(offset));
    f.write(bytes.data(), std::streamsize(bytes.size()));
}

// A tree of files around the sizes that matter: big ones ending inside a sector and inside a
// 4 KiB block, one just at the 64 KiB line, small ones between them (dense layout).
void MakeSources(const std::string& dir) {
    ASSERT_TRUE(MakeDirectories(dir + "/sub"));
    test::WritePatternFile(dir + "/big.bin", (8u << 20) + 5, 1);
    test::WriteFile(dir + "/a.txt", "small before the aligned ones");
    test::WritePatternFile(dir + "/edge.bin", 64u << 10, 2);
    test::WritePatternFile(dir + "/odd.bin", 3000, 3);
    test::WritePatternFile(dir + "/sub/mid.bin", (100u << 10) + 2049, 4);
    test::WritePatternFile(dir + "/sub/whole.bin", 4u << 20, 5);
    test::WriteFile(dir + "/sub/z.txt", "z");
}

// A new image with `dir` (as /src) saved as `image`, Joliet and Rock Ridge on.
Status SaveNew(const std::string& dir, const std::string& image) {
    QuarnISOControl control;
    if (const Status s = control.NewImage(); s != kOk) return s;
    control.rockRidgeVolume = 1;
    if (const Status s = control.root->AddPath(dir); s != kOk) return s;
    return control.SaveImageAs(image, nullptr, nullptr);
}

// Extracts the whole image with xorriso into `folder`.
::testing::AssertionResult XorrisoExtract(const std::string& image, const std::string& folder) {
    test::RunResult x = test::Run({"xorriso", "-osirrox", "on", "-indev", image, "-extract", "/", folder});
    if (x.exitCode != 0) return ::testing::AssertionFailure() << x.output;
    return ::testing::AssertionSuccess();
}

// "path -> first sector" of every file of the image, from xorriso.
std::vector<std::pair<std::string, uint32_t>> FileExtents(const std::string& image) {
    test::RunResult x = test::Run({"xorriso", "-indev", image, "-find", "/", "-type", "f", "-exec", "report_lba"});
    std::vector<std::pair<std::string, uint32_t>> out;
    size_t at = 0;
    // "File data lba:  0 ,   1234 ,   5 ,   10240 , '/src/big.bin'"
    while ((at = x.output.find("File data lba:", at)) != std::string::npos) {
        const size_t end = x.output.find('\n', at);
        const std::string line = x.output.substr(at, end - at);
        at = end;
        const size_t comma = line.find(',');
        const size_t quote = line.find('\'');
        if (comma == std::string::npos || quote == std::string::npos) continue;
        out.emplace_back(line.substr(quote + 1, line.rfind('\'') - quote - 1),
                         uint32_t(std::strtoul(line.c_str() + comma + 1, nullptr, 10)));
    }
    return out;
}

TEST(SaveKernelCopy, EverySourceContainerGivesTheSameImage) {
    test::TempDir t;
    MakeDirectories(t / "src/sub");
    // Sizes that end inside a sector and chunks larger than one in-kernel call would be
    // useful; 3 MiB + 5 bytes crosses the 1 MiB steps of the copy.
    test::WritePatternFile(t / "src/big.bin", (3u << 20) + 5, 7);
    test::WritePatternFile(t / "src/sub/mid.bin", 70001, 8);
    test::WriteFile(t / "src/sub/small.txt", "small");
    test::WriteFile(t / "added.txt", "added after opening");
    const std::string plain = t / "plain.iso";
    ASSERT_TRUE(test::MakeIso(test::IsoTool::kXorriso, t / "src", plain, test::WithNames(true, true)));
    test::MakeHeaderCopy(plain, t / "headed.iso", 1000);
    test::MakeRawCopy(plain, t / "raw.bin", 1);

    struct Case {
        const char* what;
        std::string source;
    };
    const Case cases[] = {
        {"raw BIN (copied through this process)", t / "raw.bin"},
        {"plain ISO", plain},
        {"ISO behind a 1000-byte header", t / "headed.iso"},
    };
    std::string reference;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QuarnISOControl control;
        ASSERT_EQ(control.OpenImage(c.source, false), kOk);
        ASSERT_EQ(control.root->AddPath(t / "added.txt"), kOk);
        const std::string out = t / "out.iso";
        ASSERT_EQ(control.SaveImageAs(out, nullptr, nullptr), kOk);
        const std::string bytes = WithoutSaveDates(test::ReadFile(out));
        if (reference.empty()) {
            reference = bytes;
            // What a peer reads of it: the source tree and the added file.
            ASSERT_TRUE(MakeDirectories(t / "expected"));
            ASSERT_EQ(test::Shell("cp -a '" + t / "src/." + "' '" + t / "expected" + "' && cp -p '" + t / "added.txt" +
                                  "' '" + t / "expected" + "'").exitCode, 0);
            const std::string read = t / "read";
            ASSERT_TRUE(XorrisoExtract(out, read));
            EXPECT_TRUE(test::SameTree(t / "expected", read, false));
        } else {
            EXPECT_TRUE(bytes == reference) << "the saved image differs from the one saved from the raw BIN";
        }
    }
}

// Files of 64 KiB and more start at an even sector (4 KiB into the file); the smaller ones
// follow what lies before them without a gap.
TEST(SaveKernelCopy, BigFilesStartFourKiBAlignedSmallOnesStayDense) {
    test::TempDir t;
    MakeSources(t / "data/src");
    // More small files than the read-ahead threshold, so that both ways of copying small
    // files are laid out.
    for (int i = 0; i < 70; ++i) test::WritePatternFile(t / ("data/src/sub/s" + std::to_string(i)), 100 + 37 * i, 9);
    ASSERT_EQ(SaveNew(t / "data/src", t / "out.iso"), kOk);
    const auto extents = FileExtents(t / "out.iso");
    ASSERT_EQ(extents.size(), 77u);
    for (const auto& [path, sector] : extents) {
        FileInfo info;
        ASSERT_TRUE(GetFileInfo(t / ("data" + path), info)) << path;
        if (info.size >= kAlignedFileMin) {
            EXPECT_EQ(sector % 2, 0u) << path << " starts at sector " << sector;
        }
    }
    // Dense: the sectors the files take, plus at most one alignment sector per big file.
    std::vector<std::pair<uint32_t, uint64_t>> bySector;
    for (const auto& [path, sector] : extents) {
        FileInfo info;
        GetFileInfo(t / ("data" + path), info);
        bySector.emplace_back(sector, info.size);
    }
    std::sort(bySector.begin(), bySector.end());
    for (size_t i = 1; i < bySector.size(); ++i) {
        const uint32_t end = bySector[i - 1].first + uint32_t((bySector[i - 1].second + 2047) / 2048);
        const uint32_t gap = bySector[i].first - end;
        const bool big = bySector[i].second >= kAlignedFileMin;
        EXPECT_LE(gap, big ? 1u : 0u) << "file at sector " << bySector[i].first << " (" << bySector[i].second
                                      << " bytes) after one ending at " << end;
    }
    ASSERT_TRUE(XorrisoExtract(t / "out.iso", t / "read"));
    EXPECT_TRUE(test::SameTree(t / "data", t / "read", false));
}

// The same save, extraction and save in place with in-kernel copies and without them: the same
// bytes. The sources lie on this machine's disk (the kernel copies) and in /dev/shm (another
// file system: the kernel may refuse, and this process copies instead).
TEST(SaveKernelCopy, KernelAndPlainCopiesGiveTheSameBytes) {
    struct Case {
        const char* what;
        bool sourcesInShm;
    };
    const Case cases[] = {{"sources beside the image", false}, {"sources in /dev/shm", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir t;
        std::string sources = t / "data";
        std::string shm;
        if (c.sourcesInShm) {
            char name[] = "/dev/shm/quarn-kcopy.XXXXXX";
            if (::mkdtemp(name) == nullptr) {
                std::cout << "/dev/shm cannot be written here: that case is left out\n";
                continue;
            }
            shm = name;
            sources = shm + "/data";
        }
        MakeSources(sources + "/src");
        test::WritePatternFile(sources + "/later.bin", (2u << 20) + 77, 6);

        // One tree (the folders' dates are those of its making), saved both ways.
        QuarnISOControl made;
        ASSERT_EQ(made.NewImage(), kOk);
        made.rockRidgeVolume = 1;
        ASSERT_EQ(made.root->AddPath(sources + "/src"), kOk);
        std::string bytes[2], inPlace[2];
        for (int plain = 0; plain < 2; ++plain) {
            std::unique_ptr<PlainCopies> off;
            if (plain) off = std::make_unique<PlainCopies>();
            const std::string image = t / ("out" + std::to_string(plain) + ".iso");
            ASSERT_EQ(made.SaveImageAs(image, nullptr, nullptr), kOk);
            bytes[plain] = WithoutSaveDates(test::ReadFile(image));

            // Extraction of the saved image, and of a local file added to it.
            const std::string folder = t / ("ex" + std::to_string(plain));
            QuarnISOControl control;
            ASSERT_EQ(control.OpenImage(image, false), kOk);
            ASSERT_TRUE(MakeDirectories(folder));
            ASSERT_EQ(control.root->Extract(folder, true, nullptr, nullptr), kOk);
            QuarnISONodeObject* added = nullptr;
            ASSERT_EQ(control.root->AddPath(sources + "/later.bin", &added), kOk);
            ASSERT_EQ(added->Extract(folder, true, nullptr, nullptr), kOk);
            EXPECT_TRUE(test::SameTree(sources, folder, false));

            // In place: the added file goes into the image's own file, into the sectors of a
            // bigger file taken out (their old bytes must not show after its end).
            auto* src = dynamic_cast<QuarnISONodeTree*>(control.root->FindChild("src"));
            ASSERT_NE(src, nullptr);
            auto* sub = dynamic_cast<QuarnISONodeTree*>(src->FindChild("sub"));
            ASSERT_NE(sub, nullptr);
            ASSERT_EQ(sub->RemoveChild(sub->FindChild("whole.bin")), kOk);
            ASSERT_EQ(control.SaveImage(nullptr, nullptr), kOk);
            ASSERT_EQ(control.CloseImage(), kOk);
            inPlace[plain] = WithoutSaveDates(test::ReadFile(image));
        }
        EXPECT_TRUE(bytes[0] == bytes[1]) << "save-as: in-kernel and plain copies differ";
        EXPECT_TRUE(inPlace[0] == inPlace[1]) << "in place: in-kernel and plain copies differ";
        ASSERT_TRUE(XorrisoExtract(t / "out0.iso", t / "read"));
        ASSERT_EQ(::unlink((sources + "/src/sub/whole.bin").c_str()), 0);
        EXPECT_TRUE(test::SameTree(sources, t / "read", false));
        if (!shm.empty()) test::Shell("rm -rf '" + shm + "'");
    }
}

// ---- on a file system that shares blocks --------------------------------------------------

using test::XfsMount;

bool Shared(const std::string& path) { return test::HasSharedExtents(path); }

constexpr uint64_t kBigBytes = (8u << 20) + 5 + (4u << 20) + (100u << 10) + 2049 + (64u << 10);

// Save-as and save in place: the big files' extents share their sources' blocks, the file
// system barely grows, the image reads back exact, and changing a source afterwards leaves
// the image as it was.
TEST(SaveKernelCopyReflink, SavedImagesShareBlocksWithTheirSources) {
    XfsMount fs;
    QUARN_REQUIRE_XFS(fs);
    MakeSources(fs / "data/src");
    const std::string expected = fs / "expected";
    ASSERT_EQ(test::Shell("cp -a --reflink=never '" + fs / "data" + "' '" + expected + "'").exitCode, 0);

    const uint64_t before = fs.Used();
    ASSERT_EQ(SaveNew(fs / "data/src", fs / "out.iso"), kOk);
    const int64_t grown = int64_t(fs.Used()) - int64_t(before);
    EXPECT_LT(grown, int64_t(kBigBytes / 10)) << "the save took " << grown << " bytes for " << kBigBytes << " bytes of big files";
    EXPECT_TRUE(Shared(fs / "out.iso")) << test::Run({"filefrag", "-v", fs / "out.iso"}).output;
    ASSERT_TRUE(XorrisoExtract(fs / "out.iso", fs / "read1"));
    EXPECT_TRUE(test::SameTree(expected, fs / "read1", false));

    // Copy on write: the sources change where their blocks are shared with the image.
    Patch(fs / "data/src/big.bin", 4096, std::string(8192, 'X'));
    Patch(fs / "data/src/sub/whole.bin", 0, std::string(4096, 'Y'));
    ASSERT_TRUE(XorrisoExtract(fs / "out.iso", fs / "read2"));
    EXPECT_TRUE(test::SameTree(expected, fs / "read2", false)) << "a source changed after the save changed the image";

    // In place: a big file added to the image's own file shares its blocks too.
    test::WritePatternFile(fs / "data/added.bin", 6u << 20, 11);
    const uint64_t beforeInPlace = fs.Used();
    QuarnISOControl control;
    ASSERT_EQ(control.OpenImage(fs / "out.iso", false), kOk);
    ASSERT_EQ(control.root->AddPath(fs / "data/added.bin"), kOk);
    ASSERT_EQ(control.SaveImage(nullptr, nullptr), kOk);
    ASSERT_EQ(control.CloseImage(), kOk);
    const int64_t grownInPlace = int64_t(fs.Used()) - int64_t(beforeInPlace);
    EXPECT_LT(grownInPlace, (6 << 20) / 10) << "the save in place took " << grownInPlace << " bytes";
    ASSERT_TRUE(XorrisoExtract(fs / "out.iso", fs / "read3"));
    ASSERT_EQ(test::Shell("cp --reflink=never '" + fs / "data/added.bin" + "' '" + expected + "/'").exitCode, 0);
    EXPECT_TRUE(test::SameTree(expected, fs / "read3", false));
}

// Extraction of such an image: the extracted big files share blocks with the image, and
// changing one leaves the image as it was.
TEST(SaveKernelCopyReflink, ExtractedFilesShareBlocksWithTheImage) {
    XfsMount fs;
    QUARN_REQUIRE_XFS(fs);
    MakeSources(fs / "data/src");
    ASSERT_EQ(SaveNew(fs / "data/src", fs / "out.iso"), kOk);
    const std::string imageBytes = test::ReadFile(fs / "out.iso");

    const uint64_t before = fs.Used();
    QuarnISOControl control;
    ASSERT_EQ(control.OpenImage(fs / "out.iso", false), kOk);
    ASSERT_TRUE(MakeDirectories(fs / "ex"));
    ASSERT_EQ(control.root->Extract(fs / "ex", true, nullptr, nullptr), kOk);
    const int64_t grown = int64_t(fs.Used()) - int64_t(before);
    EXPECT_LT(grown, int64_t(kBigBytes / 10)) << "the extraction took " << grown << " bytes";
    EXPECT_TRUE(Shared(fs / "ex/src/big.bin")) << test::Run({"filefrag", "-v", fs / "ex/src/big.bin"}).output;
    EXPECT_TRUE(test::SameTree(fs / "data", fs / "ex", false));

    Patch(fs / "ex/src/big.bin", 0, std::string(4096, 'Z'));
    Patch(fs / "ex/src/sub/whole.bin", 8192, std::string(100, 'W'));
    EXPECT_TRUE(test::ReadFile(fs / "out.iso") == imageBytes) << "changing an extracted file changed the image";
}

}  // namespace
}  // namespace quarn
