// Copying a floppy disk (here: image files and a failing source) into a boot image file.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "diskimage/floppy_reader.h"
#include "support/test_util.h"

namespace quarn {
namespace {

// 1228800, 1474560 and 2949120 bytes are the 1.2, 1.44 and 2.88 MB sizes; the pattern is seeded
// with the size, and the progress callback's final call must report the full size as both position
// and total.
TEST(FloppyReader, CopiesDisksOfTheThreeSizesByteForByte) {
    test::TempDir dir;
    for (uint64_t size : {1228800ull, 1474560ull, 2949120ull}) {
        test::WritePatternFile(dir / "disk.img", size, static_cast<uint32_t>(size));
        std::atomic<bool> cancel{false};
        uint64_t last = 0, total = 0;
        ASSERT_EQ(ReadFloppyToFile(dir / "disk.img", dir / "boot.bif", cancel,
                                   [&](uint64_t p, uint64_t s) {
                                       last = p;
                                       total = s;
                                   }),
                  kOk);
        EXPECT_EQ(total, size);
        EXPECT_EQ(last, size);
        EXPECT_TRUE(test::ReadFile(dir / "boot.bif") == test::ReadFile(dir / "disk.img")) << size;
    }
}

// A FAT image with a copied file must still pass fsck.fat -n after the copy and list the file.
TEST(FloppyReader, AFatFloppyMadeByMkfsStaysValid) {
    test::TempDir dir;
    test::RunResult made = test::Shell("mkfs.fat -C " + (dir / "fat.img") + " 1440 && mcopy -i " + (dir / "fat.img") +
                                       " /etc/hostname ::HOST.TXT");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    std::atomic<bool> cancel{false};
    ASSERT_EQ(ReadFloppyToFile(dir / "fat.img", dir / "copy.bif", cancel), kOk);
    EXPECT_EQ(test::ReadFile(dir / "copy.bif").size(), 1474560u);
    test::RunResult check = test::Shell("fsck.fat -n " + (dir / "copy.bif") + " && mdir -i " + (dir / "copy.bif") + " ::");
    EXPECT_EQ(check.exitCode, 0) << check.output;
    EXPECT_NE(check.output.find("HOST"), std::string::npos) << check.output;
}

// 737280 bytes (720 KB) is refused as an invalid format; a character device, a missing path and a
// folder cannot be opened; a target in a missing folder cannot be created.
TEST(FloppyReader, Refusals) {
    test::TempDir dir;
    test::WritePatternFile(dir / "720k.img", 737280, 1);
    test::WritePatternFile(dir / "ok.img", 1474560, 1);
    struct Case {
        const char* name;
        std::string source, output;
        Status status;
    };
    const Case cases[] = {
        {"720 KB disk", dir / "720k.img", dir / "a.bif", kFloppyInvalidFormat},
        {"empty file", "/dev/null", dir / "a.bif", kFloppyCannotOpen},   // character device
        {"no such drive", dir / "missing", dir / "a.bif", kFloppyCannotOpen},
        {"a folder", dir.path(), dir / "a.bif", kFloppyCannotOpen},
        {"output cannot be created", dir / "ok.img", dir / "no/such/folder/a.bif", kFloppyCannotCreate},
    };
    for (const auto& c : cases) {
        std::atomic<bool> cancel{false};
        EXPECT_EQ(ReadFloppyToFile(c.source, c.output, cancel), c.status) << c.name;
    }
    EXPECT_EQ(StatusMessage(kFloppyInvalidFormat), "Invalid disk format!");
    EXPECT_EQ(StatusMessage(kFloppyNoDisk), "No disk in driver");
}

// The callback raises the cancel flag once 5120 bytes (10 sectors) are reported; the copy still
// returns kOk and leaves exactly those 5120 bytes, which match the start of the source.
TEST(FloppyReader, CancelLeavesThePartialFile) {
    test::TempDir dir;
    test::WritePatternFile(dir / "disk.img", 1474560, 3);
    std::atomic<bool> cancel{false};
    EXPECT_EQ(ReadFloppyToFile(dir / "disk.img", dir / "boot.bif", cancel,
                               [&](uint64_t p, uint64_t) {
                                   if (p >= 10 * 512) cancel = true;
                               }),
              kOk);
    std::string part = test::ReadFile(dir / "boot.bif");
    EXPECT_EQ(part.size(), 10u * 512);
    EXPECT_TRUE(part == test::ReadFile(dir / "disk.img").substr(0, part.size()));
}

// A disk with bad sectors: they become zeros, every other sector stays in its place.
class BadSectors : public FloppySource {
public:
    // 1474560 bytes is 2880 sectors of 512 bytes.
    uint64_t Size() const override { return 1474560; }
    int64_t ReadAt(void* buffer, size_t length, uint64_t offset) override {
        // Sector 3 fails outright, sector 7 returns only 100 bytes, and every other sector is
        // filled with (sector & 0x7F) + 1.
        uint64_t sector = offset / 512;
        if (sector == 3) return -1;
        if (sector == 7) {
            std::memset(buffer, 0xAB, 100);
            return 100;   // short read
        }
        std::memset(buffer, static_cast<int>(sector & 0x7F) + 1, length);
        return static_cast<int64_t>(length);
    }
};

TEST(FloppyReader, BadSectorsAreZerosInPlaceAndReported) {
    test::TempDir dir;
    BadSectors disk;
    std::atomic<bool> cancel{false};
    // Failed sectors make the copy report kFloppyReadFailed, yet the output still has the disk's
    // full size.
    EXPECT_EQ(CopyFloppy(disk, dir / "boot.bif", cancel), kFloppyReadFailed);
    std::string out = test::ReadFile(dir / "boot.bif");
    ASSERT_EQ(out.size(), 1474560u);
    EXPECT_EQ(out.substr(3 * 512, 512), std::string(512, '\0'));
    // The 100 bytes of the short read are kept, and the rest of that sector is zeros.
    EXPECT_EQ(out.substr(7 * 512, 100), std::string(100, '\xAB'));
    EXPECT_EQ(out.substr(7 * 512 + 100, 412), std::string(412, '\0'));
    EXPECT_EQ(out.substr(4 * 512, 512), std::string(512, '\x05'));
    // Sector 2879: 2879 & 0x7F = 63, plus 1 gives bytes of value 64.
    EXPECT_EQ(out.substr(2879 * 512, 512), std::string(512, static_cast<char>((2879 & 0x7F) + 1)));
}

}  // namespace
}  // namespace quarn
