// Test boot in a virtual PC: the QEMU command line of each mode (built without starting QEMU),
// what is missing when QEMU or OVMF is not installed, qiso -boot-test driving a stand-in QEMU
// that records its arguments, and the command lines booting a hybrid image for real (the
// firmware and the boot loader write to the serial port; no display).
#include "boot/vm_boot.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quarn::boot {
namespace {

using test::TempDir;

bool Has(const std::vector<std::string>& argv, const std::vector<std::string>& run) {
    return std::search(argv.begin(), argv.end(), run.begin(), run.end()) != argv.end();
}

// The file's bytes, "" when it does not exist (yet).
std::string ReadIfAny(const std::string& path) {
    try {
        return test::ReadFile(path);
    } catch (const std::exception&) {
        return {};
    }
}

std::string Joined(const std::vector<std::string>& argv) {
    std::string s;
    for (const std::string& a : argv) s += a + " ";
    return s;
}

TEST(VmBoot, ModeNames) {
    for (VmBootMode mode : kVmBootModes) {
        VmBootMode parsed{};
        ASSERT_TRUE(ParseVmBootMode(VmBootModeName(mode), parsed));
        EXPECT_EQ(parsed, mode);
    }
    VmBootMode parsed{};
    for (const char* bad : {"", "cd", "CD-BIOS", "usb-bios ", "floppy"}) EXPECT_FALSE(ParseVmBootMode(bad, parsed)) << bad;
}

TEST(VmBoot, CommandLineOfEachMode) {
    VmEnvironment env{"/usr/bin/qemu-system-x86_64", "/fw/OVMF.fd", false, false};
    struct Case {
        VmBootMode mode;
        std::vector<std::vector<std::string>> present;
        std::vector<std::string> absent;
    };
    const std::string cd = "file=/img/a,,b.iso,format=raw,media=cdrom,readonly=on,if=ide,index=2";
    const std::string stick = "file=/img/a,,b.iso,format=raw,if=none,id=stick";
    const Case cases[] = {
        {VmBootMode::kCdBios, {{"-drive", cd}, {"-boot", "order=d"}}, {"-bios", "usb-storage,bus=xhci.0,drive=stick,bootindex=0"}},
        {VmBootMode::kCdUefi, {{"-drive", cd}, {"-bios", "/fw/OVMF.fd"}}, {"usb-storage,bus=xhci.0,drive=stick,bootindex=0"}},
        {VmBootMode::kUsbBios,
         {{"-drive", stick, "-device", "qemu-xhci,id=xhci", "-device", "usb-storage,bus=xhci.0,drive=stick,bootindex=0"}},
         {"-bios", cd}},
        {VmBootMode::kUsbUefi, {{"-drive", stick}, {"-bios", "/fw/OVMF.fd"}}, {cd}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(VmBootModeName(k.mode));
        const std::vector<std::string> argv = VmCommandLine(env, k.mode, "/img/a,b.iso");
        ASSERT_FALSE(argv.empty());
        EXPECT_EQ(argv[0], env.qemu);
        // Never the image itself written, never a network, emulated without KVM.
        EXPECT_TRUE(Has(argv, {"-snapshot"})) << Joined(argv);
        EXPECT_TRUE(Has(argv, {"-nic", "none"})) << Joined(argv);
        EXPECT_TRUE(Has(argv, {"-accel", "tcg"})) << Joined(argv);
        EXPECT_TRUE(Has(argv, {"-name", "QuarnISO test boot: a,b.iso"})) << Joined(argv);
        EXPECT_FALSE(Has(argv, {"-display"}));
        for (const auto& run : k.present) EXPECT_TRUE(Has(argv, run)) << Joined(argv);
        for (const std::string& word : k.absent) EXPECT_FALSE(Has(argv, {word})) << Joined(argv);
    }
    // KVM, a code-only firmware image on a read-only flash drive, a display and more memory.
    env.kvm = true;
    env.firmware = "/fw/OVMF_CODE_4M.fd";
    env.firmwareIsPflash = true;
    const std::vector<std::string> argv =
        VmCommandLine(env, VmBootMode::kUsbUefi, "/i.iso", VmOptions{2048, "none", "Title"});
    EXPECT_TRUE(Has(argv, {"-accel", "kvm"}));
    EXPECT_TRUE(Has(argv, {"-drive", "if=pflash,format=raw,readonly=on,file=/fw/OVMF_CODE_4M.fd"})) << Joined(argv);
    EXPECT_FALSE(Has(argv, {"-bios"}));
    EXPECT_TRUE(Has(argv, {"-display", "none"}));
    EXPECT_TRUE(Has(argv, {"-m", "2048"}));
    EXPECT_TRUE(Has(argv, {"-name", "Title"}));
}

TEST(VmBoot, MissingPackageOfEachMode) {
    struct Case {
        bool qemu, firmware;
        VmBootMode mode;
        const char* missing;
    };
    const Case cases[] = {
        {true, true, VmBootMode::kUsbUefi, ""},          {true, false, VmBootMode::kCdBios, ""},
        {true, false, VmBootMode::kUsbBios, ""},         {true, false, VmBootMode::kCdUefi, "ovmf"},
        {true, false, VmBootMode::kUsbUefi, "ovmf"},     {false, true, VmBootMode::kCdBios, "qemu-system-x86"},
        {false, false, VmBootMode::kUsbUefi, "qemu-system-x86"},
    };
    for (const Case& k : cases) {
        VmEnvironment env;
        if (k.qemu) env.qemu = "/q";
        if (k.firmware) env.firmware = "/f";
        EXPECT_EQ(MissingVmPackage(env, k.mode), k.missing) << VmBootModeName(k.mode) << k.qemu << k.firmware;
    }
}

// A fixture image: ISOLINUX (talking on the serial port too) and an EFI partition whose
// startup script the firmware's shell runs, as xorriso's isohybrid GPT.
class VmImage : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string sh =
            "cd '" + dir.path() +
            "' && mkdir -p tree/isolinux tree/EFI && cp /usr/lib/ISOLINUX/isolinux.bin "
            "/usr/lib/syslinux/modules/bios/ldlinux.c32 tree/isolinux/ && "
            "printf 'SERIAL 0 115200\\nSAY QUARN-VM-BIOS\\nPROMPT 1\\nTIMEOUT 0\\n' > tree/isolinux/isolinux.cfg && "
            "printf 'echo QUARN-VM-UEFI\\r\\n' > startup.nsh && mkfs.fat -C tree/EFI/efi.img 1440 >/dev/null && "
            "mcopy -i tree/EFI/efi.img startup.nsh ::/ && "
            "xorriso -as mkisofs -quiet -o img.iso -R -isohybrid-mbr /usr/lib/ISOLINUX/isohdpfx.bin "
            "-c isolinux/boot.cat -b isolinux/isolinux.bin -no-emul-boot -boot-load-size 4 -boot-info-table "
            "-eltorito-alt-boot -e EFI/efi.img -no-emul-boot -isohybrid-gpt-basdat tree 2>/dev/null";
        const test::RunResult r = test::Shell(sh);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        image = dir / "img.iso";
    }
    TempDir dir;
    std::string image;
};

// qiso -boot-test runs the command line built here (a stand-in QEMU records it), leaves the
// image as it was, and refuses what it cannot do with a message naming the missing package.
TEST_F(VmImage, QisoBootTestRunsTheCommandLine) {
    const std::string fake = dir / "fake-qemu";
    test::WriteFile(fake, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n");
    ASSERT_EQ(::chmod(fake.c_str(), 0755), 0);
    const std::string before = test::ReadFile(image);
    const std::string qiso = test::ProgramPath("qiso");
    struct Case {
        std::string env;
        std::string args;
        int exitCode;
        const char* says;  // in the output
    };
    const Case cases[] = {
        {"QUARN_QEMU=" + fake + " QUARN_OVMF=/usr/share/ovmf/OVMF.fd", "-boot-test usb-uefi", 0, "usb-uefi"},
        {"QUARN_QEMU=" + fake, "-q -boot-test cd-bios", 0, ""},
        {"QUARN_QEMU=", "-boot-test cd-bios", 1, "needs the package qemu-system-x86"},
        {"QUARN_QEMU=" + fake + " QUARN_OVMF=", "-boot-test cd-uefi", 1, "needs the package ovmf"},
        {"QUARN_QEMU=" + fake + " QUARN_OVMF=", "-boot-test usb-bios", 0, "usb-bios"},
        {"QUARN_QEMU=" + fake, "-boot-test dvd", 1, "Unknown boot test mode dvd"},
        {"QUARN_QEMU=" + fake, "-boot-test", 1, "Uncompleted command -boot-test"},
        {"QUARN_QEMU=" + fake, "-boot-test cd-bios -a x", 1, "without other commands"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.env + " " + k.args);
        std::remove((fake + ".args").c_str());
        const test::RunResult r = test::Shell(k.env + " '" + qiso + "' '" + image + "' " + k.args + " 2>&1");
        EXPECT_EQ(r.exitCode, k.exitCode) << r.output;
        EXPECT_NE(r.output.find(k.says), std::string::npos) << r.output;
        const std::string recorded = ReadIfAny(fake + ".args");
        if (k.exitCode != 0) {
            EXPECT_TRUE(recorded.empty()) << "QEMU started";
            continue;
        }
        VmBootMode mode{};
        ASSERT_TRUE(ParseVmBootMode(k.args.substr(k.args.rfind(' ') + 1), mode));
        VmEnvironment env{fake, "/usr/share/ovmf/OVMF.fd", false, FindVmEnvironment().kvm};
        std::string expected;
        for (const std::string& a : VmCommandLine(env, mode, image)) expected += a + "\n";
        EXPECT_EQ(fake + "\n" + recorded, expected);
    }
    EXPECT_TRUE(test::ReadFile(image) == before) << "image changed";
    // A missing image file.
    const test::RunResult r = test::Shell("QUARN_QEMU=" + fake + " '" + qiso + "' '" + dir.path() + "/none.iso' -boot-test cd-bios 2>&1");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("Can't read"), std::string::npos) << r.output;
}

// Each mode's command line boots the hybrid image in QEMU (without a display): ISOLINUX's
// banner or the UEFI shell's script on the serial port. The image stays as it was.
TEST_F(VmImage, EachModeBoots) {
    VmEnvironment env = FindVmEnvironment();
    ASSERT_FALSE(env.qemu.empty()) << "qemu-system-x86_64 is missing (scripts/packages.txt installs it)";
    ASSERT_FALSE(env.firmware.empty()) << "OVMF is missing (scripts/packages.txt installs ovmf)";
    const std::string before = test::ReadFile(image);
    for (VmBootMode mode : kVmBootModes) {
        SCOPED_TRACE(VmBootModeName(mode));
        const std::string serial = dir / (std::string(VmBootModeName(mode)) + ".serial");
        std::vector<std::string> argv = VmCommandLine(env, mode, image, VmOptions{256, "none", ""});
        argv.insert(argv.end(), {"-serial", "file:" + serial, "-monitor", "none"});
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::vector<char*> raw;
            for (std::string& a : argv) raw.push_back(a.data());
            raw.push_back(nullptr);
            ::execv(raw[0], raw.data());
            ::_exit(127);
        }
        // ISOLINUX's banner (its SAY lines go to the screen only), the shell script's line.
        const std::string want = IsUefi(mode) ? "QUARN-VM-UEFI" : "H. Peter Anvin";
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        bool seen = false, ended = false;
        while (!seen && !ended && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            seen = ReadIfAny(serial).find(want) != std::string::npos;
            ended = ::waitpid(pid, nullptr, WNOHANG) == pid;
        }
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        EXPECT_TRUE(seen) << Joined(argv) << "\n" << ReadIfAny(serial).substr(0, 3000);
    }
    EXPECT_TRUE(test::ReadFile(image) == before) << "image changed";
}

}  // namespace
}  // namespace quarn::boot
