// The user's drive list: why a drive cannot be used (open errors, mount table), and the listing
// of the emulated drive and of a fake device folder.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include "optical/drive_list.h"
#include "optical_test_util.h"
#include "platform/fs.h"

using namespace quarn;
using namespace quarn::test;

namespace {

const char* kMounts =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/vda1 rw\n"
    "97 22 11:0 / /media/me/MY\\040DISC ro,nosuid shared:50 - iso9660 /dev/sr0 ro,uid=1000\n"
    "98 22 11:1 / /mnt/second ro master:3 - udf /dev/cdrom1 ro\n"
    "garbage line without fields\n"
    "99 22 11:2 / /mnt/short\n";

TEST(DriveAccess, VerdictForOpenErrorsAndMounts) {
    struct Case {
        const char* path;
        uint64_t rdev;
        int error;
        const char* mounts;
        DriveAccess access;
        const char* reasonPart;   // must appear in the reason ("" = reason empty)
    };
    const Case cases[] = {
        {"/dev/sr0", 0, 0, "", DriveAccess::Usable, ""},
        {"/dev/sr0", 0, EACCES, "", DriveAccess::NoPermission,
         "no permission to open /dev/sr0; add yourself to the cdrom group (sudo usermod -aG cdrom $USER) and log in again"},
        {"/dev/sr0", 0, EPERM, "", DriveAccess::NoPermission, "cdrom group"},
        {"/dev/sr3", 0, EBUSY, "", DriveAccess::Busy, "/dev/sr3 is held by another program; close that program first"},
        // Mounted, found by the source path: named with the decoded mount point, before the
        // open error that the mount itself causes.
        {"/dev/sr0", 0, EBUSY, kMounts, DriveAccess::Mounted,
         "a disc in /dev/sr0 is mounted at /media/me/MY DISC; unmount it first (umount '/media/me/MY DISC')"},
        // Found by the device number although the table names a link (/dev/cdrom1).
        {"/dev/sr1", makedev(11, 1), 0, kMounts, DriveAccess::Mounted, "mounted at /mnt/second"},
        // A line without the separator and its fields is no mount of 11:2.
        {"/dev/sr2", makedev(11, 2), 0, kMounts, DriveAccess::Usable, ""},
        {"/dev/sr4", makedev(11, 4), 0, kMounts, DriveAccess::Usable, ""},
        {"/dev/sr4", 0, ENXIO, kMounts, DriveAccess::Unreachable, "/dev/sr4 cannot be opened (No such device or address)"},
    };
    for (const auto& c : cases) {
        DriveAccessVerdict v = ClassifyDriveAccess(c.path, c.rdev, c.error, c.mounts);
        EXPECT_EQ(v.access, c.access) << c.path << " errno " << c.error;
        if (*c.reasonPart == 0)
            EXPECT_EQ(v.reason, "") << c.path;
        else
            EXPECT_NE(v.reason.find(c.reasonPart), std::string::npos) << v.reason;
    }
}

TEST(DriveAccess, MountPointEscapesAndFirstMatch) {
    EXPECT_EQ(FindMountPoint("1 0 11:0 / /a\\011b\\134c\\012 ro - iso9660 /dev/sr0 ro\n"
                             "2 0 11:0 / /later ro - iso9660 /dev/sr0 ro\n",
                             "/dev/sr0", 0),
              "/a\tb\\c\n");
    // A trailing backslash or a bad escape stays as it is.
    EXPECT_EQ(FindMountPoint("1 0 11:0 / /x\\9y\\ ro - iso9660 /dev/sr0 ro\n", "/dev/sr0", 0), "/x\\9y\\");
    EXPECT_EQ(FindMountPoint(kMounts, "/dev/sr9", makedev(11, 9)), "");
    EXPECT_EQ(FindMountPoint("", "/dev/sr0", makedev(11, 0)), "");
}

// A device folder with nodes the layer cannot take: a directory (cannot be opened as a drive)
// and a node named in the mount table. The emulated drive is listed like a real one.
TEST(DriveList, FakeDeviceFolderAndEmulatedDrive) {
    TempDir dir;
    std::string devices = dir / "dev";
    ASSERT_TRUE(MakeDirectory(devices));
    WriteFile(devices + "/sr0", "");            // opens, answers no INQUIRY, is mounted
    ASSERT_TRUE(MakeDirectory(devices + "/sr10"));
    ASSERT_TRUE(MakeDirectory(devices + "/sr2"));
    WriteFile(devices + "/srx", "");            // not a drive node name
    WriteFile(devices + "/sr", "");
    WriteFile(dir / "mountinfo", "30 22 0:99 / /media/fake\\040disc ro - iso9660 " + devices + "/sr0 ro\n");

    WriteFile(dir / "disc.iso", MinimalIso(40));
    auto drive = MakeDrive(EmulatedMedium::CdRom, dir / "disc.iso");
    RegisterOnly(drive);
    cdcSetDeviceDirectory(devices);
    SetMountTablePath(dir / "mountinfo");
    std::vector<DriveEntry> list = ListOpticalDrives();
    SetMountTablePath("/proc/self/mountinfo");
    cdcShutdown();
    cdcSetDeviceDirectory("/dev");

    ASSERT_EQ(list.size(), 4u);
    EXPECT_TRUE(list[0].emulated);
    EXPECT_TRUE(list[0].usable);
    EXPECT_EQ(list[0].path, "emulated:" + (dir / "disc.iso"));
    EXPECT_EQ(list[0].vendor, "QUARN");
    EXPECT_EQ(list[0].product, "EMULATED MMC");
    EXPECT_EQ(list[0].kind, DriveKind::DvdWriter);
    EXPECT_EQ(list[0].medium, "CD-ROM");
    EXPECT_NE(list[0].handle, nullptr);

    EXPECT_EQ(list[1].path, devices + "/sr0");
    EXPECT_FALSE(list[1].usable);
    EXPECT_EQ(list[1].verdict.access, DriveAccess::Mounted);
    EXPECT_EQ(list[1].verdict.mountPoint, "/media/fake disc");
    EXPECT_EQ(list[1].handle, nullptr);

    // The nodes the layer skipped follow in numeric order, each with its reason.
    EXPECT_EQ(list[2].path, devices + "/sr2");
    EXPECT_EQ(list[3].path, devices + "/sr10");
    for (size_t i : {2u, 3u}) {
        EXPECT_FALSE(list[i].usable);
        EXPECT_EQ(list[i].verdict.access, DriveAccess::Unreachable);
        EXPECT_NE(list[i].verdict.reason.find("cannot be opened (Is a directory)"), std::string::npos)
            << list[i].verdict.reason;
    }
}

TEST(DriveList, MediumDescriptions) {
    TempDir dir;
    struct Case {
        EmulatedMedium kind;
        const char* layout;   // the .disc file, "" for none
        std::string medium;
        const char* text;
    };
    std::string iso = MinimalIso(30);
    const Case cases[] = {
        {EmulatedMedium::CdR, "", "", "CD-R, blank"},
        {EmulatedMedium::CdR, "", iso, "CD-R, written, appendable"},
        {EmulatedMedium::CdRw, "medium cdrw\ncapacity 359849\nstatus 2 3\ntrack 1 data 0 30\n", iso,
         "CD-RW, written, closed"},
        {EmulatedMedium::DvdPlusRw, "", "", "DVD+RW, unformatted"},
        {EmulatedMedium::DvdPlusRw, "", iso, "DVD+RW, formatted"},
        {EmulatedMedium::None, "", "", "no disc"},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string medium = dir / ("m" + std::to_string(n++) + ".img");
        if (!c.medium.empty()) WriteFile(medium, c.medium);
        if (*c.layout) WriteFile(medium + ".disc", c.layout);
        auto drive = MakeDrive(c.kind, medium);
        CDC_HANDLE1* h = RegisterOnly(drive);
        EXPECT_EQ(DescribeMedium(h), c.text);
        cdcShutdown();
    }
}

}  // namespace
