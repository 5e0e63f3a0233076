// qiso on FAT12/FAT16 disk images made by mkfs.fat and filled by mtools: what it extracts,
// adds, creates, deletes and labels must read back in mtools and pass fsck.fat.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "support/test_util.h"

namespace {

namespace fs = std::filesystem;
using namespace quarn;
using namespace quarn::test;

// Prefixes every command with MTOOLS_SKIP_CHECK=1 for the mtools tools. A non-zero exit is
// recorded as a non-fatal failure that carries the command and its output, and the output is still
// returned so the caller can go on checking.
std::string MustRun(const std::string& command) {
    RunResult r = Shell("MTOOLS_SKIP_CHECK=1 " + command);
    EXPECT_EQ(r.exitCode, 0) << command << "\n" << r.output;
    return r.output;
}

// The program path goes first, followed by the arguments in order. `input` is handed to Run, and
// the overwrite tests use it to answer qiso's questions.
RunResult Qiso(const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> argv{ProgramPath("qiso")};
    argv.insert(argv.end(), args.begin(), args.end());
    return Run(argv, input);
}

// Relative path -> contents ("<dir>" for folders).
std::map<std::string, std::string> LocalTree(const std::string& root) {
    std::map<std::string, std::string> out;
    // An extraction folder that was never created compares as an empty map, so the test gets a
    // failed comparison and no exception.
    if (!fs::exists(root)) return out;
    // Keys are paths relative to root, such as "nested/deeper/Deep File.txt". Folders map to
    // "<dir>", so an empty folder still counts when two trees are compared, and files map to their
    // whole contents.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        out[fs::relative(it->path(), root).string()] = it->is_directory() ? std::string("<dir>") : ReadFile(it->path().string());
    return out;
}

std::map<std::string, std::string> McopyTree(const std::string& image, const std::string& out) {
    MakeDirectories(out);
    MustRun("mcopy -s -n -i '" + image + "' '::/*' '" + out + "/'");
    return LocalTree(out);
}

void ExpectFsckClean(const std::string& image) {
    // -n opens the image read-only, so fsck.fat repairs nothing. 2>&1 puts its warnings into the
    // output that is scanned below.
    RunResult r = Shell("fsck.fat -n '" + image + "' 2>&1");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::istringstream in(r.output);
    std::string line;
    // Any non-empty line other than the version banner (starting "fsck.fat ") and the summary
    // (containing " files, ") counts as a failure. A warning therefore fails the test even when
    // the exit status is 0.
    while (std::getline(in, line))
        if (!line.empty() && line.rfind("fsck.fat ", 0) != 0 && line.find(" files, ") == std::string::npos)
            ADD_FAILURE() << "fsck.fat reports: " << line;
}

// `what` names the case in SCOPED_TRACE, and `mkfs` is the argument text given to mkfs.fat.
struct Geometry {
    const char* what;
    const char* mkfs;
};
// Three FAT12 floppy sizes and two FAT16 sizes. -C creates disk.img with the given number of 1 KiB
// blocks (1440 gives 1.44 MB), and -n gives two of the five a volume label.
const Geometry kGeometries[] = {
    {"1.44 MB FAT12", "-F 12 -n FLOPPY -C disk.img 1440"},
    {"2.88 MB FAT12", "-F 12 -C disk.img 2880"},
    {"720 KB FAT12", "-F 12 -C disk.img 720"},
    {"16 MB FAT16", "-F 16 -n DISK16 -C disk.img 16384"},
    {"32 MB FAT16", "-F 16 -C disk.img 32768"},
};

// mkfs.fat and mcopy: long and short names, lower-case 8.3 names, nested folders, a deleted
// entry.
std::string MakeImage(const TempDir& t, const Geometry& g) {
    // The src tree is both what goes into the image and the expected result of a full extraction.
    MakeDirectories(t / "src/nested/deeper");
    WriteFile(t / "src/readme.txt", "lower 8.3\n");
    WriteFile(t / "src/UPPER.DOC", "upper 8.3\n");
    WriteFile(t / "src/A long name with spaces.text", "long\n");
    // 45000 bytes spans many 512-byte sectors, so the file is read through a chain of clusters
    // rather than from one.
    WritePatternFile(t / "src/nested/pattern.bin", 45000, 7);
    WriteFile(t / "src/nested/deeper/Deep File.txt", "deep\n");
    // gone.txt lies outside src, so it is never part of the expected tree. It is copied first and
    // then deleted, which leaves a deleted entry ahead of the live ones in the root folder.
    WriteFile(t / "gone.txt", "gone\n");
    // mcopy runs from inside src, so its entries land at the image root rather than under a "src"
    // folder. mkfs.fat's own output is discarded.
    MustRun("cd '" + t.path() + "' && mkfs.fat " + g.mkfs + " >/dev/null && mcopy -i disk.img gone.txt ::/ && "
            "cd src && mcopy -s -i ../disk.img * ::/ && mdel -i ../disk.img ::/gone.txt");
    return t / "disk.img";
}

TEST(QisoDiskImage, ExtractsWhatMtoolsSees) {
    for (const Geometry& g : kGeometries) {
        SCOPED_TRACE(g.what);
        TempDir t;
        std::string image = MakeImage(t, g);
        std::string before = ReadFile(image);
        // No pattern follows the target folder, so everything from the root is extracted.
        RunResult r = Qiso({image, "-x", t / "mine"});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find("extracting 'A long name with spaces.text': ok"), std::string::npos) << r.output;
        // The same image is compared two ways: qiso's extraction against what mtools copies out,
        // and below against the source tree.
        EXPECT_EQ(LocalTree(t / "mine"), McopyTree(image, t / "theirs"));
        EXPECT_EQ(LocalTree(t / "mine"), LocalTree(t / "src"));
        // The image is compared byte for byte with the snapshot taken before the run.
        EXPECT_EQ(ReadFile(image), before) << "extraction alone changes nothing";
    }
}

TEST(QisoDiskImage, EditsPassFsckAndReadBackInMtools) {
    for (const Geometry& g : kGeometries) {
        SCOPED_TRACE(g.what);
        TempDir t;
        std::string image = MakeImage(t, g);
        std::string expected = t / "expected";
        // `expected` starts as a copy of the source and receives by hand the same edits that qiso
        // makes to the image.
        fs::copy(t / "src", expected, fs::copy_options::recursive);
        // Names with spaces, lower case, more than 8 characters, and eleven aliases of one stem.
        std::string add = t / "add";
        MakeDirectories(add + "/my folder/sub folder");
        WriteFile(add + "/my folder/name with spaces.txt", "spaces\n");
        WriteFile(add + "/my folder/lower.txt", "lower\n");
        WritePatternFile(add + "/my folder/sub folder/verylongname.binary", 30000, 9);
        // Eleven names share the stem "longfilename". The eleventh short alias needs a two-digit
        // tail, which cuts its stem to five characters: LONGF~10, as checked in the mdir listing
        // below.
        for (int i = 0; i < 11; ++i) {
            // Numbers are padded to two digits ("00" to "10").
            std::string n = (i < 10 ? "0" : "") + std::to_string(i);
            WriteFile(add + "/longfilename" + n + ".txt", "alias " + n + "\n");
        }
        // Commands run left to right. The first -a goes into the root, and -c builds both levels.
        // "-f nested" makes the second -a and "-d pattern.bin" act inside nested, and "-f \\"
        // returns to the root for the last delete and the label.
        RunResult r = Qiso({image, "-a", add + "/my folder", "-c", "made\\two levels", "-f", "nested", "-a",
                            add + "/longfilename*.txt", "-d", "pattern.bin", "-f", "\\", "-d", "UPPER.DOC", "-l",
                            "new label text", "-v"});  // -v: the save percentage into the pipe
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find("Adding 'my folder': ok\r\n"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("Adding 'longfilename10.txt': ok\r\n"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("creating folder 'made\\two levels': ok\r\n"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("Deleting file 'pattern.bin'\n"), std::string::npos) << r.output;
        // The label comes back upper-cased and cut to eleven characters: "new label text" becomes
        // "NEW LABEL T".
        EXPECT_NE(r.output.find("Set Volume Label to 'NEW LABEL T'\n"), std::string::npos) << r.output;
        // With -v the save prints a percentage that starts at "  0%". At 100%, four backspaces
        // erase it and "ok" overwrites the digits.
        EXPECT_NE(r.output.find("Saving '" + image + "':   0%"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("100%\b\b\b\bok    \r\n"), std::string::npos) << r.output;

        fs::copy(add + "/my folder", expected + "/my folder", fs::copy_options::recursive);
        // create_directories is needed because LocalTree reports the empty folder "two levels" as
        // "<dir>", so it must exist in the expected tree too.
        fs::create_directories(expected + "/made/two levels");
        for (int i = 0; i < 11; ++i) {
            std::string n = (i < 10 ? "0" : "") + std::to_string(i);
            // The aliases were added while nested was the working folder, so they belong under it.
            fs::copy(add + "/longfilename" + n + ".txt", expected + "/nested/longfilename" + n + ".txt");
        }
        fs::remove(expected + "/nested/pattern.bin");
        fs::remove(expected + "/UPPER.DOC");

        ExpectFsckClean(image);
        // Readback through mtools must match the hand-edited tree exactly, including the deletions
        // and the empty folders.
        EXPECT_EQ(McopyTree(image, t / "after"), LocalTree(expected));
        EXPECT_NE(MustRun("mlabel -s -i '" + image + "' ::").find("NEW LABEL T"), std::string::npos);
        std::string listing = MustRun("mdir -i '" + image + "' ::/nested");
        EXPECT_NE(listing.find("LONGF~10 TXT"), std::string::npos) << listing;
        // qiso reads back what it wrote.
        RunResult again = Qiso({image, "-x", t / "again"});
        EXPECT_EQ(again.exitCode, 0) << again.output;
        EXPECT_EQ(LocalTree(t / "again"), LocalTree(expected));
    }
}

TEST(QisoDiskImage, OverwriteQuestion) {
    TempDir t;
    // kGeometries[0] is the 1.44 MB FAT12 image, whose root already holds readme.txt.
    std::string image = MakeImage(t, kGeometries[0]);
    WriteFile(t / "readme.txt", "replacement\n");
    std::string before = ReadFile(image);
    // No: the entry stays and nothing is saved.
    RunResult r = Qiso({image, "-a", t / "readme.txt"}, "n");
    EXPECT_NE(r.output.find("Query - 'readme.txt' has already been existed! do you want to overwrite it? "
                            "Yes(y)/No(n)/All Yes(a)/All No(o)/Quit(q):n\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("error - 'readme.txt' has already been existed!\n"), std::string::npos) << r.output;
    EXPECT_EQ(ReadFile(image), before);
    // Quit: the program ends at once, the image is untouched.
    r = Qiso({image, "-c", "never saved", "-a", t / "readme.txt"}, "q");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output.find("Saving"), std::string::npos) << r.output;
    EXPECT_EQ(ReadFile(image), before);
    // Yes: the old entry is replaced.
    r = Qiso({image, "-a", t / "readme.txt"}, "y");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // mtype prints the file's contents, so this proves that the new data replaced the old.
    EXPECT_EQ(MustRun("mtype -i '" + image + "' ::/readme.txt"), "replacement\n");
    ExpectFsckClean(image);
}

TEST(QisoDiskImage, CdOnlyCommandsAndErrors) {
    TempDir t;
    std::string image = MakeImage(t, kGeometries[0]);
    std::string before = ReadFile(image);
    // 1474560 zero bytes (1440 × 1024). The file exists only so that -ab has a real argument to
    // refuse.
    WriteFile(t / "boot.img", std::string(1474560, '\0'));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-aj"}, {"-rj"}, {"-ar"}, {"-rr"}, {"-l1"}, {"-l2"}, {"-au"}, {"-ru"}, {"-rb"},
          {"-ab", t / "boot.img"}}) {
        std::vector<std::string> full{image};
        full.insert(full.end(), args.begin(), args.end());
        RunResult r = Qiso(full);
        // Each CD-only command ends the run with status 1 and a message that names the command as
        // typed.
        EXPECT_EQ(r.exitCode, 1) << args[0];
        EXPECT_NE(r.output.find("Error: " + args[0] + " does not apply to disk images (CD images only)\n"),
                  std::string::npos)
            << r.output;
    }
    EXPECT_EQ(ReadFile(image), before);

    // A file larger than the free space: the engine's own text.
    WritePatternFile(t / "huge.bin", 1500 * 1024, 3);
    RunResult r = Qiso({image, "-a", t / "huge.bin"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("Adding 'huge.bin': error - No enough space to add files and folders.\r\n"), std::string::npos)
        << r.output;
    // A folder path that does not exist stops the commands.
    r = Qiso({image, "-f", "nowhere", "-c", "x"});
    EXPECT_NE(r.output.find("Error: Path 'nowhere' is not exist\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("creating folder"), std::string::npos) << r.output;
    EXPECT_EQ(ReadFile(image), before);
    // -x with a wildcard in a folder; -d *.* empties the working folder.
    r = Qiso({image, "-f", "nested", "-x", t / "some", "*.bin"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(LocalTree(t / "some").size(), 1u);
    EXPECT_EQ(ReadFile(t / "some/pattern.bin"), ReadFile(t / "src/nested/pattern.bin"));
    // "*.*" also matches the folder deeper, which is deleted with everything it holds.
    r = Qiso({image, "-f", "nested", "-d", "*.*"});
    EXPECT_NE(r.output.find("Deleting folder 'deeper'\n"), std::string::npos) << r.output;
    ExpectFsckClean(image);
    // -/ lists recursively and -b prints bare full paths. After emptying, the only path starting
    // "::/nested/" is the folder itself.
    std::istringstream listing(MustRun("mdir -/ -b -i '" + image + "' ::"));
    std::vector<std::string> underNested;
    for (std::string line; std::getline(listing, line);)
        if (line.rfind("::/nested/", 0) == 0) underNested.push_back(line);
    EXPECT_EQ(underNested, std::vector<std::string>{"::/nested/"});

    // A file that is neither a CD image nor a FAT image keeps the CD error.
    WriteFile(t / "junk.bin", std::string(100000, 'j'));
    r = Qiso({t / "junk.bin", "-c", "x"});
    EXPECT_NE(r.output.find("Error: "), std::string::npos) << r.output;
    EXPECT_EQ(ReadFile(t / "junk.bin"), std::string(100000, 'j'));
}

}  // namespace
