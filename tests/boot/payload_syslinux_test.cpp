// Boot code this project did not write, started by the boot menu program: SYSLINUX from a FAT
// floppy image emulated as drive A: (its boot sector and ldlinux read the FAT file system by
// CHS through INT 13h), and ISOLINUX as a raw no-emulation image, which finds itself on the CD
// through the boot information table that bootinfotable adds. Each prints the SAY line of its
// configuration file when it got that far.
#include "support/qemu_guest.h"
#include "support/qemu_media.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <string>

namespace quarn::test {
namespace {

constexpr const char* kLdlinux = "/usr/lib/syslinux/modules/bios/ldlinux.c32";
constexpr const char* kIsolinux = "/usr/lib/ISOLINUX/isolinux.bin";

std::string MustRun(const std::vector<std::string>& argv) {
    RunResult r = Run(argv, "", 120);
    EXPECT_EQ(r.exitCode, 0) << argv[0] << ": " << r.output;
    return r.output;
}

struct FloppyFormat {
    const char* kilobytes;
    const char* geometry;
};

void PrintTo(const FloppyFormat& f, std::ostream* os) { *os << f.kilobytes; }

class PayloadSyslinuxFloppy : public ::testing::TestWithParam<FloppyFormat> {};

TEST_P(PayloadSyslinuxFloppy, BootsFromTheEmulatedDriveA) {
    TempDir dir;
    std::string floppy = dir / "floppy.img";
    // mkfs.fat -C FILE KB; syslinux --install writes its boot sector and ldlinux.sys/.c32.
    MustRun({"mkfs.fat", "-C", floppy, GetParam().kilobytes});
    MustRun({"syslinux", "--install", floppy});
    WriteFile(dir / "syslinux.cfg", "SAY QUARN-FLOPPY-SYSLINUX-OK\nPROMPT 1\nTIMEOUT 0\n");
    MustRun({"mcopy", "-i", floppy, dir / "syslinux.cfg", "::/syslinux.cfg"});
    std::string log;
    std::string iso = MakeMultiBootCd(dir.path(), ScriptText({"cd mboot", "run 0.bin"}),
                                      {{"MBOOT/0.BIN", ReadFile(floppy)}}, &log);
    ASSERT_FALSE(iso.empty()) << log;

    QemuOptions options;
    options.cdrom = iso;
    QemuGuest guest(options);
    ASSERT_TRUE(guest.Running()) << guest.Error();
    ASSERT_TRUE(guest.WaitForScreen("QUARN-FLOPPY-SYSLINUX-OK", 30s)) << guest.Screen();
    std::string screen = guest.Screen();
    EXPECT_NE(screen.find(std::string("Emulating CHS ") + GetParam().geometry + "\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("SYSLINUX"), std::string::npos) << screen;
}

INSTANTIATE_TEST_SUITE_P(Formats, PayloadSyslinuxFloppy,
                         ::testing::Values(FloppyFormat{"1440", "80/2/18"}, FloppyFormat{"720", "80/2/9"}),
                         [](const auto& info) { return std::string(info.param.kilobytes) + "KB"; });

TEST(PayloadSyslinux, IsolinuxStartsAsRawImageWithBootInformationTable) {
    TempDir dir;
    std::string log;
    // Lower-case names: xorriso keeps them as Rock Ridge names, which ISOLINUX reads.
    std::string iso = MakeMultiBootCd(dir.path(), ScriptText({"cd mboot", "bootinfotable", "run 1.bin"}),
                                      {{"MBOOT/1.BIN", ReadFile(kIsolinux)},
                                       {"ldlinux.c32", ReadFile(kLdlinux)},
                                       {"isolinux.cfg", "SAY QUARN-CD-ISOLINUX-OK\nPROMPT 1\nTIMEOUT 0\n"}},
                                      &log);
    ASSERT_FALSE(iso.empty()) << log;
    QemuOptions options;
    options.cdrom = iso;
    QemuGuest guest(options);
    ASSERT_TRUE(guest.Running()) << guest.Error();
    ASSERT_TRUE(guest.WaitForScreen("QUARN-CD-ISOLINUX-OK", 30s)) << guest.Screen();
    EXPECT_NE(guest.Screen().find("No-Emulation type image (raw)\n"), std::string::npos) << guest.Screen();
}

}  // namespace
}  // namespace quarn::test
