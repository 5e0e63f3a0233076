// How enumeration and GetFileInfo describe links: a link carries its target's attributes and
// isSymlink; a dangling link is described as itself; write access is asked only on request.
#include "platform/fs.h"
#include "platform/local_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

using namespace quarn;

namespace {

struct LinkTree {
    std::string path;
    LinkTree() {
        char tmpl[] = "/tmp/qlinksXXXXXX";
        path = ::mkdtemp(tmpl);
        WriteWholeFile(path + "/file", std::string(300, 'x'));
        MakeDirectory(path + "/dir");
        WriteWholeFile(path + "/locked", "y");
        ::chmod((path + "/locked").c_str(), 0444);
        ::symlink("file", (path + "/to_file").c_str());
        ::symlink("dir", (path + "/to_dir").c_str());
        ::symlink("missing", (path + "/dangling").c_str());
    }
    ~LinkTree() { RemoveFolderTree(path); }
};

struct Expect {
    const char* name;
    bool isDirectory;
    bool isSymlink;
    uint64_t size;
};

const Expect kEntries[] = {
    {"dangling", false, true, 7},  // the link itself: its text "missing"
    {"dir", true, false, 0},
    {"file", false, false, 300},
    {"locked", false, false, 1},
    {"to_dir", true, true, 0},
    {"to_file", false, true, 300},
};

TEST(FileSystemLinks, EnumerationDescribesLinksAndTargets) {
    LinkTree t;
    for (bool access : {true, false}) {
        SCOPED_TRACE(access ? "with write access" : "without write access");
        std::vector<DirEntry> entries;
        ASSERT_TRUE(ListDirectory(t.path, entries, access));
        ASSERT_EQ(entries.size(), std::size(kEntries));
        for (size_t i = 0; i < entries.size(); ++i) {
            const Expect& x = kEntries[i];
            SCOPED_TRACE(x.name);
            EXPECT_EQ(entries[i].name, x.name);
            EXPECT_EQ(entries[i].info.isDirectory, x.isDirectory);
            EXPECT_EQ(entries[i].info.isSymlink, x.isSymlink);
            EXPECT_EQ(entries[i].info.size, x.size);
            // When asked: a dangling link has nothing to write to; root may write to the 0444
            // file, anyone else may not.
            const std::string n = x.name;
            const bool readOnly = access && (n == "dangling" || (n == "locked" && ::geteuid() != 0));
            EXPECT_EQ(entries[i].info.isReadOnly, readOnly);
        }
    }
}

TEST(FileSystemLinks, GetFileInfoFollowsLinks) {
    LinkTree t;
    for (const Expect& x : kEntries) {
        SCOPED_TRACE(x.name);
        FileInfo info;
        if (std::string(x.name) == "dangling") {
            EXPECT_FALSE(GetFileInfo(t.path + "/" + x.name, info)) << "a link to nothing does not exist";
            continue;
        }
        ASSERT_TRUE(GetFileInfo(t.path + "/" + x.name, info));
        EXPECT_EQ(info.isDirectory, x.isDirectory);
        EXPECT_EQ(info.isSymlink, x.isSymlink);
        EXPECT_EQ(info.size, x.size);
    }
    FileInfo info;
    ASSERT_TRUE(GetFileInfo(t.path + "/to_dir/", info));
    EXPECT_TRUE(info.isDirectory) << "a trailing slash resolves the link";
}

}  // namespace
