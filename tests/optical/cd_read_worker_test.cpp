// Reading discs in the emulated drive into image files: whole data areas and boot images.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "optical/cd_read_worker.h"
#include "optical/cdc_parse.h"
#include "optical_test_util.h"
#include "platform/local_file.h"

namespace quarn {
namespace {

using test::MakeDrive;
using test::MustRun;
using test::RegisterOnly;

// Reads discs held by the emulated drive into image files with ReadDiscToFile, in whole-disc mode
// and in boot-image export mode, and compares the output sector by sector. Source images are built
// with xorriso or genisoimage through MustRun, or synthesised with MinimalIso. A companion ".disc"
// file next to the medium file describes the medium kind, the session status, each track's start
// and length, and unreadable ranges. Tests also inspect the drive's command log to check how reads
// were split. Sectors slices an image into 2048-byte sectors, GetLe32At reads little-endian
// fields, and Read runs a read with a cancel flag that is never set.
std::string Sectors(const std::string& image, size_t first, size_t count) {
    return image.substr(first * 2048, count * 2048);
}

// Builds the value from the byte at at+3 down to at, so bytes 01 02 03 04 give 0x04030201.
uint32_t GetLe32At(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
    return v;
}

// The cancel flag is local and never set, so the read always runs to completion.
Status Read(CDC_HANDLE1* h, const std::string& out, CdReadMode mode) {
    std::atomic<bool> cancel{false};
    return ReadDiscToFile(h, 0x10000, out, mode, cancel);
}

TEST(MakeCdImage, SingleSessionDiscGivesTheSameImage) {
    test::TempDir dir;
    // 300000 random bytes cover about 147 sectors, more than one 32-sector chunk.
    MustRun("mkdir -p " + (dir / "tree/sub") + " && head -c 300000 /dev/urandom > " + (dir / "tree/sub/data.bin") +
            " && echo hello > " + (dir / "tree/a.txt"));
    MustRun("xorriso -as mkisofs -R -J -quiet -o " + (dir / "disc.iso") + " " + (dir / "tree"));
    auto drive = MakeDrive(EmulatedMedium::CdRom, dir / "disc.iso");
    CDC_HANDLE1* h = RegisterOnly(drive);
    uint64_t range = 0, last = 0;
    WorkerProgress progress;
    progress.setRange = [&](uint64_t m) { range = m; };
    progress.setPosition = [&](uint64_t p, const std::string&) { last = p; };
    std::atomic<bool> cancel{false};
    ASSERT_EQ(ReadDiscToFile(h, 0x10000, dir / "out.iso", CdReadMode::MakeCdImage, cancel, progress), kCdReadOk);
    std::string original = test::ReadFile(dir / "disc.iso");
    std::string copy = test::ReadFile(dir / "out.iso");
    // The ISO 9660 volume size, in sectors, read from the primary descriptor at sector 16.
    uint32_t volume = GetLe32At(original, 16 * 2048 + 80);
    // Progress runs in sectors: the range equals the volume size and the last reported position
    // reaches it.
    EXPECT_EQ(range, volume);
    EXPECT_EQ(last, volume);
    ASSERT_EQ(copy.size(), size_t{volume} * 2048);
    // Only the volume is copied, so the copy is compared with the same-length prefix of the source
    // image.
    EXPECT_TRUE(copy == original.substr(0, copy.size()));
    // Reads went in chunks of the maximum transfer.
    for (const auto& c : drive->Log()) {
        if (c.cdb[0] == 0x28) {
            // The transfer length sits big-endian in CDB bytes 7 and 8.
            EXPECT_LE(c.cdb[7] << 8 | c.cdb[8], 32);
        }
    }
}

// Two sessions written by genisoimage (-C/-M): the image holds the whole disc and, from sector
// 16 on, the descriptors of the last session, so that readers see the last session's tree.
TEST(MakeCdImage, MultiSessionDiscCarriesTheLastSessionsDescriptors) {
    test::TempDir dir;
    MustRun("mkdir -p " + (dir / "one") + " " + (dir / "two") + " && echo first > " + (dir / "one/a.txt") +
            " && echo second > " + (dir / "two/b.txt"));
    MustRun("genisoimage -quiet -R -o " + (dir / "s1.iso") + " " + (dir / "one"));
    std::string s1 = test::ReadFile(dir / "s1.iso");
    uint32_t n1 = static_cast<uint32_t>(s1.size() / 2048);
    // Session 2 starts 11400 sectors after session 1 ends, leaving a gap the read must fill with
    // zeros.
    uint32_t start2 = n1 + 11400;
    MustRun("genisoimage -quiet -R -C 0," + std::to_string(start2) + " -M " + (dir / "s1.iso") + " -o " +
            (dir / "s2.iso") + " " + (dir / "two"));
    std::string s2 = test::ReadFile(dir / "s2.iso");
    uint32_t n2 = static_cast<uint32_t>(s2.size() / 2048);
    // The medium holds session 1 at sector 0, zeros up to start2, then session 2.
    std::string medium(static_cast<size_t>(start2 + n2) * 2048, '\0');
    medium.replace(0, s1.size(), s1);
    medium.replace(static_cast<size_t>(start2) * 2048, s2.size(), s2);
    test::WriteFile(dir / "disc.img", medium);
    // The track lines give each session's first sector and its length, matching the layout just
    // written.
    test::WriteFile(dir / "disc.img.disc", "medium cdr\nstatus 1 3\ntrack 1 data 0 " + std::to_string(n1) +
                                               "\ntrack 2 data " + std::to_string(start2) + " " + std::to_string(n2) + "\n");
    auto drive = MakeDrive(EmulatedMedium::CdR, dir / "disc.img");
    CDC_HANDLE1* h = RegisterOnly(drive);
    ASSERT_EQ(Read(h, dir / "out.iso", CdReadMode::MakeCdImage), kCdReadOk);

    std::string out = test::ReadFile(dir / "out.iso");
    // The tools record the second volume's size from the session start on.
    ASSERT_EQ(GetLe32At(s2, 16 * 2048 + 80), n2);
    // The output runs to the end of session 2, so the reader must add start2 to session 2's volume
    // size of n2.
    ASSERT_EQ(out.size(), size_t{start2 + n2} * 2048);
    // Descriptors of session 2 up to and including the terminator.
    size_t k = 0;
    while (k < 16 && static_cast<uint8_t>(s2[(16 + k) * 2048]) != 0xFF) ++k;
    // The terminator must be found among the first 16 descriptor sectors for the slices below to
    // make sense.
    ASSERT_LT(k, 16u);
    // With k = 1, sectors 16 and 17 come from s2, while sectors 0-15 and sectors 18 through n1 - 1
    // come from s1.
    EXPECT_TRUE(Sectors(out, 16, k + 1) == Sectors(s2, 16, k + 1));
    EXPECT_TRUE(Sectors(out, 0, 16) == Sectors(s1, 0, 16));
    EXPECT_TRUE(Sectors(out, 17 + k, n1 - 17 - k) == Sectors(s1, 17 + k, n1 - 17 - k));
    EXPECT_EQ(Sectors(out, n1, start2 - n1), std::string(size_t{start2 - n1} * 2048, '\0'));
    EXPECT_TRUE(Sectors(out, start2, n2) == s2);
    // An independent reader sees the files of both sessions.
    test::RunResult list = test::Shell("isoinfo -R -f -i " + (dir / "out.iso"));
    EXPECT_NE(list.output.find("/a.txt"), std::string::npos) << list.output;
    EXPECT_NE(list.output.find("/b.txt"), std::string::npos) << list.output;
    test::RunResult a = test::Shell("isoinfo -R -x /a.txt -i " + (dir / "out.iso"));
    // A file from session 1 can still be extracted through the tree of session 2.
    EXPECT_EQ(a.output, "first\n");
}

TEST(MakeCdImage, AudioAreasAndUnreadableBlocksBecomeZerosAndTheReadGoesOn) {
    test::TempDir dir;
    std::string image = test::MinimalIso(200);
    // Sets the volume size to 300 so that it covers the audio track at sectors 200-299 as well.
    test::PutLe32(image, 16 * 2048 + 80, 300);   // the volume covers the audio track too
    test::WriteFile(dir / "disc.iso", image);
    test::WriteFile(dir / "disc.iso.disc", "medium cdrom\ntrack 1 data 0 200\ntrack 1 audio 200 100\nunreadable 40 2\n");
    auto drive = MakeDrive(EmulatedMedium::CdRom, dir / "disc.iso");
    // Sector 100 fails on read, on top of the unreadable sectors 40 and 41 from the side file.
    drive->InjectReadError(100);
    CDC_HANDLE1* h = RegisterOnly(drive);
    ASSERT_EQ(Read(h, dir / "out.iso", CdReadMode::MakeCdImage), kCdReadOk);
    // Expected output: the 200 data sectors, then 100 zero sectors for the audio track, with
    // sectors 40, 41 and 100 zeroed.
    std::string expected = image + std::string(100 * 2048, '\0');
    for (size_t bad : {40, 41, 100}) std::memset(&expected[bad * 2048], 0, 2048);
    std::string out = test::ReadFile(dir / "out.iso");
    ASSERT_EQ(out.size(), expected.size());
    EXPECT_TRUE(out == expected);
    // No read was sent into the audio track, and no chunk crossed the track start.
    for (const auto& c : drive->Log()) {
        if (c.cdb[0] != 0x28) continue;
        // The LBA sits big-endian in CDB bytes 2-5 and the block count in bytes 7-8.
        uint32_t lba = GetBe32({c.cdb, 10}, 2), n = GetBe16({c.cdb, 10}, 7);
        EXPECT_LE(lba + n, 200u);
    }
}

TEST(MakeCdImage, RefusalsByDiscState) {
    test::TempDir dir;
    test::WriteFile(dir / "multi.img", test::MinimalIso(200));
    // The last session is an audio track at 11600, after the data session.
    test::WriteFile(dir / "multi.img.disc", "medium cdr\nstatus 1 3\ntrack 1 data 0 200\ntrack 2 audio 11600 100\n");
    test::WriteFile(dir / "audio.img", std::string(2048 * 20, '\x55'));
    test::WriteFile(dir / "audio.img.disc", "medium cdrom\ntrack 1 audio 0 20\n");
    // Sectors filled with 0x11 carry no primary descriptor at sector 16.
    test::WriteFile(dir / "nopvd.img", std::string(2048 * 40, '\x11'));
    struct Case {
        const char* name;
        EmulatedMedium kind;
        std::string file;
        Status status;
    };
    const Case cases[] = {
        {"no disc", EmulatedMedium::None, "", kCdReadNoDisc},
        {"blank CD-R: no table of contents", EmulatedMedium::CdR, dir / "blank.img", kCdReadNoTrackInfo},
        {"last session starts with audio", EmulatedMedium::CdR, dir / "multi.img", kCdReadAudio},
        {"audio CD", EmulatedMedium::CdRom, dir / "audio.img", kCdReadAudio},
        {"no primary descriptor", EmulatedMedium::CdRom, dir / "nopvd.img", kCdReadNoTrackInfo},
    };
    for (const auto& c : cases) {
        auto drive = MakeDrive(c.kind, c.file);
        CDC_HANDLE1* h = RegisterOnly(drive);
        EXPECT_EQ(Read(h, dir / "out.iso", CdReadMode::MakeCdImage), c.status) << c.name;
    }
    EXPECT_EQ(CdReadStatusMessage(kCdReadAudio), "It's Audio CD");
    EXPECT_EQ(CdReadStatusMessage(kCdReadWriteFailed), "Failed to make ISO!");
}

TEST(MakeCdImage, CancelLeavesThePartialFile) {
    test::TempDir dir;
    test::WriteFile(dir / "disc.iso", test::MinimalIso(200));
    auto drive = MakeDrive(EmulatedMedium::CdRom, dir / "disc.iso");
    CDC_HANDLE1* h = RegisterOnly(drive);
    std::atomic<bool> cancel{false};
    WorkerProgress progress;
    // Cancel is raised at the first progress report, after the first chunk has been written.
    progress.setPosition = [&](uint64_t, const std::string&) { cancel = true; };
    // A cancelled read still reports success and leaves the file as written so far: one 32-sector
    // chunk.
    ASSERT_EQ(ReadDiscToFile(h, 0x10000, dir / "out.iso", CdReadMode::MakeCdImage, cancel, progress), kCdReadOk);
    EXPECT_EQ(test::ReadFile(dir / "out.iso").size(), 32u * 2048);
    // The output directory does not exist, so the file cannot be created.
    EXPECT_EQ(Read(h, dir / "missing/out.iso", CdReadMode::MakeCdImage), kCdReadCannotCreate);
}

// Boot images built by xorriso, then bent where a test needs what xorriso does not write.
class BootExport : public ::testing::Test {
protected:
    // Builds a floppy-emulation image from a 1474560-byte file, or a no-emulation image from a
    // 6000-byte file with a load size of 4.
    void Build(bool floppy) {
        MustRun("mkdir -p " + (dir / "tree") + " && echo x > " + (dir / "tree/readme.txt"));
        if (floppy) {
            test::WritePatternFile(dir / "tree/floppy.img", 1474560, 7);
            MustRun("xorriso -as mkisofs -quiet -b floppy.img -o " + (dir / "boot.iso") + " " + (dir / "tree"));
            bootFile = test::ReadFile(dir / "tree/floppy.img");
        } else {
            test::WritePatternFile(dir / "tree/boot.bin", 6000, 9);
            MustRun("xorriso -as mkisofs -quiet -b boot.bin -no-emul-boot -boot-load-size 4 -o " + (dir / "boot.iso") +
                    " " + (dir / "tree"));
            bootFile = test::ReadFile(dir / "tree/boot.bin");
        }
        image = test::ReadFile(dir / "boot.iso");
        // The boot catalog's sector, read from the El Torito boot record at sector 17.
        catalog = GetLe32At(image, 17 * 2048 + 71);
    }
    Status Export(const std::string& out) {
        // Writes the current image, including any bytes a test patched, before every export.
        test::WriteFile(dir / "disc.iso", image);
        auto drive = MakeDrive(EmulatedMedium::CdRom, dir / "disc.iso");
        return Read(RegisterOnly(drive), out, CdReadMode::ExportBootImage);
    }
    test::TempDir dir;
    std::string image, bootFile;
    uint32_t catalog = 0;
};

TEST_F(BootExport, NoEmulationImageOfFourOrZeroSectors) {
    Build(false);
    // The default entry's sector count matches the load size of 4 passed to xorriso.
    ASSERT_EQ(static_cast<uint8_t>(image[catalog * 2048 + 38]), 4);
    ASSERT_EQ(Export(dir / "a.bif"), kCdReadOk);
    EXPECT_TRUE(test::ReadFile(dir / "a.bif") == bootFile.substr(0, 2048));
    image[catalog * 2048 + 38] = 0;
    ASSERT_EQ(Export(dir / "b.bif"), kCdReadOk);
    // Counts of 4 and of 0 both export the first 2048 bytes of boot.bin.
    EXPECT_TRUE(test::ReadFile(dir / "b.bif") == bootFile.substr(0, 2048));
    // The system identifier is compared without regard to case.
    std::memcpy(&image[17 * 2048 + 7], "el torito specification", 23);
    EXPECT_EQ(Export(dir / "c.bif"), kCdReadOk);
}

TEST_F(BootExport, FloppyEmulationImage) {
    Build(true);
    ASSERT_EQ(Export(dir / "f.bif"), kCdReadOk);
    std::string out = test::ReadFile(dir / "f.bif");
    // A floppy-emulation image is exported whole, at the full floppy size.
    EXPECT_EQ(out.size(), 1474560u);
    EXPECT_TRUE(out == bootFile);
}

TEST_F(BootExport, BadBootVolumes) {
    Build(false);
    std::string good = image;
    struct Case {
        const char* name;
        size_t offset;
        std::string bytes;
        Status status;
    };
    const Case cases[] = {
        {"no boot record", 17 * 2048, std::string("\xFF", 1), kCdReadNotBootable},
        {"other system", 17 * 2048 + 7, "EL TORITO SPECIFICATIOX", kCdReadBadBootVolume},
        {"bad validation entry", size_t{catalog} * 2048, std::string("\x02", 1), kCdReadBadBootVolume},
        {"bad boot indicator", size_t{catalog} * 2048 + 32, std::string("\x44", 1), kCdReadBadBootVolume},
        {"unknown media type", size_t{catalog} * 2048 + 33, std::string("\x07", 1), kCdReadBadBootVolume},
        {"catalog past the disc", 17 * 2048 + 71, std::string("\xF0\xF0\x00\x00", 4), kCdReadSectorFailed},
    };
    for (const auto& c : cases) {
        // Starts each case from the unpatched image, so only one spot differs per case.
        image = good;
        image.replace(c.offset, c.bytes.size(), c.bytes);
        EXPECT_EQ(Export(dir / "x.bif"), c.status) << c.name;
    }
}

}  // namespace
}  // namespace quarn
