// Saves that fail, and the safe replacement of the target: a failed save leaves the old target
// exactly as it was and no temporary file behind; saving over the image's own source works.
#include "engine/eltorito.h"
#include "engine/iso_control.h"
#include "engine/iso_node.h"
#include "engine/iso_save.h"
#include "platform/fs.h"
#include "support/iso_readers.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quarn {
namespace {

using test::TempDir;

// Names in `folder` other than `keep` (leftover temporary files would show here).
std::vector<std::string> Others(const std::string& folder, const std::vector<std::string>& keep) {
    std::vector<DirEntry> entries;
    ListDirectory(folder, entries);
    std::vector<std::string> out;
    for (const auto& e : entries)
        if (std::find(keep.begin(), keep.end(), e.name) == keep.end()) out.push_back(e.name);
    return out;
}

struct Reported {
    std::vector<std::pair<Status, QuarnISONodeObject*>> errors;
};

int OnEvent(QuarnOuputControl*, void* data, int kind, uintptr_t a, uintptr_t b) {
    if (kind == kSaveError)
        static_cast<Reported*>(data)->errors.emplace_back(Status(a), reinterpret_cast<QuarnISONodeObject*>(b));
    return 0;
}

class SaveFailure : public ::testing::Test {
protected:
    TempDir dir;      // local files
    TempDir target;   // where images go
    QuarnISOControl control;
    void SetUp() override {
        ASSERT_EQ(control.NewImage(), kOk);
        test::WriteFile(dir / "a.txt", "aaa");
        ASSERT_EQ(control.root->AddPath(dir / "a.txt"), kOk);
    }
};

// Runs `body` in a child process (as the unprivileged user when the tests run as root, so
// that file permissions apply) and returns what it returned.
int InChild(const std::function<int()>& body, bool unprivileged, rlim_t fileSizeLimit = RLIM_INFINITY) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (unprivileged && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
        if (fileSizeLimit != RLIM_INFINITY) {
            ::signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit {fileSizeLimit, fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        ::_exit(body());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST_F(SaveFailure, TargetFolderMissingOrNotWritable) {
    EXPECT_EQ(control.SaveImageAs(target / "no/such/folder/x.iso", nullptr, nullptr), kNoImage);
    EXPECT_FALSE(PathExists(target / "no"));
    test::WriteFile(target / "file", "a file, not a folder");
    EXPECT_EQ(control.SaveImageAs(target / "file/x.iso", nullptr, nullptr), kNoImage);

    // A folder without write permission, holding an old image.
    const std::string locked = target / "locked";
    ASSERT_TRUE(MakeDirectory(locked, 0755));
    test::WriteFile(locked + "/old.iso", "old");
    ::chmod(target.path().c_str(), 0755);
    ::chmod(dir.path().c_str(), 0755);
    ::chmod((dir / "a.txt").c_str(), 0644);
    ::chmod(locked.c_str(), 0555);
    EXPECT_EQ(InChild([&] { return int(control.SaveImageAs(locked + "/old.iso", nullptr, nullptr)); }, true),
              int(kNoImage));
    EXPECT_EQ(test::ReadFile(locked + "/old.iso"), "old");
    EXPECT_EQ(Others(locked, {"old.iso"}), std::vector<std::string>{});
    ::chmod(locked.c_str(), 0755);
}

TEST_F(SaveFailure, NoImageOrEmptyPath) {
    EXPECT_EQ(control.SaveImageAs("", nullptr, nullptr), kNoImage);
    QuarnISOControl empty;
    EXPECT_EQ(empty.SaveImageAs(target / "x.iso", nullptr, nullptr), kNoImage);
}

TEST_F(SaveFailure, ShortReadOfALocalFileKeepsTheOldTarget) {
    // A kernel attribute file claims 4096 bytes but gives only a few: a short read.
    const std::string old = target / "old.iso";
    test::WriteFile(old, "the previous image");
    QuarnISONodeObject* node = nullptr;
    ASSERT_EQ(control.root->AddPath("/sys/devices/system/cpu/online", &node), kOk);
    ASSERT_EQ(node->dataLength, 4096u);
    Reported reported;
    EXPECT_EQ(control.SaveImageAs(old, OnEvent, &reported), kReadFailed);
    ASSERT_EQ(reported.errors.size(), 1u);
    EXPECT_EQ(reported.errors[0].first, kReadFailed);
    EXPECT_EQ(reported.errors[0].second, node);
    EXPECT_EQ(test::ReadFile(old), "the previous image");
    EXPECT_EQ(Others(target.path(), {"old.iso"}), std::vector<std::string>{});
}

TEST_F(SaveFailure, LocalFileThatCannotBeOpenedBecomesAnEmptyEntry) {
    test::WriteFile(dir / "secret.txt", "secret");
    ASSERT_EQ(control.root->AddPath(dir / "secret.txt"), kOk);
    ::chmod((dir / "secret.txt").c_str(), 0);
    ::chmod(dir.path().c_str(), 0755);
    ::chmod((dir / "a.txt").c_str(), 0644);
    ::chmod(target.path().c_str(), 0777);
    const std::string image = target / "out.iso";
    EXPECT_EQ(InChild([&] { return int(control.SaveImageAs(image, nullptr, nullptr)); }, true), 0);
    const auto extents = test::IsoinfoExtents(image, "-J");
    ASSERT_EQ(extents.count("/secret.txt"), 1u);
    EXPECT_EQ(extents.at("/secret.txt"), 0u);
    TempDir out;
    EXPECT_TRUE(test::ExtractBsdtar(image, out.path()).ok);
    EXPECT_EQ(test::ReadFile(out / "secret.txt"), "");
    EXPECT_EQ(test::ReadFile(out / "a.txt"), "aaa");
}

TEST_F(SaveFailure, FullDiskKeepsTheOldTarget) {
    // A file size limit stands for a full disk: writes past it fail.
    const std::string old = target / "old.iso";
    test::WriteFile(old, "the previous image");
    test::WritePatternFile(dir / "big.dat", 4 << 20, 1);
    ASSERT_EQ(control.root->AddPath(dir / "big.dat"), kOk);
    EXPECT_EQ(InChild([&] { return int(control.SaveImageAs(old, nullptr, nullptr)); }, false, 1 << 20), int(kFailed));
    EXPECT_EQ(test::ReadFile(old), "the previous image");
    EXPECT_EQ(Others(target.path(), {"old.iso"}), std::vector<std::string>{});
}

TEST_F(SaveFailure, SavingOverTheImagesOwnSourceFile) {
    test::WritePatternFile(dir / "big.dat", 1 << 20, 5);
    ASSERT_EQ(control.root->AddPath(dir / "big.dat"), kOk);
    const std::string image = target / "self.iso";
    ASSERT_EQ(control.SaveImageAs(image, nullptr, nullptr), kOk);

    QuarnISOControl c;
    ASSERT_EQ(c.OpenImage(image), kOk);
    test::WriteFile(dir / "more.txt", "more");
    ASSERT_EQ(c.root->AddPath(dir / "more.txt"), kOk);
    ASSERT_EQ(c.SaveImageAs(image, nullptr, nullptr), kOk);  // reads the source while writing

    TempDir out;
    const auto t = test::ExtractBsdtar(image, out.path());
    EXPECT_TRUE(t.ok) << t.output;
    EXPECT_EQ(test::ReadFile(out / "big.dat"), test::ReadFile(dir / "big.dat"));
    EXPECT_EQ(test::ReadFile(out / "a.txt"), "aaa");
    EXPECT_EQ(test::ReadFile(out / "more.txt"), "more");
    EXPECT_EQ(Others(target.path(), {"self.iso"}), std::vector<std::string>{});
}

TEST_F(SaveFailure, PlainCopyOfAnUnchangedIsoAndItsFailure) {
    const std::string image = target / "Source.ISO";
    ASSERT_EQ(control.SaveImageAs(image, nullptr, nullptr), kOk);
    // Trailing bytes that a rewrite would drop show that the copy is byte for byte.
    std::string bytes = test::ReadFile(image) + std::string(2048, 'T');
    test::WriteFile(image, bytes);

    QuarnISOControl c;
    ASSERT_EQ(c.OpenImage(image), kOk);
    ASSERT_EQ(c.modified, 0);
    ASSERT_EQ(c.SaveImageAs(target / "copy.iso", nullptr, nullptr), kOk);
    EXPECT_EQ(test::ReadFile(target / "copy.iso"), bytes);
    EXPECT_EQ(c.SaveImageAs(target / "missing/copy.iso", nullptr, nullptr), kCannotWrite);
}

TEST_F(SaveFailure, UnchangedImageNotNamedIsoIsRewritten) {
    // Only a name ending in .iso allows the plain copy; any other image is laid out again.
    const std::string iso = target / "plain.iso";
    ASSERT_EQ(control.SaveImageAs(iso, nullptr, nullptr), kOk);
    const std::string other = target / "image.img";
    test::WriteFile(other, test::ReadFile(iso) + std::string(4096, 'T'));
    QuarnISOControl c;
    ASSERT_EQ(c.OpenImage(other), kOk);
    ASSERT_EQ(c.modified, 0);
    ASSERT_EQ(c.SaveImageAs(target / "rewritten.iso", nullptr, nullptr), kOk);
    const std::string rewritten = test::ReadFile(target / "rewritten.iso");
    EXPECT_NE(rewritten, test::ReadFile(other));
    EXPECT_EQ(rewritten.size() % 2048, 0u);
    const auto r = test::IsoinfoFind(target / "rewritten.iso", "-J");
    EXPECT_TRUE(r.ok) << r.output;
    EXPECT_EQ(r.paths, std::vector<std::string>{"/a.txt"});
}

// Copying the boot image out goes through a temporary file too: a failure keeps an existing
// target as it was and leaves nothing beside it; a success replaces the target.
TEST_F(SaveFailure, BootImageSaveKeepsTheOldTargetOnFailure) {
    const std::string floppy = dir / "boot.img";
    test::WritePatternFile(floppy, 1474560, 7);
    ASSERT_EQ(control.SetBootImage(floppy), kOk);
    const std::string old = target / "boot.bif";
    const std::string locked = target / "locked";
    ASSERT_TRUE(MakeDirectory(locked));
    ::chmod(target.path().c_str(), 0777);
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(floppy.c_str(), 0644);
    ::chmod(locked.c_str(), 0555);

    struct Case {
        const char* what;
        std::string folder;
        bool unprivileged;
        rlim_t limit;
        Status expected;
    };
    const Case cases[] = {
        {"full disk", target.path(), false, 1 << 20, kFailed},
        {"folder not writable", locked, true, RLIM_INFINITY, kCannotCreateBootFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = c.folder + "/boot.bif";
        test::WriteFile(path, "previous boot image");
        EXPECT_EQ(InChild([&] { return int(SaveBootImage(control, path)); }, c.unprivileged, c.limit), int(c.expected));
        EXPECT_EQ(test::ReadFile(path), "previous boot image");
        EXPECT_EQ(Others(c.folder, {"boot.bif", "locked"}), std::vector<std::string>{});
    }
    ::chmod(locked.c_str(), 0755);

    // A user's file that happens to have a name a fixed temporary name would take stays.
    test::WriteFile(target / "boot.bif.part", "not the save's");
    ASSERT_EQ(SaveBootImage(control, old), kOk);
    EXPECT_TRUE(test::ReadFile(old) == test::ReadFile(floppy));
    EXPECT_EQ(test::ReadFile(target / "boot.bif.part"), "not the save's");
    EXPECT_EQ(Others(target.path(), {"boot.bif", "boot.bif.part", "locked"}), std::vector<std::string>{});
}

}  // namespace
}  // namespace quarn
