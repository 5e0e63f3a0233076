/*
 * Builds media for QEMU boot tests by running external tools, and reads an ISO image back to check
 * it. AssembleNasm and MakeNoEmulationCd write their inputs to disk, run nasm or xorriso through
 * Run and report success with the tool's output in *log. MakeMultiBootCd lays out a CD folder with
 * this project's payloads and then calls MakeNoEmulationCd. FindIsoRootEntry parses the image
 * itself with ReadBlock and Le32, without xorriso.
 */
#include "support/qemu_media.h"

#include "support/qemu_guest.h"
#include "support/test_util.h"

#include <filesystem>
#include <fstream>

namespace quarn::test {
namespace {

// ISO 9660 stores its numbers in both byte orders; this reads the little-endian copy. Bytes go
// through uint8_t first so high bytes do not sign-extend.
uint32_t Le32(const std::string& b, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

// clear() resets the eof and fail flags that an earlier short read left, which would otherwise
// make seekg fail. Returns false when the image ends inside the block.
bool ReadBlock(std::ifstream& in, uint32_t block, std::string& out) {
    out.assign(2048, '\0');
    in.clear();
    in.seekg(static_cast<std::streamoff>(block) * 2048);
    in.read(out.data(), 2048);
    return in.gcount() == 2048;
}

}  // namespace

// In .digit, values 10 to 15 land on ':' to '?' after adding '0', and adding 7 moves them to 'A'
// to 'F'; e.g. AL = 3Ch prints "3C". report_char writes AL to port E9h and prints it with int 10h
// teletype on page 0.
const char* const kNasmReportRoutines = R"(
report_char:
    pusha
    out 0E9h, al
    mov ah, 0Eh
    xor bx, bx
    int 10h
    popa
    ret
report_str:
    push ax
    push si
.next:
    lodsb
    test al, al
    jz .done
    call report_char
    jmp .next
.done:
    pop si
    pop ax
    ret
report_hex8:
    push ax
    push ax
    shr al, 4
    call .digit
    pop ax
    call .digit
    pop ax
    ret
.digit:
    push ax
    and al, 0Fh
    add al, '0'
    cmp al, '9'
    jbe .put
    add al, 7
.put:
    call report_char
    pop ax
    ret
report_hex16:
    xchg al, ah
    call report_hex8
    xchg al, ah
    call report_hex8
    ret
)";

std::string AssembleNasm(const std::string& dir, const std::string& name, const std::string& source,
                         const std::vector<std::string>& defines, std::string* log) {
    std::string asmPath = dir + "/" + name + ".asm";
    std::string binPath = dir + "/" + name + ".bin";
    WriteFile(asmPath, source);
    std::vector<std::string> argv = {"nasm", "-f", "bin"};
    for (const auto& d : defines) argv.push_back("-D" + d);
    argv.insert(argv.end(), {"-o", binPath, asmPath});
    // A nonzero exit gives an empty path, while *log still gets nasm's output.
    RunResult r = Run(argv, "", 60);
    if (log) *log = r.output;
    return r.exitCode == 0 ? binPath : std::string();
}

bool MakeNoEmulationCd(const std::string& tree, const std::string& loader, const std::string& iso, std::string* log,
                       const std::vector<std::string>& options) {
    std::vector<std::string> argv = {"xorriso", "-as", "mkisofs", "-quiet"};
    argv.insert(argv.end(), options.begin(), options.end());
    // Caller options come before the boot options; -boot-load-size 4 loads four 512-byte sectors
    // of LOADER, one 2048-byte CD block.
    argv.insert(argv.end(), {"-b", loader, "-no-emul-boot", "-boot-load-size", "4", "-o", iso, tree});
    RunResult r = Run(argv, "", 120);
    if (log) *log = r.output;
    return r.exitCode == 0;
}

std::string MakeMultiBootCd(const std::string& dir, const std::string& script, const std::vector<CdFile>& files,
                            std::string* log) {
    namespace fs = std::filesystem;
    std::string tree = dir + "/cd";
    std::error_code ec;
    fs::create_directories(tree, ec);
    fs::copy_file(PayloadPath("cdloader.bin"), tree + "/loader.bin", fs::copy_options::overwrite_existing, ec);
    // The second copy runs only if the first left ec clear, so a single check reports either
    // failure.
    if (!ec) fs::copy_file(PayloadPath("mboot.bin"), tree + "/MBOOT.BIN", fs::copy_options::overwrite_existing, ec);
    if (ec) {
        if (log) *log = "cannot copy the built payloads from " + PayloadPath("") + ": " + ec.message();
        return {};
    }
    if (!script.empty()) WriteFile(tree + "/MBOOT.MBT", script);
    for (const auto& file : files) {
        fs::path path = fs::path(tree) / file.path;
        // Parent folders are created so nested paths such as MBOOT/0.BIN work.
        fs::create_directories(path.parent_path(), ec);
        WriteFile(path.string(), file.bytes);
    }
    std::string iso = dir + "/cd.iso";
    return MakeNoEmulationCd(tree, "loader.bin", iso, log) ? iso : std::string();
}

std::string ScriptText(const std::vector<std::string_view>& lines) {
    std::string text;
    for (auto line : lines) {
        text += line;
        text += "\r\n";
    }
    // For example, {"a", "b"} gives "a\r\nb\r\n" plus the zero byte, 7 bytes in all.
    text += '\0';
    return text;
}

std::optional<IsoRootEntry> FindIsoRootEntry(const std::string& path, std::string_view identifier) {
    std::ifstream in(path, std::ios::binary);
    std::string block;
    // Block 16 holds the first volume descriptor; bytes 1 to 5 must read CD001, or the file is not
    // taken as ISO 9660.
    if (!ReadBlock(in, 16, block) || block.compare(1, 5, "CD001") != 0) return std::nullopt;
    // The root directory record starts at offset 156 of the descriptor; its extent is at +2 and
    // its byte length at +10.
    uint32_t rootExtent = Le32(block, 156 + 2);
    uint32_t rootLength = Le32(block, 156 + 10);
    // Rounded up to whole blocks, e.g. 2048 bytes is 1 block and 2049 bytes is 2.
    uint32_t blocks = (rootLength + 2047) / 2048;
    for (uint32_t i = 0; i < blocks; ++i) {
        if (!ReadBlock(in, rootExtent + i, block)) return std::nullopt;
        size_t at = 0;
        while (at + 34 <= block.size()) {
            uint8_t length = static_cast<uint8_t>(block[at]);
            // Records never cross a block, so a length below 34, as in the zero fill at the end of
            // a block, ends the scan of that block.
            if (length < 34 || at + length > block.size()) break;
            uint8_t nameLength = static_cast<uint8_t>(block[at + 32]);
            // The name follows the 33-byte fixed part and is compared only when it fits inside the
            // record.
            if (33u + nameLength <= length && std::string_view(block).substr(at + 33, nameLength) == identifier)
                return IsoRootEntry{Le32(block, at + 2), Le32(block, at + 10), i};
            at += length;
        }
    }
    return std::nullopt;
}

}  // namespace quarn::test
