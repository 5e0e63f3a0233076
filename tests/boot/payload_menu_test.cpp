// The boot menu program (payload 141) in QEMU: the menu script the multi-boot builder writes,
// keys, the start-up Shift key, the prompt, and bad input in scripts.
#include "support/qemu_guest.h"
#include "support/qemu_media.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace quarn::test {
namespace {

// A 2048-byte raw image that reports where it was started.
std::string RawImage(const TempDir& dir) {
    std::string source = std::string(R"(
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
    mov si, msg_end
    call report_str
halt:
    hlt
    jmp halt
msg_cs: db "RAW CS=", 0
msg_ip: db " IP=", 0
msg_dl: db " DL=", 0
msg_end: db 10, 0
)") + kNasmReportRoutines + R"(
    times 2048 - ($ - $$) db 0
)";
    std::string log;
    std::string bin = AssembleNasm(dir.path(), "raw", source, {}, &log);
    EXPECT_FALSE(bin.empty()) << log;
    return bin.empty() ? std::string() : ReadFile(bin);
}

// The script the multi-boot builder writes for three default title lines, no help, an image
// item "Image one" with key A as default and a reboot item "Reboot" with key R.
std::string BuilderScript(int seconds) {
    std::string dashes(78, '-');
    std::string title = "print  Multi-boot CD Main Menu - QuarnISO";
    std::string waitLine = "getkey " + std::to_string(seconds) + " a";
    std::string dashLine = "print " + dashes;
    std::string defaultItem = "print " + std::string(18, ' ') + "* Image one";
    std::string otherItem = "print " + std::string(20, ' ') + "Reboot";
    return ScriptText({":start", "cls", dashLine, title, dashLine, "print", "print", "print", defaultItem, otherItem,
                       "print", "print Hit the key of choice:", "print", "print", "", ":mainkey", waitLine,
                       "onkey a goto label_1", "onkey r goto label_2", "goto mainkey", ":label_1", "print Image one",
                       "cd mboot", "run 0.bin", "getkey", "goto start", ":label_2", "print Reboot", "reboot",
                       "getkey", "goto start", ""});
}

struct Booted {
    TempDir dir;
    std::string iso;
    std::unique_ptr<QemuGuest> guest;
};

// Makes the CD and starts a guest on it.
void Boot(Booted& b, const std::string& script, const std::vector<CdFile>& files, QemuOptions options = {}) {
    std::string log;
    b.iso = MakeMultiBootCd(b.dir.path(), script, files, &log);
    ASSERT_FALSE(b.iso.empty()) << log;
    options.cdrom = b.iso;
    b.guest = std::make_unique<QemuGuest>(options);
    ASSERT_TRUE(b.guest->Running()) << b.guest->Error();
}

TEST(PayloadMenu, BuilderScriptShowsMenuAndStartsDefaultItemAfterTimeout) {
    Booted b;
    ASSERT_NO_FATAL_FAILURE(Boot(b, BuilderScript(2), {{"MBOOT/0.BIN", RawImage(b.dir)}}));
    QemuGuest& guest = *b.guest;
    ASSERT_TRUE(guest.WaitForScreen("Hit the key of choice:")) << guest.Screen();
    std::string menu = guest.Screen();
    // cls put the first title line at the top of the screen.
    EXPECT_EQ(menu.rfind(std::string(78, '-'), 0), 0u) << menu;
    EXPECT_NE(menu.find("\n Multi-boot CD Main Menu - QuarnISO\n"), std::string::npos) << menu;
    EXPECT_NE(menu.find("\n" + std::string(18, ' ') + "* Image one\n" + std::string(20, ' ') + "Reboot\n"),
              std::string::npos)
        << menu;
    // Nothing was started while the menu waits.
    EXPECT_EQ(guest.DebugLog().find("RAW"), std::string::npos);

    // No key: after the timeout the default key a runs item 1, the raw image at 07C0:0000 with
    // DL = the CD drive (E0h under SeaBIOS).
    ASSERT_TRUE(guest.WaitForDebugLog("RAW CS=07C0 IP=0000 DL=E0\n", 15s)) << guest.DebugLog() << guest.Screen();
    std::string after = guest.Screen();
    EXPECT_NE(after.find("Image one\nRunning 0.bin\nNo-Emulation type image (raw)\n"), std::string::npos) << after;
    EXPECT_EQ(guest.BiosStarts(), 1);
}

TEST(PayloadMenu, PressingRRebootsThroughTheBios) {
    Booted b;
    ASSERT_NO_FATAL_FAILURE(Boot(b, BuilderScript(20), {{"MBOOT/0.BIN", RawImage(b.dir)}}));
    QemuGuest& guest = *b.guest;
    ASSERT_TRUE(guest.WaitForScreen("Hit the key of choice:")) << guest.Screen();
    ASSERT_EQ(guest.BiosStarts(), 1);
    ASSERT_TRUE(guest.SendKey("r")) << guest.Error();
    ASSERT_TRUE(guest.WaitForBiosStarts(2)) << guest.BiosLog();
    // The BIOS starts over and boots the CD again: the menu comes back.
    ASSERT_TRUE(guest.WaitForScreen("Hit the key of choice:")) << guest.Screen();
    EXPECT_EQ(guest.DebugLog().find("RAW"), std::string::npos);
}

// getkey remembers the whole BIOS key code; onkey with one character compares the character
// byte, so Shift+A (character 'A') is not key a, while a is; keyval shows the last code.
TEST(PayloadMenu, ShiftAIsNotKeyA) {
    Booted b;
    std::string script = ScriptText({"cls", "print ready", "getkey", "keyval", "onkey a goto hit1", "print Shift+A did not match",
                                     ":second", "getkey", "keyval", "onkey a goto hit2", "print a did not match",
                                     "quit", ":hit1", "print Shift+A matched", "goto second", ":hit2",
                                     "print a matched", "onkey 0x1e61 print full code matched",
                                     "onkey esc print esc matched"});
    ASSERT_NO_FATAL_FAILURE(Boot(b, script, {}));
    QemuGuest& guest = *b.guest;
    ASSERT_TRUE(guest.WaitForScreen("ready")) << guest.Screen();
    ASSERT_TRUE(guest.SendKey("shift-a")) << guest.Error();
    ASSERT_TRUE(guest.WaitForScreen("Shift+A did not match")) << guest.Screen();
    ASSERT_TRUE(guest.SendKey("a")) << guest.Error();
    ASSERT_TRUE(guest.WaitForScreen("/ >")) << guest.Screen();
    std::string screen = guest.Screen();
    EXPECT_NE(screen.find("Getkey value is 0x1E41\nShift+A did not match\nGetkey value is 0x1E61\na matched\n"
                          "full code matched\n/ >"),
              std::string::npos)
        << screen;
    EXPECT_EQ(screen.find("Shift+A matched"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("esc matched"), std::string::npos) << screen;
}

// A Shift key held while the menu program starts skips MBOOT.MBT: the prompt comes at once, and
// commands typed there run.
TEST(PayloadMenu, ShiftHeldAtStartSkipsScriptAndShowsPrompt) {
    Booted b;
    QemuOptions options;
    options.bootMenuPause = 3000ms;  // SeaBIOS waits here with the keyboard ready
    ASSERT_NO_FATAL_FAILURE(
        Boot(b, ScriptText({"cls", "print SCRIPT RAN"}), {{"MBOOT/0.BIN", std::string(2048, '\0')}}, options));
    QemuGuest& guest = *b.guest;
    ASSERT_TRUE(guest.WaitForScreen("Press ESC for boot menu")) << guest.Screen();
    ASSERT_TRUE(guest.HoldKey("shift", true)) << guest.Error();
    ASSERT_TRUE(guest.WaitForScreen("/ >")) << guest.Screen();
    ASSERT_TRUE(guest.HoldKey("shift", false)) << guest.Error();
    std::string screen = guest.Screen();
    EXPECT_EQ(screen.find("SCRIPT RAN"), std::string::npos) << screen;
    EXPECT_NE(screen.find("QuarnISO multi-boot menu"), std::string::npos) << screen;

    // The prompt takes commands; the folder's name shows in the prompt.
    ASSERT_TRUE(guest.TypeText("cd mboot\n")) << guest.Error();
    ASSERT_TRUE(guest.WaitForScreen("/MBOOT >")) << guest.Screen();
    ASSERT_TRUE(guest.TypeText("dir\n")) << guest.Error();
    ASSERT_TRUE(guest.WaitForScreen("2048")) << guest.Screen();
    screen = guest.Screen();
    EXPECT_NE(screen.find("0.BIN"), std::string::npos) << screen;
    ASSERT_TRUE(guest.TypeText("cd ..\n")) << guest.Error();
    ASSERT_TRUE(guest.WaitForScreen("/MBOOT > cd ..\n/ >")) << guest.Screen();
    ASSERT_TRUE(guest.TypeText("cd /mboot/\n")) << guest.Error();
    ASSERT_TRUE(guest.WaitForScreen("/ > cd /mboot/\n/MBOOT >")) << guest.Screen();
    ASSERT_TRUE(guest.TypeText("cd \\\n")) << guest.Error();
    ASSERT_TRUE(guest.TypeText("type mboot.mbt\n")) << guest.Error();
    ASSERT_TRUE(guest.WaitForScreen("print SCRIPT RAN")) << guest.Screen();
    ASSERT_TRUE(guest.TypeText("batch mboot.mbt\n")) << guest.Error();
    ASSERT_TRUE(guest.WaitForScreen("SCRIPT RAN\n/ >")) << guest.Screen();
    ASSERT_TRUE(guest.TypeText("help\n")) << guest.Error();
    ASSERT_TRUE(guest.WaitForScreen("Commands:")) << guest.Screen();
}

// An Alt key held at start shows the boot drive, and the program waits until it is released
// before it runs the script.
TEST(PayloadMenu, AltHeldAtStartShowsDriveAndWaits) {
    Booted b;
    QemuOptions options;
    options.bootMenuPause = 3000ms;
    ASSERT_NO_FATAL_FAILURE(Boot(b, ScriptText({"print SCRIPT RAN"}), {}, options));
    QemuGuest& guest = *b.guest;
    ASSERT_TRUE(guest.WaitForScreen("Press ESC for boot menu")) << guest.Screen();
    ASSERT_TRUE(guest.HoldKey("alt", true)) << guest.Error();
    ASSERT_TRUE(guest.WaitForScreen("   Booted drive number, DL=E0h\n   Alt pressed, waiting...")) << guest.Screen();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(guest.Screen().find("SCRIPT RAN"), std::string::npos) << guest.Screen();
    ASSERT_TRUE(guest.HoldKey("alt", false)) << guest.Error();
    ASSERT_TRUE(guest.WaitForScreen("SCRIPT RAN")) << guest.Screen();
}

// batch inside a script continues with the other script (from its label); quit ends it.
TEST(PayloadMenu, BatchContinuesWithAnotherScriptAtALabel) {
    Booted b;
    std::string first = ScriptText({"cls", "print one", "batch two.mbt Second", "print not reached"});
    std::string second = ScriptText({":first", "print wrong label", ":second", "print two-second", "quit",
                                     "print after quit"});
    ASSERT_NO_FATAL_FAILURE(Boot(b, first, {{"TWO.MBT", second}}));
    QemuGuest& guest = *b.guest;
    ASSERT_TRUE(guest.WaitForScreen("/ >")) << guest.Screen();
    EXPECT_EQ(guest.Screen().rfind("one\ntwo-second\n/ >", 0), 0u) << guest.Screen();
}

uint32_t VolumeBlocks(const std::string& iso) {
    std::string bytes = ReadFile(iso);
    size_t at = 16 * 2048 + 80;
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
}

// The commands the builder's script does not use: echo, ver, loadsegm, emusegm, readtest,
// color; a timeout of 0 seconds and keys named by tag and by code; a raw image goes to the load
// segment set with loadsegm.
TEST(PayloadMenu, OtherCommands) {
    Booted b;
    std::string script = ScriptText({"cls", "echo on", "print echoed", "echo off", "print quiet", "ver", "loadsegm",
                                     "loadsegm 10", "emusegm 5000", "emusegm", "readtest", "color 1f",
                                     "print coloured", "color 7", "color zz", "getkey 0 esc", "keyval", "getkey 0 0x3b00",
                                     "onkey f1 print f1 is 0x3b00", "loadsegm 1000", "cd mboot", "run 0.bin"});
    ASSERT_NO_FATAL_FAILURE(Boot(b, script, {{"MBOOT/0.BIN", RawImage(b.dir)}}));
    QemuGuest& guest = *b.guest;
    ASSERT_TRUE(guest.WaitForDebugLog("RAW CS=1000 IP=0000 DL=E0\n")) << guest.DebugLog() << guest.Screen();
    std::string screen = guest.Screen();
    std::string expected = "print echoed\nechoed\necho off\nquiet\n"
                           "QuarnISO multi-boot menu 2.4 (boot menu and floppy emulator)\n"
                           "Load segment: 07C0h\nBad segment value\nBad segment value\n"
                           "Emulator segment (0 = top of memory): 0000h\n"
                           "Blocks read: " + std::to_string(VolumeBlocks(b.iso)) +
                           "\nRead test done, blocks: " + std::to_string(VolumeBlocks(b.iso)) +
                           ", failed reads: 0\ncoloured\nColor: bad attribute (hexadecimal 01-FF)\n"
                           "Getkey value is 0x011B\nf1 is 0x3b00\n"
                           "Running 0.bin\nNo-Emulation type image (raw)\n";
    EXPECT_EQ(screen.rfind(expected, 0), 0u) << screen;

    // "coloured" was written with attribute 1Fh, the line after it with 07h again.
    size_t row = 0;
    for (size_t at = 0; at < screen.find("coloured"); ++at)
        if (screen[at] == '\n') ++row;
    char address[32];
    std::snprintf(address, sizeof address, "0x%zx", 0xb8000 + row * 160);
    std::string cells = guest.Hmp(std::string("xp /10hx ") + address);
    EXPECT_NE(cells.find("0x1f63 0x1f6f 0x1f6c 0x1f6f 0x1f75 0x1f72 0x1f65 0x1f64"), std::string::npos) << cells;
    std::snprintf(address, sizeof address, "0x%zx", 0xb8000 + (row + 1) * 160);
    cells = guest.Hmp(std::string("xp /2hx ") + address);
    EXPECT_NE(cells.find("0x0743 0x076f"), std::string::npos) << cells;  // "Co" of "Color: bad…"
}

// Bad lines of a script are reported on the screen and the script goes on; a goto to a missing
// label ends the script with a message and the prompt follows.
TEST(PayloadMenu, BadScriptInputIsReportedAndTheProgramGoesOn) {
    Booted b;
    std::string longest = ";" + std::string(1023, 'c');  // 1024 characters: still a line
    std::string tooLong = "print " + std::string(1019, 'x');  // 1025 characters
    std::string script = ScriptText({"cls", "print step1", longest, tooLong, "print step2", "frobnicate",
                                     "run missing.bin", "cd nofolder", "boot 81", "boot 1ff",
                                     "getkey 70000 a", "getkey 5 nosuchkey", "print step3", "goto nowhere",
                                     "print never"});
    ASSERT_NO_FATAL_FAILURE(Boot(b, script, {}));
    QemuGuest& guest = *b.guest;
    // Both bad getkey lines wait for a key without timeout.
    ASSERT_TRUE(guest.WaitForScreen("Getkey: bad timeout value (parameters ignored)")) << guest.Screen();
    ASSERT_TRUE(guest.SendKey("spc"));
    ASSERT_TRUE(guest.WaitForScreen("Getkey: syntax error (parameters ignored)")) << guest.Screen();
    ASSERT_TRUE(guest.SendKey("spc"));
    ASSERT_TRUE(guest.WaitForScreen("/ >")) << guest.Screen();
    std::string screen = guest.Screen();
    std::vector<std::string> expected = {"step1",
                                         "Script line longer than 1024 characters skipped",
                                         "step2",
                                         "Bad command...",
                                         "File not found",
                                         "Folder not found: nofolder",
                                         "INT13/02h Read error (AX=",
                                         "Invalid drive number: 1ff",
                                         "Getkey: bad timeout value (parameters ignored)",
                                         "Getkey: syntax error (parameters ignored)",
                                         "step3",
                                         "Label not found: nowhere",
                                         "/ >"};
    size_t at = 0;
    for (const auto& line : expected) {
        size_t found = screen.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing in order: " << line << "\n" << screen;
        at = found + line.size();
    }
    EXPECT_NE(screen.find(", DL=81)"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("never"), std::string::npos) << screen;
    // Only the 1025-character line is too long, and it is reported once: not again while goto
    // searches the script for its label.
    EXPECT_EQ(screen.find("Script line longer", screen.find("Script line longer") + 1), std::string::npos) << screen;
}

}  // namespace
}  // namespace quarn::test
