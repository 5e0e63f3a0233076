// Saving in place keeps what no directory lists: the bytes after the volume's recorded end
// (appended partitions, a backup GPT, padding), the system area, and a boot file that has no
// directory entry (kept whole, and moved whole by a save as a new file). Images made by xorriso
// and Debian's own bootable images are edited with qiso and checked byte by byte, with sgdisk,
// with xorriso and by booting them in QEMU.
#include "engine/eltorito.h"
#include "engine/iso_control.h"
#include "engine/iso_keep.h"
#include "engine/iso_memmgr.h"
#include "engine/iso_node.h"
#include "support/iso_readers.h"
#include "support/qemu_guest.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sys/stat.h>

namespace quarn {
namespace {

using test::TempDir;
using namespace std::chrono_literals;

constexpr const char* kIsolinux = "/usr/lib/ISOLINUX/isolinux.bin";
constexpr const char* kLdlinux = "/usr/lib/syslinux/modules/bios/ldlinux.c32";
constexpr const char* kIsolinuxSay = "QUARN-KEEP-ISOLINUX";

uint32_t Le32(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}
uint32_t VolumeSize(const std::string& image) { return Le32(image, 16 * 2048 + 80); }
// The default entry's load sector, through the boot record at 17 and the catalog.
uint32_t BootLoadSector(const std::string& image) { return Le32(image, Le32(image, 17 * 2048 + 71) * 2048 + 40); }

test::RunResult Qiso(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {test::ProgramPath("qiso")};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::Run(argv);
}

// Files of the source trees and the files added by the edits.
class KeepFixture : public ::testing::Test {
protected:
    void SetUp() override {
        MakeDirectories(dir / "small");
        test::WriteFile(dir / "small/a.txt", "hello\n");
        test::WritePatternFile(dir / "small/b.bin", 300000, 1);
        test::WritePatternFile(dir / "r.bin", 500000, 2);
        test::WritePatternFile(dir / "s.bin", 100000, 3);
        // Exactly the sectors of isolinux.bin (19) that its catalog entry does not load (18): a
        // save that takes them for free space puts this file there.
        test::WritePatternFile(dir / "h.bin", 18 * 2048, 4);
        // An ISOLINUX tree whose configuration prints a line and waits at its prompt.
        MakeDirectories(dir / "tree/isolinux");
        test::WriteFile(dir / "tree/isolinux/isolinux.bin", test::ReadFile(kIsolinux));
        test::WriteFile(dir / "tree/isolinux/ldlinux.c32", test::ReadFile(kLdlinux));
        test::WriteFile(dir / "tree/isolinux/isolinux.cfg",
                        std::string("SAY ") + kIsolinuxSay + "\nPROMPT 1\nTIMEOUT 0\n");
        test::WriteFile(dir / "tree/readme.txt", "data\n");
    }
    static void MakeDirectories(const std::string& path) { ASSERT_EQ(test::Run({"mkdir", "-p", path}).exitCode, 0); }
    // Runs a fixed command line in the test folder.
    ::testing::AssertionResult Sh(const std::string& command) {
        test::RunResult r = test::Shell("cd '" + dir.path() + "' && " + command);
        if (r.exitCode == 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << command << "\n" << r.output;
    }
    // Boots `image` (as a CD, or as a hard disk) until `text` is on the screen.
    static ::testing::AssertionResult Boots(const std::string& image, bool asDisk, const char* text) {
        test::QemuOptions options;
        options.memoryMb = 256;
        if (asDisk) {
            options.hardDisk = image;
            options.bootOrder = "c";
        } else {
            options.cdrom = image;
        }
        test::QemuGuest guest(options);
        if (!guest.Running()) return ::testing::AssertionFailure() << guest.Error();
        if (guest.WaitForScreen(text, 60s)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no \"" << text << "\" on the screen:\n" << guest.Screen();
    }
    // Compares what an in-place edit must keep: not shorter, the system area and everything
    // after the old volume end as they were, and the volume not smaller.
    static void ExpectKept(const std::string& before, const std::string& after) {
        ASSERT_GE(after.size(), before.size());
        EXPECT_TRUE(after.compare(0, 32768, before, 0, 32768) == 0) << "system area changed";
        const size_t end = size_t(VolumeSize(before)) * 2048;
        if (end < before.size()) {
            const size_t n = before.size() - end;
            EXPECT_TRUE(after.compare(end, n, before, end, n) == 0) << "bytes after the volume end changed";
        }
        EXPECT_GE(VolumeSize(after), VolumeSize(before));
        EXPECT_LE(uint64_t(VolumeSize(after)) * 2048, after.size());
    }
    // The bytes of `path` in the image, through xorriso.
    std::string Extract(const std::string& image, const std::string& path) {
        const std::string out = dir / "extracted.bin";
        std::remove(out.c_str());
        test::RunResult r = test::Run({"xorriso", "-osirrox", "on", "-indev", image, "-extract", path, out});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return test::ReadFile(out);
    }
    TempDir dir;
};

struct ImageKind {
    const char* name;
    const char* command;  // makes img.iso in the test folder
    const char* add;      // the file qiso adds in place
    bool gpt;             // a hybrid GPT: `sgdisk -v` says the same and the backup header stays
    bool hiddenBoot;      // the default boot image is isolinux.bin without a directory entry
    bool boots;           // boots as a CD to the ISOLINUX prompt, before and after
};

const ImageKind kKinds[] = {
    {"appended partition",
     "mkfs.fat -C part.img 2048 >/dev/null && xorriso -as mkisofs -quiet -o img.iso -append_partition 2 0xef part.img "
     "-R small",
     "r.bin", false, false, false},
    {"isohybrid GPT",
     "xorriso -as mkisofs -quiet -o img.iso -R -J -isohybrid-mbr /usr/lib/ISOLINUX/isohdpfx.bin -c isolinux/boot.cat "
     "-b isolinux/isolinux.bin -no-emul-boot -boot-load-size 4 -boot-info-table -isohybrid-gpt-basdat tree",
     "s.bin", true, false, true},
    {"hidden isolinux.bin with a boot information table (xorriso native)",
     "xorriso -outdev img.iso -map tree / -boot_image isolinux dir=/isolinux -hide on /isolinux/isolinux.bin -- "
     ">/dev/null 2>&1",
     "h.bin", false, true, true},
    {"hidden boot file without a boot information table",
     "xorriso -as mkisofs -quiet -o img.iso -R -b isolinux/isolinux.bin -no-emul-boot -boot-load-size 4 "
     "-hide tree/isolinux/isolinux.bin tree",
     "h.bin", false, true, false},
};

TEST_F(KeepFixture, InPlaceEditsKeepWhatNoDirectoryLists) {
    const std::string isolinux = test::ReadFile(kIsolinux);
    for (const ImageKind& k : kKinds) {
        SCOPED_TRACE(std::string(k.name) + ": " + k.command);
        const std::string image = dir / "img.iso";
        std::remove(image.c_str());
        ASSERT_TRUE(Sh(k.command));
        const std::string before = test::ReadFile(image);
        const std::string verifyBefore = test::Run({"sgdisk", "-v", image}).output;
        uint32_t load = 0;
        if (k.hiddenBoot) {
            // The fixture is what it claims: no directory lists the boot file, which lies whole
            // at the load sector (bytes 8-63 may hold its boot information table).
            const auto paths = test::IsoinfoFind(image, "-R").paths;
            ASSERT_EQ(std::count(paths.begin(), paths.end(), "/isolinux/isolinux.bin"), 0);
            load = BootLoadSector(before);
            ASSERT_TRUE(before.compare(size_t(load) * 2048 + 64, isolinux.size() - 64, isolinux, 64) == 0);
        }

        const test::RunResult run = Qiso({image, "-a", dir / k.add});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        const std::string after = test::ReadFile(image);
        ExpectKept(before, after);
        EXPECT_TRUE(Extract(image, std::string("/") + k.add) == test::ReadFile(dir / k.add));
        const test::ReaderResult listed = test::XorrisoFind(image);
        EXPECT_NE(std::find(listed.paths.begin(), listed.paths.end(), std::string("/") + k.add), listed.paths.end())
            << listed.output;

        if (k.gpt) {
            // xorriso's hybrid GPT has findings of its own; the edit adds none, and the backup
            // header (the file's last block) and its entries are untouched.
            EXPECT_EQ(test::Run({"sgdisk", "-v", image}).output, verifyBefore);
            EXPECT_EQ(after.size(), before.size());
            EXPECT_EQ(VolumeSize(after), VolumeSize(before));
            if (after.size() == before.size()) {
                EXPECT_EQ(after.compare(after.size() - 512, 8, "EFI PART"), 0);
                EXPECT_TRUE(after.compare(after.size() - 33 * 512, 33 * 512, before, before.size() - 33 * 512) == 0);
            }
        }
        if (k.hiddenBoot) {
            EXPECT_EQ(BootLoadSector(after), load);
            EXPECT_TRUE(after.compare(size_t(load) * 2048, isolinux.size(), before, size_t(load) * 2048, isolinux.size()) == 0)
                << "the boot file changed";
        }
        if (k.boots) {
            EXPECT_TRUE(Boots(image, false, kIsolinuxSay));
        }
    }
}

// A save as a new file moves the hidden boot file whole: with its table (told its new place),
// or without one.
TEST_F(KeepFixture, SaveAsMovesAHiddenBootFileWhole) {
    const std::string isolinux = test::ReadFile(kIsolinux);
    for (const ImageKind& k : kKinds) {
        if (!k.hiddenBoot) continue;
        SCOPED_TRACE(k.name);
        const std::string image = dir / "img.iso";
        std::remove(image.c_str());
        ASSERT_TRUE(Sh(k.command));
        const std::string before = test::ReadFile(image);
        const size_t oldLoad = BootLoadSector(before);
        QuarnISOControl c;
        ASSERT_EQ(c.OpenImage(image), kOk);
        ASSERT_EQ(c.root->AddPath(dir / "s.bin"), kOk);
        const std::string target = dir / "new.iso";
        ASSERT_EQ(c.SaveImageAs(target, nullptr, nullptr), kOk);
        const std::string after = test::ReadFile(target);
        const size_t load = BootLoadSector(after);
        ASSERT_LE((load * 2048) + isolinux.size(), after.size());
        // Bytes 0-7 and 64 onward are the file's; a table (8-63) names the new places.
        EXPECT_TRUE(after.compare(load * 2048, 8, isolinux, 0, 8) == 0);
        EXPECT_TRUE(after.compare(load * 2048 + 64, isolinux.size() - 64, isolinux, 64) == 0) << "boot file cut";
        if (Le32(before, oldLoad * 2048 + 12) == oldLoad) {
            EXPECT_EQ(Le32(after, load * 2048 + 8), 16u);
            EXPECT_EQ(Le32(after, load * 2048 + 12), load);
            EXPECT_EQ(Le32(after, load * 2048 + 16), isolinux.size());
            EXPECT_EQ(BootInfoChecksum(reinterpret_cast<const uint8_t*>(after.data()) + load * 2048 + 64,
                                       isolinux.size() - 64),
                      Le32(after, load * 2048 + 20));
            EXPECT_TRUE(Boots(target, false, kIsolinuxSay));
        } else {
            EXPECT_TRUE(after.compare(load * 2048 + 8, 56, isolinux, 8, 56) == 0);
        }
    }
}

// Debian's bootable images, edited in place, still boot from CD and as a disk (their hybrid
// MBR), and keep their partitions and tails.
TEST_F(KeepFixture, DebianImagesStillBootAfterAnEdit) {
    struct Case {
        const char* path;
        const char* screen;  // shown once the image's own program runs; null: not booted here
    };
    // Memtest86+ takes about half a minute under emulation to show its screen from CD and
    // from disk ("CLK/Temp"); it is booted by hand, not here.
    const Case cases[] = {
        {"/usr/lib/ipxe/ipxe.iso", "iPXE initialising devices"},
        {"/usr/lib/grub-rescue/grub-rescue-cdrom.iso", "GNU GRUB"},
        {"/usr/lib/memtest86+/memtest86+x64.iso", nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.path);
        struct stat st {};
        if (::stat(k.path, &st) != 0) {
            ADD_FAILURE() << k.path << " is missing (scripts/packages.txt installs it)";
            continue;
        }
        const std::string image = dir / "debian.iso";
        const std::string before = test::ReadFile(k.path);
        test::WriteFile(image, before);
        const test::RunResult run = Qiso({image, "-a", dir / "s.bin"});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        ExpectKept(before, test::ReadFile(image));
        EXPECT_TRUE(Extract(image, "/s.bin") == test::ReadFile(dir / "s.bin"));
        if (k.screen != nullptr) {
            EXPECT_TRUE(Boots(image, false, k.screen));
            EXPECT_TRUE(Boots(image, true, k.screen));
        }
    }
}

// ---- the pieces ---------------------------------------------------------------------------

// Partition tables: what a system area asks to keep.
TEST(KeptRanges, PartitionsBesideTheVolumeAndTheGptCopies) {
    std::string area(32768, '\0');
    auto put32 = [&](size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) area[at + i] = char(v >> (8 * i)); };
    auto put64 = [&](size_t at, uint64_t v) { put32(at, uint32_t(v)); put32(at + 4, uint32_t(v >> 32)); };
    auto mbr = [&](int i, uint8_t type, uint32_t start, uint32_t count) {
        const size_t e = 446 + size_t(i) * 16;
        area[e + 4] = char(type);
        put32(e + 8, start);
        put32(e + 12, count);
    };
    area[510] = char(0x55);
    area[511] = char(0xAA);
    const KeptSectorReader none = [](uint32_t, uint32_t, void*) { return kReadFailed; };
    const uint32_t fileSectors = 1000;

    mbr(0, 0x83, 0, 2400);      // the ISO itself (holds block 64): not kept
    mbr(1, 0xEF, 2400, 800);    // appended: sectors 600-799
    mbr(2, 0x0C, 3900, 1000);   // reaches past the file: cut at sector 1000
    mbr(3, 0xEE, 1, 0xFFFFFFFF);  // protective: not a partition
    EXPECT_EQ(PartitionKeptRanges(reinterpret_cast<const uint8_t*>(area.data()), fileSectors, none),
              (std::vector<SectorRange>{{600, 200}, {975, 25}}));

    // A GPT: 128 entries of 128 bytes at block 2 (inside the system area), one EFI partition
    // at blocks 3000-3199, the ISO partition from block 0, the backup header at the file's
    // last block with its entries before it.
    std::string image(size_t(fileSectors) * 2048, '\0');
    std::memcpy(area.data() + 512, "EFI PART", 8);
    put64(512 + 24, 1);
    put64(512 + 32, fileSectors * 4 - 1);
    put64(512 + 72, 2);
    put32(512 + 80, 128);
    put32(512 + 84, 128);
    auto entry = [&](int i, uint64_t first, uint64_t last) {
        const size_t e = 1024 + size_t(i) * 128;
        area[e] = 1;  // a non-zero type
        put64(e + 32, first);
        put64(e + 40, last);
    };
    entry(0, 0, 3999);
    entry(1, 3000, 3199);
    for (int i = 0; i < 4; ++i) mbr(i, 0, 0, 0);
    mbr(0, 0xEE, 1, fileSectors * 4 - 1);
    std::memcpy(image.data(), area.data(), area.size());
    std::memcpy(image.data() + (fileSectors * 4 - 1) * 512, "EFI PART", 8);
    const uint64_t backupEntries = uint64_t(fileSectors) * 4 - 33;
    for (int i = 0; i < 8; ++i) image[(fileSectors * 4 - 1) * 512 + 72 + i] = char((backupEntries >> (8 * i)) & 0xFF);
    const KeptSectorReader read = [&](uint32_t first, uint32_t count, void* memory) {
        if (uint64_t(first + count) * 2048 > image.size()) return kReadFailed;
        std::memcpy(memory, image.data() + size_t(first) * 2048, size_t(count) * 2048);
        return kOk;
    };
    EXPECT_EQ(PartitionKeptRanges(reinterpret_cast<const uint8_t*>(area.data()), fileSectors, read),
              (std::vector<SectorRange>{{750, 50}, {991, 9}}));
    // No signature: nothing.
    std::string blank(32768, '\0');
    EXPECT_TRUE(PartitionKeptRanges(reinterpret_cast<const uint8_t*>(blank.data()), fileSectors, read).empty());
}

// The allocator's two helpers: every free sector of a range, and the next used sector.
TEST(KeptRanges, AllocatorReservesOnlyTheFreeParts) {
    QuarnISOMemMgr m(100);
    m.ResetMap();
    MemBlock* b = nullptr;
    ASSERT_EQ(m.ReserveRange(10, 5, true, &b), kOk);  // 10-14
    ASSERT_EQ(m.ReserveRange(30, 5, true, &b), kOk);  // 30-34
    EXPECT_EQ(m.NextUsed(0), 10u);
    EXPECT_EQ(m.NextUsed(12), 12u);
    EXPECT_EQ(m.NextUsed(15), 30u);
    EXPECT_EQ(m.NextUsed(35), 100u);
    std::vector<MemBlock*> taken;
    EXPECT_EQ(m.ReserveFree(5, 40, &taken), 30u);  // 5-9, 15-29, 35-44
    EXPECT_EQ(taken.size(), 3u);
    EXPECT_EQ(m.ReserveFree(90, 50), 10u);          // cut at the capacity
    EXPECT_EQ(m.ReserveFree(5, 40), 0u);            // nothing free left there
    std::string why;
    EXPECT_TRUE(m.CheckInvariants(&why)) << why;
    EXPECT_EQ(m.UsedCount(), 5u + 5 + 30 + 10);
    EXPECT_EQ(m.NextUsed(45), 90u);
}

}  // namespace
}  // namespace quarn
