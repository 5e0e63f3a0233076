/*
 * Exercises the platform layer through GoogleTest cases: LocalFile mode texts, seeks and 64-bit
 * positions, UCS-2 and case-insensitive UTF-8 text helpers, recording-date and calendar
 * conversion, and the file-system helpers for listing, wildcards, file times, tree removal, free
 * space and work folders. Each file-system case works inside its own TempDir, a fresh folder under
 * /tmp whose whole tree is removed when the case ends, so cases share no files. The time and
 * work-folder cases change TZ or TMPDIR in the process environment and unset them again before
 * they finish.
 */
#include "platform/fs.h"
#include "platform/local_file.h"
#include "platform/text.h"
#include "platform/time_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

using namespace quarn;

namespace {

// Owns one scratch folder for a single test; the destructor removes the whole tree, so files a
// case leaves behind go with it.
struct TempDir {
    std::string path;
    TempDir() {
        // mkdtemp replaces the six trailing X characters in place, which is why the template is a
        // writable array and not a string literal.
        char tmpl[] = "/tmp/qplatXXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { RemoveFolderTree(path); }
};

TEST(LocalFile, ModeTexts) {
    TempDir t;
    std::string f = t.path + "/a.bin";
    LocalFile file;
    // Both opens fail before anything exists: rb needs an existing file and plain w is not a mode
    // text LocalFile accepts, so only the wb open creates the 5-byte file.
    EXPECT_FALSE(file.Open(f, "rb")) << "rb needs an existing file";
    EXPECT_FALSE(file.Open(f, "w")) << "unknown mode text";
    ASSERT_TRUE(file.Open(f, "wb"));
    EXPECT_EQ(file.Write("hello", 5), 5);
    file.Close();
    struct Case { const char* mode; bool writable; };
    // Each mode reopens the same file: the read starts at 0 and returns all 5 bytes, and writing J
    // at offset 0 succeeds only for the writable modes, giving Jello after rb+ and again after a+.
    for (Case c : {Case{"rb", false}, Case{"rb+", true}, Case{"a+", true}}) {
        SCOPED_TRACE(c.mode);
        ASSERT_TRUE(file.Open(f, c.mode));
        EXPECT_EQ(file.Tell(), 0) << "positioned at the start";
        char buf[8] = {};
        EXPECT_EQ(file.Read(buf, 8), 5);
        EXPECT_EQ(std::string(buf + 1, 4), "ello");
        ASSERT_TRUE(file.Seek(0, kSeekSet));
        // A write through the read-only rb handle reports 0 bytes while the open itself succeeds.
        EXPECT_EQ(file.Write("J", 1), c.writable ? 1 : 0);
        file.Close();
    }
    std::string content;
    ASSERT_TRUE(ReadWholeFile(f, content));
    EXPECT_EQ(content, "Jello") << "a+ must not append";
    EXPECT_FALSE(file.Open(t.path, "rb")) << "a folder is not a file";
}

TEST(LocalFile, SeekOriginsAndLargePositions) {
    TempDir t;
    LocalFile file;
    ASSERT_TRUE(file.Open(t.path + "/big", "wb"));
    const int64_t far = 5LL * 1024 * 1024 * 1024;  // past 4 GiB: needs 64-bit positions
    ASSERT_TRUE(file.Seek(far, kSeekSet));
    EXPECT_EQ(file.Write("x", 1), 1);
    // Writing one byte at the far offset makes the size far + 1; the gap before it counts toward
    // the size.
    EXPECT_EQ(file.Size(), far + 1);
    // From the end, -1 lands on the last byte at far; the relative seek of -10 then gives far -
    // 10.
    ASSERT_TRUE(file.Seek(-1, kSeekEnd));
    EXPECT_EQ(file.Tell(), far);
    ASSERT_TRUE(file.Seek(-10, kSeekCur));
    EXPECT_EQ(file.Tell(), far - 10);
    EXPECT_FALSE(file.Seek(0, 3)) << "origin 3 is refused";
    // A refused seek leaves the position where the previous seek put it.
    EXPECT_EQ(file.Tell(), far - 10);
}

TEST(Text, Ucs2RoundTripAndEdges) {
    // Each case gives the UTF-8 input, the expected big-endian UCS-2 bytes and the UTF-8 that
    // converting back yields; a character beyond 16 bits becomes an underscore and a lone invalid
    // byte is kept as its Latin-1 value, so back differs from utf8 in those two cases.
    struct Case { std::string utf8; std::string ucs2; std::string back; };
    const Case cases[] = {
        {"A", std::string("\0A", 2), "A"},
        {"\xC3\xA9t\xC3\xA9", std::string("\0\xE9\0t\0\xE9", 6), "\xC3\xA9t\xC3\xA9"},
        {"\xE2\x82\xAC", "\x20\xAC", "\xE2\x82\xAC"},                        // euro sign
        {"\xF0\x9F\x98\x80", std::string("\0_", 2), "_"},                      // outside the BMP
        {"\xFF", std::string("\0\xFF", 2), "\xC3\xBF"},                        // invalid UTF-8 byte
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        std::string be = Utf8ToUcs2Be(c.utf8);
        EXPECT_EQ(be, c.ucs2);
        EXPECT_EQ(Ucs2BeToUtf8(reinterpret_cast<const uint8_t*>(be.data()), be.size()), c.back);
    }
    // Five bytes hold two full characters; the single trailing byte cannot form a third.
    const uint8_t odd[] = {0, 'a', 0, 'b', 0};
    EXPECT_EQ(Ucs2BeToUtf8(odd, sizeof odd), "ab") << "odd trailing byte ignored";
    const uint8_t stop[] = {0, 'a', 0, 0, 0, 'b'};
    EXPECT_EQ(Ucs2BeToUtf8(stop, sizeof stop), "a") << "stops at a zero character";
    // 0xD800 opens a surrogate pair but an ordinary character follows, so it becomes an underscore
    // and the x still converts.
    const uint8_t lone[] = {0xD8, 0x00, 0, 'x'};
    EXPECT_EQ(Ucs2BeToUtf8(lone, sizeof lone), "_x") << "unpaired surrogate";
}

TEST(Text, CaseInsensitiveNames) {
    struct Case { const char* a; const char* b; bool equal; };
    const Case cases[] = {
        {"readme.txt", "README.TXT", true},
        {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", true},       // été / ÉTÉ
        {"\xD0\xB4\xD0\xB0", "\xD0\x94\xD0\x90", true},         // Cyrillic да / ДА
        {"abc", "abd", false},
        {"abc", "ab", false},
        {"", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(EqualsNoCase(c.a, c.b), c.equal);
    }
    // Case is ignored, so apple orders before BANANA as a before b despite the capitals.
    EXPECT_LT(CompareNoCase("apple", "BANANA"), 0);
    EXPECT_TRUE(StartsWithNoCase("Long f~0.tex", "LONG F~"));
    EXPECT_EQ(UpperCase("a\xC3\xA9z"), "A\xC3\x89Z");
    // Length counts characters, not bytes: the two-byte é makes four bytes count as 3.
    EXPECT_EQ(Utf8Length("a\xC3\xA9z"), 3u);
    // The prefix length is in characters too, so 2 keeps four of the six bytes.
    EXPECT_EQ(Utf8Prefix("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");
}

TEST(Time, RecordingDateRoundTripInEveryZone) {
    // 2004-01-05 09:07:30 UTC
    const int64_t t = 1073293650;
    uint8_t d[6];
    ToRecordingDate(t, d);
    // The first byte is years since 1900, so 2004 gives 104; month, day, hour, minute and second
    // follow.
    EXPECT_EQ(d[0], 104);
    EXPECT_EQ(d[1], 1);
    EXPECT_EQ(d[2], 5);
    EXPECT_EQ(d[3], 9);
    EXPECT_EQ(d[4], 7);
    EXPECT_EQ(d[5], 30);
    // TZ plus tzset changes the local zone the C library uses, which must not matter for offset 0.
    for (const char* tz : {"UTC", "America/New_York", "Asia/Kolkata"}) {
        SCOPED_TRACE(tz);
        ::setenv("TZ", tz, 1);
        ::tzset();
        EXPECT_EQ(FromRecordingDate(d, 0), t) << "offset 0 means UTC, whatever the local zone";
    }
    ::unsetenv("TZ");
    ::tzset();
    // Bytes written in a zone of +1 hour (offset 4 units of 15 minutes) are one hour ahead of UTC.
    uint8_t plus1[6] = {104, 1, 5, 10, 7, 30};
    EXPECT_EQ(FromRecordingDate(plus1, 4), t);
    // Offset -22 is 22 quarters of an hour behind UTC, 5 h 30 min: 03:37:30 local plus 5:30 is
    // 09:07:30 UTC, the same instant t.
    uint8_t minus530[6] = {104, 1, 5, 3, 37, 30};
    EXPECT_EQ(FromRecordingDate(minus530, -22), t);
    CalendarTime leap = ToCalendar(951782400);  // 2000-02-29
    EXPECT_EQ(leap.year, 2000);
    EXPECT_EQ(leap.month, 2);
    EXPECT_EQ(leap.day, 29);
    EXPECT_EQ(FromCalendar(leap), 951782400);
}

TEST(FileSystem, EnumerationAndWildcards) {
    TempDir t;
    for (const char* n : {"a.exe", "B.EXE", "readme", "c.txt"}) ASSERT_TRUE(WriteWholeFile(t.path + "/" + n, "x"));
    ASSERT_TRUE(MakeDirectory(t.path + "/sub"));
    std::vector<DirEntry> entries;
    ASSERT_TRUE(ListDirectory(t.path, entries));
    // Four files and the sub folder make 5 entries; no . or .. entries are counted.
    ASSERT_EQ(entries.size(), 5u);
    // Sorting is by byte value, so upper-case B (0x42) precedes lower-case a (0x61).
    EXPECT_EQ(entries[0].name, "B.EXE") << "sorted by name";
    struct Case { const char* pattern; std::vector<std::string> names; };
    const Case cases[] = {
        {"*.exe", {"B.EXE", "a.exe"}},
        {"?.txt", {"c.txt"}},
        {"*.*", {"B.EXE", "a.exe", "c.txt", "readme", "sub"}},
        {"readme", {"readme"}},
        {"nothing*", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        std::vector<std::string> got;
        for (auto& e : FindFiles(t.path + "/" + c.pattern)) got.push_back(e.name);
        EXPECT_EQ(got, c.names);
    }
    FileInfo info;
    ASSERT_TRUE(GetFileInfo(t.path + "/sub", info));
    EXPECT_TRUE(info.isDirectory);
    EXPECT_FALSE(GetFileInfo(t.path + "/missing", info));
    EXPECT_EQ(BaseName("/a/b/c.txt"), "c.txt");
    // DirName keeps the trailing slash and gives an empty string when there is no folder part.
    EXPECT_EQ(DirName("/a/b/c.txt"), "/a/b/");
    EXPECT_EQ(DirName("c.txt"), "");
    EXPECT_EQ(JoinPath("/a/", "b"), "/a/b");
}

TEST(FileSystem, TimesFoldersAndFreeSpace) {
    TempDir t;
    std::string f = t.path + "/f";
    ASSERT_TRUE(WriteWholeFile(f, ""));
    ASSERT_TRUE(SetFileTime(f, 1073293650));
    FileInfo info;
    ASSERT_TRUE(GetFileInfo(f, info));
    EXPECT_EQ(info.mtime, 1073293650);

    ASSERT_TRUE(MakeDirectories(t.path + "/x/y/z"));
    ASSERT_TRUE(WriteWholeFile(t.path + "/x/y/z/file", "data"));
    ::chmod((t.path + "/x/y").c_str(), 0500);  // a read-only folder is still removed
    // The link points at the root folder; removing the tree must delete the link itself without
    // descending into its target.
    ASSERT_EQ(::symlink("/", (t.path + "/x/link").c_str()), 0);
    EXPECT_EQ(RemoveFolderTree(t.path + "/x"), 0);
    EXPECT_FALSE(PathExists(t.path + "/x"));
    EXPECT_TRUE(PathExists("/bin")) << "a link inside was removed, never followed";
    // The tree is already gone, so a second removal reports a nonzero result.
    EXPECT_NE(RemoveFolderTree(t.path + "/x"), 0);

    uint64_t free1 = 0, free2 = 0;
    EXPECT_TRUE(FreeSpace(t.path, free1));
    // The path does not exist yet; for free2 only success is checked, not the amount.
    EXPECT_TRUE(FreeSpace(t.path + "/not/yet/there.iso", free2)) << "asked through the nearest parent";
    EXPECT_GT(free1, 0u);
}

TEST(FileSystem, WorkFolder) {
    TempDir t;
    ::setenv("TMPDIR", t.path.c_str(), 1);
    EXPECT_EQ(TempDirectory(), t.path + "/");
    std::string a = CreateWorkFolder();
    std::string b = CreateWorkFolder();
    ::unsetenv("TMPDIR");
    EXPECT_NE(a, b);
    for (const auto& w : {a, b}) {
        SCOPED_TRACE(w);
        EXPECT_EQ(BaseName(w).rfind("QuarnISO_", 0), 0u);
        // The name is the 9-character QuarnISO_ prefix plus 16 more characters; the two calls give
        // different names.
        EXPECT_EQ(BaseName(w).size(), 9u + 16u);
        struct stat st {};
        ASSERT_EQ(::stat(w.c_str(), &st), 0);
        // Only the owner may read, write or enter each work folder.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
}

}  // namespace
