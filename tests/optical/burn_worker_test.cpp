// Burning, formatting and erasing on the emulated drive, and the state the burn window shows.
#include <gtest/gtest.h>

#include <atomic>

#include "optical/burn_worker.h"
#include "optical/cd_read_worker.h"
#include "optical_test_util.h"

namespace quarn {
namespace {

using test::MakeDrive;
using test::RegisterOnly;

// Drives BurnImage, RefreshBurnDrive and EraseDisc against an emulated drive whose medium lives in
// a file, then checks the drive's state and its logged commands. BurnWith mirrors the burn window:
// it refreshes first and burns with the enabled flag and speed that this refresh produced, so a
// burn refused here is one the window would also refuse. ReadBack reloads the ejected disc and
// reads it back with ReadDiscToFile so it can be compared byte for byte with the source image.
// Cases inside loops use a fresh TempDir, so each drive starts from an unwritten medium file.
class Burn : public ::testing::Test {
protected:
    // Each test gets a 100-sector image to burn, so a full burn takes 32 + 32 + 32 + 4 block
    // writes.
    void SetUp() override { test::WriteFile(dir / "image.iso", test::MinimalIso(100)); }

    // Refreshes like the window, then burns what the refresh allowed.
    Status BurnWith(CDC_HANDLE1* h, const std::string& image, const WorkerProgress& progress = {},
                    bool testWrite = false) {
        // The second argument says no image is chosen, so an empty path leaves burnEnabled false;
        // index 0 selects the first listed speed.
        BurnDriveState st = RefreshBurnDrive(h, image.empty(), 0);
        BurnJob job;
        job.device = h;
        job.imagePath = image;
        // BurnImage is given the refresh's verdict, not a recomputed one; the not-blank and
        // no-image cases depend on it refusing when this is false.
        job.canBurn = st.burnEnabled;
        job.testWrite = testWrite;
        // When the refresh selected no speed (index -1), 0xFFFF is passed rather than indexing the
        // list with -1.
        job.speed = st.selectedSpeed >= 0 ? st.speeds[st.selectedSpeed].speed : 0xFFFF;
        return BurnImage(job, cancel, progress);
    }
    // Loads the disc again after the eject and reads it back into a file.
    std::string ReadBack(EmulatedDrive& drive, CDC_HANDLE1* h) {
        // BurnImage leaves the tray open, so the disc must be loaded again before it can be read.
        cdcLoadEject(h, false);
        EXPECT_FALSE(drive.TrayOpen());
        std::atomic<bool> never{false};
        EXPECT_EQ(ReadDiscToFile(h, 0x10000, dir / "back.iso", CdReadMode::MakeCdImage, never), kCdReadOk);
        return test::ReadFile(dir / "back.iso");
    }

    test::TempDir dir;
    std::atomic<bool> cancel{false};
};

TEST_F(Burn, HundredSectorsOnABlankCdrReadBackTheSame) {
    auto drive = MakeDrive(EmulatedMedium::CdR, dir / "disc.img");
    CDC_HANDLE1* h = RegisterOnly(drive);
    // A blank CD-R in a writer: black label, burning allowed, erasing not offered.
    BurnDriveState st = RefreshBurnDrive(h, false, 0);
    EXPECT_EQ(st.discLabel, "CD-R disc in");
    EXPECT_FALSE(st.labelRed);
    EXPECT_TRUE(st.burnEnabled);
    EXPECT_FALSE(st.eraseEnabled);
    std::vector<std::string> steps;
    WorkerProgress progress;
    // Records only the step text; the progress positions are ignored here.
    progress.setPosition = [&](uint64_t, const std::string& step) { steps.push_back(step); };
    ASSERT_EQ(BurnWith(h, dir / "image.iso", progress), kOk);
    EXPECT_EQ(BurnResultCaption(kOk, false), "Burn CD! (Success)");
    EXPECT_TRUE(drive->TrayOpen()) << "ejected after the burn";
    EXPECT_EQ(drive->LastSessionState(), 3) << "session closed";
    EXPECT_EQ(drive->DiscStatus(), 1) << "another session may follow";
    EXPECT_EQ(drive->CountCommands(0x2A), 4u);   // 32 + 32 + 32 + 4 blocks
    EXPECT_EQ(drive->CountCommands(0x5B), 1u);
    // At least the first count, the final count and the close step must have been reported.
    ASSERT_GE(steps.size(), 3u);
    EXPECT_EQ(steps.front(), "0 / 100");
    // The last count comes just before the session close step, so the close is reported after all
    // 100 sectors are written.
    EXPECT_EQ(steps[steps.size() - 2], "100 / 100");
    EXPECT_EQ(steps.back(), "Close Session ...");
    EXPECT_TRUE(ReadBack(*drive, h) == test::ReadFile(dir / "image.iso"));

    // The disc kept in the medium file is a written CD-R the next time: not blank, refused.
    auto again = MakeDrive(EmulatedMedium::CdR, dir / "disc.img", [] {
        EmulatedDriveModel m;
        m.product = "second drive";
        return m;
    }());
    // The second drive opens the medium file the first drive just wrote, so its disc is no longer
    // blank.
    CDC_HANDLE1* h2 = RegisterOnly(again);
    st = RefreshBurnDrive(h2, false, 0);
    EXPECT_EQ(st.discLabel, "The disc is not blank");
    EXPECT_TRUE(st.labelRed);
    EXPECT_FALSE(st.burnEnabled);
    // A refused burn sends no write command but still ejects the tray.
    EXPECT_EQ(BurnWith(h2, dir / "image.iso"), kFailed);
    EXPECT_EQ(again->CountCommands(0x2A), 0u);
    EXPECT_TRUE(again->TrayOpen());
}

TEST_F(Burn, WritesCacheFlushAndSessionCloseAreChecked) {
    struct Case {
        const char* name;
        uint8_t opcode;
        uint32_t skip;
        bool closeSent;
    };
    // The skip field is the number of times the command succeeds before it fails, so {0x2A, 1}
    // lets the first block write through and fails the second.
    const Case cases[] = {
        {"second block write", 0x2A, 1, false},
        {"cache flush", 0x35, 0, false},
        {"session close", 0x5B, 0, true},
        {"write parameters before the close", 0x55, 1, false},
    };
    // Each case gets its own medium directory so no case sees a disc written by another.
    for (const auto& c : cases) {
        test::TempDir disc;
        auto drive = MakeDrive(EmulatedMedium::CdR, disc / "disc.img");
        CDC_HANDLE1* h = RegisterOnly(drive);
        drive->FailCommand(c.opcode, c.skip);
        Status status = BurnWith(h, dir / "image.iso");
        EXPECT_EQ(status, kFailed) << c.name;
        EXPECT_EQ(BurnResultCaption(status, false), "Burn CD! (Failure)") << c.name;
        // The close is only sent when the close itself is the failing command; earlier failures
        // stop before it.
        EXPECT_EQ(drive->CountCommands(0x5B), c.closeSent ? 1u : 0u) << c.name;
        EXPECT_TRUE(drive->TrayOpen()) << c.name;
    }
}

TEST_F(Burn, CancelSkipsTheSessionCloseAndEjects) {
    auto drive = MakeDrive(EmulatedMedium::CdR, dir / "disc.img");
    CDC_HANDLE1* h = RegisterOnly(drive);
    WorkerProgress progress;
    // Positions are reported in sectors, so the flag is set once the first 32-block write is
    // reported.
    progress.setPosition = [&](uint64_t position, const std::string&) {
        if (position >= 32) cancel = true;
    };
    Status status = BurnWith(h, dir / "image.iso", progress);
    EXPECT_NE(status, kOk);
    // With the cancel flag set, the caption reports a cancel even though the status itself is a
    // failure.
    EXPECT_EQ(BurnResultCaption(status, cancel), "Burn CD! (Cancel)");
    // Only the one write already sent before the flag was seen reaches the drive.
    EXPECT_EQ(drive->CountCommands(0x2A), 1u);
    EXPECT_EQ(drive->CountCommands(0x5B), 0u);
    EXPECT_EQ(drive->LastSessionState(), 1) << "session left open";
    EXPECT_TRUE(drive->TrayOpen());
}

TEST_F(Burn, RefusalsBeforeAnyWrite) {
    // A 400-sector image, tried against capacities of 399 and 400 sectors.
    test::WriteFile(dir / "big.iso", test::MinimalIso(400));
    struct Case {
        const char* name;
        std::string image;
        uint32_t capacity;
        Status status;
    };
    // A capacity of 0 keeps the drive's default capacity; an empty image path is refused by
    // BurnImage because the refresh disabled burning.
    const Case cases[] = {
        {"image larger than the disc", dir / "big.iso", 399, kNoDiskSpace},
        {"image that just fits", dir / "big.iso", 400, kOk},
        {"image missing", dir / "none.iso", 0, kNotImage},
        {"no image path", "", 0, kFailed},
    };
    for (const auto& c : cases) {
        test::TempDir disc;
        auto drive = MakeDrive(EmulatedMedium::CdR, disc / "disc.img");
        if (c.capacity) drive->SetCapacity(c.capacity);
        CDC_HANDLE1* h = RegisterOnly(drive);
        EXPECT_EQ(BurnWith(h, c.image), c.status) << c.name;
        // Only refusals must write nothing; the case that just fits is a real burn.
        if (c.status != kOk) {
            EXPECT_EQ(drive->CountCommands(0x2A), 0u) << c.name;
        }
        EXPECT_TRUE(drive->TrayOpen()) << c.name;
    }
}

TEST_F(Burn, TestWritingLeavesTheDiscBlank) {
    auto drive = MakeDrive(EmulatedMedium::CdR, dir / "disc.img");
    CDC_HANDLE1* h = RegisterOnly(drive);
    // The fourth argument asks for a test write; all four block writes are still sent.
    ASSERT_EQ(BurnWith(h, dir / "image.iso", {}, true), kOk);
    EXPECT_EQ(drive->CountCommands(0x2A), 4u);
    // Both values stay as a blank disc would show them, unlike a real burn, which gave 1 and 3.
    EXPECT_EQ(drive->DiscStatus(), 0);
    EXPECT_EQ(drive->LastSessionState(), 0);
}

TEST_F(Burn, UnformattedDvdPlusRwIsFormattedThenWritten) {
    auto drive = MakeDrive(EmulatedMedium::DvdPlusRw, dir / "dvd.img");
    CDC_HANDLE1* h = RegisterOnly(drive);
    BurnDriveState st = RefreshBurnDrive(h, false, 0);
    EXPECT_TRUE(st.burnEnabled);
    // The first burn on an unformatted DVD+RW must format it, set streaming and close it.
    ASSERT_EQ(BurnWith(h, dir / "image.iso"), kOk);
    EXPECT_TRUE(drive->Formatted());
    EXPECT_EQ(drive->CountCommands(0x04), 1u);
    EXPECT_EQ(drive->CountCommands(0xB6), 1u) << "streaming set from the drive's performance";
    EXPECT_EQ(drive->CountCommands(0x5B), 1u) << "closed because it was formatted now";
    std::string back = ReadBack(*drive, h);
    EXPECT_TRUE(back == test::ReadFile(dir / "image.iso"));

    // Formatted now: shown as a DVD+RW, burned again without formatting or closing.
    st = RefreshBurnDrive(h, false, 0);
    EXPECT_EQ(st.discLabel, "DVD+RW disc in");
    EXPECT_FALSE(st.labelRed);
    EXPECT_TRUE(st.burnEnabled);
    drive->ClearLog();
    // Loads the disc again before the second burn.
    cdcLoadEject(h, false);
    // A second, 70-sector image, so the read-back can show it replaced the first burn's content.
    test::WriteFile(dir / "image2.iso", test::MinimalIso(70, 5));
    ASSERT_EQ(BurnWith(h, dir / "image2.iso"), kOk);
    // A formatted disc is burned again without another format and without a close.
    EXPECT_EQ(drive->CountCommands(0x04), 0u);
    EXPECT_EQ(drive->CountCommands(0x5B), 0u);
    back = ReadBack(*drive, h);
    EXPECT_TRUE(back == test::ReadFile(dir / "image2.iso"));
}

TEST_F(Burn, ErasingACdrwLeavesItBlank) {
    // The medium file already holds a 50-sector image, so the CD-RW starts out written.
    test::WriteFile(dir / "rw.img", test::MinimalIso(50));
    auto drive = MakeDrive(EmulatedMedium::CdRw, dir / "rw.img");
    CDC_HANDLE1* h = RegisterOnly(drive);
    BurnDriveState st = RefreshBurnDrive(h, false, 0);
    EXPECT_EQ(st.discLabel, "CD-RW disc in, but not blank");
    EXPECT_TRUE(st.eraseEnabled);
    // A written CD-RW can be erased but not burned until it is blank.
    EXPECT_FALSE(st.burnEnabled);
    // EraseDisc receives the window's enabled flag, just as BurnImage receives canBurn.
    ASSERT_TRUE(EraseDisc(h, st.eraseEnabled));
    EXPECT_EQ(drive->DiscStatus(), 0);
    EXPECT_TRUE(drive->Tracks().empty());
    st = RefreshBurnDrive(h, false, 0);
    EXPECT_EQ(st.discLabel, "CD-RW disc in");
    EXPECT_TRUE(st.burnEnabled);
    ASSERT_EQ(BurnWith(h, dir / "image.iso"), kOk);
    EXPECT_TRUE(ReadBack(*drive, h) == test::ReadFile(dir / "image.iso"));
    // With the flag false, EraseDisc refuses and returns false.
    EXPECT_FALSE(EraseDisc(h, false));
}

// Checks how the speed list is built and clamped and which commands a drive's abilities and the
// current choices enable.
TEST(BurnDrive, SpeedListsAndEnabledCommands) {
    test::TempDir dir;
    EmulatedDriveModel plain;
    // With no listed speeds, the list is built from maxWriteSpeed: 7056 / 176 rounds down to 40X,
    // giving 2X, 4X, ... 40X in 20 steps of 176 * 2 each.
    plain.writeSpeeds.clear();
    plain.maxWriteSpeed = 7056;
    plain.writeCdrw = false;
    plain.testWrite = false;
    auto drive = MakeDrive(EmulatedMedium::CdR, dir / "disc.img", plain);
    CDC_HANDLE1* h = RegisterOnly(drive);
    // An old speed index of 99, past the end of the list, is passed in on purpose.
    BurnDriveState st = RefreshBurnDrive(h, false, 99);
    ASSERT_EQ(st.speeds.size(), 20u);
    for (size_t i = 0; i < st.speeds.size(); ++i) {
        EXPECT_EQ(st.speeds[i].text, std::to_string(2 * (i + 1)) + "X");
        EXPECT_EQ(st.speeds[i].speed, 2 * (i + 1) * 176);
    }
    EXPECT_EQ(st.selectedSpeed, 19) << "an old index past the list selects the last";
    EXPECT_FALSE(st.eraseEnabled) << "no CD-RW writing";
    EXPECT_FALSE(st.testWriteEnabled);

    // An index of -1 stays -1, with no speed selected.
    st = RefreshBurnDrive(h, false, -1);
    EXPECT_EQ(st.selectedSpeed, -1);
    EXPECT_FALSE(st.burnEnabled) << "no speed chosen";
    st = RefreshBurnDrive(h, true, 3);
    EXPECT_EQ(st.selectedSpeed, 3);
    EXPECT_FALSE(st.burnEnabled) << "no image chosen";

    auto described = MakeDrive(EmulatedMedium::None, "", [] {
        EmulatedDriveModel m;
        m.product = "speeds";
        // Listed speeds are shown in the given order, each divided by 176 and rounded down: 7056
        // gives 40X, 4234 gives 24X, 1411 gives 8X.
        m.writeSpeeds = {7056, 4234, 1411};
        return m;
    }());
    st = RefreshBurnDrive(RegisterOnly(described), false, 0);
    ASSERT_EQ(st.speeds.size(), 3u);
    EXPECT_EQ(st.speeds[0].text, "40X");
    EXPECT_EQ(st.speeds[1].text, "24X");
    EXPECT_EQ(st.speeds[2].text, "8X");
    EXPECT_EQ(st.discLabel, "No CD-R/RW disc in");
    EXPECT_FALSE(st.burnEnabled);
    EXPECT_FALSE(st.eraseEnabled);

    EmulatedDriveModel reader;
    reader.product = "reader";
    // A drive that can write neither CD-R nor CD-RW is not usable and gets no speed list.
    reader.writeCdr = reader.writeCdrw = false;
    st = RefreshBurnDrive(RegisterOnly(MakeDrive(EmulatedMedium::None, "", reader)), false, 0);
    EXPECT_FALSE(st.driveUsable);
    EXPECT_TRUE(st.speeds.empty());

    // Only writers are offered for burning.
    cdcAddEmulatedDrive(described);
    std::vector<CDC_CDROM_INFO> devices;
    cdcGetDeviceList(devices);
    ASSERT_EQ(devices.size(), 2u);
    // ListWriters returns indices into the device list; here only index 1 is offered.
    EXPECT_EQ(ListWriters(devices), std::vector<size_t>{1});
}

// Checks fixed byte positions of the 60-byte page built for two different argument sets; the
// expected bytes are the test's own values.
TEST(BurnDrive, WriteParametersPage) {
    std::vector<uint8_t> cd = BuildWriteParametersPage(1, false, true, false);
    ASSERT_EQ(cd.size(), 60u);
    EXPECT_EQ(cd[8], 0x05);
    EXPECT_EQ(cd[9], 0x32);
    EXPECT_EQ(cd[10], 0x01);
    EXPECT_EQ(cd[11], 0xC4);
    EXPECT_EQ(cd[12], 0x08);
    EXPECT_EQ(cd[22] << 8 | cd[23], 150);
    EXPECT_EQ(cd[58], 0);
    // The second argument set changes bytes 10, 12 and 58, while byte 56 stays zero.
    std::vector<uint8_t> xa = BuildWriteParametersPage(2, true, false, true);
    EXPECT_EQ(xa[10], 0x02 | 0x10 | 0x40);
    EXPECT_EQ(xa[12], 0x0A);
    EXPECT_EQ(xa[56], 0);
    EXPECT_EQ(xa[58], 0x08);
}

}  // namespace
}  // namespace quarn
