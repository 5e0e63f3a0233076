// qiso -ab and -rb, proved by booting the images it writes in QEMU and by reading them with
// xorriso and isoinfo.
#include "support/eltorito_boot.h"
#include "support/iso_readers.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

using namespace quarn::test;

namespace {

RunResult Qiso(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {ProgramPath("qiso")};
    argv.insert(argv.end(), args.begin(), args.end());
    // The program path is put before the given arguments.
    return quarn::test::Run(argv, "", 300);
}

// The "El Torito boot img" lines of `xorriso -report_el_torito plain`.
std::vector<std::string> BootEntries(const std::string& image) {
    RunResult r = quarn::test::Run({"xorriso", "-indev", image, "-report_el_torito", "plain"});
    std::vector<std::string> entries;
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind("El Torito boot img :", 0) == 0) entries.push_back(line);
    return entries;
}

bool HasElTorito(const std::string& image) {
    // isoinfo's description of the volume descriptors names an El Torito record only while the
    // image has one.
    return IsoinfoDescriptor(image).find("El Torito VD version 1 found") != std::string::npos;
}

TEST(QisoBoot, FloppyImagesBootFromANewImage) {
    // The sizes of 1.2 MB, 1.44 MB and 2.88 MB floppies.
    for (uint32_t size : {1228800u, 1474560u, 2949120u}) {
        SCOPED_TRACE(size);
        TempDir dir;
        const std::string floppy = dir / "floppy.img";
        ASSERT_EQ(MakeBootFloppy(floppy, size, dir.path()), "");
        const std::string iso = dir / "NEW.iso";
        RunResult r = Qiso({iso, "-ab", floppy});
        EXPECT_NE(r.output.find("Set bootable file '" + floppy + "': ok\n"), std::string::npos) << r.output;
        // "': ok\n" ends the bootable-file step, and "': ok\r\n" ends the line of the image save.
        EXPECT_NE(r.output.find("': ok\r\n"), std::string::npos) << r.output;
        ASSERT_TRUE(HasElTorito(iso));
        ASSERT_EQ(BootEntries(iso).size(), 1u);
        BootResult boot = BootCd(iso);
        EXPECT_EQ(boot.log, FloppyMarkers(size)) << boot.Describe();
    }
}

TEST(QisoBoot, RefusedBootFiles) {
    TempDir dir;
    // 1474561 is one byte over a 1.44 MB floppy, and 2048 is far below any of the floppy sizes.
    WritePatternFile(dir / "odd.img", 1474561, 3);
    WritePatternFile(dir / "small.img", 2048, 3);
    struct Case { std::string file; std::string message; };
    const Case cases[] = {
        {dir / "missing.img", "error - Can't load the specified file\n"},
        {dir / "odd.img", "error - Invalid boot image file!\n"},
        {dir / "small.img", "error - Invalid boot image file!\n"},
    };
    for (const Case& c : cases) {
        const std::string iso = dir / "NEW.iso";
        RunResult r = Qiso({iso, "-ab", c.file});
        EXPECT_NE(r.output.find("Set bootable file '" + c.file + "': " + c.message), std::string::npos) << r.output;
        // Nothing changed, nothing written.
        EXPECT_FALSE(quarn::test::Run({"test", "-e", iso}).exitCode == 0) << c.file;
    }
}

// A distro-style image (boot information table, EFI section) changed in place by qiso: the
// catalog stays as it was and the image still boots; then a floppy replaces the boot image, and
// -rb removes the boot record.
TEST(QisoBoot, ExistingImageInPlaceThenFloppyThenRemoved) {
    TempDir dir;
    const std::string tree = dir / "tree";
    ASSERT_EQ(quarn::test::Run({"mkdir", "-p", tree}).exitCode, 0);
    ASSERT_EQ(MakeNoEmulationProgram(tree + "/boot.bin", 6144, dir.path()), "");
    WritePatternFile(tree + "/efi.img", 64 * 1024, 5);
    WriteFile(tree + "/readme.txt", "hello\n");
    const std::string iso = dir / "distro.iso";
    RunResult made = quarn::test::Run({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-o", iso, "-b", "boot.bin", "-no-emul-boot",
                          "-boot-load-size", "4", "-boot-info-table", "-eltorito-alt-boot", "-e", "efi.img",
                          "-no-emul-boot", tree});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const std::vector<std::string> before = BootEntries(iso);
    ASSERT_EQ(before.size(), 2u);
    // The log a working boot of boot.bin gives; the 6144 matches the size of the program built
    // above.
    const std::string good = "NOEMUL BOOT\nSELF OK\nCHECKSUM OK\nTAIL 6144\nDONE\n";

    WriteFile(dir / "added.txt", "added in place\n");
    RunResult r = Qiso({iso, "-a", dir / "added.txt"});
    EXPECT_NE(r.output.find("Saving '" + iso + "':"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("': ok\r\n"), std::string::npos) << r.output;
    // Adding a file in place leaves both catalog entries as they were.
    EXPECT_EQ(BootEntries(iso), before);
    EXPECT_TRUE(HasElTorito(iso));
    const ReaderResult files = IsoinfoFind(iso, "-J");
    EXPECT_NE(std::find(files.paths.begin(), files.paths.end(), "/added.txt"), files.paths.end()) << files.output;
    BootResult boot = BootCd(iso);
    EXPECT_EQ(boot.log, good) << boot.Describe();

    const std::string floppy = dir / "floppy.img";
    ASSERT_EQ(MakeBootFloppy(floppy, 1474560, dir.path()), "");
    r = Qiso({iso, "-ab", floppy});
    EXPECT_NE(r.output.find("': ok\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("': ok\r\n"), std::string::npos) << r.output;
    // The floppy replaces both earlier entries with a single one.
    EXPECT_EQ(BootEntries(iso).size(), 1u);
    boot = BootCd(iso);
    EXPECT_EQ(boot.log, FloppyMarkers(1474560)) << boot.Describe();

    r = Qiso({iso, "-rb"});
    EXPECT_NE(r.output.find("Remove bootable information\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("': ok\r\n"), std::string::npos) << r.output;
    EXPECT_FALSE(HasElTorito(iso));
    EXPECT_TRUE(BootEntries(iso).empty());
    // After -rb the image is still a readable ISO for xorriso.
    EXPECT_TRUE(XorrisoFind(iso).ok);
}

TEST(QisoBoot, RemoveOnANewImageWritesNoBootRecord) {
    TempDir dir;
    const std::string floppy = dir / "floppy.img";
    ASSERT_EQ(MakeBootFloppy(floppy, 1474560, dir.path()), "");
    const std::string iso = dir / "NEW.iso";
    // -rb later in the same run cancels the earlier -ab, so the image is written without any boot
    // record.
    RunResult r = Qiso({iso, "-ab", floppy, "-c", "docs", "-rb"});
    EXPECT_NE(r.output.find("Remove bootable information\n"), std::string::npos) << r.output;
    EXPECT_FALSE(HasElTorito(iso));
    EXPECT_TRUE(BootEntries(iso).empty());
    EXPECT_TRUE(XorrisoFind(iso).ok);
}

}  // namespace
