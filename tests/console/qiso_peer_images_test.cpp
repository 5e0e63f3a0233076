// Images from many producers (NetBSD makefs with and without Rock Ridge and with its cd9660
// options, xorriso with zisofs files and other settings, genisoimage variants, and images
// changed the way some producers write them): what `qiso IMAGE -x DIR` writes is the tree and
// bytes that `bsdtar -x` and `xorriso -osirrox on -extract` write, symbolic links as links; with
// Rock Ridge that is the source tree itself. Every image is made by the command in its row.
#include "platform/fs.h"
#include "support/peer_trees.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace quarn {
namespace {

using test::TempDir;

constexpr uint64_t kSector = 2048;

// The source of every row: text in one and in many zisofs blocks, an empty file, a file of
// zeros, links to a file and to a folder, a name with spaces, a nested folder.
void BuildSource(const std::string& src) {
    MakeDirectories(src + "/d1/d2");
    test::WriteFile(src + "/a.txt", "hello\n");
    std::string text;
    for (int i = 0; text.size() < 300000; ++i) text += "row " + std::to_string(i) + " of a text that compresses\n";
    test::WriteFile(src + "/d1/multi.txt", text);
    test::WriteFile(src + "/d1/d2/small.txt", text.substr(0, 2500));
    test::WriteFile(src + "/empty", "");
    test::WriteFile(src + "/zeros.bin", std::string(100000, '\0'));
    test::WriteFile(src + "/Name With Spaces.text", "spaces\n");
    test::WritePatternFile(src + "/d1/noise.bin", 40000, 9);
    ASSERT_EQ(::symlink("a.txt", (src + "/link").c_str()), 0);
    ASSERT_EQ(::symlink("d1/d2", (src + "/dirlink").c_str()), 0);
}

// The root record field of the primary descriptor given a length of 68 (as NetBSD's makefs
// writes it): the field still holds the 34-byte record.
void LongRootRecord(std::string& b) { b[16 * kSector + 156] = char(68); }

struct Producer {
    const char* name;
    const char* command;  // run in the test folder; reads src/, writes img.iso
    bool rockRidge;       // the extracted tree is the source tree
    bool bsdtar;          // compared with bsdtar too (see the rows that leave it out)
    std::function<void(std::string&)> patch;
};

const std::vector<Producer>& Producers() {
    static const std::vector<Producer> rows = {
        {"makefs_rockridge", "makefs -t cd9660 -o rockridge img.iso src", true, true, nullptr},
        // Without Rock Ridge makefs gives small files one shared sector, which bsdtar takes for
        // hard links (of the first one's size); xorriso and the kernel read each record's own
        // length.
        {"makefs_plain", "makefs -t cd9660 img.iso src", false, false, nullptr},
        {"makefs_level2_plain", "makefs -t cd9660 -o isolevel=2 img.iso src", false, false, nullptr},
        {"makefs_rockridge_level2", "makefs -t cd9660 -o rockridge,isolevel=2 img.iso src", true, true, nullptr},
        {"makefs_rockridge_names",
         "makefs -t cd9660 -o rockridge,allow-max-name,omit-trailing-period,no-trailing-padding,allow-multidot,"
         "allow-lowercase img.iso src",
         true, true, nullptr},
        {"makefs_rockridge_squash_labels",
         "makefs -t cd9660 -o rockridge,rr-squash,label=PEERS,preparer=me,publisher=us img.iso src", true, true, nullptr},
        // bsdtar (libarchive 3.6) lists nothing at all from these two; isoinfo, xorriso and the
        // kernel read the tree.
        {"makefs_rockridge_root_record_68", "makefs -t cd9660 -o rockridge img.iso src", true, false, LongRootRecord},
        {"makefs_plain_root_record_68", "makefs -t cd9660 img.iso src", false, false, LongRootRecord},
        {"xorriso_zisofs", "xorriso -outdev img.iso -map src / -set_filter_r --zisofs / --", true, true, nullptr},
        // bsdtar stops at the file of zeros in 128 KiB blocks ("Too much data").
        {"xorriso_zisofs_128k",
         "xorriso -zisofs block_size=128k -outdev img.iso -map src / -set_filter_r --zisofs / -- -joliet on", true, false,
         nullptr},
        {"xorriso_for_backup_md5", "xorriso -for_backup -md5 on -outdev img.iso -map src /", true, true, nullptr},
        {"xorriso_old_rr_level3", "xorriso -compliance old_rr:iso_9660_level=3 -outdev img.iso -map src /", true, true,
         nullptr},
        {"xorriso_iso9660_1999", "xorriso -compliance iso_9660_1999 -outdev img.iso -map src /", true, true, nullptr},
        {"xorriso_joliet_only", "xorriso -rockridge off -joliet on -outdev img.iso -map src /", false, true, nullptr},
        {"genisoimage_R", "genisoimage -quiet -R -o img.iso src", true, true, nullptr},
        {"genisoimage_rJ_joliet_long", "genisoimage -quiet -r -J -joliet-long -o img.iso src", true, true, nullptr},
        {"genisoimage_R_level4", "genisoimage -quiet -R -iso-level 4 -o img.iso src", true, true, nullptr},
        {"genisoimage_R_udf", "genisoimage -quiet -R -udf -o img.iso src", true, true, nullptr},
        {"genisoimage_U_plain", "genisoimage -quiet -U -o img.iso src", false, true, nullptr},
        // The TRANS.TBL files are entries of the image (the peers extract them too).
        {"genisoimage_R_J_trans_tbl", "genisoimage -quiet -R -J -T -o img.iso src", false, true, nullptr},
    };
    return rows;
}

class PeerImages : public ::testing::TestWithParam<size_t> {};

TEST_P(PeerImages, QisoExtractsWhatThePeersExtract) {
    const Producer& p = Producers()[GetParam()];
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(BuildSource(dir / "src"));
    const test::RunResult made = test::Shell("cd '" + dir.path() + "' && " + p.command + " 2>&1");
    ASSERT_EQ(made.exitCode, 0) << p.command << "\n" << made.output;
    const std::string iso = dir / "img.iso";
    if (p.patch) {
        std::string b = test::ReadFile(iso);
        p.patch(b);
        test::WriteFile(iso, b);
    }

    const test::Extracted ours = test::ExtractWith(test::Extractor::kQiso, iso, dir / "q");
    ASSERT_EQ(ours.run.exitCode, 0) << ours.run.output;
    const test::Extracted xorriso = test::ExtractWith(test::Extractor::kXorriso, iso, dir / "x");
    EXPECT_TRUE(test::SameEntries(xorriso.tree, ours.tree)) << "xorriso -extract and qiso -x";
    if (p.bsdtar) {
        const test::Extracted bsdtar = test::ExtractWith(test::Extractor::kBsdtar, iso, dir / "b");
        EXPECT_EQ(bsdtar.run.exitCode, 0) << bsdtar.run.output;
        EXPECT_TRUE(test::SameEntries(bsdtar.tree, ours.tree)) << "bsdtar -x and qiso -x";
    }
    if (p.rockRidge) {
        EXPECT_TRUE(test::SameEntries(test::LinkTree(dir / "src"), ours.tree)) << "the source and qiso -x";
    }
    // Something was read: a tree, not an empty folder.
    EXPECT_GE(ours.tree.size(), 8u);
}

INSTANTIATE_TEST_SUITE_P(Table, PeerImages, ::testing::Range<size_t>(0, Producers().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) { return Producers()[info.param].name; });

}  // namespace
}  // namespace quarn
