// Linux files keep what makes them Linux files: Rock Ridge links, permission bits and special
// files through extraction (compared with xorriso's own extraction of the same image), links
// that can never lead an extraction outside its folder, and the SL entries of links.
#include "engine/iso_control.h"
#include "engine/iso_node.h"
#include "engine/rock_ridge_posix.h"
#include "platform/fs.h"
#include "support/iso_images.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace quarn {
namespace {

// Builds the string from the count readlink returns, since readlink adds no terminating null. A
// failure gives "<no link>", so a missing link compares unequal to any real target instead of
// stopping the test.
std::string LinkText(const std::string& path) {
    char buf[4096];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    return n < 0 ? std::string("<no link>") : std::string(buf, static_cast<size_t>(n));
}

// Uses lstat so a link is described as itself and never through its target. A failed call leaves
// st_mode at 0, and callers test for an absent path by comparing st_mode with 0.
struct stat Lstat(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) st.st_mode = 0;
    return st;
}

// ---- SL entries ------------------------------------------------------------------------------

TEST(SymbolicLinkEntries, TargetsSurviveEncodingAndDecoding) {
    // A 300-byte component is longer than the one-byte component length of an SL record allows, so
    // the encoder has to carry it across two records.
    const std::string longPart(300, 'q');
    struct Case {
        std::string target, decoded;
    } cases[] = {
        {"f644", "f644"},
        {"/tmp/x", "/tmp/x"},
        {"../a/./b", "../a/./b"},
        {"/", "/"},
        {"a//b/", "a/b"},                       // doubled and trailing separators say nothing
        {longPart + "/end", longPart + "/end"},  // a component split over two records
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.substr(0, 40));
        // Each expected decoding is the target with empty components dropped: "a//b/" loses the
        // doubled and the trailing separator and comes back as "a/b".
        const auto entries = MakeSLEntries(c.target);
        ASSERT_FALSE(entries.empty());
        for (const std::string& e : entries) {
            EXPECT_LE(e.size(), 255u);
            // Byte 2 of every System Use entry holds that entry's own length, so each entry must
            // report exactly its size and stay within one byte.
            EXPECT_EQ(static_cast<uint8_t>(e[2]), e.size());
        }
        EXPECT_EQ(DecodeSLEntries(entries), c.decoded);
    }
    // Many components fill more than one entry; all but the last say that the link goes on.
    std::string many;
    for (int i = 0; i < 40; ++i) many += "/component" + std::to_string(i);
    const auto entries = MakeSLEntries(many);
    ASSERT_GT(entries.size(), 1u);
    // Byte 4 is the SL flags byte. It is 1 (continue) on every entry except the last, where it is
    // 0.
    for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i][4], i + 1 < entries.size() ? 1 : 0);
    EXPECT_EQ(DecodeSLEntries(entries), many);
    // An empty target gives no entries at all, so the non-empty assertion above never meets this
    // case.
    EXPECT_TRUE(MakeSLEntries("").empty());
}

TEST(SymbolicLinkEntries, ALinkRecordHoldsModeAndTargetOrNothing) {
    const uint8_t date[6] = {126, 1, 2, 3, 4, 5};
    const std::string record = MakeLinkRecord("../lib/x", date, 0);
    ASSERT_FALSE(record.empty());
    PosixAttributes attrs;
    // This reader fails every sector read, so decoding succeeds only if the record holds
    // everything itself and needs no continuation area from another sector.
    const SectorReader none = [](uint32_t, uint8_t*) { return kReadFailed; };
    ASSERT_EQ(ReadPosixAttributes(reinterpret_cast<const uint8_t*>(record.data()), record.size(), none, attrs), kOk);
    EXPECT_TRUE(attrs.IsLink());
    // A link record carries the link file type with all rwx bits set (0777), whatever the date and
    // the last argument were.
    EXPECT_EQ(attrs.mode, rr::kTypeLink | 0777);
    EXPECT_EQ(attrs.linkTarget, "../lib/x");
    // A 200-byte target does not fit beside the record's other entries, and the result is an empty
    // string rather than a cut-short record.
    EXPECT_TRUE(MakeLinkRecord(std::string(200, 'x'), date, 0).empty()) << "too long for one record";
}

// ---- extraction compared with xorriso ------------------------------------------------------

struct PosixTree : ::testing::Test {
    // Builds a source tree with several modes, including setuid 04755 and a 0750 folder. It adds a
    // relative link, an absolute link into "outside", a dangling link, a link to a folder and a
    // FIFO, then has xorriso map the tree into an image.
    void SetUp() override {
        const std::string src = dir / "src";
        MakeDirectories(src + "/sub");
        struct File {
            const char* name;
            mode_t mode;
        } files[] = {{"f644", 0644}, {"f755", 0755}, {"f600", 0600}, {"suid", 04755}, {"sub/g", 0640}};
        for (const File& f : files) {
            test::WriteFile(src + "/" + f.name, std::string("data of ") + f.name);
            ::chmod((src + "/" + f.name).c_str(), f.mode);
        }
        ::chmod((src + "/sub").c_str(), 0750);
        ASSERT_EQ(::symlink("f644", (src + "/rel").c_str()), 0);
        // The absolute link is created before "outside" exists, because symlink does not need its
        // target to exist.
        ASSERT_EQ(::symlink((dir / "outside/x").c_str(), (src + "/abs").c_str()), 0);
        ASSERT_EQ(::symlink("missing", (src + "/dangling").c_str()), 0);
        ASSERT_EQ(::symlink("sub", (src + "/tosub").c_str()), 0);
        ASSERT_EQ(::mkfifo((src + "/fifo").c_str(), 0644), 0);
        // "outside" starts empty, so the tests can later show that nothing was written through the
        // absolute link.
        MakeDirectory(dir / "outside");
        iso = dir / "posix.iso";
        // xorriso stores links, modes and the FIFO as Rock Ridge entries of what it maps.
        test::RunResult r = test::Run({"xorriso", "-outdev", iso, "-map", src, "/"});
        // On failure the message carries xorriso's output.
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }
    test::TempDir dir;
    std::string iso;
};

TEST_F(PosixTree, ExtractionMatchesXorrisoWithoutSetuidBitsAndPipes) {
    // "-osirrox on" enables xorriso's extraction to disk. Its result in "ref" is the reference for
    // each path.
    test::RunResult r = test::Run({"xorriso", "-osirrox", "on", "-indev", iso, "-extract", "/", dir / "ref"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    QuarnISOControl control;
    ASSERT_EQ(control.OpenImage(iso), kOk);
    ASSERT_TRUE(MakeDirectory(dir / "out"));
    ExtractRenameLog log;
    ASSERT_EQ(control.root->Extract(dir / "out", true, nullptr, nullptr), kOk);

    // Extracted modes pass through the process umask, so the expected bits are masked with it
    // below.
    const unsigned umask = ProcessUmask();
    for (const std::string& rel : test::LocalTreePaths(dir / "ref")) {
        SCOPED_TRACE(rel);
        // Both sides use Lstat so links are compared as links and never through their targets.
        const struct stat ref = Lstat(dir / "ref" + rel), ours = Lstat(dir / "out" + rel);
        // A FIFO in the reference must be absent from our extraction: Lstat returned mode 0.
        if (S_ISFIFO(ref.st_mode)) {
            EXPECT_EQ(ours.st_mode, 0u) << "a pipe is left out";
            continue;
        }
        // ASSERT stops this path when the file types differ, because the mode and content checks
        // below would then mean nothing.
        ASSERT_EQ(ours.st_mode & S_IFMT, ref.st_mode & S_IFMT);
        if (S_ISLNK(ref.st_mode)) {
            EXPECT_EQ(LinkText(dir / "out" + rel), LinkText(dir / "ref" + rel));
            continue;
        }
        // Our mode is masked with 07777 so a copied setuid bit fails the check. For suid with
        // umask 022, the expected value is 04755 & 0777 & ~022 = 0755, so 04755 on our side fails.
        EXPECT_EQ(ours.st_mode & 07777, ref.st_mode & 0777 & ~umask) << "rwx as xorriso, no setuid";
        if (S_ISREG(ref.st_mode)) {
            EXPECT_EQ(test::ReadFile(dir / "out" + rel), test::ReadFile(dir / "ref" + rel));
        }
    }
    // This confirms the image really holds setuid, so dropping it above was the extractor's choice
    // and not missing input.
    EXPECT_EQ(Lstat(dir / "ref/suid").st_mode & 04000, 04000u) << "the image does carry the setuid bit";
    // Our tree has exactly one path fewer than the reference: the FIFO.
    EXPECT_EQ(test::LocalTreePaths(dir / "out").size() + 1, test::LocalTreePaths(dir / "ref").size());
    ASSERT_EQ(log.skipped().size(), 1u);
    // Paths inside the image are written with backslash separators.
    EXPECT_EQ(log.skipped()[0].imagePath, "\\fifo");
    EXPECT_EQ(log.skipped()[0].what, "a named pipe");
    // The absolute link points at outside/x; had extraction followed it, that path would now
    // exist.
    EXPECT_EQ(Lstat(dir / "outside/x").st_mode, 0u) << "no link was followed";
}

TEST_F(PosixTree, TheUmaskApplies) {
    QuarnISOControl control;
    ASSERT_EQ(control.OpenImage(iso), kOk);
    ASSERT_TRUE(MakeDirectory(dir / "out"));
    // The umask is restored straight after Extract and before any ASSERT, so a failing assertion
    // cannot leave the changed umask in place for later tests.
    const mode_t old = ::umask(027);
    const Status s = control.root->Extract(dir / "out", true, nullptr, nullptr);
    ::umask(old);
    ASSERT_EQ(s, kOk);
    const struct {
        const char* name;
        mode_t mode;
    } expect[] = {{"f755", 0750}, {"f644", 0640}, {"f600", 0600}, {"suid", 0750}, {"sub", 0750}};
    for (const auto& e : expect) EXPECT_EQ(Lstat(dir / "out/" + e.name).st_mode & 07777, e.mode) << e.name;
}

TEST_F(PosixTree, AddedFilesKeepModesAndLinksThroughASave) {
    // Add the tree to a new image, save it, and let xorriso extract what was written.
    QuarnISOControl control;
    ASSERT_EQ(control.NewImage(), kOk);
    control.rockRidgeVolume = 1;
    // Adding a folder path places it under the root by its last name, "src".
    ASSERT_EQ(control.root->AddPath(dir / "src"), kOk);
    auto* src = static_cast<QuarnISONodeTree*>(control.root->FindChild("src"));
    ASSERT_NE(src, nullptr);
    EXPECT_EQ(src->FindChild("fifo"), nullptr) << "a pipe is no file to add";
    // The link is stored as a link node: IsFolder is false although its target "sub" is a folder.
    ASSERT_NE(src->FindChild("tosub"), nullptr) << "a link to a folder is stored, not skipped";
    EXPECT_FALSE(src->FindChild("tosub")->IsFolder());
    // Extracting before the save already gives links and modes.
    ASSERT_TRUE(MakeDirectory(dir / "early"));
    // Extracting straight from freshly added nodes already writes links and modes, before any
    // image exists.
    ASSERT_EQ(src->Extract(dir / "early", true, nullptr, nullptr), kOk);
    // The absolute target is kept verbatim and not rewritten relative to the extraction.
    EXPECT_EQ(LinkText(dir / "early/src/abs"), dir / "outside/x");
    EXPECT_EQ(Lstat(dir / "early/src/f755").st_mode & 0777, 0755u & ~ProcessUmask());

    const std::string saved = dir / "saved.iso";
    ASSERT_EQ(control.SaveImageAs(saved, nullptr, nullptr), kOk);
    test::RunResult r = test::Run({"xorriso", "-osirrox", "on", "-indev", saved, "-extract", "/src", dir / "back"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const struct {
        const char* name;
        mode_t mode;  // 0: a link
        const char* target;
    } expect[] = {{"f644", 0644, ""},      {"f755", 0755, ""},          {"f600", 0600, ""},
                  {"suid", 04755, ""},     {"sub", 0750, ""},           {"sub/g", 0640, ""},
                  {"rel", 0, "f644"},      {"dangling", 0, "missing"},  {"tosub", 0, "sub"}};
    for (const auto& e : expect) {
        SCOPED_TRACE(e.name);
        const struct stat st = Lstat(dir / "back/" + e.name);
        if (e.mode == 0) {
            EXPECT_TRUE(S_ISLNK(st.st_mode));
            EXPECT_EQ(LinkText(dir / "back/" + e.name), e.target);
        } else {
            // The comparison includes the setuid bits, so suid must read back as 04755.
            EXPECT_EQ(st.st_mode & 07777, e.mode);
        }
    }
    // The absolute link is checked apart from the table because its target depends on the
    // temporary folder.
    EXPECT_EQ(LinkText(dir / "back/abs"), dir / "outside/x");
    // isoinfo reads the same from the Rock Ridge entries.
    r = test::Run({"isoinfo", "-R", "-l", "-i", saved});
    // In isoinfo's Rock Ridge listing, -rwxr-xr-x matches f755 (0755), drwxr-x--- matches sub
    // (0750), and "rel -> f644" shows the SL target.
    EXPECT_NE(r.output.find("-rwxr-xr-x"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("rel -> f644"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("drwxr-x---"), std::string::npos) << r.output;
}

// ---- links never lead outside --------------------------------------------------------------

// An image with a link "a" to a folder outside the extraction and a folder or file also named
// "a": made by xorriso with another name, then that entry's Rock Ridge name patched to "a".
struct HostileLinks : ::testing::Test {
    // Builds an image holding a link "a" pointing at "outside" and an entry named otherName. It
    // then changes that entry's NM name to "a", so two entries share the Rock Ridge name "a".
    std::string Make(const std::string& otherName, bool otherIsFolder) {
        const std::string src = dir / ("src_" + otherName);
        MakeDirectories(src);
        EXPECT_EQ(::symlink((dir / "outside").c_str(), (src + "/a").c_str()), 0);
        if (otherIsFolder) {
            MakeDirectory(src + "/" + otherName);
            // If the folder were extracted through the link, this file would end up inside
            // "outside".
            test::WriteFile(src + "/" + otherName + "/passwd", "written through a link");
        } else {
            test::WriteFile(src + "/" + otherName, "written through a link");
        }
        const std::string image = dir / (otherName + ".iso");
        test::RunResult r = test::Run({"xorriso", "-outdev", image, "-map", src, "/"});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        std::string bytes = test::ReadImage(image);
        // This is an NM entry with length 6, version 1 and flags 0, followed by the name. A length
        // of 6 leaves room for a one-byte name, so otherName must be a single character, and at +
        // 5 is that byte.
        const std::string from = std::string("NM\x06\x01\x00", 5) + otherName;
        const size_t at = bytes.find(from);
        // If the entry is not found, this records a failure and the image is written back without
        // the patch.
        EXPECT_NE(at, std::string::npos);
        if (at != std::string::npos) bytes[at + 5] = 'a';
        test::WriteImage(image, bytes);
        return image;
    }
    test::TempDir dir;
};

TEST_F(HostileLinks, NothingIsWrittenThroughALinkOfTheImage) {
    MakeDirectory(dir / "outside");
    // The ISO names sort the link before ("b") or after ("0") the other entry.
    const struct {
        const char* other;
        bool folder;
        Status status;       // a folder where the link belongs cannot become a link
        bool linkMade;
    } cases[] = {{"b", true, kFailed, false}, {"0", true, kFailed, false}, {"c", false, kOk, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.other);
        const std::string image = Make(c.other, c.folder);
        QuarnISOControl control;
        ASSERT_EQ(control.OpenImage(image), kOk);
        // Both entries named "a" are loaded side by side; the loader merges neither away.
        ASSERT_EQ(control.root->children.size(), 2u);
        const std::string out = dir / (std::string("out_") + c.other);
        ASSERT_TRUE(MakeDirectory(out));
        EXPECT_EQ(control.root->Extract(out, true, nullptr, nullptr), c.status);
        EXPECT_TRUE(test::LocalTreePaths(dir / "outside").empty()) << "written outside through the link";
        EXPECT_EQ(bool(S_ISLNK(Lstat(out + "/a").st_mode)), c.linkMade);
        // Extracting again over what is there: the link (now present) is never entered either.
        control.root->Extract(out, true, nullptr, nullptr);
        EXPECT_TRUE(test::LocalTreePaths(dir / "outside").empty());
    }
}

TEST_F(HostileLinks, ALinkAlreadyAtTheTargetIsNeverEntered) {
    MakeDirectory(dir / "outside");
    const std::string image = Make("b", true);
    QuarnISOControl control;
    ASSERT_EQ(control.OpenImage(image), kOk);
    ASSERT_TRUE(MakeDirectory(dir / "out"));
    // A link to "outside" already sits where the folder "a" would go. Extracting that folder must
    // fail rather than write through the link.
    ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "out/a").c_str()), 0);
    for (const auto& child : control.root->children) {
        if (!child->IsFolder()) continue;
        EXPECT_EQ(child->Extract(dir / "out", true, nullptr, nullptr), kFailed);
    }
    EXPECT_TRUE(test::LocalTreePaths(dir / "outside").empty());
}

}  // namespace
}  // namespace quarn
