// Rock Ridge entries, their placement into records and continuation areas, and the entries
// taken over from source records.
#include "engine/iso_descriptors.h"
#include "engine/rock_ridge.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace quarn {
namespace {

using namespace isofield;

// Continuation sectors kept in memory.
class MemorySink : public ContinuationSink {
public:
    // Allocated sector numbers start at 500 and rise by one per allocation, so each continuation
    // sector gets its own key in `sectors`.
    uint32_t next = 500;
    std::map<uint32_t, std::string> sectors;
    int allocations = 0;
    bool failAllocation = false;
    // When failAllocation is set it returns kNoSpace without counting or advancing `next`, so
    // `allocations` counts only the sectors actually handed out.
    Status AllocateContinuationSector(uint32_t& sector) override {
        if (failAllocation) return kNoSpace;
        ++allocations;
        sector = next++;
        return kOk;
    }
    Status WriteContinuationSector(uint32_t sector, const uint8_t* data) override {
        // Stores exactly one 2048-byte sector; writing the same sector again replaces the earlier
        // copy.
        sectors[sector] = std::string(reinterpret_cast<const char*>(data), 2048);
        return kOk;
    }
};

// An entry's signature is its first two bytes, such as "CE" or "NM".
std::string Sig(const std::string& e) { return e.substr(0, 2); }

// Follows an area and its CE chain through the sink's sectors; returns every entry but CE.
std::vector<std::string> FollowArea(const std::string& area, const MemorySink& sink, int* ceCount = nullptr) {
    std::vector<std::string> out;
    std::string current = area;
    // The cap of 100 hops ends the walk if a CE chain loops back on itself.
    for (int hops = 0; hops < 100; ++hops) {
        bool ce = false;
        uint32_t block = 0, offset = 0, length = 0;
        // Byte 2 of each entry is its length. The scan stops at a length under 4, which could not
        // move past the header, or at one that runs past the area, so zero padding at the end of a
        // sector is never read as an entry.
        for (size_t pos = 0; pos + 4 <= current.size();) {
            const size_t len = uint8_t(current[pos + 2]);
            if (len < 4 || pos + len > current.size()) break;
            std::string e = current.substr(pos, len);
            if (Sig(e) == "CE") {
                const uint8_t* p = reinterpret_cast<const uint8_t*>(e.data());
                ce = true;
                // A CE holds the block number in both byte orders at 4 and 8, the offset at 12 and
                // the length at 20. MakeCEEntry(7, 100, 60) gives 7, 100 and 60 in those fields.
                block = GetLe32(p + 4);
                offset = GetLe32(p + 12);
                length = GetLe32(p + 20);
                EXPECT_EQ(GetBe32(p + 8), block);
                if (ceCount != nullptr) ++*ceCount;
            } else {
                out.push_back(e);
            }
            pos += len;
        }
        // A later CE in the same area overwrites block, offset and length, so only the last CE
        // found is followed.
        if (!ce) break;
        auto it = sink.sectors.find(block);
        if (it == sink.sectors.end()) {
            ADD_FAILURE() << "CE points at unwritten sector " << block;
            break;
        }
        // A continuation area must lie within its 2048-byte sector.
        EXPECT_LE(offset + length, 2048u);
        // The next area to parse is the slice of the stored sector that the CE names.
        current = it->second.substr(offset, length);
    }
    return out;
}

TEST(RockRidgeEntries, Layouts) {
    const std::string sp = MakeSPEntry();
    EXPECT_EQ(sp, std::string("SP\x07\x01\xBE\xEF\x00", 7));
    const std::string rr = MakeRREntry(0x89);
    EXPECT_EQ(rr, std::string("RR\x05\x01\x89", 5));

    const std::string px = MakePXEntry(false);
    ASSERT_EQ(px.size(), 36u);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(px.data());
    // Each PX field is stored in both byte orders, 8 bytes per field. The little-endian copy at 4
    // is checked against the big-endian one at 8, and the fields at 12, 20 and 28 follow the same
    // pattern up to the 36-byte size.
    EXPECT_EQ(GetLe32(p + 4), 0x816Du);
    EXPECT_EQ(GetBe32(p + 8), 0x816Du);
    EXPECT_EQ(GetLe32(p + 12), 1u);
    EXPECT_EQ(GetLe32(p + 20), 0u);
    EXPECT_EQ(GetLe32(p + 28), 0u);
    EXPECT_EQ(GetLe32(reinterpret_cast<const uint8_t*>(MakePXEntry(true).data()) + 4), 0x416Du);

    const uint8_t date[6] = {104, 1, 5, 9, 7, 3};
    const std::string tf = MakeTFEntry(date);
    // The size is 26: a 5-byte header plus three 7-byte stamps. The loop checks that each stamp
    // copies the six date bytes and ends with a zone byte, which is 0 by default.
    ASSERT_EQ(tf.size(), 26u);
    EXPECT_EQ(uint8_t(tf[4]), 0x0E);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(std::memcmp(tf.data() + 5 + 7 * i, date, 6), 0);
        EXPECT_EQ(tf[5 + 7 * i + 6], 0);
    }
    const std::string east = MakeTFEntry(date, 36);  // UTC+9
    // The zone argument goes into all three stamps.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(east[5 + 7 * i + 6], 36);

    const std::string nm = MakeNMEntry("hello");
    // The length of 10 is the 5-byte header (signature, length, version, flags of 0) plus the 5
    // name bytes.
    EXPECT_EQ(nm, std::string("NM\x0A\x01\x00hello", 10));
    // A 300-character name is cut so the entry fits its one-byte length: 5 + 250 = 255.
    EXPECT_EQ(MakeNMEntry(std::string(300, 'n')).size(), 255u);

    const std::string ce = MakeCEEntry(7, 100, 60);
    const uint8_t* c = reinterpret_cast<const uint8_t*>(ce.data());
    EXPECT_EQ(GetLe32(c + 4), 7u);
    // The offset is checked here through its big-endian copy at 16.
    EXPECT_EQ(GetBe32(c + 16), 100u);
    EXPECT_EQ(GetLe32(c + 20), 60u);
}

// The entries come in a fixed order, RR, NM, PX, TF, with sizes of 5, 5 plus the name length, 36
// and 26.
std::vector<std::string> FileEntries(const std::string& name) {
    const uint8_t date[6] = {120, 6, 1, 12, 0, 0};
    return {MakeRREntry(0x89), MakeNMEntry(name), MakePXEntry(false), MakeTFEntry(date)};
}

TEST(PlaceSystemUse, ShortAreaStaysInTheRecord) {
    MemorySink sink;
    ContinuationCursor cursor;
    std::string area;
    const auto entries = FileEntries("A");
    ASSERT_EQ(PlaceSystemUse(entries, 34, 0, cursor, sink, area), kOk);
    // The sizes are RR 5, NM 6 for a one-letter name, PX 36 and TF 26, which make 73 bytes. All of
    // it stays in the record, so no sector is allocated.
    EXPECT_EQ(area.size(), 5u + 6 + 36 + 26);
    EXPECT_EQ(34 + area.size(), 107u);  // made even by the caller: 108
    EXPECT_EQ(sink.allocations, 0);
}

TEST(PlaceSystemUse, LongNameMovesToAContinuationArea) {
    MemorySink sink;
    ContinuationCursor cursor;
    std::string area;
    const std::string name(250, 'x');
    const auto entries = FileEntries(name);
    const uint32_t record = 33 + 31 + 0;  // a 31-byte ISO identifier, no pad
    ASSERT_EQ(PlaceSystemUse(entries, record, 0, cursor, sink, area), kOk);
    ASSERT_EQ(FlushContinuation(cursor, sink), kOk);
    // A 250-letter name makes a 255-byte NM, which cannot sit beside a 64-byte record within 254
    // bytes. The entries spill over, and the kept area ends with a 28-byte CE.
    EXPECT_LE(record + area.size(), 254u);
    EXPECT_EQ(Sig(area.substr(area.size() - 28)), "CE");
    EXPECT_EQ(sink.allocations, 1);
    // Following the chain gives back the entries in their original order, so the split keeps that
    // order.
    EXPECT_EQ(FollowArea(area, sink), entries);
}

// The cursor carries the open continuation sector and its fill point between calls. The second
// spilled area is therefore appended to the same sector, and only one allocation happens before
// FlushContinuation writes it.
TEST(PlaceSystemUse, TwoRecordsShareOneContinuationSector) {
    MemorySink sink;
    ContinuationCursor cursor;
    std::string a1, a2;
    const auto e1 = FileEntries(std::string(240, 'a'));
    const auto e2 = FileEntries(std::string(200, 'b'));
    ASSERT_EQ(PlaceSystemUse(e1, 60, 0, cursor, sink, a1), kOk);
    ASSERT_EQ(PlaceSystemUse(e2, 60, 0, cursor, sink, a2), kOk);
    ASSERT_EQ(FlushContinuation(cursor, sink), kOk);
    EXPECT_EQ(sink.allocations, 1);
    const uint8_t* c1 = reinterpret_cast<const uint8_t*>(a1.data() + a1.size() - 28);
    const uint8_t* c2 = reinterpret_cast<const uint8_t*>(a2.data() + a2.size() - 28);
    EXPECT_EQ(GetLe32(c1 + 4), GetLe32(c2 + 4));
    // The first area opens the sector at offset 0.
    EXPECT_EQ(GetLe32(c1 + 12), 0u);
    EXPECT_EQ(GetLe32(c2 + 12), GetLe32(c1 + 20)) << "the second area starts where the first ends";
    EXPECT_EQ(FollowArea(a1, sink), e1);
    EXPECT_EQ(FollowArea(a2, sink), e2);
}

TEST(PlaceSystemUse, AreaThatDoesNotFitTheSectorContinuesInANewOne) {
    MemorySink sink;
    ContinuationCursor cursor;
    // Many entries: more than one continuation sector's worth.
    std::vector<std::string> entries = {MakeRREntry(0)};
    // Twelve 250-byte SL entries come to 3000 bytes, more than one 2048-byte sector. The areas
    // then span two sectors, with one CE in the record and one closing the first sector.
    for (int i = 0; i < 12; ++i) {
        std::string sl(250, '\0');
        sl[0] = 'S';
        sl[1] = 'L';
        sl[2] = char(250);
        sl[3] = 1;
        // A distinct byte in each entry makes the order comparison meaningful.
        sl[10] = char('a' + i);
        entries.push_back(sl);
    }
    std::string area;
    ASSERT_EQ(PlaceSystemUse(entries, 40, 0, cursor, sink, area), kOk);
    ASSERT_EQ(FlushContinuation(cursor, sink), kOk);
    EXPECT_EQ(sink.allocations, 2);
    int ces = 0;
    EXPECT_EQ(FollowArea(area, sink, &ces), entries);
    EXPECT_EQ(ces, 2);
    for (const auto& [sector, data] : sink.sectors) {
        // Entries end by byte 2020; only a closing CE may lie beyond.
        for (size_t pos = 0; pos + 4 <= data.size();) {
            const size_t len = uint8_t(data[pos + 2]);
            // A zero length marks the unwritten zero tail of the sector.
            if (len == 0) break;
            // 2020 is 2048 - 28, which leaves room at the end of a sector for a closing 28-byte
            // CE.
            if (data.compare(pos, 2, "CE") != 0) { EXPECT_LE(pos + len, 2020u) << sector; }
            pos += len;
        }
    }
}

TEST(PlaceSystemUse, RecordNeverExceeds254Bytes) {
    // Every record length and name length: the record with its kept area fits one byte, even.
    for (uint32_t record : {34u, 35u, 41u, 60u, 66u}) {
        for (size_t n = 150; n <= 250; n += 7) {
            MemorySink sink;
            ContinuationCursor cursor;
            std::string area;
            ASSERT_EQ(PlaceSystemUse(FileEntries(std::string(n, 'q')), record, 0, cursor, sink, area), kOk);
            uint32_t total = record + uint32_t(area.size());
            // An odd total is rounded up the way the caller pads records, so 107 becomes 108.
            total += total & 1;
            EXPECT_LE(total, 254u) << record << " " << n;
        }
    }
}

TEST(PlaceSystemUse, AllocatorFullIsReported) {
    MemorySink sink;
    sink.failAllocation = true;
    ContinuationCursor cursor;
    std::string area;
    // The 250-letter name forces a continuation, so the failed allocation comes back as kNoSpace.
    EXPECT_EQ(PlaceSystemUse(FileEntries(std::string(250, 'z')), 40, 0, cursor, sink, area), kNoSpace);
}

// A directory record (identifier "F", odd length, no pad) followed by `su`.
std::string Record(const std::string& su) {
    // An ISO directory record has 33 fixed bytes plus the identifier. Byte 32 is the identifier
    // length (1) and byte 33 is the identifier.
    std::string r(34, '\0');
    r[32] = 1;
    r[33] = 'F';
    r += su;
    // The record is padded to an even size, and byte 0 then holds the total length.
    if (r.size() & 1) r += '\0';
    r[0] = char(r.size());
    return r;
}

TEST(CollectSourceEntries, KeepsWhatItShouldAndFollowsContinuations) {
    // The SL entry is 12 bytes: a 4-byte header plus 8 bytes of data.
    std::string sl = "SL" + std::string(1, char(12)) + "\x01" + std::string(8, 'l');
    std::string px2 = MakePXEntry(true);
    std::string ce = MakeCEEntry(77, 100, 0);
    // The continuation area at sector 77, offset 100: an ER entry and a second PX (dropped).
    std::string er = "ER" + std::string(1, char(8)) + "\x01" + "abcd";
    std::string cont = er + px2 + MakeNMEntry("more");
    ce = MakeCEEntry(77, 100, uint32_t(cont.size()));
    // The record holds RR, NM, PX, SL and a CE pointing at the ER, second PX and NM at sector 77,
    // offset 100.
    const std::string su = MakeRREntry(0x8D) + MakeNMEntry("name") + MakePXEntry(false) + sl + ce;
    std::string sector(2048, '\0');
    sector.replace(100, cont.size(), cont);
    int reads = 0;
    SectorReader read = [&](uint32_t s, uint8_t* buf) {
        ++reads;
        EXPECT_EQ(s, 77u);
        std::memcpy(buf, sector.data(), 2048);
        return kOk;
    };
    SourceEntries out;
    ASSERT_EQ(CollectSourceEntries(Record(su), read, out), kOk);
    EXPECT_EQ(reads, 1);
    // Only the first PX, the SL and the ER from the continuation are kept. RR, NM, the CE and the
    // repeated PX are left out, and flags records the PX and SL bits.
    ASSERT_EQ(out.entries.size(), 3u);
    EXPECT_EQ(out.entries[0], MakePXEntry(false));
    EXPECT_EQ(out.entries[1], sl);
    EXPECT_EQ(out.entries[2], er);
    EXPECT_EQ(out.flags, rr::kFlagPX | rr::kFlagSL);
    EXPECT_TRUE(out.hasPX);
    EXPECT_FALSE(out.hasTF);
}

TEST(CollectSourceEntries, ContinuationLoopEnds) {
    // The area points at itself.
    std::string cont = MakeCEEntry(9, 0, 28);
    std::string sector(2048, '\0');
    sector.replace(0, cont.size(), cont);
    int reads = 0;
    SectorReader read = [&](uint32_t, uint8_t* buf) {
        ++reads;
        std::memcpy(buf, sector.data(), 2048);
        return kOk;
    };
    SourceEntries out;
    // The record's CE and the stored one both name sector 9, offset 0, length 28, an area holding
    // only that CE. A single read shows the repeat is recognised and not read again.
    ASSERT_EQ(CollectSourceEntries(Record(MakeRREntry(0) + MakeCEEntry(9, 0, 28)), read, out), kOk);
    EXPECT_EQ(reads, 1);
    EXPECT_TRUE(out.entries.empty());
}

TEST(CollectSourceEntries, HostileLengthsStayInsideTheRecord) {
    // An entry claiming more bytes than the record holds, a zero length, a truncated area.
    const std::vector<std::string> areas = {
        std::string("PX\xF0\x01", 4) + std::string(20, 'x'),
        std::string("PX\x00\x01", 4),
        std::string("P", 1),
        MakeCEEntry(5, 4000, 100),  // offset outside the sector
    };
    for (const std::string& su : areas) {
        SourceEntries out;
        // The reader always fails, yet every case returns kOk. The CE with offset 4000 must
        // therefore be rejected before any read, since a failed read is otherwise returned, as the
        // next test shows.
        SectorReader read = [](uint32_t, uint8_t*) { return kReadFailed; };
        EXPECT_EQ(CollectSourceEntries(Record(su), read, out), kOk);
        EXPECT_TRUE(out.entries.empty());
    }
}

TEST(CollectSourceEntries, ReadFailureIsReturned) {
    SectorReader read = [](uint32_t, uint8_t*) { return kReadFailed; };
    SourceEntries out;
    // This CE lies within its sector, so a read is attempted and its failure is passed back.
    EXPECT_EQ(CollectSourceEntries(Record(MakeCEEntry(5, 0, 50)), read, out), kReadFailed);
}

}  // namespace
}  // namespace quarn
