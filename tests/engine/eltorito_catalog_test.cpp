// El Torito building blocks and the catalog parser, on catalogs built byte by byte here.
#include "engine/eltorito.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace quarn {
namespace {

using namespace eltorito;

// Little-endian readers over raw bytes, separate from the engine's own helpers. Each byte is
// widened before it is shifted, so Le32 of FF FF FF FF is 0xFFFFFFFF.
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

// A catalog sector built entry by entry, independently of the engine's builders.
struct CatalogBytes {
    // One zero-filled 2048-byte catalog sector. Every byte the helpers do not set stays zero, and
    // the parser tests rely on that when they check the kept copy.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(2048, 0);
    // Next free 32-byte slot. The validation entry takes bytes 0-31 and the default entry 32-63,
    // so Header, Add and Extension append from 64 on.
    size_t pos = 64;

    // Builds a validation entry with header id 1 and key bytes 0x55 0xAA, but leaves the checksum
    // word at 28-29 zero, so the entry does not sum to zero; the parse tests still expect kOk from
    // it. The default entry is bootable (0x88), media 0, 4 sectors, loading at sector 100, which
    // gives 4 * 512 = 2048 bytes.
    CatalogBytes() {
        bytes[0] = 1;
        bytes[30] = 0x55;
        bytes[31] = 0xAA;
        Entry(32, 0x88, 0, 4, 100);
    }
    // Writes the indicator at byte 0, the media byte at 1, the sector count at 6-7 and the load
    // sector at 8-11, all little endian. The other bytes of the slot stay as they were, so
    // rewriting the default entry at 32 changes only these fields; pos does not move.
    void Entry(size_t at, uint8_t indicator, uint8_t media, uint16_t count, uint32_t load) {
        bytes[at] = indicator;
        bytes[at + 1] = media;
        bytes[at + 6] = uint8_t(count);
        bytes[at + 7] = uint8_t(count >> 8);
        for (int i = 0; i < 4; ++i) bytes[at + 8 + i] = uint8_t(load >> (8 * i));
    }
    // Appends a section header (id, platform, entry count at 2-3) at pos and returns its offset.
    // The count is written as given, so a test can claim more entries than actually follow.
    size_t Header(uint8_t id, uint8_t platform, uint16_t count) {
        size_t at = pos;
        bytes[at] = id;
        bytes[at + 1] = platform;
        bytes[at + 2] = uint8_t(count);
        bytes[at + 3] = uint8_t(count >> 8);
        pos += 32;
        return at;
    }
    // Appends an entry at pos and returns the offset the parser is expected to report as
    // entryOffset.
    size_t Add(uint8_t indicator, uint8_t media, uint16_t count, uint32_t load) {
        size_t at = pos;
        Entry(at, indicator, media, count, load);
        pos += 32;
        return at;
    }
    // Appends an extension record (indicator 0x44). 0x20 in its second byte announces that another
    // extension follows, and the cases below expect a section whose announced extension is missing
    // to be dropped.
    void Extension(bool more) {
        bytes[pos] = 0x44;
        bytes[pos + 1] = more ? 0x20 : 0;
        bytes[pos + 2] = 0xEE;  // selection criteria bytes, kept as they are
        pos += 32;
    }
};

// The 0xCC fill exposes any byte BuildValidationEntry leaves unwritten. For each platform, the 16
// little-endian words must sum to 0 modulo 65536, and bytes 4-27 must hold the 20-character string
// followed by four zeros.
TEST(ElToritoBuild, ValidationEntrySumsToZeroWithKeyBytes) {
    for (uint8_t platform : {uint8_t(0), uint8_t(1), uint8_t(0xEF)}) {
        uint8_t entry[32];
        std::memset(entry, 0xCC, sizeof entry);
        BuildValidationEntry(entry, platform);
        uint16_t sum = 0;
        for (int i = 0; i < 32; i += 2) sum = uint16_t(sum + Le16(entry + i));
        EXPECT_EQ(sum, 0) << int(platform);
        EXPECT_EQ(entry[0], 1);
        EXPECT_EQ(entry[1], platform);
        EXPECT_EQ(entry[30], 0x55);
        EXPECT_EQ(entry[31], 0xAA);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(entry + 4), 24), std::string("QuarnISO Boot Record\0\0\0\0", 24));
    }
}

// The expected bytes show where each argument lands: 2 in media byte 1, 6 in byte 4, 1 as the
// count at 6-7, and 0x12345 as 45 23 01 00 at 8-11. Bytes 2-3 and 12-31 stay zero.
TEST(ElToritoBuild, InitialEntryOfA144Floppy) {
    uint8_t entry[32];
    BuildInitialEntry(entry, 2, 0, 6, 1, 0x12345);
    const uint8_t expected[12] = {0x88, 0x02, 0x00, 0x00, 0x06, 0x00, 0x01, 0x00, 0x45, 0x23, 0x01, 0x00};
    EXPECT_EQ(0, std::memcmp(entry, expected, 12));
    for (int i = 12; i < 32; ++i) EXPECT_EQ(entry[i], 0) << i;
}

// Prefilled with 0xCC so every byte the builder must clear is checked: type 0, CD001, version 1,
// the 32-byte system identifier at 7-38, zeros at 39-70, the catalog sector at 71-74, and zeros to
// the end. CheckBootRecord then reads the same sector back.
TEST(ElToritoBuild, BootRecordDescriptor) {
    std::vector<uint8_t> sector(2048, 0xCC);
    BuildBootRecordDescriptor(sector.data(), 0x21);
    EXPECT_EQ(sector[0], 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&sector[1]), 5), "CD001");
    EXPECT_EQ(sector[6], 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&sector[7]), 32), std::string("EL TORITO SPECIFICATION\0\0\0\0\0\0\0\0\0", 32));
    EXPECT_EQ(Le32(&sector[71]), 0x21u);
    for (size_t i = 75; i < 2048; ++i) ASSERT_EQ(sector[i], 0) << i;
    for (size_t i = 39; i < 71; ++i) ASSERT_EQ(sector[i], 0) << i;
    uint32_t catalog = 0;
    EXPECT_EQ(CheckBootRecord(sector.data(), &catalog), kOk);
    EXPECT_EQ(catalog, 0x21u);
}

// Each case edits a fresh descriptor. The identifier matches in lower case, but the record is
// refused for a non-zero byte at 30 (inside the padding after the 23 characters), a type other
// than 0, or a broken CD001.
TEST(ElToritoBuild, BootRecordCheck) {
    struct Case { const char* what; void (*edit)(uint8_t*); Status expected; };
    const Case cases[] = {
        {"lower case identifier", [](uint8_t* s) { std::memcpy(s + 7, "el torito specification", 23); }, kOk},
        {"wrong identifier", [](uint8_t* s) { s[7] = 'X'; }, kBadBootRecord},
        {"identifier with a tail", [](uint8_t* s) { s[30] = 'X'; }, kBadBootRecord},
        {"not a boot record", [](uint8_t* s) { s[0] = 1; }, kBadBootRecord},
        {"no CD001", [](uint8_t* s) { s[3] = 'X'; }, kBadBootRecord},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> sector(2048);
        BuildBootRecordDescriptor(sector.data(), 40);
        c.edit(sector.data());
        uint32_t catalog = 0;
        EXPECT_EQ(CheckBootRecord(sector.data(), &catalog), c.expected) << c.what;
    }
}

// Media 1, 2 and 3 give fixed floppy sizes whatever the count. Media 0 gives count * 512, and a
// count of 0 yields 2048 like a count of 4. Only the low four bits select the type (0x42 is media
// 2), and types 4 to 15 give 0. The largest count, 0xFFFF * 512 = 33553920, still fits in 32 bits.
TEST(ElToritoBuild, ImageSizeByMediaType) {
    struct Case { uint8_t media; uint16_t count; uint32_t bytes; };
    const Case cases[] = {
        {1, 1, 1228800}, {2, 1, 1474560}, {3, 1, 2949120},
        {0, 4, 2048}, {0, 0, 2048}, {0, 1, 512}, {0, 5, 2560}, {0, 0xFFFF, 0xFFFFu * 512},
        {0x42, 1, 1474560},  // high bits of the media byte are flags
        {4, 1, 0}, {5, 1, 0}, {0x0F, 1, 0},
    };
    for (const Case& c : cases) {
        uint8_t entry[32] = {};
        entry[1] = c.media;
        entry[6] = uint8_t(c.count);
        entry[7] = uint8_t(c.count >> 8);
        EXPECT_EQ(BootImageBytes(entry), c.bytes) << int(c.media) << " " << c.count;
    }
}

// Sums little-endian 32-bit words modulo 2^32: 1 + 0xFFFFFFFF + 2 = 0x100000002 leaves 2. With 9
// bytes, the third word holds only the byte 2.
TEST(ElToritoBuild, BootInfoChecksum) {
    const uint8_t data[] = {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0};
    EXPECT_EQ(BootInfoChecksum(data, 12), 2u);      // 1 + 0xFFFFFFFF + 2 wraps
    EXPECT_EQ(BootInfoChecksum(data, 9), 2u);       // short last word, zero padded
    EXPECT_EQ(BootInfoChecksum(data, 0), 0u);
}

// In a 1000-sector image the default entry at sector 100 fits. No section headers follow, so
// extras is empty and kept is the whole sector unchanged.
TEST(ElToritoParse, DefaultEntryOnly) {
    CatalogBytes c;
    ParsedCatalog parsed;
    ASSERT_EQ(ParseBootCatalog(c.bytes.data(), 1000, parsed), kOk);
    EXPECT_EQ(parsed.initial.loadSector, 100u);
    EXPECT_EQ(parsed.initial.size, 2048u);
    EXPECT_TRUE(parsed.extras.empty());
    ASSERT_EQ(parsed.kept.size(), 2048u);
    EXPECT_EQ(0, std::memcmp(parsed.kept.data(), c.bytes.data(), 2048));
}

// Every case must refuse the whole catalog. Media 2 is 1474560 bytes, or 720 sectors, so loading
// at 300 ends at 1020, past 1000. Loading at 1000 is one past the last sector, 999. 0xFFFFFFFF
// plus the image length must not wrap round into range.
TEST(ElToritoParse, BadCatalogsAreRefused) {
    struct Case { const char* what; void (*edit)(CatalogBytes&); uint32_t imageSectors; };
    const Case cases[] = {
        {"header id", [](CatalogBytes& c) { c.bytes[0] = 2; }, 1000},
        {"key bytes", [](CatalogBytes& c) { c.bytes[31] = 0; }, 1000},
        {"indicator", [](CatalogBytes& c) { c.bytes[32] = 0x44; }, 1000},
        {"media type 4 (hard disk)", [](CatalogBytes& c) { c.bytes[33] = 4; }, 1000},
        {"load sector past the end", [](CatalogBytes& c) { c.Entry(32, 0x88, 0, 4, 5000); }, 1000},
        {"image running past the end", [](CatalogBytes& c) { c.Entry(32, 0x88, 2, 1, 300); }, 1000},
        {"load sector at the very end", [](CatalogBytes& c) { c.Entry(32, 0x88, 0, 4, 1000); }, 1000},
        {"huge load sector", [](CatalogBytes& c) { c.Entry(32, 0x88, 0, 0xFFFF, 0xFFFFFFFF); }, 1000},
    };
    for (const Case& k : cases) {
        CatalogBytes c;
        k.edit(c);
        ParsedCatalog parsed;
        EXPECT_EQ(ParseBootCatalog(c.bytes.data(), k.imageSectors, parsed), kBadBootRecord) << k.what;
    }
    // The image may end exactly where the boot image ends.
    CatalogBytes c;
    // 280 + 720 sectors = 1000, the image's exact size.
    c.Entry(32, 0x88, 2, 1, 280);
    ParsedCatalog parsed;
    EXPECT_EQ(ParseBootCatalog(c.bytes.data(), 1000, parsed), kOk);
    EXPECT_EQ(parsed.initial.size, 1474560u);
    // A not-bootable default entry is still a catalog.
    c.bytes[32] = 0;
    EXPECT_EQ(ParseBootCatalog(c.bytes.data(), 1000, parsed), kOk);
}

// Layout: header 0x90 at 64 claiming 2 entries, entry a at 96, extensions at 128 and 160 (the
// first announcing the second), entry b at 192, then final header 0x91 at 224 with one entry e at
// 256. Extensions do not count as entries, b counts though not bootable, and the scan ends after e
// at 288.
TEST(ElToritoParse, SectionsExtensionsAndTheirEnd) {
    CatalogBytes c;
    c.Header(0x90, 0, 2);
    const size_t a = c.Add(0x88, 0, 4, 200);
    c.Extension(true);
    c.Extension(false);
    const size_t b = c.Add(0x00, 2, 1, 300);
    c.Header(0x91, 0xEF, 1);
    const size_t e = c.Add(0x88, 0, 2880, 400);
    c.bytes[c.pos] = 0x90;  // after the last header nothing more is read
    c.bytes[c.pos + 2] = 1;
    ParsedCatalog parsed;
    ASSERT_EQ(ParseBootCatalog(c.bytes.data(), 5000, parsed), kOk);
    ASSERT_EQ(parsed.extras.size(), 3u);
    EXPECT_EQ(parsed.extras[0].entryOffset, a);
    EXPECT_EQ(parsed.extras[0].loadSector, 200u);
    EXPECT_EQ(parsed.extras[1].entryOffset, b);
    EXPECT_EQ(parsed.extras[1].size, 1474560u);
    EXPECT_EQ(parsed.extras[2].entryOffset, e);
    // 2880 sectors * 512 = 1474560 bytes for a no-emulation entry, the same size media 2 gives b.
    EXPECT_EQ(parsed.extras[2].size, 2880u * 512);
    // Everything understood is kept as it was, the rest is zero.
    EXPECT_EQ(0, std::memcmp(parsed.kept.data(), c.bytes.data(), e + 32));
    for (size_t i = e + 32; i < 2048; ++i) ASSERT_EQ(parsed.kept[i], 0) << i;
}

// In each case a bad part follows zero or more good entries. ParseBootCatalog still succeeds on
// the default entry and keeps only the entries before the bad part, dropping later good ones too.
// In "count past the sector", a header at 64 leaves (2048 - 96) / 32 = 61 slots. In "count past
// the real entries", the all-zero slot after the second entry ends the scan.
TEST(ElToritoParse, BadPartsEndTheScanAndAreNotKept) {
    struct Case {
        const char* what;
        size_t keptEntries;
        void (*build)(CatalogBytes&);
    };
    const Case cases[] = {
        {"entry with a bad indicator", 1, [](CatalogBytes& c) {
             c.Header(0x90, 0, 3);
             c.Add(0x88, 0, 4, 200);
             c.Add(0x55, 0, 4, 300);
             c.Add(0x88, 0, 4, 400);
         }},
        {"entry with media type 4", 1, [](CatalogBytes& c) {
             c.Header(0x91, 0, 2);
             c.Add(0x88, 0, 4, 200);
             c.Add(0x88, 4, 1, 300);
         }},
        {"entry past the end", 0, [](CatalogBytes& c) {
             c.Header(0x91, 0, 1);
             c.Add(0x88, 0, 4, 999999);
         }},
        {"announced extension missing", 0, [](CatalogBytes& c) {
             // The first entry announces an extension it lacks, so that entry is dropped as well
             // and nothing is kept.
             c.Header(0x91, 0, 2);
             c.Add(0x88, 0, 4, 200);
             c.Extension(true);
             c.Add(0x88, 0, 4, 300);  // where the second extension should be
         }},
        {"count past the sector", 61, [](CatalogBytes& c) {
             c.Header(0x91, 0, 5000);
             while (c.pos + 32 <= 2048) c.Add(0x88, 0, 4, 200);
         }},
        {"count past the real entries", 2, [](CatalogBytes& c) {
             c.Header(0x91, 0, 0xFFFF);
             c.Add(0x88, 0, 4, 200);
             c.Add(0x00, 0, 4, 300);  // not bootable, still an entry
         }},
        {"second section bad", 1, [](CatalogBytes& c) {
             c.Header(0x90, 0, 1);
             c.Add(0x88, 0, 4, 200);
             c.Header(0x91, 0xEF, 1);
             c.Add(0x77, 0, 4, 300);
         }},
        {"unknown header", 0, [](CatalogBytes& c) {
             c.Header(0x92, 0, 1);
             c.Add(0x88, 0, 4, 200);
         }},
    };
    for (const Case& k : cases) {
        CatalogBytes c;
        k.build(c);
        ParsedCatalog parsed;
        ASSERT_EQ(ParseBootCatalog(c.bytes.data(), 5000, parsed), kOk) << k.what;
        ASSERT_EQ(parsed.extras.size(), k.keptEntries) << k.what;
        // Reading the kept catalog again finds exactly the kept entries and a closed last section.
        ParsedCatalog again;
        // kept holds chars, hence the cast. The kept copy must be a catalog the parser accepts on
        // its own.
        ASSERT_EQ(ParseBootCatalog(reinterpret_cast<const uint8_t*>(parsed.kept.data()), 5000, again), kOk);
        ASSERT_EQ(again.extras.size(), k.keptEntries) << k.what;
        for (size_t i = 0; i < k.keptEntries; ++i)
            EXPECT_EQ(again.extras[i].entryOffset, parsed.extras[i].entryOffset) << k.what;
        // The last kept entry's section header must now be the final kind 0x91 with a count of its
        // index + 1; in "second section bad", for example, the header at 64 was 0x90 and becomes
        // 0x91 with count 1. Bytes from that entry's end on are zero. With nothing kept, only
        // bytes 0-63 survive.
        if (k.keptEntries > 0) {
            const BootEntry& last = parsed.extras.back();
            EXPECT_EQ(uint8_t(parsed.kept[last.sectionHeader]), 0x91) << k.what;
            EXPECT_EQ(Le16(reinterpret_cast<const uint8_t*>(parsed.kept.data()) + last.sectionHeader + 2),
                      last.sectionIndex + 1)
                << k.what;
            for (size_t i = last.end; i < 2048; ++i) ASSERT_EQ(parsed.kept[i], 0) << k.what << " " << i;
        } else {
            for (size_t i = 64; i < 2048; ++i) ASSERT_EQ(parsed.kept[i], 0) << k.what << " " << i;
        }
    }
}

// KeptCatalog with 1 keeps only the first extra entry. The 0x90 header claiming 2 becomes 0x91
// claiming 1 at bytes 64 and 66, and a reparse finds only the entry loading at 200.
TEST(ElToritoParse, KeptCatalogCutsToTheClaimedEntries) {
    CatalogBytes c;
    c.Header(0x90, 0, 2);
    c.Add(0x88, 0, 4, 200);
    c.Add(0x88, 0, 4, 300);
    c.Header(0x91, 0xEF, 1);
    c.Add(0x88, 0, 4, 400);
    ParsedCatalog parsed;
    ASSERT_EQ(ParseBootCatalog(c.bytes.data(), 5000, parsed), kOk);
    ASSERT_EQ(parsed.extras.size(), 3u);
    std::string cut = KeptCatalog(c.bytes.data(), parsed, 1);
    ParsedCatalog again;
    ASSERT_EQ(ParseBootCatalog(reinterpret_cast<const uint8_t*>(cut.data()), 5000, again), kOk);
    ASSERT_EQ(again.extras.size(), 1u);
    EXPECT_EQ(again.extras[0].loadSector, 200u);
    EXPECT_EQ(uint8_t(cut[64]), 0x91);
    EXPECT_EQ(uint8_t(cut[66]), 1);
}

}  // namespace
}  // namespace quarn
