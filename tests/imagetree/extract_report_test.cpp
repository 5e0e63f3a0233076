// What the shared image tree reports of an extraction: entries written under another local name
// (with the image path, the local name and the whole local path) and entries left out, for both
// image kinds and whether the extraction starts at the root or at the folder above the entry.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>

#include "diskimage/fat_layout.h"
#include "diskimage/fat_names.h"
#include "diskimage/fat_test_helpers.h"
#include "imagetree/fat_tree_adapter.h"
#include "imagetree/iso_tree_adapter.h"
#include "platform/byte_order.h"
#include "platform/fs.h"
#include "support/iso_images.h"
#include "support/test_util.h"

namespace quarn {
namespace {

using test::TempDir;
using tree::ExtractReport;
using tree::ImageTree;
using tree::TreeEntry;

// A FAT image whose folder SUB holds a file with the long name "..": the engine writes it as
// "__" inside the extracted SUB.
std::unique_ptr<ImageTree> OpenFatWithDotDot(const std::string& image) {
    fattest::FatImageBuilder b;
    b.Build();
    b.PutRootEntry(0, fattest::FatImageBuilder::Entry("SUB        ", 0x10, 2, 0));
    b.SetFat(2, 0xFFF);
    b.PutClusterEntry(2, 0, fattest::FatImageBuilder::Entry(".          ", 0x10, 2, 0));
    b.PutClusterEntry(2, 1, fattest::FatImageBuilder::Entry("..         ", 0x10, 0, 0));
    const char* shortName = "DOTDOT  TXT";
    std::vector<uint8_t> lfn(32, 0);
    lfn[0] = 0x41;
    lfn[11] = 0x0F;
    lfn[13] = LongNameChecksum(reinterpret_cast<const uint8_t*>(shortName));
    const std::u16string chars = u"..";
    for (int i = 0; i < 13; ++i)
        bytes::PutLe16(&lfn[fat::kLfnCharOffsets[i]], i < 2 ? chars[i] : (i == 2 ? 0 : 0xFFFF));
    b.PutClusterEntry(2, 2, lfn);
    b.PutClusterEntry(2, 3, fattest::FatImageBuilder::Entry(shortName, 0x20, 3, 4));
    b.SetFat(3, 0xFFF);
    std::memcpy(b.bytes.data() + b.ClusterOffset(3), "data", 4);
    b.Save(image);
    auto control = std::make_unique<QuarnFATControl>();
    if (control->OpenImage(image) != kOk) return nullptr;
    return std::make_unique<tree::FatTreeAdapter>(std::move(control));
}

// A Rock Ridge CD image whose folder sub holds a file named ".." (a patched NM entry) and a
// named pipe.
std::unique_ptr<ImageTree> OpenIsoWithDotDot(const TempDir& t, const std::string& image) {
    MakeDirectories(t / "src/sub");
    test::WriteFile(t / "src/sub/ab", "data");
    if (::mkfifo((t / "src/sub/pipe").c_str(), 0644) != 0) return nullptr;
    if (!test::MakeIso(test::IsoTool::kXorriso, t / "src", image, test::WithNames(false, true))) return nullptr;
    std::string bytes = test::ReadImage(image);
    test::DirRecordRef rec = test::FindRecord(bytes, {"SUB"}, "AB");
    const size_t nm = bytes.substr(rec.offset, rec.length).find("NM");
    if (nm == std::string::npos || bytes.substr(rec.offset + nm + 5, 2) != "ab") return nullptr;
    bytes.replace(rec.offset + nm + 5, 2, "..");
    test::WriteImage(image, bytes);
    auto control = std::make_unique<QuarnISOControl>();
    if (control->OpenImage(image, false) != kOk) return nullptr;
    return std::make_unique<tree::IsoTreeAdapter>(std::move(control));
}

TEST(ImageTreeExtract, ReportsRenamedAndLeftOutEntries) {
    struct Case {
        const char* what;
        bool cd;
        bool fromSub;           // extract the folder holding the entry, not the root
        const char* imagePath;  // of the renamed entry
        const char* pipePath;   // of the entry left out (CD images only)
    };
    const Case cases[] = {
        {"disk image, from the root", false, false, "\\SUB\\..", nullptr},
        {"disk image, from its folder", false, true, "\\SUB\\..", nullptr},
        {"CD image, from the root", true, false, "\\sub\\..", "\\sub\\pipe"},
        {"CD image, from its folder", true, true, "\\sub\\..", "\\sub\\pipe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        std::unique_ptr<ImageTree> image = c.cd ? OpenIsoWithDotDot(t, t / "a.iso") : OpenFatWithDotDot(t / "a.img");
        ASSERT_NE(image, nullptr);
        TreeEntry* entry = image->Root();
        if (c.fromSub) entry = image->FindChild(entry, "sub");
        ASSERT_NE(entry, nullptr);
        const std::string out = t / "out";
        ASSERT_TRUE(MakeDirectories(out));

        ExtractReport report;
        ASSERT_EQ(image->Extract(entry, out, report), kOk);
        const std::string subName = c.cd ? "sub" : "SUB";
        ASSERT_EQ(report.renamed.size(), 1u);
        EXPECT_EQ(report.renamed[0].imagePath, c.imagePath);
        EXPECT_EQ(report.renamed[0].localName, "__");
        EXPECT_EQ(report.renamed[0].localPath, out + "/" + subName + "/__");
        EXPECT_EQ(test::ReadFile(report.renamed[0].localPath), "data");
        if (c.pipePath != nullptr) {
            ASSERT_EQ(report.leftOut.size(), 1u);
            EXPECT_EQ(report.leftOut[0].imagePath, c.pipePath);
            EXPECT_FALSE(report.leftOut[0].what.empty());
        } else {
            EXPECT_TRUE(report.leftOut.empty());
        }
    }
}

}  // namespace
}  // namespace quarn
