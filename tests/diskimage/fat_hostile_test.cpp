// Damaged and hostile FAT images, built here byte by byte: each one ends in a status or
// leaves the bad entry out, in bounded time, and extraction never leaves its folder. Chains that
// run in a circle or share clusters and folders that loop are refused at open: editing such a
// volume would free one chain's clusters for another.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "diskimage/fat_control.h"
#include "diskimage/fat_names.h"
#include "fat_test_helpers.h"
#include "platform/fs.h"
#include "support/test_util.h"

namespace quarn {
namespace {

using fattest::FatImageBuilder;
using Entry = std::vector<uint8_t>;

// A long-name part: sequence byte, checksum, 13 characters (0 ends, FFFFh pads).
Entry LfnPart(uint8_t seq, uint8_t checksum, const std::u16string& chars, uint16_t clusterField = 0) {
    // Builds one 32-byte directory slot: byte 11 set to 0Fh marks it as a long-name part, byte 13
    // holds the short name's checksum, and bytes 26-27 hold the cluster field, which the cases
    // leave at zero unless they are testing it.
    Entry e(32, 0);
    e[0] = seq;
    e[11] = 0x0F;
    e[13] = checksum;
    bytes::PutLe16(&e[26], clusterField);
    for (int i = 0; i < 13; ++i) {
        // Characters fill the slots first, then one 0 terminator, then FFFFh padding. For u"c",
        // slot 0 is 'c', slot 1 is 0 and slots 2-12 are FFFFh. A 13-character string fills every
        // slot and gets no terminator.
        uint16_t ch = i < static_cast<int>(chars.size()) ? chars[i] : (i == static_cast<int>(chars.size()) ? 0 : 0xFFFF);
        bytes::PutLe16(&e[fat::kLfnCharOffsets[i]], ch);
    }
    return e;
}

// Takes the 11-byte space-padded short name, as in "NAME1   TXT", with no dot and no terminator
// counted, and returns the checksum a matching long-name part must carry.
uint8_t Sum(const char* name11) { return LongNameChecksum(reinterpret_cast<const uint8_t*>(name11)); }

// When `open` is not kOk, the test only checks that the control stays closed, so `listed` and
// `extract` are left empty or kOk.
struct HostileCase {
    const char* what;
    std::function<void(FatImageBuilder&)> damage;
    Status open;                               // status of OpenImage
    std::vector<std::string> listed;           // what the engine lists (mdir-style paths)
    Status extract;                            // status of extracting the root
};

std::vector<HostileCase> Cases() {
    return {
        {"circular file chain", [](FatImageBuilder& b) {
             b.PutRootEntry(0, FatImageBuilder::Entry("LOOP    BIN", 0x20, 2, 5000));
             b.SetFat(2, 3);
             b.SetFat(3, 2);
         }, kDIInvalidCluster, {}, kOk},
        {"two file chains sharing their tail", [](FatImageBuilder& b) {
             // ONE runs 2-3-4, and TWO starts at 5 and joins ONE's chain at 3. Freeing either file
             // would release clusters the other still uses.
             b.PutRootEntry(0, FatImageBuilder::Entry("ONE     BIN", 0x20, 2, 1500));
             b.PutRootEntry(1, FatImageBuilder::Entry("TWO     BIN", 0x20, 5, 1500));
             b.SetFat(2, 3);
             b.SetFat(3, 4);
             b.SetFat(4, 0xFFF);
             b.SetFat(5, 3);  // 5 -> 3 -> 4: into ONE's chain
         }, kDIInvalidCluster, {}, kOk},
        {"two files starting at the same cluster", [](FatImageBuilder& b) {
             b.PutRootEntry(0, FatImageBuilder::Entry("ONE     BIN", 0x20, 2, 10));
             b.PutRootEntry(1, FatImageBuilder::Entry("TWO     BIN", 0x20, 2, 10));
             b.SetFat(2, 0xFFF);
         }, kDIInvalidCluster, {}, kOk},
        {"file chain running into a folder's cluster", [](FatImageBuilder& b) {
             // INSIDE's chain goes 3 -> 2, and cluster 2 is the folder DIR that holds it.
             b.PutRootEntry(0, FatImageBuilder::Entry("DIR        ", 0x10, 2, 0));
             b.SetFat(2, 0xFFF);
             b.PutClusterEntry(2, 0, FatImageBuilder::Entry("INSIDE  TXT", 0x20, 3, 1000));
             b.SetFat(3, 2);
         }, kDIInvalidCluster, {}, kOk},
        {"chain through a cluster out of range", [](FatImageBuilder& b) {
             // These three damages are found only when data is read: the volume opens and lists
             // the file, but extracting it fails.
             b.PutRootEntry(0, FatImageBuilder::Entry("FAR     BIN", 0x20, 2, 1500));
             b.SetFat(2, 3000);
         }, kOk, {"::/FAR.BIN"}, kFailed},
        {"first cluster out of range", [](FatImageBuilder& b) {
             b.PutRootEntry(0, FatImageBuilder::Entry("FAR     BIN", 0x20, 4000, 10));
         }, kOk, {"::/FAR.BIN"}, kFailed},
        {"file size larger than its chain", [](FatImageBuilder& b) {
             // 100000 bytes cannot fit in a one-cluster chain, so reading stops short and
             // extraction reports kFailed.
             b.PutRootEntry(0, FatImageBuilder::Entry("SHORT   BIN", 0x20, 2, 100000));
             b.SetFat(2, 0xFFF);
         }, kOk, {"::/SHORT.BIN"}, kFailed},
        {"bad first entry in the second FAT copy", [](FatImageBuilder& b) { b.FatCopy(1)[0] = 0x12; },
         kDIInvalidImage, {}, kOk},
        {"zero sectors per cluster", [](FatImageBuilder& b) { b.bytes[13] = 0; }, kDIInvalidImage, {}, kOk},
        {"zero sectors per FAT", [](FatImageBuilder& b) { bytes::PutLe16(&b.bytes[22], 0); }, kDIInvalidImage, {}, kOk},
        {"root directory beyond the image", [](FatImageBuilder& b) {
             // 0xFFF0 root entries of 32 bytes each make 4095 sectors of 512 bytes. The 32-bit
             // total of 200000 sectors keeps the header self-consistent, so only a comparison with
             // the file's real size can catch it.
             bytes::PutLe16(&b.bytes[17], 0xFFF0);
             bytes::PutLe16(&b.bytes[19], 0);
             bytes::PutLe32(&b.bytes[32], 200000);
         }, kDIInvalidImage, {}, kOk},
        {"total sectors below the data area", [](FatImageBuilder& b) { bytes::PutLe16(&b.bytes[19], 20); },
         kDIInvalidImage, {}, kOk},
        {"FATs beyond the image", [](FatImageBuilder& b) { bytes::PutLe16(&b.bytes[22], 0x7000); }, kDIInvalidImage, {}, kOk},
        {"more clusters than FAT16 numbers", [](FatImageBuilder& b) {
             // With the 16-bit total at 0, the 32-bit field at offset 32 gives the sector count.
             // That count implies more clusters than 16-bit FAT entries can number.
             bytes::PutLe16(&b.bytes[19], 0);
             bytes::PutLe32(&b.bytes[32], 70000 + 33);
         }, kDIInvalidImage, {}, kOk},
        {"broken long-name sequences", [](FatImageBuilder& b) {
             const char* n1 = "NAME1   TXT";
             // Wrong checksum: the short name is used.
             b.PutRootEntry(0, LfnPart(0x41, Sum(n1) ^ 1, u"wrong sum.txt"));
             b.PutRootEntry(1, FatImageBuilder::Entry(n1, 0x20, 0, 0));
             // A missing middle part.
             const char* n2 = "NAME2   TXT";
             // 43h is the last-part flag 40h with sequence 3. Part 2 never appears, so parts 3 and
             // 1 do not form a name, and the short name NAME2.TXT is listed.
             b.PutRootEntry(2, LfnPart(0x43, Sum(n2), u"c"));
             b.PutRootEntry(3, LfnPart(0x01, Sum(n2), u"aaaaaaaaaaaaa"));
             b.PutRootEntry(4, FatImageBuilder::Entry(n2, 0x20, 0, 0));
             // Sequence number beyond 20.
             const char* n3 = "NAME3   TXT";
             // 55h is the last-part flag plus sequence 21.
             b.PutRootEntry(5, LfnPart(0x55, Sum(n3), u"x"));
             b.PutRootEntry(6, FatImageBuilder::Entry(n3, 0x20, 0, 0));
             // Characters after the terminator that are not FFFFh.
             const char* n4 = "NAME4   TXT";
             // "ab" puts its terminator in slot 2 and FFFFh in slots 3-12. Writing 'z' into slot 5
             // breaks the padding rule.
             Entry bad = LfnPart(0x41, Sum(n4), u"ab");
             bytes::PutLe16(&bad[fat::kLfnCharOffsets[5]], 'z');
             b.PutRootEntry(7, bad);
             b.PutRootEntry(8, FatImageBuilder::Entry(n4, 0x20, 0, 0));
             // A part with a cluster field.
             const char* n5 = "NAME5   TXT";
             // The cluster field of a long-name part must be zero, and 7 makes this part invalid.
             b.PutRootEntry(9, LfnPart(0x41, Sum(n5), u"clustered", 7));
             b.PutRootEntry(10, FatImageBuilder::Entry(n5, 0x20, 0, 0));
             // Orphan parts at the end of the folder.
             b.PutRootEntry(11, LfnPart(0x42, 0x00, u"orphan"));
             // A good one, after all that.
             const char* n6 = "GOOD~0  TXT";
             // The good sequence after all the broken ones must still give "good one.txt". Earlier
             // junk must not leak into it.
             b.PutRootEntry(12, LfnPart(0x41, Sum(n6), u"good one.txt"));
             b.PutRootEntry(13, FatImageBuilder::Entry(n6, 0x20, 0, 0));
         }, kOk, {"::/NAME1.TXT", "::/NAME2.TXT", "::/NAME3.TXT", "::/NAME4.TXT", "::/NAME5.TXT", "::/good one.txt"}, kOk},
        {"folder chain that loops", [](FatImageBuilder& b) {
             // DIR's chain loops 2 -> 3 -> 2. Open refuses it with kDIInvalidCluster, the same
             // status as a looping file chain.
             b.PutRootEntry(0, FatImageBuilder::Entry("DIR        ", 0x10, 2, 0));
             b.SetFat(2, 3);
             b.SetFat(3, 2);
             b.PutClusterEntry(2, 0, FatImageBuilder::Entry(".          ", 0x10, 2, 0));
             b.PutClusterEntry(2, 1, FatImageBuilder::Entry("..         ", 0x10, 0, 0));
             // Slots 0-15 of cluster 2 are all used, so a reader that wants B has to follow the
             // chain into cluster 3 and then back into the loop.
             for (int i = 2; i < 16; ++i) {
                 char n[12];
                 // Eleven characters plus the terminator fill the 12-byte buffer exactly.
                 std::snprintf(n, sizeof n, "A%02d        ", i);
                 b.PutClusterEntry(2, i, FatImageBuilder::Entry(n, 0x20, 0, 0));
             }
             b.PutClusterEntry(3, 0, FatImageBuilder::Entry("B          ", 0x20, 0, 0));
         }, kDIInvalidCluster, {}, kOk},
        {"folders that contain themselves and each other", [](FatImageBuilder& b) {
             // ME points at its own folder, BACK points from cluster 3 back to 2, and ROOT names
             // cluster 0. Each makes the tree a cycle, so the volume is refused with
             // kDIInvalidFolderEntry.
             b.PutRootEntry(0, FatImageBuilder::Entry("SELF       ", 0x10, 2, 0));
             b.SetFat(2, 0xFFF);
             b.SetFat(3, 0xFFF);
             b.PutClusterEntry(2, 0, FatImageBuilder::Entry("ME         ", 0x10, 2, 0));
             b.PutClusterEntry(2, 1, FatImageBuilder::Entry("OTHER      ", 0x10, 3, 0));
             b.PutClusterEntry(3, 0, FatImageBuilder::Entry("BACK       ", 0x10, 2, 0));
             b.PutClusterEntry(3, 1, FatImageBuilder::Entry("ROOT       ", 0x10, 0, 0));
         }, kDIInvalidFolderEntry, {}, kOk},
        {"two folder entries on one cluster", [](FatImageBuilder& b) {
             b.PutRootEntry(0, FatImageBuilder::Entry("A          ", 0x10, 2, 0));
             b.PutRootEntry(1, FatImageBuilder::Entry("B          ", 0x10, 2, 0));
             b.SetFat(2, 0xFFF);
         }, kDIInvalidFolderEntry, {}, kOk},
        {"folder entry naming the root", [](FatImageBuilder& b) {
             b.PutRootEntry(0, FatImageBuilder::Entry("UP         ", 0x10, 0, 0));
         }, kDIInvalidFolderEntry, {}, kOk},
        {"folder entry pointing past the image", [](FatImageBuilder& b) {
             // The image is cut to ten sectors of data, so cluster 2800 lies past its end. The
             // volume still opens, the entry is left out of the listing, and extraction succeeds
             // with nothing to write.
             b.PutRootEntry(0, FatImageBuilder::Entry("GONE       ", 0x10, 2800, 0));
             b.SetFat(2800, 0xFFF);
             b.bytes.resize(b.DataOffset() + 10 * 512);
         }, kOk, {}, kOk},
        {"names that would leave the extraction folder", [](FatImageBuilder& b) {
             // The long names are listed as they are, but they must be renamed when extracted.
             // Both files hold the four bytes "data" in their own cluster.
             const char* n1 = "DOTDOT  TXT";
             b.PutRootEntry(0, LfnPart(0x41, Sum(n1), u".."));
             b.PutRootEntry(1, FatImageBuilder::Entry(n1, 0x20, 2, 4));
             const char* n2 = "SLASH   TXT";
             b.PutRootEntry(2, LfnPart(0x41, Sum(n2), u"../up.txt"));
             b.PutRootEntry(3, FatImageBuilder::Entry(n2, 0x20, 3, 4));
             b.SetFat(2, 0xFFF);
             b.SetFat(3, 0xFFF);
             std::memcpy(b.bytes.data() + b.ClusterOffset(2), "data", 4);
             std::memcpy(b.bytes.data() + b.ClusterOffset(3), "data", 4);
         }, kOk, {"::/..", "::/../up.txt"}, kOk},
    };
}

TEST(FatHostile, DamagedImagesEndInAStatusOrLeaveTheEntryOut) {
    for (const HostileCase& c : Cases()) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        FatImageBuilder b;
        // The clean image is built first and then damaged in memory before saving, so each case
        // starts from the same valid volume.
        b.Build();
        c.damage(b);
        b.Save(dir / "h.img");
        QuarnFATControl control;
        ASSERT_EQ(control.OpenImage(dir / "h.img"), c.open);
        // A refused volume must leave the control closed. Listing, extracting and editing are
        // skipped for it.
        if (c.open != kOk) {
            EXPECT_FALSE(control.IsOpen());
            continue;
        }
        EXPECT_EQ(fattest::EnginePaths(control), c.listed);
        std::vector<std::string> renamed;
        // Collects the local name chosen whenever an entry's name cannot be used as the file name
        // on disk.
        control.renameNotice = [&](const QuarnDIObject&, const std::string& local) { renamed.push_back(local); };
        std::string out = dir / "out";
        EXPECT_EQ(control.Root()->ExtractNode(out, true, nullptr), c.extract);
        // Nothing is written outside the chosen folder, and no partial file is left.
        std::vector<DirEntry> beside;
        // The temporary folder must hold exactly h.img and out. A file written through "../up.txt"
        // would make a third entry.
        ASSERT_TRUE(ListDirectory(dir.path(), beside));
        EXPECT_EQ(beside.size(), 2u);
        if (c.extract != kOk) {
            // A failed extraction must not leave a partly written file in out.
            EXPECT_TRUE(fattest::LocalTree(out).empty());
        }
        // Only the case named "names that would leave the extraction folder" contains "leave".
        if (std::string(c.what).find("leave") != std::string::npos) {
            // ".." becomes "__" and "../up.txt" becomes ".._up.txt". Both keep their data.
            EXPECT_EQ(renamed, (std::vector<std::string>{"__", ".._up.txt"}));
            EXPECT_EQ(test::ReadFile(out + "/__"), "data");
            EXPECT_EQ(test::ReadFile(out + "/.._up.txt"), "data");
        }
        // Editing and saving a damaged image ends too.
        while (!control.Root()->children.empty()) control.Root()->children.back()->DeleteNode();
        test::WriteFile(dir / "new.txt", "new");
        control.Root()->AddPath(dir / "new.txt");
        // Saving after the edit must succeed even on a volume that opened with damaged entries.
        EXPECT_EQ(control.SaveImage(nullptr), kOk);
    }
}

TEST(FatHostile, DeepNestingIsCutOff) {
    test::TempDir dir;
    FatImageBuilder b;
    b.Build();
    // 300 folders, each the only entry of the one above.
    const uint32_t levels = 300;
    b.PutRootEntry(0, FatImageBuilder::Entry("D          ", 0x10, 2, 0));
    for (uint32_t i = 0; i < levels; ++i) {
        uint32_t cl = 2 + i;
        b.SetFat(cl, 0xFFF);
        b.PutClusterEntry(cl, 0, FatImageBuilder::Entry(".          ", 0x10, static_cast<uint16_t>(cl), 0));
        b.PutClusterEntry(cl, 1, FatImageBuilder::Entry("..         ", 0x10, 0, 0));
        if (i + 1 < levels) b.PutClusterEntry(cl, 2, FatImageBuilder::Entry("D          ", 0x10, static_cast<uint16_t>(cl + 1), 0));
    }
    b.Save(dir / "deep.img");
    QuarnFATControl control;
    ASSERT_EQ(control.OpenImage(dir / "deep.img"), kOk);
    int depth = 0;
    // Walks the first child down the tree. The count stops at kDIMaxFolderDepth because loading
    // cuts off the deeper levels instead of reading all 300.
    for (const QuarnDIObject* n = control.Root(); !n->children.empty(); n = n->children[0].get()) ++depth;
    EXPECT_EQ(depth, kDIMaxFolderDepth);
}

TEST(FatHostile, FatTooSmallForItsClusters) {
    test::TempDir dir;
    FatImageBuilder b;
    // One 512-byte FAT holds 4096 bits, which makes 341 twelve-bit entries (4096 / 12, rounded
    // down), far fewer than the clusters the data area has.
    b.sectorsPerFat = 1;   // 341 FAT12 entries for 2863 clusters
    b.Build();
    // The file starts at cluster 2000, past the 341 entries the FAT covers.
    b.PutRootEntry(0, FatImageBuilder::Entry("FAR     BIN", 0x20, 2000, 512));
    b.Save(dir / "small.img");
    QuarnFATControl control;
    ASSERT_EQ(control.OpenImage(dir / "small.img"), kOk);
    EXPECT_EQ(control.memMgr()->coveredEntries(), 341u);
    uint64_t used = 0, total = 0;
    control.GetSpace(used, total);
    // Entries 0 and 1 are reserved, so only clusters 2 to 340 can be used: 339 clusters of 512
    // bytes.
    EXPECT_EQ(total, 339u * 512);
    // Entries beyond the FAT read as chain ends: the file reads its one cluster.
    EXPECT_EQ(control.Root()->ExtractNode(dir / "out", true, nullptr), kOk);
    // Allocation never goes beyond what the FAT numbers.
    test::WritePatternFile(dir / "big.bin", 340 * 512, 1);
    // 340 clusters would be one more than the 339 the FAT numbers, so the add fails with
    // kDINoSpace. The next file fills exactly 339.
    EXPECT_EQ(control.Root()->AddPath(dir / "big.bin"), kDINoSpace);
    test::WritePatternFile(dir / "fits.bin", 339 * 512, 1);
    EXPECT_EQ(control.Root()->AddPath(dir / "fits.bin"), kOk);
    EXPECT_EQ(control.SaveImage(nullptr), kOk);
}

}  // namespace
}  // namespace quarn

namespace quarn {
namespace {

// Images made by mkfs.fat and mtools, then damaged by byte edits the way a broken disk or a crafted
// file would be: fsck.fat finds each damage, and the engine refuses to open the volume with the
// status of what is broken; the undamaged image opens as before.
struct MkfsDamage {
    const char* what;
    const char* mkfs;  // FAT type and size in KiB
    // `damage` receives the image bytes and a writer for FAT entries, and uses either or both.
    std::function<void(std::string&, const std::function<void(uint32_t, uint32_t)>&)> damage;
    Status open;
};

TEST(FatHostile, DamagedMkfsImagesAreRefusedAtOpen) {
    const MkfsDamage cases[] = {
        {"undamaged FAT12", "-F 12 -n BAD", [](std::string&, auto&) {}, kOk},
        {"undamaged FAT16", "-F 16 -n BAD", [](std::string&, auto&) {}, kOk},
        {"cyclic file chain, FAT12", "-F 12 -n BAD", [](std::string&, auto& setFat) { setFat(4, 2); }, kDIInvalidCluster},
        {"cyclic file chain, FAT16", "-F 16 -n BAD", [](std::string&, auto& setFat) { setFat(4, 3); }, kDIInvalidCluster},
        {"cross-linked file chains", "-F 12 -n BAD", [](std::string&, auto& setFat) { setFat(5, 3); }, kDIInvalidCluster},
        {"file chain into a folder", "-F 16 -n BAD", [](std::string&, auto& setFat) { setFat(6, 8); }, kDIInvalidCluster},
        {"folder chain into itself", "-F 12 -n BAD", [](std::string&, auto& setFat) { setFat(8, 8); }, kDIInvalidCluster},
        {"directory loop", "-F 12 -n BAD", [](std::string& bytes, auto&) {
             // D2's entry points back at D1 (cluster 7), the folder that holds it.
             const size_t at = bytes.find("D2         ");
             ASSERT_NE(at, std::string::npos);
             bytes[at + 26] = 7;
             bytes[at + 27] = 0;
         }, kDIInvalidFolderEntry},
        {"bad boot sector", "-F 12 -n BAD", [](std::string& bytes, auto&) {
             bytes[11] = 0;  // 0 bytes per sector
             bytes[12] = 0;
         }, kDIInvalidImage},
    };
    for (const MkfsDamage& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const std::string image = dir / "bad.img";
        // The FAT width is taken from the mkfs options: only the FAT16 cases contain "16".
        const bool fat16 = std::string(c.mkfs).find("16") != std::string::npos;
        // "-s 1" gives one 512-byte sector per cluster, so the cluster numbers the damages use are
        // known in advance.
        fattest::MustRun(std::string("mkfs.fat -C ") + c.mkfs + " -s 1 '" + image + "' " + (fat16 ? "16384" : "1440") +
                         " >/dev/null");
        // 1500 bytes need three clusters (2-4) and 1000 bytes need two (5-6). That leaves 7 for D1
        // and 8 for D2.
        test::WriteFile(dir / "k1", std::string(1500, 'k'));
        test::WriteFile(dir / "k2", std::string(1000, 'm'));
        // k1: clusters 2-4, k2: 5-6, D1: 7, D1/D2: 8 (one 512-byte sector per cluster).
        fattest::MustRun("mcopy -i '" + image + "' '" + dir / "k1" + "' '" + dir / "k2" + "' ::/");
        fattest::MustRun("mmd -i '" + image + "' ::/D1 ::/D1/D2");
        std::string bytes = test::ReadFile(image);
        // Boot sector fields: reserved sectors at offset 14, the number of FATs at 16 and sectors
        // per FAT at 22. The FAT offsets below assume 512-byte sectors.
        const uint32_t reserved = bytes::GetLe16(reinterpret_cast<const uint8_t*>(&bytes[14]));
        const uint32_t fats = uint8_t(bytes[16]);
        const uint32_t perFat = bytes::GetLe16(reinterpret_cast<const uint8_t*>(&bytes[22]));
        // Writes the same value into every FAT copy. That keeps the copies equal, so the chain
        // value is the only damage.
        auto setFat = [&](uint32_t n, uint32_t value) {
            for (uint32_t f = 0; f < fats; ++f) {
                auto* table = reinterpret_cast<uint8_t*>(&bytes[(reserved + f * perFat) * 512]);
                if (fat16) {
                    bytes::PutLe16(table + n * 2, uint16_t(value));
                    continue;
                }
                // A FAT12 entry n starts at byte n*3/2. An even n keeps the top nibble of the word
                // and an odd n the bottom one. For n = 5 the word at byte 7 keeps its low nibble,
                // which belongs to entry 4, and takes value << 4.
                uint8_t* at = table + n * 3 / 2;
                uint16_t word = bytes::GetLe16(at);
                word = n % 2 == 0 ? uint16_t((word & 0xF000) | value) : uint16_t((word & 0x000F) | value << 4);
                bytes::PutLe16(at, word);
            }
        };
        // Example: setFat(4, 2) on FAT12 makes k1 run 2-3-4-2, and setFat(6, 8) sends k2 into D2's
        // cluster.
        c.damage(bytes, setFat);
        test::WriteFile(image, bytes);
        // fsck.fat -n only reads the image. A nonzero exit confirms that a separate checker sees
        // each damage, and the undamaged images must check clean.
        const test::RunResult fsck = test::Shell("fsck.fat -n '" + image + "' 2>&1");
        if (c.open == kOk)
            fattest::ExpectFsckClean(image);
        else
            EXPECT_NE(fsck.exitCode, 0) << "fsck.fat sees no damage:\n" << fsck.output;

        QuarnFATControl control;
        EXPECT_EQ(control.OpenImage(image), c.open);
        EXPECT_EQ(control.IsOpen(), c.open == kOk);
        if (c.open == kOk) {
            // Folders end in "/", and only the undamaged images get this far.
            EXPECT_EQ(fattest::EnginePaths(control), (std::vector<std::string>{"::/k1", "::/k2", "::/D1/", "::/D1/D2/"}));
        }
    }
}

}  // namespace
}  // namespace quarn
