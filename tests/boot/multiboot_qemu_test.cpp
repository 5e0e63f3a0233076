// A multi-boot CD end to end: a menu made through the API and stored as a file, applied with
// `qiso NEW.iso -mb menu.mbi`, booted in QEMU (SeaBIOS, no KVM). The test reads the text screen
// through the QEMU monitor, lets the menu time out, and presses item keys.
#include "boot/multiboot.h"
#include "support/qemu_guest.h"
#include "support/qemu_media.h"
#include "support/test_util.h"

#include <gtest/gtest.h>


using namespace quarn;
using namespace quarn::test;

namespace {

// A 1.44 MB floppy image whose boot sector prints "<name> DRIVE <dl>" and then the text it reads
// from the image's second sector through INT 13h ("SECTOR TWO OF <name>"), on the screen and on
// the debug port.
std::string MakeFloppy(const TempDir& dir, const std::string& file, const std::string& name) {
    const std::string source = R"(
bits 16
org 7C00h
start:
    cli
    xor ax, ax
    mov ds, ax
    mov es, ax
    mov ss, ax
    mov sp, 7C00h
    sti
    mov [drive], dl
    mov si, msg
    call report_str
    mov al, [drive]
    call report_hex8
    mov si, crlf
    call report_str
    mov ax, 0201h
    mov cx, 0002h
    xor dh, dh
    mov dl, [drive]
    mov bx, 8000h
    int 13h
    jc failed
    mov si, 8000h
    call report_str
    jmp halt
failed:
    mov si, msg_failed
    call report_str
halt:
    hlt
    jmp halt
drive: db 0
msg: db ")" + name + R"( DRIVE ", 0
crlf: db 13, 10, 0
msg_failed: db "READ FAILED", 13, 10, 0
)" + std::string(kNasmReportRoutines) + R"(
    times 510 - ($ - $$) db 0
    dw 0AA55h
)";
    std::string log;
    const std::string bin = AssembleNasm(dir.path(), file, source, {}, &log);
    EXPECT_FALSE(bin.empty()) << log;
    std::string image = ReadFile(bin);
    EXPECT_EQ(image.size(), 512u);
    image += "SECTOR TWO OF " + name + "\r\n";
    image.resize(1474560, '\0');
    const std::string path = dir / (file + ".img");
    WriteFile(path, image);
    return path;
}

// The pieces of a text between line breaks (n breaks give n + 1 pieces).
std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> pieces;
    size_t at = 0;
    for (;;) {
        size_t end = text.find('\n', at);
        pieces.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) return pieces;
        at = end + 1;
    }
}

TEST(MultiBootQemu, MenuTimeoutDefaultImageAndKeys) {
    TempDir t;
    QUARN_BOOT_ITEM first;
    first.kind = kBootItemImage;
    first.hotKey = 'A';
    first.description = "First floppy image";
    first.source = 1;
    first.imagePath = MakeFloppy(t, "one", "IMAGE ONE");
    QUARN_BOOT_ITEM second = first;
    second.hotKey = 'B';
    second.description = "Second floppy image";
    second.imagePath = MakeFloppy(t, "two", "IMAGE TWO");
    QUARN_BOOT_ITEM reboot;
    reboot.kind = kBootItemReboot;
    reboot.hotKey = 'R';
    reboot.description = "Reboot";

    QuarnMultiBootImage menu;
    menu.NewMenu();
    menu.seconds = 4;
    menu.defaultItem = menu.AddItem(first);
    menu.AddItem(second);
    menu.AddItem(reboot);
    ASSERT_EQ(menu.SaveMbi(t / "menu.mbi"), kOk);

    const std::string iso = t / "NEW.iso";
    RunResult r = quarn::test::Run({ProgramPath("qiso"), iso, "-mb", t / "menu.mbi"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Set multi-boot image '" + (t / "menu.mbi") + "': ok\n"), std::string::npos) << r.output;

    // The menu screen is the preview, line for line, and nothing else.
    // Every preview line ends with a line break: the last piece is empty.
    std::vector<std::string> expected = Split(menu.BuildPreview());
    ASSERT_EQ(expected.back(), "");
    expected.pop_back();
    ASSERT_EQ(expected.size(), 13u);  // 3 titles, 3 blank, 3 items, blank, prompt, 2 blank
    ASSERT_LE(expected.size(), 25u);
    expected.resize(25);
    QemuOptions options;
    options.cdrom = iso;
    {
        QemuGuest guest(options);
        ASSERT_TRUE(guest.Running()) << guest.Error();
        ASSERT_TRUE(guest.WaitForScreen("Hit the key of choice:")) << guest.Screen();
        EXPECT_EQ(Split(guest.Screen()), expected) << guest.Screen();
        EXPECT_EQ(guest.DebugLog().find("IMAGE"), std::string::npos) << "the menu waits first: " << guest.DebugLog();
        // No key: after the timeout the default item boots the first image from the emulated A:.
        EXPECT_TRUE(guest.WaitForDebugLog("SECTOR TWO OF IMAGE ONE")) << guest.DebugLog() << "\n" << guest.Screen();
        EXPECT_NE(guest.Screen().find("IMAGE ONE DRIVE 00"), std::string::npos) << guest.Screen();
        EXPECT_EQ(guest.DebugLog().find("IMAGE TWO"), std::string::npos) << guest.DebugLog();
    }
    {
        QemuGuest guest(options);
        ASSERT_TRUE(guest.Running()) << guest.Error();
        ASSERT_TRUE(guest.WaitForScreen("Hit the key of choice:")) << guest.Screen();
        ASSERT_TRUE(guest.SendKey("b")) << guest.Error();
        EXPECT_TRUE(guest.WaitForDebugLog("SECTOR TWO OF IMAGE TWO")) << guest.DebugLog() << "\n" << guest.Screen();
        EXPECT_NE(guest.Screen().find("IMAGE TWO DRIVE 00"), std::string::npos) << guest.Screen();
        EXPECT_EQ(guest.DebugLog().find("IMAGE ONE"), std::string::npos) << guest.DebugLog();
    }
    {
        QemuGuest guest(options);
        ASSERT_TRUE(guest.Running()) << guest.Error();
        ASSERT_TRUE(guest.WaitForScreen("Hit the key of choice:")) << guest.Screen();
        ASSERT_TRUE(guest.SendKey("r")) << guest.Error();
        EXPECT_TRUE(guest.WaitForBiosStarts(2)) << guest.BiosLog();
        EXPECT_EQ(guest.DebugLog().find("IMAGE"), std::string::npos) << guest.DebugLog();
    }
}

}  // namespace
