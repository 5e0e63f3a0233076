// The CD loader (payload 140) booted in QEMU from El Torito no-emulation CDs made with xorriso.
// A stub in place of the menu program reports where and how it was started.
#include "support/qemu_guest.h"
#include "support/qemu_media.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

namespace quarn::test {
namespace {

// 12288 bytes, like the menu program: reports CS, the offset it runs at, DL and a text from its
// sixth block (so all six blocks were loaded).
std::string StubMenuSource() {
    return std::string(R"(
bits 16
org 0
start:
    call here
here:
    pop bx
    push cs
    pop ds
    mov cl, dl
    mov si, msg_cs
    call report_str
    mov ax, cs
    call report_hex16
    mov si, msg_ip
    call report_str
    mov ax, bx
    sub ax, here - start
    call report_hex16
    mov si, msg_dl
    call report_str
    mov al, cl
    call report_hex8
    mov si, tail
    call report_str
halt:
    hlt
    jmp halt
msg_cs: db "STUB CS=", 0
msg_ip: db " IP=", 0
msg_dl: db " DL=", 0
)") + kNasmReportRoutines + R"(
    times 12280 - ($ - $$) db 0
tail: db " TAIL", 10, 0
    times 12288 - ($ - $$) db 0
)";
}

// SeaBIOS gives a no-emulation CD the drive number E0h; the loader must hand it on unchanged.
constexpr const char* kStubStarted = "STUB CS=07C0 IP=0000 DL=E0 TAIL";

std::string BuildStub(const TempDir& dir) {
    std::string log;
    std::string bin = AssembleNasm(dir.path(), "stub", StubMenuSource(), {}, &log);
    EXPECT_FALSE(bin.empty()) << log;
    return bin.empty() ? std::string() : ReadFile(bin);
}

void MakeTree(const std::string& tree) {
    std::filesystem::create_directories(tree);
    std::filesystem::copy_file(PayloadPath("cdloader.bin"), tree + "/loader.bin");
}

TEST(PayloadLoader, FindsMenuInThirdBlockOfLargeRootAndStartsItAt07C0) {
    TempDir dir;
    std::string tree = dir / "cd";
    MakeTree(tree);
    WriteFile(tree + "/MBOOT.BIN", BuildStub(dir));
    // Names that sort before MBOOT.BIN push its record back; add them until it lies in the third
    // block of the root directory (how many fit in a block depends on xorriso's records).
    std::optional<IsoRootEntry> entry;
    for (int files = 0; files < 400; ++files) {
        char name[16];
        std::snprintf(name, sizeof name, "/F%03d.TXT", files);
        WriteFile(tree + name, "x");
        if (files < 20 || files % 4 != 0) continue;
        std::string log;
        ASSERT_TRUE(MakeNoEmulationCd(tree, "loader.bin", dir / "cd.iso", &log)) << log;
        entry = FindIsoRootEntry(dir / "cd.iso", "MBOOT.BIN");
        ASSERT_TRUE(entry.has_value());
        if (entry->rootBlock >= 2) break;
    }
    ASSERT_EQ(entry->rootBlock, 2u) << "fixture: MBOOT.BIN must lie in the third root block";

    QemuOptions options;
    options.cdrom = dir / "cd.iso";
    QemuGuest guest(options);
    ASSERT_TRUE(guest.Running()) << guest.Error();
    ASSERT_TRUE(guest.WaitForDebugLog(kStubStarted)) << guest.DebugLog() << "\n" << guest.Screen();
    EXPECT_NE(guest.Screen().find("QuarnISO multi-boot CD loader"), std::string::npos);
}

struct LoaderErrorCase {
    const char* name;
    // Changes the tree before the CD is made, or the ISO after it was made.
    void (*prepareTree)(const std::string& tree, const std::string& stub);
    void (*patchIso)(const std::string& iso);
    std::vector<std::string> xorrisoOptions;
    bool failingReads;  // every read of block 16 fails (QEMU blkdebug)
    const char* message;
};

void PutStub(const std::string& tree, const std::string& stub) { WriteFile(tree + "/MBOOT.BIN", stub); }
void NoMenu(const std::string& tree, const std::string&) { WriteFile(tree + "/OTHER.BIN", "x"); }

void PatchByte(const std::string& iso, std::streamoff offset, char value) {
    std::fstream f(iso, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(offset);
    f.put(value);
}
constexpr std::streamoff kBlock16 = 16 * 2048;
void BadType(const std::string& iso) { PatchByte(iso, kBlock16 + 0, 2); }
void BadIdentifier(const std::string& iso) { PatchByte(iso, kBlock16 + 3, 'X'); }
void BadVersion(const std::string& iso) { PatchByte(iso, kBlock16 + 6, 2); }

void PrintTo(const LoaderErrorCase& c, std::ostream* os) { *os << c.name; }

class PayloadLoaderError : public ::testing::TestWithParam<LoaderErrorCase> {};

// Each failure is reported on the screen, the menu program is not started, and the loader ends
// with "Error loading image: MBOOT.BIN"; a key then hands control back to the BIOS (INT 19h),
// which boots the CD again.
TEST_P(PayloadLoaderError, ReportsAndEnds) {
    const auto& c = GetParam();
    TempDir dir;
    std::string tree = dir / "cd";
    MakeTree(tree);
    c.prepareTree(tree, BuildStub(dir));
    std::string log;
    ASSERT_TRUE(MakeNoEmulationCd(tree, "loader.bin", dir / "cd.iso", &log, c.xorrisoOptions)) << log;
    if (c.patchIso) c.patchIso(dir / "cd.iso");

    QemuOptions options;
    if (c.failingReads) {
        // Block 16 is 512-byte sector 64.
        WriteFile(dir / "blkdebug.conf", "[inject-error]\nevent = \"read_aio\"\niotype = \"read\"\nerrno = \"5\"\n"
                                         "sector = \"64\"\n");
        options.extraArgs = {"-drive", "file=blkdebug:" + (dir / "blkdebug.conf") + ":" + (dir / "cd.iso") +
                                           ",format=raw,media=cdrom,if=ide,index=2,readonly=on"};
    } else {
        options.cdrom = dir / "cd.iso";
    }
    QemuGuest guest(options);
    ASSERT_TRUE(guest.Running()) << guest.Error();
    ASSERT_TRUE(guest.WaitForScreen("Error loading image: MBOOT.BIN")) << guest.Screen();
    std::string screen = guest.Screen();
    EXPECT_NE(screen.find(c.message), std::string::npos) << screen;
    EXPECT_LT(screen.find(c.message), screen.find("Error loading image: MBOOT.BIN")) << screen;
    EXPECT_EQ(guest.DebugLog().find("STUB"), std::string::npos);

    // The loader waits for a key, then INT 19h: the BIOS loads the boot image again.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(guest.BiosLog().find("Booting from DVD/CD", guest.BiosLog().find("Booting from DVD/CD") + 1),
              std::string::npos);
    ASSERT_TRUE(guest.SendKey("spc"));
    auto second = [&] {
        std::string bios = guest.BiosLog();
        size_t first = bios.find("Booting from DVD/CD");
        return first != std::string::npos && bios.find("Booting from DVD/CD", first + 1) != std::string::npos;
    };
    for (int i = 0; i < 100 && !second(); ++i) std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(second()) << guest.BiosLog();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PayloadLoaderError,
    ::testing::Values(
        LoaderErrorCase{"NoMenuFile", NoMenu, nullptr, {"-N"}, false, "QuarnISO multi-boot CD loader"},
        // Without -N the file is MBOOT.BIN;1: an identifier of 11 bytes is not the 9-byte name.
        LoaderErrorCase{"VersionSuffix", PutStub, nullptr, {}, false, "QuarnISO multi-boot CD loader"},
        LoaderErrorCase{"BadType", PutStub, BadType, {"-N"}, false, "Bad Volume Descriptor Type"},
        LoaderErrorCase{"BadIdentifier", PutStub, BadIdentifier, {"-N"}, false, "Bad Standard Identifier"},
        LoaderErrorCase{"BadVersion", PutStub, BadVersion, {"-N"}, false, "Bad Volume Descriptor Version"},
        LoaderErrorCase{"ReadError", PutStub, nullptr, {"-N"}, true, "INT13/42h Read error (AX="}),
    [](const auto& info) { return std::string(info.param.name); });

// The fixture of the VersionSuffix case really holds MBOOT.BIN;1 and no MBOOT.BIN.
TEST(PayloadLoader, XorrisoWithoutOmitVersionWritesVersionSuffix) {
    TempDir dir;
    MakeTree(dir / "cd");
    WriteFile(dir / "cd/MBOOT.BIN", "x");
    std::string log;
    ASSERT_TRUE(MakeNoEmulationCd(dir / "cd", "loader.bin", dir / "cd.iso", &log, {})) << log;
    EXPECT_TRUE(FindIsoRootEntry(dir / "cd.iso", "MBOOT.BIN;1").has_value());
    EXPECT_FALSE(FindIsoRootEntry(dir / "cd.iso", "MBOOT.BIN").has_value());
}

}  // namespace
}  // namespace quarn::test
