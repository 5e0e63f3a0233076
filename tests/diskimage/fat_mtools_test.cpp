// Images made and filled by mkfs.fat and mtools: what the engine lists and extracts must be
// what mtools sees, and what the engine writes must pass fsck.fat and read back in mtools.
#include <gtest/gtest.h>

#include <filesystem>

#include "diskimage/fat_control.h"
#include "fat_test_helpers.h"
#include "platform/fs.h"
#include "support/test_util.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using fattest::EnginePaths;
using fattest::LocalTree;
using fattest::MdirPaths;
using fattest::MustRun;

struct Geometry {
    const char* what;
    const char* mkfs;   // options of mkfs.fat; the image path and size follow
    const char* kib;
};

const Geometry kGeometries[] = {
    {"1.44 MB FAT12", "-F 12 -n FLOPPY", "1440"},
    {"2.88 MB FAT12", "-F 12", "2880"},
    {"720 KB FAT12", "-F 12 -n SMALL", "720"},
    {"16 MB FAT16", "-F 16 -n DISK16", "16384"},
    {"32 MB FAT16", "-F 16", "32768"},
};

// The local tree copied onto each image with mcopy.
void MakeSourceTree(const std::string& src) {
    MakeDirectories(src + "/sub/inner");
    MakeDirectories(src + "/empty folder");
    test::WriteFile(src + "/readme.txt", "lower-case 8.3 name\n");
    test::WriteFile(src + "/UPPER.TXT", "upper-case 8.3 name\n");
    test::WriteFile(src + "/Long File Name.txt", "a long name\n");
    test::WriteFile(src + "/a much longer name, with commas and spaces.document", "three long-name parts\n");
    test::WriteFile(src + "/empty.dat", "");
    test::WritePatternFile(src + "/big.bin", 70000, 1);   // many clusters, more than 64 of 512 bytes
    test::WriteFile(src + "/sub/abc.TXT", "mixed case flags\n");
    test::WritePatternFile(src + "/sub/inner/deep.bin", 5000, 2);
    test::WriteFile(src + "/sub/inner/exactly13char", "thirteen\n");
}

// An image of geometry `g` filled from MakeSourceTree, with two deleted entries.
std::string MakeFilledImage(const test::TempDir& dir, const Geometry& g) {
    std::string image = dir / "disk.img";
    std::string src = dir / "src";
    MakeSourceTree(src);
    test::WriteFile(dir / "gone.txt", "deleted later\n");
    test::WriteFile(dir / "gone with a long name.txt", "deleted later\n");
    MustRun(std::string("mkfs.fat ") + g.mkfs + " -C '" + image + "' " + g.kib + " >/dev/null");
    MustRun("cd '" + dir / "" + "' && mcopy -i disk.img gone.txt 'gone with a long name.txt' ::/");
    MustRun("cd '" + src + "' && mcopy -s -i ../disk.img * ::/");
    MustRun("mdel -i '" + image + "' ::/gone.txt '::/gone with a long name.txt'");
    return image;
}

// Everything mcopy -s extracts from an image.
std::map<std::string, std::string> McopyTree(const std::string& image, const std::string& out) {
    MakeDirectories(out);
    MustRun("mcopy -s -n -i '" + image + "' '::/*' '" + out + "/'");
    return LocalTree(out);
}

TEST(FatMtools, ListsAndExtractsWhatMtoolsSees) {
    for (const Geometry& g : kGeometries) {
        SCOPED_TRACE(g.what);
        test::TempDir dir;
        std::string image = MakeFilledImage(dir, g);
        QuarnFATControl control;
        ASSERT_EQ(control.OpenImage(image), kOk);
        EXPECT_EQ(EnginePaths(control), MdirPaths(image));

        std::string mine = dir / "mine";
        ASSERT_EQ(control.Root()->ExtractNode(mine, true, nullptr), kOk);
        EXPECT_EQ(LocalTree(mine), McopyTree(image, dir / "theirs"));
        EXPECT_EQ(LocalTree(mine), LocalTree(dir / "src"));

        // Extracted files carry the entry's time.
        const QuarnDIObject* readme = control.Root()->FindChild("README.TXT");
        ASSERT_NE(readme, nullptr);
        EXPECT_EQ(readme->name, "readme.txt");
        FileInfo info;
        ASSERT_TRUE(GetFileInfo(mine + "/readme.txt", info));
        EXPECT_EQ(info.mtime, readme->UnixTime());

        // Used space matches what the FAT holds: mtools' free bytes are the rest.
        uint64_t used = 0, total = 0;
        ASSERT_EQ(control.GetSpace(used, total), kOk);
        std::string listing = MustRun("mdir -i '" + image + "' ::/");
        std::string freeText = std::to_string(total - used);
        std::string digits;
        for (char ch : listing.substr(listing.rfind("files") == std::string::npos ? 0 : listing.rfind("files")))
            if (ch >= '0' && ch <= '9') digits += ch;
        EXPECT_NE(digits.find(freeText), std::string::npos) << listing << " free " << freeText;
    }
}

// Applies the same edits to the image (through the engine) and to a local copy of the
// source tree, so that the two can be compared afterwards.
void EditBoth(QuarnFATControl& control, const std::string& dirPath, const std::string& expected) {
    QuarnFATTreeObject* root = control.Root();
    // Added: a folder with names that need long names and aliases.
    std::string added = dirPath + "/added stuff";
    MakeDirectories(added + "/nested folder/level two");
    test::WriteFile(added + "/name with spaces.txt", "spaces\n");
    test::WriteFile(added + "/lower.txt", "lower 8.3\n");
    test::WriteFile(added + "/morethaneight.text", "long stem and extension\n");
    for (int i = 0; i < 11; ++i) {   // one stem, one extension: ~0 .. ~9, then ~10 (added in name order)
        std::string n = (i < 10 ? "0" : "") + std::to_string(i);
        test::WriteFile(added + "/longfilename" + n + ".txt", "alias " + n + "\n");
    }
    test::WritePatternFile(added + "/nested folder/level two/data.bin", 40000, 3);
    test::WriteFile(added + "/nested folder/EMPTY", "");
    ASSERT_EQ(root->AddPath(added), kOk);
    fs::copy(added, expected + "/added stuff", fs::copy_options::recursive);
    test::WriteFile(dirPath + "/Single File Added.TXT", "single\n");
    ASSERT_EQ(root->AddPath(dirPath + "/Single File Added.TXT"), kOk);
    fs::copy(dirPath + "/Single File Added.TXT", expected + "/Single File Added.TXT");

    // Deleted: a file and a folder with everything below it.
    QuarnDIObject* big = root->FindChild("big.bin");
    ASSERT_NE(big, nullptr);
    ASSERT_EQ(big->DeleteNode(), kOk);
    fs::remove(expected + "/big.bin");
    QuarnDIObject* inner = root->FindChild("sub")->FindChild("inner");
    ASSERT_NE(inner, nullptr);
    ASSERT_EQ(inner->DeleteNode(), kOk);
    fs::remove_all(expected + "/sub/inner");

    // Renamed: an 8.3 name to a long one and a long one to 8.3.
    QuarnDIObject* upper = root->FindChild("UPPER.TXT");
    ASSERT_EQ(upper->SetName("Renamed To A Long Name.txt"), kOk);
    fs::rename(expected + "/UPPER.TXT", expected + "/Renamed To A Long Name.txt");
    QuarnDIObject* longOne = root->FindChild("Long File Name.txt");
    ASSERT_EQ(longOne->SetName("SHORT.TXT"), kOk);
    fs::rename(expected + "/Long File Name.txt", expected + "/SHORT.TXT");

    // New folder and a move into it.
    QuarnDIObject* made = nullptr;
    ASSERT_EQ(root->NewFolder(nullptr, &made), kOk);
    EXPECT_EQ(made->name, "New Folder");
    fs::create_directory(expected + "/New Folder");
    auto* target = static_cast<QuarnFATTreeObject*>(made);
    ASSERT_EQ(target->MoveHere(root->FindChild("readme.txt")), kOk);
    fs::rename(expected + "/readme.txt", expected + "/New Folder/readme.txt");
}

TEST(FatMtools, EditedImagesPassFsckAndReadBackInMtools) {
    for (const Geometry& g : kGeometries) {
        SCOPED_TRACE(g.what);
        test::TempDir dir;
        std::string image = MakeFilledImage(dir, g);
        std::string expected = dir / "expected";
        fs::copy(dir / "src", expected, fs::copy_options::recursive);

        QuarnFATControl control;
        ASSERT_EQ(control.OpenImage(image), kOk);
        EditBoth(control, dir.path(), expected);
        if (HasFailure()) return;
        EXPECT_TRUE(control.modified);

        // Aliases of the eleven names with one stem.
        const QuarnDIObject* addedFolder = control.Root()->FindChild("added stuff");
        ASSERT_NE(addedFolder, nullptr);
        EXPECT_EQ(addedFolder->FindChild("longfilename00.txt")->shortName, "longfi~0.txt");
        EXPECT_EQ(addedFolder->FindChild("longfilename01.txt")->shortName, "longfi~1.txt");
        EXPECT_EQ(addedFolder->FindChild("longfilename09.txt")->shortName, "longfi~9.txt");
        EXPECT_EQ(addedFolder->FindChild("longfilename10.txt")->shortName, "longf~10.txt");
        EXPECT_EQ(addedFolder->FindChild("morethaneight.text")->shortName, "moreth~0.tex");
        EXPECT_EQ(addedFolder->FindChild("name with spaces.txt")->shortName, "namewi~0.txt");
        EXPECT_EQ(addedFolder->FindChild("lower.txt")->shortName, "lower.txt");

        uint64_t reported = 0, totalReported = 0;
        Status s = control.SaveImage([&](QuarnDIOuputControl&, int kind, uint64_t a, uint64_t b) {
            if (kind == kDIProgressBytes) {
                EXPECT_LE(a, b);
                reported = a;
                totalReported = b;
            }
        });
        ASSERT_EQ(s, kOk);
        EXPECT_GT(reported, 0u);
        EXPECT_EQ(reported, totalReported);
        fattest::ExpectFsckClean(image);
        EXPECT_EQ(McopyTree(image, dir / "after"), LocalTree(expected));

        // mtools sees the long names and the aliases the engine chose.
        std::string listing = MustRun("mdir -i '" + image + "' '::/added stuff'");
        EXPECT_NE(listing.find("LONGF~10 TXT"), std::string::npos) << listing;
        EXPECT_NE(listing.find("longfilename10.txt"), std::string::npos) << listing;

        // Opened again, the engine lists what mtools lists.
        QuarnFATControl again;
        ASSERT_EQ(again.OpenImage(image), kOk);
        EXPECT_EQ(EnginePaths(again), MdirPaths(image));
        uint64_t used1 = 0, total1 = 0, used2 = 0, total2 = 0;
        control.GetSpace(used1, total1);
        again.GetSpace(used2, total2);
        EXPECT_EQ(used1, used2);
    }
}

TEST(FatMtools, SaveAsWritesACopyAndKeepsTheSource) {
    test::TempDir dir;
    std::string image = MakeFilledImage(dir, kGeometries[0]);
    std::string before = test::ReadFile(image);
    QuarnFATControl control;
    ASSERT_EQ(control.OpenImage(image), kOk);
    test::WriteFile(dir / "new file.txt", "new\n");
    ASSERT_EQ(control.Root()->AddPath(dir / "new file.txt"), kOk);
    control.SetVolumeLabel("copy label");
    ASSERT_EQ(control.SaveImageAs(dir / "copy.img", nullptr), kOk);
    EXPECT_EQ(test::ReadFile(image), before);
    fattest::ExpectFsckClean(dir / "copy.img");
    EXPECT_EQ(MustRun("mtype -i '" + dir / "copy.img" + "' '::/new file.txt'"), "new\n");
    EXPECT_NE(MustRun("mlabel -s -i '" + dir / "copy.img" + "' ::").find("COPY LABEL"), std::string::npos);
    // No temporary file is left beside the copy.
    std::vector<DirEntry> entries;
    ASSERT_TRUE(ListDirectory(dir.path(), entries));
    for (const DirEntry& e : entries) EXPECT_EQ(e.name.find(".qtmp"), std::string::npos) << e.name;

    // Cancel leaves the target untouched.
    control.cancel = true;
    EXPECT_EQ(control.SaveImageAs(dir / "cancelled.img", nullptr), kFailed);
    EXPECT_FALSE(PathExists(dir / "cancelled.img"));
}

TEST(FatMtools, VolumeLabelIsWrittenAndRemoved) {
    test::TempDir dir;
    std::string image = dir / "l.img";
    MustRun("mkfs.fat -C '" + image + "' 1440 >/dev/null");
    {
        QuarnFATControl control;
        ASSERT_EQ(control.OpenImage(image), kOk);
        EXPECT_EQ(control.Root()->name, "NO NAME");
        // No label: saving writes no label entry.
        ASSERT_EQ(control.Root()->NewFolder(nullptr, nullptr), kOk);
        ASSERT_EQ(control.SaveImage(nullptr), kOk);
        EXPECT_EQ(control.labelSlot, -1);
        EXPECT_NE(MustRun("mlabel -s -i '" + image + "' ::").find("has no label"), std::string::npos);
        control.SetVolumeLabel("my label");
        ASSERT_EQ(control.SaveImage(nullptr), kOk);
    }
    fattest::ExpectFsckClean(image);
    EXPECT_NE(MustRun("mlabel -s -i '" + image + "' ::").find("MY LABEL"), std::string::npos);
    {
        QuarnFATControl control;
        ASSERT_EQ(control.OpenImage(image), kOk);
        EXPECT_EQ(control.label, "MY LABEL");
        EXPECT_EQ(control.Root()->name, "MY LABEL");
        control.SetVolumeLabel("");
        ASSERT_EQ(control.SaveImage(nullptr), kOk);
    }
    fattest::ExpectFsckClean(image);
    QuarnFATControl control;
    ASSERT_EQ(control.OpenImage(image), kOk);
    EXPECT_TRUE(control.label.empty());
}

}  // namespace
}  // namespace quarn
