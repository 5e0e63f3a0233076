// Opening FAT images: boot sector checks, geometry, FAT kind, label, space.
#include <gtest/gtest.h>

#include <cstring>

#include "diskimage/fat_control.h"
#include "fat_test_helpers.h"
#include "platform/fs.h"
#include "support/test_util.h"

namespace quarn {
namespace {

using fattest::FatImageBuilder;
using fattest::MustRun;

// Each case formats a fresh image with mkfs.fat and opens it, then checks the FAT kind, the
// allocator's coverage, free space and the unlabelled root; the cluster count is compared only for
// the FAT12 cases.
TEST(FatVolume, MkfsGeometriesOpen) {
    struct Case {
        const char* what;
        const char* options;   // mkfs.fat options and size in KiB
        int kind;
        // Zero means the count is not compared (the FAT16 cases), as the check below skips it.
        uint32_t clusters;
    } cases[] = {
        {"1.44 MB", "-F 12 -C img 1440", 12, 2847},
        {"2.88 MB", "-F 12 -C img 2880", 12, 2863},
        {"720 KB", "-F 12 -C img 720", 12, 713},
        {"16 MB", "-F 16 -C img 16384", 16, 0},
        {"32 MB", "-F 16 -C img 32768", 16, 0},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        // The options end in "-C img <KiB>", so running the command inside the temporary folder
        // creates the file "img" there, which the open below expects.
        std::string cmd = std::string("cd '") + dir.path() + "' && mkfs.fat " + c.options + " >/dev/null";
        MustRun(cmd);
        QuarnFATControl control;
        ASSERT_EQ(control.OpenImage(dir / "img"), kOk) << c.what;
        EXPECT_EQ(control.fatKind, c.kind) << c.what;
        if (c.clusters != 0) {
            EXPECT_EQ(control.clusterCount, c.clusters) << c.what;
        }
        // Every data cluster 2 .. count + 1 can be handed out, and none beyond.
        EXPECT_EQ(control.memMgr()->coveredEntries(), control.clusterCount + 2) << c.what;
        // used starts at 1, so a GetSpace that left it untouched would fail the zero check.
        uint64_t used = 1, total = 0;
        EXPECT_EQ(control.GetSpace(used, total), kOk);
        EXPECT_EQ(used, 0u) << c.what;
        // For the 1.44 MB case with 512-byte clusters this is 2847 * 512 = 1457664 bytes.
        EXPECT_EQ(total, uint64_t(control.clusterCount) * control.clusterSize) << c.what;
        // Without a volume label the root is named "NO NAME", the label stays empty and labelSlot
        // is -1.
        EXPECT_EQ(control.Root()->name, "NO NAME") << c.what;
        EXPECT_TRUE(control.label.empty());
        EXPECT_EQ(control.labelSlot, -1);
    }
}

// Geometry trace: 1 reserved sector plus 2 FATs of 9 sectors puts the root at sector 19; 224
// entries of 32 bytes fill 7168 bytes (14 sectors), so data starts at sector 33, and 2880 - 33 =
// 2847 one-sector clusters.
TEST(FatVolume, FloppyGeometryOfAOneFourFourImage) {
    test::TempDir dir;
    MustRun("mkfs.fat -F 12 -n WORK -C '" + dir / "a.img" + "' 1440 >/dev/null");
    QuarnFATControl control;
    ASSERT_EQ(control.OpenImage(dir / "a.img"), kOk);
    EXPECT_EQ(control.bpb.bytesPerSector, 512);
    EXPECT_EQ(control.bpb.sectorsPerFat, 9);
    EXPECT_EQ(control.bpb.rootEntries, 224);
    EXPECT_EQ(control.rootOffset, 19u * 512);
    EXPECT_EQ(control.rootSize, 224u * 32);
    EXPECT_EQ(control.dataOffset, 33u * 512);
    EXPECT_EQ(control.clusterCount, 2847u);
    EXPECT_EQ(control.endThreshold, 0xFF0u);
    // A shift of 9 means 1 << 9 = 512 bytes per cluster.
    EXPECT_EQ(control.clusterShift, 9u);
    EXPECT_EQ(control.label, "WORK");
    EXPECT_EQ(control.Root()->name, "WORK");
    // With a label present, labelSlot holds a non-negative slot instead of -1.
    EXPECT_GE(control.labelSlot, 0);
    EXPECT_TRUE(control.IsOpen());
    EXPECT_EQ(control.CloseImage(), kOk);
    EXPECT_FALSE(control.IsOpen());
    // Both outputs start at 7, so the sum of zero shows that a failing GetSpace on a closed image
    // clears both of them.
    uint64_t used = 7, total = 7;
    EXPECT_EQ(control.GetSpace(used, total), kFailed);
    EXPECT_EQ(used + total, 0u);
}

// Builds a FAT image whose cluster count is exactly `clusters` (1 sector per cluster).
FatImageBuilder WithClusters(uint32_t clusters) {
    FatImageBuilder b;
    b.rootEntries = 512;
    b.sectorsPerFat = 16;
    b.fats = 2;
    b.reserved = 1;
    b.media = 0xF8;
    // 1 reserved + 2 * 16 FAT sectors + 32 root sectors (512 entries * 32 bytes / 512) = 65, so
    // every sector after the first 65 is one cluster.
    uint32_t firstData = 1 + 2 * 16 + 512 * 32 / 512;
    b.totalSectors = firstData + clusters;
    return b;
}

TEST(FatVolume, FatKindBoundaryAt4086Clusters) {
    struct Case {
        uint32_t clusters;
        int kind;
    } cases[] = {{4085, 12}, {4086, 12}, {4087, 16}, {4200, 16}};
    for (const Case& c : cases) {
        test::TempDir dir;
        FatImageBuilder b = WithClusters(c.clusters);
        // The builder writes FAT entries of the width the case expects, so the image agrees with
        // the kind being tested.
        b.kind = c.kind;
        b.Build();
        b.Save(dir / "b.img");
        QuarnFATControl control;
        ASSERT_EQ(control.OpenImage(dir / "b.img"), kOk) << c.clusters;
        EXPECT_EQ(control.clusterCount, c.clusters);
        EXPECT_EQ(control.fatKind, c.kind) << c.clusters;
        EXPECT_EQ(control.endThreshold, c.kind == 12 ? 0xFF0u : 0xFFF0u);
        // FAT12 cluster numbers from FF0h on would read as chain ends: never handed out.
        if (c.kind == 12) {
            // With 4086 clusters the data clusters would run to 4087, past 0xFF0 = 4080, so
            // coverage must stop at 4080 or below.
            EXPECT_LE(control.memMgr()->coveredEntries(), 0xFF0u);
        }
    }
}

// Each case patches a default built image at a boot sector offset: 0 jump, 11 bytes per sector, 13
// sectors per cluster, 14 reserved, 16 FAT count, 17 root entries, 19 total sectors, 21 media, 22
// sectors per FAT; 500 is F4h 01h little-endian.
TEST(FatVolume, BootSectorChecks) {
    struct Case {
        const char* what;
        size_t offset;
        std::vector<uint8_t> bytes;
        Status expected;
    } cases[] = {
        {"jump byte 49h accepted", 0, {0x49}, kOk},
        {"jump byte E9h accepted", 0, {0xE9}, kOk},
        {"jump byte 00h refused", 0, {0x00}, kDIInvalidImage},
        {"media FAh refused", 21, {0xFA}, kDIInvalidImage},
        {"media F9h accepted", 21, {0xF9}, kOk},
        {"bytes per sector 500 refused", 11, {0xF4, 0x01}, kDIInvalidImage},
        {"zero sectors per cluster", 13, {0}, kDIInvalidImage},
        {"three sectors per cluster", 13, {3}, kDIInvalidImage},
        {"zero reserved sectors", 14, {0, 0}, kDIInvalidImage},
        {"zero FATs", 16, {0}, kDIInvalidImage},
        {"zero root entries", 17, {0, 0}, kDIInvalidImage},
        {"zero total sectors", 19, {0, 0}, kDIInvalidImage},
        {"zero sectors per FAT", 22, {0, 0}, kDIInvalidImage},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        FatImageBuilder b;
        b.Build();
        // Keeps the first byte of both FAT copies equal to the new media byte, so only the media
        // value itself varies.
        if (c.offset == 21) {
            b.FatCopy(0)[0] = c.bytes[0];
            b.FatCopy(1)[0] = c.bytes[0];
        }
        std::copy(c.bytes.begin(), c.bytes.end(), b.bytes.begin() + c.offset);
        b.Save(dir / "c.img");
        QuarnFATControl control;
        EXPECT_EQ(control.OpenImage(dir / "c.img"), c.expected) << c.what;
        // The control counts as open only after a successful OpenImage.
        EXPECT_EQ(control.IsOpen(), c.expected == kOk) << c.what;
    }
}

// Each case overwrites the first three bytes of one FAT copy; 00 as the first byte, or anything
// but FF FF after it, is refused.
TEST(FatVolume, EveryFatCopyMustStartWithTheMarker) {
    struct Case {
        const char* what;
        int copy;
        std::vector<uint8_t> first;
        Status expected;
    } cases[] = {
        {"first copy F0 FF FF", 0, {0xF0, 0xFF, 0xFF}, kOk},
        {"second copy F8 FF FF", 1, {0xF8, 0xFF, 0xFF}, kOk},
        {"second copy 00 FF FF", 1, {0x00, 0xFF, 0xFF}, kDIInvalidImage},
        {"first copy F0 FE FF", 0, {0xF0, 0xFE, 0xFF}, kDIInvalidImage},
        {"second copy F0 FF 7F", 1, {0xF0, 0xFF, 0x7F}, kDIInvalidImage},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        FatImageBuilder b;
        b.Build();
        std::copy(c.first.begin(), c.first.end(), b.FatCopy(c.copy));
        b.Save(dir / "d.img");
        QuarnFATControl control;
        EXPECT_EQ(control.OpenImage(dir / "d.img"), c.expected) << c.what;
    }
}

// Builds the chain 2 -> 5 -> 3 -> end (FFFh), with cluster 7 linking to 4000; each chained cluster
// is filled with its own letter, and the root area begins with a marker.
TEST(FatVolume, ChainServices) {
    test::TempDir dir;
    FatImageBuilder b;
    b.Build();
    b.SetFat(2, 5);
    b.SetFat(5, 3);
    b.SetFat(3, 0xFFF);
    b.SetFat(7, 4000);   // out of range
    b.Fill(2, 'A');
    b.Fill(5, 'B');
    b.Fill(3, 'C');
    std::memcpy(b.bytes.data() + b.RootOffset(), "ROOTAREA", 8);
    b.Save(dir / "chain.img");
    QuarnFATControl control;
    ASSERT_EQ(control.OpenImage(dir / "chain.img"), kOk);

    uint32_t at = 0;
    // Two steps from cluster 2 pass through 5 and stop on 3.
    EXPECT_EQ(control.WalkChain(2, 2, at), kOk);
    EXPECT_EQ(at, 3u);
    // A third step meets the end marker: the status reports it and `at` keeps 3.
    EXPECT_EQ(control.WalkChain(2, 3, at), kDIChainEnded);
    EXPECT_EQ(at, 3u);   // the last valid cluster reached
    // Cluster 7 links outside the image, and 9999 is refused even with zero steps.
    EXPECT_EQ(control.WalkChain(7, 1, at), kDIInvalidCluster);
    EXPECT_EQ(control.WalkChain(9999, 0, at), kDIInvalidCluster);
    EXPECT_EQ(control.ChainClusters(2, 10), (std::vector<uint32_t>{2, 5, 3}));

    std::string buf(2000, '\0');
    uint32_t next = 0;
    // 1536 bytes are the three 512-byte clusters; `next` receives the FAT value after the last one
    // read, the FFFh end marker.
    EXPECT_EQ(control.ReadChain(2, 0, buf.data(), 1536, &next), 1536u);
    EXPECT_EQ(buf.substr(0, 1536), std::string(512, 'A') + std::string(512, 'B') + std::string(512, 'C'));
    EXPECT_EQ(next, 0xFFFu);
    // Offset 1000 is byte 488 of the second cluster (5), so 24 'B' bytes come before 76 'C' bytes.
    EXPECT_EQ(control.ReadChain(2, 1000, buf.data(), 100, &next), 100u);
    EXPECT_EQ(buf.substr(0, 100), std::string(24, 'B') + std::string(76, 'C'));
    // Reading stops where the chain ends.
    EXPECT_EQ(control.ReadChain(2, 0, buf.data(), 2000, &next), 1536u);
    // Cluster 0 reads from the root directory area instead of the data area.
    EXPECT_EQ(control.ReadChain(0, 0, buf.data(), 8, &next), 8u);
    EXPECT_EQ(buf.substr(0, 8), "ROOTAREA");
    EXPECT_EQ(control.ClusterPosition(2), b.DataOffset());
}

TEST(FatVolume, MissingFile) {
    test::TempDir dir;
    QuarnFATControl control;
    EXPECT_EQ(control.OpenImage(dir / "none.img"), kDIOpenFailed);
    EXPECT_FALSE(control.IsOpen());
    // SaveImage on a control that never opened anything fails.
    EXPECT_EQ(control.SaveImage(nullptr), kFailed);
}

TEST(FatVolume, SaveAsThatCannotWriteReportsFailure) {
    test::TempDir dir;
    MustRun("mkfs.fat -C '" + dir / "a.img" + "' 720 >/dev/null");
    QuarnFATControl control;
    ASSERT_EQ(control.OpenImage(dir / "a.img"), kOk);
    // A target in a missing folder fails, and the folder is not created.
    EXPECT_EQ(control.SaveImageAs(dir / "no/such/folder/b.img", nullptr), kFailed);
    EXPECT_FALSE(PathExists(dir / "no"));
}

}  // namespace
}  // namespace quarn
