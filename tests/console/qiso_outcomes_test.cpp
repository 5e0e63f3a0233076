// qiso never reports a failure as success: each way a command can do nothing is an error with
// its message and exit status 1, and an image is written only after a real change. Also: Linux
// files added and extracted by qiso keep their modes and links, and ISO 9660 names without an
// extension extract without their separator.
#include "platform/fs.h"
#include "support/iso_images.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace quarn {
namespace {

using test::RunResult;

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

struct QisoOutcomes : ::testing::Test {
    void SetUp() override {
        MakeDirectories(dir / "src/docs");
        test::WriteFile(dir / "src/docs/a.txt", "alpha");
        test::WriteFile(dir / "src/top.txt", "top");
        test::WriteFile(dir / "local.txt", "local");
        iso = dir / "image.iso";
        ASSERT_TRUE(test::MakeIso(test::IsoTool::kXorriso, dir / "src", iso, test::WithNames(true, true)));
    }
    RunResult Qiso(std::vector<std::string> args) {
        args.insert(args.begin(), test::ProgramPath("qiso"));
        return test::Run(args);
    }
    test::TempDir dir;
    std::string iso;
};

TEST_F(QisoOutcomes, EveryCommandThatDoesNothingIsAnError) {
    // IMG: the image made in SetUp; NEW: a path where no image is; OUT: an extraction target.
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
        bool imageChanged;  // the image (or the new one) is written
        bool outMade;       // OUT exists afterwards
    };
    const std::string missingPattern = "Adding '*.nothing': error - Can't load the specified file\r\n";
    const Case cases[] = {
        {{"IMG", "-a", "no_such_file"}, 1, "Adding 'no_such_file': error - Can't load the specified file\r\n", false, false},
        {{"IMG", "-a", "DIR/*.nothing"}, 1, missingPattern, false, false},
        {{"NEW", "-a", "no_such_file"}, 1, "Adding 'no_such_file': error - Can't load", false, false},
        {{"NEW", "-a", "no_such_file", "-d", "*"}, 1, "Error: No entry matches '*'\n", false, false},
        {{"NEW", "-x", "OUT"}, 1, "Error: Nothing to extract: the image does not exist\n", false, false},
        {{"IMG", "-x", "OUT", "*.nothing"}, 1, "Error: No entry matches '*.nothing'\n", false, false},
        {{"IMG", "-f", "docs", "-d", "zz*"}, 1, "Error: No entry matches 'zz*'\n", false, false},
        // What works: a trailing separator in -f, and an add that really adds.
        {{"IMG", "-f", "docs/", "-x", "OUT"}, 0, "extracting 'a.txt': ok\r\n", false, true},
        {{"IMG", "-f", "\\docs\\", "-x", "OUT"}, 0, "extracting 'a.txt': ok\r\n", false, true},
        {{"IMG", "-f", "docs/", "-a", "DIR/local.txt"}, 0, "Adding 'local.txt': ok\r\n", true, false},
        {{"NEW", "-a", "no_such_file", "-a", "DIR/local.txt"}, 1, "Adding 'local.txt': ok\r\n", true, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string image = c.args[0] == "IMG" ? dir / ("img" + std::to_string(n) + ".iso")
                                                     : dir / ("new" + std::to_string(n) + ".iso");
        const std::string out = dir / ("out" + std::to_string(n++));
        if (c.args[0] == "IMG") test::WriteFile(image, test::ReadFile(iso));
        const std::string before = c.args[0] == "IMG" ? test::ReadFile(image) : std::string();
        std::vector<std::string> args{image};
        for (size_t i = 1; i < c.args.size(); ++i) {
            std::string a = c.args[i];
            if (a == "OUT") a = out;
            if (a.rfind("DIR/", 0) == 0) a = dir / a.substr(4);
            args.push_back(a);
        }
        RunResult r = Qiso(args);
        SCOPED_TRACE(r.output);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_NE(r.output.find(c.message), std::string::npos);
        if (c.args[0] == "IMG") {
            EXPECT_EQ(test::ReadFile(image) != before, c.imageChanged);
        } else {
            EXPECT_EQ(Exists(image), c.imageChanged);
        }
        EXPECT_EQ(Exists(out), c.outMade);
        if (c.outMade) {
            EXPECT_EQ(test::ReadFile(out + "/a.txt"), "alpha");
        }
    }
}

TEST_F(QisoOutcomes, AddedLinuxFilesKeepModesAndLinks) {
    const std::string tree = dir / "tree";
    MakeDirectories(tree + "/bin");
    test::WriteFile(tree + "/bin/run", "#!/bin/sh\n");
    test::WriteFile(tree + "/secret", "s");
    ::chmod((tree + "/bin/run").c_str(), 0755);
    ::chmod((tree + "/secret").c_str(), 0600);
    ASSERT_EQ(::symlink("bin/run", (tree + "/start").c_str()), 0);
    ASSERT_EQ(::symlink("/etc", (tree + "/etc").c_str()), 0);
    ASSERT_EQ(::symlink("secret", (dir / "named_link").c_str()), 0);
    ASSERT_EQ(::symlink("tree/secret", (dir / "direct").c_str()), 0);
    const std::string image = dir / "linux.iso";
    // A link inside an added folder is stored as a link; one named on the command line is
    // followed (as cp does): "direct" becomes a copy of the file it points to.
    RunResult r = Qiso({image, "-ar", "-a", tree, "-a", dir / "direct"});
    ASSERT_EQ(r.exitCode, 0) << r.output;

    RunResult list = test::Run({"isoinfo", "-R", "-l", "-i", image});
    const std::string& l = list.output;
    EXPECT_NE(l.find("start -> bin/run"), std::string::npos) << l;
    EXPECT_NE(l.find("etc -> /etc"), std::string::npos) << l;
    EXPECT_NE(l.find("-rw-------"), std::string::npos) << l;
    EXPECT_NE(l.find("-rwxr-xr-x"), std::string::npos) << l;
    EXPECT_EQ(l.find("direct ->"), std::string::npos) << l;

    r = Qiso({image, "-x", dir / "out"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    char buf[256] = {};
    ASSERT_GT(::readlink((dir / "out/tree/start").c_str(), buf, sizeof buf - 1), 0);
    EXPECT_STREQ(buf, "bin/run");
    struct stat st {};
    ASSERT_EQ(::lstat((dir / "out/tree/etc").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "extracted as a link, not as the folder it points to";
    ASSERT_EQ(::stat((dir / "out/tree/bin/run").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u & ~ProcessUmask());
    ASSERT_EQ(::lstat((dir / "out/direct").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(test::ReadFile(dir / "out/direct"), "s");
}

TEST_F(QisoOutcomes, IsoNamesWithoutExtensionLoseTheirSeparator) {
    // Plain ISO 9660 names: "README.;1" and "A.TXT;1" (no Rock Ridge, no Joliet).
    MakeDirectories(dir / "plain/DIR");
    test::WriteFile(dir / "plain/README", "read me");
    test::WriteFile(dir / "plain/A.TXT", "a");
    test::WriteFile(dir / "plain/DIR/MAKEFILE", "all:");
    const std::string image = dir / "plain.iso";
    ASSERT_TRUE(test::MakeIso(test::IsoTool::kXorriso, dir / "plain", image, test::WithNames(false, false)));
    RunResult listing = test::Run({"isoinfo", "-l", "-i", image});
    ASSERT_NE(listing.output.find("README.;1"), std::string::npos) << listing.output;

    RunResult r = Qiso({image, "-x", dir / "out"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("extracting 'README': ok"), std::string::npos) << r.output;
    EXPECT_EQ(test::LocalTreePaths(dir / "out"),
              (std::vector<std::string>{"/A.TXT", "/DIR", "/DIR/MAKEFILE", "/README"}));
    EXPECT_EQ(test::ReadFile(dir / "out/README"), "read me");
    // bsdtar reads the same names.
    RunResult tar = test::Run({"bsdtar", "-tf", image});
    EXPECT_NE(tar.output.find("README\n"), std::string::npos) << tar.output;
}

}  // namespace
}  // namespace quarn
