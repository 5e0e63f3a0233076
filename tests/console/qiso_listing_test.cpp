// qiso -ls and -ls-json on images made by peers (xorriso with Rock Ridge and Joliet, mkfs.fat
// with mtools), compared with what isoinfo and mdir list; the JSON parsed back by python3.
#include "console/qiso/listing.h"
#include "platform/fs.h"
#include "support/iso_images.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using namespace quarn;
using namespace quarn::test;

// Splits the text on '\n'. A last line without a newline is still kept, and empty text gives no
// lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// The parts of a -ls line: type letter, size, date, path (without a folder's "/" and a link's
// " -> target").
struct LsLine {
    // Stays 0 when the line is too short for the stream to read a type letter.
    char type = 0;
    unsigned long long size = 0;
    // target is filled only for a link line, from the text after " -> ".
    std::string date, path, target;
};

// Reads the type letter, size and date as three fields split by whitespace. The rest of the line,
// with leading spaces skipped, becomes the path, so names with spaces stay whole. For "l 10
// 2024-02-29T23:05:09+00:00 /link -> docs/a.txt" the path is "/link" and the target is
// "docs/a.txt".
LsLine ParseLs(const std::string& line) {
    LsLine out;
    std::istringstream in(line);
    in >> out.type >> out.size >> out.date;
    std::getline(in >> std::ws, out.path);
    const size_t arrow = out.path.find(" -> ");
    if (arrow != std::string::npos) {
        out.target = out.path.substr(arrow + 4);
        out.path.resize(arrow);
    }
    // The length check keeps the root "/" whole, while "/docs/" becomes "/docs".
    if (out.path.size() > 1 && out.path.back() == '/') out.path.pop_back();
    return out;
}

TEST(QisoListing, JsonStrings) {
    struct Case { std::string text; std::string json; };
    const Case cases[] = {
        {"plain name.txt", "\"plain name.txt\""},
        {"quote\" back\\slash", "\"quote\\\" back\\\\slash\""},
        {"tab\tnew\nline\r\b\f", "\"tab\\tnew\\nline\\r\\b\\f\""},
        {std::string("nul\0x\x1f\x7f", 7), "\"nul\\u0000x\\u001f\\u007f\""},
        {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        {"stray\x80", "\"stray\xEF\xBF\xBD\""},            // a continuation byte alone
        {"cut\xC3", "\"cut\xEF\xBF\xBD\""},                 // a sequence cut at the end
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},       // overlong '/'
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate half
        {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // past U+10FFFF
        {"latin1 \xE9t\xE9", "\"latin1 \xEF\xBF\xBDt\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        std::string out;
        console::AppendJsonString(out, c.text);
        EXPECT_EQ(out, c.json) << c.text;
    }
}

// Without a zone the date has 19 characters. With one, a ±hh:mm offset built from zoneMinutes
// follows: 5*60+45 prints "+05:45", and zero prints "+00:00" rather than nothing.
TEST(QisoListing, DatesCarryTheImageZone) {
    console::EntryFacts f;
    f.year = 2024, f.month = 2, f.day = 29, f.hour = 23, f.minute = 5, f.second = 9;
    EXPECT_EQ(console::FormatDate(f), "2024-02-29T23:05:09");
    f.hasZone = true;
    f.zoneMinutes = -12 * 60;
    EXPECT_EQ(console::FormatDate(f), "2024-02-29T23:05:09-12:00");
    f.zoneMinutes = 5 * 60 + 45;
    EXPECT_EQ(console::FormatDate(f), "2024-02-29T23:05:09+05:45");
    f.zoneMinutes = 0;
    EXPECT_EQ(console::FormatDate(f), "2024-02-29T23:05:09+00:00");
}

class RockRidgeListing : public ::testing::Test {
protected:
    // Builds a source tree with a nested folder, an empty file, a link, a 0640 mode, a name with
    // quotes and a name too long for Joliet. It then makes an image with Rock Ridge and Joliet
    // names and edits the image bytes so that one entry carries the hidden flag.
    void SetUp() override {
        src = t / "src";
        MakeDirectories(src + "/docs/nested");
        WriteFile(src + "/docs/a.txt", std::string(3000, 'a'));
        WriteFile(src + "/docs/nested/deep.bin", std::string(70000, 'd'));
        WriteFile(src + "/empty", "");
        WriteFile(src + "/secret.txt", "hidden");
        WriteFile(src + "/" + longName, "long");
        WriteFile(src + "/odd \"name\"", "q");
        ::chmod((src + "/docs/a.txt").c_str(), 0640);
        ASSERT_EQ(::symlink("docs/a.txt", (src + "/link").c_str()), 0);
        img = t / "rr.iso";
        ASSERT_TRUE(MakeIso(IsoTool::kXorriso, src, img, WithNames(true, true)));
        // The ISO 9660 existence ("hidden") flag of one entry, in both trees.
        std::string bytes = ReadImage(img);
        for (bool joliet : {false, true}) {
            // The primary tree holds the upper-case ISO name and the Joliet tree keeps the
            // original case, so each tree is searched with its own spelling.
            DirRecordRef rec = FindRecord(bytes, {}, joliet ? "secret.txt" : "SECRET.TXT", joliet);
            // Byte 25 of an ISO 9660 directory record holds the file flags. OR-ing in bit 0 sets
            // the existence flag and leaves the other flags as they were.
            bytes[rec.offset + 25] = static_cast<char>(bytes[rec.offset + 25] | 1);
        }
        WriteImage(img, bytes);
    }
    TempDir t;
    std::string src, img;
    // 70 + 4 = 74 characters, which is over Joliet's 64.
    const std::string longName = std::string(70, 'L') + ".txt";  // past Joliet's 64 characters
};

// Each listed path, with the source folder put in front of it, must exist on disk. lstat checks
// the link itself, not the file it points to.
TEST_F(RockRidgeListing, TextListingMatchesIsoinfo) {
    RunResult r = quarn::test::Run({ProgramPath("qiso"), img, "-ls"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::set<std::string> paths;
    for (const auto& line : Lines(r.output)) {
        LsLine ls = ParseLs(line);
        paths.insert(ls.path);
        // 19 characters of date and time, plus 6 for the zone.
        EXPECT_EQ(ls.date.size(), 25u) << line;  // YYYY-MM-DDThh:mm:ss+hh:mm
        struct stat st {};
        ASSERT_EQ(::lstat((src + ls.path).c_str(), &st), 0) << line;
        if (S_ISDIR(st.st_mode)) {
            EXPECT_EQ(ls.type, 'd') << line;
            EXPECT_EQ(line.back(), '/') << line;
        } else if (S_ISLNK(st.st_mode)) {
            EXPECT_EQ(ls.type, 'l') << line;
            EXPECT_EQ(ls.target, "docs/a.txt") << line;
        } else {
            EXPECT_EQ(ls.type, 'f') << line;
            EXPECT_EQ(ls.size, static_cast<unsigned long long>(st.st_size)) << line;
        }
    }
    // The listing must give the same set of paths as isoinfo reads from the Rock Ridge tree and as
    // the local tree holds. The hidden entry must be listed too.
    const std::vector<std::string> isoinfo = IsoinfoPaths(img, "-R");
    EXPECT_EQ(paths, std::set<std::string>(isoinfo.begin(), isoinfo.end())) << r.output;
    const std::vector<std::string> local = LocalTreePaths(src);
    EXPECT_EQ(paths, std::set<std::string>(local.begin(), local.end()));

    // A folder of the image: only what is below it, with paths from the root.
    RunResult docs = quarn::test::Run({ProgramPath("qiso"), img, "-ls", "/docs"});
    EXPECT_EQ(docs.exitCode, 0) << docs.output;
    std::vector<std::string> below;
    for (const auto& line : Lines(docs.output)) below.push_back(ParseLs(line).path);
    EXPECT_EQ(std::set<std::string>(below.begin(), below.end()),
              (std::set<std::string>{"/docs/a.txt", "/docs/nested", "/docs/nested/deep.bin"}));
    // -f sets the folder -ls lists; a path that names no folder is an error.
    RunResult nested = quarn::test::Run({ProgramPath("qiso"), img, "-f", "docs/nested", "-ls"});
    // Only the one file below docs/nested appears; the folder itself is not a line.
    EXPECT_EQ(Lines(nested.output).size(), 1u) << nested.output;
    EXPECT_NE(nested.output.find(" /docs/nested/deep.bin\n"), std::string::npos) << nested.output;
    RunResult missing = quarn::test::Run({ProgramPath("qiso"), img, "-ls", "/nothing"});
    // The error text is matched exactly as the program prints it.
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.output.find("Error: Path '/nothing' is not exist\n"), std::string::npos) << missing.output;
}

// The JSON is checked by a real parser, so each output line must be a complete JSON object and not
// just contain the right substrings.
TEST_F(RockRidgeListing, JsonListingParsesAndCarriesEveryName) {
    // python3 reads every line as JSON and prints path, type, size, mode, link, hidden and the
    // three names tab-separated.
    const std::string script =
        "import json,sys\n"
        "for line in sys.stdin:\n"
        "    o = json.loads(line)\n"
        "    print('\\t'.join(str(o.get(k, '-')) for k in "
        "('path','type','size','mode','link','hidden','iso_name','joliet_name','rr_name','extent','date')))\n";
    WriteFile(t / "check.py", script);
    // python3 exits non-zero on a line it cannot parse, and the exit-code check below then fails.
    RunResult r = Shell("'" + ProgramPath("qiso") + "' '" + img + "' -ls-json | python3 '" + (t / "check.py") + "'");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // Keyed by the path as printed, so folders keep their trailing "/" here.
    std::map<std::string, std::vector<std::string>> byPath;
    for (const auto& line : Lines(r.output)) {
        std::vector<std::string> fields;
        std::istringstream in(line);
        std::string field;
        while (std::getline(in, field, '\t')) fields.push_back(field);
        // One field per key the script asks for, in this order: path, type, size, mode, link,
        // hidden, iso_name, joliet_name, rr_name, extent, date. A missing key prints "-", and
        // booleans print as True or False.
        ASSERT_EQ(fields.size(), 11u) << line;
        byPath[fields[0]] = fields;
    }
    std::set<std::string> paths;
    for (const auto& [path, fields] : byPath) {
        std::string p = path;
        // The trailing "/" is dropped so that folder paths compare equal with isoinfo's.
        if (p.size() > 1 && p.back() == '/') p.pop_back();
        paths.insert(p);
    }
    const std::vector<std::string> isoinfo = IsoinfoPaths(img, "-R");
    EXPECT_EQ(paths, std::set<std::string>(isoinfo.begin(), isoinfo.end())) << r.output;

    auto at = [&](const std::string& path) {
        auto found = byPath.find(path);
        EXPECT_NE(found, byPath.end()) << path << "\n" << r.output;
        // Eleven "?" fields let the checks below index into the vector after a failed lookup; the
        // EXPECT above has already recorded the failure.
        return found == byPath.end() ? std::vector<std::string>(11, "?") : found->second;
    };
    const auto a = at("/docs/a.txt");
    EXPECT_EQ(a[1], "file");
    EXPECT_EQ(a[2], "3000");
    // The octal mode is the regular-file type bits, 100000, plus the 0640 set by chmod in SetUp.
    EXPECT_EQ(a[3], "100640");
    EXPECT_EQ(a[5], "False");
    EXPECT_EQ(a[6], "A.TXT;1");
    // Only the prefix is compared, so anything the Joliet name carries after it is not checked.
    EXPECT_EQ(a[7].substr(0, 5), "a.txt");
    EXPECT_EQ(a[8], "a.txt");
    // The extent only has to be present; its value is not checked.
    EXPECT_NE(a[9], "-");
    const auto link = at("/link");
    EXPECT_EQ(link[1], "link");
    // The link type bits, 120000, with permissions 0777.
    EXPECT_EQ(link[3], "120777");
    EXPECT_EQ(link[4], "docs/a.txt");
    EXPECT_EQ(at("/secret.txt")[5], "True");
    // Folders are looked up with their trailing "/", as the JSON prints them.
    const auto folder = at("/docs/nested/");
    EXPECT_EQ(folder[1], "folder");
    EXPECT_EQ(folder[7], "nested");
    EXPECT_EQ(folder[6], "NESTED");
    const auto deep = at("/docs/nested/deep.bin");
    EXPECT_EQ(deep[7].substr(0, 8), "deep.bin") << "a Joliet name found below a nested folder";
    // Joliet keeps 64 characters of a longer name; Rock Ridge the whole name.
    const auto longEntry = at("/" + longName);
    EXPECT_EQ(longEntry[8], longName);
    EXPECT_FALSE(longEntry[7].empty());
    EXPECT_NE(longEntry[7], "-");
    // Present but shorter: the Joliet name is cut, not dropped.
    EXPECT_LT(longEntry[7].size(), longName.size());
    EXPECT_EQ(at("/odd \"name\"")[1], "file");
    // An empty file's size is printed as 0, not left out.
    EXPECT_EQ(at("/empty")[2], "0");
}

// An image opened by its Joliet tree (no Rock Ridge): the ISO 9660 names come from the other
// tree, files found by extent, folders and empty files by name.
TEST(QisoListing, JolietImageGetsItsIsoNames) {
    TempDir t;
    MakeDirectories(t / "src/Sub Dir");
    WriteFile(t / "src/Sub Dir/file one.txt", "hi");
    WriteFile(t / "src/empty.txt", "");
    // The image is made without Rock Ridge, so qiso must match the Joliet entries with the primary
    // tree to find their ISO names.
    ASSERT_TRUE(MakeIso(IsoTool::kGenisoimage, t / "src", t / "j.iso", WithNames(true, false)));
    RunResult r = quarn::test::Run({ProgramPath("qiso"), t / "j.iso", "-ls-json"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // Each fragment fixes part of one JSON object and its key order: path, type and size open the
    // object, and iso_name, joliet_name and hidden close it. The folder's size of 2048 is one
    // sector.
    for (const char* expected : {
             R"({"path":"/Sub Dir/","type":"folder","size":2048,)",
             R"("iso_name":"SUB_DIR","joliet_name":"Sub Dir","hidden":false})",
             R"("iso_name":"FILE_ONE.TXT;1","joliet_name":"file one.txt","hidden":false})",
             R"({"path":"/empty.txt","type":"file","size":0,)",
             R"("iso_name":"EMPTY.TXT;1","joliet_name":"empty.txt","hidden":false})"})
        EXPECT_NE(r.output.find(expected), std::string::npos) << expected << "\n" << r.output;
    // With no Rock Ridge, the rr_name key must not appear at all.
    EXPECT_EQ(r.output.find("rr_name"), std::string::npos) << r.output;
}

TEST(QisoListing, FatImageMatchesMdir) {
    TempDir t;
    const std::string img = t / "floppy.img";
    // mkfs.fat -C creates a new 1440 KiB image. MTOOLS_SKIP_CHECK=1 makes mtools skip its sanity
    // checks on the image. The long name is then marked hidden with mattrib +h.
    RunResult made = Shell("mkfs.fat -C '" + img + "' 1440 >/dev/null && export MTOOLS_SKIP_CHECK=1 && "
                           "mmd -i '" + img + "' ::/Docs ::/Docs/Inner && "
                           "printf 12345 > '" + (t / "five.txt") + "' && "
                           "mcopy -i '" + img + "' '" + (t / "five.txt") + "' ::/Docs/Inner/five.txt && "
                           "mcopy -i '" + img + "' '" + (t / "five.txt") + "' '::/A long name.text' && "
                           "mattrib -i '" + img + "' +h '::/A long name.text'");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    RunResult r = quarn::test::Run({ProgramPath("qiso"), img, "-ls"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::set<std::string> ours;
    for (const auto& line : Lines(r.output)) {
        LsLine ls = ParseLs(line);
        ours.insert(ls.path);
        EXPECT_EQ(ls.date.size(), 19u) << "FAT keeps local time without a zone: " << line;
        if (ls.type == 'f') {
            // Both files hold the five bytes "12345" written by printf.
            EXPECT_EQ(ls.size, 5u) << line;
        }
    }
    // mdir -/ -b -a: every path below the root as ::/path, hidden ones too.
    RunResult mdir = Shell("MTOOLS_SKIP_CHECK=1 mdir -/ -b -a -i '" + img + "' ::/");
    ASSERT_EQ(mdir.exitCode, 0) << mdir.output;
    std::set<std::string> theirs;
    for (std::string line : Lines(mdir.output)) {
        // Only lines starting with "::" are paths; mdir's other output is skipped.
        if (line.rfind("::", 0) != 0) continue;
        line.erase(0, 2);
        // The trailing "/" of folders is dropped, as ParseLs does for qiso's lines.
        if (line.size() > 1 && line.back() == '/') line.pop_back();
        theirs.insert(line);
    }
    EXPECT_EQ(ours, theirs) << r.output << "\n" << mdir.output;
    EXPECT_EQ(ours, (std::set<std::string>{"/Docs", "/Docs/Inner", "/Docs/Inner/five.txt", "/A long name.text"}));

    // Python prints the hidden flag as True or False, so the mattrib mark must come out as True
    // for the long name and as False for the folder.
    RunResult json = Shell("'" + ProgramPath("qiso") + "' '" + img + "' -ls-json | python3 -c "
                           "'import json,sys; [print(o[\"path\"], o[\"type\"], o[\"hidden\"]) for o in map(json.loads, sys.stdin)]'");
    EXPECT_EQ(json.exitCode, 0) << json.output;
    EXPECT_NE(json.output.find("/Docs/Inner/ folder False\n"), std::string::npos) << json.output;
    EXPECT_NE(json.output.find("/A long name.text file True\n"), std::string::npos) << json.output;
}

}  // namespace
