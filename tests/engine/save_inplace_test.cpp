// Saving in place: unchanged files keep their extents, every reader still reads the image,
// BIN images stay valid raw images, and the refusals happen before anything is written.
#include "engine/container.h"
#include "engine/iso_control.h"
#include "engine/iso_descriptors.h"
#include "engine/iso_node.h"
#include "engine/iso_save.h"
#include "engine/raw_sector.h"
#include "platform/fs.h"
#include "support/iso_readers.h"
#include "support/sector_check.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>

namespace quarn {
namespace {

using test::TempDir;
using Tree = std::map<std::string, std::string>;

void MakeFixture(const std::string& root) {
    MakeDirectories(root + "/Docs/Deep");
    test::WriteFile(root + "/keep.txt", "kept\n");
    test::WriteFile(root + "/delete_me.txt", "to be deleted\n");
    test::WriteFile(root + "/rename_me.txt", "renamed\n");
    test::WritePatternFile(root + "/big.dat", 300000, 3);
    test::WriteFile(root + "/Docs/Manual.text", std::string(5000, 'm'));
    test::WriteFile(root + "/Docs/Deep/notes.md", "deep\n");
}

// The same image as a raw Mode 1 BIN file (every sector, the system area included).
void IsoToBin(const std::string& iso, const std::string& bin) {
    const std::string data = test::ReadFile(iso);
    // Only whole 2048-byte sectors are converted, so a trailing partial sector is dropped; for
    // example, a 10-sector ISO gives 10 * kRawSectorSize bytes, with sector i stamped with the
    // address of index i.
    std::string out(data.size() / 2048 * kRawSectorSize, '\0');
    for (size_t i = 0; i < data.size() / 2048; ++i)
        BuildMode1Sector(reinterpret_cast<uint8_t*>(out.data()) + i * kRawSectorSize,
                         reinterpret_cast<const uint8_t*>(data.data()) + i * 2048, BcdAddress::OfSectorIndex(i));
    test::WriteFile(bin, out);
}

// Parameterized by the tool name that builds the image; MakeImage fills `fixture` and `image`
// inside the per-test temporary folder.
class SaveInPlace : public ::testing::TestWithParam<std::string> {
protected:
    TempDir dir;
    std::string fixture;
    std::string image;

    void MakeImage(const std::string& tool) {
        fixture = dir / "fixture";
        MakeFixture(fixture);
        image = dir / "image.iso";
        // Any parameter other than "xorriso" runs genisoimage; both runs ask for Rock Ridge and
        // Joliet and the label INPLACE, so the tests can read either tree.
        const auto run = tool == "xorriso"
                             ? test::Run({"xorriso", "-as", "mkisofs", "-quiet", "-R", "-J", "-V", "INPLACE", "-o", image, fixture})
                             : test::Run({"genisoimage", "-quiet", "-R", "-J", "-V", "INPLACE", "-o", image, fixture});
        ASSERT_EQ(run.exitCode, 0) << run.output;
    }
};

TEST_P(SaveInPlace, EditsKeepUnchangedExtentsAndReadersAgree) {
    ASSERT_NO_FATAL_FAILURE(MakeImage(GetParam()));
    // Extents are read by Rock Ridge path before any edit, so the same paths can be compared after
    // the in-place save.
    const auto before = test::IsoinfoExtents(image, "-R");
    ASSERT_TRUE(before.count("/keep.txt") && before.count("/big.dat") && before.count("/Docs/Manual.text"));

    // The added file lies outside the fixture folder, so ReadTree(fixture) stays the pre-edit
    // baseline used for `expected`.
    test::WriteFile(dir / "new file.txt", "new\n");
    {
        QuarnISOControl c;
        ASSERT_EQ(c.OpenImage(image), kOk);
        ASSERT_EQ(c.root->AddPath(dir / "new file.txt"), kOk);
        ASSERT_EQ(c.root->RemoveChild(c.root->FindChild("delete_me.txt")), kOk);
        ASSERT_EQ(c.root->FindChild("rename_me.txt")->Rename("renamed.txt"), kOk);
        const std::string made = "Made";
        ASSERT_EQ(c.root->CreateFolder(&made), kOk);
        c.volumeLabel = "CHANGED";
        c.SetModified(true);
        ASSERT_EQ(c.SaveImage(nullptr, nullptr), kOk);
        // The image is open for reading again.
        ASSERT_NE(c.container, nullptr);
        EXPECT_TRUE(c.container->IsOpen());
    }

    const auto after = test::IsoinfoExtents(image, "-R");
    for (const char* unchanged : {"/keep.txt", "/big.dat", "/Docs/Manual.text", "/Docs/Deep/notes.md"})
        EXPECT_EQ(after.at(unchanged), before.at(unchanged)) << unchanged;
    // A rename touches only the directory record, so the renamed file must keep the extent of its
    // old name.
    EXPECT_EQ(after.at("/renamed.txt"), before.at("/rename_me.txt"));
    EXPECT_EQ(after.count("/delete_me.txt"), 0u);

    // The expected tree is the fixture on disk with the same edits applied by hand; "<dir>" is the
    // value this test gives the new, empty folder.
    Tree expected = test::ReadTree(fixture);
    expected.erase("/delete_me.txt");
    expected.erase("/rename_me.txt");
    expected["/renamed.txt"] = "renamed\n";
    expected["/new file.txt"] = "new\n";
    expected["/Made"] = "<dir>";

    EXPECT_EQ(test::IsoinfoField(test::IsoinfoDescriptor(image), "Volume id"), "CHANGED");
    // The Rock Ridge and Joliet trees must both list exactly the expected paths.
    for (const char* mode : {"-R", "-J"}) {
        const auto r = test::IsoinfoFind(image, mode);
        EXPECT_TRUE(r.ok) << r.output;
        EXPECT_EQ(r.paths, test::PathsOf(expected)) << mode;
    }
    // Three listing tools and two extractors read the same image independently; each must agree
    // with `expected`.
    const auto x = test::XorrisoFind(image);
    EXPECT_TRUE(x.ok) << x.output;
    EXPECT_EQ(x.paths, test::PathsOf(expected));
    const auto cdio = test::IsoInfoFind(image);
    EXPECT_TRUE(cdio.ok) << cdio.output;
    EXPECT_EQ(cdio.paths, test::PathsOf(expected));
    TempDir o7, ot;
    EXPECT_TRUE(test::Extract7z(image, o7.path()).ok);
    EXPECT_TRUE(test::ReadTree(o7.path()) == expected);
    const auto tar = test::ExtractBsdtar(image, ot.path());
    EXPECT_TRUE(tar.ok) << tar.output;
    EXPECT_TRUE(test::ReadTree(ot.path()) == expected);
}

// The mode isoinfo shows for the folder `path` ("/" for the root) in its listing: its "." line.
std::string ListedFolderMode(const std::string& image, const std::string& path) {
    const auto run = test::Run({"isoinfo", "-R", "-l", "-i", image});
    const std::string heading = "Directory listing of " + path + (path == "/" ? "" : "/") + "\n";
    const size_t at = run.output.find(heading);
    if (at == std::string::npos) return "no listing of " + path;
    const size_t line = at + heading.size();
    return run.output.substr(line, 10);
}

// The root has no record of its own in a parent; its Rock Ridge mode lives in its "." record
// and a save keeps it, in place and as a new image, as for any other folder.
TEST_P(SaveInPlace, RootAndFolderModesAreKept) {
    ASSERT_NO_FATAL_FAILURE(MakeImage(GetParam()));
    // MakeImage already built an image with default modes, so the modes are changed, the old image
    // removed and the image built again.
    ASSERT_EQ(::chmod(fixture.c_str(), 0750), 0);
    ASSERT_EQ(::chmod((fixture + "/Docs").c_str(), 0700), 0);
    ASSERT_EQ(::remove(image.c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(MakeImage(GetParam()));
    // These checks confirm that the tools recorded the chmod modes before qiso touches the image.
    ASSERT_EQ(ListedFolderMode(image, "/"), "drwxr-x---");
    ASSERT_EQ(ListedFolderMode(image, "/Docs"), "drwx------");

    test::WriteFile(dir / "added.txt", "added\n");
    {
        QuarnISOControl c;
        ASSERT_EQ(c.OpenImage(image), kOk);
        ASSERT_EQ(c.root->AddPath(dir / "added.txt"), kOk);
        ASSERT_EQ(c.SaveImage(nullptr, nullptr), kOk);
        // The same control saves in place and then as a new file; both results are checked below.
        ASSERT_EQ(c.SaveImageAs(dir / "copy.iso", nullptr, nullptr), kOk);
    }
    for (const std::string& saved : {image, dir / "copy.iso"}) {
        SCOPED_TRACE(saved);
        EXPECT_EQ(ListedFolderMode(saved, "/"), "drwxr-x---");
        EXPECT_EQ(ListedFolderMode(saved, "/Docs"), "drwx------");
        const auto paths = test::IsoinfoFind(saved, "-R").paths;
        EXPECT_NE(std::find(paths.begin(), paths.end(), "/added.txt"), paths.end());
    }
}

// Each TEST_P above runs once per tool.
INSTANTIATE_TEST_SUITE_P(Tools, SaveInPlace, ::testing::Values("xorriso", "genisoimage"));

TEST(SaveInPlaceRules, UnmodifiedImageIsNotWrittenAndNewImageIsRefused) {
    TempDir dir;
    MakeDirectories(dir / "src");
    test::WriteFile(dir / "src/a.txt", "a");
    const std::string image = dir / "a.iso";
    // This image has no Rock Ridge or Joliet; its only content is one file.
    ASSERT_EQ(test::Run({"genisoimage", "-quiet", "-o", image, dir / "src"}).exitCode, 0);
    const std::string bytes = test::ReadFile(image);
    QuarnISOControl c;
    ASSERT_EQ(c.OpenImage(image), kOk);
    EXPECT_EQ(c.SaveImage(nullptr, nullptr), kOk);
    // An open followed by a save with no edits must leave every byte of the file as it was.
    EXPECT_EQ(test::ReadFile(image), bytes);

    QuarnISOControl fresh;
    ASSERT_EQ(fresh.NewImage(), kOk);
    fresh.SetModified(true);
    // A new image has no file behind it to save in place, so SaveImage must refuse with kFailed.
    EXPECT_EQ(fresh.SaveImage(nullptr, nullptr), kFailed);
}

TEST(SaveInPlaceRules, MissingDescriptorSectorsOccupiedByAFileGive16) {
    // An image without Joliet: primary at 16, terminator at 17. Saved in place with a new
    // file, the root directory takes sector 18 and the file 19-20. Joliet and a boot record
    // then need sectors 18 and 19: the file is in the way.
    TempDir dir;
    const std::string image = dir / "nj.iso";
    {
        QuarnISOControl c;
        ASSERT_EQ(c.NewImage(), kOk);
        // Joliet is turned off for both the first save and the in-place edit, so only the primary
        // descriptor and terminator precede the tree.
        c.jolietVolume = 0;
        c.SetModified(true);
        ASSERT_EQ(c.SaveImageAs(image, nullptr, nullptr), kOk);
    }
    test::WriteFile(dir / "two.bin", std::string(4000, 't'));
    {
        QuarnISOControl c;
        ASSERT_EQ(c.OpenImage(image), kOk);
        c.jolietVolume = 0;
        ASSERT_EQ(c.root->AddPath(dir / "two.bin"), kOk);
        ASSERT_EQ(c.SaveImage(nullptr, nullptr), kOk);
    }
    // Listed with plain ISO 9660 names; sector 19 confirms the layout the comment above predicts.
    ASSERT_EQ(test::IsoinfoExtents(image, "").at("/TWO.BIN"), 19u);
    // The snapshot taken before the refused save shows that the refusal writes nothing.
    const std::string bytes = test::ReadFile(image);
    test::WriteFile(dir / "floppy.img", std::string(1474560, '\0'));
    {
        QuarnISOControl c;
        ASSERT_EQ(c.OpenImage(image), kOk);
        c.jolietVolume = 1;
        ASSERT_EQ(c.SetBootImage(dir / "floppy.img"), kOk);
        c.SetModified(true);
        // The boot record and Joliet together need sectors 18 and 19, and the file occupies 19, so
        // the save reports kNoSpace.
        EXPECT_EQ(c.SaveImage(nullptr, nullptr), kNoSpace);
    }
    EXPECT_EQ(test::ReadFile(image), bytes) << "nothing is written";
    {
        // Joliet alone needs only sector 18, which is free again: that save succeeds.
        QuarnISOControl c;
        ASSERT_EQ(c.OpenImage(image), kOk);
        c.jolietVolume = 1;
        c.SetModified(true);
        EXPECT_EQ(c.SaveImage(nullptr, nullptr), kOk);
    }
    const auto j = test::IsoinfoFind(image, "-J");
    EXPECT_TRUE(j.ok) << j.output;
    // The Joliet tree carries the uppercase primary name, because the node was loaded from the
    // primary tree.
    EXPECT_EQ(j.paths, std::vector<std::string>{"/TWO.BIN"});  // the name as loaded from the ISO tree
}

TEST(SaveInPlaceRules, FailureOnAFileLeavesTheOldTreeReadable) {
    // New folders and a file that fails to read half way through the walk: the directories of
    // the old tree must not have been overwritten.
    TempDir dir;
    MakeFixture(dir / "fixture");
    const std::string image = dir / "image.iso";
    ASSERT_EQ(test::Run({"genisoimage", "-quiet", "-R", "-J", "-o", image, dir / "fixture"}).exitCode, 0);
    const auto before = test::IsoinfoFind(image, "-R");
    ASSERT_TRUE(before.ok);
    {
        QuarnISOControl c;
        ASSERT_EQ(c.OpenImage(image), kOk);
        // The three new folders give the save new directories to place before it reaches the
        // failing file in Docs.
        for (const char* name : {"A new folder", "B new folder", "C new folder"}) {
            const std::string n = name;
            ASSERT_EQ(c.root->CreateFolder(&n), kOk);
        }
        // The static_cast presumes "Docs" is a folder node; the ASSERT_NE only catches a missing
        // child.
        QuarnISONodeTree* docs = static_cast<QuarnISONodeTree*>(c.root->FindChild("Docs"));
        ASSERT_NE(docs, nullptr);
        ASSERT_EQ(docs->AddPath("/sys/devices/system/cpu/online"), kOk);  // claims 4096 bytes, gives a few
        EXPECT_EQ(c.SaveImage(nullptr, nullptr), kReadFailed);
    }
    const auto after = test::IsoinfoFind(image, "-R");
    EXPECT_TRUE(after.ok) << after.output;
    EXPECT_EQ(after.paths, before.paths);
    TempDir out;
    EXPECT_TRUE(test::ExtractBsdtar(image, out.path()).ok);
    // The extracted contents must still equal the fixture, so no file data was overwritten either.
    EXPECT_TRUE(test::ReadTree(out.path()) == test::ReadTree(dir / "fixture"));
}

TEST(SaveInPlaceRules, SerialSettingsCorrectTheDescriptorSerials) {
    TempDir dir;
    MakeFixture(dir / "fixture");
    const std::string image = dir / "serial.iso";
    // Built with Joliet, so the test reads the primary serial from sector 16 and the Joliet serial
    // from sector 17.
    ASSERT_EQ(test::Run({"genisoimage", "-quiet", "-J", "-o", image, dir / "fixture"}).exitCode, 0);
    auto serials = [&] {
        const std::string bytes = test::ReadFile(image);
        const auto* d = reinterpret_cast<const uint8_t*>(bytes.data());
        return std::make_pair(VolumeSerial(d + 16 * 2048, 2048), VolumeSerial(d + 17 * 2048, 2048));
    };
    const auto original = serials();
    // The settings are process-wide; a copy is taken so that they can be restored at the end.
    SerialSettings& settings = ProcessSerialSettings();
    const SerialSettings saved = settings;
    test::WriteFile(dir / "one.txt", "1");
    test::WriteFile(dir / "two.txt", "2");

    // Keep the loaded serials.
    settings.correctPrimary = settings.correctJoliet = true;
    settings.keepOriginalPrimary = settings.keepOriginalJoliet = true;
    {
        QuarnISOControl c;
        ASSERT_EQ(c.OpenImage(image), kOk);
        // The opened image exposes the serial read from the file's primary descriptor.
        EXPECT_EQ(c.primarySerial, original.first);
        ASSERT_EQ(c.root->AddPath(dir / "one.txt"), kOk);
        ASSERT_EQ(c.SaveImage(nullptr, nullptr), kOk);
    }
    // With both keep-original flags set, the in-place save writes back the serials that were
    // loaded.
    EXPECT_EQ(serials(), original);

    // Typed values.
    settings.keepOriginalPrimary = settings.keepOriginalJoliet = false;
    settings.primaryValue = 0x12345678;
    settings.jolietValue = 0xCAFEF00D;
    {
        QuarnISOControl c;
        ASSERT_EQ(c.OpenImage(image), kOk);
        ASSERT_EQ(c.root->AddPath(dir / "two.txt"), kOk);
        ASSERT_EQ(c.SaveImage(nullptr, nullptr), kOk);
    }
    // With keep-original cleared, the typed values replace the serials in both descriptors.
    EXPECT_EQ(serials(), std::make_pair(0x12345678u, 0xCAFEF00Du));
    settings = saved;
}

TEST(SaveInPlaceRules, BinImageStaysAValidRawImage) {
    TempDir dir;
    MakeFixture(dir / "fixture");
    const std::string iso = dir / "plain.iso";
    ASSERT_EQ(test::Run({"genisoimage", "-quiet", "-R", "-J", "-o", iso, dir / "fixture"}).exitCode, 0);
    const std::string bin = dir / "image.bin";
    IsoToBin(iso, bin);
    // The converted file must pass the raw-image check before the edit, so a later failure points
    // at the save.
    ASSERT_TRUE(test::CheckBinFile(bin, 1));

    test::WritePatternFile(dir / "added.dat", 200000, 11);
    {
        QuarnISOControl c;
        ASSERT_EQ(c.OpenImage(bin), kOk);
        ASSERT_EQ(c.root->AddPath(dir / "added.dat"), kOk);
        // The edit both adds a file and removes one, so the BIN is rewritten in more than one
        // place.
        ASSERT_EQ(c.root->RemoveChild(c.root->FindChild("delete_me.txt")), kOk);
        ASSERT_EQ(c.SaveImage(nullptr, nullptr), kOk);
    }
    // After the in-place save, the file must still pass the same raw-image check.
    EXPECT_TRUE(test::CheckBinFile(bin, 1));

    // Back to 2048-byte sectors with bchunk, then read by isoinfo and bsdtar.
    test::WriteFile(dir / "image.cue", "FILE \"image.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
    // bchunk names its output from the base name plus the two-digit track number, which gives
    // back01.iso below.
    const auto b = test::Run({"bchunk", bin, dir / "image.cue", dir / "back"});
    ASSERT_EQ(b.exitCode, 0) << b.output;
    const std::string back = dir / "back01.iso";
    Tree expected = test::ReadTree(dir / "fixture");
    expected.erase("/delete_me.txt");
    // The expected content of the added file is read from the pattern file written above.
    expected["/added.dat"] = test::ReadFile(dir / "added.dat");
    const auto r = test::IsoinfoFind(back, "-R");
    EXPECT_TRUE(r.ok) << r.output;
    EXPECT_EQ(r.paths, test::PathsOf(expected));
    TempDir out;
    EXPECT_TRUE(test::ExtractBsdtar(back, out.path()).ok);
    EXPECT_TRUE(test::ReadTree(out.path()) == expected);
}

}  // namespace
}  // namespace quarn
