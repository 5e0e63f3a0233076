// The boot menu program starting what a menu item names, in QEMU: disk image files of the CD
// emulated as floppy drive A:, raw no-emulation images (with a boot information table), a hard
// disk's boot sector, and the question about a missing 55AAh signature.
#include "support/qemu_guest.h"
#include "support/qemu_media.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace quarn::test {
namespace {

// Boot sector of a test floppy. Through INT 13h on the drive in DL it reports the geometry
// (function 08h: CH CL DH, then BL), reads the sectors at MID_C/MID_H/MID_S and LAST_C/LAST_H/
// LAST_S and prints the text stored at the start of each, tries sector SPT+1 of track 0 (which
// must fail, AH shown), asks for the status of that failure, tries a write and a reset (AH/CF
// shown), and shows the INT 13h vector's segment and the conventional memory size.
std::string FloppyBootSectorSource() {
    return std::string(R"(
bits 16
org 7C00h
    jmp short main
    nop
%ifdef LILO
    db "LILO"
%endif
main:
    cli
    xor ax, ax
    mov ds, ax
    mov es, ax
    mov ss, ax
    mov sp, 7C00h
    sti
    mov [drive], dl
    mov si, msg_start
    call report_str
    mov al, dl
    call report_hex8
    push es
    mov ah, 08h
    int 13h
    pop es
    jc fail
    mov si, msg_geometry
    call report_str
    mov al, ch
    call report_hex8
    mov al, cl
    call report_hex8
    mov al, dh
    call report_hex8
    mov si, msg_type
    call report_str
    mov al, bl
    call report_hex8
    mov si, msg_mid
    call report_str
    mov cx, (MID_C & 0FFh) << 8 | (MID_C >> 8) << 6 | MID_S
    mov dh, MID_H
    call read_and_show
    mov si, msg_last
    call report_str
    mov cx, (LAST_C & 0FFh) << 8 | (LAST_C >> 8) << 6 | LAST_S
    mov dh, LAST_H
    call read_and_show
    mov si, msg_beyond
    call report_str
    mov ax, 0201h
    mov cx, SPT + 1
    xor dh, dh
    mov dl, [drive]
    mov bx, 8000h
    int 13h
    mov al, ah
    call report_hex8
    mov si, msg_status
    call report_str
    mov ah, 01h
    mov dl, [drive]
    int 13h
    call show_ah_cf
    mov si, msg_write
    call report_str
    mov ax, 0301h
    mov cx, 0001h
    xor dh, dh
    mov dl, [drive]
    mov bx, 8000h
    int 13h
    call show_ah_cf
    mov si, msg_reset
    call report_str
    xor ah, ah
    mov dl, [drive]
    int 13h
    call show_ah_cf
    mov si, msg_vector
    call report_str
    mov ax, [13h * 4 + 2]
    call report_hex16
    mov si, msg_memory
    call report_str
    mov ax, [0413h]
    call report_hex16
    mov si, msg_end
    call report_str
halt:
    hlt
    jmp halt
show_ah_cf:
    pushf
    mov al, ah
    call report_hex8
    mov al, '/'
    call report_char
    popf
    mov al, '0'
    adc al, 0
    call report_char
    ret
read_and_show:
    mov ax, 0201h
    mov dl, [drive]
    mov bx, 8000h
    int 13h
    jc fail
    mov si, 8000h
    call report_str
    ret
fail:
    mov si, msg_fail
    call report_str
    mov al, ah
    call report_hex8
    jmp halt
drive: db 0
msg_start: db "FLOPPY DL=", 0
msg_geometry: db " GEOMETRY=", 0
msg_type: db " TYPE=", 0
msg_mid: db " MID=", 0
msg_last: db " LAST=", 0
msg_beyond: db " BEYOND=", 0
msg_status: db " STATUS=", 0
msg_write: db " WRITE=", 0
msg_reset: db " RESET=", 0
msg_vector: db " INT13=", 0
msg_memory: db " MEM=", 0
msg_end: db " END", 10, 0
msg_fail: db " FAIL AH=", 0
)") + kNasmReportRoutines + R"(
    times 510 - ($ - $$) db 0
%ifdef NO_SIGNATURE
    dw 0
%else
    dw 0AA55h
%endif
)";
}

struct FloppyCase {
    uint32_t bytes;
    int cylinders, heads, sectors;
    const char* driveType;
};

void PrintTo(const FloppyCase& c, std::ostream* os) { *os << c.bytes; }

std::string Hex2(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X", v & 0xFF);
    return buf;
}

// A floppy image of the case's size: the test boot sector, and at the two sectors it reads a
// text naming the sector.
std::string FloppyImage(const TempDir& dir, const FloppyCase& c, std::vector<std::string> extraDefines = {}) {
    int midC = c.cylinders / 2, midH = c.heads - 1, midS = c.sectors / 2 + 1;
    int lastC = c.cylinders - 1, lastH = c.heads - 1, lastS = c.sectors;
    std::vector<std::string> defines = {
        "MID_C=" + std::to_string(midC),   "MID_H=" + std::to_string(midH),   "MID_S=" + std::to_string(midS),
        "LAST_C=" + std::to_string(lastC), "LAST_H=" + std::to_string(lastH), "LAST_S=" + std::to_string(lastS),
        "SPT=" + std::to_string(c.sectors)};
    defines.insert(defines.end(), extraDefines.begin(), extraDefines.end());
    std::string log;
    std::string bin = AssembleNasm(dir.path(), "floppyboot", FloppyBootSectorSource(), defines, &log);
    EXPECT_FALSE(bin.empty()) << log;
    std::string image(c.bytes, '\0');
    if (bin.empty()) return image;
    image.replace(0, 512, ReadFile(bin));
    auto put = [&](int cyl, int head, int sector, const std::string& text) {
        size_t lba = (static_cast<size_t>(cyl) * c.heads + head) * c.sectors + (sector - 1);
        image.replace(lba * 512, text.size() + 1, text + '\0');
    };
    put(midC, midH, midS, "MID-SECTOR");
    put(lastC, lastH, lastS, "LAST-SECTOR");
    return image;
}

std::string ExpectedGeometry(const FloppyCase& c) {
    unsigned maxCylinder = static_cast<unsigned>(c.cylinders - 1);
    return Hex2(maxCylinder) + Hex2(static_cast<unsigned>(c.sectors) | (maxCylinder >> 8) << 6) +
           Hex2(static_cast<unsigned>(c.heads - 1));
}

struct Booted {
    TempDir dir;
    std::unique_ptr<QemuGuest> guest;
};

void Boot(Booted& b, const std::string& script, const std::vector<CdFile>& files, QemuOptions options = {}) {
    std::string log;
    std::string iso = MakeMultiBootCd(b.dir.path(), script, files, &log);
    ASSERT_FALSE(iso.empty()) << log;
    options.cdrom = iso;
    b.guest = std::make_unique<QemuGuest>(options);
    ASSERT_TRUE(b.guest->Running()) << b.guest->Error();
}

// Debug log text between KEY= and the next blank.
std::string Field(const std::string& log, const std::string& key) {
    size_t at = log.find(" " + key + "=");
    if (at == std::string::npos) return {};
    at += key.size() + 2;
    return log.substr(at, log.find_first_of(" \n", at) - at);
}

class PayloadRunFloppy : public ::testing::TestWithParam<FloppyCase> {};

// run of an image of a floppy size emulates A: with that geometry: the boot sector is started
// with DL = 0 and INT 13h answers drive 0 from the image (parameters, reads by CHS, the end of
// the track); the emulator lies at the top of conventional memory, which shrinks to it.
TEST_P(PayloadRunFloppy, EmulatesDriveAWithTheGeometryOfItsSize) {
    const FloppyCase& c = GetParam();
    Booted b;
    ASSERT_NO_FATAL_FAILURE(
        Boot(b, ScriptText({"cd mboot", "run 0.bin"}), {{"MBOOT/0.BIN", FloppyImage(b.dir, c)}}));
    QemuGuest& guest = *b.guest;
    ASSERT_TRUE(guest.WaitForDebugLog(" END\n")) << guest.DebugLog() << "\n" << guest.Screen();
    std::string log = guest.DebugLog();
    EXPECT_EQ(log.rfind("FLOPPY DL=00 ", 0), 0u) << log;
    EXPECT_EQ(Field(log, "GEOMETRY"), ExpectedGeometry(c)) << log;
    EXPECT_EQ(Field(log, "TYPE"), c.driveType) << log;
    EXPECT_EQ(Field(log, "MID"), "MID-SECTOR") << log;
    EXPECT_EQ(Field(log, "LAST"), "LAST-SECTOR") << log;
    EXPECT_EQ(Field(log, "BEYOND"), "04") << log;  // sector not found
    EXPECT_EQ(Field(log, "STATUS"), "04/1") << log;  // the last status, with carry
    EXPECT_EQ(Field(log, "WRITE"), "03/1") << log;   // write protected
    EXPECT_EQ(Field(log, "RESET"), "00/0") << log;
    unsigned segment = std::stoul(Field(log, "INT13"), nullptr, 16);
    unsigned memoryKb = std::stoul(Field(log, "MEM"), nullptr, 16);
    EXPECT_EQ(segment, memoryKb * 64) << log;
    EXPECT_GT(segment, 0x9000u) << log;

    std::string screen = guest.Screen();
    char emulating[64];
    std::snprintf(emulating, sizeof emulating, "Running 0.bin\nEmulating CHS %d/%d/%d\n", c.cylinders, c.heads,
                  c.sectors);
    EXPECT_NE(screen.find(emulating), std::string::npos) << screen;
}

INSTANTIATE_TEST_SUITE_P(Sizes, PayloadRunFloppy,
                         ::testing::Values(FloppyCase{1474560, 80, 2, 18, "04"}, FloppyCase{1228800, 80, 2, 15, "02"},
                                           FloppyCase{368640, 40, 2, 9, "01"}, FloppyCase{163840, 40, 1, 8, "01"},
                                           FloppyCase{1763328, 82, 2, 21, "04"},
                                           FloppyCase{2949120, 80, 2, 36, "06"}),
                         [](const auto& info) { return std::to_string(info.param.bytes); });

// A boot sector that names LILO gets the emulator below segment 9000h.
TEST(PayloadRun, LiloBootSectorMovesTheEmulatorBelow9000) {
    Booted b;
    FloppyCase c{1474560, 80, 2, 18, "04"};
    ASSERT_NO_FATAL_FAILURE(Boot(b, ScriptText({"cd mboot", "run 0.bin"}),
                                 {{"MBOOT/0.BIN", FloppyImage(b.dir, c, {"LILO"})}}));
    QemuGuest& guest = *b.guest;
    ASSERT_TRUE(guest.WaitForDebugLog(" END\n")) << guest.DebugLog() << "\n" << guest.Screen();
    std::string log = guest.DebugLog();
    EXPECT_EQ(Field(log, "LAST"), "LAST-SECTOR") << log;
    unsigned segment = std::stoul(Field(log, "INT13"), nullptr, 16);
    unsigned memoryKb = std::stoul(Field(log, "MEM"), nullptr, 16);
    EXPECT_LE(segment + 0x100, 0x9000u) << log;
    EXPECT_LE(memoryKb * 64, segment) << log;
    EXPECT_NE(guest.Screen().find("LILO"), std::string::npos) << guest.Screen();
}

// Any other size is a raw image: loaded whole to 07C0:0000 and started there with DL = the CD
// drive; after bootinfotable it carries the boot information table at offset 8.
TEST(PayloadRun, RawImageWithBootInformationTable) {
    Booted b;
    std::string source = std::string(R"(
bits 16
org 0
start:
    jmp main
    times 8 - ($ - $$) db 0
info:
    times 56 db 0EEh
main:
    push cs
    pop ds
    mov cl, dl
    mov si, msg_cs
    call report_str
    mov ax, cs
    call report_hex16
    mov si, msg_dl
    call report_str
    mov al, cl
    call report_hex8
    mov si, msg_pvd
    call report_str
    mov bx, info
    call show32
    mov si, msg_lba
    call report_str
    mov bx, info + 4
    call show32
    mov si, msg_len
    call report_str
    mov bx, info + 8
    call show32
    mov si, msg_sum
    call report_str
    mov bx, info + 12
    call show32
    mov si, msg_reserved
    call report_str
    mov al, [info + 16]
    or al, [info + 55]
    call report_hex8
    mov si, tail
    call report_str
halt:
    hlt
    jmp halt
show32:
    mov ax, [bx + 2]
    call report_hex16
    mov ax, [bx]
    call report_hex16
    ret
msg_cs: db "RAW CS=", 0
msg_dl: db " DL=", 0
msg_pvd: db " PVD=", 0
msg_lba: db " LBA=", 0
msg_len: db " LEN=", 0
msg_sum: db " SUM=", 0
msg_reserved: db " RESERVED=", 0
)") + kNasmReportRoutines + R"(
    times 4500 - ($ - $$) db 0
tail: db " TAIL", 10, 0
%assign i 0
%rep 6000 - 4507
    db (i * 7 + 3) & 0FFh
%assign i i + 1
%endrep
)";
    std::string log;
    std::string bin = AssembleNasm(b.dir.path(), "rawinfo", source, {}, &log);
    ASSERT_FALSE(bin.empty()) << log;
    std::string image = ReadFile(bin);
    ASSERT_EQ(image.size(), 6000u);
    ASSERT_NO_FATAL_FAILURE(Boot(b, ScriptText({"test", "bootinfotable", "run rawinfo.bin"}), {{"RAWINFO.BIN", image}}));
    QemuGuest& guest = *b.guest;
    ASSERT_TRUE(guest.WaitForDebugLog(" TAIL\n")) << guest.DebugLog() << "\n" << guest.Screen();

    auto entry = FindIsoRootEntry(b.dir / "cd.iso", "RAWINFO.BIN");
    ASSERT_TRUE(entry.has_value());
    uint32_t sum = 0;
    for (size_t i = 64; i + 4 <= image.size(); i += 4)
        sum += static_cast<uint32_t>(static_cast<uint8_t>(image[i])) |
               static_cast<uint32_t>(static_cast<uint8_t>(image[i + 1])) << 8 |
               static_cast<uint32_t>(static_cast<uint8_t>(image[i + 2])) << 16 |
               static_cast<uint32_t>(static_cast<uint8_t>(image[i + 3])) << 24;
    char expected[160];
    std::snprintf(expected, sizeof expected, "RAW CS=07C0 DL=E0 PVD=00000010 LBA=%08X LEN=00001770 SUM=%08X RESERVED=00 TAIL\n",
                  entry->extent, sum);
    EXPECT_EQ(guest.DebugLog(), expected);
    std::string screen = guest.Screen();
    EXPECT_NE(screen.find("Boot drive: E0h"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Running rawinfo.bin\nNo-Emulation type image (raw)\n"), std::string::npos) << screen;
}

// A hard disk's boot sector as the one of the BIOS would start it.
std::string HardDiskImage(const TempDir& dir, bool signature) {
    std::string source = std::string(R"(
bits 16
org 7C00h
start:
    call here
here:
    pop bx
    xor ax, ax
    mov ds, ax
    mov cl, dl
    mov si, msg_disk
    call report_str
    mov al, cl
    call report_hex8
    mov si, msg_cs
    call report_str
    mov ax, cs
    call report_hex16
    mov si, msg_ip
    call report_str
    mov ax, bx
    sub ax, here - start
    call report_hex16
    mov si, msg_end
    call report_str
halt:
    hlt
    jmp halt
msg_disk: db "HARD DISK DL=", 0
msg_cs: db " CS=", 0
msg_ip: db " IP=", 0
msg_end: db 10, 0
)") + kNasmReportRoutines + R"(
    times 510 - ($ - $$) db 0
%ifdef NO_SIGNATURE
    dw 0
%else
    dw 0AA55h
%endif
)";
    std::string log;
    std::string bin = AssembleNasm(dir.path(), "diskboot", source, signature ? std::vector<std::string>{}
                                                                           : std::vector<std::string>{"NO_SIGNATURE"},
                                   &log);
    EXPECT_FALSE(bin.empty()) << log;
    std::string disk(1 << 20, '\0');
    if (!bin.empty()) disk.replace(0, 512, ReadFile(bin));
    std::string path = dir / "disk.img";
    WriteFile(path, disk);
    return path;
}

TEST(PayloadRun, Boot80StartsTheHardDiskBootSector) {
    Booted b;
    QemuOptions options;
    options.hardDisk = HardDiskImage(b.dir, true);
    ASSERT_NO_FATAL_FAILURE(Boot(b, ScriptText({"boot 80"}), {}, options));
    QemuGuest& guest = *b.guest;
    ASSERT_TRUE(guest.WaitForDebugLog("\n")) << guest.DebugLog() << "\n" << guest.Screen();
    EXPECT_EQ(guest.DebugLog(), "HARD DISK DL=80 CS=0000 IP=7C00\n");
}

// Without 55AAh the program asks before starting a boot sector: N goes on with the script,
// Y starts it anyway.
TEST(PayloadRun, MissingSignatureAsksFirst) {
    Booted b;
    QemuOptions options;
    options.hardDisk = HardDiskImage(b.dir, false);
    FloppyCase c{1474560, 80, 2, 18, "04"};
    ASSERT_NO_FATAL_FAILURE(Boot(b,
                                 ScriptText({"cls", "boot 0x80", "print after boot question", "cd mboot", "run 0.bin",
                                             "print after run question", "run 0.bin"}),
                                 {{"MBOOT/0.BIN", FloppyImage(b.dir, c, {"NO_SIGNATURE"})}}, options));
    QemuGuest& guest = *b.guest;
    const std::string question = "55AAh signature not found, run anyway? (Y/N)";
    ASSERT_TRUE(guest.WaitForScreen(question)) << guest.Screen();
    ASSERT_TRUE(guest.SendKey("n"));
    ASSERT_TRUE(guest.WaitForScreen("after boot question")) << guest.Screen();
    ASSERT_TRUE(guest.WaitForScreen("Emulating CHS 80/2/18\n" + question)) << guest.Screen();
    ASSERT_TRUE(guest.SendKey("n"));
    ASSERT_TRUE(guest.WaitForScreen("after run question\nRunning 0.bin\nEmulating CHS 80/2/18\n" + question))
        << guest.Screen();
    EXPECT_EQ(guest.DebugLog(), "");
    ASSERT_TRUE(guest.SendKey("y"));
    ASSERT_TRUE(guest.WaitForDebugLog(" END\n")) << guest.DebugLog() << "\n" << guest.Screen();
    EXPECT_EQ(Field(guest.DebugLog(), "LAST"), "LAST-SECTOR") << guest.DebugLog();
}

}  // namespace
}  // namespace quarn::test
