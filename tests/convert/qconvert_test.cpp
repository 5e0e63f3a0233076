// The qconvert console tool as a script would run it: exit status, messages, files.
#include <gtest/gtest.h>

#include "engine/container_fixture.h"
#include "platform/fs.h"
#include "support/sector_check.h"
#include "support/test_util.h"

namespace quarn {
namespace {

using test::AsString;
using test::MakeLogicalImage;

// Runs the qconvert program as a child process and checks only what a calling script sees: exit
// status, printed text and the files left behind. Qconvert puts the program path in front of the
// arguments; the tests cover usage errors, conversion in each direction with progress, failure
// messages and the warning for a truncated BIN.
test::RunResult Qconvert(const std::vector<std::string>& args) {
    std::vector<std::string> argv{test::ProgramPath("qconvert")};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::Run(argv);
}

TEST(Qconvert, UsageAndWrongArguments) {
    // No arguments is an error: the usage line is printed and the exit status is 1, while --help
    // prints usage with status 0.
    auto none = Qconvert({});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_NE(none.output.find("Usage: qconvert iso2bin|bin2iso|any2iso|any2bin SOURCE DESTINATION"), std::string::npos)
        << none.output;
    auto help = Qconvert({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.output.find("Usage:"), std::string::npos);
    auto unknown = Qconvert({"iso2cue", "a", "b"});
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_NE(unknown.output.find("Error: Unknown conversion iso2cue"), std::string::npos) << unknown.output;
    // A verb with only a SOURCE is refused with exit status 1 and says what is missing.
    auto missing = Qconvert({"iso2bin", "a.iso"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.output.find("needs a SOURCE and a DESTINATION"), std::string::npos) << missing.output;
}

TEST(Qconvert, ConvertsBothWaysWithProgress) {
    test::TempDir dir;
    auto img = AsString(MakeLogicalImage(500));
    test::WriteFile(dir / "a.iso", img);
    auto toBin = Qconvert({"iso2bin", dir / "a.iso", dir / "a.bin"});
    EXPECT_EQ(toBin.exitCode, 0) << toBin.output;
    // Each percentage is printed after four backspaces that erase the previous one, so
    // "\b\b\b\b100%" shows the gauge reached its end.
    EXPECT_NE(toBin.output.find("\b\b\b\b100%"), std::string::npos) << toBin.output;
    EXPECT_NE(toBin.output.find("ok"), std::string::npos);
    // The tool names the cue sheet it wrote, a.cue beside a.bin.
    EXPECT_NE(toBin.output.find("Cue sheet: '" + (dir / "a.cue") + "'"), std::string::npos) << toBin.output;
    EXPECT_TRUE(test::CheckBinFile(dir / "a.bin", 1));
    auto toIso = Qconvert({"bin2iso", dir / "a.bin", dir / "b.iso"});
    EXPECT_EQ(toIso.exitCode, 0) << toIso.output;
    // Compared from byte 32768 on, since the system area does not survive the BIN to ISO step.
    EXPECT_EQ(test::ReadFile(dir / "b.iso").substr(32768), img.substr(32768));
    for (const char* verb : {"any2iso", "any2bin"}) {
        // Both any-source verbs must accept the BIN just made, with destinations that have no dot.
        auto r = Qconvert({verb, dir / "a.bin", dir / (std::string("c_") + verb)});
        EXPECT_EQ(r.exitCode, 0) << verb << ": " << r.output;
    }
    // "c_any2bin" has no dot, so by the name rule its cue sheet is "c_any2bincue".
    EXPECT_TRUE(PathExists(dir / "c_any2bincue"));
}

TEST(Qconvert, FailuresPrintTheStatusTextAndExit1) {
    test::TempDir dir;
    test::WriteFile(dir / "small.iso", std::string(32768, '\0'));
    test::WriteFile(dir / "junk.bin", std::string(50000, 'j'));
    test::WriteFile(dir / "a.iso", AsString(MakeLogicalImage(20)));
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // Each row pairs arguments with the status text printed as "error - '...'". A 32768-byte ISO
    // is too small, and junk gives the BIN converter "Unknown Error". A destination equal to the
    // source or inside a missing folder prints the same text as a missing source, and /dev/full
    // fails on write.
    const Case cases[] = {
        {{"iso2bin", dir / "small.iso", dir / "o.bin"}, "error - 'The ISO file size must be large 32K'"},
        {{"iso2bin", dir / "missing.iso", dir / "o.bin"}, "error - 'Can't find the file or file isn't CD image file!'"},
        {{"bin2iso", dir / "junk.bin", dir / "o.iso"}, "error - 'Unknown Error'"},
        {{"any2bin", dir / "junk.bin", dir / "o.bin"}, "error - 'Can't find the file or file isn't CD image file!'"},
        {{"iso2bin", dir / "a.iso", dir / "a.iso"}, "error - 'Can't find the file or file isn't CD image file!'"},
        {{"iso2bin", dir / "a.iso", dir / "no/dir/o.bin"}, "error - 'Can't find the file or file isn't CD image file!'"},
        {{"any2iso", dir / "a.iso", "/dev/full"}, "error - 'Can't write CD image file!'"},
    };
    for (const auto& k : cases) {
        auto r = Qconvert(k.args);
        EXPECT_EQ(r.exitCode, 1) << k.args[0] << " " << k.args[1];
        EXPECT_NE(r.output.find(k.message), std::string::npos) << r.output;
    }
    // None of the failed runs may leave a BIN or a cue sheet behind.
    EXPECT_FALSE(PathExists(dir / "o.cue"));
    EXPECT_FALSE(PathExists(dir / "o.bin"));
}

TEST(Qconvert, WarnsAboutATruncatedBin) {
    test::TempDir dir;
    auto bin = test::LayOut(MakeLogicalImage(20), 2352, 16);
    test::WriteFile(dir / "t.bin", AsString(bin).substr(0, bin.size() - 2000));
    // Cutting 2000 bytes leaves 352 bytes of the last raw sector, which ends inside its data
    // (bytes 16–2063); the run still exits 0 but warns with the source's path.
    auto r = Qconvert({"bin2iso", dir / "t.bin", dir / "t.iso"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("warning - '" + (dir / "t.bin") + "' ends inside a sector's data"), std::string::npos)
        << r.output;
}

}  // namespace
}  // namespace quarn
