// Volume descriptors, descriptor dates, path tables and the volume serial correction.
#include "engine/iso_control.h"
#include "engine/iso_descriptors.h"
#include "platform/text.h"
#include "platform/time_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <random>

namespace quarn {
namespace {

using namespace isofield;

// Builds a Unix time from calendar fields, with the last field set to 0.
int64_t At(int y, int mo, int d, int h, int mi, int s) { return FromCalendar(CalendarTime{y, mo, d, h, mi, s, 0}); }

TEST(DescriptorDate, FourteenDigitsThenThreeZeroBytes) {
    uint8_t date[17];
    // Pre-filled with 0xAA so that each of the 17 bytes is shown to be written.
    std::memset(date, 0xAA, sizeof date);
    FormatDescriptorDate(At(2004, 1, 5, 9, 7, 3), date);
    // Year, month, day, hour, minute and second as 14 ASCII digits.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(date), 14), "20040105090703");
    EXPECT_EQ(date[14], 0);
    EXPECT_EQ(date[15], 0);
    EXPECT_EQ(date[16], 0);
}

TEST(VolumeSerialCorrection, AllZeroDescriptor) {
    uint8_t d[2048] = {};
    // With the other bytes zero, the wanted serial appears big-endian in the last four bytes, and
    // the function returns it.
    EXPECT_EQ(CorrectVolumeSerial(d, sizeof d, 0x12345678u), 0x12345678u);
    EXPECT_EQ(d[2044], 0x12);
    EXPECT_EQ(d[2045], 0x34);
    EXPECT_EQ(d[2046], 0x56);
    EXPECT_EQ(d[2047], 0x78);
    for (size_t i = 0; i < 2044; ++i) ASSERT_EQ(d[i], 0) << i;
}

TEST(VolumeSerialCorrection, AnyContentGivesTheWantedSerial) {
    std::mt19937 rng(7);
    // Edge values (zero, all ones, top and bottom bits) over random content. Only bytes 2044 to
    // 2047 may change.
    for (uint32_t wanted : {0u, 1u, 0xFFFFFFFFu, 0x80000001u, 0xDEADBEEFu}) {
        uint8_t d[2048];
        for (uint8_t& b : d) b = uint8_t(rng());
        uint8_t before[2044];
        std::memcpy(before, d, sizeof before);
        CorrectVolumeSerial(d, sizeof d, wanted);
        EXPECT_EQ(VolumeSerial(d, sizeof d), wanted);
        EXPECT_EQ(std::memcmp(before, d, sizeof before), 0) << "only the last four bytes may change";
    }
}

// Each byte joins lane (2047 - i) % 4, and lane k becomes byte k of the result counted from the
// low end.
TEST(VolumeSerial, LanesFollowTheDistanceFromTheEnd) {
    uint8_t d[2048] = {};
    d[2047] = 1;  // lane 0
    d[2046] = 2;  // lane 1
    d[2045] = 3;  // lane 2
    d[2044] = 4;  // lane 3
    d[0] = 0x10;  // (2047 - 0) % 4 = 3
    // Lane 3 combines 4 and 0x10 into 0x14, and lanes 2, 1 and 0 hold 3, 2 and 1.
    EXPECT_EQ(VolumeSerial(d, sizeof d), 0x14030201u);
}

// Records live in a deque because levels keeps pointers to them, and deque::emplace_back leaves
// references to earlier elements valid. Extents count up from 100 in record order across all
// levels. Each parent value is passed through as given.
PathTableLevels MakeLevels(std::deque<PathTableRecord>& store,
                           const std::vector<std::vector<std::pair<std::string, uint16_t>>>& layout) {
    PathTableLevels levels;
    uint32_t extent = 100;
    for (const auto& level : layout) {
        levels.emplace_back();
        for (const auto& [id, parent] : level) {
            PathTableRecord& r = store.emplace_back();
            r.identifier = id;
            r.parentIndex = parent;
            r.extent = extent++;
            levels.back().push_back(&r);
        }
    }
    return levels;
}

struct PtRecord {
    std::string id;
    uint32_t extent;
    uint16_t parent;
};

// Walks a little-endian path table. Byte 0 is the identifier length n, the extent is at 2 and the
// parent at 6. The identifier starts at 8, and each record is padded to an even length, e.g. "X"
// takes 8 + 1 + 1 = 10 bytes.
std::vector<PtRecord> ParseTable(const std::string& t, uint32_t length) {
    std::vector<PtRecord> out;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(t.data());
    for (uint32_t pos = 0; pos < length;) {
        const uint8_t n = p[pos];
        out.push_back({std::string(t.data() + pos + 8, n), GetLe32(p + pos + 2), GetLe16(p + pos + 6)});
        pos += 8 + n + (n & 1);
    }
    return out;
}

// Given parents are indexes into the previous level, and the table holds 1-based record numbers.
// Root is 1, X is 2 and Y is 3, so Z's parent 1 (Y) becomes 3. The root record keeps 1.
TEST(PathTable, ParentNumbersAcrossLevels) {
    // Root; X and Y below the root; Z below Y.
    std::deque<PathTableRecord> store;
    PathTableLevels levels = MakeLevels(store, {{{std::string(2, '\0'), 1}}, {{"X", 0}, {"Y", 0}}, {{"Z", 1}}});
    std::string table;
    uint32_t length = 0;
    ASSERT_EQ(BuildPathTable(levels, table, length), kOk);
    EXPECT_EQ(table.size(), 2048u);
    // The root identifier and each one-letter name take 10 bytes each.
    EXPECT_EQ(length, 10u + 10 + 10 + 10);
    const auto records = ParseTable(table, length);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].id, std::string(2, '\0'));
    EXPECT_EQ(records[0].parent, 1);
    EXPECT_EQ(records[0].extent, 100u);
    EXPECT_EQ(records[1].id, "X");
    EXPECT_EQ(records[1].parent, 1);
    EXPECT_EQ(records[2].id, "Y");
    EXPECT_EQ(records[2].parent, 1);
    EXPECT_EQ(records[3].id, "Z");
    EXPECT_EQ(records[3].parent, 3);
    EXPECT_EQ(records[3].extent, 103u);
}

// Records are numbered root 1, A 2, B 3, C 4, A1 5, C1 6, D 7. So index 2 of level 1 is 4 and
// index 1 of level 2 is 6.
TEST(PathTable, DeeperLevelsCountEveryEarlierLevel) {
    // Level 2 records point into level 1; level 3 into level 2.
    std::deque<PathTableRecord> store;
    PathTableLevels levels = MakeLevels(
        store, {{{std::string(2, '\0'), 1}}, {{"A", 0}, {"B", 0}, {"C", 0}}, {{"A1", 0}, {"C1", 2}}, {{"D", 1}}});
    std::string table;
    uint32_t length = 0;
    ASSERT_EQ(BuildPathTable(levels, table, length), kOk);
    const auto r = ParseTable(table, length);
    ASSERT_EQ(r.size(), 7u);
    EXPECT_EQ(r[4].parent, 2);  // A1 under A (number 2)
    EXPECT_EQ(r[5].parent, 4);  // C1 under C (number 4)
    EXPECT_EQ(r[6].parent, 6);  // D under C1 (number 6)
}

TEST(PathTable, ExactlyOneSectorThenTwo) {
    // Root (10 bytes) + 50 records of 40 bytes + one of 38 bytes = 2048.
    std::vector<std::vector<std::pair<std::string, uint16_t>>> layout = {{{std::string(2, '\0'), 1}}, {}};
    // A 31-character name takes 8 + 31 + 1 = 40 bytes; the 30-character one takes 8 + 30 = 38.
    for (int i = 0; i < 50; ++i) layout[1].push_back({std::string(31, char('A' + i % 26)), 0});
    layout[1].push_back({std::string(30, 'Z'), 0});
    std::deque<PathTableRecord> store;
    std::string table;
    uint32_t length = 0;
    ASSERT_EQ(BuildPathTable(MakeLevels(store, layout), table, length), kOk);
    EXPECT_EQ(length, 2048u);
    EXPECT_EQ(table.size(), 2048u);

    // One more 10-byte record gives 2058 bytes. The buffer grows to two sectors, with the tail
    // zero-filled.
    layout[1].push_back({"Q", 0});
    std::deque<PathTableRecord> store2;
    ASSERT_EQ(BuildPathTable(MakeLevels(store2, layout), table, length), kOk);
    EXPECT_EQ(length, 2058u);
    EXPECT_EQ(table.size(), 4096u);
    EXPECT_EQ(table.substr(length), std::string(4096 - length, '\0'));
}

TEST(PathTable, MirrorIsBigEndian) {
    std::deque<PathTableRecord> store;
    PathTableLevels levels = MakeLevels(store, {{{std::string(2, '\0'), 1}}, {{"AB", 0}}});
    std::string table;
    uint32_t length = 0;
    ASSERT_EQ(BuildPathTable(levels, table, length), kOk);
    const std::string m = MirrorPathTable(table, length);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(m.data());
    // The "AB" record starts after the 10-byte root. Its extent 101 and its parent 1 are both
    // big-endian here.
    EXPECT_EQ(GetBe32(p + 10 + 2), 101u);
    EXPECT_EQ(p[10 + 6], 0);
    EXPECT_EQ(p[10 + 7], 1);
    EXPECT_EQ(m.substr(10 + 8, 2), "AB");
}

// Each test gets a fresh control and a 2048-byte buffer, dated 2004-01-05 09:07:03.
class DescriptorBuild : public ::testing::Test {
protected:
    QuarnISOControl control;
    uint8_t d[2048];
    const int64_t when = At(2004, 1, 5, 9, 7, 3);
};

// Fixed ISO 9660 offsets. The volume identifier at 40 is zero-padded and the volume set at 190
// space-padded. Publisher and data preparer get the default text, and the application field is
// zeros. 702 to 812 are spaces, and the creation date at 813 is repeated at 830. The expiration
// and effective dates are zero. The file structure version is 1, the sequence number 1 and the
// block size 2048.
TEST_F(DescriptorBuild, PrimaryFixedFieldsAndDefaults) {
    control.volumeLabel = "20040105_0907";
    BuildPrimaryDescriptor(control, d, when);
    EXPECT_EQ(d[0], 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d + 1), 5), "CD001");
    EXPECT_EQ(d[6], 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d + 40), 32), "20040105_0907" + std::string(19, '\0'));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d + 190), 128), "20040105_0907" + std::string(115, ' '));
    const std::string pub = "QuarnISO v4.0 from QuarnISO";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d + 318), 128), pub + std::string(128 - pub.size(), '\0'));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d + 446), 128), pub + std::string(128 - pub.size(), '\0'));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d + 574), 128), std::string(128, '\0'));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d + 702), 111), std::string(111, ' '));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d + 813), 14), "20040105090703");
    EXPECT_EQ(std::memcmp(d + 813, d + 830, 17), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d + 847), 34), std::string(34, '\0'));
    EXPECT_EQ(d[881], 1);
    EXPECT_EQ(GetLe16(d + 124), 1);
    EXPECT_EQ(GetLe16(d + 128), 2048);
}

TEST_F(DescriptorBuild, CompletionFields) {
    control.volumeLabel = "LABEL";
    BuildPrimaryDescriptor(control, d, when);
    uint8_t root[34] = {34};
    root[33] = 0;
    // 1234 lands both little- and big-endian at 80 and 84, 10 at 132 and 136, and 21 at 140 and
    // 144. The root record's length byte 34 is copied to 156.
    CompleteDescriptor(d, DescriptorLayout{1234, 10, 21, 0, root});
    EXPECT_EQ(GetLe32(d + 80), 1234u);
    EXPECT_EQ(GetBe32(d + 84), 1234u);
    EXPECT_EQ(GetLe32(d + 132), 10u);
    EXPECT_EQ(GetLe32(d + 140), 21u);
    EXPECT_EQ(GetLe32(d + 144), 21u);
    EXPECT_EQ(GetLe32(d + 148), 0u);
    EXPECT_EQ(GetLe32(d + 120), 0u);
    EXPECT_EQ(GetBe32(d + 136), 10u);
    EXPECT_EQ(d[156], 34);
}

TEST_F(DescriptorBuild, JolietLabelCutToSixteenCharacters) {
    control.volumeLabel = "ABCDEFGHIJKLMNOPQRST";  // 20 characters
    BuildPrimaryDescriptor(control, d, when);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d + 40), 32), "ABCDEFGHIJKLMNOPQRST" + std::string(12, '\0'));
    // The primary keeps all 20 label characters. The Joliet label keeps 16, as 32 UCS-2 bytes that
    // fill the field.
    BuildJolietDescriptor(control, d, when);
    EXPECT_EQ(d[0], 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d + 40), 32), Utf8ToUcs2Be("ABCDEFGHIJKLMNOP"));
    // The three escape-sequence bytes that mark a Joliet descriptor.
    EXPECT_EQ(d[88], 0x25);
    EXPECT_EQ(d[89], 0x2F);
    EXPECT_EQ(d[90], 0x40);
    // Volume set: the label in UCS-2, then UCS-2 spaces.
    std::string set = Utf8ToUcs2Be("ABCDEFGHIJKLMNOP");
    while (set.size() < 128) set.append("\0 ", 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d + 190), 128), set);
    // Where the primary descriptor has spaces, the Joliet one has zeros.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d + 702), 111), std::string(111, '\0'));
}

TEST_F(DescriptorBuild, ControlTextsAreCopiedAsStored) {
    control.volumeLabel = "L";
    control.primaryIds.publisher = "ME";
    control.primaryIds.system = "LINUX";
    BuildPrimaryDescriptor(control, d, when);
    // Stored texts are copied with their own length, and the rest of the field is zero-filled.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d + 318), 3), std::string("ME\0", 3));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d + 8), 6), std::string("LINUX\0", 6));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d + 446), 128), std::string(128, '\0'));

    control.jolietIds.publisher = Utf8ToUcs2Be("ME");
    BuildJolietDescriptor(control, d, when);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d + 318), 6), Utf8ToUcs2Be("ME") + std::string(2, '\0'));
}

TEST(Terminator, Layout) {
    uint8_t t[2048];
    std::memset(t, 0x55, sizeof t);
    BuildTerminator(t);
    // Type 255, then the signature, version 1 and zeros. The 0x55 fill shows each byte is written.
    EXPECT_EQ(t[0], 255);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(t + 1), 5), "CD001");
    EXPECT_EQ(t[6], 1);
    for (size_t i = 7; i < 2048; ++i) ASSERT_EQ(t[i], 0);
}

}  // namespace
}  // namespace quarn
