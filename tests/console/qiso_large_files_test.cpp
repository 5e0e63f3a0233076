// Files of 4 GiB and more (ISO 9660 level 3, several extents per file): an image made by
// xorriso extracts whole, a file added by qiso reads back in xorriso, 7-Zip and bsdtar. The
// 5 GiB files are sparse (a few marked bytes, the rest holes) and stay so: the images and the
// extracted copies keep their holes, so that the tests cost little disk where the file system
// has holes.
#include "platform/fs.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <sstream>

namespace quarn {
namespace {

using test::RunResult;

constexpr uint64_t kBigSize = 5ull << 30;
constexpr uint64_t kExtentBytes = 0xFFFFF800ull;  // the largest extent qiso writes (4 GiB - 2048)
// Marks in the sparse file: at its start, across the first extent's end, across 4 GiB, at its end.
const std::pair<uint64_t, std::string> kMarks[] = {
    {0, "HEAD"}, {kExtentBytes - 4, "BOUNDARY"}, {(1ull << 32) - 2, "4GIB"}, {kBigSize - 4, "TAIL"}};

void MakeSparse(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t(kBigSize)), 0);
    for (const auto& [at, text] : kMarks) ASSERT_EQ(::pwrite(fd, text.data(), text.size(), off_t(at)), ssize_t(text.size()));
    ::close(fd);
}

uint64_t Allocated(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? uint64_t(st.st_blocks) * 512 : 0;
}

uint64_t SizeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

// The bytes of a file that are not zero, by offset. Only its data regions are read (holes are
// zeros), so a sparse 5 GiB file is compared without reading 5 GiB.
std::map<uint64_t, char> NonZeroBytes(const std::string& path) {
    std::map<uint64_t, char> out;
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return out;
    std::string buffer(1 << 20, '\0');
    off_t at = 0;
    for (;;) {
        const off_t data = ::lseek(fd, at, SEEK_DATA);
        if (data < 0) break;
        const off_t hole = ::lseek(fd, data, SEEK_HOLE);
        for (off_t pos = data; pos < hole;) {
            const ssize_t n = ::pread(fd, buffer.data(), size_t(std::min<off_t>(hole - pos, off_t(buffer.size()))), pos);
            if (n <= 0) break;
            for (ssize_t i = 0; i < n; ++i)
                if (buffer[size_t(i)] != 0) out[uint64_t(pos + i)] = buffer[size_t(i)];
            pos += n;
        }
        at = hole;
    }
    ::close(fd);
    return out;
}

std::string Sha256(const std::string& command) {
    RunResult r = test::Shell(command + " | sha256sum", 900);
    return r.output.substr(0, 64);
}

struct QisoLargeFiles : ::testing::Test {
    void SetUp() override {
        MakeDirectories(dir / "src");
        MakeSparse(dir / "src/big.bin");
        test::WriteFile(dir / "src/small.txt", "small");
        // Holes where the file system has them: the allocation checks below only there.
        holes = Allocated(dir / "src/big.bin") < (1u << 20);
    }
    RunResult Qiso(std::vector<std::string> args) {
        args.insert(args.begin(), test::ProgramPath("qiso"));
        return test::Run(args, "", 900);
    }
    // `xorriso -indev IMAGE` listing (Rock Ridge names, or Joliet ones with `joliet`).
    std::string XorrisoList(const std::string& image, bool joliet) {
        const std::string tree = joliet ? "-rockridge off -joliet on " : "";
        return test::Shell("xorriso " + tree + "-indev '" + image + "' -find / -exec lsdl 2>&1").output;
    }
    // The bytes xorriso reads at `offset` of /big.bin.
    std::string XorrisoCut(const std::string& image, uint64_t offset, size_t count) {
        const std::string out = dir / "cut.bin";
        ::unlink(out.c_str());
        test::Shell("xorriso -indev '" + image + "' -osirrox on -extract_cut /big.bin " + std::to_string(offset) + " " +
                    std::to_string(count) + " '" + out + "' 2>&1");
        return test::ReadFile(out);
    }
    test::TempDir dir;
    bool holes = false;
};

TEST_F(QisoLargeFiles, XorrisoLevelThreeImageExtractsWholeWithItsHoles) {
    const std::string iso = dir / "x.iso";
    // The image is piped through cp, which leaves its runs of zeros as holes.
    RunResult made = test::Shell("xorriso -as mkisofs -quiet -R -J -iso-level 3 -o - '" + dir / "src" +
                                 "' 2>/dev/null | cp --sparse=always /dev/stdin '" + iso + "'", 900);
    ASSERT_EQ(made.exitCode, 0) << made.output;
    RunResult list = Qiso({iso, "-q", "-ls"});
    EXPECT_EQ(list.exitCode, 0) << list.output;
    EXPECT_NE(list.output.find(" 5368709120 "), std::string::npos) << list.output;

    RunResult x = Qiso({iso, "-x", dir / "out"});
    ASSERT_EQ(x.exitCode, 0) << x.output;
    const std::string out = dir / "out/big.bin";
    EXPECT_EQ(SizeOf(out), kBigSize);
    EXPECT_EQ(NonZeroBytes(out), NonZeroBytes(dir / "src/big.bin"));
    EXPECT_EQ(test::ReadFile(dir / "out/small.txt"), "small");
    if (holes) {
        EXPECT_LT(Allocated(out), 64u << 20) << "the zeros were written";
    }
}

TEST_F(QisoLargeFiles, AddedFileIsWrittenAsExtentsThatEveryReaderJoins) {
    const std::string iso = dir / "q.iso";
    RunResult add = Qiso({iso, "-ar", "-aj", "-a", dir / "src/big.bin", "-a", dir / "src/small.txt"});
    ASSERT_EQ(add.exitCode, 0) << add.output;
    if (holes) {
        EXPECT_LT(Allocated(iso), 64u << 20) << "the holes of the local file were written";
    }

    // Two records for the file: a full first extent with the multi-extent flag, then the rest.
    const std::string records = test::Shell("isoinfo -l -i '" + iso + "' 2>&1").output;
    EXPECT_NE(records.find(std::to_string(kExtentBytes)), std::string::npos) << records;
    EXPECT_NE(records.find(std::to_string(kBigSize - kExtentBytes)), std::string::npos) << records;

    // xorriso, in the Rock Ridge and in the Joliet tree: one file of the whole size, its bytes
    // where they belong (across the extents' border too).
    for (const bool joliet : {false, true}) {
        const std::string listing = XorrisoList(iso, joliet);
        EXPECT_NE(listing.find("5368709120"), std::string::npos) << listing;
        EXPECT_EQ(listing.find("big.bin'", listing.find("big.bin'") + 1), std::string::npos) << "listed twice\n" << listing;
    }
    for (const auto& [at, text] : kMarks) EXPECT_EQ(XorrisoCut(iso, at, text.size()), text) << at;

    // 7-Zip and bsdtar read the whole file (side by side, into a checksum: nothing on disk).
    const std::string expected = Sha256("cat '" + dir / "src/big.bin" + "'");
    RunResult both = test::Shell("(7z x -so '" + iso + "' big.bin 2>/dev/null | sha256sum > '" + dir / "7z.sum" +
                                     "') & (bsdtar xOf '" + iso + "' big.bin | sha256sum > '" + dir / "bsdtar.sum" +
                                     "'); wait",
                                 900);
    EXPECT_EQ(test::ReadFile(dir / "7z.sum").substr(0, 64), expected);
    EXPECT_EQ(test::ReadFile(dir / "bsdtar.sum").substr(0, 64), expected);

    // qiso reads its own image back, and saves it in place with the file kept (its records
    // written anew, its data where it was).
    test::WriteFile(dir / "more.txt", "more");
    RunResult more = Qiso({iso, "-a", dir / "more.txt"});
    ASSERT_EQ(more.exitCode, 0) << more.output;
    RunResult list = Qiso({iso, "-q", "-ls"});
    EXPECT_NE(list.output.find(" 5368709120 "), std::string::npos) << list.output;
    EXPECT_NE(list.output.find("/more.txt"), std::string::npos) << list.output;
    EXPECT_NE(XorrisoList(iso, false).find("5368709120"), std::string::npos);
    EXPECT_EQ(XorrisoCut(iso, kExtentBytes - 4, 8), "BOUNDARY");
}

}  // namespace
}  // namespace quarn
