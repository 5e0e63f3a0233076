// qiso IMAGE -o NEW: the commands' result goes into NEW, IMAGE stays byte for byte; NEW naming
// IMAGE itself (also through a link) is the save in place; an existing NEW is replaced only by
// a save that succeeds. For CD images and FAT disk images alike.
#include "platform/fs.h"
#include "support/iso_images.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace quarn {
namespace {

using test::RunResult;

struct QisoSaveAs : ::testing::Test {
    void SetUp() override {
        MakeDirectories(dir / "src");
        test::WriteFile(dir / "src/old.txt", "old");
        test::WriteFile(dir / "new.txt", "new content");
        iso = dir / "image.iso";
        ASSERT_TRUE(test::MakeIso(test::IsoTool::kXorriso, dir / "src", iso, test::WithNames(true, true)));
        fat = dir / "disk.img";
        RunResult made = test::Shell("mkfs.fat -C '" + fat + "' 1440 >/dev/null && MTOOLS_SKIP_CHECK=1 mcopy -i '" +
                                     fat + "' '" + dir / "src/old.txt" + "' ::/old.txt");
        ASSERT_EQ(made.exitCode, 0) << made.output;
    }
    RunResult Qiso(std::vector<std::string> args, const std::string& prefix = "") {
        if (prefix.empty()) {
            args.insert(args.begin(), test::ProgramPath("qiso"));
            return test::Run(args);
        }
        std::string command = prefix + " '" + test::ProgramPath("qiso") + "'";
        for (const auto& a : args) command += " '" + a + "'";
        return test::Shell(command + " 2>&1");
    }
    // The files of an image as one of its readers lists them.
    std::string IsoFiles(const std::string& image) {
        return test::Shell("xorriso -indev '" + image + "' -find / -type f 2>/dev/null").output;
    }
    std::string FatFiles(const std::string& image) {
        return test::Shell("MTOOLS_SKIP_CHECK=1 mdir -b -i '" + image + "' ::/ 2>&1").output;
    }
    test::TempDir dir;
    std::string iso, fat;
};

TEST_F(QisoSaveAs, NewFileGetsTheResultAndTheSourceStays) {
    struct Case {
        const char* what;
        bool cd;           // the CD image, else the FAT disk image
        bool targetExists; // NEW holds an older file before the run
    };
    const Case cases[] = {
        {"cd image, new target", true, false},
        {"cd image, existing target replaced", true, true},
        {"fat disk image, new target", false, false},
        {"fat disk image, existing target replaced", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string source = c.cd ? iso : fat;
        const std::string target = dir / (c.cd ? "out.iso" : "out.img");
        ::unlink(target.c_str());
        if (c.targetExists) test::WriteFile(target, "an older file");
        const std::string before = test::ReadFile(source);
        RunResult r = Qiso({source, "-o", target, "-a", dir / "new.txt"});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find("Writing '" + target + "': ok"), std::string::npos) << r.output;
        EXPECT_TRUE(test::ReadFile(source) == before) << "the source image changed";
        const std::string listed = c.cd ? IsoFiles(target) : FatFiles(target);
        EXPECT_NE(listed.find("new.txt"), std::string::npos) << listed;
        EXPECT_NE(listed.find("old.txt"), std::string::npos) << listed;
        const std::string sourceListed = c.cd ? IsoFiles(source) : FatFiles(source);
        EXPECT_EQ(sourceListed.find("new.txt"), std::string::npos) << sourceListed;
    }
}

TEST_F(QisoSaveAs, WithoutCommandsTheNewFileIsACopy) {
    RunResult r = Qiso({iso, "-o", dir / "copy.iso"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(test::ReadFile(dir / "copy.iso") == test::ReadFile(iso));
}

TEST_F(QisoSaveAs, TheImageItselfThroughALinkIsSavedInPlace) {
    ASSERT_EQ(::symlink(iso.c_str(), (dir / "symlink.iso").c_str()), 0);
    ASSERT_EQ(::link(iso.c_str(), (dir / "hardlink.iso").c_str()), 0);
    struct stat before {};
    ASSERT_EQ(::stat(iso.c_str(), &before), 0);
    for (const std::string& target : {dir / "symlink.iso", dir / "hardlink.iso", iso}) {
        SCOPED_TRACE(target);
        const std::string name = "n" + std::to_string(target.size()) + ".txt";
        test::WriteFile(dir / name, "x");
        RunResult r = Qiso({iso, "-o", target, "-a", dir / name});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        // The in-place save: the same file (inode) changed, both links still lead to it.
        EXPECT_NE(r.output.find("Saving '" + iso + "': ok"), std::string::npos) << r.output;
        struct stat after {};
        ASSERT_EQ(::stat(iso.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_nlink, 2u);
        EXPECT_NE(IsoFiles(dir / "hardlink.iso").find(name), std::string::npos);
        struct stat link {};
        ASSERT_EQ(::lstat((dir / "symlink.iso").c_str(), &link), 0);
        EXPECT_TRUE(S_ISLNK(link.st_mode));
    }
}

TEST_F(QisoSaveAs, AFailingSaveKeepsTheExistingTarget) {
    // The save runs into a file size limit (its writes fail, nothing kills it): the target it
    // would have replaced stays, no temporary file is left, the exit status tells.
    const std::string target = dir / "out.iso";
    test::WriteFile(target, "an older file");
    test::WritePatternFile(dir / "large.bin", 2u << 20, 1);
    RunResult r = Qiso({iso, "-o", target, "-a", dir / "large.bin"}, "trap '' XFSZ; ulimit -f 1024;");
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("Writing '" + target + "': "), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Writing '" + target + "': ok"), std::string::npos) << r.output;
    EXPECT_EQ(test::ReadFile(target), "an older file");
    for (const std::string& p : test::LocalTreePaths(dir.path())) EXPECT_EQ(p.find(".qiso-"), std::string::npos) << p;
}

TEST_F(QisoSaveAs, CommandLinesWithUnclearTargetsWriteNothing) {
    struct Case {
        std::vector<std::string> args;  // after the image path; NEW: a target in the folder
        std::string message;
    };
    const Case cases[] = {
        {{"-a", "LOCAL", "-o"}, "Error: -o takes one new image file\n"},
        {{"-o", "NEW", "-o", "NEW2", "-a", "LOCAL"}, "Error: -o takes one new image file\n"},
        {{"-o", "", "-a", "LOCAL"}, "Error: -o takes one new image file\n"},
        {{"-a", "LOCAL", "-bogus", "-o", "NEW"}, "Error: Nothing saved: -o follows a command that could not be read\n"},
    };
    const std::string before = test::ReadFile(iso);
    for (const Case& c : cases) {
        std::vector<std::string> args{iso};
        for (const std::string& a : c.args)
            args.push_back(a == "LOCAL" ? dir / "new.txt" : a == "NEW" ? dir / "t1.iso" : a == "NEW2" ? dir / "t2.iso" : a);
        RunResult r = Qiso(args);
        SCOPED_TRACE(r.output);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.output.find(c.message), std::string::npos);
        EXPECT_TRUE(test::ReadFile(iso) == before);
        EXPECT_FALSE(PathExists(dir / "t1.iso"));
        EXPECT_FALSE(PathExists(dir / "t2.iso"));
    }
}

}  // namespace
}  // namespace quarn
