// How talkative qiso is: the banner and the save percentage only on a terminal or with -v,
// nothing but errors with -q, every error also on standard error; --help and --version of
// both console tools; their manual pages format without warnings.
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

using namespace quarn::test;

// Text that opens the banner; the tests look for it on standard output to see whether the banner
// was printed, and its absence is required for --help and --version.
const char* const kBanner = "QuarnISO Console v";

// Wraps text in single quotes so a path with spaces reaches the shell of Shell as one word.
std::string Quote(const std::string& text) { return "'" + text + "'"; }

struct Split {
    // Stays -1 only if a Split is made without RunSplit.
    int exitCode = -1;
    std::string out, err;
};

// Runs a shell command line with standard output and standard error kept apart.
Split RunSplit(const TempDir& t, const std::string& command) {
    // Standard output and standard error go to two files in t, overwritten on each call, so each
    // stream is checked on its own; r.output is empty because both are redirected.
    RunResult r = Shell(command + " >" + Quote(t / "out") + " 2>" + Quote(t / "err"));
    return {r.exitCode, ReadFile(t / "out"), ReadFile(t / "err")};
}

TEST(QisoQuiet, WhatEachModePrints) {
    TempDir t;
    WriteFile(t / "file.txt", "data");
    const std::string qiso = Quote(ProgramPath("qiso"));
    // banner expects kBanner, percent expects "  0%", messages expects "Adding '" lines on
    // standard output, and failed expects exit status 1.
    struct Case {
        const char* what;
        std::string args;
        bool banner, percent, messages, failed;
        const char* stderrText;  // expected on standard error ("" for nothing)
    };
    const std::string add = " -a " + Quote(t / "file.txt");
    const std::string missing = " -a " + Quote(t / "none.txt");
    // Each case writes its own image name, so one run cannot change what the next one finds.
    const Case cases[] = {
        {"pipe", Quote(t / "a.iso") + add, false, false, true, false, ""},
        {"pipe -v", Quote(t / "b.iso") + add + " -v", true, true, true, false, ""},
        {"-v first", "-v " + Quote(t / "c.iso") + add, true, true, true, false, ""},
        {"pipe -q", Quote(t / "d.iso") + add + " -q", false, false, false, false, ""},
        {"-q first", "-q " + Quote(t / "e.iso") + add, false, false, false, false, ""},
        {"error", Quote(t / "f.iso") + missing, false, false, true, true,
         "qiso: Adding 'none.txt': error - Can't load the specified file\n"},
        {"error -q", "-q " + Quote(t / "g.iso") + missing, false, false, false, true,
         "qiso: Adding 'none.txt': error - Can't load the specified file\n"},
        {"unknown -q", "-q " + Quote(t / "h.iso") + " -zz", false, false, false, true, "qiso: Error: Unknown command -zz\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Split r = RunSplit(t, qiso + " " + c.args);
        EXPECT_EQ(r.exitCode, c.failed ? 1 : 0) << r.out << r.err;
        EXPECT_EQ(r.out.find(kBanner) != std::string::npos, c.banner) << r.out;
        EXPECT_EQ(r.out.find("  0%") != std::string::npos, c.percent) << r.out;
        EXPECT_EQ(r.out.find("Adding '") != std::string::npos, c.messages) << r.out;
        // With messages off, standard output must be entirely empty, not merely free of "Adding"
        // lines.
        if (!c.messages) {
            EXPECT_EQ(r.out, "");
        }
        if (c.messages && !c.failed) {
            EXPECT_NE(r.out.find("Creating '"), std::string::npos) << r.out;
        }
        // The "': ok\r\n" ending is required only for runs without the percentage.
        if (c.messages && !c.failed && !c.percent) {
            EXPECT_NE(r.out.find("': ok\r\n"), std::string::npos) << r.out;
        }
        // Compared exactly: errors on standard error carry the "qiso: " prefix and end in "\n",
        // and -q does not silence them.
        EXPECT_EQ(r.err, c.stderrText);
        // A failure that is not quiet also shows on standard output, with the "\r\n" ending.
        if (c.failed && c.messages) {
            EXPECT_NE(r.out.find("error - Can't load the specified file\r\n"), std::string::npos);
        }
    }
    // A listing is the data asked for: -q keeps it.
    Split quietList = RunSplit(t, qiso + " -q " + Quote(t / "a.iso") + " -ls");
    EXPECT_EQ(quietList.exitCode, 0);
    EXPECT_NE(quietList.out.find(" /file.txt\n"), std::string::npos) << quietList.out;
    EXPECT_EQ(quietList.err, "");
}

// On a terminal (a pseudo-terminal made by script(1)) the banner and the percentage show.
TEST(QisoQuiet, TerminalShowsBannerAndPercentage) {
    TempDir t;
    WriteFile(t / "file.txt", "data");
    const std::string inner = Quote(ProgramPath("qiso")) + " " + Quote(t / "t.iso") + " -a " + Quote(t / "file.txt");
    // script -qec runs inner on a pseudo-terminal and sends its transcript to /dev/null. The
    // program's output reaches r.output through script's own standard output. Standard input comes
    // from /dev/null so script does not wait for input.
    RunResult r = Shell("script -qec " + Quote(inner) + " /dev/null </dev/null");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find(kBanner), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("  0%"), std::string::npos) << r.output;
    // On a terminal, "ok" is followed by spaces.
    EXPECT_NE(r.output.find("ok    "), std::string::npos) << r.output;
}

TEST(ConsoleTools, HelpAndVersion) {
    // The version the build was configured with: project(... VERSION x.y.z) of CMakeLists.txt.
    std::smatch m;
    const std::string cmake = ReadFile(std::string(QUARN_SOURCE_DIR) + "/CMakeLists.txt");
    // The match fails the test if no "project(QuarnISO VERSION" line is found. m[1] holds only the
    // digits and dots that follow.
    ASSERT_TRUE(std::regex_search(cmake, m, std::regex(R"(project\(QuarnISO VERSION ([0-9.]+))")));
    const std::string version = m[1];
    struct Case { const char* program; std::vector<std::string> args; std::string expected; };
    const Case cases[] = {
        {"qiso", {"--help"}, "Usage: qiso Imagefile [commands]\n"},
        {"qiso", {"-h"}, "  -ls-json [dir]     "},
        {"qiso", {"x.iso", "-c", "new", "--help"}, "  -mb FILE.mbi       "},
        {"qiso", {"--version"}, "qiso (QuarnISO) " + version + "\n"},
        {"qconvert", {"--help"}, "Usage: qconvert iso2bin|bin2iso|any2iso|any2bin SOURCE DESTINATION\n"},
        {"qconvert", {"-h"}, "qconvert iso2bin /home/me/"},
        {"qconvert", {"--version"}, "qconvert (QuarnISO) " + version + "\n"},
    };
    TempDir t;
    for (const auto& c : cases) {
        std::vector<std::string> argv{ProgramPath(c.program)};
        // "x.iso" becomes a path in t, so the check after the loop can see whether a --help run
        // created it.
        for (const auto& a : c.args) argv.push_back(a == "x.iso" ? t / "x.iso" : a);
        RunResult r = quarn::test::Run(argv);
        SCOPED_TRACE(std::string(c.program) + " " + c.args.back());
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find(c.expected), std::string::npos) << r.output;
        // Neither tool prints the banner for help or version output.
        EXPECT_EQ(r.output.find(kBanner), std::string::npos) << r.output;
    }
    EXPECT_FALSE(quarn::test::Shell("test -e " + Quote(t / "x.iso")).exitCode == 0) << "--help opens and writes nothing";
    // Every command is in the usage text, the new ones and -mb too.
    RunResult usage = quarn::test::Run({ProgramPath("qiso"), "--help"});
    // Each option is searched with two leading spaces, as usage indents it. The trailing space in
    // "-l " keeps it from matching "-l1", "-l2" or "-ls".
    for (const char* command : {"-f ", "-a ", "-x ", "-c ", "-d ", "-l ", "-aj", "-rj", "-au", "-ru", "-ar", "-rr", "-ab",
                                "-rb", "-l1", "-l2", "-mb", "-ls ", "-ls-json", "-v ", "-q ", "-h, --help", "--version"})
        EXPECT_NE(usage.output.find("  " + std::string(command)), std::string::npos) << command;
    EXPECT_EQ(usage.output.find("c:\\"), std::string::npos) << "examples use Linux paths";
}

TEST(ConsoleTools, ManualPagesFormatCleanly) {
    for (const char* page : {"qiso.1", "qconvert.1", "qdisc.1", "quarniso.1"}) {
        const std::string path = std::string(QUARN_SOURCE_DIR) + "/docs/man/" + page;
        // -ww turns on every warning and -z discards the formatted text. With 2>&1, any output at
        // all is a warning or an error.
        RunResult r = Shell("groff -man -Tutf8 -ww -z " + Quote(path) + " 2>&1");
        EXPECT_EQ(r.exitCode, 0) << page << "\n" << r.output;
        EXPECT_EQ(r.output, "") << page;
        // man -l formats the local file at a fixed width of 80 columns, and the page must contain
        // an EXAMPLES section.
        RunResult shown = Shell("MANWIDTH=80 man -l " + Quote(path) + " 2>&1");
        EXPECT_EQ(shown.exitCode, 0) << shown.output;
        EXPECT_NE(shown.output.find("EXAMPLES"), std::string::npos) << shown.output;
    }
}

}  // namespace
