// fuzz-link: quarn_diskimage
// fuzz-dict: fat
// FAT directory entries with long names on a fixed small FAT12 volume (64 KB): the input is the root
// folder (128 entries, 4096 bytes) followed by the data clusters, each cluster a chain of its
// own. Loading must end with a status; names must stay within what a node keeps; each node's
// entries must rebuild with a matching checksum; renaming the first entry and saving must give
// a volume that opens again with as many entries in its root; a small tree extracts inside
// its target.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "diskimage/di_object.h"
#include "diskimage/fat_control.h"
#include "diskimage/fat_names.h"
#include "fuzz/support/memory_input.h"
#include "platform/fs.h"

namespace {

constexpr size_t kSector = 512;
constexpr size_t kTotalSectors = 128;
constexpr size_t kRootSector = 3;          // boot, FAT 1, FAT 2
constexpr size_t kRootBytes = 128 * 32;    // 8 sectors
constexpr size_t kDataSector = kRootSector + kRootBytes / kSector;
constexpr size_t kClusters = kTotalSectors - kDataSector;

void Check(bool condition) {
    if (!condition) std::abort();
}

void Put16(uint8_t* p, unsigned v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

std::vector<uint8_t> Volume(const uint8_t* data, size_t size) {
    std::vector<uint8_t> v(kTotalSectors * kSector, 0);
    uint8_t* b = v.data();
    b[0] = 0xEB; b[1] = 0x3C; b[2] = 0x90;
    std::memcpy(b + 3, "MSWIN4.1", 8);
    Put16(b + 11, kSector);
    b[13] = 1;                    // sectors per cluster
    Put16(b + 14, 1);             // reserved sectors
    b[16] = 2;                    // FATs
    Put16(b + 17, kRootBytes / 32);
    Put16(b + 19, kTotalSectors);
    b[21] = 0xF8;
    Put16(b + 22, 1);             // sectors per FAT
    Put16(b + 24, 32);
    Put16(b + 26, 2);
    b[38] = 0x29;
    std::memcpy(b + 43, "FUZZ       FAT12   ", 19);
    b[510] = 0x55; b[511] = 0xAA;
    // Every cluster ends its own chain.
    for (int copy = 0; copy < 2; ++copy) {
        uint8_t* fat = b + (1 + copy) * kSector;
        for (size_t c = 0; c < kClusters + 2; ++c) {
            const unsigned value = c == 0 ? 0xFF8 : 0xFFF;
            uint8_t* p = fat + c * 3 / 2;
            if (c & 1) {
                p[0] = uint8_t((p[0] & 0x0F) | ((value & 0x0F) << 4));
                p[1] = uint8_t(value >> 4);
            } else {
                p[0] = uint8_t(value);
                p[1] = uint8_t((p[1] & 0xF0) | (value >> 8));
            }
        }
    }
    const size_t room = (kTotalSectors - kRootSector) * kSector;
    std::memcpy(b + kRootSector * kSector, data, size < room ? size : room);
    return v;
}

void CheckNode(const quarn::QuarnDIObject& node, int depth) {
    Check(depth < 64);
    // At most 200 characters of up to 4 UTF-8 bytes; 12 short-name bytes, Latin-1 above 7Fh.
    Check(node.name.size() <= 4 * 200 && node.shortName.size() <= 2 * 12);
    if (depth > 0) {
        std::vector<quarn::DirEntryBytes> entries;
        node.BuildEntries(entries, true);
        Check(!entries.empty());
        // Long-name parts carry the checksum of the short entry that follows them.
        const uint8_t sum = quarn::LongNameChecksum(entries.back().data());
        for (size_t i = 0; i + 1 < entries.size(); ++i) Check(entries[i][11] == 0x0F && entries[i][13] == sum);
    }
    for (const auto& child : node.children) CheckNode(*child, depth + 1);
}

size_t CountNodes(const quarn::QuarnDIObject& node) {
    size_t n = 1;
    for (const auto& child : node.children) n += CountNodes(*child);
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static quarn::fuzz::MemoryInput input("quarn-fuzz-fat-dir");
    const std::string& work = quarn::fuzz::MemoryFolder("fat_directory");
    const std::vector<uint8_t> volume = Volume(data, size);
    if (!input.Set(volume.data(), volume.size())) return 0;
    quarn::QuarnFATControl control;
    if (control.OpenImage(input.Path()) != quarn::kOk) return 0;
    quarn::QuarnDIObject& root = *control.Root();
    CheckNode(root, 0);
    if (CountNodes(root) <= 64) {
        const std::string out = work + "/out";
        root.ExtractNode(out, true, nullptr);
        std::vector<quarn::DirEntry> entries;
        quarn::ListDirectory(work, entries);
        for (const auto& e : entries) Check(e.name == "out");  // nothing beside the target
        quarn::RemoveFolderTree(out);
    }
    const size_t before = root.children.size();
    if (before != 0) root.children.front()->SetName("A renamed entry with a long name.text");
    if (control.SaveImage(nullptr) != quarn::kOk) return 0;
    control.CloseImage();
    quarn::QuarnFATControl again;
    Check(again.OpenImage(input.Path()) == quarn::kOk);
    Check(again.Root()->children.size() == before);
    return 0;
}
