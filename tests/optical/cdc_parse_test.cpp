// Digests of drive answers, above all answers that lie about their own lengths.
#include <gtest/gtest.h>

#include <vector>

#include "optical/cdc_parse.h"

namespace quarn {
namespace {

using Bytes = std::vector<uint8_t>;

// A READ TOC format 0 answer with the given (control, lba) tracks and the lead-out.
Bytes Toc(const std::vector<std::pair<uint8_t, uint32_t>>& tracks, uint32_t leadOut, bool msf = false) {
    // Four header bytes: a big-endian length that is filled in at the end, the first track (always
    // 1 here), and the last track, which equals the number of tracks given.
    Bytes b(4, 0);
    b[2] = 1;
    b[3] = static_cast<uint8_t>(tracks.size());
    // Each descriptor is eight bytes. Byte 1 holds ADR 1 in the high nibble and the control bits
    // in the low nibble, and byte 2 holds the track number. The address is either a big-endian LBA
    // in bytes 4-7 or minute, second and frame in bytes 5-7.
    auto add = [&](uint8_t control, uint8_t number, uint32_t lba) {
        uint8_t d[8] = {0, static_cast<uint8_t>(0x10 | control), number, 0};
        if (msf) {
            // MSF counts 75 frames a second and 4500 a minute from a 150-frame offset. For
            // example, lba 13000 gives 13150 frames: 13150 / 4500 = 2 minutes, 13150 / 75 % 60 =
            // 55 seconds, 13150 % 75 = 25 frames.
            uint32_t x = lba + 150;
            d[5] = static_cast<uint8_t>(x / 4500);
            d[6] = static_cast<uint8_t>(x / 75 % 60);
            d[7] = static_cast<uint8_t>(x % 75);
        } else {
            PutBe32(d + 4, lba);
        }
        b.insert(b.end(), d, d + 8);
    };
    for (size_t i = 0; i < tracks.size(); ++i) add(tracks[i].first, static_cast<uint8_t>(i + 1), tracks[i].second);
    // The lead-out follows the tracks as track 0xAA with control 4, and the header's last-track
    // byte does not count it.
    add(4, 0xAA, leadOut);
    // The length field counts the bytes after itself: three tracks plus the lead-out give 4 + 4 *
    // 8 = 36 bytes and a length of 34.
    PutBe16(b.data(), static_cast<uint16_t>(b.size() - 2));
    return b;
}

TEST(TocDigest, TracksInBothFormsAndTheLeadOut) {
    std::vector<std::pair<uint8_t, uint32_t>> tracks = {{4, 0}, {0, 1200}, {4, 13000}};
    uint8_t first = 0, last = 0;
    uint32_t leadOut = 0;
    std::vector<CDC_TOC_DESC> list;
    // ParseToc takes the LBA answer first and the MSF answer second, and the checks below read
    // fields of both forms from the one list.
    ASSERT_TRUE(ParseToc(Toc(tracks, 20000), Toc(tracks, 20000, true), first, last, list, &leadOut));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(last, 3);
    EXPECT_EQ(leadOut, 20000u);
    ASSERT_EQ(list.size(), 3u);
    // Byte 1 of this descriptor was 0x10 | 0: ADR 1 and control 0, an audio track between two
    // tracks with control 4.
    EXPECT_EQ(list[1].control, 0);
    EXPECT_EQ(list[1].adr, 1);
    EXPECT_EQ(list[1].track, 2);
    EXPECT_EQ(list[1].lba, 1200u);
    // 1200 + 150 = 1350 frames = 00:18:00
    EXPECT_EQ(list[1].minute, 0);
    EXPECT_EQ(list[1].second, 18);
    EXPECT_EQ(list[1].frame, 0);
    EXPECT_EQ(list[2].control, 4);
}

// Each case damages the well-formed three-track answer in one way. The expected track count shows
// how many descriptors the parser takes before it runs out of real bytes.
TEST(TocDigest, NeverReadsPastWhatCameBack) {
    std::vector<std::pair<uint8_t, uint32_t>> three = {{4, 0}, {4, 100}, {4, 200}};
    Bytes full = Toc(three, 300);
    struct Case {
        const char* name;
        Bytes answer;
        bool ok;
        size_t tracks;
    };
    Bytes claimsMany = full;
    claimsMany[3] = 99;             // last track 99: 99 descriptors claimed, 3 present
    Bytes hugeLength = full;
    // 0xFFFF claims far more than the 36 bytes present, yet only the header's three tracks are
    // taken.
    PutBe16(hugeLength.data(), 0xFFFF);
    Bytes cut = full;
    cut.resize(4 + 8 + 5);          // one whole descriptor and part of the next
    Bytes reversed = full;
    // First track 5 with last track 2 is a range that cannot hold, so the parse fails with no
    // tracks.
    reversed[2] = 5;
    reversed[3] = 2;
    Bytes shortLength = full;
    PutBe16(shortLength.data(), 2 + 8);   // the drive says one descriptor only
    // The header-only answer claims a length of 2 and one track but carries no descriptor, so it
    // fails. Answers shorter than the four header bytes fail as well.
    const Case cases[] = {
        {"count beyond the data", claimsMany, true, 4},   // 3 tracks + lead-out slot read as data
        {"length field beyond the data", hugeLength, true, 3},
        {"descriptor cut in half", cut, true, 1},
        {"last below first", reversed, false, 0},
        {"length field shorter", shortLength, true, 1},
        {"header only", Bytes{0, 2, 1, 1}, false, 0},
        {"nothing", Bytes{}, false, 0},
        {"two bytes", Bytes{0, 0}, false, 0},
    };
    for (const auto& c : cases) {
        uint8_t first = 0, last = 0;
        std::vector<CDC_TOC_DESC> list;
        // One buffer serves as both the LBA and the MSF answer. first, last and list start fresh
        // in each case, so no earlier case leaks into the count.
        EXPECT_EQ(ParseToc(c.answer, c.answer, first, last, list), c.ok) << c.name;
        EXPECT_EQ(list.size(), c.tracks) << c.name;
    }
}

// A 34-byte disc information answer whose length field, 32, counts the bytes after itself.
TEST(DiscInfoDigest, FieldsAndRefusals) {
    Bytes b(34, 0);
    PutBe16(b.data(), 32);
    // 0x10 | 0x0C | 0x01 = 0x1D: bit 4 is erasable, bits 2-3 are the last session state (3), and
    // bits 0-1 are the disc status (1).
    b[2] = 0x10 | 3 << 2 | 1;   // erasable, last session complete, disc appendable
    b[3] = 1;
    // Byte 4 is read as the session count and byte 5 as the first track of the last session.
    b[4] = 2;
    b[5] = 3;
    b[6] = 3;
    // Only the low two bits of 0x23 reach bgFormatStatus, giving 3.
    b[7] = 0x23;
    // Bytes 21-23 hold the last possible lead-out as minute, second and frame.
    b[21] = 79;
    b[22] = 59;
    b[23] = 74;
    CDC_DISC_INFO info;
    ASSERT_TRUE(ParseDiscInfo(b, info));
    EXPECT_EQ(info.discStatus, 1);
    EXPECT_EQ(info.lastSessionState, 3);
    EXPECT_EQ(info.erasable, 1);
    EXPECT_EQ(info.sessions, 2);
    EXPECT_EQ(info.firstTrackLastSession, 3);
    EXPECT_EQ(info.bgFormatStatus, 3);
    EXPECT_EQ(info.leadOutM, 79);
    EXPECT_EQ(info.leadOutF, 74);

    Bytes zeroLength = b;
    PutBe16(zeroLength.data(), 0);
    EXPECT_FALSE(ParseDiscInfo(zeroLength, info)) << "length 0";
    // Twenty bytes end before byte 21, so the lead-out bytes are absent.
    Bytes cut(b.begin(), b.begin() + 20);
    EXPECT_FALSE(ParseDiscInfo(cut, info)) << "lead-out not returned";
    Bytes claimsLess = b;
    // Length 10 reaches only byte 11. The lead-out at bytes 21-23 lies outside what the drive says
    // it sent, even though those bytes are in the buffer.
    PutBe16(claimsLess.data(), 10);
    EXPECT_FALSE(ParseDiscInfo(claimsLess, info)) << "length field covers no lead-out";
    EXPECT_FALSE(ParseDiscInfo(Bytes{}, info));
}

// Builds a MODE SENSE(10)-style answer: an 8-byte header with the length at bytes 0-1 and the
// block descriptor length at bytes 6-7, that many zero bytes, then page 0x2A.
Bytes CapabilitiesAnswer(uint16_t blockDescriptorBytes, std::vector<uint16_t> speeds, bool legacy = false) {
    // The full page is 32 bytes plus 4 per write speed. The legacy page is 22 bytes and ends
    // before the speed count at offset 30, so it carries no speed list. For example, two speeds
    // with 8 descriptor bytes give 8 + 8 + 40 = 56 bytes and a length of 54.
    size_t pageBytes = legacy ? 22 : 32 + 4 * speeds.size();
    Bytes b(8 + blockDescriptorBytes + pageBytes, 0);
    PutBe16(&b[0], static_cast<uint16_t>(b.size() - 2));
    PutBe16(&b[6], blockDescriptorBytes);
    uint8_t* p = &b[8 + blockDescriptorBytes];
    p[0] = 0x2A;
    p[1] = static_cast<uint8_t>(pageBytes - 2);
    // Bytes 2, 3 and 6 of the page hold the read, write and lock bit fields that the checks below
    // expect to be set.
    p[2] = 0x3F;
    p[3] = 0x37;
    p[6] = 0x03;
    PutBe16(p + 8, 7056);
    PutBe16(p + 12, 2048);
    PutBe16(p + 14, 1234);
    PutBe16(p + 18, 5645);
    PutBe16(p + 20, 4234);
    if (!legacy) {
        PutBe16(p + 30, static_cast<uint16_t>(speeds.size()));
        for (size_t i = 0; i < speeds.size(); ++i) {
            // Each speed descriptor is 4 bytes: byte 1 is the rotation control, alternating 0 and
            // 1, and bytes 2-3 are the speed.
            p[32 + 4 * i + 1] = static_cast<uint8_t>(i & 1);
            PutBe16(p + 32 + 4 * i + 2, speeds[i]);
        }
    }
    return b;
}

TEST(CapabilitiesDigest, PageFieldsSpeedsAndTheShortForm) {
    CDC_CAPABILITIES caps;
    std::vector<CDC_WRITE_SPEED_DESC> speeds;
    // With the flag true the DVD bits come through, and the speed list is read from offset 32 of
    // the page.
    ASSERT_TRUE(ParseCapabilities(CapabilitiesAnswer(8, {7056, 2822}), true, caps, &speeds));
    EXPECT_EQ(caps.readCdr, 1);
    EXPECT_EQ(caps.readDvdRam, 1);
    EXPECT_EQ(caps.writeCdr, 1);
    EXPECT_EQ(caps.writeCdrw, 1);
    EXPECT_EQ(caps.testWrite, 1);
    EXPECT_EQ(caps.writeDvdR, 1);
    EXPECT_EQ(caps.writeDvdRam, 1);
    EXPECT_EQ(caps.lockSupported, 1);
    EXPECT_EQ(caps.lockState, 1);
    EXPECT_EQ(caps.maxReadSpeed, 7056);
    EXPECT_EQ(caps.bufferSize, 2048);
    EXPECT_EQ(caps.currentReadSpeed, 1234);
    EXPECT_EQ(caps.maxWriteSpeed, 5645);
    EXPECT_EQ(caps.currentWriteSpeed, 4234);
    ASSERT_EQ(speeds.size(), 2u);
    EXPECT_EQ(speeds[0].speed, 7056);
    EXPECT_EQ(speeds[1].speed, 2822);
    EXPECT_EQ(speeds[1].rotationControl, 1);

    CDC_CAPABILITIES shortForm;
    // Same page bits, but with the flag false and no speed vector: the DVD fields read 0 while
    // writeCdr still reads 1.
    ASSERT_TRUE(ParseCapabilities(CapabilitiesAnswer(0, {}), false, shortForm, nullptr));
    EXPECT_EQ(shortForm.readDvdRom, 0);
    EXPECT_EQ(shortForm.writeDvdRam, 0);
    EXPECT_EQ(shortForm.writeCdr, 1);

    // speeds still holds two entries from the first call, so an empty result shows the parser
    // clears the vector rather than appending to it.
    ASSERT_TRUE(ParseCapabilities(CapabilitiesAnswer(0, {}, true), true, caps, &speeds));
    EXPECT_TRUE(speeds.empty());
}

TEST(CapabilitiesDigest, HostilePages) {
    CDC_CAPABILITIES caps;
    std::vector<CDC_WRITE_SPEED_DESC> speeds;
    Bytes pastEnd = CapabilitiesAnswer(0, {7056});
    // No block descriptors are really present, so a claimed length of 0xFFF0 would put the page
    // far past the 8 + 36 bytes returned.
    PutBe16(&pastEnd[6], 0xFFF0);   // block descriptors "longer" than the answer
    EXPECT_FALSE(ParseCapabilities(pastEnd, true, caps, &speeds));
    Bytes otherPage = CapabilitiesAnswer(0, {});
    // With no block descriptors, offset 8 is the page code, and 0x05 is not the capabilities page
    // 0x2A.
    otherPage[8] = 0x05;
    EXPECT_FALSE(ParseCapabilities(otherPage, true, caps, &speeds));
    Bytes manySpeeds = CapabilitiesAnswer(0, {7056, 5645});
    // Offset 8 + 30 is the speed count inside the page.
    PutBe16(&manySpeeds[8 + 30], 0xFFFF);   // 65535 descriptors claimed, 2 present
    ASSERT_TRUE(ParseCapabilities(manySpeeds, true, caps, &speeds));
    EXPECT_EQ(speeds.size(), 2u);
    Bytes truncated = CapabilitiesAnswer(0, {});
    // Twenty bytes keep only the first 12 bytes of the page, which cuts off the speed fields at
    // page offsets 12-21.
    truncated.resize(8 + 12);
    EXPECT_FALSE(ParseCapabilities(truncated, true, caps, &speeds));
    // Five bytes do not even hold the 8-byte header.
    EXPECT_FALSE(ParseCapabilities(Bytes(5, 0), true, caps, &speeds));
}

// Builds a GET CONFIGURATION answer: a 4-byte length counting the bytes after itself, the current
// profile at bytes 6-7, then the profile-list feature, whose byte 11 gives 4 bytes per profile
// descriptor.
Bytes Configuration(uint16_t current, const std::vector<uint16_t>& profiles) {
    Bytes b(12, 0);
    PutBe16(&b[6], current);
    b[10] = 3;
    b[11] = static_cast<uint8_t>(4 * profiles.size());
    for (uint16_t p : profiles) {
        // Each descriptor holds the profile big-endian and sets byte 2 to 1 only for the current
        // profile.
        uint8_t d[4] = {static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p), static_cast<uint8_t>(p == current), 0};
        b.insert(b.end(), d, d + 4);
    }
    // Four profiles give 12 + 16 = 28 bytes and a length of 24.
    PutBe32(b.data(), static_cast<uint32_t>(b.size() - 4));
    return b;
}

TEST(ConfigurationDigest, ProfilesAndHostileCounts) {
    uint16_t current = 0;
    std::vector<CDC_DEVICE_PROFILE> list;
    ASSERT_TRUE(ParseConfiguration(Configuration(0x1A, {0x1A, 0x0A, 0x09, 0x08}), current, list));
    EXPECT_EQ(current, 0x1A);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].current, 1);
    EXPECT_EQ(list[3].profile, 0x08);
    EXPECT_EQ(list[3].current, 0);

    Bytes huge = Configuration(0x09, {0x09, 0x08});
    // 0xFC / 4 = 63 descriptors claimed while only 2 are present. The parser stops at the end of
    // the buffer and returns the two.
    huge[11] = 0xFC;                       // 63 descriptors claimed
    PutBe32(huge.data(), 0x7FFFFFF0);      // and a data length of 2 GB
    ASSERT_TRUE(ParseConfiguration(huge, current, list));
    EXPECT_EQ(list.size(), 2u);
    Bytes empty = Configuration(0x09, {0x09});
    // A length of 0 describes no feature at all, which fails even though the bytes are there.
    PutBe32(empty.data(), 0);
    EXPECT_FALSE(ParseConfiguration(empty, current, list));
    Bytes otherFeature = Configuration(0x09, {0x09});
    otherFeature[9] = 0x01;                // starts with the Core feature, no profile list
    EXPECT_FALSE(ParseConfiguration(otherFeature, current, list));
    // Eight bytes are a header with no feature descriptor.
    EXPECT_FALSE(ParseConfiguration(Bytes(8, 1), current, list));
}

TEST(FormatCapacityDigest, DescriptorsAndHostileLengths) {
    // Bytes 0-3 give a list length of 16, so two 8-byte descriptors follow. The first has blocks
    // 0x00230540 = 2295104, type 1 in byte 8, and parameter 0x000800 = 2048. The second has byte
    // 16 = 0x98, whose top six bits, 0x98 >> 2 = 0x26, are the format type.
    Bytes b = {0, 0, 0, 16, 0, 0x23, 0x05, 0x40, 0x01, 0, 0x08, 0, 0, 0x23, 0x05, 0x40, 0x98, 0, 0, 0};
    std::vector<CDC_FORMAT_CAPACITY_DESCRIPTOR> list;
    ASSERT_TRUE(ParseFormatCapacities(b, list));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].blocks, 2295104u);
    EXPECT_EQ(list[0].descriptorType, 1);
    EXPECT_EQ(list[0].parameter, 2048u);
    EXPECT_EQ(list[1].formatType, 0x26);
    Bytes claims = b;
    // 0xF8 = 248 bytes, or 31 descriptors of 8, but only two are present and only two are kept.
    claims[3] = 0xF8;   // 31 descriptors claimed
    ASSERT_TRUE(ParseFormatCapacities(claims, list));
    EXPECT_EQ(list.size(), 2u);
    Bytes tooShort = b;
    // Seven bytes are less than one descriptor.
    tooShort[3] = 7;
    EXPECT_FALSE(ParseFormatCapacities(tooShort, list));
    // The header claims 8 bytes but only 2 follow.
    EXPECT_FALSE(ParseFormatCapacities(Bytes{0, 0, 0, 8, 1, 2}, list));
}

TEST(PerformanceDigest, FirstDescriptorOrFailure) {
    // A performance answer: a 4-byte length, 4 more header bytes, then one 16-byte descriptor with
    // the flags at byte 8, the end LBA at 12, the read speed at 16 and the write speed at 20.
    Bytes b(8 + 16, 0);
    PutBe32(b.data(), 20);
    b[8] = 0x10;
    PutBe32(&b[12], 2295103);
    PutBe32(&b[16], 11080);
    PutBe32(&b[20], 5540);
    CDC_WRITE_PERFORMANCE perf;
    ASSERT_TRUE(ParsePerformance(b, perf));
    EXPECT_EQ(perf.flags, 0x10);
    EXPECT_EQ(perf.endLba, 2295103u);
    EXPECT_EQ(perf.readSpeed, 11080u);
    EXPECT_EQ(perf.writeSpeed, 5540u);
    Bytes small = b;
    // Length 19 is one byte short of the 4 + 16 bytes that the header and a whole descriptor need.
    PutBe32(small.data(), 19);
    EXPECT_FALSE(ParsePerformance(small, perf));
    Bytes cut = b;
    // The length claims 1000 bytes while only 20 remain, which cuts the descriptor off before the
    // write speed.
    PutBe32(cut.data(), 1000);
    cut.resize(20);
    EXPECT_FALSE(ParsePerformance(cut, perf));
}

}  // namespace
}  // namespace quarn
