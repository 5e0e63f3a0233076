// The four format conversions: layouts, addresses, cue sheets, statuses, cancel, refusing to
// overwrite the source, and round trips through independent tools (bchunk, chdman).
#include "convert/format_convert.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include "engine/bin_file.h"
#include "engine/container_fixture.h"
#include "platform/fs.h"
#include "support/sector_check.h"
#include "support/test_util.h"
#include "support/xfs_mount.h"

namespace quarn {
namespace {

using test::AsString;
using test::LayOut;
using test::MakeLogicalImage;

using Worker = ConvertResult (*)(const std::string&, const std::string&, const ConvertProgress&,
                                 const std::atomic<bool>*);
// Tests the four converters between plain ISO images and raw 2352-byte BIN sectors by calling them
// directly. The checks cover exact sizes, sector addresses, payload bytes, cue sheet text and
// status codes, and bchunk, chdman and an XFS mount read the results back. Each converter is a
// Worker: it takes a source, a destination, an optional progress callback of (minimum, maximum,
// position) and an optional cancel flag. kConversions lists all four with their output and input
// formats, so the cancel and source-protection tests run every converter the same way.
struct Conversion {
    const char* name;
    Worker run;
    bool toBin;     // writes raw sectors and a cue sheet
    bool fromBin;   // reads a BIN source
};
// toBin sets the full-size bound in the cancel test (2352 or 2048 bytes per sector); fromBin
// chooses which source WriteSource writes.
const Conversion kConversions[] = {
    {"iso2bin", ConvertIsoToBin, true, false},
    {"bin2iso", ConvertBinToIso, false, true},
    {"any2iso", ConvertAnyToIso, false, false},
    {"any2bin", ConvertAnyToBin, true, false},
};

// A valid source for each conversion: a plain ISO, or a Mode 1 BIN of the same image.
std::string WriteSource(const test::TempDir& dir, const Conversion& c, uint32_t sectors) {
    auto img = MakeLogicalImage(sectors);
    std::string path = dir / (c.fromBin ? "src.bin" : "src.iso");
    // A BIN source uses a 2352-byte stride with data at offset 16, the Mode 1 position, so it
    // holds the same sectors as the ISO.
    test::WriteFile(path, AsString(c.fromBin ? LayOut(img, 2352, 16) : img));
    return path;
}

// Cuts the 2048 payload bytes of one logical sector from the image, the reference each converted
// sector is compared with.
std::string Data(const std::vector<uint8_t>& img, uint32_t sector) { return AsString(img).substr(sector * 2048, 2048); }

TEST(IsoToBin, EighteenSectorsGiveA42336ByteBinWithAddressesFrom000200) {
    test::TempDir dir;
    auto img = MakeLogicalImage(18);
    test::WriteFile(dir / "a.iso", AsString(img));
    std::vector<int64_t> positions;
    int64_t maximum = -1;
    // The callback keeps every position and the last maximum, so the gauge can be checked after
    // the call returns.
    auto r = ConvertIsoToBin(dir / "a.iso", dir / "a.bin", [&](int64_t min, int64_t max, int64_t pos) {
        EXPECT_EQ(min, 0);
        maximum = max;
        positions.push_back(pos);
    });
    ASSERT_TRUE(r.ok()) << r.status;
    std::string bin = test::ReadFile(dir / "a.bin");
    // 18 sectors × 2352 bytes = 42336: each 2048-byte sector becomes exactly one raw sector.
    ASSERT_EQ(bin.size(), 42336u);
    EXPECT_TRUE(test::CheckBinFile(dir / "a.bin", 1));  // addresses 00:02:00 ... 00:02:17, EDC, P, Q
    // Bytes 12–14, after the 12-byte sync, are minute, second and frame in BCD. Sector 0 sits 150
    // frames (2 s × 75) in, so it reads 00:02:00, and sector 17 is frame 167, i.e. 00:02:17.
    EXPECT_EQ(bin.substr(12, 3), std::string("\x00\x02\x00", 3));
    EXPECT_EQ(bin.substr(17 * 2352 + 12, 3), std::string("\x00\x02\x17", 3));
    // Every sector's data starts at offset 16, after the sync and the 4-byte header.
    for (uint32_t s = 0; s < 18; ++s) EXPECT_EQ(bin.substr(s * 2352 + 16, 2048), Data(img, s)) << "sector " << s;
    // The gauge runs from 0 to the sector count, never backwards.
    EXPECT_EQ(maximum, 18);
    ASSERT_FALSE(positions.empty());
    EXPECT_EQ(positions.back(), 18);
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    // The cue sheet beside it.
    EXPECT_EQ(test::ReadFile(dir / "a.cue"),
              "FILE \"" + (dir / "a.bin") + "\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n");
}

TEST(IsoToBin, Sector75IsAt000300) {
    test::TempDir dir;
    test::WriteFile(dir / "a.iso", AsString(MakeLogicalImage(200)));
    ASSERT_TRUE(ConvertIsoToBin(dir / "a.iso", dir / "a.bin").ok());
    std::string bin = test::ReadFile(dir / "a.bin");
    // Sector 75 is frame 150 + 75 = 225 = 3 s 0 f, so its address is 00:03:00; the fourth header
    // byte, 01, is the mode.
    EXPECT_EQ(bin.substr(75 * 2352 + 12, 4), std::string("\x00\x03\x00\x01", 4));
    EXPECT_TRUE(test::CheckBinFile(dir / "a.bin", 1));
}

TEST(IsoToBin, SourcesThatAreNoPlainIsoGiveStatus4AndWriteNothing) {
    test::TempDir dir;
    auto img = AsString(MakeLogicalImage(18));
    struct Case {
        const char* name;
        std::string content;
    };
    std::string noDescriptor = img;
    // Byte 32768 is the type byte of the descriptor in sector 16; the value 2 leaves no primary
    // (type 1) descriptor there.
    noDescriptor[32768] = 2;
    // All four cases must give kTooSmall with the same message, even those that are large enough;
    // exactly 32768 bytes is only the 16 system-area sectors. None may create the BIN or the cue
    // sheet.
    const Case cases[] = {{"exactly 32768 bytes", img.substr(0, 32768)},
                          {"not a multiple of 2048", img + "x"},
                          {"no primary descriptor at 32768", noDescriptor},
                          {"empty", ""}};
    for (const auto& k : cases) {
        test::WriteFile(dir / "s.iso", k.content);
        auto r = ConvertIsoToBin(dir / "s.iso", dir / "d.bin");
        EXPECT_EQ(r.status, kTooSmall) << k.name;
        EXPECT_EQ(StatusMessage(r.status), "The ISO file size must be large 32K");
        EXPECT_FALSE(PathExists(dir / "d.bin")) << k.name;
        EXPECT_FALSE(PathExists(dir / "d.cue")) << k.name;
    }
}

TEST(CueSheet, NameRule) {
    // The text after the last dot of the file name, in any case, becomes "cue". A file name
    // without a dot gets "cue" appended with no dot, and a dot in a folder name such as "dir.d"
    // does not count.
    const std::pair<const char*, const char*> cases[] = {
        {"a.bin", "a.cue"},         {"/x/y/a.BIN", "/x/y/a.cue"},     {"a.b.bin", "a.b.cue"},
        {"out/image", "out/imagecue"}, {"image", "imagecue"},         {"image.", "image.cue"},
        {"dir.d/image", "dir.d/imagecue"}, {"./x", "./xcue"},
    };
    for (const auto& [bin, cue] : cases) EXPECT_EQ(CueSheetPath(bin), cue) << bin;
}

TEST(CueSheet, DestinationWithoutADotGetsCueAppended) {
    test::TempDir dir;
    ASSERT_TRUE(MakeDirectory(dir / "out"));
    test::WriteFile(dir / "a.iso", AsString(MakeLogicalImage(20)));
    // The BIN keeps its dot-less name exactly, the cue sheet becomes "imagecue", and the FILE line
    // holds the BIN's full path.
    ASSERT_TRUE(ConvertIsoToBin(dir / "a.iso", dir / "out/image").ok());
    EXPECT_TRUE(PathExists(dir / "out/image"));
    EXPECT_EQ(test::ReadFile(dir / "out/imagecue"),
              "FILE \"" + (dir / "out/image") + "\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n");
}

TEST(BinToIso, Mode2Form1BinIsCopiedFromByte24) {
    test::TempDir dir;
    auto img = MakeLogicalImage(30);
    {
        // A real Mode 2 Form 1 file with complete sectors, written by the BIN container.
        QuarnBINFile bin;
        ASSERT_TRUE(bin.Create(dir / "m2.bin"));
        // Seeking to byte 32768 and writing 14 sectors fills only logical sectors 16–29; the first
        // 16 are never written.
        ASSERT_TRUE(bin.Seek(32768, 0));
        ASSERT_EQ(bin.Write(img.data() + 32768, 14 * 2048), 14 * 2048);
        ASSERT_TRUE(bin.Close());
    }
    // The input passes the Mode 2 check (argument 2) before conversion, so a failure below is the
    // converter's.
    ASSERT_TRUE(test::CheckBinFile(dir / "m2.bin", 2));
    auto r = ConvertBinToIso(dir / "m2.bin", dir / "m2.iso");
    ASSERT_TRUE(r.ok()) << r.status;
    EXPECT_FALSE(r.truncatedSource);
    std::string iso = test::ReadFile(dir / "m2.iso");
    // 30 sectors: the 16 unwritten ones come back as zeros, and sectors 16–29 equal the image only
    // if each sector's data is taken from byte 24, after the Mode 2 subheader.
    ASSERT_EQ(iso.size(), 30u * 2048);
    EXPECT_EQ(iso.substr(0, 32768), std::string(32768, '\0'));
    EXPECT_EQ(iso.substr(32768), AsString(img).substr(32768));
}

TEST(BinToIso, DescriptorRules) {
    test::TempDir dir;
    auto img = MakeLogicalImage(20);
    // "CD001" preceded by something other than 1: status 26 ("Unknown Error").
    auto bad = LayOut(img, 2352, 16);
    // In the Mode 1 layout sector 16 starts at 16 × 2352 = 37632 and its data at 37648, the type
    // byte just before "CD001"; 3 takes the place of the primary type 1.
    bad[37648] = 3;
    test::WriteFile(dir / "bad.bin", AsString(bad));
    auto r = ConvertBinToIso(dir / "bad.bin", dir / "bad.iso");
    EXPECT_EQ(r.status, kConvertNoDescriptor);
    EXPECT_EQ(StatusMessage(r.status), "Unknown Error");
    // No "CD001" at all: 26, nothing written.
    test::WriteFile(dir / "none.bin", std::string(100000, 'q'));
    EXPECT_EQ(ConvertBinToIso(dir / "none.bin", dir / "none.iso").status, kConvertNoDescriptor);
    EXPECT_FALSE(PathExists(dir / "none.iso"));
}

TEST(BinToIso, TruncatedBinConvertsItsWholeSectorsAndSaysSo) {
    test::TempDir dir;
    auto img = MakeLogicalImage(24);
    auto bin = LayOut(img, 2352, 16);
    struct Case {
        size_t cut;
        bool dropped;
        uint32_t sectorsOut;
    };
    // Cut inside the last sector's EDC/ECC (its data is whole) or inside its data.
    const Case cases[] = {{100, false, 24}, {2352 - 16 - 1000, true, 23}};
    for (const auto& k : cases) {
        test::WriteFile(dir / "t.bin", AsString(bin).substr(0, bin.size() - k.cut));
        auto r = ConvertBinToIso(dir / "t.bin", dir / "t.iso");
        ASSERT_TRUE(r.ok()) << r.status;
        EXPECT_TRUE(r.truncatedSource);
        EXPECT_EQ(r.lastSectorDropped, k.dropped);
        std::string iso = test::ReadFile(dir / "t.iso");
        ASSERT_EQ(iso.size(), k.sectorsOut * 2048u);
        // The comparison runs from sector 16 to the output's length, so in the dropped case it
        // covers sectors 16–22.
        EXPECT_EQ(iso.substr(32768), AsString(img).substr(32768, iso.size() - 32768));
    }
}

TEST(AnyToIso, HeaderedAndStridedImagesGiveThePlainImageTheEngineReads) {
    test::TempDir dir;
    auto img = MakeLogicalImage(40);
    auto expect = AsString(img);
    std::fill(expect.begin(), expect.begin() + 32768, '\0');  // containers hide the system area
    struct Case {
        const char* file;
        std::vector<uint8_t> content;
    };
    // The 300- and 307200-byte cases put a header before the sectors; the others vary the raw
    // stride and where each sector's data starts.
    const Case cases[] = {
        {"headered.iso", LayOut(img, 2048, 0, 300)},  {"mode1.bin", LayOut(img, 2352, 16)},
        {"mode2.bin", LayOut(img, 2352, 24)},         {"stride2336.img", LayOut(img, 2336, 8)},
        {"headered.nrg", LayOut(img, 2048, 0, 307200)},
    };
    for (const auto& k : cases) {
        test::WriteFile(dir / k.file, AsString(k.content));
        auto r = ConvertAnyToIso(dir / k.file, dir / "out.iso");
        ASSERT_TRUE(r.ok()) << k.file << ": " << r.status;
        // Every layout must yield the same 40-sector image, byte for byte, with its 16 system-area
        // sectors zeroed.
        EXPECT_EQ(test::ReadFile(dir / "out.iso"), expect) << k.file;
    }
    // A plain ISO keeps its system area (the ISO container reads it as it is).
    test::WriteFile(dir / "plain.iso", AsString(img));
    ASSERT_TRUE(ConvertAnyToIso(dir / "plain.iso", dir / "out.iso").ok());
    EXPECT_EQ(test::ReadFile(dir / "out.iso"), AsString(img));
}

TEST(AnyToIso, RaggedEndIsZeroFilledToAWholeSector) {
    test::TempDir dir;
    auto file = LayOut(MakeLogicalImage(20), 2048, 0, 300);
    // Removing 1000 bytes cuts into the last sector; the output still has 20 whole sectors, the
    // last 1000 bytes zero.
    file.resize(file.size() - 1000);
    test::WriteFile(dir / "r.iso", AsString(file));
    ASSERT_TRUE(ConvertAnyToIso(dir / "r.iso", dir / "out.iso").ok());
    std::string out = test::ReadFile(dir / "out.iso");
    ASSERT_EQ(out.size(), 20u * 2048);
    EXPECT_EQ(out.substr(20 * 2048 - 1000), std::string(1000, '\0'));
}

// A plain ISO's sectors and those behind a header are copied inside the kernel; the bytes are
// those the ordinary copy writes (QUARN_KERNEL_COPY=0), the system area behind a header zero
// and a ragged end zero-filled either way.
TEST(AnyToIso, KernelAndPlainCopiesGiveTheSameImage) {
    test::TempDir dir;
    auto img = MakeLogicalImage(700);
    struct Case {
        const char* file;
        std::vector<uint8_t> content;
    };
    // A 4096-byte header plus a ragged end 777 bytes short: both copy paths must zero-fill the
    // last sector behind the header.
    auto ragged = LayOut(img, 2048, 0, 4096);
    ragged.resize(ragged.size() - 777);
    const Case cases[] = {
        {"plain.iso", img},
        {"header4096.iso", LayOut(img, 2048, 0, 4096)},
        {"header300.iso", LayOut(img, 2048, 0, 300)},
        {"ragged.iso", ragged},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.file);
        test::WriteFile(dir / k.file, AsString(k.content));
        std::vector<int64_t> positions[2];
        std::string out[2];
        for (int plain = 0; plain < 2; ++plain) {
            // plain == 1 forces the ordinary copy through QUARN_KERNEL_COPY=0; plain == 0 leaves
            // it unset. It is unset before the ASSERT, so a failing case cannot leave it set for
            // later tests.
            if (plain) ::setenv("QUARN_KERNEL_COPY", "0", 1);
            auto r = ConvertAnyToIso(dir / k.file, dir / "out.iso",
                                     [&](int64_t, int64_t, int64_t pos) { positions[plain].push_back(pos); });
            ::unsetenv("QUARN_KERNEL_COPY");
            ASSERT_TRUE(r.ok()) << r.status;
            out[plain] = test::ReadFile(dir / "out.iso");
        }
        EXPECT_TRUE(out[0] == out[1]) << "in-kernel and ordinary copies differ";
        // Progress must match too: both paths report the same positions in the same steps.
        EXPECT_EQ(positions[0], positions[1]) << "progress differs";
        // 700 sectors in every case, the ragged one included, because its end is padded to a whole
        // sector.
        EXPECT_EQ(out[0].size(), 700u * 2048);
    }
}

// On a file system that shares blocks, the plain ISO shares them with its source (behind a
// header of 4096 bytes, the sectors stay 4 KiB-aligned); a source changed afterwards leaves the
// converted image as it was.
TEST(AnyToIso, OnXfsWithReflinkTheImageSharesItsSourcesBlocks) {
    test::XfsMount fs;
    QUARN_REQUIRE_XFS(fs);
    auto img = MakeLogicalImage(4096);  // 8 MiB
    auto expect = AsString(img);
    std::fill(expect.begin(), expect.begin() + 32768, '\0');
    test::WriteFile(fs / "src.iso", AsString(LayOut(img, 2048, 0, 4096)));
    // Space used before and after: a copy would add the full 8 MiB, shared blocks far less than a
    // tenth of it.
    const uint64_t before = fs.Used();
    ASSERT_TRUE(ConvertAnyToIso(fs / "src.iso", fs / "out.iso").ok());
    const int64_t grown = int64_t(fs.Used()) - int64_t(before);
    EXPECT_LT(grown, int64_t(expect.size() / 10)) << "the conversion took " << grown << " bytes";
    EXPECT_TRUE(test::HasSharedExtents(fs / "out.iso"));
    EXPECT_TRUE(test::ReadFile(fs / "out.iso") == expect);
    // 8192 bytes written into the source at 100 × 4096 = 409600, without truncating it: shared
    // blocks must be copied on write, so out.iso keeps its converted bytes.
    test::WriteFile(fs / "patch", std::string(8192, 'P'));
    ASSERT_EQ(test::Shell("dd if='" + fs / "patch" + "' of='" + fs / "src.iso" +
                          "' bs=4096 seek=100 conv=notrunc status=none").exitCode, 0);
    EXPECT_TRUE(test::ReadFile(fs / "out.iso") == expect) << "a change of the source reached the converted image";
}

TEST(AnyToBin, GivesValidMode1SectorsAndACueSheet) {
    test::TempDir dir;
    auto img = MakeLogicalImage(40);
    // The source has a 2336-byte stride with data at offset 8; the output must be 2352-byte Mode 1
    // sectors with data at 16 and header, EDC and parity that CheckBinFile accepts.
    test::WriteFile(dir / "s.img", AsString(LayOut(img, 2336, 8)));
    ASSERT_TRUE(ConvertAnyToBin(dir / "s.img", dir / "s.bin").ok());
    EXPECT_TRUE(test::CheckBinFile(dir / "s.bin", 1));
    std::string bin = test::ReadFile(dir / "s.bin");
    ASSERT_EQ(bin.size(), 40u * 2352);
    // Checked only from sector 16 on, since the system area of this kind of source is not carried
    // over (as in AnyToIso above).
    for (uint32_t s = 16; s < 40; ++s) EXPECT_EQ(bin.substr(s * 2352 + 16, 2048), Data(img, s));
    EXPECT_TRUE(PathExists(dir / "s.cue"));
}

TEST(RoundTrip, IsoToBinToIsoKeepsEverySectorFrom16On) {
    test::TempDir dir;
    auto img = MakeLogicalImage(300);  // system area 0xEE: not carried by BIN to ISO
    test::WriteFile(dir / "a.iso", AsString(img));
    ASSERT_TRUE(ConvertIsoToBin(dir / "a.iso", dir / "a.bin").ok());
    ASSERT_TRUE(ConvertBinToIso(dir / "a.bin", dir / "b.iso").ok());
    std::string back = test::ReadFile(dir / "b.iso");
    ASSERT_EQ(back.size(), img.size());
    // BIN to ISO does not restore sectors 0–15, so they come back as zeros while the length and
    // all later sectors match.
    EXPECT_EQ(back.substr(0, 32768), std::string(32768, '\0'));
    EXPECT_EQ(back.substr(32768), AsString(img).substr(32768));
}

TEST(RoundTrip, BchunkTurnsOurBinAndCueIntoTheSameIso) {
    test::TempDir dir;
    test::WriteFile(dir / "f.txt", std::string(300000, 'f'));
    // xorriso writes the ISO, so the round trip does not depend on this project's image writer.
    auto mk = test::Run({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-R", "-o", dir / "x.iso", dir / "f.txt"});
    ASSERT_EQ(mk.exitCode, 0) << mk.output;
    ASSERT_TRUE(ConvertIsoToBin(dir / "x.iso", dir / "x.bin").ok());
    EXPECT_TRUE(test::CheckBinFile(dir / "x.bin", 1));
    // bchunk reads our BIN through our cue sheet and writes track 01 as "bc01.iso"; equality with
    // x.iso shows that both the cue sheet and the sector layout agree with another reader.
    auto r = test::Run({"bchunk", dir / "x.bin", dir / "x.cue", dir / "bc"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(test::ReadFile(dir / "bc01.iso"), test::ReadFile(dir / "x.iso"));
}

TEST(RoundTrip, ChdmanRecognisesOurErrorCorrectionCodes) {
    // chdman stores a Mode 1 sector without its P/Q parity when that parity checks; sectors of
    // random data whose parity is wrong keep 276 incompressible bytes each. Our BIN must come
    // out far smaller than the same BIN with one parity byte per sector flipped.
    test::TempDir dir;
    const uint32_t sectors = 400;
    std::mt19937 rng(5);
    std::string iso = AsString(MakeLogicalImage(sectors));
    // Random bytes from sector 18 on leave sectors 0–17 as built, so the image still converts as
    // an ISO; the fixed seed makes the sizes repeatable.
    for (size_t i = 18 * 2048; i < iso.size(); ++i) iso[i] = static_cast<char>(rng());
    test::WriteFile(dir / "r.iso", iso);
    ASSERT_TRUE(ConvertIsoToBin(dir / "r.iso", dir / "good.bin").ok());
    std::string bad = test::ReadFile(dir / "good.bin");
    // Byte 2300 lies in the Q parity of a Mode 1 sector (bytes 2248–2351), so one flipped bit
    // makes the parity check fail in every sector.
    for (uint32_t s = 0; s < sectors; ++s) bad[s * 2352 + 2300] ^= 1;
    test::WriteFile(dir / "bad.bin", bad);
    uint64_t size[2] = {};
    int i = 0;
    for (const char* name : {"good", "bad"}) {
        // chdman looks for the BIN beside the cue sheet: name it without its folder.
        test::WriteFile(dir / name + std::string(".cue"), CueSheetText(name + std::string(".bin")));
        auto r = test::Run({"chdman", "createcd", "-c", "cdzl", "-i", dir / name + std::string(".cue"), "-o",
                            dir / name + std::string(".chd")});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        FileInfo info;
        ASSERT_TRUE(GetFileInfo(dir / name + std::string(".chd"), info));
        size[i++] = info.size;
    }
    // 250 bytes per sector is under the 276 parity bytes a failed check keeps, which leaves room
    // for compression overhead.
    EXPECT_GT(size[1], size[0] + 250u * sectors) << "good " << size[0] << ", bad " << size[1];
}

TEST(Cancel, LeavesThePartialDestinationAndNoCueSheet) {
    for (const auto& c : kConversions) {
        test::TempDir dir;
        std::string src = WriteSource(dir, c, 1000);
        std::atomic<bool> cancel{false};
        int64_t seen = 0;
        // Raising the flag from inside the callback at position 300 of 1000 must stop the run
        // before the last position is reported.
        auto r = c.run(src, dir / "out.img", [&](int64_t, int64_t, int64_t pos) {
            seen = pos;
            if (pos >= 300) cancel = true;
        }, &cancel);
        EXPECT_TRUE(r.cancelled) << c.name;
        EXPECT_FALSE(r.ok()) << c.name;
        EXPECT_LT(seen, 1000) << c.name;
        // The partial output is kept: more than zero bytes and fewer than a full 1000-sector image
        // of its format, with no cue sheet beside it.
        ASSERT_TRUE(PathExists(dir / "out.img")) << c.name;
        FileInfo info;
        ASSERT_TRUE(GetFileInfo(dir / "out.img", info));
        EXPECT_GT(info.size, 0u) << c.name;
        EXPECT_LT(info.size, (c.toBin ? 2352u : 2048u) * 1000) << c.name;
        EXPECT_FALSE(PathExists(dir / "out.cue")) << c.name;
    }
}

TEST(SourceProtection, DestinationThatIsTheSourceIsRefusedBeforeWriting) {
    for (const auto& c : kConversions) {
        test::TempDir dir;
        std::string src = WriteSource(dir, c, 30);
        const std::string before = test::ReadFile(src);
        ASSERT_EQ(::link(src.c_str(), (dir / "hard").c_str()), 0);
        ASSERT_EQ(::symlink(src.c_str(), (dir / "soft").c_str()), 0);
        // Four names for the source: the path itself, a hard link, a symbolic link and a path
        // through "./". Each must be refused with kNotImage and leave the source's bytes
        // unchanged.
        for (std::string dest : {src, dir / "hard", dir / "soft", dir / "./" + std::string(c.fromBin ? "src.bin" : "src.iso")}) {
            auto r = c.run(src, dest, {}, nullptr);
            EXPECT_EQ(r.status, kNotImage) << c.name << " -> " << dest;
            EXPECT_EQ(test::ReadFile(src), before) << c.name << " -> " << dest;
        }
        // No cue sheet either: "src.cue" would come from the source's own name, and "hardcue" from
        // the dot-less hard link name.
        EXPECT_FALSE(PathExists(dir / "src.cue")) << c.name;
        EXPECT_FALSE(PathExists(dir / "hardcue")) << c.name;
    }
}

TEST(SourceProtection, CueSheetMayNotOverwriteTheSourceOrTheBin) {
    test::TempDir dir;
    auto iso = AsString(MakeLogicalImage(20));
    test::WriteFile(dir / "disc.cue", iso);  // an ISO that happens to be named .cue
    // The cue sheet for "disc.bin" would be "disc.cue", the source itself, so the conversion is
    // refused and no BIN is started.
    EXPECT_EQ(ConvertIsoToBin(dir / "disc.cue", dir / "disc.bin").status, kNotImage);
    EXPECT_EQ(test::ReadFile(dir / "disc.cue"), iso);
    EXPECT_FALSE(PathExists(dir / "disc.bin"));
    test::WriteFile(dir / "a.iso", iso);
    // CueSheetPath("out.cue") is "out.cue", so the cue sheet would overwrite the BIN; refused, and
    // nothing is written.
    EXPECT_EQ(ConvertAnyToBin(dir / "a.iso", dir / "out.cue").status, kNotImage);
    EXPECT_FALSE(PathExists(dir / "out.cue"));
}

TEST(BadInput, StatusesAndNoCueSheetAfterAFailure) {
    test::TempDir dir;
    std::mt19937 rng(9);
    std::string random(200000, '\0');
    for (auto& ch : random) ch = static_cast<char>(rng());
    test::WriteFile(dir / "random.img", random);
    test::WriteFile(dir / "good.iso", AsString(MakeLogicalImage(20)));
    test::WriteFile(dir / "good.bin", AsString(LayOut(MakeLogicalImage(20), 2352, 16)));
    struct Case {
        const char* what;
        Worker run;
        std::string source, destination;
        Status status;
    };
    // Missing, folder or random sources and unwritable or folder destinations each map to one
    // status; /dev/full opens but fails every write for lack of space, which gives kCannotWrite.
    const Case cases[] = {
        {"missing source iso2bin", ConvertIsoToBin, dir / "none.iso", dir / "o.bin", kNotImage},
        {"missing source bin2iso", ConvertBinToIso, dir / "none.bin", dir / "o.bin", kNotImage},
        {"missing source any2iso", ConvertAnyToIso, dir / "none", dir / "o.bin", kNotImage},
        {"missing source any2bin", ConvertAnyToBin, dir / "none", dir / "o.bin", kNotImage},
        {"folder as source", ConvertAnyToBin, dir.path(), dir / "o.bin", kNotImage},
        {"random iso2bin", ConvertIsoToBin, dir / "random.img", dir / "o.bin", kTooSmall},
        {"random bin2iso", ConvertBinToIso, dir / "random.img", dir / "o.bin", kConvertNoDescriptor},
        {"random any2iso", ConvertAnyToIso, dir / "random.img", dir / "o.bin", kNotImage},
        {"random any2bin", ConvertAnyToBin, dir / "random.img", dir / "o.bin", kNotImage},
        {"unwritable iso2bin", ConvertIsoToBin, dir / "good.iso", dir / "no/such/o.bin", kNotImage},
        {"unwritable bin2iso", ConvertBinToIso, dir / "good.bin", dir / "no/such/o.iso", kNotImage},
        {"unwritable any2bin", ConvertAnyToBin, dir / "good.iso", dir / "no/such/o.bin", kNotImage},
        {"folder as destination", ConvertAnyToIso, dir / "good.iso", dir.path(), kNotImage},
        {"full disk iso2bin", ConvertIsoToBin, dir / "good.iso", "/dev/full", kCannotWrite},
        {"full disk bin2iso", ConvertBinToIso, dir / "good.bin", "/dev/full", kCannotWrite},
        {"full disk any2iso", ConvertAnyToIso, dir / "good.iso", "/dev/full", kCannotWrite},
    };
    for (const auto& k : cases) {
        auto r = k.run(k.source, k.destination, {}, nullptr);
        EXPECT_EQ(r.status, k.status) << k.what;
        EXPECT_FALSE(r.cancelled) << k.what;
        EXPECT_FALSE(PathExists(dir / "o.bin")) << k.what;
        EXPECT_FALSE(PathExists(dir / "o.cue")) << k.what;
        // Converters must not create the missing folders of a destination path.
        EXPECT_FALSE(PathExists(dir / "no/such")) << k.what;
    }
    // CueSheetPath("/dev/full") is "/dev/fullcue"; a failed conversion must not write a cue sheet
    // there.
    EXPECT_FALSE(PathExists("/dev/fullcue"));
}

}  // namespace
}  // namespace quarn
