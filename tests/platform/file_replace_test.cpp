// FileReplace: the new content becomes the target only on Commit; every failure leaves the target
// as it was and no temporary file behind. Tests run as root, so a read-only folder is no failure
// here: the failures below are ones root meets too (a file size limit, a full file system, a
// folder where the file should be, a folder that does not exist).
#include "platform/byte_order.h"
#include "platform/file_replace.h"
#include "platform/fs.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quarn;
using quarn::test::ReadFile;
using quarn::test::TempDir;
using quarn::test::WriteFile;

namespace {

// Names in `folder` other than the ones given.
std::vector<std::string> Others(const std::string& folder, std::vector<std::string> known) {
    std::vector<DirEntry> entries;
    ListDirectory(folder, entries, false);
    std::vector<std::string> out;
    for (const auto& e : entries)
        if (std::find(known.begin(), known.end(), e.name) == known.end()) out.push_back(e.name);
    return out;
}

bool WriteString(FileReplace& r, const std::string& s) {
    return r.file().Write(s.data(), int64_t(s.size())) == int64_t(s.size());
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

mode_t CurrentUmask() {
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
}

}  // namespace

TEST(FileReplace, CommitCreatesOrReplacesKeepingModeAndLeavesNoTemporary) {
    struct Case {
        const char* name;
        bool existing;
        mode_t oldMode;
        bool throughLink;
    };
    for (const Case& c : {Case{"new file", false, 0, false}, Case{"replaced file keeps its mode", true, 0600, false},
                          Case{"replaced read-only file", true, 0444, false},
                          Case{"link to a file: the file is replaced, the link stays", true, 0640, true}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string real = dir / "image.img";
        const std::string target = c.throughLink ? dir / "link.img" : real;
        if (c.existing) {
            WriteFile(real, "old content that is longer");
            ::chmod(real.c_str(), c.oldMode);
        }
        if (c.throughLink) {
            ASSERT_EQ(::symlink("image.img", target.c_str()), 0);
        }

        FileReplace r(target);
        ASSERT_TRUE(r.Open());
        EXPECT_EQ(r.replacing(), c.existing);
        EXPECT_EQ(DirName(r.temporaryPath()), DirName(real)) << "beside the target";
        EXPECT_NE(BaseName(r.temporaryPath()).find(".image.img.qiso-"), std::string::npos) << r.temporaryPath();
        ASSERT_TRUE(WriteString(r, "new"));
        if (c.existing) {
            EXPECT_EQ(ReadFile(real), "old content that is longer") << "untouched until Commit";
        }
        ASSERT_TRUE(r.Commit());
        EXPECT_TRUE(r.temporaryPath().empty());

        EXPECT_EQ(ReadFile(target), "new");
        EXPECT_EQ(ModeOf(real), c.existing ? c.oldMode : (0644 & ~CurrentUmask()));
        if (c.throughLink) {
            struct stat st {};
            ASSERT_EQ(::lstat(target.c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode));
        }
        EXPECT_TRUE(Others(dir.path(), {"image.img", "link.img"}).empty());
    }
}

TEST(FileReplace, TwoWritersOfOneTargetGetTheirOwnTemporaries) {
    TempDir dir;
    const std::string target = dir / "out.bin";
    FileReplace a(target), b(target);
    ASSERT_TRUE(a.Open());
    ASSERT_TRUE(b.Open());
    EXPECT_NE(a.temporaryPath(), b.temporaryPath());
    ASSERT_TRUE(WriteString(a, "A"));
    ASSERT_TRUE(WriteString(b, "B"));
    ASSERT_TRUE(b.Commit());
    ASSERT_TRUE(a.Commit());
    EXPECT_EQ(ReadFile(target), "A") << "the last commit wins, whole";
    EXPECT_TRUE(Others(dir.path(), {"out.bin"}).empty());
}

// Every way a replacement can fail: the old target must be intact and no temporary left.
TEST(FileReplace, FailuresKeepTheTargetAndLeaveNoTemporary) {
    struct Case {
        const char* name;
        // Set up inside `dir`; returns the target path.
        std::function<std::string(const std::string& dir)> setup;
        bool openFails;
        // Between Open and Commit: writes, and returns false when the write failed (as the
        // writer of a real file would notice), after which the writer abandons.
        std::function<bool(FileReplace&, const std::string& dir)> work;
        bool commitFails;
    };
    const std::string kOld = "the old target";
    auto existing = [&](const std::string& dir) {
        WriteFile(dir + "/t.img", kOld);
        return dir + "/t.img";
    };
    auto writeSmall = [](FileReplace& r, const std::string&) { return WriteString(r, "new"); };
    const std::vector<Case> cases = {
        {"target is a folder", [](const std::string& dir) {
             MakeDirectory(dir + "/t.img");
             return dir + "/t.img";
         }, true, writeSmall, false},
        {"target's folder does not exist", [](const std::string& dir) { return dir + "/missing/t.img"; }, true,
         writeSmall, false},
        {"file size limit reached while writing (RLIMIT_FSIZE)", existing, false,
         [](FileReplace& r, const std::string&) {
             struct rlimit old {};
             ::getrlimit(RLIMIT_FSIZE, &old);
             auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
             struct rlimit small = old;
             small.rlim_cur = 4096;
             ::setrlimit(RLIMIT_FSIZE, &small);
             const bool ok = WriteString(r, std::string(64 * 1024, 'x'));
             ::setrlimit(RLIMIT_FSIZE, &old);
             std::signal(SIGXFSZ, oldHandler);
             return ok;
         }, false},
        {"target replaced by a folder before Commit (rename fails)", existing, false,
         [](FileReplace& r, const std::string& dir) {
             ::unlink((dir + "/t.img").c_str());
             MakeDirectory(dir + "/t.img");
             return WriteString(r, "new");
         }, true},
        {"abandoned by going out of scope", existing, false, [](FileReplace&, const std::string&) { return false; },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string target = c.setup(dir.path());
        const bool targetWasFile = PathExists(target) && !IsDirectory(target);
        {
            FileReplace r(target);
            const bool opened = r.Open();
            EXPECT_EQ(opened, !c.openFails);
            if (opened) {
                const bool written = c.work(r, dir.path());
                if (written) {
                    EXPECT_EQ(r.Commit(), !c.commitFails);
                    EXPECT_TRUE(r.temporaryPath().empty()) << "removed after a failed commit";
                } else if (std::string(c.name).find("scope") == std::string::npos) {
                    r.Abandon();
                }
            }
        }
        if (IsDirectory(target)) {
            std::vector<DirEntry> inside;
            EXPECT_TRUE(ListDirectory(target, inside, false) && inside.empty()) << "the folder was not replaced";
        } else if (targetWasFile) {
            EXPECT_EQ(ReadFile(target), kOld);
        }
        EXPECT_TRUE(Others(dir.path(), {"t.img"}).empty()) << "a temporary file was left";
    }
}

// A device is no file to replace: it is written as it is, and stays the device.
TEST(FileReplace, DeviceTargetsAreWrittenInPlace) {
    struct Case {
        const char* device;
        bool writes;
    };
    for (const Case& c : {Case{"/dev/null", true}, Case{"/dev/full", false}}) {
        SCOPED_TRACE(c.device);
        FileReplace r(c.device);
        ASSERT_TRUE(r.Open());
        EXPECT_EQ(r.temporaryPath(), c.device);
        EXPECT_EQ(WriteString(r, "bytes"), c.writes);
        EXPECT_TRUE(r.Commit());
        struct stat st {};
        ASSERT_EQ(::stat(c.device, &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << "still the device";
    }
}

// A full file system: the write fails, the old file stays whole. Needs a tmpfs mount (root with
// the right to mount); skipped where mounting is not allowed.
TEST(FileReplace, FullFileSystemKeepsTheOldFile) {
    TempDir dir;
    const std::string mnt = dir / "small";
    ASSERT_TRUE(MakeDirectory(mnt));
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
    struct Unmount {
        std::string p;
        ~Unmount() { ::umount(p.c_str()); }
    } unmount{mnt};
    const std::string target = mnt + "/t.img";
    const std::string old(40 * 1024, 'o');
    WriteFile(target, old);
    {
        FileReplace r(target);
        ASSERT_TRUE(r.Open());
        EXPECT_FALSE(WriteString(r, std::string(64 * 1024, 'n'))) << "the file system is full";
    }
    EXPECT_EQ(ReadFile(target), old);
    EXPECT_TRUE(Others(mnt, {"t.img"}).empty());
}

// The shared byte-order helpers against hand-written bytes.
TEST(ByteOrder, FieldsMatchTheirByteLayouts) {
    uint8_t b[8] = {};
    bytes::PutLe16(b, 0x1234);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 2), (std::vector<uint8_t>{0x34, 0x12}));
    bytes::PutBe32(b, 0x01020304);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    bytes::PutLe64(b, 0x0807060504030201ull);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(bytes::GetLe64(b), 0x0807060504030201ull);
    bytes::PutBe24(b, 0xABCDEF);
    EXPECT_EQ(bytes::GetBe24(b), 0xABCDEFu);
    bytes::PutBoth32(b, 0x11223344);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 8), (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11, 0x11, 0x22, 0x33, 0x44}));
    auto both = bytes::CheckedBoth32(b);
    EXPECT_EQ(both.value, 0x11223344u);
    EXPECT_TRUE(both.agree);
    b[7] ^= 1;  // one half damaged
    EXPECT_FALSE(bytes::CheckedBoth32(b).agree);
    bytes::PutBoth16(b, 0xBEEF);
    EXPECT_TRUE(bytes::CheckedBoth16(b).agree);
    EXPECT_EQ(bytes::GetBoth16(b), 0xBEEF);

    // Span reads give 0 for a field that does not lie wholly inside.
    const std::vector<uint8_t> three = {1, 2, 3};
    std::span<const uint8_t> s(three);
    EXPECT_EQ(bytes::GetBe24(s, 0), 0x010203u);
    EXPECT_EQ(bytes::GetBe32(s, 0), 0u);
    EXPECT_EQ(bytes::GetLe16(s, 2), 0u);
    EXPECT_EQ(bytes::GetLe16(s, SIZE_MAX), 0u) << "no overflow of offset + width";
    EXPECT_FALSE(bytes::CheckedBoth16(s, 0).agree);
}
