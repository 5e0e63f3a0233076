// Hostile images: small images made by xorriso (relocation cases: genisoimage) with a few bytes
// changed. Each one either opens
// (leaving the bad entry out) or fails with its status, in bounded time and memory; what opens
// extracts without writing anything outside the target folder.
#include "engine/iso_control.h"
#include "engine/iso_node.h"
#include "platform/fs.h"
#include "support/iso_images.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace quarn {
namespace {

using test::DirRecordRef;
using test::FindRecord;
using test::PutBoth32;

constexpr uint64_t kSector = 2048;
const std::string kLongName = std::string(240, 'L') + ".txt";  // its record needs a continuation area

// The base tree of every case.
void BuildBase(const std::string& src) {
    MakeDirectories(src + "/sub/deeper");
    test::WritePatternFile(src + "/file.txt", 5000, 1);
    test::WritePatternFile(src + "/second.txt", 3000, 2);
    test::WritePatternFile(src + "/ab", 10, 3);
    test::WritePatternFile(src + "/abcdef.txt", 100, 4);
    test::WritePatternFile(src + "/sub/inner.txt", 20, 5);
    test::WritePatternFile(src + "/sub/deeper/x.txt", 30, 6);
    test::WritePatternFile(src + "/" + kLongName, 40, 7);
    // Two files whose records the multi-extent cases make one run of extents.
    test::WritePatternFile(src + "/run1.dat", 4096, 8);
    test::WritePatternFile(src + "/run2.dat", 100, 9);
}

uint64_t RootExtentOffset(const std::string& b) { return uint64_t{test::GetLe32(b, 16 * kSector + 156 + 2)} * kSector; }

// Offset of the "CE" entry in the record of the long name (the first record with one, after "."
// and "..").
uint64_t LongNameCe(const std::string& b) {
    uint64_t dir = RootExtentOffset(b);
    uint64_t pos = dir;
    int n = 0;
    while (pos < dir + kSector) {
        uint8_t len = static_cast<uint8_t>(b[pos]);
        if (len == 0) break;
        if (n++ >= 2) {
            std::string rec = b.substr(pos, len);
            size_t ce = rec.find(std::string("CE\x1c\x01", 4));
            if (ce != std::string::npos) return pos + ce;
        }
        pos += len;
    }
    ADD_FAILURE() << "no record with a continuation area";
    return 0;
}

// The NM entry of a record: offset of its name bytes and their count.
std::pair<uint64_t, size_t> NameOf(const std::string& b, const DirRecordRef& r) {
    std::string rec = b.substr(r.offset, r.length);
    size_t nm = rec.find(std::string("NM", 2));
    if (nm == std::string::npos) {
        ADD_FAILURE() << "no NM entry";
        return {0, 0};
    }
    return {r.offset + nm + 5, static_cast<uint8_t>(rec[nm + 2]) - 5u};
}

void WriteCeArea(std::string& b, uint64_t sector, uint32_t toSector) {
    // A continuation area holding only a CE entry that leads to `toSector`.
    std::string ce("CE\x1c\x01", 4);
    ce.resize(28, '\0');
    for (int i = 0; i < 4; ++i) {
        ce[4 + i] = static_cast<char>(toSector >> (8 * i));
        ce[11 - i] = static_cast<char>(toSector >> (8 * i));
    }
    ce[20] = 28;
    ce[27] = 28;
    b.replace(sector * kSector, 28, ce);
}

void PointCe(std::string& b, uint64_t ceEntry, uint32_t sector, uint32_t offset, uint32_t length) {
    PutBoth32(b, ceEntry + 4, sector);
    PutBoth32(b, ceEntry + 12, offset);
    PutBoth32(b, ceEntry + 20, length);
}

// Makes the records of run1.dat and run2.dat (in both trees) one file of two extents, as
// ISO 9660 level 3 writes a file of 4 GiB and more: the multi-extent flag on the first record,
// the second named as the first (when `rename`). Then `change` breaks the run as a case needs.
void MakeRun(std::string& b, bool rename,
             const std::function<void(std::string&, const DirRecordRef&, const DirRecordRef&)>& change = nullptr) {
    for (const bool joliet : {false, true}) {
        const DirRecordRef first = FindRecord(b, {}, joliet ? "run1.dat" : "RUN1.DAT", joliet);
        const DirRecordRef second = FindRecord(b, {}, joliet ? "run2.dat" : "RUN2.DAT", joliet);
        ASSERT_EQ(second.extent, first.extent + 2) << "the two files' data do not follow one another";
        b[first.offset + 25] = static_cast<char>(b[first.offset + 25] | 0x80);
        if (rename) b[second.offset + 33 + (joliet ? 7 : 3)] = '1';
        if (change) change(b, first, second);
    }
}
void SetFlag(std::string& b, const DirRecordRef& r, uint8_t flag) {
    b[r.offset + 25] = static_cast<char>(b[r.offset + 25] | flag);
}
struct Case {
    const char* name;
    bool jolietOnly;  // base image without Rock Ridge
    std::function<void(std::string&)> patch;
    Status status;
    std::function<void(QuarnISOControl&)> check;  // for images that open
    bool deep = false;  // the deep base made by genisoimage -R (relocated folders), not the small one
};

// The deep base: d1/.../d14 with a file at the bottom and a second branch d1/.../d7/e8.
// genisoimage moves d8 and e8 into rr_moved (CL records at d7, RE records in rr_moved, PL in
// their ".." records), and d14 once more (its CL record in rr_moved/D8/D9/.../D13).
void BuildDeep(const std::string& src) {
    std::string path = src;
    for (int i = 1; i <= 14; ++i) path += "/d" + std::to_string(i);
    MakeDirectories(path);
    test::WritePatternFile(path + "/deep.txt", 300, 8);
    MakeDirectories(src + "/d1/d2/d3/d4/d5/d6/d7/e8");
    test::WritePatternFile(src + "/d1/d2/d3/d4/d5/d6/d7/e8/e.txt", 200, 9);
    test::WritePatternFile(src + "/top.txt", 100, 10);
}

const std::vector<std::string> kSeven = {"D1", "D2", "D3", "D4", "D5", "D6", "D7"};

// Offset of the first entry with signature `sig` (and length `length`) in the record at `r`.
uint64_t EntryIn(const std::string& b, uint64_t recordOffset, const char* sig, char length) {
    const std::string rec = b.substr(recordOffset, static_cast<uint8_t>(b[recordOffset]));
    const size_t at = rec.find(std::string{sig[0], sig[1], length, '\x01'});
    if (at == std::string::npos) {
        ADD_FAILURE() << "no " << sig << " entry";
        return 0;
    }
    return recordOffset + at;
}
// The CL entry's location field in the placeholder record `name` below `folders`.
uint64_t LinkOf(const std::string& b, const std::vector<std::string>& folders, const std::string& name) {
    return EntryIn(b, FindRecord(b, folders, name).offset, "CL", 12) + 4;
}

// The folder at `path` (names as shown), or null.
QuarnISONodeTree* At(QuarnISOControl& c, const std::vector<std::string>& path) {
    QuarnISONodeObject* node = c.root.get();
    for (const auto& n : path) {
        if (node == nullptr || !node->IsFolder()) return nullptr;
        node = static_cast<QuarnISONodeTree*>(node)->FindChild(n);
    }
    return node != nullptr && node->IsFolder() ? static_cast<QuarnISONodeTree*>(node) : nullptr;
}
QuarnISONodeTree* Seven(QuarnISOControl& c) { return At(c, {"d1", "d2", "d3", "d4", "d5", "d6", "d7"}); }

bool Has(QuarnISONodeTree* f, const std::string& n) { return f != nullptr && f->FindChild(n) != nullptr; }
// The entry is in the primary tree. (The patches break records of the primary tree only: the
// Joliet tree still holds the entry, which therefore stays as a Joliet-only entry.)
bool HasPrimary(QuarnISONodeTree* f, const std::string& n) {
    if (f == nullptr) return false;
    for (const auto& c : f->children)
        if (c->name == n && c->InPrimaryTree()) return true;
    return false;
}
QuarnISONodeTree* Sub(QuarnISOControl& c) { return static_cast<QuarnISONodeTree*>(c.root->FindChild("sub")); }
// Neither run1.dat nor run2.dat (the run is left out whole), the rest of the folder there.
void RunLeftOut(QuarnISOControl& c) {
    EXPECT_FALSE(Has(c.root.get(), "run1.dat"));
    EXPECT_FALSE(Has(c.root.get(), "run2.dat"));
    EXPECT_TRUE(Has(c.root.get(), "file.txt"));
    EXPECT_TRUE(Has(c.root.get(), "second.txt"));
    EXPECT_TRUE(Has(c.root.get(), "sub"));
}


const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"file_extent_past_end", false,
         [](std::string& b) { PutBoth32(b, FindRecord(b, {}, "FILE.TXT").offset + 2, 0x00F00000); }, kOk,
         [](QuarnISOControl& c) {
             EXPECT_FALSE(HasPrimary(c.root.get(), "file.txt"));
             EXPECT_TRUE(Has(c.root.get(), "second.txt"));
         }},
        {"data_length_near_4GiB", false,
         [](std::string& b) { PutBoth32(b, FindRecord(b, {}, "FILE.TXT").offset + 10, 0xFFFFF801); }, kOk,
         [](QuarnISOControl& c) { EXPECT_FALSE(HasPrimary(c.root.get(), "file.txt")); }},
        {"folder_points_to_itself", false,
         [](std::string& b) {
             DirRecordRef sub = FindRecord(b, {}, "SUB");
             PutBoth32(b, FindRecord(b, {"SUB"}, "DEEPER").offset + 2, sub.extent);
         },
         kOk,
         [](QuarnISOControl& c) {
             EXPECT_TRUE(Has(Sub(c), "inner.txt"));
             EXPECT_FALSE(HasPrimary(Sub(c), "deeper"));
         }},
        {"folder_points_to_the_root", false,
         [](std::string& b) {
             PutBoth32(b, FindRecord(b, {}, "SUB").offset + 2, static_cast<uint32_t>(RootExtentOffset(b) / kSector));
         },
         kOk, [](QuarnISOControl& c) { EXPECT_FALSE(HasPrimary(c.root.get(), "sub")); }},
        {"root_extent_past_end", false,
         [](std::string& b) {
             for (uint64_t s = 16; s < 20; ++s)
                 if (b[s * kSector] == 1 || b[s * kSector] == 2) PutBoth32(b, s * kSector + 156 + 2, 0x00F00000);
         },
         kReadFailed, nullptr},
        // The tree compared with the loaded one loops: the comparison stops there.
        {"joliet_folder_points_to_the_joliet_root", false,
         [](std::string& b) {
             uint64_t svd = 0;
             for (uint64_t s = 17; s < 24 && svd == 0; ++s)
                 if (b[s * kSector] == 2) svd = s * kSector;
             ASSERT_NE(svd, 0u);
             PutBoth32(b, FindRecord(b, {}, "sub", true).offset + 2, test::GetLe32(b, svd + 156 + 2));
         },
         kOk,
         [](QuarnISOControl& c) {
             EXPECT_TRUE(HasPrimary(Sub(c), "inner.txt"));
             EXPECT_TRUE(Sub(c)->InJolietTree());
             size_t subs = 0;
             for (const auto& ch : c.root->children) subs += ch->name == "sub";
             EXPECT_EQ(subs, 1u);
         }},
        {"zero_length_record_mid_sector", false,
         [](std::string& b) { b[FindRecord(b, {}, "FILE.TXT").offset] = 0; }, kOk,
         [](QuarnISOControl& c) { EXPECT_FALSE(HasPrimary(c.root.get(), "file.txt")); }},
        {"record_runs_past_the_directory", false,
         [](std::string& b) {
             uint64_t rec = FindRecord(b, {}, "FILE.TXT").offset;
             uint32_t cut = static_cast<uint32_t>(rec - RootExtentOffset(b) + 20);
             PutBoth32(b, 16 * kSector + 156 + 10, cut);
         },
         kOk, [](QuarnISOControl& c) { EXPECT_FALSE(HasPrimary(c.root.get(), "file.txt")); }},
        {"record_shorter_than_34", false, [](std::string& b) { b[FindRecord(b, {}, "FILE.TXT").offset] = 20; }, kOk,
         [](QuarnISOControl& c) { EXPECT_FALSE(HasPrimary(c.root.get(), "file.txt")); }},
        {"continuation_points_to_itself", false,
         [](std::string& b) {
             WriteCeArea(b, 1, 1);
             PointCe(b, LongNameCe(b), 1, 0, 28);
         },
         kOk, [](QuarnISOControl& c) { EXPECT_TRUE(Has(c.root.get(), "file.txt")); }},
        {"continuation_areas_point_to_each_other", false,
         [](std::string& b) {
             WriteCeArea(b, 1, 2);
             WriteCeArea(b, 2, 1);
             PointCe(b, LongNameCe(b), 1, 0, 28);
         },
         kOk, [](QuarnISOControl& c) { EXPECT_TRUE(Has(c.root.get(), "second.txt")); }},
        {"continuation_past_the_image", false, [](std::string& b) { PointCe(b, LongNameCe(b), 0x00F00000, 0, 28); }, kOk,
         [](QuarnISOControl& c) {
             EXPECT_FALSE(Has(c.root.get(), kLongName));
             EXPECT_TRUE(Has(c.root.get(), "file.txt"));
         }},
        {"continuation_offset_past_the_sector", false, [](std::string& b) { PointCe(b, LongNameCe(b), 1, 4000, 2000); },
         kOk, [](QuarnISOControl& c) { EXPECT_TRUE(Has(c.root.get(), "file.txt")); }},
        {"name_with_slash", false,
         [](std::string& b) {
             auto [at, n] = NameOf(b, FindRecord(b, {}, "ABCDEF.TXT"));
             ASSERT_EQ(n, 10u);
             b.replace(at, 10, "abc/ef.txt");
         },
         kOk, [](QuarnISOControl& c) { EXPECT_TRUE(Has(c.root.get(), "abc/ef.txt")); }},
        {"name_dot_dot", false,
         [](std::string& b) {
             auto [at, n] = NameOf(b, FindRecord(b, {}, "AB"));
             ASSERT_EQ(n, 2u);
             b.replace(at, 2, "..");
         },
         kOk, [](QuarnISOControl& c) { EXPECT_TRUE(Has(c.root.get(), "..")); }},
        {"name_with_nul", false,
         [](std::string& b) {
             auto [at, n] = NameOf(b, FindRecord(b, {}, "ABCDEF.TXT"));
             b.replace(at, 10, std::string("abc\0ef.txt", 10));
         },
         kOk, [](QuarnISOControl& c) { EXPECT_TRUE(Has(c.root.get(), std::string("abc\0ef.txt", 10))); }},
        {"joliet_name_with_odd_byte_count", true,
         [](std::string& b) {
             DirRecordRef r = FindRecord(b, {}, "file.txt", /*joliet=*/true);
             b[r.offset + 32] = 15;
         },
         kOk, [](QuarnISOControl& c) { EXPECT_TRUE(Has(c.root.get(), "file.tx")); }},
        {"volume_space_size_zero", false,
         [](std::string& b) {
             PutBoth32(b, 16 * kSector + 80, 0);
             PutBoth32(b, 17 * kSector + 80, 0);
         },
         kOk, [](QuarnISOControl& c) { EXPECT_TRUE(Has(c.root.get(), "file.txt")); }},
        // A truncated image: the entries whose data was cut off stay, their data unreadable.
        {"image_cut_in_the_middle", false,
         [](std::string& b) { b.resize(FindRecord(b, {}, "FILE.TXT").extent * kSector + 100); }, kOk,
         [](QuarnISOControl& c) {
             ASSERT_TRUE(Has(c.root.get(), "file.txt"));
             EXPECT_TRUE(c.root->FindChild("file.txt")->DataPastEnd());
             EXPECT_GE(c.entriesPastEnd, 1u);
         }},
        {"no_terminator", false,
         [](std::string& b) {
             for (uint64_t s = 17; s < 24; ++s)
                 if (static_cast<uint8_t>(b[s * kSector]) == 255) b[s * kSector + 1] = 'X';
         },
         kNoTerminator, nullptr},
        {"only_32768_bytes", false, [](std::string& b) { b.resize(32768); }, kNotImage, nullptr},
        // Rock Ridge relocation (CL, PL, RE). A CL that names no acceptable folder leaves its
        // (empty) record out; nothing is shown twice, no walk loops. (The Joliet tree, left as it
        // is, still holds the folder: it stays as a Joliet-only entry.)
        {"relocation_link_to_an_ancestor", false,
         [](std::string& b) {
             PutBoth32(b, LinkOf(b, kSeven, "D8"), FindRecord(b, {"D1", "D2", "D3", "D4", "D5", "D6"}, "D7").extent);
         },
         kOk,
         [](QuarnISOControl& c) {
             ASSERT_NE(Seven(c), nullptr);
             EXPECT_FALSE(HasPrimary(Seven(c), "d8"));
             EXPECT_TRUE(Has(At(c, {"d1", "d2", "d3", "d4", "d5", "d6", "d7", "e8"}), "e.txt"));
         },
         true},
        {"relocation_link_to_a_file", false,
         [](std::string& b) { PutBoth32(b, LinkOf(b, kSeven, "D8"), FindRecord(b, {}, "TOP.TXT").extent); }, kOk,
         [](QuarnISOControl& c) {
             EXPECT_FALSE(HasPrimary(Seven(c), "d8"));
             EXPECT_TRUE(Has(Seven(c), "e8"));
         },
         true},
        {"relocation_link_past_the_image", false, [](std::string& b) { PutBoth32(b, LinkOf(b, kSeven, "D8"), 0x00F00000); },
         kOk,
         [](QuarnISOControl& c) {
             EXPECT_FALSE(HasPrimary(Seven(c), "d8"));
             EXPECT_TRUE(Has(Seven(c), "e8"));
         },
         true},
        // e8's CL names d8's folder too: d8 is shown once; e8's folder stays in rr_moved.
        {"two_relocation_links_to_one_folder", false,
         [](std::string& b) { PutBoth32(b, LinkOf(b, kSeven, "E8"), FindRecord(b, {"RR_MOVED"}, "D8").extent); }, kOk,
         [](QuarnISOControl& c) {
             EXPECT_TRUE(Has(At(c, {"d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8"}), "d9"));
             EXPECT_FALSE(HasPrimary(Seven(c), "e8"));
             EXPECT_TRUE(Has(At(c, {"rr_moved", "E8"}), "e.txt"));
         },
         true},
        // The CL inside the moved d8 (of d14) names d8 itself.
        {"relocation_loop", false,
         [](std::string& b) {
             PutBoth32(b, LinkOf(b, {"RR_MOVED", "D8", "D9", "D10", "D11", "D12", "D13"}, "D14"),
                       FindRecord(b, {"RR_MOVED"}, "D8").extent);
         },
         kOk,
         [](QuarnISOControl& c) {
             auto* thirteen = At(c, {"d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8", "d9", "d10", "d11", "d12", "d13"});
             ASSERT_NE(thirteen, nullptr);
             EXPECT_FALSE(HasPrimary(thirteen, "d14"));
             EXPECT_TRUE(Has(At(c, {"rr_moved", "D14"}), "deep.txt"));  // not put back: stays where it is
         },
         true},
        // A PL that names another parent changes nothing: the tree follows the CL entries.
        {"relocation_parent_link_elsewhere", false,
         [](std::string& b) {
             const DirRecordRef moved = FindRecord(b, {"RR_MOVED"}, "D8");
             const uint64_t dotDot = moved.extent * kSector + static_cast<uint8_t>(b[moved.extent * kSector]);
             PutBoth32(b, EntryIn(b, dotDot, "PL", 12) + 4, static_cast<uint32_t>(RootExtentOffset(b) / kSector));
         },
         kOk,
         [](QuarnISOControl& c) {
             EXPECT_TRUE(Has(At(c, {"d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8", "d9", "d10", "d11", "d12", "d13", "d14"}),
                             "deep.txt"));
             EXPECT_FALSE(Has(c.root.get(), "rr_moved"));
         },
         true},
        // rr_moved lists neither moved folder: each CL leads to its folder's directory, which is
        // loaded there (as the kernel reads it).
        {"relocated_folders_listed_nowhere_else", false,
         [](std::string& b) { b[FindRecord(b, {"RR_MOVED"}, "D8").offset] = 0; }, kOk,
         [](QuarnISOControl& c) {
             auto* seven = Seven(c);
             ASSERT_NE(seven, nullptr);
             EXPECT_TRUE(HasPrimary(seven, "d8"));
             EXPECT_TRUE(HasPrimary(seven, "e8"));
             EXPECT_TRUE(HasPrimary(At(c, {"d1", "d2", "d3", "d4", "d5", "d6", "d7", "e8"}), "e.txt"));
             EXPECT_TRUE(HasPrimary(
                 At(c, {"d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8", "d9", "d10", "d11", "d12", "d13", "d14"}),
                 "deep.txt"));
         },
         true},
        // A moved folder no CL names stays visible in rr_moved.
        {"relocated_folder_without_link", false,
         [](std::string& b) {
             const uint64_t cl = LinkOf(b, kSeven, "D8") - 4;
             b[cl] = 'X';
             b[cl + 1] = 'X';
         },
         kOk,
         [](QuarnISOControl& c) {
             EXPECT_TRUE(Has(At(c, {"rr_moved", "D8"}), "d9"));
             EXPECT_TRUE(Has(At(c, {"d1", "d2", "d3", "d4", "d5", "d6", "d7", "e8"}), "e.txt"));
         },
         true},
        // Files of several extents (ISO 9660 level 3). First the sound run: one file whose
        // size is the sum and whose data is both extents'.
        {"multi_extent_run_is_one_file", false, [](std::string& b) { MakeRun(b, true); }, kOk,
         [](QuarnISOControl& c) {
             auto* f = c.root->FindChild("run1.dat");
             ASSERT_NE(f, nullptr);
             EXPECT_TRUE(f->InPrimaryTree() && f->InJolietTree());
             ASSERT_EQ(f->dataLength, 4196u);
             EXPECT_FALSE(Has(c.root.get(), "run2.dat"));
             std::string data(4196, '\0');
             ASSERT_EQ(ReadNodeData(f, data.data(), 0, data.size()), kOk);
             test::TempDir t;
             test::WritePatternFile(t / "a", 4096, 8);
             test::WritePatternFile(t / "b", 100, 9);
             EXPECT_TRUE(data == test::ReadFile(t / "a") + test::ReadFile(t / "b"));
         }},
        // The next record has another name: the first piece has no end and is left out.
        {"multi_extent_pieces_differ_in_name", false, [](std::string& b) { MakeRun(b, false); }, kOk,
         [](QuarnISOControl& c) {
             EXPECT_FALSE(Has(c.root.get(), "run1.dat"));
             EXPECT_TRUE(Has(c.root.get(), "run2.dat"));
             EXPECT_TRUE(Has(c.root.get(), "file.txt"));
         }},
        {"multi_extent_pieces_differ_in_flags", false,
         [](std::string& b) { MakeRun(b, true, [](std::string& x, auto&, auto& second) { SetFlag(x, second, 1); }); },
         kOk, RunLeftOut},
        {"multi_extent_pieces_out_of_order", false,
         [](std::string& b) {
             MakeRun(b, true, [](std::string& x, auto& first, auto& second) { PutBoth32(x, second.offset + 2, first.extent); });
         },
         kOk, RunLeftOut},
        {"multi_extent_piece_past_image_end", false,
         [](std::string& b) {
             MakeRun(b, true, [](std::string& x, auto& first, auto& second) {
                 // The next piece follows the first, but runs far past the end of the image.
                 (void)first;
                 PutBoth32(x, second.offset + 10, 0x7FFFF000);
             });
         },
         kOk, RunLeftOut},
        {"multi_extent_run_without_last_piece", false,
         [](std::string& b) { MakeRun(b, true, [](std::string& x, auto&, auto& second) { SetFlag(x, second, 0x80); }); },
         kOk, RunLeftOut},
        {"multi_extent_flag_on_a_folder", false,
         [](std::string& b) {
             SetFlag(b, FindRecord(b, {}, "SUB"), 0x80);
             SetFlag(b, FindRecord(b, {}, "sub", true), 0x80);
         },
         kOk,
         [](QuarnISOControl& c) {
             EXPECT_FALSE(Has(c.root.get(), "sub"));
             EXPECT_TRUE(Has(c.root.get(), "run1.dat"));
             EXPECT_TRUE(Has(c.root.get(), "second.txt"));
         }},
    };
    return cases;
}

// Every path of the loaded tree, "/a/b", sorted.
std::vector<std::string> TreePaths(const QuarnISONodeTree& root) {
    std::vector<std::string> out;
    std::vector<std::pair<const QuarnISONodeTree*, std::string>> stack{{&root, ""}};
    while (!stack.empty()) {
        auto [folder, prefix] = stack.back();
        stack.pop_back();
        for (const auto& ch : folder->children) {
            out.push_back(prefix + "/" + ch->name);
            if (ch->IsFolder()) stack.emplace_back(static_cast<const QuarnISONodeTree*>(ch.get()), out.back());
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

class LoaderHostile : public ::testing::TestWithParam<size_t> {};

TEST_P(LoaderHostile, OpensWithoutTheBadEntryOrFailsWithItsStatus) {
    const Case& c = Cases()[GetParam()];
    test::TempDir dir;
    const std::string iso = dir / "image.iso";
    test::IsoOptions o;
    o.joliet = true;
    o.rockRidge = !c.jolietOnly;
    if (c.deep) {
        BuildDeep(dir / "src");
        const test::RunResult made = test::Run({"genisoimage", "-quiet", "-R", "-J", "-o", iso, dir / "src"});
        ASSERT_EQ(made.exitCode, 0) << made.output;
    } else {
        BuildBase(dir / "src");
        ASSERT_TRUE(test::MakeIso(test::IsoTool::kXorriso, dir / "src", iso, o));
    }
    std::string bytes = test::ReadImage(iso);
    c.patch(bytes);
    if (::testing::Test::HasFatalFailure()) return;
    test::WriteImage(iso, bytes);

    QuarnISOControl control;
    ASSERT_EQ(control.OpenImage(iso), c.status);
    if (c.status != kOk) {
        EXPECT_FALSE(control.IsOpen());
        EXPECT_EQ(control.root, nullptr);
        return;
    }
    c.check(control);
    // Whatever opened extracts inside the target folder only.
    ASSERT_TRUE(MakeDirectory(dir / "out"));
    ExtractRenameLog log;
    control.root->Extract(dir / "out", true, nullptr, nullptr);
    auto top = test::LocalTreePaths(dir.path());
    for (const auto& p : top)
        EXPECT_TRUE(p == "/image.iso" || p == "/out" || p.rfind("/out/", 0) == 0 || p.rfind("/src", 0) == 0) << p;
    EXPECT_TRUE(control.allocator.CheckInvariants());
    if (c.deep) {
        // The tree as shown saves, and the saved image opens to the same tree.
        const std::vector<std::string> shown = TreePaths(*control.root);
        test::WritePatternFile(dir / "added.bin", 10, 11);
        ASSERT_EQ(control.root->AddPath(dir / "added.bin"), kOk);
        ASSERT_EQ(control.SaveImageAs(dir / "saved.iso", nullptr, nullptr), kOk);
        QuarnISOControl saved;
        ASSERT_EQ(saved.OpenImage(dir / "saved.iso"), kOk);
        std::vector<std::string> expected = shown;
        expected.push_back("/added.bin");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(TreePaths(*saved.root), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LoaderHostile, ::testing::Range<size_t>(0, Cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) { return Cases()[info.param].name; });

// Names that cannot be written as they are become safe names, and the change is reported.
TEST(LoaderHostileNames, UnsafeNamesAreExtractedUnderSafeNamesAndReported) {
    test::TempDir dir;
    BuildBase(dir / "src");
    const std::string iso = dir / "image.iso";
    ASSERT_TRUE(test::MakeIso(test::IsoTool::kXorriso, dir / "src", iso, test::WithNames(true, true)));
    std::string b = test::ReadImage(iso);
    auto [at1, n1] = NameOf(b, FindRecord(b, {}, "AB"));
    b.replace(at1, 2, "..");
    auto [at2, n2] = NameOf(b, FindRecord(b, {}, "ABCDEF.TXT"));
    b.replace(at2, 10, std::string("a/c\0ef.txt", 10));
    test::WriteImage(iso, b);

    QuarnISOControl control;
    ASSERT_EQ(control.OpenImage(iso), kOk);
    MakeDirectories(dir / "deep/out");
    ExtractRenameLog log;
    ASSERT_EQ(control.root->Extract(dir / "deep/out", true, nullptr, nullptr), kOk);
    EXPECT_EQ(test::ReadFile(dir / "deep/out/__"), test::ReadFile(dir / "src/ab"));
    EXPECT_EQ(test::ReadFile(dir / "deep/out/a_c_ef.txt"), test::ReadFile(dir / "src/abcdef.txt"));
    EXPECT_FALSE(PathExists(dir / "deep/ab"));
    ASSERT_EQ(log.entries().size(), 2u);
    EXPECT_EQ(log.entries()[0].imagePath, "\\..");
    EXPECT_EQ(log.entries()[0].localPath, dir / "deep/out/__");
    EXPECT_EQ(log.entries()[1].localPath, dir / "deep/out/a_c_ef.txt");
}

// A 255-byte Rock Ridge name (its NM entries run into a continuation area) stops growing before it
// would reach 254 bytes.
TEST(LoaderHostileNames, LongRockRidgeNamesStopGrowing) {
    test::TempDir dir;
    MakeDirectories(dir / "src");
    const std::string name = std::string(251, 'n') + ".txt";
    test::WritePatternFile(dir / "src/" + name, 10, 1);
    const std::string iso = dir / "image.iso";
    ASSERT_TRUE(test::MakeIso(test::IsoTool::kXorriso, dir / "src", iso, test::WithNames(false, true)));
    QuarnISOControl control;
    ASSERT_EQ(control.OpenImage(iso), kOk);
    ASSERT_EQ(control.root->children.size(), 1u);
    const std::string& loaded = control.root->children[0]->name;
    EXPECT_LT(loaded.size(), 254u);
    EXPECT_EQ(name.compare(0, loaded.size(), loaded), 0) << loaded;
}

// ---- descriptors ------------------------------------------------------------------------------

uint32_t SerialOf(const std::string& b, uint64_t sector) {
    uint8_t lanes[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < kSector; ++i) lanes[(2047 - i) % 4] += static_cast<uint8_t>(b[sector * kSector + i]);
    return lanes[0] | (lanes[1] << 8) | (lanes[2] << 16) | (uint32_t(lanes[3]) << 24);
}

TEST(LoaderDescriptors, EscapeSequencesChooseJolietAndSerialsAreKept) {
    test::TempDir dir;
    BuildBase(dir / "src");
    const std::string iso = dir / "image.iso";
    ASSERT_TRUE(test::MakeIso(test::IsoTool::kXorriso, dir / "src", iso, test::WithNames(true, false)));
    std::string b = test::ReadImage(iso);
    ASSERT_EQ(static_cast<uint8_t>(b[17 * kSector]), 2);
    {
        QuarnISOControl control;
        ASSERT_EQ(control.OpenImage(iso), kOk);
        EXPECT_EQ(control.jolietPresent, 1);
        EXPECT_TRUE(Has(control.root.get(), "abcdef.txt"));
        EXPECT_EQ(control.primarySerial, SerialOf(b, 16));
        EXPECT_EQ(control.jolietSerial, SerialOf(b, 17));
        EXPECT_EQ(control.primarySector, 16u);
        EXPECT_EQ(control.supplementarySector, 17u);
    }
    b[17 * kSector + 90] = 0x41;  // not a Joliet escape sequence
    test::WriteImage(iso, b);
    QuarnISOControl control;
    ASSERT_EQ(control.OpenImage(iso), kOk);
    EXPECT_EQ(control.jolietPresent, 0);
    EXPECT_TRUE(Has(control.root.get(), "ABCDEF.TXT"));
    EXPECT_EQ(control.jolietSerial, SerialOf(b, 17));
}

TEST(LoaderDescriptors, LongIsoNamesSwitchToLevelTwo) {
    test::TempDir dir;
    MakeDirectories(dir / "src");
    test::WritePatternFile(dir / "src/LONGFILENAME.TXT", 10, 1);
    const std::string iso = dir / "image.iso";
    ASSERT_TRUE(test::MakeIso(test::IsoTool::kXorriso, dir / "src", iso, test::WithLongIsoNames()));
    QuarnISOControl control;
    ASSERT_EQ(control.OpenImage(iso), kOk);
    EXPECT_EQ(control.isoLevel, 1u);
    EXPECT_TRUE(Has(control.root.get(), "LONGFILENAME.TXT"));
}

TEST(LoaderDescriptors, TooSmallAndUnterminatedImages) {
    test::TempDir dir;
    test::WriteFile(dir / "small.iso", std::string(32768, '\0'));
    QuarnISOControl control;
    // 32768 bytes cannot hold a descriptor behind the system area: the container finds none.
    EXPECT_EQ(control.OpenImage(dir / "small.iso"), kNotImage);
    std::string pvd(34816, '\0');
    pvd[32768] = 1;
    pvd.replace(32769, 6, "CD001\x01");
    test::WriteFile(dir / "noterm.iso", pvd);
    EXPECT_EQ(control.OpenImage(dir / "noterm.iso"), kNoTerminator);
    EXPECT_FALSE(control.IsOpen());
}

TEST(LoaderSharing, TwoRecordsSharingOneExtentShareOneBlock) {
    test::TempDir dir;
    BuildBase(dir / "src");
    const std::string iso = dir / "image.iso";
    ASSERT_TRUE(test::MakeIso(test::IsoTool::kXorriso, dir / "src", iso, test::WithNames(false, true)));
    std::string b = test::ReadImage(iso);
    DirRecordRef file = FindRecord(b, {}, "FILE.TXT");
    DirRecordRef second = FindRecord(b, {}, "SECOND.TXT");
    PutBoth32(b, second.offset + 2, file.extent);
    PutBoth32(b, second.offset + 10, file.dataLength);
    test::WriteImage(iso, b);
    QuarnISOControl control;
    ASSERT_EQ(control.OpenImage(iso), kOk);
    auto* a = control.root->FindChild("file.txt");
    auto* s = control.root->FindChild("second.txt");
    ASSERT_TRUE(a && s);
    EXPECT_EQ(a->extentBlock, s->extentBlock);
    ASSERT_NE(a->extentBlock, nullptr);
    EXPECT_EQ(a->extentBlock->references, 2);
    std::string da(5000, '\0'), ds(5000, '\0');
    ASSERT_EQ(ReadNodeData(a, da.data(), 0, 5000), kOk);
    ASSERT_EQ(ReadNodeData(s, ds.data(), 0, 5000), kOk);
    EXPECT_EQ(da, ds);
    EXPECT_EQ(da, test::ReadFile(dir / "src/file.txt"));
}

}  // namespace
}  // namespace quarn
