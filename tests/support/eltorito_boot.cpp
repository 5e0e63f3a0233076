// Guest programs, floppy images and QEMU runs for the El Torito boot tests.
#include "support/eltorito_boot.h"

#include "support/qemu_guest.h"
#include "support/test_util.h"


#include <chrono>
#include <cstdio>
#include <thread>
#include <string>
#include <vector>

namespace quarn::test {

namespace {

// Boot sector of a test floppy. LAST_CX and LAST_HEAD give the CHS address of the last sector.
const char kFloppySource[] = R"(
bits 16
org 0x7C00
start:
    cli
    xor ax, ax
    mov ds, ax
    mov es, ax
    mov ss, ax
    mov sp, 0x7C00
    sti
    cld
    mov [drive], dl
    mov si, msg_boot
    call print
    mov al, [drive]
    call hex8
    mov al, 10
    out 0xE9, al
    mov cx, 0x0002          ; cylinder 0, sector 2
    xor dh, dh              ; head 0
    call read_print
    mov cx, LAST_CX
    mov dh, LAST_HEAD
    call read_print
    mov si, msg_done
    call print
halt:
    hlt
    jmp halt

; reads the sector at CX/DH to 0x8000 (three tries) and prints the text there
read_print:
    mov bp, 3
.again:
    mov bx, 0x8000
    mov dl, [drive]
    mov ax, 0x0201
    push cx
    push dx
    int 0x13
    pop dx
    pop cx
    jnc .ok
    xor ax, ax
    mov dl, [drive]
    int 0x13
    dec bp
    jnz .again
    mov si, msg_fail
    call print
    jmp halt
.ok:
    mov si, 0x8000
    call print
    ret

print:
    lodsb
    test al, al
    jz .done
    out 0xE9, al
    jmp print
.done:
    ret

hex8:
    push ax
    shr al, 4
    call hex4
    pop ax
hex4:
    and al, 0x0F
    add al, '0'
    cmp al, '9'
    jbe .out
    add al, 7
.out:
    out 0xE9, al
    ret

drive: db 0
msg_boot: db "FLOPPY BOOT DRIVE ", 0
msg_fail: db "READ FAILED", 10, 0
msg_done: db "DONE", 10, 0
times 510-($-$$) db 0
dw 0xAA55
)";

// A no-emulation boot program of SIZE bytes; its variables live outside the program's own
// bytes so that its first sector in memory stays equal to the sector on the disc.
const char kNoEmulationSource[] = R"(
bits 16
org 0x7C00
drive      equ 0x0600
dap        equ 0x0610
dap_count  equ dap + 2
dap_offset equ dap + 4
dap_seg    equ dap + 6
dap_lba    equ dap + 8
scratch    equ 0x1000

    jmp short start
    nop
    times 8-($-$$) db 0
bi_pvd:    dd 0
bi_file:   dd 0
bi_length: dd 0
bi_csum:   dd 0
    times 64-($-$$) db 0
start:
    cli
    xor ax, ax
    mov ds, ax
    mov es, ax
    mov ss, ax
    mov sp, 0x7C00
    sti
    cld
    mov [drive], dl
    mov si, msg_boot
    call print
    cmp dword [bi_pvd], 16
    je table
    mov si, msg_notable
    call print
    jmp done
table:
    mov eax, [bi_length]
    add eax, 2047
    shr eax, 11
    cmp eax, 1
    jbe .self
    dec eax
    mov [dap_count], ax
    mov eax, [bi_file]
    inc eax
    mov [dap_lba], eax
    mov word [dap_offset], 0x8400
    call read_dap
.self:
    mov word [dap_count], 1
    mov eax, [bi_file]
    mov [dap_lba], eax
    mov word [dap_offset], scratch
    call read_dap
    mov si, 0x7C00
    mov di, scratch
    mov cx, 1024
    repe cmpsw
    jne .sum_start
    mov si, msg_self
    call print
.sum_start:
    mov ecx, [bi_length]
    sub ecx, 64
    shr ecx, 2
    mov esi, 0x7C40
    xor edx, edx
.sum:
    add edx, [esi]
    add esi, 4
    dec ecx
    jnz .sum
    mov si, msg_sum_ok
    cmp edx, [bi_csum]
    je .sum_print
    mov si, msg_sum_bad
.sum_print:
    call print
    mov si, [bi_length]
    add si, 0x7C00 - 64
    call print
done:
    mov si, msg_done
    call print
halt:
    hlt
    jmp halt

read_dap:
    mov byte [dap], 16
    mov byte [dap + 1], 0
    mov word [dap_seg], 0
    mov dword [dap_lba + 4], 0
    mov si, dap
    mov dl, [drive]
    mov ah, 0x42
    int 0x13
    jc .fail
    ret
.fail:
    mov si, msg_fail
    call print
    jmp halt

print:
    lodsb
    test al, al
    jz .done
    out 0xE9, al
    jmp print
.done:
    ret

msg_boot:    db "NOEMUL BOOT", 10, 0
msg_notable: db "NO TABLE", 10, 0
msg_self:    db "SELF OK", 10, 0
msg_sum_ok:  db "CHECKSUM OK", 10, 0
msg_sum_bad: db "CHECKSUM BAD", 10, 0
msg_fail:    db "READ FAILED", 10, 0
msg_done:    db "DONE", 10, 0
    times 2048-($-$$) db 0
    times SIZE-64-($-$$) db 0xA5
    db "TAIL ", TAILTEXT, 10, 0
    times SIZE-($-$$) db 0x5A
)";

// Appends the NUL byte that the guest's print routine stops at; without it print would run on into
// the 0xF6 fill of the sector.
std::string Text(const std::string& s) { return s + std::string(1, '\0'); }

}  // namespace

std::string AssembleGuestProgram(const std::string& source, const std::string& output, const std::string& workDir) {
    // The file name is the part after the last slash; with no slash, find_last_of gives npos and
    // npos + 1 wraps to 0, so the whole output string is used. Output /x/cd.bin with workDir /w
    // writes /w/cd.bin.asm.
    const std::string asmPath = workDir + "/" + output.substr(output.find_last_of('/') + 1) + ".asm";
    WriteFile(asmPath, source);
    RunResult r = Run({"nasm", "-f", "bin", "-o", output, asmPath}, "", 60);
    // A nonzero exit is the only failure signal; the output file is not inspected here.
    if (r.exitCode != 0) return "nasm failed: " + r.output;
    return "";
}

std::string MakeBootFloppy(const std::string& path, uint32_t size, const std::string& workDir) {
    uint32_t spt = 0;
    // Each accepted size is 80 cylinders times 2 heads times 512-byte sectors, so the size fixes
    // the sectors per track: 80 × 2 × 18 × 512 = 1474560 gives 18.
    switch (size) {
        case 1228800: spt = 15; break;
        case 1474560: spt = 18; break;
        case 2949120: spt = 36; break;
        default: return "no floppy geometry for this size";
    }
    char defines[128];
    // INT 13h takes the cylinder in CH and the sector in CL, so 0x4F00 | spt addresses cylinder
    // 79, the last of 80, at its last sector, and head 1 is the last head: 0x4F12 for the
    // 1474560-byte floppy. The defines go before the source so nasm knows both names where the
    // boot code uses them.
    std::snprintf(defines, sizeof defines, "%%define LAST_CX 0x%04X\n%%define LAST_HEAD 1\n", 0x4F00u | spt);
    const std::string sectorPath = workDir + "/floppy_boot.bin";
    std::string error = AssembleGuestProgram(std::string(defines) + kFloppySource, sectorPath, workDir);
    if (!error.empty()) return error;
    std::string image = ReadFile(sectorPath);
    // The boot sector must be exactly one 512-byte sector, since the marker sectors are placed by
    // offset right after it.
    if (image.size() != 512) return "boot sector is not 512 bytes";
    // Every byte past the boot sector becomes 0xF6 before the two marker texts are written over
    // that fill.
    image.resize(size, '\xF6');
    const std::string second = Text("SECOND SECTOR " + std::to_string(size) + "\n");
    const std::string last = Text("LAST SECTOR " + std::to_string(size) + "\n");
    // Offset 512 is CHS 0/0/2, the first sector the guest reads; size - 512 is the last one,
    // 1474048 for the 1474560-byte image.
    image.replace(512, second.size(), second);
    image.replace(size - 512, last.size(), last);
    WriteFile(path, image);
    return "";
}

// Drive 00 is the number the guest must report for the emulated floppy; the rest repeats the texts
// MakeBootFloppy stores, in the order the guest prints them.
std::string FloppyMarkers(uint32_t size) {
    return "FLOPPY BOOT DRIVE 00\nSECOND SECTOR " + std::to_string(size) + "\nLAST SECTOR " + std::to_string(size) +
           "\nDONE\n";
}

std::string MakeNoEmulationProgram(const std::string& path, uint32_t size, const std::string& workDir) {
    // Sizes below 4096 or not a multiple of 2048 are refused before nasm runs.
    if (size < 4096 || size % 2048 != 0) return "program size must be a multiple of 2048, at least 4096";
    // SIZE sets the padded length and TAILTEXT the quoted number in the closing tail text, so a
    // 6144-byte program prints TAIL 6144 last before DONE.
    const std::string defines =
        "%define SIZE " + std::to_string(size) + "\n%define TAILTEXT \"" + std::to_string(size) + "\"\n";
    std::string error = AssembleGuestProgram(defines + kNoEmulationSource, path, workDir);
    if (!error.empty()) return error;
    // The padding in the source depends on SIZE, so the assembled length is checked and a mismatch
    // is reported rather than booted.
    if (ReadFile(path).size() != size) return "program has the wrong size";
    return "";
}

std::string BootResult::Describe() const {
    // finished is printed as 1 or 0 through std::to_string.
    return "finished=" + std::to_string(finished) + "\nguest log:\n" + log + "\n" + output;
}

BootResult BootCd(const std::string& iso, int timeoutSeconds) {
    QemuOptions options;
    options.cdrom = iso;
    QemuGuest guest(options);
    BootResult result;
    // When QEMU did not start, finished stays false and output carries the guest's error text
    // instead of a log.
    if (!guest.Running()) {
        result.output = guest.Error();
        return result;
    }
    // Every guest program ends with "DONE" or a line with "FAILED".
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    // The debug log is polled every 50 ms until an end marker appears, the deadline passes or the
    // guest stops running.
    while (std::chrono::steady_clock::now() < deadline && guest.Running()) {
        const std::string log = guest.DebugLog();
        if (log.find("DONE\n") != std::string::npos || log.find("FAILED") != std::string::npos) {
            result.finished = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The log is read once more after the loop so text written after the last poll, or just before
    // the guest stopped, is kept.
    result.log = guest.DebugLog();
    // The screen is captured only when no marker came, covering both a timeout and a guest that
    // stopped early.
    if (!result.finished) result.output = "no end marker within the time limit; screen:\n" + guest.Screen();
    return result;
}

}  // namespace quarn::test
