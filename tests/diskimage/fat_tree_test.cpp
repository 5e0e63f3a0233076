// The directory tree of a FAT image: slots, long names and aliases, growth, editing rules.
#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>

#include "diskimage/fat_control.h"
#include "diskimage/fat_names.h"
#include "fat_test_helpers.h"
#include "platform/fs.h"
#include "platform/local_file.h"
#include "support/test_util.h"

namespace quarn {
namespace {

using fattest::FatImageBuilder;
using fattest::MustRun;

// A fresh mkfs.fat image of `kib` KiB, opened.
struct OpenImage {
    test::TempDir dir;
    std::string image;
    QuarnFATControl control;
    // Each fixture makes a fresh mkfs.fat image in its own temp folder, 1440 KiB FAT12 by default,
    // and opens it. kib and options go to the shell unquoted.
    explicit OpenImage(const char* kib = "1440", const char* options = "-F 12") {
        image = dir / "t.img";
        MustRun(std::string("mkfs.fat ") + options + " -C '" + image + "' " + kib + " >/dev/null");
        // A fatal assertion cannot be used in a constructor, so a failed open is only recorded and
        // the test goes on.
        EXPECT_EQ(control.OpenImage(image), kOk);
    }
    QuarnFATTreeObject* root() { return control.Root(); }
    // Add writes a local file named name containing data, then adds it into `into` or the root. It
    // returns the new node as a FAT node, or nullptr if AddPath gave none.
    QuarnFATDIObject* Add(const std::string& name, const std::string& data = "x", QuarnFATTreeObject* into = nullptr) {
        std::string path = dir / name;
        test::WriteFile(path, data);
        QuarnDIObject* out = nullptr;
        EXPECT_EQ((into ? into : root())->AddPath(path, &out), kOk) << name;
        return static_cast<QuarnFATDIObject*>(out);
    }
    QuarnFATTreeObject* Folder(const std::string& name, QuarnFATTreeObject* into = nullptr) {
        QuarnDIObject* out = nullptr;
        EXPECT_EQ((into ? into : root())->NewFolder(&name, &out), kOk) << name;
        return static_cast<QuarnFATTreeObject*>(out);
    }
};

// The entry count is the long-name parts plus the short entry. "longfilename.txt" has 16
// characters, so it needs 2 parts and 1 short entry, making 3. Aliases are numbered from ~0, so
// the second long name gets ~1.
TEST(FatTree, LongNamePartsAndShortEntriesByName) {
    OpenImage t;
    struct Case {
        const char* name;
        const char* alias;
        size_t entries;   // long-name parts + the short entry
        const char* packed;
    } cases[] = {
        {"readme.txt", "readme.txt", 2, "README  TXT"},
        {"UPPER.TXT", "UPPER.TXT", 1, "UPPER   TXT"},
        {"longfilename.txt", "longfi~0.txt", 3, "LONGFI~0TXT"},
        {"longfilename2.txt", "longfi~1.txt", 3, "LONGFI~1TXT"},
        {"abcdefghijklm", "abcdef~0", 2, "ABCDEF~0   "},
        {"A B.TXT", "AB~0.TXT", 2, "AB~0    TXT"},
    };
    for (const Case& c : cases) {
        QuarnFATDIObject* node = t.Add(c.name);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->shortName, c.alias) << c.name;
        std::vector<DirEntryBytes> entries;
        // The short entry is built last, so entries.back() holds the packed 8.3 name and the
        // entries before it are the long-name parts.
        node->BuildEntries(entries, true);
        ASSERT_EQ(entries.size(), c.entries) << c.name;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(entries.back().data()), 11), c.packed) << c.name;
        // The set occupies consecutive slots from longNameFirstSlot to shortSlot.
        // longNameFirstSlot is negative when there are no parts, and then the span counts as 1.
        EXPECT_EQ(node->shortSlot - (node->longNameFirstSlot < 0 ? node->shortSlot : node->longNameFirstSlot) + 1,
                  static_cast<int32_t>(c.entries));
        // Every part carries the checksum of the short entry's name.
        for (size_t i = 0; i + 1 < entries.size(); ++i)
            EXPECT_EQ(entries[i][13], LongNameChecksum(entries.back().data())) << c.name;
    }
    ASSERT_EQ(t.control.SaveImage(nullptr), kOk);
    fattest::ExpectFsckClean(t.image);
}

TEST(FatTree, AliasesNeverRepeatOneOnTheImage) {
    OpenImage t;
    t.Add("longfilenameA.txt");
    ASSERT_EQ(t.control.SaveImage(nullptr), kOk);
    QuarnFATControl again;
    ASSERT_EQ(again.OpenImage(t.image), kOk);
    test::WriteFile(t.dir / "longfilenameB.txt", "b");
    QuarnDIObject* b = nullptr;
    ASSERT_EQ(again.Root()->AddPath(t.dir / "longfilenameB.txt", &b), kOk);
    // The second control reads the alias ~0 back from disk, so it must not hand it out again.
    EXPECT_EQ(b->shortName, "longfi~1.txt");   // ~0 is taken by the loaded entry
    ASSERT_EQ(again.SaveImage(nullptr), kOk);
    fattest::ExpectFsckClean(t.image);
    EXPECT_EQ(MustRun("mtype -i '" + t.image + "' ::/longfilenameB.txt"), "b");
}

TEST(FatTree, RootWithItsOnlyFreeSlotAtTheEnd) {
    test::TempDir dir;
    // The builder makes a 1.44 MB-style FAT12 image whose root has only 16 slots. 15 are filled
    // with empty 8.3 files (attribute 20h, cluster 0), which leaves slot 15 free.
    FatImageBuilder b;
    b.rootEntries = 16;
    b.Build();
    for (int i = 0; i < 15; ++i) {
        char name[12];
        std::snprintf(name, sizeof name, "FILE%02d  TXT", i);
        b.PutRootEntry(i, FatImageBuilder::Entry(name, 0x20, 0, 0));
    }
    b.Save(dir / "r.img");
    QuarnFATControl control;
    ASSERT_EQ(control.OpenImage(dir / "r.img"), kOk);
    EXPECT_EQ(control.Root()->children.size(), 15u);
    test::WriteFile(dir / "LAST.TXT", "last");
    test::WriteFile(dir / "needs two slots.txt", "x");
    // A name that needs two slots does not fit; the root never grows.
    EXPECT_EQ(control.Root()->AddPath(dir / "needs two slots.txt"), kDIInsertFailed);
    QuarnDIObject* last = nullptr;
    ASSERT_EQ(control.Root()->AddPath(dir / "LAST.TXT", &last), kOk);
    // The all-upper 8.3 name needs no long name, so it takes the single free slot, 15.
    EXPECT_EQ(static_cast<QuarnFATDIObject*>(last)->shortSlot, 15);
    ASSERT_EQ(control.SaveImage(nullptr), kOk);
    fattest::ExpectFsckClean(dir / "r.img");
    EXPECT_EQ(MustRun("mtype -i '" + dir / "r.img" + "' ::/LAST.TXT"), "last");
    // A full root refuses new names and renames that need more slots, changing nothing.
    auto* file0 = static_cast<QuarnFATDIObject*>(control.Root()->FindChild("FILE00.TXT"));
    // A refused rename leaves both the name and the slot as they were.
    EXPECT_EQ(file0->SetName("a long name that needs slots.txt"), kDINoSpace);
    EXPECT_EQ(file0->name, "FILE00.TXT");
    EXPECT_EQ(file0->shortSlot, 0);
    EXPECT_EQ(control.Root()->NewFolder(nullptr, nullptr), kDIInsertFailed);
    uint64_t used = 0, total = 0;
    control.GetSpace(used, total);
    // The 4-byte file rounds up to one 512-byte cluster. The 15 builder entries have cluster 0 and
    // take no space.
    EXPECT_EQ(used, 512u);   // LAST.TXT only: the failed folder gave its cluster back
}

TEST(FatTree, FolderNeedingAWholeClusterOfSlotsGrowsByTwo) {
    // A new folder already uses slots 0 and 1 for "." and "..", leaving 14 slots in its first
    // cluster.
    OpenImage t;   // 512-byte clusters: 16 slots each
    QuarnFATTreeObject* folder = t.Folder("grow");
    ASSERT_EQ(folder->slotMap.size(), 16u);
    // 15 long-name parts and the short entry: 16 slots, which do not fit beside "." and "..".
    std::string longName(15 * 13, 'n');
    QuarnFATDIObject* node = t.Add(longName, "data", folder);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(folder->slotMap.size(), 48u);
    // The set lies in slots 16..31, all of the second cluster. The slot map is expected to reach
    // 48 slots, which is three clusters of 16.
    EXPECT_EQ(node->longNameFirstSlot, 16);
    EXPECT_EQ(node->shortSlot, 31);
    EXPECT_EQ(t.control.ChainClusters(folder->firstCluster, 100).size(), 3u);
    ASSERT_EQ(t.control.SaveImage(nullptr), kOk);
    fattest::ExpectFsckClean(t.image);
    EXPECT_EQ(MustRun("mtype -i '" + t.image + "' '::/grow/" + longName + "'"), "data");
}

TEST(FatTree, DeletingAFolderFreesEverythingBelowIt) {
    OpenImage t;
    QuarnFATTreeObject* top = t.Folder("top");
    QuarnFATTreeObject* mid = t.Folder("mid", top);
    t.Add("one.bin", std::string(1500, 'a'), mid);   // 3 clusters
    t.Add("two.txt", "b", top);
    t.Add("after.txt", "c");
    ASSERT_EQ(t.control.SaveImage(nullptr), kOk);

    // Reopening with a new control makes the space figures come from the saved image rather than
    // from the tree in memory.
    QuarnFATControl c;
    ASSERT_EQ(c.OpenImage(t.image), kOk);
    uint64_t usedBefore = 0, total = 0;
    c.GetSpace(usedBefore, total);
    // 1500 bytes is 3 clusters, plus 1 each for two.txt, after.txt, top and mid, which makes 7.
    EXPECT_EQ(usedBefore, 7u * 512);   // two folders, 3 + 1 + 1 file clusters
    auto* topNode = static_cast<QuarnFATDIObject*>(c.Root()->FindChild("top"));
    int32_t slot = topNode->shortSlot;
    ASSERT_EQ(topNode->DeleteNode(), kOk);
    uint64_t usedAfter = 1;
    c.GetSpace(usedAfter, total);
    EXPECT_EQ(usedAfter, 512u);
    // The slot is free in the map, and on disk its first byte becomes E5h after the save.
    EXPECT_EQ(c.Root()->slotMap[slot], 0);
    ASSERT_EQ(c.SaveImage(nullptr), kOk);
    fattest::ExpectFsckClean(t.image);
    std::string bytes = test::ReadFile(t.image);
    EXPECT_EQ(static_cast<uint8_t>(bytes[c.rootOffset + slot * 32]), 0xE5);
    EXPECT_EQ(fattest::MdirPaths(t.image), std::vector<std::string>{"::/after.txt"});
}

TEST(FatTree, NewFolderNamesAndRefusals) {
    OpenImage t;
    QuarnDIObject* a = nullptr;
    QuarnDIObject* b = nullptr;
    ASSERT_EQ(t.root()->NewFolder(nullptr, &a), kOk);
    ASSERT_EQ(t.root()->NewFolder(nullptr, &b), kOk);
    EXPECT_EQ(a->name, "New Folder");
    // Each further default name gets the next number after "New Folder".
    EXPECT_EQ(b->name, "New Folder 1");
    const std::string same = "new folder";
    const std::string dotted = ".hidden";
    // Names are compared without case, so "new folder" clashes. A name beginning with '.' is
    // refused.
    EXPECT_EQ(t.root()->NewFolder(&same, nullptr), kFailed);   // exists, ignoring case
    EXPECT_EQ(t.root()->NewFolder(&dotted, nullptr), kFailed);
    EXPECT_EQ(t.root()->NodeCommand(2, &same, nullptr, nullptr), 1u);
    // Renames: not to a name beginning with '.', not to a sibling's name.
    EXPECT_EQ(b->SetName(".x"), kFailed);
    EXPECT_EQ(b->SetName("NEW FOLDER"), kFailed);
    EXPECT_EQ(b->SetName("Second"), kOk);
    EXPECT_EQ(t.root()->FindChild("second"), b);
    // A folder does not move into itself or below itself.
    auto* af = static_cast<QuarnFATTreeObject*>(a);
    QuarnFATTreeObject* inside = t.Folder("inside", af);
    // Moving a into its own descendant or into itself would cut the subtree off from the root.
    EXPECT_EQ(inside->MoveHere(a), kFailed);
    EXPECT_EQ(af->MoveHere(a), kFailed);
    EXPECT_EQ(static_cast<QuarnFATTreeObject*>(b)->MoveHere(a), kOk);
    EXPECT_EQ(a->parent, b);
    // Depth counts the root's children as 1 and is updated for the whole moved subtree: b is 1, a
    // is 2, inside is 3.
    EXPECT_EQ(inside->depth, 3);
    ASSERT_EQ(t.control.SaveImage(nullptr), kOk);
    fattest::ExpectFsckClean(t.image);
    EXPECT_EQ(fattest::MdirPaths(t.image),
              (std::vector<std::string>{"::/Second/", "::/Second/New Folder/", "::/Second/New Folder/inside/"}));
}

TEST(FatTree, AddErrors) {
    // A 720 KiB image is used so the 800 KiB file and the folder of two 400 KiB files cannot fit.
    OpenImage t("720");
    EXPECT_EQ(t.root()->AddPath(t.dir / "missing"), kDIFileNotFound);
    test::WritePatternFile(t.dir / "huge.bin", 800 * 1024, 4);
    EXPECT_EQ(t.root()->AddPath(t.dir / "huge.bin"), kDINoSpace);
    {
        LocalFile f;
        ASSERT_TRUE(f.Open(t.dir / "4gib.bin", "wb"));
        ASSERT_TRUE(f.Truncate(0x100000000ll));   // sparse: no space taken
    }
    // 100000000h is one byte past the largest size a 32-bit FAT size field can hold, so the
    // refusal comes from the size alone.
    EXPECT_EQ(t.root()->AddPath(t.dir / "4gib.bin"), kDIFileTooLarge);
    t.Add("dup.txt");
    test::WriteFile(t.dir / "DUP.TXT", "x");
    // "DUP.TXT" differs from "dup.txt" only in case, so it counts as a duplicate.
    EXPECT_EQ(t.root()->AddPath(t.dir / "DUP.TXT"), kFailed);
    // A folder whose contents do not fit is taken out again with everything it held.
    MakeDirectories(t.dir / "big folder");
    test::WritePatternFile(t.dir / "big folder/a.bin", 400 * 1024, 5);
    test::WritePatternFile(t.dir / "big folder/b.bin", 400 * 1024, 6);
    uint64_t usedBefore = 0, total = 0, usedAfter = 0;
    t.control.GetSpace(usedBefore, total);
    EXPECT_EQ(t.root()->AddPath(t.dir / "big folder"), kDINoSpace);
    t.control.GetSpace(usedAfter, total);
    // The refused folder must give back every cluster its first file took.
    EXPECT_EQ(usedAfter, usedBefore);
    EXPECT_EQ(t.root()->FindChild("big folder"), nullptr);
    // A pipe is refused alone and left out of a folder (reading it would wait for a writer).
    MakeDirectories(t.dir / "with pipe");
    test::WriteFile(t.dir / "with pipe/a.txt", "a");
    ASSERT_EQ(::mkfifo((t.dir / "with pipe/pipe").c_str(), 0644), 0);
    EXPECT_EQ(t.root()->AddPath(t.dir / "with pipe/pipe"), kDIFileNotFound);
    // The pipe is skipped inside the folder, so the folder is added with a.txt only.
    ASSERT_EQ(t.root()->AddPath(t.dir / "with pipe"), kOk);
    ASSERT_NE(t.root()->FindChild("with pipe"), nullptr);
    EXPECT_EQ(t.root()->FindChild("with pipe")->children.size(), 1u);
    ASSERT_EQ(t.control.SaveImage(nullptr), kOk);
    fattest::ExpectFsckClean(t.image);
}

TEST(FatTree, AddReportsEachPathAndStopsOnCancel) {
    OpenImage t;
    MakeDirectories(t.dir / "tree/inner");
    test::WriteFile(t.dir / "tree/a.txt", "a");
    test::WriteFile(t.dir / "tree/inner/b.txt", "b");
    std::vector<std::string> seen;
    t.control.addCallback = [&](const std::string& path) { seen.push_back(path); };
    // The callback reports each local path before its contents: the folder, its files, then each
    // sub-folder and its contents.
    ASSERT_EQ(t.root()->AddPath(t.dir / "tree"), kOk);
    EXPECT_EQ(seen, (std::vector<std::string>{t.dir / "tree", t.dir / "tree/a.txt", t.dir / "tree/inner",
                                              t.dir / "tree/inner/b.txt"}));
    // Cancel in the middle: the partly added folder goes again, with its clusters.
    ASSERT_EQ(t.root()->FindChild("tree")->DeleteNode(), kOk);
    // used starts at 1 so the check fails if GetSpace does not write it.
    uint64_t used = 1, total = 0;
    t.control.GetSpace(used, total);
    ASSERT_EQ(used, 0u);
    seen.clear();
    t.control.addCallback = [&](const std::string& path) {
        seen.push_back(path);
        // Cancel is set when the third path ("tree/inner") is reported. The add then fails and
        // takes out the whole partly built "tree".
        if (seen.size() == 3) t.control.cancel = true;
    };
    EXPECT_EQ(t.root()->AddPath(t.dir / "tree"), kFailed);
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(t.root()->FindChild("tree"), nullptr);
    t.control.GetSpace(used, total);
    EXPECT_EQ(used, 0u);
}

TEST(FatTree, EmptyFilesTakeNoClusterAndSourcesThatChange) {
    OpenImage t;
    QuarnFATDIObject* empty = t.Add("empty.txt", "");
    // An empty file gets first cluster 0, with no chain.
    EXPECT_EQ(empty->firstCluster, 0u);
    QuarnFATDIObject* grows = t.Add("grows.bin", std::string(600, 'g'));
    QuarnFATDIObject* shrinks = t.Add("shrinks.bin", std::string(3000, 's'));
    t.Add("vanishes.bin", std::string(700, 'v'));
    // The sources change after they were added. The save reads their current contents, so the
    // sizes become 5000 and 1.
    test::WriteFile(t.dir / "grows.bin", std::string(5000, 'G'));
    test::WriteFile(t.dir / "shrinks.bin", "S");
    RemoveFolderTree(t.dir / "vanishes.bin");
    std::remove((t.dir / "vanishes.bin").c_str());
    // The vanished source makes the save report a failure; the image stays consistent.
    EXPECT_EQ(t.control.SaveImage(nullptr), kFailed);
    fattest::ExpectFsckClean(t.image);
    EXPECT_EQ(grows->size, 5000u);
    EXPECT_EQ(shrinks->size, 1u);
    EXPECT_EQ(MustRun("mtype -i '" + t.image + "' ::/grows.bin"), std::string(5000, 'G'));
    EXPECT_EQ(MustRun("mtype -i '" + t.image + "' ::/shrinks.bin"), "S");
    EXPECT_EQ(MustRun("mtype -i '" + t.image + "' ::/empty.txt"), "");
    // Entry 0 of the FAT (the media marker) is untouched.
    std::string bytes = test::ReadFile(t.image);
    // The test reads the first FAT at byte 512, after a single 512-byte boot sector. Its first
    // three bytes must still read F0 FF FF.
    EXPECT_EQ(static_cast<uint8_t>(bytes[512]), 0xF0);
    EXPECT_EQ(static_cast<uint8_t>(bytes[513]), 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(bytes[514]), 0xFF);
}

TEST(FatTree, ExtractionRules) {
    OpenImage t;
    QuarnFATTreeObject* folder = t.Folder("folder");
    t.Add("file.txt", "new contents", folder);
    ASSERT_EQ(t.control.SaveImage(nullptr), kOk);
    QuarnFATControl c;
    ASSERT_EQ(c.OpenImage(t.image), kOk);
    QuarnDIObject* loaded = c.Root()->FindChild("folder");
    std::string out = t.dir / "out";
    MakeDirectories(out + "/folder");
    test::WriteFile(out + "/folder/file.txt", "old");
    // Without overwrite an existing file is kept; with it, replaced.
    std::vector<uint64_t> calls;
    // Without overwrite, an existing file is skipped and the result is still kOk.
    ASSERT_EQ(loaded->ExtractNode(out, false, [&](const QuarnDIObject&, uint64_t n) { calls.push_back(n); }), kOk);
    EXPECT_EQ(test::ReadFile(out + "/folder/file.txt"), "old");
    ASSERT_EQ(loaded->ExtractNode(out, true, [&](const QuarnDIObject&, uint64_t n) { calls.push_back(n); }), kOk);
    EXPECT_EQ(test::ReadFile(out + "/folder/file.txt"), "new contents");
    // The progress callback gets byte counts; the last call is the 12 bytes of "new contents".
    EXPECT_EQ(calls.back(), 12u);
    // A local file where the folder should go, a folder where a file should go: failure.
    std::string out2 = t.dir / "out2";
    MakeDirectories(out2 + "/folder/file.txt");
    EXPECT_EQ(loaded->ExtractNode(out2, true, nullptr), kFailed);
    std::string out3 = t.dir / "out3";
    MakeDirectories(out3);
    test::WriteFile(out3 + "/folder", "file");
    EXPECT_EQ(loaded->ExtractNode(out3, true, nullptr), kFailed);
    // Links are never written through.
    std::string out4 = t.dir / "out4";
    MakeDirectories(out4 + "/folder");
    // The link's target does not exist. Extraction must fail rather than create that target
    // through the link.
    ASSERT_EQ(symlink((t.dir / "elsewhere").c_str(), (out4 + "/folder/file.txt").c_str()), 0);
    EXPECT_EQ(loaded->ExtractNode(out4, true, nullptr), kFailed);
    EXPECT_FALSE(PathExists(t.dir / "elsewhere"));
    // Cancel stops a folder's extraction.
    c.cancel = true;
    EXPECT_EQ(c.Root()->ExtractNode(t.dir / "out5", true, nullptr), kFailed);
}

}  // namespace
}  // namespace quarn
