// zisofs files (xorriso's --zisofs filter, Rock Ridge ZF entries): shown at their uncompressed
// size, read decompressed by ReadNodeData and extraction, saved compressed with their ZF entries
// (in place and into a new file) so that xorriso and bsdtar read the same bytes; hostile zisofs
// files end in the invalid-entry status for that file only.
#include "engine/iso_control.h"
#include "engine/iso_node.h"
#include "engine/zisofs.h"
#include "platform/fs.h"
#include "support/iso_images.h"
#include "support/peer_trees.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>

namespace quarn {
namespace {

using test::TempDir;

std::string TextOf(size_t bytes, int seed) {
    std::string s;
    for (int i = 0; s.size() < bytes; ++i) s += "line " + std::to_string(i * seed) + " of the zisofs sample text\n";
    s.resize(bytes);
    return s;
}

// small.txt: one block; big.txt: 1,300,000 bytes over many blocks; empty: no data (xorriso
// leaves it as it is); zeros.bin: blocks of zeros; noise.bin: does not compress (stored plain);
// a symbolic link and a file in a folder.
void BuildSource(const std::string& src) {
    MakeDirectories(src + "/sub");
    test::WriteFile(src + "/small.txt", TextOf(3900, 1));
    test::WriteFile(src + "/big.txt", TextOf(1300000, 7));
    test::WriteFile(src + "/empty", "");
    test::WriteFile(src + "/zeros.bin", std::string(300000, '\0') + "end");
    test::WritePatternFile(src + "/noise.bin", 70000, 3);
    test::WriteFile(src + "/sub/inner.txt", TextOf(70000, 3));
    ASSERT_EQ(::symlink("../small.txt", (src + "/sub/link").c_str()), 0);
}

// The paths xorriso reads through its zisofs decoder.
std::set<std::string> ZisofsPaths(const std::string& image) {
    const test::RunResult r = test::Run({"xorriso", "-indev", image, "-show_stream_r", "/", "--"});
    std::set<std::string> out;
    size_t pos = 0;
    while (pos < r.output.size()) {
        size_t end = r.output.find('\n', pos);
        if (end == std::string::npos) end = r.output.size();
        const std::string line = r.output.substr(pos, end - pos);
        if (line.find("--zisofs-decode") != std::string::npos && line.size() > 2 && line[0] == '\'')
            out.insert(line.substr(1, line.find('\'', 1) - 1));
        pos = end + 1;
    }
    return out;
}

QuarnISONodeObject* Find(QuarnISOControl& c, const std::string& path) {
    QuarnISONodeObject* node = c.root.get();
    size_t start = 1;
    while (node != nullptr && start <= path.size()) {
        const size_t slash = path.find('/', start);
        const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        node = node->IsFolder() ? static_cast<QuarnISONodeTree*>(node)->FindChild(part) : nullptr;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return node;
}

// ---- reading ---------------------------------------------------------------------------------

class ZisofsRead : public ::testing::TestWithParam<const char*> {};

TEST_P(ZisofsRead, SizesRangesAndExtractionAreTheUncompressedFiles) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(BuildSource(dir / "src"));
    const std::string iso = dir / "z.iso";
    ASSERT_TRUE(test::MakeZisofsImage(dir / "src", iso, std::string(GetParam()) + "k"));
    const std::set<std::string> packed = ZisofsPaths(iso);
    ASSERT_EQ(packed, (std::set<std::string>{"/big.txt", "/small.txt", "/sub/inner.txt", "/zeros.bin"}));

    QuarnISOControl control;
    ASSERT_EQ(control.OpenImage(iso), kOk);
    const uint32_t block = uint32_t(std::stoul(GetParam())) * 1024;
    for (const char* path : {"/big.txt", "/small.txt", "/empty", "/zeros.bin", "/noise.bin", "/sub/inner.txt"}) {
        SCOPED_TRACE(path);
        QuarnISONodeObject* node = Find(control, path);
        ASSERT_NE(node, nullptr);
        const std::string expected = test::ReadFile(dir / "src" + std::string(path));
        EXPECT_EQ(node->dataLength, expected.size());
        EXPECT_EQ(IsZisofs(*node), packed.count(path) == 1);
        if (IsZisofs(*node)) {
            EXPECT_LT(StoredLength(*node), expected.size());
        }
        std::string all(expected.size(), '\0');
        ASSERT_EQ(ReadNodeData(node, all.data(), 0, all.size()), kOk);
        EXPECT_TRUE(all == expected);
        // Ranges inside one block, across a block boundary, the last bytes.
        const struct {
            uint64_t offset, length;
        } ranges[] = {{1, 100}, {block - 10, 30}, {uint64_t{block} * 2 + 5, block + 7}, {expected.size() - 9, 9}};
        for (const auto& r : ranges) {
            if (r.offset + r.length > expected.size() || r.length > expected.size()) continue;
            std::string part(r.length, '\0');
            ASSERT_EQ(ReadNodeData(node, part.data(), r.offset, r.length), kOk) << r.offset;
            EXPECT_TRUE(part == expected.substr(r.offset, r.length)) << r.offset;
        }
        char byte = 0;
        EXPECT_EQ(ReadNodeData(node, &byte, expected.size(), 1), kReadFailed);
    }
    ASSERT_TRUE(MakeDirectory(dir / "out"));
    for (const auto& child : control.root->children)
        ASSERT_EQ(child->Extract(dir / "out", true, nullptr, nullptr), kOk) << child->name;
    EXPECT_TRUE(test::SameEntries(test::LinkTree(dir / "src"), test::LinkTree(dir / "out")));
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, ZisofsRead, ::testing::Values("32", "64", "128"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string("block_") + info.param + "k";
                         });

// ---- saving ------------------------------------------------------------------------------------

// Opened, changed (a zisofs file renamed, so its record is written anew, and one copied), saved
// in place and into a new file: xorriso still decodes the same files, and xorriso and bsdtar
// extract the source bytes; our own loader reads them back too.
TEST(ZisofsSave, FilesStayCompressedAndReadTheSameInPeers) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(BuildSource(dir / "src"));
    const std::string iso = dir / "z.iso";
    ASSERT_TRUE(test::MakeZisofsImage(dir / "src", iso));

    // The tree the saved images must show.
    const std::string want = dir / "want";
    ASSERT_EQ(test::Run({"cp", "-a", dir / "src", want}).exitCode, 0);
    ASSERT_EQ(std::rename((want + "/small.txt").c_str(), (want + "/renamed.txt").c_str()), 0);
    test::WriteFile(want + "/sub/big copy.txt", test::ReadFile(want + "/big.txt"));
    const std::set<std::string> packed = {"/big.txt", "/renamed.txt", "/sub/inner.txt", "/zeros.bin",
                                          "/sub/big copy.txt"};
    {
        QuarnISOControl control;
        ASSERT_EQ(control.OpenImage(iso), kOk);
        ASSERT_EQ(Find(control, "/small.txt")->Rename("renamed.txt"), kOk);
        QuarnISONodeObject* made = nullptr;
        auto* sub = static_cast<QuarnISONodeTree*>(Find(control, "/sub"));
        ASSERT_EQ(sub->CopyNode(*Find(control, "/big.txt"), &made), kOk);
        ASSERT_EQ(made->Rename("big copy.txt"), kOk);
        EXPECT_EQ(made->dataLength, 1300000u);
        ASSERT_EQ(control.SaveImage(nullptr, nullptr), kOk);
        ASSERT_EQ(control.SaveImageAs(dir / "new.iso", nullptr, nullptr), kOk);
    }
    for (const std::string& image : {iso, dir / "new.iso"}) {
        SCOPED_TRACE(image);
        EXPECT_EQ(ZisofsPaths(image), packed);
        for (test::Extractor who : {test::Extractor::kXorriso, test::Extractor::kBsdtar, test::Extractor::kQiso}) {
            const std::string out = dir / ("out-" + std::to_string(int(who)) + (image == iso ? "a" : "b"));
            const test::Extracted e = test::ExtractWith(who, image, out);
            EXPECT_EQ(e.run.exitCode, 0) << test::ExtractorName(who) << e.run.output;
            EXPECT_TRUE(test::SameEntries(test::LinkTree(want), e.tree)) << test::ExtractorName(who);
        }
    }
}

// A save without Rock Ridge has no record to keep a ZF entry in: the zisofs files are written
// decompressed, in place (qiso -rr) and into a new file, and read right by bsdtar (Joliet names)
// and by our own loader.
TEST(ZisofsSave, WithoutRockRidgeTheFilesAreWrittenDecompressed) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(BuildSource(dir / "src"));
    const std::string iso = dir / "z.iso";
    ASSERT_EQ(test::Run({"xorriso", "-joliet", "on", "-outdev", iso, "-map", dir / "src", "/", "-set_filter_r",
                         "--zisofs", "/", "--"})
                  .exitCode,
              0);
    ASSERT_EQ(ZisofsPaths(iso).size(), 4u);
    const std::string copy = dir / "inplace.iso";
    ASSERT_EQ(test::Run({"cp", iso, copy}).exitCode, 0);
    {
        QuarnISOControl control;
        ASSERT_EQ(control.OpenImage(iso), kOk);
        control.rockRidgeVolume = 0;
        control.SetModified(true);
        ASSERT_EQ(control.SaveImageAs(dir / "new.iso", nullptr, nullptr), kOk);
    }
    const test::RunResult rr = test::Run({test::ProgramPath("qiso"), copy, "-rr"});
    ASSERT_EQ(rr.exitCode, 0) << rr.output;
    for (const std::string& image : {copy, dir / "new.iso"}) {
        SCOPED_TRACE(image);
        EXPECT_TRUE(ZisofsPaths(image).empty());
        for (test::Extractor who : {test::Extractor::kBsdtar, test::Extractor::kQiso}) {
            const std::string out = dir / ("out-" + std::to_string(int(who)) + (image == copy ? "a" : "b"));
            const test::Extracted e = test::ExtractWith(who, image, out);
            EXPECT_EQ(e.run.exitCode, 0) << test::ExtractorName(who) << e.run.output;
            for (const char* path : {"/big.txt", "/small.txt", "/zeros.bin", "/sub/inner.txt", "/noise.bin", "/empty"}) {
                auto it = e.tree.find(path);
                ASSERT_NE(it, e.tree.end()) << test::ExtractorName(who) << " " << path;
                EXPECT_TRUE(it->second == test::ReadFile(dir / "src" + std::string(path)))
                    << test::ExtractorName(who) << " " << path;
            }
        }
    }
}

// ---- hostile zisofs files ------------------------------------------------------------------

constexpr uint64_t kSector = 2048;

struct Hostile {
    const char* name;
    // Changes the image: `file` is the byte offset of big.txt's stored data, `zf` that of its ZF
    // entry, `stored` its stored (compressed) length.
    std::function<void(std::string& b, uint64_t file, uint64_t zf, uint32_t stored)> patch;
    Status read;      // ReadNodeData of the whole file
    bool fileLeft;    // extraction leaves a (partial) file
};

uint32_t Pointer(const std::string& b, uint64_t file, int i) { return test::GetLe32(b, file + 16 + 4 * i); }
void SetSizes(std::string& b, uint64_t file, uint64_t zf, uint32_t size) {
    test::PutBoth32(b, zf + 8, size);
    test::PutLe32(b, file + 8, size);
}

const std::vector<Hostile>& HostileCases() {
    static const std::vector<Hostile> cases = {
        {"wrong_magic", [](std::string& b, uint64_t f, uint64_t, uint32_t) { b[f + 3] ^= 0x40; }, kBadEntry, false},
        {"header_size_differs_from_zf",
         [](std::string& b, uint64_t f, uint64_t, uint32_t) { test::PutLe32(b, f + 8, 1300001); }, kBadEntry, false},
        {"block_size_out_of_range",
         [](std::string& b, uint64_t f, uint64_t zf, uint32_t) { b[zf + 7] = b[f + 13] = 24; }, kBadEntry, false},
        // A size whose pointer table does not fit the stored file.
        {"size_over_the_table", [](std::string& b, uint64_t f, uint64_t zf, uint32_t) { SetSizes(b, f, zf, 0xFFFFFF00u); },
         kBadEntry, false},
        {"pointer_past_the_file",
         [](std::string& b, uint64_t f, uint64_t, uint32_t stored) { test::PutLe32(b, f + 16 + 4 * 3, stored + 100); },
         kBadEntry, false},
        {"pointer_into_the_table", [](std::string& b, uint64_t f, uint64_t, uint32_t) { test::PutLe32(b, f + 16, 8); },
         kBadEntry, false},
        {"pointers_going_back",
         [](std::string& b, uint64_t f, uint64_t, uint32_t) { test::PutLe32(b, f + 16 + 8, Pointer(b, f, 1) - 1); },
         kBadEntry, false},
        // The last block inflates to one byte more than the size leaves it.
        {"block_inflates_past_its_size",
         [](std::string& b, uint64_t f, uint64_t zf, uint32_t) { SetSizes(b, f, zf, 1300000 - 1); }, kBadEntry, true},
        {"block_inflates_short", [](std::string& b, uint64_t f, uint64_t zf, uint32_t) { SetSizes(b, f, zf, 1300000 + 1); },
         kBadEntry, true},
        {"damaged_deflate_data",
         [](std::string& b, uint64_t f, uint64_t, uint32_t) {
             const uint32_t at = Pointer(b, f, 5);
             for (uint32_t i = 4; i < 40; ++i) b[f + at + i] = char(0xFF);
         },
         kBadEntry, true},
        // Not the zlib algorithm: the entry is not zisofs, and the stored bytes are the data (as
        // the kernel reads it).
        {"other_algorithm", [](std::string& b, uint64_t, uint64_t zf, uint32_t) { b[zf + 4] = 'x'; }, kOk, true},
    };
    return cases;
}

class ZisofsHostile : public ::testing::TestWithParam<size_t> {};

TEST_P(ZisofsHostile, TheFileGivesItsStatusAndTheRestReads) {
    const Hostile& c = HostileCases()[GetParam()];
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(BuildSource(dir / "src"));
    const std::string iso = dir / "z.iso";
    ASSERT_TRUE(test::MakeZisofsImage(dir / "src", iso));
    std::string b = test::ReadImage(iso);
    const test::DirRecordRef rec = test::FindRecord(b, {}, "BIG.TXT");
    const size_t zf = b.substr(rec.offset, rec.length).find(std::string("ZF\x10\x01pz", 6));
    ASSERT_NE(zf, std::string::npos);
    const uint64_t file = uint64_t{rec.extent} * kSector;
    ASSERT_EQ(b.compare(file, 8, reinterpret_cast<const char*>(zisofs::kMagic), 8), 0);
    c.patch(b, file, rec.offset + zf, rec.dataLength);
    test::WriteImage(iso, b);

    QuarnISOControl control;
    ASSERT_EQ(control.OpenImage(iso), kOk);
    QuarnISONodeObject* big = Find(control, "/big.txt");
    ASSERT_NE(big, nullptr);
    // The whole file (its first 2 MB where a damaged size makes it huge).
    std::string data(std::min<uint32_t>(big->dataLength, 2u << 20), '\0');
    EXPECT_EQ(ReadNodeData(big, data.data(), 0, data.size()), c.read);
    if (c.read == kOk) {
        EXPECT_EQ(data, b.substr(file, rec.dataLength));
    }
    ASSERT_TRUE(MakeDirectory(dir / "out"));
    EXPECT_EQ(big->Extract(dir / "out", true, nullptr, nullptr), c.read);
    EXPECT_EQ(PathExists(dir / "out/big.txt"), c.fileLeft);
    // The other files are not touched by the damage.
    QuarnISONodeObject* small = Find(control, "/small.txt");
    ASSERT_EQ(small->Extract(dir / "out", true, nullptr, nullptr), kOk);
    EXPECT_EQ(test::ReadFile(dir / "out/small.txt"), test::ReadFile(dir / "src/small.txt"));
}

INSTANTIATE_TEST_SUITE_P(Table, ZisofsHostile, ::testing::Range<size_t>(0, HostileCases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) { return HostileCases()[info.param].name; });

// The reader alone, on stored bytes in memory: a zero-length block is a block of zeros, a file
// of one block, and a ZF entry that is too short is none.
TEST(ZisofsReader, ZeroBlocksAndShortEntries) {
    // 70000 bytes of zeros in 32 KiB blocks: 3 blocks, all stored as nothing.
    std::string stored(16 + 4 * 4, '\0');
    std::memcpy(stored.data(), zisofs::kMagic, 8);
    stored[8] = char(70000 & 0xFF), stored[9] = char((70000 >> 8) & 0xFF), stored[10] = char(70000 >> 16);
    stored[12] = 4, stored[13] = 15;
    for (int i = 0; i < 4; ++i) stored[16 + 4 * i] = char(stored.size());
    const zisofs::StoredReader read = [&stored](uint64_t offset, void* into, size_t length) {
        if (offset > stored.size() || length > stored.size() - offset) return kReadFailed;
        std::memcpy(into, stored.data() + offset, length);
        return kOk;
    };
    zisofs::ZFEntry zf;
    const uint8_t entry[16] = {'Z', 'F', 16, 1, 'p', 'z', 4, 15, 0x70, 0x11, 0x01, 0, 0, 0x01, 0x11, 0x70};
    ASSERT_TRUE(zisofs::ParseZF(entry, sizeof entry, zf));
    EXPECT_TRUE(zf.pz);
    EXPECT_EQ(zf.size, 70000u);
    EXPECT_FALSE(zisofs::ParseZF(entry, 15, zf));
    zisofs::Reader reader(read, uint32_t(stored.size()), zf);
    std::string out(70000, 'x');
    ASSERT_EQ(reader.Read(0, out.data(), out.size()), kOk);
    EXPECT_EQ(out, std::string(70000, '\0'));
    // One pointer short: the table does not fit the stored bytes.
    zisofs::Reader cut(read, uint32_t(stored.size() - 4), zf);
    EXPECT_EQ(cut.Open(), kBadEntry);
}

}  // namespace
}  // namespace quarn
