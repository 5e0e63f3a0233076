// qiso -mb FILE.mbi: applying a stored multi-boot menu from the console, as a user runs it.
// The .mbi files here are written byte by byte by the test, independently of the builder.
#include "support/iso_readers.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace quarn::test;

namespace {

// Appends v as four bytes, least significant first, which is the byte order of every number in the
// .mbi.
void U32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

// One menu item as Mbi writes it: image indexes the image table, and key is written low byte
// first.
struct MbiItem {
    bool isDefault;
    uint8_t drive;
    int32_t image;  // -1 = none
    int32_t kind;
    uint16_t key;
    std::string text;
};

// A multi-boot image file with these title lines, items and images (wait on).
std::string Mbi(const std::vector<std::string>& titles, const std::vector<MbiItem>& items,
                const std::vector<std::string>& images, uint32_t seconds, uint32_t version = 262495) {
    // title holds a count and then each line as its length and bytes. help is only a zero count.
    // list holds a count and then one record per item. table holds the image count, the image
    // offsets, and then the images.
    std::string title, help, list, table;
    U32(title, static_cast<uint32_t>(titles.size()));
    for (const auto& line : titles) {
        U32(title, static_cast<uint32_t>(line.size()));
        title += line;
    }
    U32(help, 0);
    U32(list, static_cast<uint32_t>(items.size()));
    for (const auto& item : items) {
        // The record size is the fixed part, 1+1+4+4+2+4 = 16 bytes, plus the text; it does not
        // count the size field itself.
        U32(list, static_cast<uint32_t>(16 + item.text.size()));
        list.push_back(item.isDefault ? 1 : 0);
        list.push_back(static_cast<char>(item.drive));
        U32(list, static_cast<uint32_t>(item.image));
        U32(list, static_cast<uint32_t>(item.kind));
        list.push_back(static_cast<char>(item.key & 0xFF));
        list.push_back(static_cast<char>(item.key >> 8));
        U32(list, static_cast<uint32_t>(item.text.size()));
        list += item.text;
    }
    // The sections follow a 60-byte header (32 name bytes plus seven 4-byte numbers) in the order
    // title, help, list, table. Each offset is the previous one plus that section's length. With
    // the single title "Title", h = 60+4+4+5 = 73 and i = 77.
    const uint32_t t = 60, h = t + static_cast<uint32_t>(title.size()), i = h + static_cast<uint32_t>(help.size()),
                   m = i + static_cast<uint32_t>(list.size());
    U32(table, static_cast<uint32_t>(images.size()));
    // The first image begins after the table's count and its offsets, and each later image after
    // the previous image's length field and bytes. With one image, at = m + 8.
    uint32_t at = m + 4 + 4 * static_cast<uint32_t>(images.size());
    for (const auto& image : images) {
        U32(table, at);
        at += 4 + static_cast<uint32_t>(image.size());
    }
    for (const auto& image : images) {
        U32(table, static_cast<uint32_t>(image.size()));
        table += image;
    }
    // The name is padded with zero bytes to 32, so the numbers start at offset 32.
    std::string header("QuarnISO Mulit-Boot Image");
    header.resize(32, '\0');
    U32(header, version);
    U32(header, t);
    U32(header, h);
    U32(header, i);
    U32(header, m);
    // The constant 1 is the wait setting named in the comment above Mbi; the seconds value follows
    // it.
    U32(header, 1);
    U32(header, seconds);
    return header + title + help + list + table;
}

bool Has(const std::vector<std::string>& paths, const std::string& path) {
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

TEST(QisoMultiBoot, NewImageGetsTheMenuItsImagesAndTheLoader) {
    TempDir t;
    const std::string image(3000, 'i');
    WriteFile(t / "menu.mbi", Mbi({"Title"},
                                  {{true, 0, 0, 0, 'A', "Image"}, {false, 0x81, -1, 1, 'D', "Disk"},
                                   {false, 0, -1, 3, 'R', "Reboot"}},
                                  {image}, 3));
    // new.iso does not exist yet, so qiso creates it after setting the menu.
    RunResult r = quarn::test::Run({ProgramPath("qiso"), t / "new.iso", "-mb", t / "menu.mbi"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Set multi-boot image '" + (t / "menu.mbi") + "': ok\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Creating '" + (t / "new.iso") + "':"), std::string::npos) << r.output;

    ReaderResult files = IsoinfoFind(t / "new.iso", "");
    ASSERT_TRUE(files.ok) << files.output;
    for (const char* path : {"/MBOOT", "/MBOOT/0.BIN", "/MBOOT.BIN", "/MBOOT.MBT"}) EXPECT_TRUE(Has(files.paths, path)) << path;
    // Only the first item names an image; Disk and Reboot use -1, so no other .BIN is made.
    EXPECT_FALSE(Has(files.paths, "/MBOOT/1.BIN")) << "only image items get an image";
    ReaderResult extracted = ExtractBsdtar(t / "new.iso", t / "out");
    ASSERT_TRUE(extracted.ok) << extracted.output;
    auto tree = UpperCaseKeys(ReadTree(t / "out"));
    EXPECT_EQ(tree["/MBOOT/0.BIN"], image);
    // 12288 bytes, that is 24 sectors of 512 bytes.
    EXPECT_EQ(tree["/MBOOT.BIN"].size(), 12288u);
    const std::string script = tree["/MBOOT.MBT"];
    ASSERT_FALSE(script.empty());
    // The script uses CRLF line ends and opens with the title line.
    EXPECT_EQ(script.rfind(":start\r\ncls\r\nprint Title\r\n", 0), 0u) << script;
    // getkey carries the 3-second wait and the default item's key in lower case. Drive 0x81
    // becomes boot 81, and the image item runs its file from the mboot folder.
    for (const char* line : {"\r\ngetkey 3 a\r\n", "\r\nonkey d goto label_2\r\n", "\r\ncd mboot\r\nrun 0.bin\r\n",
                             "\r\nboot 81\r\n", "\r\nreboot\r\n"})
        EXPECT_NE(script.find(line), std::string::npos) << line;
    // The script must end with a zero byte.
    EXPECT_EQ(script.back(), '\0');

    const std::string describe = IsoinfoDescriptor(t / "new.iso");
    EXPECT_NE(describe.find("Boot media 0 (No Emulation Boot)"), std::string::npos) << describe;
    EXPECT_NE(describe.find("Load segment 7C0\n"), std::string::npos) << describe;
    // A no-emulation entry at segment 0x7C0 that loads 4 sectors; at 512 bytes each, that is the
    // first 2048 bytes of MBOOT.BIN.
    EXPECT_NE(describe.find("Nsect 4\n"), std::string::npos) << describe;
}

TEST(QisoMultiBoot, ExistingImageKeepsItsFilesAndOldMenuIsReplaced) {
    TempDir t;
    ASSERT_EQ(::mkdir((t / "src").c_str(), 0755), 0);
    WriteFile(t / "src/readme.txt", "hello");
    RunResult made = quarn::test::Run({"xorriso", "-as", "mkisofs", "-quiet", "-o", t / "cd.iso", t / "src"});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    // In one.mbi, item A uses image 0 and item B image 1. In two.mbi, only the second item, C, has
    // an image.
    WriteFile(t / "one.mbi", Mbi({"One"}, {{true, 0, 0, 0, 'A', "A"}, {false, 0, 1, 0, 'B', "B"}}, {"first", "second"}, 5));
    WriteFile(t / "two.mbi", Mbi({"Two"}, {{false, 0, -1, 3, 'R', "R"}, {true, 0, 0, 0, 'C', "C"}}, {"third"}, 6));
    RunResult r = quarn::test::Run({ProgramPath("qiso"), t / "cd.iso", "-mb", t / "one.mbi"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Saving '" + (t / "cd.iso") + "':"), std::string::npos) << r.output;
    r = quarn::test::Run({ProgramPath("qiso"), t / "cd.iso", "-mb", t / "two.mbi"});
    ASSERT_EQ(r.exitCode, 0) << r.output;

    ReaderResult extracted = ExtractBsdtar(t / "cd.iso", t / "out");
    ASSERT_TRUE(extracted.ok) << extracted.output;
    auto tree = UpperCaseKeys(ReadTree(t / "out"));
    EXPECT_EQ(tree["/README.TXT"], "hello");
    // Image files are named by item position, not by image index: C is item 1, so its only image
    // becomes 1.BIN and replaces "second".
    EXPECT_EQ(tree["/MBOOT/1.BIN"], "third") << "the image of item 2 of the second menu";
    EXPECT_EQ(tree["/MBOOT/0.BIN"], "first") << "an entry the second menu does not name stays";
    EXPECT_NE(tree["/MBOOT.MBT"].find("print Two\r\n"), std::string::npos);
    EXPECT_EQ(tree["/MBOOT.MBT"].find("print One\r\n"), std::string::npos);
    const std::string describe = IsoinfoDescriptor(t / "cd.iso");
    // After the second menu, the boot entry still loads 4 sectors.
    EXPECT_NE(describe.find("Nsect 4\n"), std::string::npos) << describe;
}

TEST(QisoMultiBoot, ErrorsAreReportedAndFailTheRun) {
    TempDir t;
    // 262496 is one above the default version Mbi writes, and it must be refused.
    WriteFile(t / "newer.mbi", Mbi({"x"}, {}, {}, 1, 262496));
    // Image index 3, with only one image in the table.
    WriteFile(t / "badindex.mbi", Mbi({"x"}, {{true, 0, 3, 0, 'A', "A"}}, {"only one"}, 1));
    // Cutting to 50 bytes ends the file inside the 60-byte header.
    WriteFile(t / "short.mbi", Mbi({"x"}, {{true, 0, 0, 0, 'A', "A"}}, {"image"}, 1).substr(0, 50));
    struct Case { std::string file; const char* message; };
    const Case cases[] = {
        {t / "missing.mbi", "error - Can't open file\n"},
        {t / "newer.mbi", "error - Unknown Error\n"},
        {t / "badindex.mbi", "error - Unknown Error\n"},
        {t / "short.mbi", "error - Unknown Error\n"},
    };
    for (const auto& c : cases) {
        RunResult r = quarn::test::Run({ProgramPath("qiso"), t / "new.iso", "-mb", c.file});
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_NE(r.output.find("Set multi-boot image '" + c.file + "': " + c.message), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("Creating"), std::string::npos) << "nothing changed, nothing written: " << r.output;
    }
    // -mb given with no file after it.
    RunResult r = quarn::test::Run({ProgramPath("qiso"), t / "new.iso", "-mb"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("Error: Uncompleted command -mb\n"), std::string::npos) << r.output;
    // A failed -mb does not stop the later commands; the run still fails.
    r = quarn::test::Run({ProgramPath("qiso"), t / "new.iso", "-mb", t / "newer.mbi", "-c", "docs"});
    // Exit code 1 even though the later -c command succeeds.
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("creating folder 'docs': ok"), std::string::npos) << r.output;
}

}  // namespace
