// The console driver: its grammar, messages and exit status, run as a user runs it.
#include "console/qiso/console_io.h"
#include "platform/fs.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace quarn;
using namespace quarn::test;

namespace {

TEST(QisoHelpers, MatchWildcard) {
    struct Case { const char* pattern; const char* name; bool match; };
    // The cases show that matching ignores case, that '?' takes exactly one character, and that
    // '*' takes any run, the empty one included. The "a.b.exe" case needs '*' to move past an
    // earlier '.' that fails to lead into ".exe".
    const Case cases[] = {
        {"*.exe", "ab.exe", true},
        {"*?.exe", "ab.exe", false},  // '?' discards the retry point
        {"*.EXE", "setup.exe", true},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"*", "anything", true},
        {"*", "", true},
        {"", "", true},
        {"", "x", false},
        {"*.exe", "a.b.exe", true},
        {"*.exe", "exe", false},
        {"read*", "README.TXT", true},
        {"\xC3\xA9*", "\xC3\x89t\xC3\xA9", true},  // é* matches Été: upper-cased characters
    };
    // Each mismatch is reported with its pattern and name.
    for (const auto& c : cases) EXPECT_EQ(console::MatchWildcard(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
}

TEST(QisoHelpers, UnquoteAndSplit) {
    // A leading quote takes the text up to the next quote and drops what follows it. An unclosed
    // quote takes the rest of the text. A quote that does not come first is kept as an ordinary
    // character.
    EXPECT_EQ(console::UnquoteArgument("\"back up\\quarniso\""), "back up\\quarniso");
    EXPECT_EQ(console::UnquoteArgument("\"abc\"def"), "abc");
    EXPECT_EQ(console::UnquoteArgument("\"open"), "open");
    EXPECT_EQ(console::UnquoteArgument("plain\"x"), "plain\"x");
    using V = std::vector<std::string>;
    // Both '\\' and '/' separate path parts.
    EXPECT_EQ(console::SplitImagePath("a\\b/c"), (V{"a", "b", "c"}));
    // A doubled separator is not collapsed and yields an empty part between the two names.
    EXPECT_EQ(console::SplitImagePath("a\\\\b"), (V{"a", "", "b"}));
}

TEST(QisoDriver, UsageWithoutArguments) {
    RunResult r = quarn::test::Run({ProgramPath("qiso")}, "k");
    EXPECT_EQ(r.exitCode, 0);
    // The banner only on a terminal (or with -v): not into the pipe the test reads.
    EXPECT_EQ(r.output.find("QuarnISO Console v2.4.28"), std::string::npos);
    EXPECT_NE(r.output.find("Usage: qiso Imagefile [commands]\n\nCommands:\n"), std::string::npos);
    // The commands added to the classic list follow it, before the examples.
    EXPECT_NE(r.output.find("  -l2                -l2 = ISO Level 2(Windows/Unix: Max. of 31 chars)\n  -mb FILE.mbi "),
              std::string::npos);
    EXPECT_NE(r.output.find("  --version          Show the version\n\nExamples:\n"), std::string::npos);
    EXPECT_NE(r.output.find("  qiso tools.iso -d '*'\n  1. Empty tools.iso\n"), std::string::npos);
    RunResult v = quarn::test::Run({ProgramPath("qiso"), "-v"}, "k");
    // -v alone prints the banner, padded as shown, even into the pipe.
    EXPECT_NE(v.output.find("                         QuarnISO Console v2.4.28         \n"), std::string::npos);
    // This checks the non-verbose run `r`.
    EXPECT_EQ(r.output.find("\033["), std::string::npos) << "no colour escapes when not a terminal";
}

TEST(QisoDriver, CommandErrorsStopTheLoopAndFail) {
    TempDir t;
    struct Case { std::vector<std::string> args; const char* message; };
    // Bare words and quoted words are unknown commands, and quoted ones are reported after
    // unquoting. "-aj" takes no argument, so "-ab" becomes the next command and lacks its file.
    // "a\\\\b" splits into "a", "" and "b", which cannot exist, and the message repeats the path
    // as typed.
    const Case cases[] = {
        {{"-zz"}, "Error: Unknown command -zz\n"},
        {{"docs"}, "Error: Unknown command docs\n"},
        {{"\"quoted word\""}, "Error: Unknown command quoted word\n"},
        {{"-f"}, "Error: Uncompleted command -f\n"},
        {{"-aj", "-ab"}, "Error: Uncompleted command -ab\n"},
        {{"-f", "missing"}, "Error: Path 'missing' is not exist\n"},
        {{"-f", "a\\\\b"}, "Error: Path 'a\\\\b' is not exist\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{ProgramPath("qiso"), t / "x.iso"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunResult r = quarn::test::Run(argv);
        SCOPED_TRACE(r.output);
        EXPECT_NE(r.output.find(c.message), std::string::npos);
        // Every one of these errors ends the run with status 1.
        EXPECT_EQ(r.exitCode, 1);
    }
}

TEST(QisoDriver, NewImageIsWrittenOnlyWhenChanged) {
    TempDir t;
    RunResult nothing = quarn::test::Run({ProgramPath("qiso"), t / "new.iso"});
    EXPECT_EQ(nothing.exitCode, 0) << nothing.output;
    // access with F_OK checks only whether the file exists.
    EXPECT_FALSE(::access((t / "new.iso").c_str(), F_OK) == 0) << "qiso new.iso alone writes nothing";

    // A single -c creates all three levels, and because the image changed, the new file is
    // written.
    RunResult made = quarn::test::Run({ProgramPath("qiso"), t / "new.iso", "-c", "a\\b\\c"});
    EXPECT_EQ(made.exitCode, 0) << made.output;
    EXPECT_NE(made.output.find("creating folder 'a\\b\\c': ok\r\n"), std::string::npos) << made.output;
    // Into a pipe: no percentage.
    EXPECT_NE(made.output.find("Creating '" + (t / "new.iso") + "': ok\r\n"), std::string::npos) << made.output;
    // isoinfo -J -f lists the Joliet tree as full paths.
    RunResult list = quarn::test::Run({"isoinfo", "-i", t / "new.iso", "-J", "-f"});
    EXPECT_NE(list.output.find("/a/b/c"), std::string::npos) << list.output;
}

TEST(QisoDriver, LabelIsCutTo31Characters) {
    TempDir t;
    // 40 characters go in, and only the first 31 come back in the message.
    std::string label(40, 'L');
    RunResult r = quarn::test::Run({ProgramPath("qiso"), t / "l.iso", "-l", label});
    EXPECT_NE(r.output.find("Set Volume Label to '" + std::string(31, 'L') + "'\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.exitCode, 0);
}

TEST(QisoDriver, BadImagesAreNotTouched) {
    TempDir t;
    WriteFile(t / "empty.iso", "");
    WriteFile(t / "short.iso", std::string(1000, 'x'));
    WritePatternFile(t / "random.iso", 300000, 3);
    std::string cd001;
    while (cd001.size() < 200000) cd001 += "CD001";
    WriteFile(t / "cd001.iso", cd001);
    // The folder is named like an image and holds a file whose contents must survive the run.
    quarn::MakeDirectory(t / "folder.iso");
    WriteFile(t / "folder.iso/inside", "x");
    struct Case { std::string path; const char* message; };
    const Case cases[] = {
        {t / "cd001.iso", "Error: Can't find the file or file isn't CD image file!\n"},
        {t / "empty.iso", "Error: Can't find the file or file isn't CD image file!\n"},
        {t / "short.iso", "Error: Can't find the file or file isn't CD image file!\n"},
        {t / "random.iso", "Error: Can't find the file or file isn't CD image file!\n"},
    };
    RunResult folder = quarn::test::Run({ProgramPath("qiso"), t / "folder.iso", "-c", "new"});
    EXPECT_NE(folder.output.find("Error: Can't find the file or file isn't CD image file!\n"), std::string::npos)
        << folder.output;
    EXPECT_EQ(folder.exitCode, 1);
    EXPECT_EQ(ReadFile(t / "folder.iso/inside"), "x");
    for (const auto& c : cases) {
        // Each bad file is snapshotted so the test can prove that the failing run wrote nothing to
        // it.
        std::string before = ReadFile(c.path);
        RunResult r = quarn::test::Run({ProgramPath("qiso"), c.path, "-c", "new"});
        SCOPED_TRACE(r.output);
        EXPECT_NE(r.output.find(c.message), std::string::npos);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(ReadFile(c.path), before);
    }
}

}  // namespace

namespace {

TEST(QisoDriver, OverwriteQuestionAnswers) {
    TempDir t;
    quarn::MakeDirectory(t / "src");
    WriteFile(t / "src/one.txt", "1");
    WriteFile(t / "src/two.txt", "2");
    const std::string img = t / "o.iso";
    // The first run creates o.iso holding both one.txt and two.txt in its root.
    RunResult first = quarn::test::Run({ProgramPath("qiso"), img, "-a", t / "src/*.txt"});
    ASSERT_EQ(first.exitCode, 0) << first.output;
    const std::string saved = ReadFile(img);

    // q: ends at once, nothing saved, status 0.
    RunResult quit = quarn::test::Run({ProgramPath("qiso"), img, "-c", "newdir", "-a", t / "src/one.txt"}, "q");
    EXPECT_EQ(quit.exitCode, 0) << quit.output;
    EXPECT_NE(quit.output.find("Query - 'one.txt' has already been existed! do you want to overwrite it? "
                               "Yes(y)/No(n)/All Yes(a)/All No(o)/Quit(q):"),
              std::string::npos)
        << quit.output;
    EXPECT_EQ(quit.output.find("Saving"), std::string::npos);
    EXPECT_EQ(ReadFile(img), saved) << "the Quit answer leaves the image unchanged";

    // a: one question, then every later duplicate of every later -a is overwritten.
    RunResult all = quarn::test::Run(
        {ProgramPath("qiso"), img, "-a", t / "src/*.txt", "-a", t / "src/one.txt"}, "a");
    EXPECT_EQ(all.exitCode, 0) << all.output;
    size_t questions = 0;
    // Counts each "Query - " occurrence, starting each search one character past the previous hit.
    for (size_t p = all.output.find("Query - "); p != std::string::npos; p = all.output.find("Query - ", p + 1))
        ++questions;
    EXPECT_EQ(questions, 1u) << all.output;

    // n: the entry stays, the run reports the error.
    RunResult no = quarn::test::Run({ProgramPath("qiso"), img, "-a", t / "src/one.txt"}, "n");
    EXPECT_NE(no.output.find("error - 'one.txt' has already been existed!\n"), std::string::npos) << no.output;
    // Declining to overwrite makes the run fail with status 1.
    EXPECT_EQ(no.exitCode, 1);
}

}  // namespace

#include "support/iso_images.h"

namespace {

// A Rock Ridge name ".." must not reach the local file system as a parent reference: the
// entry is written under a safe name and qiso says which.
TEST(QisoDriver, ExtractReportsUnsafeNames) {
    TempDir t;
    quarn::MakeDirectory(t / "src");
    WriteFile(t / "src/ab", "payload");
    const std::string img = t / "rr.iso";
    ASSERT_TRUE(MakeIso(IsoTool::kXorriso, t / "src", img, WithNames(false, true)));
    std::string bytes = ReadImage(img);
    // Finds the root-folder record whose ISO 9660 name is "AB".
    DirRecordRef rec = FindRecord(bytes, {}, "AB");
    std::string record = bytes.substr(rec.offset, rec.length);
    // Rock Ridge NM entry: two signature bytes, a length byte, a version byte and a flags byte,
    // then the name. The name therefore starts 5 bytes after "NM".
    size_t nm = record.find("NM");
    ASSERT_NE(nm, std::string::npos);
    ASSERT_EQ(record.substr(nm + 5, 2), "ab");
    // ".." has the same length as "ab", so the record can be patched in place without changing any
    // length field.
    bytes.replace(rec.offset + nm + 5, 2, "..");
    WriteImage(img, bytes);

    quarn::MakeDirectory(t / "out");
    RunResult r = quarn::test::Run({ProgramPath("qiso"), img, "-x", t / "out"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // The report pairs the unsafe image name with the local name it was written under.
    EXPECT_NE(r.output.find("extracting '..': ok\r\n  '\\..' was extracted as '"), std::string::npos) << r.output;
    // The payload lands as "__" inside out.
    EXPECT_EQ(ReadFile(t / "out/__"), "payload");
    // Nothing is written outside the out folder.
    EXPECT_EQ(::access((t / "payload").c_str(), F_OK), -1);
}

}  // namespace
