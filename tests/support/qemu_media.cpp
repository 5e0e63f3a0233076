#include "support/qemu_media.h"

#include "support/test_util.h"

#include <fstream>

namespace quarn::test {
namespace {

uint32_t Le32(const std::string& b, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

bool ReadBlock(std::ifstream& in, uint32_t block, std::string& out) {
    out.assign(2048, '\0');
    in.clear();
    in.seekg(static_cast<std::streamoff>(block) * 2048);
    in.read(out.data(), 2048);
    return in.gcount() == 2048;
}

}  // namespace

std::string AssembleNasm(const std::string& dir, const std::string& name, const std::string& source,
                         const std::vector<std::string>& defines, std::string* log) {
    std::string asmPath = dir + "/" + name + ".asm";
    std::string binPath = dir + "/" + name + ".bin";
    WriteFile(asmPath, source);
    std::vector<std::string> argv = {"nasm", "-f", "bin"};
    for (const auto& d : defines) argv.push_back("-D" + d);
    argv.insert(argv.end(), {"-o", binPath, asmPath});
    RunResult r = Run(argv, "", 60);
    if (log) *log = r.output;
    return r.exitCode == 0 ? binPath : std::string();
}

bool MakeNoEmulationCd(const std::string& tree, const std::string& loader, const std::string& iso, std::string* log,
                       const std::vector<std::string>& options) {
    std::vector<std::string> argv = {"xorriso", "-as", "mkisofs", "-quiet"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"-b", loader, "-no-emul-boot", "-boot-load-size", "4", "-o", iso, tree});
    RunResult r = Run(argv, "", 120);
    if (log) *log = r.output;
    return r.exitCode == 0;
}

std::string ScriptText(const std::vector<std::string_view>& lines) {
    std::string text;
    for (auto line : lines) {
        text += line;
        text += "\r\n";
    }
    text += '\0';
    return text;
}

std::optional<IsoRootEntry> FindIsoRootEntry(const std::string& path, std::string_view identifier) {
    std::ifstream in(path, std::ios::binary);
    std::string block;
    if (!ReadBlock(in, 16, block) || block.compare(1, 5, "CD001") != 0) return std::nullopt;
    uint32_t rootExtent = Le32(block, 156 + 2);
    uint32_t rootLength = Le32(block, 156 + 10);
    uint32_t blocks = (rootLength + 2047) / 2048;
    for (uint32_t i = 0; i < blocks; ++i) {
        if (!ReadBlock(in, rootExtent + i, block)) return std::nullopt;
        size_t at = 0;
        while (at + 34 <= block.size()) {
            uint8_t length = static_cast<uint8_t>(block[at]);
            if (length < 34 || at + length > block.size()) break;
            uint8_t nameLength = static_cast<uint8_t>(block[at + 32]);
            if (33u + nameLength <= length && std::string_view(block).substr(at + 33, nameLength) == identifier)
                return IsoRootEntry{Le32(block, at + 2), Le32(block, at + 10), i};
            at += length;
        }
    }
    return std::nullopt;
}

}  // namespace quarn::test
