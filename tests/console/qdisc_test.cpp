// qdisc run as a user runs it, against the emulated drive ($QUARN_EMULATED_DRIVE): listing,
// reading, boot export, burning, blanking, the failure messages and exit statuses, and Ctrl-C.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "support/test_util.h"

using namespace quarn::test;

namespace {

// Runs qdisc with the emulated drive set up by `setting` ("" = no emulated drive).
RunResult Qdisc(const std::string& setting, std::vector<std::string> args) {
    // The drive setting travels through this process's environment, so an empty setting must also
    // unset it; otherwise qdisc would still see whatever drive an earlier call or test had set.
    if (setting.empty())
        unsetenv("QUARN_EMULATED_DRIVE");
    else
        setenv("QUARN_EMULATED_DRIVE", setting.c_str(), 1);
    // The program path goes first so that `args` become qdisc's own arguments after it.
    args.insert(args.begin(), ProgramPath("qdisc"));
    RunResult r = Run(args);
    // The variable is cleared again afterwards so that later calls and other tests start with no
    // emulated drive.
    unsetenv("QUARN_EMULATED_DRIVE");
    return r;
}

// Searches the combined output for `text` anywhere, so a case only needs one distinctive fragment
// of a message.
bool Has(const RunResult& r, const std::string& text) { return r.output.find(text) != std::string::npos; }

int64_t FileSize(const std::string& path) {
    struct stat st {};
    // -1 when stat fails, so a missing file is told apart from an empty one (0); the blank-medium
    // checks rely on 0 meaning "created but never written".
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

bool Exists(const std::string& path) { return FileSize(path) >= 0; }

void MustShell(const std::string& command) {
    RunResult r = Shell(command);
    // A fatal assertion here only returns from this helper, so the calling test goes on after a
    // failed command with the command and its output in the report.
    ASSERT_EQ(r.exitCode, 0) << command << "\n" << r.output;
}

// An ISO 9660 image made by xorriso from a few files.
std::string MakeIso(const TempDir& dir, const std::string& name, uint32_t seed) {
    std::string tree = dir / (name + ".tree");
    MustShell("mkdir -p " + tree + "/docs");
    // The size depends on the seed (seed 3 gives 70003 bytes), so images built with different
    // seeds differ in length as well as in content.
    WritePatternFile(tree + "/docs/a.bin", 70000 + seed, seed);
    WritePatternFile(tree + "/b.txt", 1234, seed + 1);
    std::string iso = dir / (name + ".iso");
    // -R and -J add Rock Ridge and Joliet names to the plain ISO 9660 tree.
    MustShell("xorriso -as mkisofs -R -J -quiet -o " + iso + " " + tree);
    return iso;
}

// A large image quickly: a primary descriptor naming `sectors` sectors, then a terminator; the
// rest is a hole.
std::string MakeLargeIso(const TempDir& dir, uint32_t sectors) {
    std::string path = dir / "large.iso";
    // Eighteen 2048-byte blocks: blocks 0 to 15 stay zero, the descriptor goes in block 16 and the
    // terminator in block 17.
    std::string head(18 * 2048, '\0');
    std::memcpy(&head[16 * 2048], "\x01" "CD001\x01", 7);
    // Writes the sector count into the four bytes at offset 80 of the descriptor, low byte first;
    // for 150000 (0x249F0) the bytes are F0, 49, 02, 00.
    for (int i = 0; i < 4; ++i) head[16 * 2048 + 80 + i] = static_cast<char>(sectors >> (8 * i));
    std::memcpy(&head[17 * 2048], "\xFF" "CD001\x01", 7);
    WriteFile(path, head);
    // Extending the file with truncate leaves a hole after the header, so a 150000-sector image
    // (307,200,000 bytes) takes almost no disk space or write time.
    EXPECT_EQ(truncate(path.c_str(), static_cast<off_t>(sectors) * 2048), 0);
    return path;
}

TEST(Qdisc, HelpVersionAndUsageErrors) {
    struct Case {
        std::vector<std::string> args;
        int exit;
        const char* text;
    };
    // With no arguments qdisc still prints its usage text, but it exits with status 1.
    const Case cases[] = {
        {{"--help"}, 0, "Usage: qdisc list"},
        {{"-h"}, 0, "qdisc burn DRIVE IMAGE [--speed N] [--test] [--eject]"},
        {{"--version"}, 0, "qdisc (QuarnISO) 2.4.28"},
        {{}, 1, "Usage: qdisc list"},
        {{"copy"}, 1, "Error: Unknown command copy"},
        {{"read", "0"}, 1, "Error: read needs a DRIVE and an output file"},
        {{"list", "x"}, 1, "Error: list needs no arguments"},
        {{"burn", "0", "a.iso", "--speed", "fast"}, 1, "Error: --speed needs a speed such as 16 (for 16X)"},
        {{"blank", "0", "--test"}, 1, "Error: Unknown option --test for blank"},
    };
    for (const auto& c : cases) {
        // An empty setting means no emulated drive, so all of these cases are decided by argument
        // parsing alone.
        RunResult r = Qdisc("", c.args);
        EXPECT_EQ(r.exitCode, c.exit) << c.text;
        EXPECT_TRUE(Has(r, c.text)) << r.output;
    }
}

TEST(Qdisc, ListShowsTheEmulatedDriveAndItsDisc) {
    TempDir dir;
    std::string iso = MakeIso(dir, "disc", 3);
    struct Case {
        std::string setting;
        const char* medium;
    };
    // Each setting is KIND:FILE or "none"; the blank CD-R and DVD+RW medium files are not created
    // before the listing runs.
    const Case cases[] = {
        {"cdrom:" + iso, "medium: CD-ROM"},
        {"cdr:" + (dir / "blank.img"), "medium: CD-R, blank"},
        {"dvd+rw:" + (dir / "dvd.img"), "medium: DVD+RW, unformatted"},
        {"none", "medium: no disc"},
    };
    for (const auto& c : cases) {
        RunResult r = Qdisc(c.setting, {"list"});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_TRUE(Has(r, "0: emulated:")) << r.output;
        EXPECT_TRUE(Has(r, "QUARN EMULATED MMC")) << r.output;
        // Every kind shows up as the same DVD writer; only the medium part of the line changes.
        EXPECT_TRUE(Has(r, "kind: DVD writer, " + std::string(c.medium))) << r.output;
    }
}

TEST(Qdisc, ReadGivesTheMediumBytesAndLeavesNoPartialFile) {
    TempDir dir;
    std::string iso = MakeIso(dir, "disc", 5);
    // The drive is named once by the word "emulated" and once by its index "0"; both must select
    // the same drive.
    for (const char* drive : {"emulated", "0"}) {
        std::string out = dir / (std::string("out-") + drive + ".iso");
        // An existing output file is put in place first so the test proves the read replaces it
        // rather than appending to it or refusing.
        WriteFile(out, "an older file that the read replaces");
        RunResult r = Qdisc("cdrom:" + iso, {"read", drive, out});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_TRUE(Has(r, "ok\n")) << r.output;
        EXPECT_TRUE(ReadFile(out) == ReadFile(iso)) << drive;
        // After a successful read no ".part" file is left next to the output.
        EXPECT_FALSE(Exists(out + ".part"));
    }
}

TEST(Qdisc, ExportBootImages) {
    TempDir dir;
    MustShell("mkdir -p " + (dir / "tree"));
    WritePatternFile(dir / "tree/floppy.img", 1474560, 7);
    WritePatternFile(dir / "tree/boot.bin", 6000, 9);
    // 1474560 bytes is a 1.44 MB floppy, so the floppy-emulation export must return the whole
    // floppy file.
    MustShell("xorriso -as mkisofs -quiet -b floppy.img -o " + (dir / "floppy.iso") + " " + (dir / "tree"));
    MustShell("xorriso -as mkisofs -quiet -b boot.bin -no-emul-boot -boot-load-size 4 -o " + (dir / "noemul.iso") +
              " " + (dir / "tree"));
    RunResult r = Qdisc("cdrom:" + (dir / "floppy.iso"), {"export-boot", "emulated", dir / "f.bif"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(ReadFile(dir / "f.bif") == ReadFile(dir / "tree/floppy.img"));
    r = Qdisc("cdrom:" + (dir / "noemul.iso"), {"export-boot", "emulated", dir / "n.bif"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // -boot-load-size 4 counts 512-byte sectors, so only 4 × 512 = 2048 of boot.bin's 6000 bytes
    // are expected in the export.
    EXPECT_TRUE(ReadFile(dir / "n.bif") == ReadFile(dir / "tree/boot.bin").substr(0, 2048));
}

// Burned onto each writable medium, read back equal; the medium is written afterwards.
TEST(Qdisc, BurnThenReadBack) {
    TempDir dir;
    std::string iso = MakeIso(dir, "image", 11);
    for (const char* kind : {"cdr", "cdrw", "dvd+rw"}) {
        std::string medium = dir / (std::string(kind) + ".img");
        std::string setting = std::string(kind) + ":" + medium;
        // 16X is one of the speeds the emulated drive offers (40X down to 4X), so the burn is not
        // refused for its speed.
        RunResult r = Qdisc(setting, {"burn", "emulated", iso, "--speed", "16"});
        ASSERT_EQ(r.exitCode, 0) << kind << "\n" << r.output;
        EXPECT_TRUE(Has(r, "Burn CD! (Success)")) << r.output;
        EXPECT_TRUE(Has(r, "Close Session ...")) << r.output;
        std::string back = dir / (std::string(kind) + "-back.iso");
        // The medium is read back through index "0" with the same setting, so the read sees
        // exactly the file that the burn wrote.
        r = Qdisc(setting, {"read", "0", back});
        ASSERT_EQ(r.exitCode, 0) << kind << "\n" << r.output;
        EXPECT_TRUE(ReadFile(back) == ReadFile(iso)) << kind;
        r = Qdisc(setting, {"list"});
        // After the burn the listing must no longer report the medium as blank.
        EXPECT_FALSE(Has(r, "blank")) << r.output;
    }
}

TEST(Qdisc, TestBurnWritesNothing) {
    TempDir dir;
    std::string iso = MakeIso(dir, "image", 13);
    std::string setting = "cdr:" + (dir / "blank.img");
    // With --test, --eject is accepted too, and the burn only goes through the motions.
    RunResult r = Qdisc(setting, {"burn", "emulated", iso, "--test", "--eject"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Has(r, "Test burning")) << r.output;
    // The medium file exists afterwards but holds 0 bytes, and the next listing still calls it
    // blank.
    EXPECT_EQ(FileSize(dir / "blank.img"), 0);
    EXPECT_TRUE(Has(Qdisc(setting, {"list"}), "medium: CD-R, blank"));
}

TEST(Qdisc, BlankCdRwFullAndFast) {
    TempDir dir;
    std::string iso = MakeIso(dir, "image", 17);
    for (bool fast : {false, true}) {
        std::string medium = dir / (fast ? "fast.img" : "full.img");
        std::string setting = "cdrw:" + medium;
        // Each round burns first so the CD-RW holds data to erase; the check that follows confirms
        // the disc is written before blanking.
        ASSERT_EQ(Qdisc(setting, {"burn", "emulated", iso}).exitCode, 0);
        ASSERT_TRUE(Has(Qdisc(setting, {"list"}), "medium: CD-RW, written"));
        std::vector<std::string> args = {"blank", "emulated"};
        // The first round blanks the whole disc and the second one adds --fast.
        if (fast) args.push_back("--fast");
        RunResult r = Qdisc(setting, args);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_TRUE(Has(r, "Erasing now ...")) << r.output;
        EXPECT_TRUE(Has(Qdisc(setting, {"list"}), "medium: CD-RW, blank"));
        // Blank again, it takes the image once more.
        EXPECT_EQ(Qdisc(setting, {"burn", "emulated", iso}).exitCode, 0);
    }
}

TEST(Qdisc, FailuresReachTheirMessages) {
    TempDir dir;
    std::string iso = MakeIso(dir, "image", 19);
    // A CD-R medium file that already holds the image, so the disc is not blank for burn and not a
    // CD-RW for blank.
    WriteFile(dir / "written.img", ReadFile(iso));   // a CD-R with one closed session
    WriteFile(dir / "junk.iso", "this is no image at all");
    // The ".disc" file beside a medium file describes the medium; here the capacity of 60 is far
    // below the image, so the size check refuses the burn.
    WriteFile(dir / "small.img.disc", "medium cdr\ncapacity 60\nstatus 0 0\n");
    WriteFile(dir / "audio.img", std::string(300 * 2048, '\0'));
    // 300 zero blocks whose description marks them as an audio track, so the read refuses the disc
    // as an audio CD.
    WriteFile(dir / "audio.img.disc", "medium cdrom\ncapacity 359849\nstatus 2 3\ntrack 1 audio 0 300\n");
    std::string blank = "cdr:" + (dir / "blank.img");
    struct Case {
        std::string setting;
        std::vector<std::string> args;
        const char* text;
        const char* caption;   // burn's final caption, "" when the command is no burn
    };
    // Every case must exit with status 1 and print its text; `caption` is checked only for burns,
    // which always end with a final caption.
    const Case cases[] = {
        {blank, {"read", "/dev/no-such-drive", dir / "x.iso"}, "error - 'No such drive: /dev/no-such-drive (qdisc list shows the drives)'", ""},
        {blank, {"burn", "7", iso}, "No such drive: 7", ""},
        {"none", {"read", "emulated", dir / "x.iso"}, "error - 'No CD in CD-ROM'", ""},
        {"cdrom:" + (dir / "audio.img"), {"read", "emulated", dir / "x.iso"}, "error - 'It's Audio CD'", ""},
        {"cdrom:" + iso, {"read", "emulated", dir / "missing/x.iso"}, "error - 'Can not create output file'", ""},
        {"cdrom:" + iso, {"export-boot", "emulated", dir / "x.bif"}, "error - 'Can't found boot volume,this is nonbootable CD!'", ""},
        {"cdr:" + (dir / "written.img"), {"burn", "emulated", iso}, "error - 'The disc is not blank'", "Burn CD! (Failure)"},
        {"none", {"burn", "emulated", iso}, "error - 'No CD-R/RW disc in'", "Burn CD! (Failure)"},
        {blank, {"burn", "emulated", dir / "junk.iso"}, "error - 'Can't find the file or file isn't CD image file!", "Burn CD! (Failure)"},
        {blank, {"burn", "emulated", dir / "nothing.iso"}, "error - 'Can't find the file or file isn't CD image file!", "Burn CD! (Failure)"},
        {blank, {"burn", "emulated", iso, "--speed", "3"}, "The drive does not offer 3X (it offers 40X, 32X, 24X, 16X, 8X, 4X)", "Burn CD! (Failure)"},
        {"cdr:" + (dir / "small.img"), {"burn", "emulated", iso}, "the disc holds 60 (0.1 MB)", "Burn CD! (Failure)"},
        {"cdr:" + (dir / "written.img"), {"blank", "emulated"}, "error - 'The disc is not a CD-RW; only CD-RW discs can be blanked'", ""},
    };
    for (const auto& c : cases) {
        RunResult r = Qdisc(c.setting, c.args);
        EXPECT_EQ(r.exitCode, 1) << c.text << "\n" << r.output;
        EXPECT_TRUE(Has(r, c.text)) << r.output;
        // An empty caption marks a command that is not a burn, so the caption check is skipped.
        if (*c.caption) {
            EXPECT_TRUE(Has(r, c.caption)) << r.output;
        }
        // No refused command may print "Success" anywhere, caption or otherwise.
        EXPECT_FALSE(Has(r, "Success")) << r.output;
    }
    // A medium file that is no whole number of blocks: the drive is not set up, and says why.
    WriteFile(dir / "odd.img", std::string(5000, 'x'));
    RunResult odd = Qdisc("cdrom:" + (dir / "odd.img"), {"read", "emulated", dir / "x.iso"});
    EXPECT_EQ(odd.exitCode, 1);
    EXPECT_TRUE(Has(odd, "QUARN_EMULATED_DRIVE: the medium file " + (dir / "odd.img") +
                             " is 5000 bytes, not a whole number of 2048-byte blocks"))
        << odd.output;
    // Because the drive was never set up, the name "emulated" then matches no drive at all.
    EXPECT_TRUE(Has(odd, "No such drive: emulated")) << odd.output;
    // Nothing was left behind or burned by the refused commands.
    EXPECT_FALSE(Exists(dir / "x.iso"));
    EXPECT_FALSE(Exists(dir / "x.iso.part"));
    EXPECT_FALSE(Exists(dir / "x.bif.part"));
    // The blank and small media are still 0 bytes, and the written CD-R is unchanged by the
    // refused blank and burn.
    EXPECT_EQ(FileSize(dir / "blank.img"), 0);
    EXPECT_EQ(FileSize(dir / "small.img"), 0);
    EXPECT_TRUE(ReadFile(dir / "written.img") == ReadFile(iso));
}

// Starts qdisc in the background with its output in `log`; returns its process id.
pid_t StartQdisc(const std::string& setting, const std::vector<std::string>& args, const std::string& log) {
    // The path is built before fork, so the child only sets up its output and calls execv.
    std::string program = ProgramPath("qdisc");
    pid_t pid = fork();
    if (pid == 0) {
        // The variable is set in the child only, so the test process's own environment stays
        // unchanged.
        setenv("QUARN_EMULATED_DRIVE", setting.c_str(), 1);
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Standard output and standard error both go to the truncated log, which the test reads
        // after the program ends.
        dup2(fd, 1);
        dup2(fd, 2);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // If execv fails, the child exits at once with 127 instead of going on to run the test
        // code in a second process.
        _exit(127);
    }
    // The parent gets the child's id, or -1 when fork failed, which the callers' ASSERT_GT
    // catches.
    return pid;
}

// The size of `path`, or of the file a writer is filling to replace it (the hidden temporary
// ".NAME.qiso-XXXXXX" beside it), whichever has data.
int64_t GrowingSize(const std::string& path) {
    // The target itself counts once it has data; until then the hidden temporary beside it is
    // looked for.
    if (int64_t size = FileSize(path); size > 0) return size;
    const std::string::size_type slash = path.rfind('/');
    const std::string folder = path.substr(0, slash);
    // For "/d/blank.img" the folder is "/d" and the prefix is ".blank.img.qiso-".
    const std::string prefix = "." + path.substr(slash + 1) + ".qiso-";
    DIR* d = opendir(folder.c_str());
    if (d == nullptr) return -1;
    int64_t found = -1;
    while (dirent* e = readdir(d)) {
        // If several temporaries match, the largest is kept; -1 is returned when no file matches.
        if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0)
            found = std::max(found, FileSize(folder + "/" + e->d_name));
    }
    closedir(d);
    return found;
}

// Interrupts the job once `growing` (or its temporary) has data, then waits for the program to
// end by itself.
int InterruptWhenWriting(pid_t pid, const std::string& growing) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Polls every 200 microseconds for up to 120 seconds; SIGINT is sent even when the deadline
    // passes without any data.
    while (GrowingSize(growing) <= 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    // A normal exit gives its status, and a death by signal gives 128 plus the signal, as shells
    // report it, so a process killed by SIGINT shows 130 and not qdisc's own 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(Qdisc, InterruptedBurnIsReportedAsCancelled) {
    TempDir dir;
    // The image is large enough that the burn is still running when the interrupt arrives.
    const uint32_t sectors = 150000;   // 300 MB, mostly a hole
    std::string image = MakeLargeIso(dir, sectors);
    std::string medium = dir / "blank.img";
    pid_t pid = StartQdisc("cdr:" + medium, {"burn", "emulated", image}, dir / "log");
    ASSERT_GT(pid, 0);
    // The blank medium file is watched, so the interrupt lands while the burn is actually writing.
    int exit = InterruptWhenWriting(pid, medium);
    std::string log = ReadFile(dir / "log");
    EXPECT_EQ(exit, 1) << log;
    EXPECT_NE(log.find("cancelled - no session was closed; the disc was not completed"), std::string::npos) << log;
    EXPECT_NE(log.find("Burn CD! (Cancel)"), std::string::npos) << log;
    EXPECT_EQ(log.find("Success"), std::string::npos) << log;
    EXPECT_EQ(log.find("Close Session"), std::string::npos) << log;
    // The medium ends up shorter than the full image, so the burn really stopped partway.
    EXPECT_LT(FileSize(medium), static_cast<int64_t>(sectors) * 2048);
}

TEST(Qdisc, InterruptedReadKeepsThePartialImage) {
    TempDir dir;
    const uint32_t sectors = 150000;
    std::string image = MakeLargeIso(dir, sectors);
    std::string out = dir / "out.iso";
    pid_t pid = StartQdisc("cdrom:" + image, {"read", "emulated", out}, dir / "log");
    ASSERT_GT(pid, 0);
    // The read writes into "out.iso.part", so that is the file watched for data.
    int exit = InterruptWhenWriting(pid, out + ".part");
    std::string log = ReadFile(dir / "log");
    EXPECT_EQ(exit, 1) << log;
    EXPECT_NE(log.find("cancelled - the partial image stays in '" + out + ".part'"), std::string::npos) << log;
    EXPECT_FALSE(Exists(out));
    int64_t partial = FileSize(out + ".part");
    EXPECT_GT(partial, 0);
    EXPECT_LT(partial, static_cast<int64_t>(sectors) * 2048);
    // The partial image holds only whole 2048-byte blocks.
    EXPECT_EQ(partial % 2048, 0);
}

}  // namespace
