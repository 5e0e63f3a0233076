// Saved images read back right in independent readers: isoinfo, xorriso, 7z, bsdtar and
// iso-info, for trees built from local folders and for images made by xorriso and genisoimage
// that are opened, changed and saved again, at ISO level 1 and 2, with and without Joliet and
// Rock Ridge. Also the round trip through our own loader.
#include "engine/iso_control.h"
#include "engine/iso_node.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "support/iso_readers.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace quarn {
namespace {

using test::TempDir;
using Tree = std::map<std::string, std::string>;

// Where the image under test comes from: a new image filled from the local fixture folder, or an
// image that xorriso or genisoimage made from that same folder, which is then opened and edited.
enum class Source { kLocal, kXorriso, kGenisoimage };

// One parameter combination; isoLevel holds the control's zero-based value, which is copied
// straight into control.isoLevel.
struct Config {
    Source source;
    uint32_t isoLevel;  // 0 = level 1, 1 = level 2
    bool joliet;
    bool rockRidge;
};

// Each field adds its own part to the parameter name, so every combination gets a distinct name of
// letters and underscores. For example, {kGenisoimage, 0, false, true} gives
// "Genisoimage_L1_NoJoliet_RR".
std::string Name(const ::testing::TestParamInfo<Config>& info) {
    const Config& c = info.param;
    std::string s = c.source == Source::kLocal ? "Local" : c.source == Source::kXorriso ? "Xorriso" : "Genisoimage";
    s += c.isoLevel == 0 ? "_L1" : "_L2";
    s += c.joliet ? "_Joliet" : "_NoJoliet";
    s += c.rockRidge ? "_RR" : "_NoRR";
    return s;
}

// The fixture folder: mixed case, nested folders, an empty folder, an empty file, a file of
// more than 64 sectors, names up to 31 characters.
void MakeFixture(const std::string& root) {
    // Files are written into Docs and Docs/Deep below, so this one call has to create all three
    // levels.
    MakeDirectories(root + "/Docs/Deep/Deeper");
    MakeDirectories(root + "/Empty Folder");
    MakeDirectories(root + "/lower");
    test::WriteFile(root + "/readme.txt", "read me\n");
    test::WriteFile(root + "/README", "no extension\n");
    test::WriteFile(root + "/delete_me.txt", "to be deleted\n");
    test::WriteFile(root + "/zero.bin", "");
    // 300000 bytes is about 146.5 sectors of 2048, so the file is over 64 sectors and its last
    // sector is partly filled.
    test::WritePatternFile(root + "/big.dat", 300000, 7);
    // A name with spaces and a four-letter extension, which cannot be kept as it stands under
    // short names.
    test::WriteFile(root + "/Docs/Manual Chapter One.text", std::string(5000, 'm'));
    test::WriteFile(root + "/Docs/Deep/notes.md", "deep\n");
    test::WriteFile(root + "/Docs/Deep/Deeper/x", "x");
    test::WriteFile(root + "/lower/MixedCase.Name", "mixed");
}

// Upper-cases and sorts, so the comparison ignores the order in which a reader lists paths.
std::vector<std::string> Upper(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(UpperCase(p));
    std::sort(out.begin(), out.end());
    return out;
}

// Folds both sides to one case for readers that show ISO names in lower case; sorting again
// removes order from the comparison.
std::vector<std::string> Lower(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(FoldCase(p));
    std::sort(out.begin(), out.end());
    return out;
}

// Every path component of an ISO 9660 level 1 name is a DOS 8.3 name.
bool AllShortNames(const std::vector<std::string>& paths) {
    for (const auto& p : paths) {
        // Starts at index 1 to skip the leading slash of each path.
        size_t start = 1;
        while (start <= p.size()) {
            const size_t slash = p.find('/', start);
            const std::string part = p.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            // An empty component (from "//" or a trailing slash) or one longer than 12 characters
            // (8 + dot + 3) fails. The dot's position is not checked. For example,
            // "/DOCS/DEEP/NOTES.MD" splits into DOCS, DEEP and NOTES.MD, and all pass.
            if (part.empty() || part.size() > 12) return false;
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
    }
    return true;
}

// Each test gets a fresh temp folder and control. Build fills expected and label, and every check
// below compares against them.
class SaveReaders : public ::testing::TestWithParam<Config> {
protected:
    TempDir dir;
    QuarnISOControl control;
    Tree expected;      // exact names -> content ("<dir>" for folders)
    std::string label;

    void Build() {
        const Config& c = GetParam();
        const std::string fixture = dir / "fixture";
        MakeFixture(fixture);
        test::WriteFile(dir / "added file.txt", "added later\n");
        if (c.source == Source::kLocal) {
            ASSERT_EQ(control.NewImage(), kOk);
            std::vector<DirEntry> entries;
            ASSERT_TRUE(ListDirectory(fixture, entries));
            // Each top-level entry is added on its own, so the entries land directly under the
            // root and not inside a "fixture" folder. "added file.txt" is not added in this
            // branch.
            for (const DirEntry& e : entries) ASSERT_EQ(control.root->AddPath(fixture + "/" + e.name), kOk) << e.name;
            expected = test::ReadTree(fixture);
            label = "LOCALVOL";
        } else {
            const std::string src = dir / "source.iso";
            // Both tools get -R -J, so the opened image carries the long names that the edits
            // below look up.
            const auto run = c.source == Source::kXorriso
                                 ? test::Run({"xorriso", "-as", "mkisofs", "-quiet", "-R", "-J", "-V", "SRCVOL", "-o", src, fixture})
                                 : test::Run({"genisoimage", "-quiet", "-R", "-J", "-V", "SRCVOL", "-o", src, fixture});
            ASSERT_EQ(run.exitCode, 0) << run.output;
            ASSERT_EQ(control.OpenImage(src), kOk);
            // Add, delete, create a folder.
            ASSERT_EQ(control.root->AddPath(dir / "added file.txt"), kOk);
            // The file is found by its full original name, which the loader takes from the
            // extensions written above.
            QuarnISONodeObject* gone = control.root->FindChild("delete_me.txt");
            ASSERT_NE(gone, nullptr);
            ASSERT_EQ(control.root->RemoveChild(gone), kOk);
            const std::string made = "Made Here";
            ASSERT_EQ(control.root->CreateFolder(&made), kOk);
            // The same three edits made to the image are applied to the fixture's tree here.
            expected = test::ReadTree(fixture);
            expected.erase("/delete_me.txt");
            expected["/added file.txt"] = "added later\n";
            expected["/Made Here"] = "<dir>";
            label = "EDITED";
        }
        control.volumeLabel = label;
        control.isoLevel = c.isoLevel;
        control.jolietVolume = c.joliet ? 1 : 0;
        control.rockRidgeVolume = c.rockRidge ? 1 : 0;
        // The format fields are set after the tree is complete; each save in this file is preceded
        // by SetModified(true).
        control.SetModified(true);
    }

    // What a reader that shows ISO 9660 names should list.
    void ExpectIsoNames(const std::vector<std::string>& got, bool lowerCase, const std::string& who) {
        const auto want = test::PathsOf(expected);
        // One branch compares exact lists after case mapping. The other checks only the count and
        // the component lengths, because the shortened names cannot be predicted from the
        // originals.
        if (GetParam().isoLevel == 1) {
            EXPECT_EQ(lowerCase ? Lower(got) : got, lowerCase ? Lower(want) : Upper(want)) << who;
        } else {
            EXPECT_EQ(got.size(), want.size()) << who;
            EXPECT_TRUE(AllShortNames(got)) << who;
        }
    }

    // A reader that prefers Rock Ridge, then Joliet, then ISO 9660 names.
    void ExpectReaderNames(const std::vector<std::string>& got, bool lowerIso, const std::string& who) {
        const Config& c = GetParam();
        // With either extension present, the reader is expected to show the original names
        // exactly, in the fixture's order.
        if (c.rockRidge || c.joliet) { EXPECT_EQ(got, test::PathsOf(expected)) << who; }
        else ExpectIsoNames(got, lowerIso, who);
    }

    // Extracted trees: exact with long names; with ISO names the same contents in the same
    // number of entries.
    void ExpectExtracted(const Tree& got, const std::string& who) {
        const Config& c = GetParam();
        if (c.rockRidge || c.joliet) {
            EXPECT_TRUE(got == expected) << who << " extracted a different tree";
            return;
        }
        if (c.isoLevel == 1) {
            EXPECT_TRUE(got == test::UpperCaseKeys(expected)) << who;
            return;
        }
        // Only sorted values are compared: file contents, plus one "<dir>" per folder. The number
        // of folders must therefore match too.
        std::vector<std::string> a, b;
        for (const auto& [p, v] : got) a.push_back(v);
        for (const auto& [p, v] : expected) b.push_back(v);
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        EXPECT_TRUE(a == b) << who << " extracted different contents";
    }
};

TEST_P(SaveReaders, IndependentReadersSeeTheTree) {
    ASSERT_NO_FATAL_FAILURE(Build());
    const Config& c = GetParam();
    const std::string image = dir / "saved.iso";
    ASSERT_EQ(control.SaveImageAs(image, nullptr, nullptr), kOk);
    FileInfo info;
    ASSERT_TRUE(GetFileInfo(image, info));

    const std::string d = test::IsoinfoDescriptor(image);
    // The label set in Build must come back as the primary descriptor's volume id.
    EXPECT_EQ(test::IsoinfoField(d, "Volume id"), label);
    // The volume size in 2048-byte sectors must equal the file size divided by 2048. For example,
    // a 1228800-byte file must report 600.
    EXPECT_EQ(test::IsoinfoField(d, "Volume size is"), std::to_string(info.size / 2048));
    EXPECT_EQ(d.find("Joliet with UCS level") != std::string::npos, c.joliet) << d;
    // The "NO Rock Ridge" notice must be absent exactly when Rock Ridge was enabled.
    EXPECT_EQ(d.find("NO Rock Ridge") == std::string::npos, c.rockRidge) << d;

    const auto plain = test::IsoinfoFind(image, "");
    EXPECT_TRUE(plain.ok) << plain.output;
    ExpectIsoNames(plain.paths, false, "isoinfo -l");
    // ISO 9660 file identifiers as written: a name without an extension keeps the separator
    // (and then a version), folders have none, names with an extension are as they were.
    const std::string listing = test::Run({"isoinfo", "-i", image, "-l"}).output;
    // The leading spaces anchor each identifier at the start of a name in the listing. README and
    // x keep the separator and a version, and the folder DOCS has neither.
    for (const char* id : {"  README.;1 ", "  X.;1 ", "  DOCS "}) EXPECT_NE(listing.find(id), std::string::npos) << id;
    for (const char* id : {"  README ", "  README. ", "  X ", "DOCS.", "README.TXT;1", "README.TXT."})
        EXPECT_EQ(listing.find(id), std::string::npos) << id << "\n" << listing;
    if (c.joliet) {
        const auto j = test::IsoinfoFind(image, "-J");
        EXPECT_TRUE(j.ok) << j.output;
        EXPECT_EQ(j.paths, test::PathsOf(expected)) << "isoinfo -J";
    }
    if (c.rockRidge) {
        const auto r = test::IsoinfoFind(image, "-R");
        EXPECT_TRUE(r.ok) << r.output;
        EXPECT_EQ(r.paths, test::PathsOf(expected)) << "isoinfo -R";
    }

    const auto x = test::XorrisoFind(image);
    EXPECT_TRUE(x.ok) << x.output;
    ExpectReaderNames(x.paths, false, "xorriso");

    const auto cdio = test::IsoInfoFind(image);
    EXPECT_TRUE(cdio.ok) << cdio.output;
    ExpectReaderNames(cdio.paths, true, "iso-info");

    // Separate folders keep the 7z and bsdtar extractions from mixing.
    TempDir out7, outTar;
    const auto z = test::Extract7z(image, out7.path());
    EXPECT_TRUE(z.ok) << z.output;
    ExpectExtracted(test::ReadTree(out7.path()), "7z");
    const auto t = test::ExtractBsdtar(image, outTar.path());
    EXPECT_TRUE(t.ok) << t.output;
    ExpectExtracted(test::ReadTree(outTar.path()), "bsdtar");
}

// Every node's path (names as loaded), size and, for files, data.
Tree LoadedTree(QuarnISOControl& c) {
    Tree out;
    // A std::function is used so the lambda can call itself for each subfolder.
    std::function<void(QuarnISONodeTree*, const std::string&)> walk = [&](QuarnISONodeTree* f, const std::string& at) {
        for (auto& child : f->children) {
            const std::string path = at + "/" + child->name;
            if (child->IsFolder()) {
                out[path] = "<dir>";
                walk(static_cast<QuarnISONodeTree*>(child.get()), path);
            } else {
                // A buffer of exactly dataLength bytes is filled from offset 0, so an empty file
                // stays "". A failed read is recorded and the walk continues.
                std::string data(child->dataLength, '\0');
                EXPECT_EQ(ReadNodeData(child.get(), data.data(), 0, data.size()), kOk) << path;
                out[path] = data;
            }
        }
    };
    walk(c.root.get(), "");
    return out;
}

TEST_P(SaveReaders, RoundTripGivesTheSameTree) {
    const Config& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Build());
    const std::string first = dir / "first.iso";
    ASSERT_EQ(control.SaveImageAs(first, nullptr, nullptr), kOk);

    QuarnISOControl again;
    ASSERT_EQ(again.OpenImage(first), kOk);
    // Only the first label.size() characters are compared, so anything the loader keeps after the
    // label does not fail the check.
    EXPECT_EQ(again.volumeLabel.substr(0, label.size()), label);
    // Without Joliet and Rock Ridge only the ISO 9660 names come back.
    const Tree loaded = LoadedTree(again);
    // The branches mirror ExpectExtracted. The loaded tree is then used as the reference, so the
    // second round trip is checked in every configuration.
    if (c.joliet || c.rockRidge) { EXPECT_TRUE(loaded == expected); }
    else if (c.isoLevel == 1) { EXPECT_TRUE(loaded == test::UpperCaseKeys(expected)); }
    else { EXPECT_EQ(loaded.size(), expected.size()); }

    // Saved again from the loaded image: the same tree once more.
    again.isoLevel = c.isoLevel;
    // The loaded control gets the same format choices as the first save, so the two saves can be
    // compared.
    again.jolietVolume = c.joliet ? 1 : 0;
    again.rockRidgeVolume = c.rockRidge ? 1 : 0;
    again.SetModified(true);
    const std::string second = dir / "second.iso";
    ASSERT_EQ(again.SaveImageAs(second, nullptr, nullptr), kOk);
    QuarnISOControl third;
    ASSERT_EQ(third.OpenImage(second), kOk);
    // The third load must match the second exactly, names and data included.
    EXPECT_TRUE(LoadedTree(third) == loaded);
}

std::vector<Config> AllConfigs() {
    std::vector<Config> out;
    // 3 sources × 2 levels × 2 Joliet × 2 Rock Ridge gives 24 configurations.
    for (Source s : {Source::kLocal, Source::kXorriso, Source::kGenisoimage})
        for (uint32_t level : {0u, 1u})
            for (bool j : {false, true})
                for (bool rr : {false, true}) out.push_back({s, level, j, rr});
    return out;
}

// Test names read like Matrix/SaveReaders.IndependentReadersSeeTheTree/Local_L1_NoJoliet_NoRR.
INSTANTIATE_TEST_SUITE_P(Matrix, SaveReaders, ::testing::ValuesIn(AllConfigs()), Name);

}  // namespace
}  // namespace quarn
