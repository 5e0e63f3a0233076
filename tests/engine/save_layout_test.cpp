// What a save writes, byte by byte: the layout of new images, directory records, the fit test,
// Rock Ridge records, single allocation, progress events and repeatability.
#include "engine/iso_control.h"
#include "engine/iso_descriptors.h"
#include "engine/iso_node.h"
#include "engine/iso_save.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "support/iso_readers.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace quarn {
namespace {

using namespace isofield;
using test::TempDir;

// Holds a whole saved file in memory and addresses it in 2048-byte sectors. Sector does no range
// check, so callers must pass a sector below Sectors().
struct Image {
    std::string bytes;
    explicit Image(const std::string& path) : bytes(test::ReadFile(path)) {}
    const uint8_t* Sector(uint32_t s) const { return reinterpret_cast<const uint8_t*>(bytes.data()) + size_t(s) * 2048; }
    // Integer division drops any partial trailing sector; a 49152-byte file gives 24.
    uint32_t Sectors() const { return uint32_t(bytes.size() / 2048); }
    // True only when all 2048 bytes of sector s are zero. Tests use it for the padding sectors
    // that must stay blank.
    bool Zero(uint32_t s) const {
        const uint8_t* p = Sector(s);
        for (int i = 0; i < 2048; ++i)
            if (p[i] != 0) return false;
        return true;
    }
};

// One parsed directory record. extent and size come from the little-endian halves, and Records
// checks them against the big-endian halves. systemUse holds whatever follows the identifier and
// its padding byte.
struct Record {
    uint32_t offset;  // within the directory extent
    uint8_t length;
    uint32_t extent;
    uint32_t size;
    uint8_t flags;
    std::string id;
    std::string systemUse;
};

// Every record of the directory at `extent` (of `size` bytes).
std::vector<Record> Records(const Image& img, uint32_t extent, uint32_t size) {
    std::vector<Record> out;
    const uint8_t* d = img.Sector(extent);
    // Walks byte offsets through the directory's `size` bytes, which may span several sectors read
    // contiguously from `extent`.
    for (uint32_t pos = 0; pos < size;) {
        const uint8_t len = d[pos];
        // A zero length byte means the rest of this sector is padding, so the walk jumps to the
        // next sector start: pos 2000 becomes (0 + 1) × 2048 = 2048.
        if (len == 0) {
            pos = (pos / 2048 + 1) * 2048;
            continue;
        }
        // Record fields by offset: 2 is the extent, 10 the data length, 25 the flags, 32 the
        // identifier length, and 33 the identifier itself.
        Record r{pos, len, GetLe32(d + pos + 2), GetLe32(d + pos + 10), d[pos + 25],
                 std::string(reinterpret_cast<const char*>(d + pos + 33), d[pos + 32]), ""};
        // Both-endian fields must agree, so every parse also checks the big-endian copies.
        EXPECT_EQ(GetBe32(d + pos + 6), r.extent);
        EXPECT_EQ(GetBe32(d + pos + 14), r.size);
        // An even identifier length is followed by one pad byte. A 1-byte identifier puts system
        // use at 34, "F.TXT" (5) at 38, and an 8-byte identifier at 33 + 8 + 1 = 42.
        const uint32_t su = 33 + d[pos + 32] + ((d[pos + 32] & 1) == 0 ? 1 : 0);
        // A record without system-use bytes (su equals len) keeps an empty string.
        if (su < len) r.systemUse.assign(reinterpret_cast<const char*>(d + pos + su), len - su);
        out.push_back(r);
        pos += len;
    }
    return out;
}

// Splits a system-use area into entries by the length byte at each entry's offset 2 and returns
// the two-letter signatures in order. A length under 4 stops the walk, so zero padding cannot make
// it loop forever.
std::vector<std::string> Signatures(const std::string& su) {
    std::vector<std::string> out;
    for (size_t pos = 0; pos + 4 <= su.size();) {
        const size_t len = uint8_t(su[pos + 2]);
        if (len < 4) break;
        out.push_back(su.substr(pos, 2));
        pos += len;
    }
    return out;
}

// Each test gets a fresh temporary directory and a control on which SetUp has called NewImage.
class SaveLayout : public ::testing::Test {
protected:
    TempDir dir;
    QuarnISOControl control;
    void SetUp() override { ASSERT_EQ(control.NewImage(), kOk); }
    // Saves to a file in the temporary directory with no callback, expecting kOk, and returns the
    // path.
    std::string Save(const std::string& name = "out.iso") {
        const std::string path = dir / name;
        EXPECT_EQ(control.SaveImageAs(path, nullptr, nullptr), kOk);
        return path;
    }
    // Writes a source file into the temporary directory and returns its path for AddPath.
    std::string Local(const std::string& name, const std::string& content) {
        const std::string path = dir / name;
        test::WriteFile(path, content);
        return path;
    }
};

// An image with nothing added: sectors 0 to 15 are zero, the primary descriptor is at 16, the
// Joliet descriptor at 17, the terminator at 18, and 19 is zero. The ISO root is at 20, the Joliet
// root at 21, and the path tables at 22 and 23, giving 24 × 2048 = 49152 bytes.
TEST_F(SaveLayout, EmptyImageWithJolietIs24Sectors) {
    control.modified = 1;
    const std::string path = Save();
    Image img(path);
    ASSERT_EQ(img.bytes.size(), 49152u);
    EXPECT_EQ(img.Sector(16)[0], 1);
    EXPECT_EQ(img.Sector(17)[0], 2);
    EXPECT_EQ(img.Sector(18)[0], 255);
    EXPECT_TRUE(img.Zero(19));
    for (uint32_t s = 0; s < 16; ++s) EXPECT_TRUE(img.Zero(s));
    const uint8_t* p = img.Sector(16);
    const uint8_t* j = img.Sector(17);
    // Bytes 80 and 84 hold the volume space size in both byte orders: 24 sectors.
    EXPECT_EQ(GetLe32(p + 80), 24u);
    EXPECT_EQ(GetBe32(p + 84), 24u);
    EXPECT_EQ(GetLe32(p + 156 + 2), 20u);  // root ISO extent
    EXPECT_EQ(GetLe32(j + 156 + 2), 21u);  // root Joliet extent
    EXPECT_EQ(GetLe32(p + 140), 22u);
    EXPECT_EQ(GetLe32(p + 144), 22u);
    EXPECT_EQ(GetLe32(j + 140), 23u);
    // The path table is 10 bytes: one root record of 8 bytes plus its 2 identifier bytes.
    EXPECT_EQ(GetLe32(p + 132), 10u);
    EXPECT_EQ(GetLe32(p + 120), 0u);
    // The root path table record: identifier length 2, two zero bytes, parent 1.
    const uint8_t* pt = img.Sector(22);
    EXPECT_EQ(pt[0], 2);
    // The path table record's extent points at the root directory at sector 20.
    EXPECT_EQ(GetLe32(pt + 2), 20u);
    EXPECT_EQ(GetLe16(pt + 6), 1);
}

// Without Joliet everything moves up one sector: the terminator is at 17, the root at 20 and a
// single path table at 21, for 22 sectors.
TEST_F(SaveLayout, EmptyImageWithoutJolietIs22Sectors) {
    control.jolietVolume = 0;
    control.modified = 1;
    Image img(Save());
    ASSERT_EQ(img.Sectors(), 22u);
    EXPECT_EQ(img.Sector(16)[0], 1);
    EXPECT_EQ(img.Sector(17)[0], 255);
    EXPECT_TRUE(img.Zero(18));
    EXPECT_TRUE(img.Zero(19));
    EXPECT_EQ(GetLe32(img.Sector(16) + 156 + 2), 20u);
    EXPECT_EQ(GetLe32(img.Sector(16) + 140), 21u);
}

// The root's "." and ".." must be identical apart from the one identifier byte, both with and
// without Rock Ridge, and the directory fills one sector.
TEST_F(SaveLayout, RootDotAndDotDot) {
    for (int rockRidge = 0; rockRidge < 2; ++rockRidge) {
        control.rockRidgeVolume = uint8_t(rockRidge);
        control.modified = 1;
        Image img(Save());
        const uint8_t* p = img.Sector(16);
        const auto recs = Records(img, GetLe32(p + 158), GetLe32(p + 166));
        ASSERT_EQ(recs.size(), 2u);
        EXPECT_EQ(recs[0].id, std::string(1, '\0'));
        EXPECT_EQ(recs[1].id, std::string(1, '\1'));
        EXPECT_EQ(recs[0].length, recs[1].length);
        EXPECT_EQ(recs[0].systemUse, recs[1].systemUse);
        EXPECT_EQ(recs[0].extent, recs[1].extent);
        EXPECT_EQ(recs[0].size, 2048u);
        if (rockRidge) {
            // SP and the extension reference first: 34 + 7 + 102 + 5 + 36 + 26.
            EXPECT_EQ(recs[0].length, 210);
            EXPECT_EQ(Signatures(recs[0].systemUse), (std::vector<std::string>{"SP", "ER", "RR", "PX", "TF"}));
            // Offset 7 skips the SP entry, and the next 8 skip the ER header, reaching the
            // extension identifier.
            EXPECT_EQ(recs[0].systemUse.substr(7 + 8, 10), "RRIP_1991A");
        } else {
            // A bare record is 33 + 1 identifier byte = 34; the identifier length is odd, so there
            // is no pad byte.
            EXPECT_EQ(recs[0].length, 34);
        }
    }
}

// Records are sorted by identifier, so folder "A" comes before file "F.TXT" at indexes 2 and 3.
TEST_F(SaveLayout, RockRidgeFileAndFolderRecords) {
    control.rockRidgeVolume = 1;
    control.isoLevel = 1;
    ASSERT_EQ(control.root->AddPath(Local("f.txt", "data")), kOk);
    const std::string a = "A";
    ASSERT_EQ(control.root->CreateFolder(&a), kOk);
    Image img(Save());
    const uint8_t* p = img.Sector(16);
    const auto recs = Records(img, GetLe32(p + 158), GetLe32(p + 166));
    ASSERT_EQ(recs.size(), 4u);
    EXPECT_EQ(recs[2].id, "A");
    EXPECT_EQ(recs[2].length, 108);
    EXPECT_EQ(recs[2].flags, 2);
    // The identifier is uppercased, while the NM entry keeps the original lower-case name.
    EXPECT_EQ(recs[3].id, "F.TXT");
    EXPECT_EQ(Signatures(recs[3].systemUse), (std::vector<std::string>{"RR", "NM", "PX", "TF"}));
    // Index 4 is the flag byte of the leading 5-byte RR entry.
    EXPECT_EQ(uint8_t(recs[3].systemUse[4]), 0x89);
    // 4 + 1 skips the RR entry, and 5 skips the NM header and flags, reaching the stored name.
    EXPECT_EQ(recs[3].systemUse.substr(4 + 1 + 5, 5), "f.txt");
    // PX of a file added from the disk: its local mode; of a created folder: 040555.
    struct stat st {};
    ASSERT_EQ(::stat((dir / "f.txt").c_str(), &st), 0);
    // 5 skips RR, 10 skips the NM entry carrying "f.txt", and 4 skips the PX header, reaching the
    // little-endian mode field.
    EXPECT_EQ(GetLe32(reinterpret_cast<const uint8_t*>(recs[3].systemUse.data()) + 5 + 10 + 4),
              0100000u | (st.st_mode & 07777));
    // For the folder, 6 is an NM entry with the one-character name "A".
    EXPECT_EQ(GetLe32(reinterpret_cast<const uint8_t*>(recs[2].systemUse.data()) + 5 + 6 + 4), 0x416Du);
    // The folder's ".." is a copy of the root's "." (SP included) with identifier 1.
    const auto sub = Records(img, recs[2].extent, recs[2].size);
    ASSERT_EQ(sub.size(), 2u);
    const auto root = Records(img, GetLe32(p + 158), GetLe32(p + 166));
    EXPECT_EQ(sub[1].systemUse, root[0].systemUse);
    EXPECT_EQ(sub[1].extent, root[0].extent);
}

TEST_F(SaveLayout, FitTestIsStrictlyLessThanTheSectorEnd) {
    // Level 2, no Rock Ridge: "." and ".." take 68 bytes; 30 records of 64 bytes (31-character
    // names) and one of 60 (27 characters) end exactly at byte 2048. The names have an
    // extension, so that the identifiers are the names.
    control.isoLevel = 1;
    control.jolietVolume = 0;
    for (int i = 0; i < 30; ++i) {
        char name[40];
        // Produces F00 to F29, each 31 characters including ".aaa".
        std::snprintf(name, sizeof name, "F%02d_aaaaaaaaaaaaaaaaaaaaaaa.aaa", i);
        ASSERT_EQ(std::strlen(name), 31u);
        ASSERT_EQ(control.root->AddPath(Local(name, "x")), kOk);
    }
    // 27 characters give a 33 + 27 = 60-byte record with no pad byte, since the length is odd. 68
    // + 30 × 64 = 1988, and 1988 + 60 = 2048.
    ASSERT_EQ(control.root->AddPath(Local("G_bbbbbbbbbbbbbbbbbbbbbb.bb", "y")), kOk);
    Image img(Save());
    const uint8_t* p = img.Sector(16);
    // The directory grows to two sectors because the last record cannot stay in the first.
    EXPECT_EQ(GetLe32(p + 166), 4096u);
    const auto recs = Records(img, GetLe32(p + 158), GetLe32(p + 166));
    ASSERT_EQ(recs.size(), 33u);
    EXPECT_EQ(recs.back().id, "G_BBBBBBBBBBBBBBBBBBBBBB.BB");
    EXPECT_EQ(recs.back().offset, 2048u) << "a record ending exactly at the sector end moves on";
    // recs[31] is the last F record; it ends at 1988 = 2048 − 60, exactly where the G record would
    // have ended at the sector boundary.
    EXPECT_EQ(recs[31].offset + recs[31].length, 2048u - 60);
}

TEST_F(SaveLayout, EmptyFolderEmptyFileAndVanishedFile) {
    const std::string e = "Empty";
    ASSERT_EQ(control.root->CreateFolder(&e), kOk);
    ASSERT_EQ(control.root->AddPath(Local("zero", "")), kOk);
    const std::string gone = Local("gone.txt", "soon deleted");
    ASSERT_EQ(control.root->AddPath(gone), kOk);
    ::unlink(gone.c_str());
    Image img(Save());
    const uint8_t* p = img.Sector(16);
    const auto recs = Records(img, GetLe32(p + 158), GetLe32(p + 166));
    ASSERT_EQ(recs.size(), 5u);
    EXPECT_EQ(recs[2].id, "EMPTY");
    // An empty folder still gets one sector for its "." and "..".
    EXPECT_EQ(recs[2].size, 2048u);
    EXPECT_EQ(recs[3].id, "GONE.TXT");
    // The vanished file and the empty one both end up with extent 0 and size 0.
    EXPECT_EQ(recs[3].extent, 0u);
    EXPECT_EQ(recs[3].size, 0u);
    EXPECT_EQ(recs[4].id, "ZERO.;1");  // no extension: the separator and a version
    EXPECT_EQ(recs[4].extent, 0u);
    EXPECT_EQ(recs[4].size, 0u);
}

// With isoLevel 0 the ISO tree carries short names, while the Joliet tree keeps the full ones in
// UCS-2 big-endian.
TEST_F(SaveLayout, LevelOneShortNamesAndJolietLongNames) {
    control.isoLevel = 0;
    const std::string longName = "ThirteenChars";  // 13 characters
    ASSERT_EQ(control.root->CreateFolder(&longName), kOk);
    const std::string b = "B";
    ASSERT_EQ(control.root->CreateFolder(&b), kOk);
    Image img(Save());
    const auto iso = Records(img, GetLe32(img.Sector(16) + 158), 2048);
    ASSERT_EQ(iso.size(), 4u);
    EXPECT_EQ(iso[2].id, "B");
    // The 13-character name is cut to 8 characters ending in "~0"; "B" sorts before it.
    EXPECT_EQ(iso[3].id, "THIRTE~0");
    const auto jol = Records(img, GetLe32(img.Sector(17) + 158), 2048);
    ASSERT_EQ(jol.size(), 4u);
    EXPECT_EQ(jol[2].id, Utf8ToUcs2Be("B"));
    EXPECT_EQ(jol[3].id, Utf8ToUcs2Be("ThirteenChars"));
    EXPECT_EQ(jol[3].extent, iso[3].extent + 1) << "each folder's Joliet extent follows its ISO extent";
}

TEST_F(SaveLayout, LevelTwoNamesAreCutTo31Characters) {
    control.isoLevel = 1;
    // 40 characters: the 31-character cut ends at "CHARACT" and drops ".text" entirely.
    const std::string name = "a_name_of_exactly_forty_characters_.text";
    ASSERT_EQ(name.size(), 40u);
    ASSERT_EQ(control.root->AddPath(Local(name, "x")), kOk);
    Image img(Save());
    const auto recs = Records(img, GetLe32(img.Sector(16) + 158), 2048);
    ASSERT_EQ(recs.size(), 3u);
    // The cut took the extension away: the identifier then ends in the separator and a version.
    EXPECT_EQ(recs[2].id, "A_NAME_OF_EXACTLY_FORTY_CHARACT.;1");
}

// One 5000-byte local file is added to two folders, and the image is saved twice on the same
// control, with singleAllocation off and then on.
TEST_F(SaveLayout, SingleAllocationStoresTheDataOnce) {
    const std::string file = Local("same.bin", std::string(5000, 's'));
    const std::string d1 = "one", d2 = "two";
    QuarnISONodeTree *f1 = nullptr, *f2 = nullptr;
    ASSERT_EQ(control.root->CreateFolder(&d1, &f1), kOk);
    ASSERT_EQ(control.root->CreateFolder(&d2, &f2), kOk);
    ASSERT_EQ(f1->AddPath(file), kOk);
    ASSERT_EQ(f2->AddPath(file), kOk);
    for (int single = 0; single < 2; ++single) {
        control.singleAllocation = uint8_t(single);
        Image img(Save());
        const auto root = Records(img, GetLe32(img.Sector(16) + 158), 2048);
        ASSERT_EQ(root.size(), 4u);
        const auto r1 = Records(img, root[2].extent, 2048);
        const auto r2 = Records(img, root[3].extent, 2048);
        ASSERT_EQ(r1.size(), 3u);
        ASSERT_EQ(r2.size(), 3u);
        EXPECT_EQ(r1[2].size, 5000u);
        EXPECT_EQ(r2[2].size, 5000u);
        // With single allocation both records point at one extent; without it each copy gets its
        // own.
        if (single) { EXPECT_EQ(r1[2].extent, r2[2].extent); }
        else { EXPECT_NE(r1[2].extent, r2[2].extent); }
    }
}

// The path table lists folders level by level. The root comes first, then X and Y sorted by name
// with parent 1, then Z, whose parent is record 3 (Y), even though Y was created first.
TEST_F(SaveLayout, PathTableOfNestedFolders) {
    const std::string x = "X", y = "Y", z = "Z";
    QuarnISONodeTree* fy = nullptr;
    ASSERT_EQ(control.root->CreateFolder(&y, &fy), kOk);
    ASSERT_EQ(control.root->CreateFolder(&x), kOk);
    ASSERT_EQ(fy->CreateFolder(&z), kOk);
    Image img(Save());
    const uint8_t* p = img.Sector(16);
    const uint8_t* pt = img.Sector(GetLe32(p + 140));
    const uint32_t length = GetLe32(p + 132);
    std::vector<std::pair<std::string, int>> got;
    for (uint32_t pos = 0; pos < length;) {
        const uint8_t n = pt[pos];
        // Path table record: byte 0 is the identifier length, bytes 2 to 5 the extent, 6 to 7 the
        // parent number, and the identifier starts at byte 8.
        got.emplace_back(std::string(reinterpret_cast<const char*>(pt + pos + 8), n), GetLe16(pt + pos + 6));
        // Records are padded to an even length: an identifier of 1 gives 8 + 1 + 1 = 10 bytes.
        pos += 8 + n + (n & 1);
    }
    EXPECT_EQ(got, (std::vector<std::pair<std::string, int>>{{std::string(2, '\0'), 1}, {"X", 1}, {"Y", 1}, {"Z", 3}}));
}

struct Reported {
    std::vector<QuarnISONodeObject*> nodes;
};

// Error callback: for kSaveError events it keeps the second payload as the node that failed.
int OnError(QuarnOuputControl*, void* data, int kind, uintptr_t, uintptr_t b) {
    if (kind == kSaveError) static_cast<Reported*>(data)->nodes.push_back(reinterpret_cast<QuarnISONodeObject*>(b));
    return 0;
}

struct Event {
    int kind;
    uintptr_t a, b;
};

// Progress callback that keeps every event in the order received.
int Collect(QuarnOuputControl*, void* data, int kind, uintptr_t a, uintptr_t b) {
    static_cast<std::vector<Event>*>(data)->push_back({kind, a, b});
    return 0;
}

TEST_F(SaveLayout, ProgressEvents) {
    QuarnISONodeObject* file = nullptr;
    // 300 × 1024 = 307200 bytes, which is 150 data sectors.
    ASSERT_EQ(control.root->AddPath(Local("big.bin", std::string(300 * 1024, 'b')), &file), kOk);
    std::vector<Event> events;
    ASSERT_EQ(control.SaveImageAs(dir / "p.iso", Collect, &events), kOk);
    ASSERT_GE(events.size(), 4u);
    uint32_t last = 0;
    int items = 0, nullItems = 0;
    for (const Event& e : events) {
        if (e.kind == kSaveProgress) {
            // Progress positions never go back, never pass the total, and the total always equals
            // the control's nextFreeSector after the save.
            EXPECT_GE(e.a, last);
            EXPECT_LE(e.a, e.b);
            EXPECT_EQ(e.b, control.nextFreeSector);
            last = uint32_t(e.a);
        }
        if (e.kind == kSaveItem) {
            ++items;
            if (e.a == 0) ++nullItems;
        }
    }
    EXPECT_EQ(items, 3);  // the file, the root, the path table step
    EXPECT_EQ(nullItems, 1);
    EXPECT_EQ(events[events.size() - 2].kind, kSaveDescriptorsWritten);
    EXPECT_EQ(events.back().kind, kSaveFinishing);
    // The 150 data sectors are reported in chunks of at most 64.
    int dataEvents = 0;
    for (size_t i = 0; i < events.size(); ++i)
        if (events[i].kind == kSaveItem && events[i].a == reinterpret_cast<uintptr_t>(file))
            for (size_t k = i + 1; k < events.size() && events[k].kind == kSaveProgress; ++k) ++dataEvents;
    // 150 sectors in chunks of at most 64 gives 64 + 64 + 22, so three progress events follow the
    // file's item event.
    EXPECT_EQ(dataEvents, 3);
}

// Forty files with Rock Ridge are saved twice, a second apart, so that any byte taken from the
// clock differs between the two images.
TEST_F(SaveLayout, TwoSavesDifferOnlyInTheDescriptorDates) {
    control.rockRidgeVolume = 1;
    for (int i = 0; i < 40; ++i) ASSERT_EQ(control.root->AddPath(Local("file" + std::to_string(i), std::to_string(i))), kOk);
    const std::string a = Save("a.iso");
    ::sleep(1);
    const std::string b = Save("b.iso");
    std::string x = test::ReadFile(a), y = test::ReadFile(b);
    ASSERT_EQ(x.size(), y.size());
    for (uint32_t s : {16u, 17u})
        for (size_t off : {size_t(813), size_t(830)}) {
            // Offsets 813 and 830 are the two 17-byte date fields in the primary and Joliet
            // descriptors. They are zeroed in both copies before the comparison.
            x.replace(s * 2048 + off, 17, 17, '\0');
            y.replace(s * 2048 + off, 17, 17, '\0');
        }
    EXPECT_TRUE(x == y);
}

TEST_F(SaveLayout, LongRockRidgeNamesReadBack) {
    // A 250-character name needs a continuation area; two such records share one sector.
    control.rockRidgeVolume = 1;
    control.isoLevel = 1;
    // 246 + 4 = 250 characters; the second name is 204.
    const std::string n1 = std::string(246, 'a') + ".txt";
    const std::string n2 = std::string(200, 'b') + ".dat";
    ASSERT_EQ(control.root->AddPath(Local(n1, "first")), kOk);
    ASSERT_EQ(control.root->AddPath(Local(n2, "second")), kOk);
    const std::string path = Save();
    Image img(path);
    const auto recs = Records(img, GetLe32(img.Sector(16) + 158), 2048);
    ASSERT_EQ(recs.size(), 4u);
    uint32_t ceSector[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        const Record& r = recs[2 + i];
        // Each record stays within a length of 254 even though its name is longer.
        EXPECT_LE(r.length, 254);
        const auto sigs = Signatures(r.systemUse);
        ASSERT_FALSE(sigs.empty());
        EXPECT_EQ(sigs.back(), "CE");
        // The CE entry is the last 28 bytes of system use; its block location is the little-endian
        // field 4 bytes into it.
        ceSector[i] = GetLe32(reinterpret_cast<const uint8_t*>(r.systemUse.data()) + r.systemUse.size() - 28 + 4);
        EXPECT_LT(ceSector[i], r.extent) << "the continuation area lies before the file's data";
    }
    // Both continuation areas fit into one shared sector.
    EXPECT_EQ(ceSector[0], ceSector[1]);

    // The same names must read back through three independent readers, and the contents must
    // extract intact.
    const auto rr = test::IsoinfoFind(path, "-R");
    EXPECT_TRUE(rr.ok) << rr.output;
    EXPECT_EQ(rr.paths, (std::vector<std::string>{"/" + n1, "/" + n2}));
    TempDir out;
    const auto tar = test::ExtractBsdtar(path, out.path());
    EXPECT_TRUE(tar.ok) << tar.output;
    EXPECT_EQ(tar.paths, (std::vector<std::string>{"/" + n1, "/" + n2}));
    ASSERT_TRUE(PathExists(out / n1) && PathExists(out / n2));
    EXPECT_EQ(test::ReadFile(out / n1), "first");
    EXPECT_EQ(test::ReadFile(out / n2), "second");
    const auto x = test::XorrisoFind(path);
    EXPECT_TRUE(x.ok) << x.output;
    EXPECT_EQ(x.paths, (std::vector<std::string>{"/" + n1, "/" + n2}));
}

TEST_F(SaveLayout, RecordingDatesKeepTheirTimeZone) {
    // genisoimage records local time with its offset from GMT (Tokyo: +9 h = 36 quarters).
    MakeDirectories(dir / "tz");
    test::WriteFile(dir / "tz/file.txt", "x");
    const std::string source = dir / "tokyo.iso";
    ASSERT_EQ(test::Shell("TZ=Asia/Tokyo genisoimage -quiet -R -o '" + source + "' '" + (dir / "tz") + "'").exitCode, 0);
    Image src(source);
    const auto before = Records(src, GetLe32(src.Sector(16) + 158), 2048);
    ASSERT_EQ(before.size(), 3u);
    QuarnISOControl c;
    ASSERT_EQ(c.OpenImage(source), kOk);
    c.SetModified(true);
    ASSERT_EQ(c.SaveImageAs(dir / "again.iso", nullptr, nullptr), kOk);
    Image img(dir / "again.iso");
    const auto after = Records(img, GetLe32(img.Sector(16) + 158), 2048);
    ASSERT_EQ(after.size(), 3u);
    // Byte 18 of a record starts its 7-byte recording date; byte 6 of that date is the GMT offset
    // in 15-minute units.
    const uint8_t* a = src.Sector(GetLe32(src.Sector(16) + 158)) + before[2].offset + 18;
    const uint8_t* b = img.Sector(GetLe32(img.Sector(16) + 158)) + after[2].offset + 18;
    // Tokyo's +9 hours gives 9 × 4 = 36 quarters.
    EXPECT_EQ(a[6], 36);
    EXPECT_EQ(std::memcmp(a, b, 7), 0) << "date and GMT offset of the file's record";
    // The source's Rock Ridge time stamps are carried over as they were.
    const size_t tfBefore = before[2].systemUse.find("TF");
    const size_t tfAfter = after[2].systemUse.find("TF");
    ASSERT_NE(tfBefore, std::string::npos);
    ASSERT_NE(tfAfter, std::string::npos);
    // The TF entry is compared over its own length byte, so only the time-stamp entry must match
    // and not the rest of system use.
    const size_t tfLength = uint8_t(before[2].systemUse[tfBefore + 2]);
    EXPECT_EQ(after[2].systemUse.substr(tfAfter, tfLength), before[2].systemUse.substr(tfBefore, tfLength));
}

TEST_F(SaveLayout, ManySmallFilesGiveTheSameOutcomesAsFewFiles) {
    // Enough local files for the save to read them ahead of the walk: contents, a file that
    // vanished, single allocation and a short read must come out as they do one by one.
    control.singleAllocation = 1;
    for (int f = 0; f < 3; ++f) {
        const std::string name = "folder" + std::to_string(f);
        QuarnISONodeTree* folder = nullptr;
        ASSERT_EQ(control.root->CreateFolder(&name, &folder), kOk);
        for (int i = 0; i < 60; ++i) {
            // Sizes run from 100 to 100 + 37 × 59 = 2283 bytes, filled with 'a', 'b' or 'c' by
            // folder, so any mix-up between files shows in the extracted contents.
            const std::string file = Local("f" + std::to_string(f) + "_" + std::to_string(i), std::string(100 + 37 * i, char('a' + f)));
            ASSERT_EQ(folder->AddPath(file), kOk);
        }
        // folder1 and folder2 also get f0_5, so with single allocation all three share one extent.
        if (f > 0) { ASSERT_EQ(folder->AddPath(dir / "f0_5"), kOk); }  // the same local file again
    }
    const std::string gone = Local("gone", "gone soon");
    ASSERT_EQ(control.root->AddPath(gone), kOk);
    ::unlink(gone.c_str());
    const std::string path = Save();
    TempDir out;
    const auto tar = test::ExtractBsdtar(path, out.path());
    EXPECT_TRUE(tar.ok) << tar.output;
    for (int f = 0; f < 3; ++f)
        for (int i = 0; i < 60; ++i) {
            const std::string rel = "folder" + std::to_string(f) + "/f" + std::to_string(f) + "_" + std::to_string(i);
            ASSERT_EQ(test::ReadFile(out / rel), std::string(100 + 37 * i, char('a' + f))) << rel;
        }
    // The vanished file still extracts, as an empty file.
    EXPECT_EQ(test::ReadFile(out / "gone"), "");
    const auto extents = test::IsoinfoExtents(path, "-J");
    EXPECT_EQ(extents.at("/folder1/f0_5"), extents.at("/folder0/f0_5")) << "stored once";
    EXPECT_EQ(extents.at("/folder2/f0_5"), extents.at("/folder0/f0_5"));

    // A short read in the middle of them stops the save with 5.
    QuarnISONodeObject* bad = nullptr;
    // This source is the one whose read comes up short.
    ASSERT_EQ(control.root->AddPath("/sys/devices/system/cpu/online", &bad), kOk);
    Reported reported;
    // The error callback must name exactly the failing node, and no partial image may remain at
    // the output path.
    EXPECT_EQ(control.SaveImageAs(dir / "bad.iso", OnError, &reported), kReadFailed);
    ASSERT_EQ(reported.nodes.size(), 1u);
    EXPECT_EQ(reported.nodes[0], bad);
    EXPECT_FALSE(PathExists(dir / "bad.iso"));
}

}  // namespace
}  // namespace quarn
