/*
 * Produces and inspects ISO 9660 test images. A sample folder tree is written with pattern files
 * and fixed, distinct modification times, handed to xorriso or genisoimage, and the resulting
 * image is checked either by listing it through isoinfo and comparing with the sorted local
 * listing, or by comparing two local trees path by path, by bytes and optionally by time. Derived
 * copies wrap each 2048-byte sector into a raw 2352-byte sector or put filler bytes before the
 * image. For byte-level checks a test loads the image into a string, locates a directory record by
 * walking from the primary or Joliet volume descriptor through named folders, and reads or patches
 * little-endian and both-endian fields in place.
 */
#include "support/iso_images.h"

#include "platform/fs.h"
#include "support/test_util.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace quarn::test {

namespace {

// Fixed modification times (seconds since 1970 UTC), distinct per entry.
int64_t TimeFor(int index) { return 1262304000 + index * 86400 + index * 3671; }

// Creates the folder with any missing parents and stamps it; adding entries later changes that
// time, so BuildSampleTree stamps folders once more at the end.
void Folder(const std::string& path, int index) {
    MakeDirectories(path);
    SetFileTime(path, TimeFor(index));
}

void File(const std::string& path, uint64_t size, int index) {
    WritePatternFile(path, size, static_cast<uint32_t>(1000 + index));
    SetFileTime(path, TimeFor(index));
}

// Appends every path below root + rel, each starting with a slash, in listing order; it recurses
// into real folders but not into links to folders, and a folder it cannot list adds nothing.
void Collect(const std::string& root, const std::string& rel, std::vector<std::string>& out) {
    std::vector<DirEntry> entries;
    if (!ListDirectory(root + rel, entries)) return;
    for (const auto& e : entries) {
        std::string path = rel + "/" + e.name;
        out.push_back(path);
        if (e.info.isDirectory && !e.info.isSymlink) Collect(root, path, out);
    }
}

}  // namespace

void BuildSampleTree(const std::string& root, const SampleTreeOptions& o) {
    // Without exotic names every name is upper-case DOS style; i advances once per created entry
    // so each gets its own time.
    const bool dos = !o.exoticNames;
    int i = 0;
    Folder(root, i++);
    File(root + (dos ? "/EMPTY.DAT" : "/empty.dat"), 0, i++);
    File(root + (dos ? "/ONE.BIN" : "/one.bin"), 1, i++);
    File(root + (dos ? "/SECTOR.BIN" : "/sector.bin"), 2048, i++);
    File(root + (dos ? "/ODD.BIN" : "/odd.bin"), 131073, i++);
    if (o.bigFile) File(root + (dos ? "/BIG.BIN" : "/big.bin"), 3 * 1024 * 1024 + 5, i++);
    Folder(root + (dos ? "/EMPTYDIR" : "/emptydir"), i++);
    std::string deep = root;
    // Eight nested folders, D1 inside the root down to D8, with DEEP.TXT placed in the innermost
    // one.
    for (int d = 1; d <= 8; ++d) {
        deep += (dos ? "/D" : "/d") + std::to_string(d);
        Folder(deep, i++);
    }
    File(deep + (dos ? "/DEEP.TXT" : "/deep.txt"), 100, i++);
    if (o.exoticNames) {
        Folder(root + "/with spaces", i++);
        File(root + "/with spaces/a file.txt", 10, i++);
        File(root + "/\xC3\x9Cn\xC3\xAF\x63\xC3\xB8\x64\xC3\xA9 \xC3\xB1\x61me.txt", 33, i++);  // "Ünïcødé ñame.txt"
    }
    if (o.longNames) {
        if (dos)
            File(root + "/LONG_NAME_FOR_LEVEL_TWO.TXT", 77, i++);
        else
            File(root + "/A rather long file name for level two.text", 77, i++);
    }
    // Folder times last: adding entries changed them.
    std::vector<std::string> all;
    // Paths are relative to root; root itself is not among them and is stamped on its own below.
    Collect(root, "", all);
    int j = 0;
    for (const auto& rel : all)
        if (IsDirectory(root + rel)) SetFileTime(root + rel, TimeFor(200 + j++));
    // Root gets its time again last, since creating its entries changed the one set at the start.
    SetFileTime(root, TimeFor(0));
}

IsoOptions WithNames(bool joliet, bool rockRidge) {
    IsoOptions o;
    o.joliet = joliet;
    o.rockRidge = rockRidge;
    return o;
}

IsoOptions WithLongIsoNames() {
    IsoOptions o;
    o.longNames = true;
    return o;
}

::testing::AssertionResult MakeIso(IsoTool tool, const std::string& sourceDir, const std::string& image,
                                   const IsoOptions& o) {
    std::vector<std::string> argv;
    if (tool == IsoTool::kXorriso) {
        argv = {"xorriso", "-as", "mkisofs", "-quiet"};
    } else {
        argv = {"genisoimage", "-quiet", "-D"};  // -D: folders deeper than 8 stay in place
    }
    // Level, volume label and output come first; name options follow and sourceDir is the final
    // argument.
    argv.insert(argv.end(), {"-iso-level", std::to_string(o.level), "-V", o.label, "-o", image});
    if (o.joliet) argv.push_back("-J");
    if (o.rockRidge)
        argv.push_back("-R");
    else if (tool == IsoTool::kXorriso)
        argv.push_back("--norock");  // xorriso writes Rock Ridge unless told not to
    if (o.longNames) argv.push_back("-l");
    argv.insert(argv.end(), o.extra.begin(), o.extra.end());
    argv.push_back(sourceDir);
    RunResult r = Run(argv);
    // xorriso has been seen to die of a signal now and then while the machine is loaded (it
    // catches SIGSEGV itself, reports "UNIX-SIGNAL" and exits with 1); a tool that crashed
    // (rather than refused) is started again, twice at most.
    auto crashed = [](const RunResult& run) {
        // An exit code above 128 other than 124, or a failure whose output mentions UNIX-SIGNAL,
        // counts as a crash; an ordinary refusal such as exit 1 without that text is returned at
        // once.
        return (run.exitCode > 128 && run.exitCode != 124) ||
               (run.exitCode != 0 && run.output.find("UNIX-SIGNAL") != std::string::npos);
    };
    // Two reruns at most, so the tool runs three times at most.
    for (int again = 0; again < 2 && crashed(r); ++again) r = Run(argv);
    std::string command;
    for (const auto& a : argv) command += a + " ";
    // Success also needs the image file to exist; the failure names the full command, the exit
    // code and the tool's output.
    if (r.exitCode != 0 || !PathExists(image))
        return ::testing::AssertionFailure() << command << "failed (" << r.exitCode << "): " << r.output;
    return ::testing::AssertionSuccess();
}

std::vector<std::string> IsoinfoPaths(const std::string& image, const std::string& mode) {
    std::vector<std::string> argv = {"isoinfo", "-i", image, "-f"};
    // An empty mode lists the plain ISO 9660 names; any other mode flag is passed on as given.
    if (!mode.empty()) argv.push_back(mode);
    // isoinfo knows no UTF-8 output for Joliet names: ask for Latin-1 and convert below.
    const bool latin1 = mode == "-J";
    if (latin1) argv.insert(argv.end(), {"-j", "iso8859-1"});
    RunResult r = Run(argv);
    std::vector<std::string> out;
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
        // Only lines starting with a slash are paths; headers and blank lines are dropped, and the
        // ;1 version suffix is cut so names match local paths.
        if (line.empty() || line[0] != '/') continue;
        if (line.size() >= 2 && line.compare(line.size() - 2, 2, ";1") == 0) line.resize(line.size() - 2);
        if (latin1) {
            std::string utf8;
            for (unsigned char c : line) {
                if (c < 0x80) {
                    utf8 += static_cast<char>(c);
                } else {
                    // A Latin-1 code point equals its byte value, so a byte of 0x80 or above
                    // becomes two UTF-8 bytes: 0xE9 gives C3 A9.
                    utf8 += static_cast<char>(0xC0 | (c >> 6));
                    utf8 += static_cast<char>(0x80 | (c & 0x3F));
                }
            }
            line = utf8;
        }
        out.push_back(line);
    }
    // Sorted so the list can be compared directly with LocalTreePaths whatever order isoinfo
    // printed.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> LocalTreePaths(const std::string& root) {
    std::vector<std::string> out;
    Collect(root, "", out);
    std::sort(out.begin(), out.end());
    return out;
}

::testing::AssertionResult SameTree(const std::string& expected, const std::string& actual, bool compareTimes) {
    // Both lists come sorted from LocalTreePaths, as the binary searches below require.
    auto a = LocalTreePaths(expected), b = LocalTreePaths(actual);
    if (a != b) {
        std::ostringstream why;
        why << "paths differ;";
        for (const auto& p : a)
            if (!std::binary_search(b.begin(), b.end(), p)) why << " missing " << p << ";";
        for (const auto& p : b)
            if (!std::binary_search(a.begin(), a.end(), p)) why << " extra " << p << ";";
        return ::testing::AssertionFailure() << why.str();
    }
    // Folders are compared by kind only; files by full content and, when compareTimes is set, by
    // modification time, stopping at the first difference.
    for (const auto& rel : a) {
        FileInfo ia, ib;
        GetFileInfo(expected + rel, ia);
        GetFileInfo(actual + rel, ib);
        if (ia.isDirectory != ib.isDirectory) return ::testing::AssertionFailure() << rel << ": kind differs";
        if (ia.isDirectory) continue;
        if (ReadFile(expected + rel) != ReadFile(actual + rel))
            return ::testing::AssertionFailure() << rel << ": bytes differ";
        if (compareTimes && ia.mtime != ib.mtime)
            return ::testing::AssertionFailure() << rel << ": time " << ib.mtime << " instead of " << ia.mtime;
    }
    return ::testing::AssertionSuccess();
}

void MakeRawCopy(const std::string& iso, const std::string& bin, int mode) {
    std::string in = ReadFile(iso);
    std::string out;
    // A trailing part shorter than 2048 bytes is dropped.
    const size_t sectors = in.size() / 2048;
    out.reserve(sectors * 2352);
    for (size_t i = 0; i < sectors; ++i) {
        std::string raw(2352, '\0');
        // Bytes 0 to 11 form the sync pattern: one zero byte, ten FF bytes, one zero byte.
        for (int k = 1; k <= 10; ++k) raw[k] = '\xFF';
        // The header address counts frames after a 150-frame lead-in at 75 frames per second:
        // sector 0 is 00:02:00 and sector 4500 is frame 4650, 01:02:00. Each part is stored in
        // BCD, so 12 becomes 0x12.
        uint32_t frame = static_cast<uint32_t>(i + 150);
        auto bcd = [](uint32_t v) { return static_cast<char>(((v / 10) << 4) | (v % 10)); };
        raw[12] = bcd(frame / 75 / 60);
        raw[13] = bcd(frame / 75 % 60);
        raw[14] = bcd(frame % 75);
        // Byte 15 is the sector mode; mode 1 user data follows the 16-byte header directly.
        raw[15] = static_cast<char>(mode);
        size_t data = 16;
        // Mode 2 carries an 8-byte subheader, two equal copies of file, channel, submode and
        // coding bytes; submode 0x08 marks data, and user data then starts at byte 24.
        if (mode == 2) {
            raw[18] = raw[22] = '\x08';
            data = 24;
        }
        // Bytes after the 2048 user bytes stay zero.
        std::memcpy(&raw[data], in.data() + i * 2048, 2048);
        out += raw;
    }
    WriteFile(bin, out);
}

void MakeHeaderCopy(const std::string& iso, const std::string& out, size_t headerBytes) {
    // Prepends headerBytes filler bytes of 0xA5, shifting every sector of the image by that
    // amount.
    WriteFile(out, std::string(headerBytes, '\xA5') + ReadFile(iso));
}

std::string ReadImage(const std::string& image) { return ReadFile(image); }
void WriteImage(const std::string& image, const std::string& bytes) { WriteFile(image, bytes); }

uint32_t GetLe32(const std::string& b, uint64_t o) {
    // Reading past the end gives 0 instead of failing.
    if (o + 4 > b.size()) return 0;
    return uint32_t(uint8_t(b[o])) | (uint32_t(uint8_t(b[o + 1])) << 8) | (uint32_t(uint8_t(b[o + 2])) << 16) |
           (uint32_t(uint8_t(b[o + 3])) << 24);
}

// Writes v low byte first; o + 4 must lie within the string.
void PutLe32(std::string& b, uint64_t o, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[o + i] = static_cast<char>(v >> (8 * i));
}

// Stores the little-endian copy and then the big-endian copy, so 0x01020304 becomes 04 03 02 01 01
// 02 03 04.
void PutBoth32(std::string& b, uint64_t o, uint32_t v) {
    PutLe32(b, o, v);
    for (int i = 0; i < 4; ++i) b[o + 4 + i] = static_cast<char>(v >> (24 - 8 * i));
}

namespace {

std::string IdentifierOf(const std::string& b, uint64_t rec, bool joliet) {
    // Byte 32 of a directory record is the identifier length, and the identifier starts at byte
    // 33.
    uint8_t n = static_cast<uint8_t>(b[rec + 32]);
    std::string id = b.substr(rec + 33, n);
    if (!joliet) return id;
    std::string utf8;
    // Joliet identifiers are big-endian UCS-2; each pair becomes one to three UTF-8 bytes, 0x00E9
    // giving C3 A9, and an odd trailing byte is skipped.
    for (size_t i = 0; i + 1 < id.size(); i += 2) {
        uint32_t c = (uint32_t(uint8_t(id[i])) << 8) | uint8_t(id[i + 1]);
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else if (c < 0x800) {
            utf8 += static_cast<char>(0xC0 | (c >> 6));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            utf8 += static_cast<char>(0xE0 | (c >> 12));
            utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return utf8;
}

bool FindIn(const std::string& b, uint32_t extent, uint32_t length, const std::string& identifier, bool joliet,
            DirRecordRef& out) {
    // The scan stays within both the directory's data length and the image string.
    for (uint64_t pos = uint64_t{extent} * 2048, end = pos + length; pos < end && pos < b.size();) {
        uint8_t len = static_cast<uint8_t>(b[pos]);
        // A zero length byte means no more records in this sector, so the scan jumps to the next
        // 2048 boundary: a zero at 20*2048 + 1500 continues at 21*2048.
        if (len == 0) {
            pos = (pos / 2048 + 1) * 2048;
            continue;
        }
        const std::string id = IdentifierOf(b, pos, joliet);
        // A name matches as given, with the ;1 version, or with .;1 as written for names without
        // an extension.
        if (id == identifier || id == identifier + ";1" || id == identifier + ".;1") {
            out.offset = pos;
            // Extent and data length come from the little-endian halves of the both-endian fields
            // at record bytes 2 and 10.
            out.extent = GetLe32(b, pos + 2);
            out.dataLength = GetLe32(b, pos + 10);
            out.length = len;
            return true;
        }
        pos += len;
    }
    return false;
}

}  // namespace

DirRecordRef FindRecord(const std::string& b, const std::vector<std::string>& folders, const std::string& identifier,
                        bool joliet) {
    // The primary volume descriptor is at sector 16; for Joliet the first descriptor of type 2 in
    // sectors 16 to 63 is used, and the primary one stays if none is found.
    uint64_t vd = 16 * 2048;
    if (joliet) {
        for (uint64_t s = 16; s < 64; ++s)
            if (static_cast<uint8_t>(b[s * 2048]) == 2) {
                vd = s * 2048;
                break;
            }
    }
    // The root directory record sits at byte 156 of the descriptor; its extent and length start
    // the walk.
    uint32_t extent = GetLe32(b, vd + 156 + 2), length = GetLe32(b, vd + 156 + 10);
    DirRecordRef ref;
    for (const auto& f : folders) {
        // Each folder name moves the search into that folder's extent; a missing folder records a
        // test failure and returns an empty reference.
        if (!FindIn(b, extent, length, f, joliet, ref)) {
            ADD_FAILURE() << "folder " << f << " not found";
            return {};
        }
        extent = ref.extent;
        length = ref.dataLength;
    }
    // A missing final record also records a failure; ref then still holds the last folder found,
    // or stays empty when folders is empty.
    if (!FindIn(b, extent, length, identifier, joliet, ref)) ADD_FAILURE() << "record " << identifier << " not found";
    return ref;
}

}  // namespace quarn::test
