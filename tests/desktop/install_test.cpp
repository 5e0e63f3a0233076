// The installed tree (cmake --install with DESTDIR and a prefix) and the Debian package built from
// it: every file a desktop expects is there, the freedesktop validators accept the desktop entry
// and the AppStream metainfo, the MIME definitions of our own files load, the installed program
// answers --version, and the package depends on run-time libraries only.
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using quarn::test::ReadFile;
using quarn::test::RunResult;
using quarn::test::Shell;
using quarn::test::TempDir;

namespace {

const std::string kId = "io.github.quarniso.QuarnISO";

// What an installation under /usr holds (relative to the prefix).
std::vector<std::string> ExpectedFiles() {
    std::vector<std::string> files = {
        "bin/quarniso", "bin/qiso", "bin/qconvert", "bin/qdisc", "bin/qlangcheck",
        "share/applications/" + kId + ".desktop",
        "share/metainfo/" + kId + ".metainfo.xml",
        "share/mime/packages/" + kId + ".xml",
        "share/icons/hicolor/scalable/apps/" + kId + ".svg",
        "share/man/man1/quarniso.1", "share/man/man1/qiso.1", "share/man/man1/qconvert.1", "share/man/man1/qdisc.1",
        "share/doc/quarniso/desktop.md",
    };
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        files.push_back("share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) + "/apps/" + kId + ".png");
    return files;
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// The values of `key` in every group of a desktop entry ("Exec" of the main group and actions).
std::vector<std::string> DesktopValues(const std::string& text, const std::string& key) {
    std::vector<std::string> values;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + "=", 0) == 0) values.push_back(line.substr(key.size() + 1));
    return values;
}

std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, sep))
        if (!part.empty()) parts.push_back(part);
    return parts;
}

class InstallTree : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dest_ = new TempDir();
        const RunResult r = Shell("DESTDIR=" + Quote(dest_->path()) + " cmake --install " + Quote(QUARN_BUILD_DIR) +
                                  " --prefix /usr 2>&1");
        installOutput_ = new std::string(std::to_string(r.exitCode) + ": " + r.output);
        installed_ = r.exitCode == 0;
    }
    static void TearDownTestSuite() {
        delete dest_;
        delete installOutput_;
    }
    void SetUp() override { ASSERT_TRUE(installed_) << *installOutput_; }
    static std::string Root() { return dest_->path() + "/usr/"; }

    static TempDir* dest_;
    static std::string* installOutput_;
    static bool installed_;
};
TempDir* InstallTree::dest_ = nullptr;
std::string* InstallTree::installOutput_ = nullptr;
bool InstallTree::installed_ = false;

TEST_F(InstallTree, HoldsProgramsDesktopFilesIconsManPagesAndManual) {
    for (const std::string& rel : ExpectedFiles()) {
        const fs::path p = Root() + rel;
        EXPECT_TRUE(fs::is_regular_file(p)) << rel;
        if (rel.rfind("bin/", 0) == 0) {
            EXPECT_NE(fs::status(p).permissions() & fs::perms::owner_exec, fs::perms::none) << rel;
        }
    }
    // Nothing lands outside the prefix (a DESTINATION written as an absolute path would).
    for (const auto& entry : fs::directory_iterator(dest_->path())) EXPECT_EQ(entry.path().filename(), "usr");
    // The release in the metainfo is the project's version, filled in at configure time.
    const std::string meta = ReadFile(Root() + "share/metainfo/" + kId + ".metainfo.xml");
    EXPECT_EQ(meta.find('@'), std::string::npos);
    EXPECT_NE(meta.find("version=\"" QUARN_PROJECT_VERSION "\""), std::string::npos);
}

TEST_F(InstallTree, ValidatorsAcceptDesktopEntryAndMetainfo) {
    const RunResult desktop = quarn::test::Run({"desktop-file-validate", Root() + "share/applications/" + kId + ".desktop"});
    EXPECT_EQ(desktop.exitCode, 0) << desktop.output;
    EXPECT_EQ(desktop.output.find("error"), std::string::npos) << desktop.output;
    const RunResult meta = quarn::test::Run({"appstreamcli", "validate", "--no-net", Root() + "share/metainfo/" + kId + ".metainfo.xml"});
    EXPECT_EQ(meta.exitCode, 0) << meta.output;
}

TEST_F(InstallTree, DesktopEntryStartsInstalledProgramAndNamesKnownFileTypes) {
    const std::string text = ReadFile(Root() + "share/applications/" + kId + ".desktop");
    const auto execs = DesktopValues(text, "Exec");
    ASSERT_EQ(execs.size(), 2u) << text;  // the entry and its Burn action
    EXPECT_EQ(execs[0], "quarniso %f");
    EXPECT_EQ(execs[1], "quarniso /cdburner");
    for (const std::string& exec : execs) EXPECT_TRUE(fs::is_regular_file(Root() + "bin/" + Split(exec, ' ')[0])) << exec;
    EXPECT_EQ(DesktopValues(text, "Icon"), std::vector<std::string>{kId});

    // Build a MIME database from the system's definitions and ours: our files get their types,
    // and every type the entry claims is one the database knows (by name or alias).
    TempDir db;
    fs::create_directories(db / "mime/packages");
    fs::copy_file("/usr/share/mime/packages/freedesktop.org.xml", db / "mime/packages/freedesktop.org.xml");
    fs::copy_file(Root() + "share/mime/packages/" + kId + ".xml", db / "mime/packages/" + kId + ".xml");
    const RunResult update = quarn::test::Run({"update-mime-database", "-V", db / "mime"});
    ASSERT_EQ(update.exitCode, 0) << update.output;
    EXPECT_EQ(update.output.find("rror"), std::string::npos) << update.output;
    const std::string globs = ReadFile(db / "mime/globs2");
    EXPECT_NE(globs.find("application/x-quarniso-boot-image:*.bif"), std::string::npos);
    EXPECT_NE(globs.find("application/x-quarniso-multiboot:*.mbi"), std::string::npos);

    std::set<std::string> known;
    for (const std::string& line : Split(ReadFile(db / "mime/types"), '\n')) known.insert(line);
    for (const std::string& line : Split(ReadFile(db / "mime/aliases"), '\n')) known.insert(Split(line, ' ')[0]);
    // The name ISO images carry in shared-mime-info 2.3 and later (application/x-cd-image is its
    // alias there); Debian 12's database predates it.
    known.insert("application/vnd.efi.iso");
    const auto mimeLines = DesktopValues(text, "MimeType");
    ASSERT_EQ(mimeLines.size(), 1u);
    const auto types = Split(mimeLines[0], ';');
    for (const std::string& type : types) EXPECT_TRUE(known.count(type)) << type;
    for (const char* needed : {"application/x-cd-image", "application/x-cue", "application/x-raw-floppy-disk-image",
                               "application/x-quarniso-boot-image"})
        EXPECT_NE(std::find(types.begin(), types.end(), needed), types.end()) << needed;
}

TEST_F(InstallTree, InstalledProgramAnswersVersionAndHelpWithoutDisplay) {
    struct Case {
        const char* arg;
        const char* expected;
    };
    for (const Case& c : {Case{"--version", "quarniso (QuarnISO) " QUARN_PROJECT_VERSION "\n"},
                          Case{"-V", "quarniso (QuarnISO) " QUARN_PROJECT_VERSION "\n"},
                          Case{"--help", "Usage: quarniso [IMAGE]"}, Case{"-h", "--version"}}) {
        // No display and no platform: a program that made a window first would fail here.
        const RunResult r = Shell("env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=none " +
                                  Quote(Root() + "bin/quarniso") + " " + c.arg, 60);
        EXPECT_EQ(r.exitCode, 0) << c.arg << ": " << r.output;
        EXPECT_NE(r.output.find(c.expected), std::string::npos) << c.arg << ": " << r.output;
    }
    // Output that cannot be written is a failure, not a silent success.
    const RunResult full = Shell(Quote(Root() + "bin/quarniso") + " --help > /dev/full", 60);
    EXPECT_NE(full.exitCode, 0);
}

// The Debian package, built by cpack from this build tree into a folder of its own.
TEST(DebianPackage, HoldsTheInstallTreeAndDependsOnRunTimeLibrariesOnly) {
    TempDir out;
    const RunResult pack = Shell("cd " + Quote(out.path()) + " && cpack -G DEB --config " +
                                 Quote(std::string(QUARN_BUILD_DIR) + "/CPackConfig.cmake") + " -B " +
                                 Quote(out.path()) + " 2>&1", 600);
    ASSERT_EQ(pack.exitCode, 0) << pack.output;
    std::string deb;
    for (const auto& entry : fs::directory_iterator(out.path()))
        if (entry.path().extension() == ".deb") deb = entry.path();
    ASSERT_FALSE(deb.empty()) << pack.output;
    EXPECT_EQ(fs::path(deb).filename().string().rfind("quarniso_" QUARN_PROJECT_VERSION "_", 0), 0u) << deb;

    const RunResult contents = quarn::test::Run({"dpkg-deb", "-c", deb});
    ASSERT_EQ(contents.exitCode, 0) << contents.output;
    for (const std::string& rel : ExpectedFiles())
        EXPECT_NE(contents.output.find("./usr/" + rel + "\n"), std::string::npos) << rel;
    // Only the installed programs: no test programs, no static libraries or headers.
    EXPECT_EQ(contents.output.find(".a\n"), std::string::npos);
    EXPECT_EQ(contents.output.find("_test"), std::string::npos);

    const RunResult fields = quarn::test::Run({"dpkg-deb", "-f", deb, "Package", "Architecture", "Depends"});
    ASSERT_EQ(fields.exitCode, 0) << fields.output;
    EXPECT_NE(fields.output.find("Package: quarniso\n"), std::string::npos) << fields.output;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(fields.output, m, std::regex("Depends: ([^\n]*)"))) << fields.output;
    std::set<std::string> names;
    for (const std::string& dep : Split(m[1].str(), ',')) {
        std::string name = dep.substr(dep.find_first_not_of(' '));
        names.insert(name.substr(0, name.find_first_of(" (")));
    }
    // libqt6svg6: the SVG plugins that draw the program's icons (loaded, not linked).
    for (const char* needed : {"libc6", "libstdc++6", "libqt6core6", "libqt6gui6", "libqt6widgets6", "libqt6svg6"})
        EXPECT_TRUE(names.count(needed)) << needed << " missing from " << m[1];
    for (const std::string& name : names) {
        EXPECT_EQ(name.find("-dev"), std::string::npos) << name;
        for (const char* tool : {"cmake", "ninja-build", "g++", "gcc", "clang", "make"}) EXPECT_NE(name, tool);
    }
}

}  // namespace
