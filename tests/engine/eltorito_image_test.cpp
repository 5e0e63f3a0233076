// El Torito through the engine: images made by xorriso are opened, changed and saved; the
// result is read back by xorriso and isoinfo, compared byte by byte, and booted in QEMU.
#include "engine/eltorito.h"
#include "engine/iso_control.h"
#include "engine/iso_node.h"

#include "support/eltorito_boot.h"
#include "support/iso_readers.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace quarn {
namespace {

using test::TempDir;

// Reads a little-endian 32-bit value at byte offset at of an image held in a string. Each char
// goes through uint8_t first so bytes above 0x7F are not sign-extended.
uint32_t Le32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) | (uint32_t(uint8_t(s[at + 1])) << 8) | (uint32_t(uint8_t(s[at + 2])) << 16) |
           (uint32_t(uint8_t(s[at + 3])) << 24);
}
void PutLe32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = char(uint8_t(v >> (8 * i)));
}
// Returns sectors n to n + count - 1 of an in-memory image. std::string::substr cuts a range
// running past the end short and throws std::out_of_range when n starts past it.
std::string Sector(const std::string& image, uint32_t n, uint32_t count = 1) {
    return image.substr(size_t(n) * 2048, size_t(count) * 2048);
}

// Runs xorriso in its mkisofs emulation. A failing ASSERT here returns only from this helper, so
// the calling test carries on and fails at its next check of the image.
void Xorriso(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"xorriso", "-as", "mkisofs", "-quiet"};
    argv.insert(argv.end(), args.begin(), args.end());
    test::RunResult r = test::Run(argv);
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

// The "El Torito boot img" lines of `xorriso -report_el_torito plain`, without their LBA column.
struct BootReport {
    std::vector<std::string> entries;  // "1 BIOS y none 0x0000 0x00 4"
    // The LBA column of each matched line, in the same order as entries.
    std::vector<uint32_t> lbas;
    // The whole output, kept for failure messages and for searching for other lines.
    std::string text;
};
// Keeps only lines that start with the key (rfind at 0 is a prefix test) and split into exactly 8
// words. The last word is the LBA; the other 7 are joined by single spaces, so reports compare
// equal whatever the column widths.
BootReport ReportElTorito(const std::string& image) {
    BootReport report;
    test::RunResult r = test::Run({"xorriso", "-indev", image, "-report_el_torito", "plain"});
    report.text = r.output;
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line)) {
        const std::string key = "El Torito boot img :";
        if (line.rfind(key, 0) != 0) continue;
        std::istringstream fields(line.substr(key.size()));
        std::vector<std::string> words;
        std::string w;
        while (fields >> w) words.push_back(w);
        if (words.size() != 8) continue;
        report.lbas.push_back(uint32_t(std::stoul(words.back())));
        words.pop_back();
        std::string joined;
        for (const auto& x : words) joined += (joined.empty() ? "" : " ") + x;
        report.entries.push_back(joined);
    }
    return report;
}

// xorriso reads the whole tree without a failure and lists `path` (given in lower case; any case
// matches). It may warn about boot images that are no file of the tree, which is what a save
// that moves them writes.
::testing::AssertionResult XorrisoReads(const std::string& image, const std::string& path) {
    // Fails on a non-zero exit, on any FAILURE or SORRY in the output, or when the quoted path is
    // absent. Only the search copy is lower-cased, so "/ADDED.TXT" in the output matches
    // "/added.txt".
    test::RunResult r = test::Run({"xorriso", "-indev", image, "-find", "/"});
    std::string lower = r.output;
    for (char& ch : lower) ch = char(std::tolower(uint8_t(ch)));
    if (r.exitCode != 0 || r.output.find("FAILURE") != std::string::npos || r.output.find("SORRY") != std::string::npos ||
        lower.find("'" + path + "'") == std::string::npos)
        return ::testing::AssertionFailure() << r.output;
    return ::testing::AssertionSuccess();
}

bool IsoinfoSeesElTorito(const std::string& image) {
    // Looks for the line isoinfo prints when it finds an El Torito boot record among the volume
    // descriptors.
    return test::IsoinfoDescriptor(image).find("El Torito VD version 1 found") != std::string::npos;
}

class ElToritoImage : public ::testing::Test {
protected:
    // A fresh directory for each test, so fixed names like tree and new.iso never collide across
    // tests.
    TempDir dir;
    std::string Path(const std::string& name) const { return dir / name; }

    // A folder with a no-emulation boot program, an EFI image and one text file.
    std::string MakeTree(uint32_t programSize) {
        // With programSize 0, boot.bin is a 2048-byte pattern file rather than a program, for
        // tests that never boot it. MakeNoEmulationProgram returns an empty string on success and
        // a message otherwise. efi.img is 96 KiB, or 48 sectors.
        const std::string tree = Path("tree");
        EXPECT_EQ(Run({"mkdir", "-p", tree}), 0);
        if (programSize == 0) {
            test::WritePatternFile(tree + "/boot.bin", 2048, 7);
        } else {
            EXPECT_EQ(test::MakeNoEmulationProgram(tree + "/boot.bin", programSize, dir.path()), "");
        }
        test::WritePatternFile(tree + "/efi.img", 96 * 1024, 9);
        test::WriteFile(tree + "/readme.txt", "hello\n");
        return tree;
    }
    int Run(const std::vector<std::string>& argv) { return test::Run(argv).exitCode; }

    // Opens `source`, adds a file, saves as `target`.
    Status OpenAddSaveAs(const std::string& source, const std::string& target, QuarnISOControl* keep = nullptr) {
        QuarnISOControl local;
        QuarnISOControl& c = keep ? *keep : local;
        Status s = c.OpenImage(source);
        if (s != kOk) return s;
        test::WriteFile(Path("added.txt"), "added after the boot image\n");
        s = c.root->AddPath(Path("added.txt"));
        if (s != kOk) return s;
        c.SetModified(true);
        return c.SaveImageAs(target, nullptr, nullptr);
    }
};

// Source: a default BIOS entry loading 4 * 512 = 2048 bytes of the 4096-byte boot.bin, plus an EFI
// section with the 96 KiB efi.img.
TEST_F(ElToritoImage, NoEmulationAndEfiEntriesSurviveASaveAsNewFile) {
    const std::string tree = MakeTree(4096);
    const std::string source = Path("src.iso");
    Xorriso({"-o", source, "-b", "boot.bin", "-no-emul-boot", "-boot-load-size", "4", "-eltorito-alt-boot", "-e",
             "efi.img", "-no-emul-boot", tree});
    const BootReport before = ReportElTorito(source);
    ASSERT_EQ(before.entries.size(), 2u) << before.text;

    QuarnISOControl c;
    ASSERT_EQ(c.OpenImage(source), kOk);
    ASSERT_TRUE(c.HasBootImage());
    EXPECT_EQ(c.bootImageSector, before.lbas[0]);
    EXPECT_EQ(c.bootImageSize, 2048u);
    ASSERT_EQ(c.extraBootImages.size(), 1u);
    EXPECT_EQ(c.extraBootImages[0].loadSector, before.lbas[1]);
    EXPECT_EQ(c.extraBootImages[0].size, 96u * 1024);
    EXPECT_EQ(c.extraBootImages[0].entryOffset, 64u + 32u + 8u);  // its load sector field
    // No -boot-info-table was given, so no table is recognised in the program.
    EXPECT_EQ(c.bootInfoTableLength, 0u);
    std::string why;
    // Reading the catalog must leave the allocator consistent.
    EXPECT_TRUE(c.allocator.CheckInvariants(&why)) << why;
    // Closed before OpenAddSaveAs opens the same file again with its own control.
    c.CloseImage();

    const std::string target = Path("new.iso");
    ASSERT_EQ(OpenAddSaveAs(source, target), kOk);
    const BootReport after = ReportElTorito(target);
    // Entries match in every column but the LBA, which the save changes.
    EXPECT_EQ(after.entries, before.entries) << after.text;
    ASSERT_EQ(after.lbas.size(), 2u);
    EXPECT_TRUE(IsoinfoSeesElTorito(target));
    EXPECT_TRUE(XorrisoReads(target, "/added.txt"));

    // The images moved and kept their bytes; the added file is there.
    const std::string image = test::ReadFile(target);
    const std::string program = test::ReadFile(tree + "/boot.bin");
    // For the default entry only the 2048 bytes the catalog loads are compared; the EFI image is
    // compared whole.
    EXPECT_TRUE(Sector(image, after.lbas[0]) == program.substr(0, 2048));
    EXPECT_TRUE(image.substr(size_t(after.lbas[1]) * 2048, 96 * 1024) == test::ReadFile(tree + "/efi.img"));
    const test::ReaderResult files = test::IsoinfoFind(target, "");
    // isoinfo lists ISO 9660 names, which are upper case here.
    EXPECT_NE(std::find(files.paths.begin(), files.paths.end(), "/ADDED.TXT"), files.paths.end()) << files.output;

    // A fresh validation entry for the source's platform.
    const std::string catalog = Sector(image, Le32(Sector(image, 17), 71));
    EXPECT_EQ(catalog.substr(4, 20), "QuarnISO Boot Record");
    EXPECT_EQ(catalog[1], 0);

    // It still boots; without a table the program says so.
    test::BootResult boot = test::BootCd(target);
    EXPECT_EQ(boot.log, "NOEMUL BOOT\nNO TABLE\nDONE\n") << boot.Describe();
}

// boot.bin is a plain file here and no BIOS entry is made, so the only entry is EFI. Its platform
// must survive a save that writes a fresh validation entry.
TEST_F(ElToritoImage, EfiOnlyImageKeepsItsPlatform) {
    const std::string tree = MakeTree(0);
    const std::string source = Path("efi.iso");
    Xorriso({"-o", source, "-e", "efi.img", "-no-emul-boot", tree});
    const BootReport before = ReportElTorito(source);
    ASSERT_EQ(before.entries.size(), 1u) << before.text;
    ASSERT_NE(before.entries[0].find("UEFI"), std::string::npos) << before.text;
    const std::string target = Path("new.iso");
    ASSERT_EQ(OpenAddSaveAs(source, target), kOk);
    const BootReport after = ReportElTorito(target);
    EXPECT_EQ(after.entries, before.entries) << after.text;
}

TEST_F(ElToritoImage, BootInformationTableFollowsTheMovedImage) {
    // The 6144-byte program is longer than the 2048 bytes the catalog loads, and xorriso writes a
    // boot information table into it.
    const std::string tree = MakeTree(6144);
    const std::string source = Path("distro.iso");
    Xorriso({"-o", source, "-b", "boot.bin", "-no-emul-boot", "-boot-load-size", "4", "-boot-info-table", tree});
    // The source boots: the table is right there.
    const std::string good = "NOEMUL BOOT\nSELF OK\nCHECKSUM OK\nTAIL 6144\nDONE\n";
    test::BootResult boot = test::BootCd(source);
    ASSERT_EQ(boot.log, good) << boot.Describe();

    QuarnISOControl c;
    const std::string target = Path("new.iso");
    ASSERT_EQ(OpenAddSaveAs(source, target, &c), kOk);
    // The table length is the whole boot file, 6144 bytes, not the 2048-byte load size.
    EXPECT_EQ(c.bootInfoTableLength, 6144u);
    EXPECT_EQ(c.bootImageSize, 2048u);
    const uint32_t oldSector = c.bootImageSector;
    c.CloseImage();

    const std::string image = test::ReadFile(target);
    const uint32_t newSector = ReportElTorito(target).lbas.at(0);
    // The image must move; otherwise the table checks below prove nothing.
    ASSERT_NE(newSector, oldSector);
    boot = test::BootCd(target);
    EXPECT_EQ(boot.log, good) << boot.Describe();

    // Only the table's own sector changed in the whole boot program (6144 bytes were moved,
    // not only the 2048 the catalog loads).
    std::string moved = image.substr(size_t(newSector) * 2048, 6144);
    const std::string original = test::ReadFile(source).substr(size_t(oldSector) * 2048, 6144);
    // Table fields: byte 8 holds 16 (the primary descriptor's sector), 12 the image's own sector,
    // 16 the length, and 20 the checksum. The checksum stays the same because it covers only bytes
    // from 64 on, which did not change.
    EXPECT_EQ(Le32(moved, 12), newSector);
    EXPECT_EQ(Le32(moved, 8), 16u);
    EXPECT_EQ(Le32(moved, 16), 6144u);
    EXPECT_EQ(Le32(moved, 20), Le32(original, 20));
    // With the old sector put back, all 6144 bytes must match, so byte 12 is the only difference.
    PutLe32(moved, 12, oldSector);
    EXPECT_TRUE(moved == original);

    // The boot test notices a stale table: put the old sector back and boot again.
    std::string stale = image;
    // Patches only the table's sector field at the image's new place and leaves the rest of the
    // saved file as it was.
    PutLe32(stale, size_t(newSector) * 2048 + 12, oldSector);
    test::WriteFile(Path("stale.iso"), stale);
    boot = test::BootCd(Path("stale.iso"));
    // With a table that no longer names its own sector, the program does not print SELF OK.
    EXPECT_EQ(boot.log.find("SELF OK"), std::string::npos) << boot.Describe();
}

// GRUB's El Torito image (grub-mkrescue: -boot-info-table --grub2-boot-info, the image also a
// file of the tree) moved by a save as a new file: the block address at byte 2548 names the
// image's byte 2560 at its new place (a disk boot through GRUB's hybrid MBR follows it), the
// boot information table agrees and its checksum covers the patched bytes, nothing else of the
// image changed, and zeros follow the image for the loader's 16-sector read-ahead (GRUB's
// cdboot stops at "Booting from DVD/CD..." when that read runs past the end of the disc).
TEST_F(ElToritoImage, GrubBootImageFollowsTheMovedImage) {
    // Byte offset in the GRUB image of the block address that --grub2-boot-info writes.
    constexpr size_t kGrub = 2548;
    constexpr uint32_t kLength = 29541;  // eltorito.img of Debian's grub-rescue-cdrom.iso
    struct Case {
        const char* name;
        bool table;        // -boot-info-table
        bool grubInfo;     // --grub2-boot-info
        bool grubPatched;  // the field at 2548 names the new place
    };
    const Case cases[] = {
        {"table and GRUB address", true, true, true},
        {"GRUB address alone", false, true, true},
        {"table alone: bytes at 2548 are the program's own", true, false, false},
    };
    // Each case rebuilds the tree and the source from scratch, overwriting grub.iso and new.iso.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string tree = Path("tree");
        ASSERT_EQ(Run({"rm", "-rf", tree}), 0);
        ASSERT_EQ(Run({"mkdir", "-p", tree + "/boot/grub/i386-pc"}), 0);
        test::WritePatternFile(tree + "/boot/grub/i386-pc/eltorito.img", kLength, 11);
        test::WriteFile(tree + "/readme.txt", "hello\n");
        const std::string source = Path("grub.iso");
        std::vector<std::string> args = {"-o", source, "-R", "-b", "boot/grub/i386-pc/eltorito.img",
                                         "-no-emul-boot", "-boot-load-size", "4"};
        if (k.table) args.push_back("-boot-info-table");
        if (k.grubInfo) args.push_back("--grub2-boot-info");
        args.push_back(tree);
        // xorriso 1.5.4 now and then dies of SIGSEGV making this image (about once in 40 runs
        // here, not reproducible by hand): made again then.
        std::vector<std::string> argv = {"xorriso", "-as", "mkisofs", "-quiet"};
        argv.insert(argv.end(), args.begin(), args.end());
        test::RunResult made = test::Run(argv);
        // Retries at most twice, and only when the output names SIGSEGV; any other failure reaches
        // the ASSERT at once.
        for (int again = 0; again < 2 && made.exitCode != 0 && made.output.find("SIGSEGV") != std::string::npos; ++again)
            made = test::Run(argv);
        ASSERT_EQ(made.exitCode, 0) << made.output;
        const std::string before = test::ReadFile(source);
        const uint32_t oldSector = ReportElTorito(source).lbas.at(0);
        const std::string original = before.substr(size_t(oldSector) * 2048, kLength);
        if (k.grubInfo) {
            // The image's byte 2560 expressed as a 512-byte block number: sector * 4 + 5, so
            // sector 30 gives 125.
            ASSERT_EQ(Le32(original, kGrub), oldSector * 4 + 5);
        }

        QuarnISOControl c;
        const std::string target = Path("new.iso");
        ASSERT_EQ(OpenAddSaveAs(source, target, &c), kOk);
        // With a table, its length is the whole file, 29541 bytes; without one it is 0.
        EXPECT_EQ(c.bootInfoTableLength, k.table ? kLength : 0u);
        c.CloseImage();

        const std::string image = test::ReadFile(target);
        const BootReport report = ReportElTorito(target);
        ASSERT_EQ(report.lbas.size(), 1u) << report.text;
        const uint32_t newSector = report.lbas[0];
        ASSERT_NE(newSector, oldSector);
        // The saved file must hold the moved image whole.
        ASSERT_GE(image.size(), size_t(newSector) * 2048 + kLength);
        std::string moved = image.substr(size_t(newSector) * 2048, kLength);
        if (k.grubPatched) {
            EXPECT_EQ(Le32(moved, kGrub), newSector * 4 + 5);
            // The four bytes after the address are zero.
            EXPECT_EQ(Le32(moved, kGrub + 4), 0u);
        } else {
            // Without --grub2-boot-info, the 8 bytes at 2548 must be copied unchanged.
            EXPECT_EQ(moved.compare(kGrub, 8, original, kGrub, 8), 0);
        }
        if (k.table) {
            EXPECT_EQ(Le32(moved, 8), 16u);
            EXPECT_EQ(Le32(moved, 12), newSector);
            EXPECT_EQ(Le32(moved, 16), kLength);
            // The checksum covers bytes 64 to the end, 29477 bytes, so the last 32-bit word is one
            // byte padded with zeros.
            EXPECT_EQ(Le32(moved, 20), BootInfoChecksum(reinterpret_cast<const uint8_t*>(moved.data()) + 64, kLength - 64));
        }
        // Apart from the fields above, the image moved unchanged.
        for (size_t at : {size_t(12), size_t(20)}) PutLe32(moved, at, Le32(original, at));
        if (k.grubPatched) PutLe32(moved, kGrub, Le32(original, kGrub));
        EXPECT_TRUE(moved == original);
        // Zeros after the image, inside the volume and the file.
        const size_t imageEnd = (size_t(newSector) + (kLength + 2047) / 2048) * 2048;
        // Volume space size, read from byte 80 of the primary descriptor at sector 16.
        const size_t volumeBytes = size_t(Le32(image, 16 * 2048 + 80)) * 2048;
        EXPECT_GE(volumeBytes, imageEnd + 16 * 2048);
        EXPECT_GE(image.size(), volumeBytes);
        // Every byte from the image's end to the end of the file is zero, so the image is the last
        // data written.
        EXPECT_EQ(image.find_first_not_of('\0', imageEnd), std::string::npos);
        EXPECT_TRUE(XorrisoReads(target, "/added.txt"));
    }
}

TEST_F(ElToritoImage, TableThatWasNotValidIsLeftAlone) {
    // A program whose bytes 8-23 look like a table for another sector: not a table of this image.
    const std::string tree = MakeTree(0);
    // Overwrites the 2048-byte pattern file with 16 at byte 8, sector 12345 at 12 and length 2048
    // at 16.
    std::string program = test::ReadFile(tree + "/boot.bin");
    PutLe32(program, 8, 16);
    PutLe32(program, 12, 12345);
    PutLe32(program, 16, 2048);
    test::WriteFile(tree + "/boot.bin", program);
    const std::string source = Path("src.iso");
    Xorriso({"-o", source, "-b", "boot.bin", "-no-emul-boot", "-boot-load-size", "4", tree});
    QuarnISOControl c;
    const std::string target = Path("new.iso");
    ASSERT_EQ(OpenAddSaveAs(source, target, &c), kOk);
    // 0 means nothing was recognised as a table.
    EXPECT_EQ(c.bootInfoTableLength, 0u);
    const std::string image = test::ReadFile(target);
    // The saved sector equals the program, so byte 12 still says 12345 at the image's new place.
    EXPECT_TRUE(Sector(image, ReportElTorito(target).lbas.at(0)) == program);
}

TEST_F(ElToritoImage, FloppyImagesFromACatalogAndSaveBootImage) {
    struct Case { uint32_t size; uint8_t media; };
    // The three floppy sizes for media types 1 to 3: 1200, 1440 and 2880 KiB.
    for (const Case& k : {Case{1228800, 1}, Case{1474560, 2}, Case{2949120, 3}}) {
        SCOPED_TRACE(k.size);
        const std::string tree = Path("floppy" + std::to_string(k.size));
        ASSERT_EQ(Run({"mkdir", "-p", tree}), 0);
        ASSERT_EQ(test::MakeBootFloppy(tree + "/floppy.img", k.size, dir.path()), "");
        const std::string source = Path("f" + std::to_string(k.size) + ".iso");
        // Without -no-emul-boot, xorriso makes a floppy emulation entry sized from the file.
        Xorriso({"-o", source, "-b", "floppy.img", tree});
        QuarnISOControl c;
        ASSERT_EQ(c.OpenImage(source), kOk);
        ASSERT_TRUE(c.HasBootImage());
        EXPECT_EQ(c.bootImageSize, k.size);
        const std::string out = Path("saved.bif");
        ASSERT_EQ(SaveBootImage(c, out), kOk);
        EXPECT_TRUE(test::ReadFile(out) == test::ReadFile(tree + "/floppy.img"));
        EXPECT_EQ(test::ReadFile(out).size() / 2048, k.size / 2048);  // 600, 720, 1440 sectors
    }
}

TEST_F(ElToritoImage, NoEmulationSizesComeFromTheSectorCount) {
    const std::string tree = MakeTree(6144);
    const std::string program = test::ReadFile(tree + "/boot.bin");
    struct Case { const char* loadSize; uint32_t bytes; size_t saved; };
    // Load count 1 is 512 bytes and 5 is 2560. SaveBootImage writes whole 2048-byte sectors
    // covering the size, so 2048 and 4096 bytes of the program.
    for (const Case& k : {Case{"1", 512, 2048}, Case{"4", 2048, 2048}, Case{"5", 2560, 4096}}) {
        SCOPED_TRACE(k.loadSize);
        const std::string source = Path(std::string("src") + k.loadSize + ".iso");
        Xorriso({"-o", source, "-b", "boot.bin", "-no-emul-boot", "-boot-load-size", k.loadSize, tree});
        QuarnISOControl c;
        ASSERT_EQ(c.OpenImage(source), kOk);
        EXPECT_EQ(c.bootImageSize, k.bytes);
        const std::string out = Path("saved.bif");
        ASSERT_EQ(SaveBootImage(c, out), kOk);
        EXPECT_TRUE(test::ReadFile(out) == program.substr(0, k.saved));
        c.CloseImage();
        // After CloseImage there is no boot image left to save.
        EXPECT_EQ(SaveBootImage(c, out), kNoBootVolume);
    }

    // A count of 4 saved as a new file: the image is the last thing written; being the file
    // boot.bin of the tree, it moves whole (3 sectors), and the read-ahead padding follows.
    const std::string target = Path("new.iso");
    ASSERT_EQ(OpenAddSaveAs(Path("src4.iso"), target), kOk);
    const std::string image = test::ReadFile(target);
    const uint32_t lba = ReportElTorito(target).lbas.at(0);
    // boot.bin is 6144 bytes, or 3 sectors, and the read-ahead padding follows it; both the volume
    // size at byte 80 and the file size end there.
    const uint32_t end = lba + 3 + eltorito::kBootReadAheadPadding;
    EXPECT_EQ(Le32(Sector(image, 16), 80), end);
    EXPECT_EQ(image.size(), size_t(end) * 2048);
    EXPECT_TRUE(image.substr(size_t(lba) * 2048, 6144) == program);
    EXPECT_TRUE(Sector(image, lba) == program.substr(0, 2048));
}

TEST_F(ElToritoImage, ChosenFloppyOnANewImage) {
    // The catalog entry built from SetBootImage's arguments is checked byte by byte below.
    const std::string floppy = Path("floppy.img");
    ASSERT_EQ(test::MakeBootFloppy(floppy, 1474560, dir.path()), "");
    QuarnISOControl c;
    ASSERT_EQ(c.NewImage(), kOk);
    ASSERT_EQ(c.SetBootImage(floppy, 2, 0, 1), kOk);
    ASSERT_TRUE(c.HasBootImage());
    const std::string bif = Path("chosen.bif");
    ASSERT_EQ(SaveBootImage(c, bif), kOk);
    EXPECT_TRUE(test::ReadFile(bif) == test::ReadFile(floppy));
    const std::string target = Path("new.iso");
    ASSERT_EQ(c.SaveImageAs(target, nullptr, nullptr), kOk);

    const std::string image = test::ReadFile(target);
    const std::string record = Sector(image, 17);
    uint32_t catalogSector = 0;
    ASSERT_EQ(CheckBootRecord(reinterpret_cast<const uint8_t*>(record.data()), &catalogSector), kOk);
    // The catalog follows the last path table; the image takes the 720 sectors after it.
    uint32_t lastTable = Le32(Sector(image, 16), 140);
    if (Sector(image, 18)[0] == 2) lastTable = std::max(lastTable, Le32(Sector(image, 18), 140));
    EXPECT_EQ(catalogSector, lastTable + 1);
    const std::string catalog = Sector(image, catalogSector);
    // Expected default entry: bootable, media 2, bytes 2-3 zero, 6 at byte 4, count 1.
    const uint8_t initial[8] = {0x88, 0x02, 0x00, 0x00, 0x06, 0x00, 0x01, 0x00};
    EXPECT_EQ(catalog.substr(32, 8), std::string(reinterpret_cast<const char*>(initial), 8));
    // The load sector at 40 shows the floppy directly follows the catalog.
    EXPECT_EQ(Le32(catalog, 40), catalogSector + 1);
    uint16_t sum = 0;
    // The validation entry's 16 words must sum to zero modulo 65536.
    for (int i = 0; i < 32; i += 2) sum = uint16_t(sum + uint8_t(catalog[i]) + (uint8_t(catalog[i + 1]) << 8));
    EXPECT_EQ(sum, 0);
    EXPECT_EQ(uint8_t(catalog[30]), 0x55);
    EXPECT_EQ(uint8_t(catalog[31]), 0xAA);
    EXPECT_TRUE(image.substr(size_t(catalogSector + 1) * 2048, 1474560) == test::ReadFile(floppy));
    // 1474560 / 2048 = 720 floppy sectors, then the read-ahead padding, end the volume.
    EXPECT_EQ(Le32(Sector(image, 16), 80), catalogSector + 1 + 720 + eltorito::kBootReadAheadPadding);

    test::BootResult boot = test::BootCd(target);
    EXPECT_EQ(boot.log, test::FloppyMarkers(1474560)) << boot.Describe();

    // Read back by the engine.
    QuarnISOControl again;
    ASSERT_EQ(again.OpenImage(target), kOk);
    EXPECT_TRUE(again.HasBootImage());
    EXPECT_EQ(again.bootImageSector, catalogSector + 1);
    EXPECT_EQ(again.bootImageSize, 1474560u);
    EXPECT_EQ(again.bootCatalogSector, catalogSector);
}

TEST_F(ElToritoImage, RemoveBootImageLeavesNoBootRecord) {
    const std::string tree = MakeTree(4096);
    const std::string source = Path("src.iso");
    Xorriso({"-o", source, "-J", "-b", "boot.bin", "-no-emul-boot", "-boot-load-size", "4", tree});
    QuarnISOControl c;
    ASSERT_EQ(c.OpenImage(source), kOk);
    ASSERT_TRUE(c.HasBootImage());
    ASSERT_EQ(c.RemoveBootImage(), kOk);
    EXPECT_FALSE(c.HasBootImage());
    // With the boot image removed there is nothing to save.
    EXPECT_EQ(SaveBootImage(c, Path("x.bif")), kNoBootVolume);
    const std::string target = Path("new.iso");
    ASSERT_EQ(c.SaveImageAs(target, nullptr, nullptr), kOk);
    EXPECT_FALSE(IsoinfoSeesElTorito(target));
    EXPECT_TRUE(ReportElTorito(target).entries.empty());
    // xorriso's report must not mention a catalog at all.
    EXPECT_EQ(ReportElTorito(target).text.find("El Torito catalog"), std::string::npos);
    QuarnISOControl again;
    ASSERT_EQ(again.OpenImage(target), kOk);
    EXPECT_FALSE(again.HasBootImage());
    // 0 means no boot record sector was found on reading.
    EXPECT_EQ(again.bootRecordSector, 0u);
}

TEST_F(ElToritoImage, VanishedBootFileFailsTheSaveAndKeepsTheTarget) {
    const std::string floppy = Path("floppy.img");
    ASSERT_EQ(test::MakeBootFloppy(floppy, 1474560, dir.path()), "");
    const std::string target = Path("keep.iso");
    test::WriteFile(target, "the old target\n");
    QuarnISOControl c;
    ASSERT_EQ(c.NewImage(), kOk);
    ASSERT_EQ(c.SetBootImage(floppy, 2, 0, 1), kOk);
    // The floppy disappears after it was chosen and before the save reads it.
    ASSERT_EQ(std::remove(floppy.c_str()), 0);
    EXPECT_EQ(c.SaveImageAs(target, nullptr, nullptr), kNotImage);
    // The existing target must keep its old bytes after the failed save.
    EXPECT_EQ(test::ReadFile(target), "the old target\n");
}

TEST_F(ElToritoImage, VanishedBootFileLeavesTheImageIntactWhenSavingInPlace) {
    const std::string tree = MakeTree(4096);
    const std::string source = Path("src.iso");
    Xorriso({"-o", source, "-J", "-b", "boot.bin", "-no-emul-boot", "-boot-load-size", "4", tree});
    const std::string original = test::ReadFile(source);
    const std::string floppy = Path("floppy.img");
    ASSERT_EQ(test::MakeBootFloppy(floppy, 1474560, dir.path()), "");
    QuarnISOControl c;
    ASSERT_EQ(c.OpenImage(source), kOk);
    ASSERT_EQ(c.SetBootImage(floppy, 2, 0, 1), kOk);
    // A 300000-byte file means the in-place save changes the tree as well as the boot image.
    test::WritePatternFile(Path("big.bin"), 300000, 4);
    ASSERT_EQ(c.root->AddPath(Path("big.bin")), kOk);
    ASSERT_EQ(std::remove(floppy.c_str()), 0);
    EXPECT_EQ(c.SaveImage(nullptr, nullptr), kNotImage);
    c.CloseImage();
    // The failed in-place save must leave the source byte for byte as it was.
    EXPECT_TRUE(test::ReadFile(source) == original);
}

// The boot writer's own failures: every status comes back and the layout's allocator gets back
// what the failed write took.
TEST_F(ElToritoImage, BootWriteFailuresGiveBackTheirSectors) {
    const std::string tree = MakeTree(4096);
    const std::string source = Path("src.iso");
    Xorriso({"-o", source, "-b", "boot.bin", "-no-emul-boot", "-boot-load-size", "4", "-eltorito-alt-boot", "-e",
             "efi.img", "-no-emul-boot", tree});
    const std::string original = test::ReadFile(source);
    QuarnISOControl c;
    ASSERT_EQ(c.OpenImage(source), kOk);
    ASSERT_EQ(c.extraBootImages.size(), 1u);

    struct Case {
        const char* what;
        uint32_t capacity;   // of the layout's allocator
        int writesBeforeFailure;  // -1: none fails
        int readsBeforeFailure;
        Status expected;
    };
    // Capacity 60 is too small: 20 reserved + 1 catalog + 2 boot.bin + 48 EFI = 71 sectors.
    // writesBeforeFailure n lets n writes succeed and fails the next; readsBeforeFailure 1 fails
    // the second read.
    const Case cases[] = {
        {"everything fits", 1000, -1, -1, kOk},
        {"no room for the EFI image", 60, -1, -1, kNoSpace},
        {"first write fails", 1000, 0, -1, kFailed},
        {"catalog write fails", 1000, 2, -1, kFailed},
        {"source read fails", 1000, -1, 1, kReadFailed},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A separate allocator with the case's capacity. Sectors 0 to 19 are reserved first, so
        // the boot structures start at 20.
        QuarnISOMemMgr layout(k.capacity);
        MemBlock* head = nullptr;
        ASSERT_EQ(layout.ReserveRange(0, 20, true, &head), kOk);
        const uint32_t usedBefore = layout.UsedCount();
        std::string out;
        int writes = 0, reads = 0;
        BootWriteTarget target;
        target.allocator = &layout;
        target.newFile = true;
        // Writes into out, growing it with zeros as needed. writes is counted only when a failure
        // is set up.
        target.writeAt = [&](const void* data, uint64_t offset, size_t length) -> Status {
            if (k.writesBeforeFailure >= 0 && writes++ >= k.writesBeforeFailure) return kFailed;
            if (out.size() < offset + length) out.resize(offset + length);
            out.replace(offset, length, static_cast<const char*>(data), length);
            return kOk;
        };
        target.readSource = [&](uint32_t first, uint32_t count, void* memory) -> Status {
            if (k.readsBeforeFailure >= 0 && reads++ >= k.readsBeforeFailure) return kReadFailed;
            // Reads pass through to the opened source image.
            return c.ReadSectorsInto(first, count, memory);
        };
        uint8_t record[2048];
        // record receives the boot record sector that WriteBootStructures builds.
        EXPECT_EQ(WriteBootStructures(c, target, record), k.expected);
        std::string why;
        EXPECT_TRUE(layout.CheckInvariants(&why)) << why;
        if (k.expected != kOk) {
            // A failed call must release every sector it took.
            EXPECT_EQ(layout.UsedCount(), usedBefore);
            continue;
        }
        // Catalog, default image (the file boot.bin, 2 sectors) and EFI image (48 sectors) right
        // after sector 19.
        uint32_t catalogSector = 0;
        ASSERT_EQ(CheckBootRecord(record, &catalogSector), kOk);
        EXPECT_EQ(catalogSector, 20u);
        // 71 = 20 + 1 + 2 + 48.
        EXPECT_EQ(layout.UsedEnd(), 20u + 1 + 2 + 48);
        const std::string catalog = Sector(out, catalogSector);
        // Load sectors of the default entry at 40 and of the EFI section entry at 104 (64 + 32 +
        // 8).
        EXPECT_EQ(Le32(catalog, 40), 21u);
        EXPECT_EQ(Le32(catalog, 104), 23u);
        EXPECT_TRUE(out.substr(21 * 2048, 4096) == test::ReadFile(tree + "/boot.bin"));
        EXPECT_TRUE(out.substr(23 * 2048, 96 * 1024) == test::ReadFile(tree + "/efi.img"));
    }

    // In place nothing moves: the boot record comes back as it was.
    BootWriteTarget inPlace;
    inPlace.allocator = &c.allocator;
    inPlace.newFile = false;
    // Every write fails, so kOk shows an in-place call writes nothing.
    inPlace.writeAt = [](const void*, uint64_t, size_t) -> Status { return kFailed; };
    uint8_t record[2048];
    ASSERT_EQ(WriteBootStructures(c, inPlace, record), kOk);
    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(record), 2048) == Sector(original, 17));

    // Nothing to write.
    ASSERT_EQ(c.RemoveBootImage(), kOk);
    EXPECT_EQ(WriteBootStructures(c, inPlace, record), kNoBootVolume);
}

// Hostile boot records and catalogs, made by patching an image xorriso wrote: the image opens,
// without boot information or with the part that was valid, and saves.
TEST_F(ElToritoImage, HostileBootRecordsAndCatalogs) {
    const std::string tree = MakeTree(4096);
    const std::string source = Path("src.iso");
    Xorriso({"-o", source, "-J", "-b", "boot.bin", "-no-emul-boot", "-boot-load-size", "4", "-eltorito-alt-boot",
             "-e", "efi.img", "-no-emul-boot", tree});
    const std::string original = test::ReadFile(source);
    ASSERT_EQ(original[17 * 2048], 0);  // boot record at 17, Joliet at 18
    ASSERT_EQ(original[18 * 2048], 2);
    // The catalog's sector, from bytes 71-74 of the boot record.
    const uint32_t catalogSector = Le32(original, 17 * 2048 + 71);
    const size_t cat = size_t(catalogSector) * 2048;
    const uint32_t imageSectors = uint32_t(original.size() / 2048);

    struct Case {
        const char* what;
        void (*patch)(std::string& image, size_t cat, uint32_t imageSectors);
        Status status;      // of ReadBootCatalog
        size_t extras;      // extra images kept
        bool boot;          // boot information kept
    };
    // Patched catalog offsets: c is the validation header, c + 30 its key, c + 33 the default
    // media byte, c + 40 its load sector, c + 64 the section header, c + 66-67 its count, c + 96
    // the section entry's indicator and c + 104 its load sector. At n - 1 the 48-sector EFI image
    // runs past the end. A bad record or default entry drops all boot information; a bad section
    // part drops only section entries.
    const Case cases[] = {
        {"boot record at sector 18", [](std::string& s, size_t, uint32_t) {
             std::string a = s.substr(17 * 2048, 2048);
             s.replace(17 * 2048, 2048, s.substr(18 * 2048, 2048));
             s.replace(18 * 2048, 2048, a);
         }, kBootRecordPlace, 0, false},
        {"wrong system identifier", [](std::string& s, size_t, uint32_t) { s[17 * 2048 + 7] = 'X'; },
         kBadBootRecord, 0, false},
        {"bad validation header", [](std::string& s, size_t c, uint32_t) { s[c] = 0; }, kBadBootRecord, 0, false},
        {"bad validation key", [](std::string& s, size_t c, uint32_t) { s[c + 30] = 0; }, kBadBootRecord, 0, false},
        {"media type 4", [](std::string& s, size_t c, uint32_t) { s[c + 33] = 4; }, kBadBootRecord, 0, false},
        {"default image past the end", [](std::string& s, size_t c, uint32_t n) { PutLe32(s, c + 40, n + 10); },
         kBadBootRecord, 0, false},
        {"default image at 0xFFFFFFFF", [](std::string& s, size_t c, uint32_t) { PutLe32(s, c + 40, 0xFFFFFFFF); },
         kBadBootRecord, 0, false},
        {"catalog past the end", [](std::string& s, size_t, uint32_t n) { PutLe32(s, 17 * 2048 + 71, n + 5); },
         kBadBootRecord, 0, false},
        {"section image past the end", [](std::string& s, size_t c, uint32_t n) { PutLe32(s, c + 104, n - 1); },
         kOk, 0, true},
        {"section count past the sector", [](std::string& s, size_t c, uint32_t) {
             // Count 0xFFFF still keeps the one real section entry.
             s[c + 66] = char(0xFF);
             s[c + 67] = char(0xFF);
         }, kOk, 1, true},
        {"section entry with a bad indicator", [](std::string& s, size_t c, uint32_t) { s[c + 96] = 0x12; },
         kOk, 0, true},
        {"unknown section header", [](std::string& s, size_t c, uint32_t) { s[c + 64] = 0x33; }, kOk, 0, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::string image = original;
        k.patch(image, cat, imageSectors);
        const std::string hostile = Path("hostile.iso");
        test::WriteFile(hostile, image);
        QuarnISOControl c;
        ASSERT_EQ(c.OpenImage(hostile), kOk);
        // OpenImage succeeds whatever the patch. A second ReadBootCatalog gives the case's status
        // and leaves the kept boot state as it was.
        EXPECT_EQ(c.HasBootImage(), k.boot);
        EXPECT_EQ(c.extraBootImages.size(), k.extras);
        std::string why;
        EXPECT_TRUE(c.allocator.CheckInvariants(&why)) << why;
        EXPECT_EQ(ReadBootCatalog(c), k.status);
        EXPECT_EQ(c.HasBootImage(), k.boot);
        // It saves; what was kept is all a reader finds.
        test::WriteFile(Path("added.txt"), "x\n");
        ASSERT_EQ(c.root->AddPath(Path("added.txt")), kOk);
        c.SetModified(true);
        const std::string target = Path("hostile_new.iso");
        ASSERT_EQ(c.SaveImageAs(target, nullptr, nullptr), kOk);
        const BootReport report = ReportElTorito(target);
        // The saved catalog holds the kept default entry plus the kept extras, or no entries at
        // all.
        EXPECT_EQ(report.entries.size(), k.boot ? 1 + k.extras : 0) << report.text;
        EXPECT_TRUE(XorrisoReads(target, "/added.txt"));
    }
}

// After a save in place, the boot record at 17, the catalog sector and every LBA stay as they
// were, and the table still checks out when booted.
TEST_F(ElToritoImage, SavingInPlaceKeepsCatalogAndImagesWhereTheyAre) {
    const std::string tree = MakeTree(6144);
    const std::string source = Path("src.iso");
    Xorriso({"-o", source, "-b", "boot.bin", "-no-emul-boot", "-boot-load-size", "4", "-boot-info-table",
             "-eltorito-alt-boot", "-e", "efi.img", "-no-emul-boot", tree});
    const BootReport before = ReportElTorito(source);
    const std::string original = test::ReadFile(source);
    const uint32_t catalogSector = Le32(original, 17 * 2048 + 71);

    QuarnISOControl c;
    ASSERT_EQ(c.OpenImage(source), kOk);
    test::WriteFile(Path("added.txt"), "in place\n");
    ASSERT_EQ(c.root->AddPath(Path("added.txt")), kOk);
    c.SetModified(true);
    ASSERT_EQ(c.SaveImage(nullptr, nullptr), kOk);
    c.CloseImage();

    const std::string image = test::ReadFile(source);
    EXPECT_TRUE(Sector(image, 17) == Sector(original, 17));
    EXPECT_TRUE(Sector(image, catalogSector) == Sector(original, catalogSector));
    const BootReport after = ReportElTorito(source);
    EXPECT_EQ(after.entries, before.entries);
    EXPECT_EQ(after.lbas, before.lbas);
    test::BootResult boot = test::BootCd(source);
    EXPECT_EQ(boot.log, "NOEMUL BOOT\nSELF OK\nCHECKSUM OK\nTAIL 6144\nDONE\n") << boot.Describe();
}

}  // namespace
}  // namespace quarn
