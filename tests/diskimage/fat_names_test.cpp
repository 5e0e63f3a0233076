// 8.3 names, long-name parts and the cluster manager, without an image.
#include <gtest/gtest.h>

#include <cstring>

#include "diskimage/di_status.h"
#include "diskimage/fat_layout.h"
#include "diskimage/fat_mem_mgr.h"
#include "diskimage/fat_names.h"

namespace quarn {
namespace {

// The table checks the two predicates separately. A name can fit the 8.3 form and still need a
// long name because of lower case, as "readme.txt" does. A space, '+', a second dot, a leading or
// trailing dot, an overlong stem or extension, or non-ASCII bytes make a name not fit at all.
// "~$X.DOC" is expected to fit with no long name.
TEST(FatNames, WhichNamesNeedALongName) {
    struct Case {
        const char* name;
        bool fits;
        bool needsLong;
    } cases[] = {
        {"README.TXT", true, false},     {"readme.txt", true, true},     {"A", true, false},
        {"ABCDEFGH.ABC", true, false},   {"ABCDEFGHI", false, true},     {"ABC.DEFG", false, true},
        {"longfilename.txt", false, true}, {"A B.TXT", false, true},     {"A.B.C", false, true},
        {".PROFILE", false, true},       {"ABC.", false, true},          {"CAF\xC3\x89.TXT", false, true},
        {"A+B.TXT", false, true},        {"~$X.DOC", true, false},
    };
    // Every row is checked against both functions, and the name goes into the failure message so
    // the failing row can be identified.
    for (const Case& c : cases) {
        EXPECT_EQ(FitsShortName(c.name), c.fits) << c.name;
        EXPECT_EQ(NeedsLongName(c.name), c.needsLong) << c.name;
    }
}

TEST(FatNames, PackAndUnpackShortNames) {
    // e stands for one 32-byte directory entry. The 11-byte name field holds the stem padded with
    // spaces to 8 characters, then the extension padded to 3, with no dot and in upper case.
    uint8_t e[32] = {};
    PackShortName("readme.txt", e);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(e), 11), "README  TXT");
    PackShortName("LONGFI~0.TXT", e);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(e), 11), "LONGFI~0TXT");
    PackShortName("MAKEFILE", e);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(e), 11), "MAKEFILE   ");
    // A first byte E5h is stored as 05h and read back as E5h.
    PackShortName("\xC3\xA5X.Y", e);
    EXPECT_EQ(e[0], 0x05);
    // The round trip must give back the same UTF-8 text, so packing and unpacking undo the 05h
    // substitution symmetrically.
    EXPECT_EQ(UnpackShortName(e), "\xC3\xA5X.Y");
    // Case flags of byte 12 (as mtools writes lower-case 8.3 names).
    std::memcpy(e, "README  TXT", 11);
    // 18h is 08h | 10h. The expectations below show that 08h lowers the stem and 10h lowers the
    // extension, so 18h gives "readme.txt" and 08h alone gives "readme.TXT".
    e[12] = 0x18;
    EXPECT_EQ(UnpackShortName(e), "readme.txt");
    e[12] = 0x08;
    EXPECT_EQ(UnpackShortName(e), "readme.TXT");
    e[12] = 0;
    EXPECT_EQ(UnpackShortName(e), "README.TXT");
    // ShortNameCaseFlags is the inverse: an all-lower name gives 18h, a lower stem with an upper
    // extension gives 08h, and an all-upper name gives 0.
    EXPECT_EQ(ShortNameCaseFlags("readme.txt"), 0x18);
    EXPECT_EQ(ShortNameCaseFlags("abc.TXT"), 0x08);
    EXPECT_EQ(ShortNameCaseFlags("ABC"), 0);
}

TEST(FatNames, LongNamePartsAndChecksum) {
    uint8_t name[11];
    std::memcpy(name, "LONGFI~1TXT", 11);
    // The checksum covers the 11 packed name bytes and is stored in every long-name part.
    EXPECT_EQ(LongNameChecksum(name), 0xD4);   // as mtools wrote it for "Long File Name.txt"

    // Exactly 13 characters: one part, no terminator, no padding.
    auto parts = BuildLongNameParts("abcdefghijklm", 0x12);
    ASSERT_EQ(parts.size(), 1u);
    // 41h is sequence number 1 with 40h, the flag of the last part. Attribute 0Fh marks the entry
    // as a long-name part, and offset 30 is the 13th and final UTF-16 slot.
    EXPECT_EQ(parts[0][0], 0x41);
    EXPECT_EQ(parts[0][fat::kEntAttr], 0x0F);
    EXPECT_EQ(parts[0][fat::kLfnChecksum], 0x12);
    EXPECT_EQ(bytes::GetLe16(&parts[0][30]), 'm');

    // 14 characters: the last part comes first, holds 'n', the terminator and FFFFh padding.
    parts = BuildLongNameParts("abcdefghijklmn", 0x34);
    ASSERT_EQ(parts.size(), 2u);
    // Parts come in reverse order. The first entry is sequence 2 | 40h = 42h, and the second is
    // sequence 1, which holds "abcdefghijklm" starting at offset 1.
    EXPECT_EQ(parts[0][0], 0x42);
    EXPECT_EQ(parts[1][0], 0x01);
    EXPECT_EQ(bytes::GetLe16(&parts[0][1]), 'n');
    // After 'n' come one 0000h terminator at offset 3 and FFFFh in every remaining slot up to
    // offset 30.
    EXPECT_EQ(bytes::GetLe16(&parts[0][3]), 0x0000);
    EXPECT_EQ(bytes::GetLe16(&parts[0][5]), 0xFFFF);
    EXPECT_EQ(bytes::GetLe16(&parts[0][30]), 0xFFFF);
    EXPECT_EQ(bytes::GetLe16(&parts[1][1]), 'a');

    // Characters outside the BMP take two UTF-16 units.
    EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x98\x80").size(), 2u);
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16("x\xF0\x9F\x98\x80y")), "x\xF0\x9F\x98\x80y");
    // Parts hold 13 UTF-16 units each, so 26 characters need 2 parts and 27 need 3.
    EXPECT_EQ(LongNameParts(std::string(26, 'a')), 2);
    EXPECT_EQ(LongNameParts(std::string(27, 'a')), 3);
}

// The expected basis drops spaces, replaces a non-ASCII character with one '_' ("café au" becomes
// "caf_au"), keeps case, and cuts the stem to 6 characters. The extension is the first 3
// characters after the first dot ("my.long.file.name" gives "lon"). With a leading dot, ".profile"
// gives both "profil" and "pro".
TEST(FatNames, AliasBasisAndLimits) {
    struct Case {
        const char* name;
        const char* stem;
        const char* ext;
    } cases[] = {
        {"longfilename.txt", "longfi", "txt"}, {"my file name.txt", "myfile", "txt"},
        {"a b.txt", "ab", "txt"},              {"averyverylongname", "averyv", ""},
        {"my.long.file.name", "my", "lon"},    {".profile", "profil", "pro"},
        {"caf\xC3\xA9 au lait.jpeg", "caf_au", "jpe"},
    };
    for (const Case& c : cases) {
        std::string stem, ext;
        AliasBasis(c.name, stem, ext);
        EXPECT_EQ(stem, c.stem) << c.name;
        EXPECT_EQ(ext, c.ext) << c.name;
    }
    EXPECT_EQ(LimitNodeName(std::string(250, 'x')).size(), 200u);
    EXPECT_EQ(LimitNodeName("name;1"), "name");
    EXPECT_EQ(LimitNodeName("a:b*c?\\d|e\"f<g>h\x01.txt"), "a_b_c__d_e_f_g_h_.txt");
    std::string emoji;   // 150 characters of two UTF-16 units each: cut to fit 255 units
    for (int i = 0; i < 150; ++i) emoji += "\xF0\x9F\x98\x80";
    // 150 emoji take 300 UTF-16 units, which is over the 255-unit limit. Cutting to 127 whole
    // characters gives 254 units, because a surrogate pair is never split.
    EXPECT_EQ(Utf8ToUtf16(LimitNodeName(emoji)).size(), 254u);
    // The first 11 characters "my disk.v2 " are upper-cased and '.' becomes '_'. The trailing
    // space is then trimmed, giving "MY DISK_V2".
    EXPECT_EQ(LabelText("my disk.v2 and more"), "MY DISK_V2");
    EXPECT_EQ(LabelText("tools cd"), "TOOLS CD");
}

TEST(FatNames, StatusTexts) {
    EXPECT_EQ(DiskImageStatusMessage(0x40002), "Failed to open disk image file!");
    EXPECT_EQ(DiskImageStatusMessage(0x40007), "Found an invalid clust number.");
    EXPECT_EQ(DiskImageStatusMessage(0x4000C), "Can't found the specified file.");
    // An unlisted code falls back to "Unknown Error". 0 and 1 give the generic success and failure
    // texts, compared verbatim.
    EXPECT_EQ(DiskImageStatusMessage(0x40006), "Unknown Error");
    EXPECT_EQ(DiskImageStatusMessage(0), "ISO action is succeed");
    EXPECT_EQ(DiskImageStatusMessage(1), "ISO action is Failed");
}

// A FAT12 table of `entries` entries with media F0h.
std::vector<uint8_t> EmptyFat12(size_t bytes) {
    // Entries 0 and 1 share the first three bytes: F0 FF FF reads as entry 0 = FF0h (media F0h)
    // and entry 1 = FFFh.
    std::vector<uint8_t> fatBytes(bytes, 0);
    fatBytes[0] = 0xF0;
    fatBytes[1] = 0xFF;
    fatBytes[2] = 0xFF;
    return fatBytes;
}

TEST(FatMemMgr, Fat12EntriesPackTwoInThreeBytes) {
    // The arguments are the table bytes, the FAT kind 12, 512 bytes per cluster, and 20 covered
    // entries.
    QuarnFATMemMgr m(EmptyFat12(60), 12, 512, 20);
    m.SetFatEntry(2, 0xABC);
    m.SetFatEntry(3, 0x123);
    // Entry 2 starts at byte 2*3/2 = 3 and takes the low 12 bits of that word; entry 3 starts at
    // byte 4 and takes the high 12 bits. So ABCh and 123h pack as BC, 3A, 12.
    EXPECT_EQ(m.fat()[3], 0xBC);
    EXPECT_EQ(m.fat()[4], 0x3A);
    EXPECT_EQ(m.fat()[5], 0x12);
    EXPECT_EQ(m.GetFatEntry(2), 0xABCu);
    EXPECT_EQ(m.GetFatEntry(3), 0x123u);
    EXPECT_EQ(m.GetFatEntry(0), 0xFF0u);
    EXPECT_EQ(m.GetFatEntry(1), 0xFFFu);
    // Outside the covered entries: the end of a chain, and writes go nowhere.
    EXPECT_EQ(m.GetFatEntry(20), 0xFFFu);
    m.SetFatEntry(25, 0x5);
    EXPECT_EQ(m.GetFatEntry(25), 0xFFFu);
    EXPECT_EQ(m.fat()[25 * 3 / 2], 0);
}

TEST(FatMemMgr, AllocatesFreesAndExtendsChains) {
    // 12 entries: clusters 2..11 are data clusters; cluster 4 is in use.
    std::vector<uint8_t> f = EmptyFat12(18);
    QuarnFATMemMgr m(f, 12, 512, 12);
    m.SetFatEntry(4, 0xFFF);
    // m only marks cluster 4 in use. mgr is built from those bytes so that its free count and
    // lowest free cluster are worked out from a table that already holds cluster 4.
    QuarnFATMemMgr mgr(m.fat(), 12, 512, 12);
    EXPECT_EQ(mgr.coveredEntries(), 12u);
    // Data clusters 2..11 are 10 entries; minus cluster 4, that leaves 9 free.
    EXPECT_EQ(mgr.freeEntries(), 9u);
    EXPECT_EQ(mgr.lowestFree(), 2);

    // Allocation takes the lowest free clusters in order, skips 4, links each one to the next, and
    // ends the chain with FFFh.
    int64_t a = mgr.AllocateClusters(3);   // 2 -> 3 -> 5
    EXPECT_EQ(a, 2);
    EXPECT_EQ(mgr.GetFatEntry(2), 3u);
    EXPECT_EQ(mgr.GetFatEntry(3), 5u);
    EXPECT_EQ(mgr.GetFatEntry(5), 0xFFFu);
    EXPECT_EQ(mgr.lowestFree(), 6);
    EXPECT_EQ(mgr.freeEntries(), 6u);

    EXPECT_EQ(mgr.AllocateForSize(0), 0);          // an empty file takes no cluster
    // 513 bytes with 512-byte clusters rounds up to 2 clusters. ExtendChain then walks chain 2 to
    // its end at 5 and links the new cluster 8 behind it.
    EXPECT_EQ(mgr.AllocateForSize(513), 6);        // two clusters: 6, 7
    EXPECT_EQ(mgr.ExtendChain(2, 1), 8);           // behind 5
    EXPECT_EQ(mgr.GetFatEntry(5), 8u);
    EXPECT_EQ(mgr.GetFatEntry(8), 0xFFFu);
    // A failed request takes nothing, so all 3 free clusters remain.
    EXPECT_EQ(mgr.AllocateClusters(4), -1);        // 3 left (9, 10, 11)
    EXPECT_EQ(mgr.freeEntries(), 3u);
    EXPECT_EQ(mgr.AllocateClusters(3), 9);         // the very last data cluster is used too
    EXPECT_EQ(mgr.GetFatEntry(11), 0xFFFu);
    EXPECT_EQ(mgr.lowestFree(), -1);

    // FreeChain follows the links and zeroes each entry, returning the 4 clusters. Cluster 4 is
    // not on the chain and keeps its FFFh.
    mgr.FreeChain(2);   // 2, 3, 5, 8
    EXPECT_EQ(mgr.freeEntries(), 4u);
    EXPECT_EQ(mgr.lowestFree(), 2);
    for (uint32_t n : {2u, 3u, 5u, 8u}) EXPECT_EQ(mgr.GetFatEntry(n), 0u) << n;
    EXPECT_EQ(mgr.GetFatEntry(4), 0xFFFu);
}

TEST(FatMemMgr, CircularChainsEndInBoundedSteps) {
    // A FAT16 table has 2 bytes per entry, so 40 entries fill 80 bytes. Bytes 0..3 hold entries 0
    // and 1.
    std::vector<uint8_t> f(2 * 40, 0);
    f[0] = 0xF8;
    f[1] = 0xFF;
    f[2] = 0xFF;
    f[3] = 0xFF;
    QuarnFATMemMgr m(f, 16, 2048, 40);
    m.SetFatEntry(2, 3);
    m.SetFatEntry(3, 4);
    m.SetFatEntry(4, 2);   // 2 -> 3 -> 4 -> 2
    QuarnFATMemMgr mgr(m.fat(), 16, 2048, 40);
    EXPECT_EQ(mgr.ExtendChain(2, 100), -1);   // no end to link behind
    // Data clusters 2..39 are 38 entries; minus the 3 clusters of the loop, that leaves 35. The
    // loop has no end-of-chain entry, so ExtendChain fails without allocating.
    EXPECT_EQ(mgr.freeEntries(), 35u);         // and nothing taken
    mgr.FreeChain(3);
    // Freeing from 3 clears all three loop members once, so 35 + 3 = 38.
    EXPECT_EQ(mgr.freeEntries(), 38u);
    EXPECT_EQ(mgr.GetFatEntry(2), 0u);
    // A chain that leaves the covered entries stops there.
    mgr.SetFatEntry(5, 39);
    // 4000 lies past the 40 covered entries. FreeChain clears 5 and 39 and stops there.
    mgr.SetFatEntry(39, 4000);
    QuarnFATMemMgr mgr2(mgr.fat(), 16, 2048, 40);
    mgr2.FreeChain(5);
    EXPECT_EQ(mgr2.GetFatEntry(5), 0u);
    EXPECT_EQ(mgr2.GetFatEntry(39), 0u);
}

}  // namespace
}  // namespace quarn
