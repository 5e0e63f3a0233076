// Folder operations of the image tree: short names, created folders, rename, remove, lookups,
// paths, local adds, copies and the size accounting.
#include "engine/iso_control.h"
#include "engine/iso_node.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <memory>
#include <random>
#include <unistd.h>

namespace quarn {
namespace {

struct NewImageFixture : ::testing::Test {
    // Every test starts on a new empty image; the ASSERT in SetUp stops the test if that fails.
    void SetUp() override { ASSERT_EQ(control.NewImage(), kOk); }
    QuarnISONodeTree& root() { return *control.root; }
    // EXPECT rather than ASSERT, so a refused name is recorded and nullptr returned; callers that
    // go on check it.
    QuarnISONodeTree* Folder(QuarnISONodeTree& in, const std::string& name) {
        QuarnISONodeTree* f = nullptr;
        EXPECT_EQ(in.CreateFolder(&name, &f), kOk) << name;
        return f;
    }
    QuarnISOControl control;
};

// ---- short names --------------------------------------------------------------------------

TEST_F(NewImageFixture, ShortNamesOfSingleNames) {
    // Names that already fit (at most 8 characters, then at most 3 after the first dot) are kept
    // as given, case included, and carry no mask. Others get a generated ~digit name that belongs
    // to a group mask: "123456789" keeps 6 characters, and ".profile" has an empty prefix before
    // "~0.pro".
    const struct {
        const char* name;
        const char* shortName;
        bool masked;
    } cases[] = {
        {"README.TXT", "README.TXT", false}, {"readme", "readme", false},
        {"A.B.C", "A.B.C", false},           {"12345678.123", "12345678.123", false},
        {"123456789", "123456~0", true},     {".profile", "~0.pro", true},
        {"abc.defgh", "abc~0.def", true},    {"Long file name 1.text", "Long f~0.tex", true},
        {"12345678.1234", "123456~0.123", true},
    };
    for (const auto& c : cases) {
        QuarnISONodeTree* f = Folder(root(), c.name);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->ShortName(), c.shortName) << c.name;
        EXPECT_EQ(f->GroupMask() != nullptr, c.masked) << c.name;
    }
}

// The first ten share one group and take digits 0-9. The eleventh finds them all taken, so "1" is
// appended and the 7-character prefix "Long f~" shrinks to "Long ~", giving "Long ~10.tex".
// Removing made[3] frees digit 3 for name 12, and name 13 takes digit 1 of the new "Long ~1"
// group.
TEST_F(NewImageFixture, ElevenSimilarNamesAndAGivenBackDigit) {
    std::vector<QuarnISONodeTree*> made;
    for (int i = 1; i <= 11; ++i) made.push_back(Folder(root(), "Long file name " + std::to_string(i) + ".text"));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(made[i]->ShortName(), "Long f~" + std::to_string(i) + ".tex");
    EXPECT_EQ(made[10]->ShortName(), "Long ~10.tex");
    ASSERT_EQ(root().RemoveChild(made[3]), kOk);
    EXPECT_EQ(Folder(root(), "Long file name 12.text")->ShortName(), "Long f~3.tex");
    EXPECT_EQ(Folder(root(), "Long file name 13.text")->ShortName(), "Long ~11.tex");
}

// The scan as the rule states it, over a plain list of (short name, mask) in folder order.
struct ReferenceFolder {
    struct Entry {
        std::string name, shortName;
        std::shared_ptr<uint16_t> mask;
    };
    std::vector<Entry> entries;

    static std::string Chars(const std::string& s, size_t from, size_t count) {
        std::string rest = s.substr(std::min(s.size(), from));
        return Utf8Prefix(rest, count);
    }
    // The name is split into UTF-8 characters, so every limit below counts characters, not bytes.
    std::string Make(const std::string& name, std::shared_ptr<uint16_t>& mask) const {
        mask.reset();
        std::vector<std::string> c;  // characters
        for (size_t pos = 0; pos < name.size();) {
            size_t start = pos;
            DecodeUtf8(name, pos);
            c.push_back(name.substr(start, pos - start));
        }
        size_t n = c.size(), dot = n;
        for (size_t i = 0; i < n; ++i)
            if (c[i] == ".") { dot = i; break; }
        // Kept as is when the part before the first dot has at most 8 characters and the extension
        // at most 3 (or there is no dot); the mask stays empty.
        if (dot <= 8 && (dot == n || n - dot - 1 <= 3)) return name;
        // The base is cut at the first dot or after 8 characters. The extension is the first 3
        // characters after the first dot at or after that point: "abc.defgh" gives prefix "abc"
        // and extension "def".
        size_t p = dot < 9 ? dot : 8;
        std::string ext;
        for (size_t i = p; i < n; ++i)
            if (c[i] == ".") {
                for (size_t k = i + 1; k < n && k < i + 4; ++k) ext += c[k];
                break;
            }
        std::string prefix;
        for (size_t i = 0; i < std::min<size_t>(p, 6); ++i) prefix += c[i];
        prefix += "~";
        std::string number;
        int counter = 1;
        bool moved = false;
        for (;;) {
            const std::string pn = prefix + number;
            const Entry* holder = nullptr;
            // The holder is the first masked entry in folder order whose short name starts with
            // pn, ignoring case, and, when there is an extension, has exactly one character more,
            // then a dot and the same extension.
            for (const auto& e : entries) {
                if (e.shortName.empty() || !e.mask || !StartsWithNoCase(e.shortName, pn)) continue;
                if (!ext.empty()) {
                    std::string rest = e.shortName.substr(pn.size());
                    size_t pos = 0;
                    if (rest.empty()) continue;
                    DecodeUtf8(rest, pos);  // one more character
                    if (pos >= rest.size() || rest[pos] != '.' || !EqualsNoCase(rest.substr(pos + 1), ext)) continue;
                }
                holder = &e;
                break;
            }
            std::string tail = ext.empty() ? "" : "." + ext;
            if (holder == nullptr) {
                // No group yet: a new mask with bit 0 set, and digit 0.
                mask = std::make_shared<uint16_t>(1);
                return pn + "0" + tail;
            }
            int d = 0;
            while (d < 10 && ((*holder->mask >> d) & 1)) ++d;
            if (d < 10) {
                mask = holder->mask;
                *mask |= static_cast<uint16_t>(1u << d);
                return pn + static_cast<char>('0' + d) + tail;
            }
            // All ten digits taken: a counter is appended, and the first time a 7-character prefix
            // is cut to 5 characters plus "~", so "Long f~" becomes "Long ~".
            number = std::to_string(counter++);
            if (!moved) {
                moved = true;
                if (Utf8Length(prefix) == 7) prefix = Utf8Prefix(prefix, 5) + "~";
            }
        }
    }
    // Clears the bit of the digit just before the first dot, or before the end when there is no
    // dot: "Long f~3.tex" frees digit 3. Kept names, which have no mask, are left alone.
    static void GiveBack(const std::string& s, const std::shared_ptr<uint16_t>& mask) {
        size_t dot = s.find('.');
        size_t at = dot == std::string::npos ? s.size() : dot;
        if (at == 0 || !mask) return;
        char ch = s[at - 1];
        if (ch >= '0' && ch <= '9') *mask &= static_cast<uint16_t>(~(1u << (ch - '0')));
    }
};

// Random adds, removals and renames of similar names: the indexed lookups give exactly the
// names of the plain scan.
TEST_F(NewImageFixture, ShortNamesEqualThePlainScanUnderRandomEdits) {
    std::mt19937 rng(12345);
    const std::vector<std::string> stems = {"Long file name ", "longfilename", "LONGFI", "abc.defgh",
                                            "\xC3\x9C" "berlange Namen ", "12345678901", "x"};
    const std::vector<std::string> exts = {".text", ".TXT", "", ".tx", ".jpeg", "."};
    ReferenceFolder ref;
    std::vector<QuarnISONodeTree*> nodes;
    for (int step = 0; step < 1500; ++step) {
        int op = static_cast<int>(rng() % 10);
        if (op < 6 || nodes.empty()) {
            std::string name = stems[rng() % stems.size()] + std::to_string(rng() % 400) + exts[rng() % exts.size()];
            // Names already present, ignoring case, are skipped, since creating them would fail.
            if (root().HasChild(name)) continue;
            std::shared_ptr<uint16_t> mask;
            std::string expected = ref.Make(name, mask);
            QuarnISONodeTree* f = Folder(root(), name);
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(f->ShortName(), expected) << "step " << step << " adding " << name;
            ref.entries.push_back({name, expected, mask});
            nodes.push_back(f);
        } else if (op < 9) {
            size_t i = rng() % nodes.size();
            ReferenceFolder::GiveBack(ref.entries[i].shortName, ref.entries[i].mask);
            ref.entries.erase(ref.entries.begin() + static_cast<long>(i));
            ASSERT_EQ(root().RemoveChild(nodes[i]), kOk);
            nodes.erase(nodes.begin() + static_cast<long>(i));
        } else {
            size_t i = rng() % nodes.size();
            std::string name = stems[rng() % stems.size()] + std::to_string(rng() % 400) + exts[rng() % exts.size()];
            std::shared_ptr<uint16_t> mask;
            std::string expected = ref.Make(name, mask);  // made while the node still holds its old name
            // The old digit is given back only after the new name is made, so the old name's digit
            // is not offered to the node's own new name.
            ReferenceFolder::GiveBack(ref.entries[i].shortName, ref.entries[i].mask);
            ref.entries[i] = {name, expected, mask};
            ASSERT_EQ(nodes[i]->Rename(name), kOk);
            ASSERT_EQ(nodes[i]->ShortName(), expected) << "step " << step << " renaming to " << name;
        }
    }
    for (size_t i = 0; i < nodes.size(); ++i) EXPECT_EQ(nodes[i]->ShortName(), ref.entries[i].shortName);
}

// ---- created folders, lookups, rename, paths ------------------------------------------------

TEST_F(NewImageFixture, CreatedFolderNamesAndRefusals) {
    QuarnISONodeTree* a = nullptr;
    QuarnISONodeTree* b = nullptr;
    QuarnISONodeTree* c = nullptr;
    ASSERT_EQ(root().CreateFolder(nullptr, &a), kOk);
    ASSERT_EQ(root().CreateFolder(nullptr, &b), kOk);
    ASSERT_EQ(root().CreateFolder(nullptr, &c), kOk);
    EXPECT_EQ(a->name, "New Folder");
    EXPECT_EQ(b->name, "New Folder 1");
    EXPECT_EQ(c->name, "New Folder 2");
    // A new folder takes one sector, and flags carries the ISO 9660 directory bit (2).
    EXPECT_EQ(a->dataLength, 2048u);
    EXPECT_EQ(a->sizeText, "2048");
    EXPECT_EQ(a->flags & 2, 2);
    ASSERT_EQ(root().RemoveChild(b), kOk);
    QuarnISONodeTree* d = nullptr;
    ASSERT_EQ(root().CreateFolder(nullptr, &d), kOk);
    // Freed default names are not reused: after "New Folder 1" is removed, the next is still "New
    // Folder 3".
    EXPECT_EQ(d->name, "New Folder 3");
    const std::string existing = "new folder";
    // A name differing only in case counts as existing.
    EXPECT_EQ(root().CreateFolder(&existing), kFailed);
    EXPECT_EQ(root().RemoveChild(&root()), kFailed);  // not a child
}

TEST_F(NewImageFixture, FindChildIgnoresCaseAndFindsTheFirst) {
    QuarnISONodeTree* upper = Folder(root(), "README.TXT");
    Folder(root(), "\xC3\x9C" "ber");  // "Über"
    // The lookup ignores case, non-ASCII letters such as Ü/ü included, and matches whole names
    // only, so "readme" finds nothing.
    EXPECT_EQ(root().FindChild("readme.txt"), upper);
    EXPECT_TRUE(root().HasChild("\xC3\xBC" "BER"));  // "üBER"
    EXPECT_EQ(root().FindChild("readme"), nullptr);
    ASSERT_EQ(upper->Rename("other"), kOk);
    EXPECT_EQ(root().FindChild("readme.txt"), nullptr);
    EXPECT_EQ(root().FindChild("OTHER"), upper);
}

TEST_F(NewImageFixture, RenameCutsLongNamesAndVersions) {
    QuarnISONodeTree* f = Folder(root(), "a");
    // Names are cut to 200 characters, a ";1" version is dropped, and a rename marks the image
    // modified.
    ASSERT_EQ(f->Rename(std::string(250, 'x')), kOk);
    EXPECT_EQ(f->name, std::string(200, 'x'));
    ASSERT_EQ(f->Rename("name.txt;1"), kOk);
    EXPECT_EQ(f->name, "name.txt");
    EXPECT_EQ(control.modified, 1);
}

TEST_F(NewImageFixture, NodePathsAndIsoNames) {
    QuarnISONodeTree* docs = Folder(root(), "docs");
    QuarnISONodeTree* a = Folder(*docs, "a.txt");
    QuarnISONodeTree* longer = Folder(*docs, "A name longer than thirty-one characters.text");
    EXPECT_EQ(NodePath(a, false), "\\docs\\a.txt");
    EXPECT_EQ(NodePath(&root(), false), "\\");
    // Level 0 uses the generated 8.3 short names; level 1 cuts the name to its first 31
    // characters. NodePath joins with backslashes, and its second argument asks for ISO names.
    control.isoLevel = 0;
    EXPECT_EQ(IsoName(longer), "A name~0.tex");
    EXPECT_EQ(NodePath(longer, true), "\\docs\\A name~0.tex");
    control.isoLevel = 1;
    EXPECT_EQ(IsoName(longer), "A name longer than thirty-one c");
}

// ---- size accounting --------------------------------------------------------------------------

TEST_F(NewImageFixture, DirectorySizesFollowTheSectorRuleAndComeBack) {
    const uint32_t start = control.nextFreeSector;
    std::vector<QuarnISONodeTree*> made;
    for (int i = 0; i < 200; ++i) made.push_back(Folder(root(), "folder number " + std::to_string(i)));
    EXPECT_GT(root().dataLength, 2048u);
    EXPECT_EQ(root().dataLength % 2048, 0u);
    // Every child folder holds one sector, the root its estimate.
    EXPECT_EQ(control.nextFreeSector, start + 200 + (root().dataLength - 2048) / 2048);
    for (auto* f : made) ASSERT_EQ(root().RemoveChild(f), kOk);
    EXPECT_EQ(root().dataLength, 2048u);
    EXPECT_EQ(control.nextFreeSector, start);
}

TEST_F(NewImageFixture, RemovingManyAtOnceEqualsRemovingOneByOne) {
    QuarnISONodeTree* a = Folder(root(), "a");
    QuarnISONodeTree* b = Folder(root(), "b");
    std::vector<QuarnISONodeTree*> inA, inB;
    for (int i = 0; i < 150; ++i) {
        inA.push_back(Folder(*a, "similar long name " + std::to_string(i) + ".text"));
        inB.push_back(Folder(*b, "similar long name " + std::to_string(i) + ".text"));
    }
    std::vector<QuarnISONodeObject*> batch;
    for (int i = 0; i < 150; i += 2) {
        ASSERT_EQ(a->RemoveChild(inA[i]), kOk);
        batch.push_back(inB[i]);
    }
    // RemoveChildren skips the non-child and reports kFailed but removes the rest. Names, short
    // names, sizes and even the short names given to new entries then equal those of the
    // one-by-one removal, so both ways give back the same digits.
    batch.push_back(&root());  // not a child: skipped, reported
    EXPECT_EQ(b->RemoveChildren(batch), kFailed);
    ASSERT_EQ(a->children.size(), b->children.size());
    for (size_t i = 0; i < a->children.size(); ++i) {
        EXPECT_EQ(a->children[i]->name, b->children[i]->name);
        EXPECT_EQ(a->children[i]->ShortName(), b->children[i]->ShortName());
    }
    EXPECT_EQ(a->isoDirectorySize, b->isoDirectorySize);
    EXPECT_EQ(a->dataLength, b->dataLength);
    EXPECT_EQ(Folder(*a, "similar long name x.text")->ShortName(), Folder(*b, "similar long name x.text")->ShortName());
    EXPECT_EQ(b->FindChild("similar long name 0.text"), nullptr);
    EXPECT_NE(b->FindChild("similar long name 1.text"), nullptr);
}

TEST_F(NewImageFixture, SectorRuleMovesARecordToTheNextSector) {
    // Joliet record of a 100-character name: 34 + 200 = 234 bytes; 68 + 8 * 234 = 1940, the
    // ninth would end at 2174 > 2048, so it starts at 2048 and the estimate is 2048 + 234.
    for (int i = 0; i < 9; ++i) Folder(root(), std::string(99, 'n') + std::to_string(i));
    EXPECT_EQ(root().jolietDirectorySize, 2048 + 234);
    // The 2282-byte estimate rounds up to two whole sectors.
    EXPECT_EQ(root().dataLength, 4096u);
}

// ---- local paths ------------------------------------------------------------------------------

TEST_F(NewImageFixture, AddPathTakesFoldersRecursivelyAndReportsMissingAndHugeFiles) {
    test::TempDir dir;
    MakeDirectories(dir / "src/sub/deeper");
    test::WritePatternFile(dir / "src/a.bin", 5000, 1);
    test::WritePatternFile(dir / "src/sub/b.bin", 1, 2);
    test::WritePatternFile(dir / "src/sub/deeper/c.bin", 0, 3);
    ::symlink("..", (dir / "src/sub/loop").c_str());  // a link back up is stored, not followed
    // A pipe (reading it at save time would wait for a writer) is no file: left out of a folder,
    // refused alone. A link that leads nowhere is stored as a link in a folder, refused alone.
    ASSERT_EQ(::mkfifo((dir / "src/sub/pipe").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("nowhere", (dir / "src/sub/dangling").c_str()), 0);
    SetFileTime(dir / "src/a.bin", 1100000000);

    const uint32_t before = control.nextFreeSector;
    QuarnISONodeObject* added = nullptr;
    ASSERT_EQ(root().AddPath(dir / "src", &added), kOk);
    ASSERT_NE(added, nullptr);
    ASSERT_TRUE(added->IsFolder());
    auto* src = static_cast<QuarnISONodeTree*>(added);
    EXPECT_EQ(src->name, "src");
    auto* a = src->FindChild("a.bin");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->dataLength, 5000u);
    EXPECT_EQ(a->localPath, dir / "src/a.bin");
    // The type text comes from the extension.
    EXPECT_EQ(a->typeText, "bin");
    EXPECT_EQ(a->DateText(), "2004-11-09 11:33");
    auto* sub = static_cast<QuarnISONodeTree*>(src->FindChild("sub"));
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->children.size(), 4u);  // b.bin, deeper and the two links: not the pipe
    EXPECT_EQ(sub->FindChild("pipe"), nullptr);
    for (const char* link : {"loop", "dangling"}) {
        const QuarnISONodeObject* node = sub->FindChild(link);
        ASSERT_NE(node, nullptr) << link;
        EXPECT_FALSE(node->IsFolder()) << link;
        // Both links are stored as zero-length non-folders; the loop is not followed.
        EXPECT_EQ(node->dataLength, 0u) << link;
    }
    EXPECT_EQ(root().AddPath(dir / "src/sub/pipe"), kCannotLoadFile);
    EXPECT_EQ(root().AddPath(dir / "src/sub/dangling"), kCannotLoadFile);
    // Adding src took sectors; removing it at the end must give them all back.
    EXPECT_GT(control.nextFreeSector, before);
    EXPECT_EQ(control.modified, 1);

    EXPECT_EQ(root().AddPath(dir / "missing"), kCannotLoadFile);
    // Sparse files: one of 4 GiB is taken (saved as several extents), one whose sectors would
    // not fit 32-bit sector numbers (8 TiB) is refused.
    for (const auto& [name, size] : {std::pair{"huge", 0x100000000LL}, std::pair{"too_huge", 0x80000000000LL}}) {
        int fd = ::open((dir / name).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
    }
    QuarnISONodeObject* huge = nullptr;
    ASSERT_EQ(root().AddPath(dir / "huge", &huge), kOk);
    ASSERT_NE(huge, nullptr);
    EXPECT_EQ(huge->dataLength, 0x100000000ull);
    EXPECT_EQ(root().AddPath(dir / "too_huge"), kFileTooLarge);
    // Removed again so the sector count compared below only reflects src.
    ASSERT_EQ(root().RemoveChild(huge), kOk);

    ASSERT_EQ(root().RemoveChild(src), kOk);
    EXPECT_EQ(control.nextFreeSector, before);
}

TEST_F(NewImageFixture, CopyNodeCopiesFoldersButNotIntoThemselves) {
    test::TempDir dir;
    test::WritePatternFile(dir / "f.bin", 3000, 1);
    QuarnISONodeTree* from = Folder(root(), "from");
    ASSERT_EQ(from->AddPath(dir / "f.bin"), kOk);
    Folder(*from, "inner");
    QuarnISONodeTree* to = Folder(root(), "to");
    QuarnISONodeObject* copy = nullptr;
    // The copy is recursive: the file inside keeps its local path.
    ASSERT_EQ(to->CopyNode(*from, &copy), kOk);
    ASSERT_NE(copy, nullptr);
    auto* copied = static_cast<QuarnISONodeTree*>(copy);
    EXPECT_EQ(copied->name, "from");
    EXPECT_EQ(copied->children.size(), 2u);
    EXPECT_EQ(copied->FindChild("f.bin")->localPath, dir / "f.bin");
    // Copying a folder into itself or into one of its descendants is refused, as is a file node
    // copying a folder.
    EXPECT_EQ(from->CopyNode(*from), kFailed);
    EXPECT_EQ(static_cast<QuarnISONodeTree*>(from->FindChild("inner"))->CopyNode(*from), kFailed);
    QuarnISONodeFile file(&control);
    EXPECT_EQ(file.CopyFrom(*from), kFailed);
}

TEST_F(NewImageFixture, ReadNodeDataOfLocalFiles) {
    test::TempDir dir;
    test::WritePatternFile(dir / "f.bin", 10000, 9);
    QuarnISONodeObject* f = nullptr;
    ASSERT_EQ(root().AddPath(dir / "f.bin", &f), kOk);
    std::string expected = test::ReadFile(dir / "f.bin");
    std::string got(100, '\0');
    // Data comes from the local file at the given offset. The read at 9950 would need 100 bytes
    // where only 50 remain, so it fails instead of returning a short read.
    ASSERT_EQ(ReadNodeData(f, got.data(), 5000, 100), kOk);
    EXPECT_EQ(got, expected.substr(5000, 100));
    EXPECT_EQ(ReadNodeData(f, got.data(), 9950, 100), kReadFailed);
}

}  // namespace
}  // namespace quarn
