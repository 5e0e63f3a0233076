// Helpers of the disk image tests: a small builder of raw FAT images (for layouts and damage
// that no tool makes), mtools runs, and comparisons of local trees.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diskimage/fat_control.h"
#include "support/test_util.h"

namespace quarn::fattest {

// A raw FAT12/FAT16 image in memory.
struct FatImageBuilder {
    uint16_t bytesPerSector = 512;
    uint8_t sectorsPerCluster = 1;
    uint16_t reserved = 1;
    uint8_t fats = 2;
    uint16_t rootEntries = 224;
    uint32_t totalSectors = 2880;
    uint16_t sectorsPerFat = 9;
    uint8_t media = 0xF0;
    uint8_t jump = 0xEB;
    int kind = 12;
    std::vector<uint8_t> bytes;

    // Lays out the boot sector and empty FATs.
    void Build() {
        bytes.assign(static_cast<size_t>(totalSectors) * bytesPerSector, 0);
        uint8_t* b = bytes.data();
        b[0] = jump;
        b[1] = 0x3C;
        b[2] = 0x90;
        std::memcpy(b + 3, "MSWIN4.1", 8);
        bytes::PutLe16(b + 11, bytesPerSector);
        b[13] = sectorsPerCluster;
        bytes::PutLe16(b + 14, reserved);
        b[16] = fats;
        bytes::PutLe16(b + 17, rootEntries);
        if (totalSectors < 65536) bytes::PutLe16(b + 19, totalSectors);
        else bytes::PutLe32(b + 32, totalSectors);
        b[21] = media;
        bytes::PutLe16(b + 22, sectorsPerFat);
        bytes::PutLe16(b + 24, 18);
        bytes::PutLe16(b + 26, 2);
        b[38] = 0x29;   // extended boot record: serial, label, file system type
        bytes::PutLe32(b + 39, 0x12345678);
        std::memcpy(b + 43, "NO NAME    ", 11);
        std::memcpy(b + 54, kind == 16 ? "FAT16   " : "FAT12   ", 8);
        b[510] = 0x55;
        b[511] = 0xAA;
        for (int i = 0; i < fats; ++i) {
            uint8_t* f = FatCopy(i);
            f[0] = media;
            f[1] = 0xFF;
            f[2] = 0xFF;
            if (kind == 16) f[3] = 0xFF;
        }
    }
    uint8_t* FatCopy(int i) {
        return bytes.data() + (static_cast<size_t>(reserved) + static_cast<size_t>(i) * sectorsPerFat) * bytesPerSector;
    }
    size_t RootOffset() const {
        return (static_cast<size_t>(reserved) + static_cast<size_t>(fats) * sectorsPerFat) * bytesPerSector;
    }
    size_t DataOffset() const {
        return RootOffset() + (static_cast<size_t>(rootEntries) * 32 + bytesPerSector - 1) / bytesPerSector * bytesPerSector;
    }
    size_t ClusterBytes() const { return static_cast<size_t>(bytesPerSector) * sectorsPerCluster; }
    size_t ClusterOffset(uint32_t n) const { return DataOffset() + (n - 2) * ClusterBytes(); }
    // Sets entry n in every FAT copy.
    void SetFat(uint32_t n, uint32_t v) {
        for (int i = 0; i < fats; ++i) {
            uint8_t* f = FatCopy(i);
            if (kind == 16) {
                bytes::PutLe16(f + n * 2, v);
            } else {
                uint8_t* p = f + n * 3 / 2;
                uint32_t w = bytes::GetLe16(p);
                w = (n & 1) ? ((v << 4) | (w & 0xF)) : ((v & 0xFFF) | (w & 0xF000));
                bytes::PutLe16(p, w);
            }
        }
    }
    // A short entry: 11-byte name field, attribute, first cluster, size.
    static std::vector<uint8_t> Entry(const char* name11, uint8_t attr, uint16_t cluster, uint32_t size) {
        std::vector<uint8_t> e(32, 0);
        std::memcpy(e.data(), name11, 11);
        e[11] = attr;
        bytes::PutLe16(e.data() + 22, 0x6000);   // 12:00
        bytes::PutLe16(e.data() + 24, ((2020 - 1980) << 9) | (5 << 5) | 17);
        bytes::PutLe16(e.data() + 26, cluster);
        bytes::PutLe32(e.data() + 28, size);
        return e;
    }
    void PutRootEntry(int slot, const std::vector<uint8_t>& e) { std::memcpy(bytes.data() + RootOffset() + slot * 32, e.data(), 32); }
    void PutClusterEntry(uint32_t cluster, int slot, const std::vector<uint8_t>& e) {
        std::memcpy(bytes.data() + ClusterOffset(cluster) + slot * 32, e.data(), 32);
    }
    void Fill(uint32_t cluster, uint8_t value) { std::memset(bytes.data() + ClusterOffset(cluster), value, ClusterBytes()); }
    void Save(const std::string& path) const {
        test::WriteFile(path, std::string(bytes.begin(), bytes.end()));
    }
};

// Runs a command line (fixed in the test) and expects it to succeed.
inline std::string MustRun(const std::string& command) {
    test::RunResult r = test::Shell("MTOOLS_SKIP_CHECK=1 " + command);
    EXPECT_EQ(r.exitCode, 0) << command << "\n" << r.output;
    return r.output;
}

// Every path of an image as `mdir -/ -a -b` prints it ("::/a/b", folders with a trailing '/').
inline std::vector<std::string> MdirPaths(const std::string& image) {
    std::vector<std::string> out;
    std::istringstream in(MustRun("mdir -/ -a -b -i '" + image + "' ::"));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("::/", 0) == 0) out.push_back(line);
    return out;
}

// The same list made from the engine's tree, in the order mdir prints it: the entries of a
// folder in directory order, then the contents of each of its sub-folders.
inline void EnginePaths(const QuarnDIObject& folder, const std::string& prefix, std::vector<std::string>& out) {
    for (const auto& child : folder.children)
        out.push_back(prefix + child->name + (child->IsFolder() ? "/" : ""));
    for (const auto& child : folder.children)
        if (child->IsFolder()) EnginePaths(*child, prefix + child->name + "/", out);
}
inline std::vector<std::string> EnginePaths(const QuarnFATControl& control) {
    std::vector<std::string> out;
    EnginePaths(*control.Root(), "::/", out);
    return out;
}

// Relative path -> contents ("<dir>" for folders) of a local tree.
inline std::map<std::string, std::string> LocalTree(const std::string& root) {
    std::map<std::string, std::string> out;
    for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::recursive_directory_iterator(); ++it) {
        std::string rel = std::filesystem::relative(it->path(), root).string();
        out[rel] = it->is_directory() ? std::string("<dir>") : test::ReadFile(it->path().string());
    }
    return out;
}

// fsck.fat -n must find nothing to report: no error and no warning, only its banner and
// the summary line.
inline void ExpectFsckClean(const std::string& image) {
    test::RunResult r = test::Shell("fsck.fat -n '" + image + "' 2>&1");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line.rfind("fsck.fat ", 0) == 0 || line.find(" files, ") != std::string::npos) continue;
        ADD_FAILURE() << "fsck.fat reports: " << line << "\n" << r.output;
    }
}

}  // namespace quarn::fattest
