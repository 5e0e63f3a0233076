// Multi-boot image files: storing and loading menus with their images, and damaged files.
#include "boot/multiboot.h"
#include "engine/iso_control.h"
#include "engine/iso_node.h"
#include "platform/fs.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace quarn;
using namespace quarn::test;

namespace {

// Sets only kind, hot key and description; every other field keeps its default.
QUARN_BOOT_ITEM Item(int32_t kind, uint16_t key, const std::string& description) {
    QUARN_BOOT_ITEM item;
    item.kind = kind;
    item.hotKey = key;
    item.description = description;
    return item;
}

// Unlike the apply tests, the description is given by the caller, because the layout test checks
// its exact bytes.
QUARN_BOOT_ITEM LocalImage(uint16_t key, const std::string& description, const std::string& path) {
    QUARN_BOOT_ITEM item = Item(kBootItemImage, key, description);
    item.source = 1;
    item.imagePath = path;
    return item;
}

// Little-endian readers for checking a written file independently of LoadMbi.
uint32_t U32(const std::string& s, size_t at) {
    // Builds the value from the highest byte down, shifting left each time: bytes 01 02 00 00 give
    // 0x0201 = 513; at() throws if fewer than four bytes remain.
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s.at(at + i));
    return v;
}
void PutU32(std::string& s, size_t at, uint32_t v) {
    // Writes the lowest byte first, matching U32; at() throws if the four bytes do not fit, so
    // patches stay inside the file.
    for (int i = 0; i < 4; ++i) s.at(at + i) = static_cast<char>(v >> (8 * i));
}

TEST(MbiFile, LayoutOfASmallMenu) {
    TempDir t;
    WriteFile(t / "a.img", "ABCDE");
    QuarnMultiBootImage menu;
    menu.NewMenu();
    menu.titleLines = {"T1", "Title 2"};
    menu.helpOn = 1;
    menu.helpLines = {"H"};
    menu.wait = 1;
    menu.seconds = 9;
    menu.AddItem(Item(kBootItemReboot, 'R', "Reboot"));
    menu.defaultItem = menu.AddItem(LocalImage(0x2070, "Img", t / "a.img"));
    ASSERT_EQ(menu.SaveMbi(t / "m.mbi"), kOk);
    const std::string f = ReadFile(t / "m.mbi");

    // The 26 compared bytes include the terminating NUL, and the next 6 bytes up to offset 32 are
    // zero.
    EXPECT_EQ(std::string(f.data(), 26), std::string("QuarnISO Mulit-Boot Image\0", 26));
    EXPECT_EQ(f.substr(26, 6), std::string(6, '\0'));
    EXPECT_EQ(U32(f, 32), 262495u);
    EXPECT_EQ(U32(f, 52), 1u);
    EXPECT_EQ(U32(f, 56), 9u);
    // Title section right after the 60-byte header.
    ASSERT_EQ(U32(f, 36), 60u);
    // Each section starts with a count, and each line is a 4-byte length followed by its bytes: 4
    // + 4 + 2 + 4 + 7 = 21, so the help section begins at 60 + 21 = 81.
    EXPECT_EQ(f.substr(60, 4 + 4 + 2 + 4 + 7), std::string("\2\0\0\0\2\0\0\0T1\7\0\0\0Title 2", 21));
    ASSERT_EQ(U32(f, 40), 81u);
    // The help section is a count of 1 and then "H" with its length, 9 bytes in all, so the items
    // section starts at 81 + 9 = 90.
    EXPECT_EQ(f.substr(81, 9), std::string("\1\0\0\0\1\0\0\0H", 9));
    ASSERT_EQ(U32(f, 44), 90u);
    EXPECT_EQ(U32(f, 90), 2u);
    // Reboot item: length 16+6, not default, drive 0, index -1, kind 3, key 'R'.
    EXPECT_EQ(f.substr(94, 26), std::string("\x16\0\0\0\0\0\xff\xff\xff\xff\3\0\0\0R\0\6\0\0\0Reboot", 26));
    // Image item: default, image 0, kind 0, key 0x2070.
    EXPECT_EQ(f.substr(120, 23), std::string("\x13\0\0\0\1\0\0\0\0\0\0\0\0\0\x70\x20\3\0\0\0Img", 23));
    // The image item takes 4 + 16 + 3 = 23 bytes, so the image table starts at 120 + 23 = 143.
    ASSERT_EQ(U32(f, 48), 143u);
    EXPECT_EQ(U32(f, 143), 1u);
    // The table holds a count and then one 4-byte offset per image: 143 + 4 + 4 = 151, where the
    // image's length prefix and its bytes begin.
    EXPECT_EQ(U32(f, 147), 151u);
    EXPECT_EQ(f.substr(151), std::string("\5\0\0\0ABCDE", 9));
}

TEST(MbiFile, RoundTripIsIdenticalAndKeepsEveryImage) {
    TempDir t;
    WritePatternFile(t / "local.img", 1474560, 7);
    WritePatternFile(t / "first.img", 4096, 1);

    // A first file whose image will later come "from the loaded file".
    QuarnMultiBootImage first;
    first.NewMenu();
    first.AddItem(LocalImage('A', "From file", t / "first.img"));
    ASSERT_EQ(first.SaveMbi(t / "first.mbi"), kOk);

    QuarnMultiBootImage menu;
    ASSERT_EQ(menu.LoadMbi(t / "first.mbi"), kOk);
    EXPECT_EQ(menu.filePath, t / "first.mbi");
    EXPECT_EQ(menu.hasContent, 1);
    ASSERT_EQ(menu.items.size(), 1u);
    // An image item loaded from a file refers to its image by index in that file's table.
    EXPECT_EQ(menu.items[0]->imageIndex, 0);

    // Add an image from a local file and one from a file of an image made by xorriso.
    ASSERT_TRUE(MakeDirectory(t / "src"));
    WritePatternFile(t / "src/node.img", 3000, 3);
    RunResult made = quarn::test::Run({"xorriso", "-as", "mkisofs", "-quiet", "-o", t / "src.iso", t / "src"});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    QuarnISOControl control;
    ASSERT_EQ(control.OpenImage(t / "src.iso"), kOk);
    QuarnISONodeObject* node = control.root->FindChild("node.img");
    ASSERT_NE(node, nullptr);
    // A node read from an opened image, rather than a local file, is the third kind of image
    // source the save must handle.
    ASSERT_FALSE(node->IsLocal());
    menu.helpOn = 1;
    menu.helpLines = {"Press a key", ""};
    menu.seconds = 5;
    menu.AddItem(Item(kBootItemDrive, 0x71, "Hard disk"))->drive = 0x80;
    menu.defaultItem = menu.AddItem(LocalImage('L', "Local", t / "local.img"));
    QUARN_BOOT_ITEM fromNode = Item(kBootItemImage, 0x807B, "Node");
    fromNode.imageNode = node;
    menu.AddItem(fromNode);
    menu.AddItem(Item(kBootItemReboot, 0x1B, "Reboot"));
    ASSERT_EQ(menu.SaveMbi(t / "one.mbi"), kOk);

    QuarnMultiBootImage loaded;
    ASSERT_EQ(loaded.LoadMbi(t / "one.mbi"), kOk);
    ASSERT_EQ(loaded.SaveMbi(t / "two.mbi"), kOk);
    // A byte-identical second save shows loading keeps every field and every image, including the
    // one carried over from first.mbi.
    EXPECT_EQ(ReadFile(t / "one.mbi"), ReadFile(t / "two.mbi"));

    // The loaded menu carries every field, and every image reads back.
    ASSERT_EQ(loaded.items.size(), 5u);
    EXPECT_EQ(loaded.titleLines, menu.titleLines);
    EXPECT_EQ(loaded.helpLines, menu.helpLines);
    EXPECT_EQ(loaded.helpOn, 1);
    EXPECT_EQ(loaded.seconds, 5);
    EXPECT_EQ(loaded.wait, 1);
    // The default is restored as a pointer to the loaded item at the same position, here the local
    // image at index 2.
    EXPECT_EQ(loaded.defaultItem, loaded.items[2].get());
    const int32_t kinds[] = {0, 1, 0, 0, 3};
    // Images are numbered in item order, 0 to 2, and items without an image store -1.
    const int32_t indexes[] = {0, -1, 1, 2, -1};
    const uint16_t keys[] = {'A', 0x71, 'L', 0x807B, 0x1B};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(loaded.items[i]->kind, kinds[i]);
        EXPECT_EQ(loaded.items[i]->imageIndex, indexes[i]);
        EXPECT_EQ(loaded.items[i]->hotKey, keys[i]);
        EXPECT_EQ(loaded.items[i]->description, menu.items[i]->description);
    }
    EXPECT_EQ(loaded.items[1]->drive, 0x80);
    const std::string sources[] = {t / "first.img", t / "local.img", t / "src/node.img"};
    for (int32_t i = 0; i < 3; ++i) {
        std::string bytes;
        ASSERT_EQ(loaded.ReadMbiImage(i, bytes), kOk);
        EXPECT_EQ(bytes, ReadFile(sources[i])) << i;
    }
    std::string none;
    // Only indexes 0 to 2 exist, so both one past the end and a negative index are refused.
    EXPECT_EQ(loaded.ReadMbiImage(3, none), kMbiNoSuchImage);
    EXPECT_EQ(loaded.ReadMbiImage(-1, none), kMbiNoSuchImage);
}

TEST(MbiFile, SavingOverTheLoadedFileKeepsItsImages) {
    TempDir t;
    WritePatternFile(t / "a.img", 5000, 1);
    WritePatternFile(t / "b.img", 6000, 2);
    QuarnMultiBootImage menu;
    menu.NewMenu();
    menu.AddItem(LocalImage('A', "A", t / "a.img"));
    menu.AddItem(LocalImage('B', "B", t / "b.img"));
    ASSERT_EQ(menu.SaveMbi(t / "m.mbi"), kOk);

    QuarnMultiBootImage loaded;
    ASSERT_EQ(loaded.LoadMbi(t / "m.mbi"), kOk);
    // The loaded menu still refers to m.mbi, so the save below must read B's bytes from the same
    // file it replaces.
    loaded.items.erase(loaded.items.begin());  // drop A: B becomes image 0
    ASSERT_EQ(loaded.SaveMbi(t / "m.mbi"), kOk);
    // After the save, the remaining item refers to B by its position in the new file.
    EXPECT_EQ(loaded.items[0]->imageIndex, 0) << "renumbered for the new file";
    std::string bytes;
    ASSERT_EQ(loaded.ReadMbiImage(0, bytes), kOk);
    EXPECT_EQ(bytes, ReadFile(t / "b.img"));
    QuarnMultiBootImage again;
    ASSERT_EQ(again.LoadMbi(t / "m.mbi"), kOk);
    ASSERT_EQ(again.ReadMbiImage(0, bytes), kOk);
    EXPECT_EQ(bytes, ReadFile(t / "b.img"));
    std::vector<DirEntry> entries;
    ASSERT_TRUE(ListDirectory(t.path(), entries));
    // Only a.img, b.img and m.mbi remain in the folder.
    EXPECT_EQ(entries.size(), 3u) << "no temporary file left beside the menu";
}

TEST(MbiFile, SaveFailuresLeaveNoFile) {
    TempDir t;
    // The two sizes on either side of kMbiMaxImageBytes test its boundary: one byte over is
    // refused, exactly the limit is accepted below.
    WritePatternFile(t / "big.img", kMbiMaxImageBytes + 1, 1);
    WritePatternFile(t / "max.img", kMbiMaxImageBytes, 2);
    WriteFile(t / "small.img", "a good image before the bad one");
    WriteFile(t / "old.mbi", "previous content");
    QuarnISOControl control;
    ASSERT_EQ(control.NewImage(), kOk);
    QuarnISONodeTree* folderNode = nullptr;
    const std::string folderName = "dir";
    // This folder exists only in the CD image's tree, not on disk, so it does not count among the
    // folder's entries.
    ASSERT_EQ(control.root->CreateFolder(&folderName, &folderNode), kOk);

    struct Case { const char* what; QUARN_BOOT_ITEM item; Status status; };
    QUARN_BOOT_ITEM noSource = Item(kBootItemImage, 'A', "nothing");
    QUARN_BOOT_ITEM folder = Item(kBootItemImage, 'A', "a folder node");
    folder.imageNode = folderNode;
    QUARN_BOOT_ITEM badIndex = Item(kBootItemImage, 'A', "index without a loaded file");
    // Index 0 is set although the menu was never loaded from a file, so there is no table to read
    // it from.
    badIndex.imageIndex = 0;
    const Case cases[] = {
        {"20 MiB + 1", LocalImage('A', "big", t / "big.img"), kFileTooLarge},
        {"missing local file", LocalImage('A', "gone", t / "missing.img"), kCannotOpen},
        {"local folder", LocalImage('A', "folder", t.path()), kCannotOpen},
        {"no source", noSource, kCannotOpen},
        {"folder node", folder, kCannotOpen},
        {"index without file", badIndex, kCannotOpen},
    };
    for (const auto& c : cases) {
        // Each case is saved under a new name and over an existing file; a good item comes first,
        // so output has already started when the failure occurs.
        for (const char* name : {"new.mbi", "old.mbi"}) {
            QuarnMultiBootImage menu;
            menu.NewMenu();
            menu.AddItem(LocalImage('M', "small", t / "small.img"));
            menu.AddItem(c.item);
            EXPECT_EQ(menu.SaveMbi(t / name), c.status) << c.what;
        }
        EXPECT_FALSE(PathExists(t / "new.mbi")) << c.what;
        EXPECT_EQ(ReadFile(t / "old.mbi"), "previous content") << c.what << ": an existing file stays as it was";
        std::vector<DirEntry> entries;
        ASSERT_TRUE(ListDirectory(t.path(), entries));
        // The four entries are big.img, max.img, small.img and old.mbi.
        EXPECT_EQ(entries.size(), 4u) << c.what << ": no temporary file left";  // big, max, small, old
    }
    // Exactly 20 MiB is accepted.
    QuarnMultiBootImage menu;
    menu.NewMenu();
    menu.AddItem(LocalImage('M', "max", t / "max.img"));
    EXPECT_EQ(menu.SaveMbi(t / "new.mbi"), kOk);
    // A folder that does not exist cannot take the file.
    EXPECT_EQ(menu.SaveMbi(t / "no/such/folder.mbi"), kMbiCannotCreate);
}

// A valid file to damage: two title lines, one help line, three items with two images.
std::string ValidFile(const TempDir& t) {
    // Uses EXPECT rather than ASSERT because the helper returns a value; the default is the reboot
    // item, which the last check of the damage test relies on.
    WriteFile(t / "i1.img", "first image");
    WriteFile(t / "i2.img", "second");
    QuarnMultiBootImage menu;
    menu.NewMenu();
    menu.helpOn = 1;
    menu.helpLines = {"help"};
    menu.AddItem(LocalImage('A', "one", t / "i1.img"));
    menu.defaultItem = menu.AddItem(Item(kBootItemReboot, 'R', "reboot"));
    menu.AddItem(LocalImage('B', "two", t / "i2.img"));
    EXPECT_EQ(menu.SaveMbi(t / "valid.mbi"), kOk);
    return ReadFile(t / "valid.mbi");
}

TEST(MbiFile, LoadRefusesDamagedFiles) {
    TempDir t;
    const std::string good = ValidFile(t);
    // The offsets of the items section and the image table are read from the header of the saved
    // file, so the patches below follow its real layout.
    const uint32_t items = U32(good, 44), images = U32(good, 48);
    // The first record starts after the 4-byte item count; within it, +6 is the image index, +10
    // the kind and +16 the description length.
    const size_t item0 = items + 4;  // first item record
    // Returns a copy of the good file with one 4-byte value replaced, so each case damages exactly
    // one field.
    auto with = [&](size_t at, uint32_t v) {
        std::string s = good;
        PutU32(s, at, v);
        return s;
    };
    struct Case { const char* what; std::string bytes; Status status; };
    // The file holds three items and two images, so an item count of 4 or an image index of 2
    // points past what exists; those index cases report kMbiNoSuchImage rather than kMbiBadFile.
    std::vector<Case> cases = {
        {"empty", "", kMbiBadFile},
        {"header cut", good.substr(0, 59), kMbiBadFile},
        {"signature", [&] { std::string s = good; s[9] = 'm'; return s; }(), kMbiBadFile},
        {"version 262496", with(32, 262496), kMbiBadFile},
        {"version 0xFFFFFFFF", with(32, 0xFFFFFFFF), kMbiBadFile},
        {"title offset past end", with(36, static_cast<uint32_t>(good.size())), kMbiBadFile},
        {"help offset near 4 GiB", with(40, 0xFFFFFFFE), kMbiBadFile},
        {"items offset past end", with(44, 0x7FFFFFFF), kMbiBadFile},
        {"title count huge", with(60, 0x40000000), kMbiBadFile},
        {"title length near 4 GiB", with(64, 0xFFFFFFF0), kMbiBadFile},
        {"item count huge", with(items, 0xFFFFFFFF), kMbiBadFile},
        {"item count one too many", with(items, 4), kMbiBadFile},
        {"description length near 4 GiB", with(item0 + 16, 0xFFFFFFFC), kMbiBadFile},
        {"unknown kind", with(item0 + 10, 2), kMbiBadFile},
        {"image index past the table", with(item0 + 6, 2), kMbiNoSuchImage},
        {"negative image index", with(item0 + 6, 0xFFFFFFFE), kMbiNoSuchImage},
        {"image table past end", with(48, static_cast<uint32_t>(good.size()) - 2), kMbiBadFile},
        {"image offset past end", with(images + 4, 0xFFFFFFF0), kMbiBadFile},
        {"image length near 4 GiB", with(U32(good, images + 4), 0xFFFFFFFF), kMbiBadFile},
        {"image length over 20 MiB", with(U32(good, images + 4), kMbiMaxImageBytes + 1), kMbiBadFile},
        {"truncated in the last image", good.substr(0, good.size() - 1), kMbiBadFile},
    };
    // Every cut inside the sections before the images is refused too.
    for (size_t cut = 60; cut < images + 12; cut += 7) cases.push_back({"truncated", good.substr(0, cut), kMbiBadFile});

    for (const auto& c : cases) {
        WriteFile(t / "bad.mbi", c.bytes);
        QuarnMultiBootImage menu;
        menu.NewMenu();
        EXPECT_EQ(menu.LoadMbi(t / "bad.mbi"), c.status) << c.what << " (" << c.bytes.size() << " bytes)";
        // A refused load must leave the menu with no items, no title lines, no file path and no
        // content flag, not with part of the file.
        EXPECT_TRUE(menu.items.empty() && menu.titleLines.empty() && menu.filePath.empty()) << c.what;
        EXPECT_EQ(menu.hasContent, 0) << c.what;
    }
    QuarnMultiBootImage menu;
    EXPECT_EQ(menu.LoadMbi(t / "missing.mbi"), kCannotOpen);
    EXPECT_NE(menu.LoadMbi(t.path()), kOk) << "a folder is no multi-boot image file";
    // The untouched file loads.
    WriteFile(t / "bad.mbi", good);
    ASSERT_EQ(menu.LoadMbi(t / "bad.mbi"), kOk);
    EXPECT_EQ(menu.items.size(), 3u);
    EXPECT_EQ(menu.defaultItem, menu.items[1].get());
}

// Tests two things loading tolerates: descriptions longer than 1023 bytes, and files of version 1.
TEST(MbiFile, LoadClampsDescriptionsAndAcceptsOlderVersions) {
    TempDir t;
    QuarnMultiBootImage menu;
    menu.NewMenu();
    const std::string longText(1500, 'd');
    menu.AddItem(Item(kBootItemReboot, 'R', longText));
    menu.AddItem(Item(kBootItemReboot, 'S', "after"));
    ASSERT_EQ(menu.SaveMbi(t / "long.mbi"), kOk);
    QuarnMultiBootImage loaded;
    ASSERT_EQ(loaded.LoadMbi(t / "long.mbi"), kOk);
    ASSERT_EQ(loaded.items.size(), 2u);
    EXPECT_EQ(loaded.items[0]->description, longText.substr(0, 1023));
    // The second item still loads correctly, so reading advances by the full stored length, not
    // only by the 1023 bytes kept.
    EXPECT_EQ(loaded.items[1]->description, "after") << "the rest of a long description is skipped";

    std::string old = ReadFile(t / "long.mbi");
    PutU32(old, 32, 1);
    // Setting the version to 1 and the wait field to 7 shows both are accepted, and the flag loads
    // as 1.
    PutU32(old, 52, 7);  // any nonzero wait flag means wait
    WriteFile(t / "old.mbi", old);
    ASSERT_EQ(loaded.LoadMbi(t / "old.mbi"), kOk);
    EXPECT_EQ(loaded.wait, 1);
}

TEST(MbiFile, ReadImageOfDamagedOrMissingFile) {
    TempDir t;
    const std::string good = ValidFile(t);
    QuarnMultiBootImage menu;
    ASSERT_EQ(menu.LoadMbi(t / "valid.mbi"), kOk);
    std::string bytes;
    ASSERT_EQ(menu.ReadMbiImage(1, bytes), kOk);
    EXPECT_EQ(bytes, "second");
    // The image is read from the file when asked for: cutting 3 bytes damages image 1, the last
    // one, and the failed read leaves bytes empty.
    WriteFile(t / "valid.mbi", good.substr(0, good.size() - 3));
    EXPECT_EQ(menu.ReadMbiImage(1, bytes), kMbiBadFile);
    EXPECT_TRUE(bytes.empty());
    std::remove((t / "valid.mbi").c_str());
    EXPECT_EQ(menu.ReadMbiImage(0, bytes), kCannotOpen);
    // Saving now fails on the image of the vanished file, and leaves nothing behind.
    EXPECT_EQ(menu.SaveMbi(t / "copy.mbi"), kCannotOpen);
    EXPECT_FALSE(PathExists(t / "copy.mbi"));
}

}  // namespace
