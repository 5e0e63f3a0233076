// The device list and the commands of the layer, answered by the emulated drive.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "optical/cdc.h"
#include "optical/cdc_parse.h"
#include "optical/emulated_drive.h"
#include "optical_test_util.h"
#include "platform/fs.h"
#include "platform/local_file.h"
#include "resources/payloads.h"

namespace quarn {
namespace {

using test::MakeDrive;
using test::RegisterOnly;

// The layer restarts with no environment drive and a device folder that does not exist, so only
// the drives added below can appear.
TEST(DeviceList, DuplicatesRefusedAndEmulatedDrivesOutliveTheRescanHandles) {
    cdcShutdown();
    unsetenv("QUARN_EMULATED_DRIVE");
    cdcSetDeviceDirectory("/nonexistent-quarn-devices");
    cdcInitialize();
    EmulatedDriveModel a, b;
    b.product = "second drive";
    auto first = std::make_shared<EmulatedDrive>(a);
    EXPECT_TRUE(cdcAddEmulatedDrive(first));
    // Same vendor and product, other case: the same model, listed once.
    EmulatedDriveModel same = a;
    same.vendor = "quarn";
    same.product = "emulated mmc";
    // Only the letter case differs from drive a, so this add is refused, while drive b, with
    // another product, is accepted.
    EXPECT_FALSE(cdcAddEmulatedDrive(std::make_shared<EmulatedDrive>(same)));
    EXPECT_TRUE(cdcAddEmulatedDrive(std::make_shared<EmulatedDrive>(b)));

    std::vector<CDC_CDROM_INFO> list;
    ASSERT_TRUE(cdcGetDeviceList(list));
    ASSERT_EQ(list.size(), 2u);
    // The identification is an 8-character vendor field followed by a 16-character product field,
    // both space-padded.
    EXPECT_STREQ(list[0].identification, "QUARN   EMULATED MMC    ");
    EXPECT_EQ(list[0].maxTransfer, 0x10000u);
    EXPECT_EQ(list[0].handle->access, CDC_ACCESS_EMULATED);
    EXPECT_EQ(list[0].handle->target, first);
    // Closing the rescanned device handles leaves the emulated drives listed; only cdcShutdown
    // empties the list.
    cdcCloseDriveLetterDevices();
    cdcGetDeviceList(list);
    EXPECT_EQ(list.size(), 2u);
    cdcShutdown();
    cdcGetDeviceList(list);
    EXPECT_TRUE(list.empty());
}

TEST(DeviceList, RescanListsNodesThatAreNoDrivesAsUnknownAndClosesThemAgain) {
    test::TempDir dir;
    // Regular files named like drive nodes: they open, but SG_IO fails on them.
    test::WriteFile(dir / "sr0", "x");
    test::WriteFile(dir / "sr1", "x");
    test::WriteFile(dir / "srx", "x");   // not a drive name
    cdcShutdown();
    unsetenv("QUARN_EMULATED_DRIVE");
    // The device folder now points at the temporary folder, where sr0 and sr1 match the drive-node
    // naming and srx does not.
    cdcSetDeviceDirectory(dir.path());
    cdcInitialize();
    std::vector<CDC_CDROM_INFO> list;
    cdcGetDeviceList(list);
    // Both answer "Unknown CD-ROM Driver"; the second is taken for the same model.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_STREQ(list[0].identification, "Unknown CD-ROM Driver");
    EXPECT_EQ(list[0].path, dir / "sr0");
    // The node was opened for pass-through and holds a real descriptor, yet a command on it still
    // fails.
    EXPECT_EQ(list[0].handle->access, CDC_ACCESS_PASSTHROUGH);
    EXPECT_GE(list[0].handle->device, 0);
    int ready = 0;
    EXPECT_FALSE(cdcTestUnitReady(list[0].handle, ready));
    // Unlike emulated drives, nodes found by the rescan are closed and dropped here.
    cdcCloseDriveLetterDevices();
    cdcGetDeviceList(list);
    EXPECT_TRUE(list.empty());
    // The default folder is restored so that later tests scan /dev again.
    cdcSetDeviceDirectory("/dev");
    cdcShutdown();
}

TEST(DeviceList, TheEnvironmentNamesAnEmulatedDrive) {
    test::TempDir dir;
    test::WriteFile(dir / "disc.iso", test::MinimalIso(40));
    cdcSetDeviceDirectory("/nonexistent-quarn-devices");
    // The value "cdrom:" followed by an image path makes cdcInitialize register an emulated drive,
    // listed under "emulated:" plus that path.
    setenv("QUARN_EMULATED_DRIVE", ("cdrom:" + (dir / "disc.iso")).c_str(), 1);
    cdcInitialize();
    // The environment drive survives the closing of the rescanned handles.
    cdcCloseDriveLetterDevices();
    std::vector<CDC_CDROM_INFO> list;
    cdcGetDeviceList(list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].path, "emulated:" + (dir / "disc.iso"));
    int ready = 0;
    ASSERT_TRUE(cdcTestUnitReady(list[0].handle, ready));
    EXPECT_EQ(ready, 1);
    setenv("QUARN_EMULATED_DRIVE", "floppy:/x", 1);   // unknown kind: no drive, a message
    // After reinitialising with the unknown value the list is empty; the earlier emulated drive is
    // not kept.
    cdcInitialize();
    cdcGetDeviceList(list);
    EXPECT_TRUE(list.empty());
    // The variable is removed so that later tests start without it.
    unsetenv("QUARN_EMULATED_DRIVE");
    cdcShutdown();
}

TEST(DeviceCommands, FailWhileTheLayerIsNotStarted) {
    test::TempDir dir;
    test::WriteFile(dir / "disc.iso", test::MinimalIso(40));
    auto drive = MakeDrive(EmulatedMedium::CdRom, dir / "disc.iso");
    CDC_HANDLE1* h = RegisterOnly(drive);
    // After shutdown, a handle built by hand points at the same live drive, so only the stopped
    // layer can make the commands below fail.
    cdcShutdown();
    CDC_HANDLE1 handle;
    handle.access = CDC_ACCESS_EMULATED;
    handle.target = drive;
    int ready = 0;
    CDC_DISC_INFO info;
    CDC_CAPABILITIES caps;
    uint8_t first = 1, last = 0;
    std::vector<CDC_TOC_DESC> toc;
    EXPECT_FALSE(cdcTestUnitReady(&handle, ready));
    EXPECT_FALSE(cdcReadDiscInfo(&handle, info));
    EXPECT_FALSE(cdcGetCapabilities(&handle, caps));
    EXPECT_FALSE(cdcReadToc(&handle, first, last, toc));
    (void)h;
}

TEST(DeviceCommands, InquiryAndTestUnitReadyWithAndWithoutMedium) {
    // A drive model with no medium and no image file.
    auto drive = MakeDrive(EmulatedMedium::None, "");
    CDC_HANDLE1* h = RegisterOnly(drive);
    char ident[64];
    uint8_t type = 0;
    ASSERT_TRUE(cdcInquiry(h, ident, &type));
    // Type 5 is the peripheral device type of a CD/DVD device.
    EXPECT_EQ(type, 5);
    EXPECT_STREQ(ident, "QUARN   EMULATED MMC    ");
    // ready starts at 7, so the check proves that the call wrote 0 rather than leaving the value
    // untouched.
    int ready = 7;
    ASSERT_TRUE(cdcTestUnitReady(h, ready));   // sense 2/3Ah: no medium, but an answer
    EXPECT_EQ(ready, 0);
    CDC_DISC_INFO info;
    EXPECT_FALSE(cdcReadDiscInfo(h, info));
    // Any other sense key is a failure of the command.
    drive->FailCommand(0x00, 0, 6, 0x28);
    EXPECT_FALSE(cdcTestUnitReady(h, ready));
    EXPECT_EQ(ready, 0);
}

// A CD-R with two sessions: a data track, an audio track, then a data track in session 2.
TEST(DeviceCommands, TableOfContentsInBothFormsSessionsAndDiscInformation) {
    test::TempDir dir;
    test::WriteFile(dir / "disc.img", std::string(2048 * 10, 'a'));
    // The .disc file beside the image gives the medium, the disc status and last session state,
    // and one line per track with its session, kind, start and length. The image itself holds only
    // ten blocks.
    test::WriteFile(dir / "disc.img.disc",
                    "medium cdr\nstatus 1 3\ntrack 1 data 0 1000\ntrack 1 audio 1150 300\ntrack 2 data 12850 500\n");
    auto drive = MakeDrive(EmulatedMedium::CdR, dir / "disc.img");
    CDC_HANDLE1* h = RegisterOnly(drive);
    uint8_t first = 1, last = 0;
    std::vector<CDC_TOC_DESC> toc;
    uint32_t leadOut = 0;
    ASSERT_TRUE(cdcReadToc(h, first, last, toc, &leadOut));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(last, 3);
    // The lead-out follows the last track: 12850 + 500 = 13350.
    EXPECT_EQ(leadOut, 13350u);
    ASSERT_EQ(toc.size(), 3u);
    // Bit 2 of control marks data tracks: it is set for tracks 1 and 3 and clear for the audio
    // track.
    EXPECT_EQ(toc[0].control & 4, 4);
    EXPECT_EQ(toc[1].control & 4, 0);
    EXPECT_EQ(toc[1].lba, 1150u);
    EXPECT_EQ(toc[2].lba, 12850u);
    // 12850 + 150 = 13000 frames = 02:53:25
    EXPECT_EQ(toc[2].minute, 2);
    EXPECT_EQ(toc[2].second, 53);
    EXPECT_EQ(toc[2].frame, 25);

    // Session information comes back as a raw 12-byte answer.
    std::vector<uint8_t> session = cdcReadSessionInfo(h, 1);
    ASSERT_EQ(session.size(), 12u);
    EXPECT_EQ(session[3], 2);    // last complete session
    EXPECT_EQ(session[6], 3);    // its first track
    EXPECT_EQ(GetBe32(session, 8), 12850u);

    CDC_DISC_INFO info;
    ASSERT_TRUE(cdcReadDiscInfo(h, info));
    EXPECT_EQ(info.discStatus, 1);
    EXPECT_EQ(info.lastSessionState, 3);
    EXPECT_EQ(info.erasable, 0);
    EXPECT_EQ(info.sessions, 3);          // two complete, one empty to come
    // 80-minute disc: last possible lead-out 79:59:74
    EXPECT_EQ(info.leadOutM, 79);
    EXPECT_EQ(info.leadOutS, 59);
    EXPECT_EQ(info.leadOutF, 74);
}

TEST(DeviceCommands, DiscStatesOfTheMedia) {
    test::TempDir dir;
    test::WriteFile(dir / "pressed.iso", test::MinimalIso(40));
    test::WriteFile(dir / "rw.img", test::MinimalIso(40));
    // blank-r.img and blank-dvd.img are never written, so those media start blank (status 0); the
    // written CD-RW reports status 1 and the pressed CD-ROM status 2.
    struct Case {
        EmulatedMedium kind;
        std::string file;
        uint8_t status, session, erasable;
        uint16_t profile;
        bool leadOutZero;
    };
    const Case cases[] = {
        {EmulatedMedium::CdR, dir / "blank-r.img", 0, 0, 0, kProfileCdR, false},
        {EmulatedMedium::CdRw, dir / "rw.img", 1, 3, 1, kProfileCdRw, false},
        {EmulatedMedium::CdRom, dir / "pressed.iso", 2, 3, 0, kProfileCdRom, false},
        {EmulatedMedium::DvdPlusRw, dir / "blank-dvd.img", 0, 0, 1, kProfileDvdPlusRw, true},
    };
    for (const auto& c : cases) {
        auto drive = MakeDrive(c.kind, c.file);
        CDC_HANDLE1* h = RegisterOnly(drive);
        CDC_DISC_INFO info;
        ASSERT_TRUE(cdcReadDiscInfo(h, info)) << c.file;
        EXPECT_EQ(info.discStatus, c.status) << c.file;
        EXPECT_EQ(info.lastSessionState, c.session) << c.file;
        EXPECT_EQ(info.erasable, c.erasable) << c.file;
        // Only the blank DVD+RW reports an all-zero lead-out; every CD medium here reports a last
        // possible lead-out.
        EXPECT_EQ(info.leadOutM == 0 && info.leadOutS == 0 && info.leadOutF == 0, c.leadOutZero) << c.file;
        std::vector<CDC_DEVICE_PROFILE> profiles;
        uint16_t current = 0;
        ASSERT_TRUE(cdcGetConfiguration(h, profiles, current));
        EXPECT_EQ(current, c.profile) << c.file;
        // Exactly one profile in the list may be flagged current, and it must equal the current
        // profile from the header.
        size_t flagged = 0;
        for (const auto& p : profiles)
            if (p.current) {
                ++flagged;
                EXPECT_EQ(p.profile, c.profile);
            }
        EXPECT_EQ(flagged, 1u) << c.file;
    }
}

TEST(DeviceCommands, CapabilitiesSpeedsFormatCapacitiesAndPerformance) {
    test::TempDir dir;
    // The DVD+RW model with an image path that is never written.
    auto drive = MakeDrive(EmulatedMedium::DvdPlusRw, dir / "dvd.img");
    CDC_HANDLE1* h = RegisterOnly(drive);
    CDC_CAPABILITIES caps;
    std::vector<CDC_WRITE_SPEED_DESC> speeds;
    ASSERT_TRUE(cdcGetCapabilitiesAndSpeeds(h, caps, speeds));
    EXPECT_EQ(caps.writeCdr, 1);
    EXPECT_EQ(caps.writeCdrw, 1);
    EXPECT_EQ(caps.testWrite, 1);
    EXPECT_EQ(caps.readDvdRom, 1);
    EXPECT_EQ(caps.maxWriteSpeed, 7056);
    // Six write speeds, from 7056 down to 706.
    ASSERT_EQ(speeds.size(), 6u);
    EXPECT_EQ(speeds[0].speed, 7056);
    EXPECT_EQ(speeds[5].speed, 706);
    CDC_CAPABILITIES shortCaps;
    // The short call reads the page without the DVD bits, so readDvdRom reads 0 here although the
    // full call reported 1.
    ASSERT_TRUE(cdcGetCapabilities(h, shortCaps));
    EXPECT_EQ(shortCaps.readDvdRom, 0);

    std::vector<CDC_FORMAT_CAPACITY_DESCRIPTOR> formats;
    ASSERT_TRUE(cdcReadFormatCapacities(h, formats));
    ASSERT_EQ(formats.size(), 2u);
    EXPECT_EQ(formats[0].descriptorType, 1);
    EXPECT_EQ(formats[1].formatType, 0x26);
    // The second format descriptor, type 0x26, spans the drive's whole capacity, and the
    // performance end LBA below is its last block.
    EXPECT_EQ(formats[1].blocks, drive->Capacity());

    CDC_WRITE_PERFORMANCE perf;
    ASSERT_TRUE(cdcGetPerformance(h, perf));
    EXPECT_EQ(perf.writeSpeed, 7056u);
    EXPECT_EQ(perf.endLba, drive->Capacity() - 1);
    CDC_STREAMING_DESC stream;
    stream.writeSize = 2822;
    stream.writeTime = 1000;
    // SET STREAMING with writeSize 2822 over writeTime 1000 sets the drive's write speed to 2822,
    // and SET SPEED then changes it to 1411.
    ASSERT_TRUE(cdcSetStreaming(h, stream));
    EXPECT_EQ(drive->CurrentWriteSpeed(), 2822);
    ASSERT_TRUE(cdcSetSpeed(h, 0xFFFF, 1411));
    EXPECT_EQ(drive->CurrentWriteSpeed(), 1411);
}

TEST(DeviceCommands, ReadsWritesAndReadErrors) {
    test::TempDir dir;
    std::string image = test::MinimalIso(64);
    test::WriteFile(dir / "disc.iso", image);
    auto drive = MakeDrive(EmulatedMedium::CdRom, dir / "disc.iso");
    CDC_HANDLE1* h = RegisterOnly(drive);
    std::vector<uint8_t> buffer(3 * 2048 + 100);
    // Asks min(count, buffer / 2048) blocks.
    ASSERT_TRUE(cdcReadSectors(h, 10, 50, buffer.data(), static_cast<uint32_t>(buffer.size())));
    EXPECT_EQ(std::memcmp(buffer.data(), &image[10 * 2048], 3 * 2048), 0);
    // 6244 / 2048 rounds down to 3, and the logged command carries 3 in byte 8, not the 50 blocks
    // asked for.
    EXPECT_EQ(drive->Log().back().cdb[8], 3);
    // With block 11 failing, a read of blocks 10-12 fails as a whole, while block 12 alone still
    // reads.
    drive->InjectReadError(11);
    EXPECT_FALSE(cdcReadSectors(h, 10, 3, buffer.data(), static_cast<uint32_t>(buffer.size())));
    EXPECT_TRUE(cdcReadSectors(h, 12, 1, buffer.data(), 2048));
    // The 64-block image holds blocks 0-63.
    EXPECT_FALSE(cdcReadSectors(h, 64, 1, buffer.data(), 2048)) << "past the lead-out";
    EXPECT_FALSE(cdcReadSectors(h, 0, 1, buffer.data(), 100)) << "buffer holds no block";
    // Writing and blanking both fail on the pressed CD-ROM.
    EXPECT_FALSE(cdcWriteSectors(h, 0, 1, buffer.data(), 2048)) << "pressed disc";
    EXPECT_FALSE(cdcBlank(h, false));
    // true ejects, so the unit reports not ready; false loads, and the unit is ready again.
    ASSERT_TRUE(cdcLoadEject(h, true));
    int ready = 1;
    ASSERT_TRUE(cdcTestUnitReady(h, ready));
    EXPECT_EQ(ready, 0);
    ASSERT_TRUE(cdcLoadEject(h, false));
    ASSERT_TRUE(cdcTestUnitReady(h, ready));
    EXPECT_EQ(ready, 1);
}

// Every request that carries an allocation length asks for exactly the buffer it brings, and a
// drive answer that lies about its lengths makes the operation fail cleanly.
TEST(DeviceCommands, AllocationLengthsMatchTheBuffers) {
    test::TempDir dir;
    auto drive = MakeDrive(EmulatedMedium::DvdPlusRw, dir / "dvd.img");
    CDC_HANDLE1* h = RegisterOnly(drive);
    char ident[64];
    CDC_DISC_INFO info;
    CDC_CAPABILITIES caps;
    std::vector<CDC_WRITE_SPEED_DESC> speeds;
    std::vector<CDC_FORMAT_CAPACITY_DESCRIPTOR> formats;
    std::vector<CDC_DEVICE_PROFILE> profiles;
    uint16_t current = 0;
    CDC_WRITE_PERFORMANCE perf;
    uint8_t first = 1, last = 0;
    std::vector<CDC_TOC_DESC> toc;
    // The log is cleared so that it holds only the commands of the calls below.
    drive->ClearLog();
    cdcInquiry(h, ident);
    cdcReadDiscInfo(h, info);
    cdcGetCapabilitiesAndSpeeds(h, caps, speeds);
    cdcReadFormatCapacities(h, formats);
    cdcGetConfiguration(h, profiles, current);
    cdcGetPerformance(h, perf);
    cdcReadToc(h, first, last, toc);
    cdcReadSessionInfo(h, 1);
    std::vector<EmulatedCommand> dataCommands = drive->Log();
    // There are eight calls, each issuing at least one command.
    EXPECT_GE(dataCommands.size(), 8u);   // a blank disc has no table of contents: one TOC pass
    for (const auto& c : dataCommands) {
        EXPECT_EQ(c.timeout, kCdcTimeout);
        uint32_t allocation = 0;
        switch (c.cdb[0]) {
        // INQUIRY keeps its allocation length in bytes 3-4. GET PERFORMANCE gives a descriptor
        // count in bytes 8-9, so its length is an 8-byte header plus 16 bytes per descriptor. The
        // other commands keep the length in bytes 7-8.
        case 0x12: allocation = static_cast<uint32_t>(c.cdb[3] << 8 | c.cdb[4]); break;
        case 0xAC: allocation = 8 + 16 * static_cast<uint32_t>(c.cdb[8] << 8 | c.cdb[9]); break;
        default: allocation = static_cast<uint32_t>(c.cdb[7] << 8 | c.cdb[8]); break;
        }
        // A request asking for more or less than its buffer shows up here as a mismatch with the
        // data length the drive received.
        EXPECT_EQ(allocation, c.dataLength) << "opcode " << std::hex << int(c.cdb[0]);
    }
    // Every command, with or without data, carries the time-out.
    drive->ClearLog();
    int ready = 0;
    cdcTestUnitReady(h, ready);
    cdcRezero(h);
    cdcSyncCache(h);
    cdcSetSpeed(h, 0xFFFF, 0xFFFF);
    cdcLoadEject(h, false);
    cdcBlank(h, false);
    cdcCloseTrackSession(h, false, false, true);
    for (const auto& c : drive->Log()) EXPECT_EQ(c.timeout, kCdcTimeout) << "opcode " << std::hex << int(c.cdb[0]);
    // Seven calls, one logged command each.
    EXPECT_EQ(drive->Log().size(), 7u);

}

TEST(DeviceCommands, LyingAnswersFailCleanly) {
    test::TempDir dir;
    test::WriteFile(dir / "disc.iso", test::MinimalIso(40));
    auto drive = MakeDrive(EmulatedMedium::CdRom, dir / "disc.iso");
    CDC_HANDLE1* h = RegisterOnly(drive);

    CDC_DISC_INFO info;
    // OverrideAnswer replaces the drive's answer to one opcode. Here 0x51 gets 34 zero bytes,
    // whose length field is 0.
    drive->OverrideAnswer(0x51, std::vector<uint8_t>(34, 0));   // disc information of length 0
    EXPECT_FALSE(cdcReadDiscInfo(h, info));

    std::vector<uint8_t> page(8 + 22, 0);
    PutBe16(page.data(), 28);
    // 0x200 descriptor bytes put the page beyond the 30 bytes returned, even though the page code
    // 0x2A sits at offset 8.
    PutBe16(&page[6], 0x0200);   // block descriptors past the buffer
    page[8] = 0x2A;
    drive->OverrideAnswer(0x5A, page);
    CDC_CAPABILITIES caps;
    EXPECT_FALSE(cdcGetCapabilities(h, caps));

    std::vector<uint8_t> config(16, 0);
    // The length claims nearly 4 GB, and bytes 12-15 hold the single descriptor, profile 0x0008.
    PutBe32(config.data(), 0xFFFFFFF0);
    config[11] = 0xFC;           // 63 profile descriptors, room for one
    config[12] = 0;
    config[13] = 0x08;
    drive->OverrideAnswer(0x46, config);
    std::vector<CDC_DEVICE_PROFILE> profiles;
    uint16_t current = 0;
    ASSERT_TRUE(cdcGetConfiguration(h, profiles, current));
    EXPECT_EQ(profiles.size(), 1u);

    // Length 0xFFFF, first track 1, last track 99, then one descriptor: ADR 1 with control 4
    // (0x14), track 1, LBA 0.
    std::vector<uint8_t> toc = {0xFF, 0xFF, 1, 99, 0, 0x14, 1, 0, 0, 0, 0, 0};
    drive->OverrideAnswer(0x43, toc);   // 99 tracks claimed, one returned
    uint8_t first = 1, last = 0;
    std::vector<CDC_TOC_DESC> list;
    ASSERT_TRUE(cdcReadToc(h, first, last, list));
    EXPECT_EQ(list.size(), 1u);
}

}  // namespace
}  // namespace quarn

namespace quarn {
namespace {

TEST(DriverResource, PayloadsAreWrittenByteForByte) {
    test::TempDir dir;
    for (int id : {140, 141}) {
        // Payloads 140 and 141 must exist, and each extracted file must read back equal to the
        // bytes FindPayload returns.
        std::span<const uint8_t> payload = FindPayload(id);
        ASSERT_FALSE(payload.empty()) << id;
        std::string path = dir / ("payload" + std::to_string(id));
        ASSERT_TRUE(cdcExtractDriverResource(path, id));
        EXPECT_EQ(test::ReadFile(path), std::string(payload.begin(), payload.end()));
    }
    // Id 132 fails and leaves no file behind.
    EXPECT_FALSE(cdcExtractDriverResource(dir / "none", 132)) << "no kernel driver is carried on Linux";
    EXPECT_FALSE(PathExists(dir / "none"));
    // A target inside folders that do not exist fails.
    EXPECT_FALSE(cdcExtractDriverResource(dir / "no/such/folder/x", 140));
}

// A drive node the user may not open is listed with a message saying why (as root this is
// tried in a child that has given its privileges up).
TEST(DeviceList, ADriveWithoutPermissionIsListedWithAMessage) {
    test::TempDir dir;
    test::WriteFile(dir / "sr0", "x");
    // Mode 0 on the node makes opening it fail for a process without privileges, and the folder
    // stays 0755 so the child can still list it.
    ASSERT_EQ(chmod((dir / "sr0").c_str(), 0), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    pid_t pid = fork();
    if (pid == 0) {
        // A root child first drops to user and group 65534, since root would open the node
        // regardless of its mode. Exit code 2 marks a failed drop.
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
        cdcShutdown();
        unsetenv("QUARN_EMULATED_DRIVE");
        cdcSetDeviceDirectory(dir.path());
        cdcInitialize();
        std::vector<CDC_CDROM_INFO> list;
        cdcGetDeviceList(list);
        // The identification holds the node path followed by the reason, cut to 63 characters, and
        // the handle carries no descriptor.
        bool ok = list.size() == 1 && std::string(list[0].identification) == (dir / "sr0: no permission (join group cdrom)").substr(0, 63) &&
                  list[0].handle->device == -1;
        int ready = 0;
        ok = ok && !cdcTestUnitReady(list[0].handle, ready);
        // _exit ends the child without running the test framework's exit handling, and the verdict
        // travels back in the exit status.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    // The parent waits for the child and requires a normal exit with status 0.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace quarn
