// Images made by other tools that hold what the engine keeps without rebuilding it, edited in
// place with qiso: Rock Ridge names with ';', relocated deep folders (put back), entries whose
// data lies past the end of a truncated image, and entries present in only one of the primary
// and the Joliet tree. Every image is made by xorriso or genisoimage with the command shown.
#include "platform/fs.h"
#include "support/iso_readers.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace quarn {
namespace {

using test::TempDir;

test::RunResult Qiso(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {test::ProgramPath("qiso")};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::Run(argv);
}

::testing::AssertionResult Ran(const test::RunResult& r) {
    if (r.exitCode == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "exit " << r.exitCode << ": " << r.output;
}

// `xorriso -osirrox on -indev IMAGE -extract / DIR`: the Rock Ridge tree as xorriso sees it.
std::map<std::string, std::string> XorrisoExtract(const std::string& image, const std::string& dir) {
    const auto r = test::Run({"xorriso", "-osirrox", "on", "-indev", image, "-extract", "/", dir});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return test::ReadTree(dir);
}

struct Listed {
    uint32_t size = 0;
    uint32_t extent = 0;
};
// Size and extent of every entry of `isoinfo -i IMAGE -R -l`, by path.
std::map<std::string, Listed> IsoinfoRecords(const std::string& image) {
    const auto r = test::Run({"isoinfo", "-i", image, "-R", "-l"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::map<std::string, Listed> out;
    std::istringstream in(r.output);
    std::string line, folder;
    const std::regex dirLine("^Directory listing of (.*)$");
    const std::regex entry("^\\S+\\s+\\d+\\s+\\d+\\s+\\d+\\s+(\\d+) .*\\[\\s*(\\d+) \\d+\\]  (.*?) ?$");
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_match(line, m, dirLine)) {
            folder = m[1];
        } else if (std::regex_match(line, m, entry)) {
            const std::string name = m[3];
            if (name == "." || name == "..") continue;
            out[folder + name] = Listed{uint32_t(std::stoul(m[1])), uint32_t(std::stoul(m[2]))};
        }
    }
    return out;
}

TEST(QisoForeignTrees, RockRidgeNamesWithSemicolonsStayWhole) {
    TempDir t;
    MakeDirectories(t / "src");
    test::WriteFile(t / "src/notes;old", "the old notes\n");
    test::WriteFile(t / "src/notes;new", "the new notes, longer\n");
    test::WriteFile(t / "src/plain.txt", "plain\n");
    test::WriteFile(t / "extra.txt", "added\n");
    const std::string image = t / "semi.iso";
    ASSERT_TRUE(Ran(test::Run({"xorriso", "-as", "mkisofs", "-R", "-o", image, t / "src"})));

    // Both extract under their own names, as xorriso extracts them.
    const auto reference = XorrisoExtract(image, t / "ref");
    ASSERT_EQ(reference.size(), 3u);
    ASSERT_TRUE(Ran(Qiso({image, "-x", t / "out"})));
    EXPECT_EQ(test::ReadTree(t / "out"), reference);

    // An in-place save keeps both names (and gives them two different ISO 9660 identifiers).
    ASSERT_TRUE(Ran(Qiso({image, "-a", t / "extra.txt"})));
    auto expected = reference;
    expected["/extra.txt"] = "added\n";
    EXPECT_EQ(XorrisoExtract(image, t / "after"), expected);
    const auto plain = test::IsoinfoFind(image, "");
    ASSERT_TRUE(plain.ok) << plain.output;
    EXPECT_EQ(plain.paths.size(), 4u) << plain.output;
    EXPECT_EQ(std::set<std::string>(plain.paths.begin(), plain.paths.end()).size(), 4u) << plain.output;
}

TEST(QisoForeignTrees, RelocatedDeepFoldersAreSavedInPlaceAtTheirPlaces) {
    TempDir t;
    std::string deep = t / "src";
    for (int i = 1; i <= 12; ++i) deep += "/d" + std::to_string(i);
    MakeDirectories(deep);
    test::WriteFile(deep + "/bottom.txt", "at the bottom\n");
    test::WriteFile(t / "src/top.txt", "at the top\n");
    test::WriteFile(t / "extra.txt", "added\n");
    const std::string image = t / "deep.iso";
    // genisoimage moves d8 and below into /rr_moved (RE), leaving CL and PL entries behind.
    ASSERT_TRUE(Ran(test::Run({"genisoimage", "-quiet", "-R", "-o", image, t / "src"})));

    // The deep file is where the source has it, before and after each edit in place.
    const std::string bottom = "d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/d11/d12/bottom.txt";
    int round = 0;
    for (const std::vector<std::string>& edit :
         {std::vector<std::string>{"-a", t / "extra.txt"}, std::vector<std::string>{"-d", "top.txt"},
          std::vector<std::string>{"-l", "RELABELLED"}}) {
        std::vector<std::string> args = {image};
        args.insert(args.end(), edit.begin(), edit.end());
        ASSERT_TRUE(Ran(Qiso(args))) << edit[0];
        const std::string out = t / ("out" + std::to_string(round++));
        ASSERT_TRUE(Ran(Qiso({image, "-x", out}))) << edit[0];
        EXPECT_EQ(test::ReadFile(out + "/" + bottom), "at the bottom\n") << edit[0];
        EXPECT_FALSE(PathExists(out + "/rr_moved")) << edit[0];
    }
    const auto xorriso = test::XorrisoFind(image);
    EXPECT_TRUE(xorriso.ok) << xorriso.output;
    std::vector<std::string> expected = {"/extra.txt"};
    std::string path;
    for (int i = 1; i <= 12; ++i) expected.push_back(path += "/d" + std::to_string(i));
    expected.push_back(path + "/bottom.txt");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(xorriso.paths, expected);  // no rr_moved, no top.txt
    EXPECT_NE(test::IsoinfoDescriptor(image).find("RELABELLED"), std::string::npos);
}

TEST(QisoForeignTrees, EntriesPastTheEndOfATruncatedImageStay) {
    TempDir t;
    MakeDirectories(t / "src/sub");
    test::WriteFile(t / "src/a.txt", "first file\n");
    test::WriteFile(t / "src/sub/b.txt", "second file\n");
    test::WritePatternFile(t / "src/zz_last.bin", 300000, 7);
    test::WriteFile(t / "extra.txt", "added\n");
    const std::string image = t / "cut.iso";
    ASSERT_TRUE(Ran(test::Run({"xorriso", "-as", "mkisofs", "-R", "-J", "-o", image, t / "src"})));
    auto records = IsoinfoRecords(image);
    ASSERT_TRUE(records.count("/zz_last.bin")) << "listing lacks the file";
    const Listed last = records["/zz_last.bin"];
    for (const auto& [path, r] : records) ASSERT_LE(r.extent, last.extent) << path << " lies after the cut";
    // Cut the image 10 sectors into the last file's data.
    const uint64_t cut = (uint64_t(last.extent) + 10) * 2048;
    ASSERT_TRUE(Ran(test::Run({"truncate", "-s", std::to_string(cut), image})));

    // Said at open, the file listed.
    auto run = Qiso({image, "-x", t / "out", "a.txt"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("Warning: 1 entry lies past the end of the image file"), std::string::npos)
        << run.output;
    EXPECT_EQ(test::ReadFile(t / "out/a.txt"), "first file\n");
    // The lost one fails with the read status and leaves no file; the others extract.
    run = Qiso({image, "-x", t / "lost", "zz_last.bin"});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("extracting 'zz_last.bin': error - 'Fail to read the ISO file'"), std::string::npos)
        << run.output;
    EXPECT_FALSE(PathExists(t / "lost/zz_last.bin"));
    ASSERT_TRUE(Ran(Qiso({image, "-x", t / "sub", "sub"})));
    EXPECT_EQ(test::ReadFile(t / "sub/sub/b.txt"), "second file\n");

    // An in-place save keeps the lost entry's record as it was.
    ASSERT_TRUE(Ran(Qiso({image, "-a", t / "extra.txt"})));
    records = IsoinfoRecords(image);
    ASSERT_TRUE(records.count("/zz_last.bin")) << "the record was dropped";
    EXPECT_EQ(records["/zz_last.bin"].extent, last.extent);
    EXPECT_EQ(records["/zz_last.bin"].size, last.size);
    ASSERT_TRUE(records.count("/extra.txt"));
    EXPECT_NE(records["/extra.txt"].extent, last.extent);
    run = Qiso({image, "-x", t / "again", "extra.txt"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(test::ReadFile(t / "again/extra.txt"), "added\n");
    const auto joliet = test::IsoinfoFind(image, "-J");
    EXPECT_NE(std::find(joliet.paths.begin(), joliet.paths.end(), "/zz_last.bin"), joliet.paths.end())
        << joliet.output;
}

// Entries only in one tree, edited in place: each stays in the trees that held it. With Rock
// Ridge the primary tree is loaded and the Joliet tree compared with it; without, the Joliet tree
// is loaded and the primary one compared.
TEST(QisoForeignTrees, EntriesOfOnlyOneTreeStayThereAfterAnEdit) {
    for (const bool rockRidge : {true, false}) {
        SCOPED_TRACE(rockRidge ? "Rock Ridge and Joliet" : "Joliet without Rock Ridge");
        TempDir t;
        MakeDirectories(t / "src/hdir");
        test::WriteFile(t / "src/both.txt", "in both trees\n");
        test::WriteFile(t / "src/jonly.txt", "only in Joliet\n");
        test::WriteFile(t / "src/isonly.txt", "hidden from Joliet\n");
        test::WriteFile(t / "src/empty.txt", "");
        test::WriteFile(t / "src/hdir/in.txt", "in a folder hidden from Joliet\n");
        test::WriteFile(t / "extra.txt", "added\n");
        test::WriteFile(t / "inside.txt", "added to the hidden folder\n");
        const std::string image = t / "hide.iso";
        ASSERT_TRUE(Ran(test::Run({"xorriso", "-outdev", image, "-joliet", "on", "-rockridge", rockRidge ? "on" : "off",
                                   "-map", t / "src", "/", "-hide", "iso_rr", "/jonly.txt", "--", "-hide", "joliet",
                                   "/isonly.txt", "/hdir", "--"})));

        const auto run = Qiso({image, "-a", t / "extra.txt", "-f", "hdir", "-a", t / "inside.txt"});
        ASSERT_TRUE(Ran(run));

        const auto joliet = test::IsoinfoFind(image, "-J");
        ASSERT_TRUE(joliet.ok) << joliet.output;
        EXPECT_EQ(joliet.paths, (std::vector<std::string>{"/both.txt", "/empty.txt", "/extra.txt", "/jonly.txt"}));
        const auto primary = test::IsoinfoFind(image, rockRidge ? "-R" : "");
        ASSERT_TRUE(primary.ok) << primary.output;
        std::vector<std::string> expected = {"/both.txt", "/empty.txt", "/extra.txt", "/hdir",
                                             "/hdir/in.txt", "/hdir/inside.txt", "/isonly.txt"};
        if (!rockRidge)
            for (std::string& p : expected) std::transform(p.begin(), p.end(), p.begin(), ::toupper);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(primary.paths, expected);
        // The Joliet-only file kept its bytes.
        const auto x = test::Run({"isoinfo", "-i", image, "-J", "-x", "/jonly.txt"});
        EXPECT_EQ(x.output, "only in Joliet\n");
        // qiso still shows (and extracts) every entry of both trees.
        ASSERT_TRUE(Ran(Qiso({image, "-x", t / "out"})));
        // (Without Rock Ridge the entries hidden from Joliet carry their ISO 9660 names.)
        EXPECT_EQ(test::ReadFile(t / "out/jonly.txt"), "only in Joliet\n");
        EXPECT_EQ(test::ReadFile(t / (rockRidge ? "out/isonly.txt" : "out/ISONLY.TXT")), "hidden from Joliet\n");
    }
}

}  // namespace
}  // namespace quarn
