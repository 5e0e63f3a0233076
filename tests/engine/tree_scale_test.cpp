// The structures behind fast image loading: the allocator's block index with many blocks, the
// folder indexes when a save has reordered the children, and the compact node fields (raw
// records pointing into the directories as read, the date text made from the date, short names
// made when first needed).
#include "engine/iso_control.h"
#include "engine/iso_memmgr.h"
#include "engine/iso_node.h"
#include "engine/iso_records.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "support/iso_images.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

namespace quarn {
namespace {

// ---- allocator ------------------------------------------------------------------------------

// Thousands of blocks (the index is cut into chunks) reserved in random order, released in
// random order: after every round the blocks equal a plain per-sector model.
TEST(TreeScale, AllocatorWithThousandsOfBlocksMatchesAPlainModel) {
    constexpr uint32_t kCapacity = 60000;
    QuarnISOMemMgr m(kCapacity);
    std::vector<int> refs(kCapacity, 0);  // holders per sector (a block's holders on each of its sectors)
    std::mt19937 rng(99);
    std::vector<MemBlock*> held;
    auto compare = [&](const char* when) {
        std::string why;
        ASSERT_TRUE(m.CheckInvariants(&why)) << when << ": " << why;
        uint32_t used = 0;
        for (const MemBlock& b : m.UsedBlocks())
            for (uint32_t s = b.start; s < b.start + b.length; ++s) {
                ASSERT_EQ(refs[s], b.references) << when << " sector " << s;
                ++used;
            }
        ASSERT_EQ(used, static_cast<uint32_t>(std::count_if(refs.begin(), refs.end(), [](int r) { return r > 0; })))
            << when;
        ASSERT_EQ(m.UsedCount(), used);
    };
    // Reservations in shuffled order: blocks land before, between and after the others.
    std::vector<uint32_t> starts;
    for (uint32_t s = 0; s + 8 < kCapacity; s += 8) starts.push_back(s);
    std::shuffle(starts.begin(), starts.end(), rng);
    for (uint32_t s : starts) {
        const uint32_t n = 1 + rng() % 6;
        ASSERT_EQ(m.CanReserve(s, n, true), kOk);
        MemBlock* b = nullptr;
        ASSERT_EQ(m.ReserveRange(s, n, true, &b), kOk);
        held.push_back(b);
        for (uint32_t k = s; k < s + n; ++k) ++refs[k];
    }
    compare("after reserving");
    EXPECT_GT(m.Blocks().size(), 10000u);
    // Shared reservations and refusals answer as CanReserve said.
    for (int i = 0; i < 500; ++i) {
        const uint32_t s = rng() % kCapacity;
        const bool exclusive = rng() % 2 != 0;
        const Status expected = m.CanReserve(s, 1, exclusive);
        MemBlock* b = nullptr;
        ASSERT_EQ(m.ReserveRange(s, 1, exclusive, &b), expected) << s;
        if (expected == kOk) {
            held.push_back(b);
            if (b->references > 1)
                for (uint32_t k = b->start; k < b->start + b->length; ++k) ++refs[k];
            else
                ++refs[s];
        }
    }
    compare("after shared reservations");
    std::shuffle(held.begin(), held.end(), rng);
    for (size_t i = 0; i < held.size(); ++i) {
        MemBlock* b = held[i];
        const uint32_t start = b->start, length = b->length;
        const Status s = m.Release(b);
        ASSERT_TRUE(s == kOk || s == kStillReferenced) << s;
        for (uint32_t k = start; k < start + length; ++k) --refs[k];
        if (i % 3000 == 0) compare("while releasing");
    }
    compare("after releasing");
    EXPECT_EQ(m.FreeBlocks().size(), 1u);
    EXPECT_EQ(m.UsedEnd(), 0u);
}

// ---- folder indexes after a reorder -------------------------------------------------------

// The short-name rule over a plain list in folder order (position keys), and FindChild's rule.
struct PlainFolder {
    struct Entry {
        QuarnISONodeObject* node;
        std::string shortName;
        std::shared_ptr<uint16_t> mask;
    };
    std::vector<Entry> entries;  // in folder order (insertion order)

    std::string Make(const std::string& name, std::shared_ptr<uint16_t>& mask) const {
        std::string made = MakeShortName(nullptr, name, mask);  // the plain form: prefix "~0" ext
        if (!mask) return made;
        // Rebuild prefix and extension from the plain form, then scan as the rule says.
        const size_t tilde = made.rfind('~', made.find('.') == std::string::npos ? std::string::npos : made.find('.'));
        const std::string prefix = made.substr(0, tilde + 1);
        const size_t dot = made.find('.', tilde);
        const std::string ext = dot == std::string::npos ? "" : made.substr(dot + 1);
        std::string pn = prefix;
        for (int counter = 1;; ++counter) {
            const Entry* holder = nullptr;
            for (const auto& e : entries) {
                if (!e.mask || !StartsWithNoCase(e.shortName, pn)) continue;
                if (!ext.empty()) {
                    std::string rest = e.shortName.substr(pn.size());
                    size_t pos = 0;
                    if (rest.empty()) continue;
                    DecodeUtf8(rest, pos);
                    if (pos >= rest.size() || rest[pos] != '.' || !EqualsNoCase(rest.substr(pos + 1), ext)) continue;
                }
                holder = &e;
                break;
            }
            const std::string tail = ext.empty() ? "" : "." + ext;
            if (holder == nullptr) {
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
            std::string p = prefix.substr(0, prefix.size() - 1);
            if (Utf8Length(p) == 6) p = Utf8Prefix(p, 5);
            pn = p + "~" + std::to_string(counter);
        }
    }
    QuarnISONodeObject* Find(const std::string& name) const {
        for (const auto& e : entries)
            if (EqualsNoCase(e.node->name, name)) return e.node;
        return nullptr;
    }
};

// A save sorts a folder's children by name. Lookups, removals, renames and new short names
// afterwards still follow the folder order in which the children were added.
TEST(TreeScale, IndexesFollowTheFolderOrderAfterTheChildrenWereSorted) {
    QuarnISOControl control;
    ASSERT_EQ(control.NewImage(), kOk);
    QuarnISONodeTree& root = *control.root;
    std::mt19937 rng(4711);
    const std::vector<std::string> stems = {"Long file name ", "longfilename", "LONGFI", "x", "Readme"};
    const std::vector<std::string> exts = {".text", ".TXT", "", ".tx"};
    auto randomName = [&] { return stems[rng() % stems.size()] + std::to_string(rng() % 300) + exts[rng() % exts.size()]; };
    PlainFolder plain;
    auto add = [&](const std::string& name) {
        if (plain.Find(name) != nullptr) {
            EXPECT_NE(root.FindChild(name), nullptr) << name;
            return;
        }
        std::shared_ptr<uint16_t> mask;
        const std::string expected = plain.Make(name, mask);
        QuarnISONodeTree* f = nullptr;
        ASSERT_EQ(root.CreateFolder(&name, &f), kOk) << name;
        ASSERT_EQ(f->ShortName(), expected) << "adding " << name;
        plain.entries.push_back({f, expected, mask});
    };
    for (int i = 0; i < 120; ++i) add(randomName());
    // What a save does to the vector: the children sorted by name into a new vector.
    std::vector<std::unique_ptr<QuarnISONodeObject>> sorted;
    for (auto& c : root.children) sorted.push_back(std::move(c));
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return FoldCase(a->name) < FoldCase(b->name); });
    root.children = std::move(sorted);
    for (int step = 0; step < 400; ++step) {
        const int op = static_cast<int>(rng() % 10);
        if (op < 5 || plain.entries.empty()) {
            add(randomName());
        } else if (op < 8) {
            const size_t i = rng() % plain.entries.size();
            PlainFolder::Entry e = plain.entries[i];
            ASSERT_EQ(root.FindChild(FoldCase(e.node->name)), e.node) << e.node->name;
            if (e.mask) {
                const size_t dot = e.shortName.find('.');
                const char c = e.shortName[(dot == std::string::npos ? e.shortName.size() : dot) - 1];
                *e.mask &= static_cast<uint16_t>(~(1u << (c - '0')));
            }
            plain.entries.erase(plain.entries.begin() + static_cast<long>(i));
            ASSERT_EQ(root.RemoveChild(e.node), kOk) << "step " << step;
        } else {
            const size_t i = rng() % plain.entries.size();
            const std::string name = randomName();
            if (plain.Find(name) != nullptr) continue;
            std::shared_ptr<uint16_t> mask;
            const std::string expected = plain.Make(name, mask);
            PlainFolder::Entry& e = plain.entries[i];
            if (e.mask) {
                const size_t dot = e.shortName.find('.');
                const char c = e.shortName[(dot == std::string::npos ? e.shortName.size() : dot) - 1];
                *e.mask &= static_cast<uint16_t>(~(1u << (c - '0')));
            }
            e.shortName = expected;
            e.mask = mask;
            ASSERT_EQ(e.node->Rename(name), kOk);
            ASSERT_EQ(e.node->ShortName(), expected) << "step " << step << " renaming to " << name;
        }
        const std::string probe = randomName();
        ASSERT_EQ(root.FindChild(probe), plain.Find(probe)) << probe;
    }
    EXPECT_EQ(root.children.size(), plain.entries.size());
}

// ---- compact node fields ------------------------------------------------------------------

TEST(TreeScale, LoadedNodesKeepTheirRecordsAndDates) {
    test::TempDir dir;
    MakeDirectories(dir / "src/sub");
    for (int i = 0; i < 40; ++i) test::WritePatternFile(dir / ("src/sub/similar name " + std::to_string(i) + ".data"), 100, i);
    SetFileTime(dir / "src/sub/similar name 7.data", 1100000000);
    const std::string iso = dir / "a.iso";
    ASSERT_TRUE(test::MakeIso(test::IsoTool::kXorriso, dir / "src", iso, test::WithNames(true, true)));
    const std::string bytes = test::ReadImage(iso);

    QuarnISOControl control;
    ASSERT_EQ(control.OpenImage(iso), kOk);
    auto* sub = static_cast<QuarnISONodeTree*>(control.root->FindChild("SUB"));
    ASSERT_NE(sub, nullptr);
    ASSERT_EQ(sub->children.size(), 40u);
    QuarnISONodeObject* seven = sub->FindChild("similar name 7.data");
    ASSERT_NE(seven, nullptr);
    // The raw record is the record as stored in the image (found in the folder's sectors by its
    // extent), zero past its end.
    struct {
        uint64_t offset = 0;
        uint32_t extent = 0;
        uint8_t length = 0;
    } ref;
    // (The folder's dataLength is the size estimate for the next save; its record has the real one.)
    const uint32_t subBytes = ByteCursor(sub->rawRecord.data(), sub->rawRecord.size()).Both32(dr::kDataLength);
    ASSERT_GT(subBytes, 0u);
    for (uint64_t pos = uint64_t{sub->extent} * 2048; pos < uint64_t{sub->extent} * 2048 + subBytes;) {
        const auto len = static_cast<uint8_t>(bytes[pos]);
        if (len == 0) {
            pos = (pos / 2048 + 1) * 2048;
            continue;
        }
        if (test::GetLe32(bytes, pos + dr::kExtent) == seven->extent) ref = {pos, seven->extent, len};
        pos += len;
    }
    ASSERT_NE(ref.length, 0) << "record not found";
    ASSERT_EQ(seven->rawRecord.size(), ref.length);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(seven->rawRecord.data()), ref.length), bytes.substr(ref.offset, ref.length));
    EXPECT_EQ(seven->rawRecord[0], ref.length);
    EXPECT_EQ(seven->rawRecord[ref.length], 0);
    EXPECT_EQ(seven->rawRecord[RawRecord::kCapacity - 1], 0);
    EXPECT_EQ(seven->extent, ref.extent);
    EXPECT_EQ(seven->DateText(), "2004-11-09 11:33");
    EXPECT_EQ(seven->DateText().size(), 16u);
    // A copy shares the record; the original's folder going away leaves the copy intact.
    QuarnISONodeObject* copy = nullptr;
    ASSERT_EQ(control.root->CopyNode(*seven, &copy), kOk);
    ASSERT_EQ(control.root->RemoveChild(sub), kOk);
    ASSERT_EQ(copy->rawRecord.size(), ref.length);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(copy->rawRecord.data()), ref.length), bytes.substr(ref.offset, ref.length));
    std::string data(100, '\0');
    ASSERT_EQ(ReadNodeData(copy, data.data(), 0, 100), kOk);
    EXPECT_EQ(data, test::ReadFile(dir / "src/sub/similar name 7.data"));
}

// A loaded folder names its children only when a short name is first needed. Whatever comes
// first — a question, a removal, a rename, an add, a save's reordering of the children — the
// names must be those the folder would have had if every child had been named as it was loaded:
// a copy of the folder (named child by child as it is made) goes through the same steps.
TEST(TreeScale, ShortNamesOfALoadedFolderAreThoseOfNamingInLoadOrder) {
    test::TempDir dir;
    MakeDirectories(dir / "src/sub");
    for (int i = 0; i < 40; ++i) test::WritePatternFile(dir / ("src/sub/similar name " + std::to_string(i) + ".data"), 10, i);
    test::WritePatternFile(dir / "src/sub/plain.txt", 10, 99);
    const std::string iso = dir / "a.iso";
    ASSERT_TRUE(test::MakeIso(test::IsoTool::kXorriso, dir / "src", iso, test::WithNames(true, true)));

    using Step = void (*)(QuarnISONodeTree&);
    const struct {
        const char* what;
        Step step;
    } cases[] = {
        {"a question", [](QuarnISONodeTree&) {}},
        {"a removal", [](QuarnISONodeTree& f) { ASSERT_EQ(f.RemoveChild(f.children[2].get()), kOk); }},
        {"a removal of several", [](QuarnISONodeTree& f) {
             ASSERT_EQ(f.RemoveChildren({f.children[1].get(), f.children[12].get(), f.children[30].get()}), kOk);
         }},
        {"a rename", [](QuarnISONodeTree& f) { ASSERT_EQ(f.children[4]->Rename("similar name renamed.data"), kOk); }},
        {"an add", [](QuarnISONodeTree& f) {
             const std::string name = "similar name new.data";
             ASSERT_EQ(f.CreateFolder(&name), kOk);
         }},
        {"a reordering in place", [](QuarnISONodeTree& f) { std::reverse(f.children.begin(), f.children.end()); }},
        {"a reordering into a new vector (as a save sorts)", [](QuarnISONodeTree& f) {
             std::vector<std::unique_ptr<QuarnISONodeObject>> reordered;
             for (auto it = f.children.rbegin(); it != f.children.rend(); ++it) reordered.push_back(std::move(*it));
             f.children = std::move(reordered);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QuarnISOControl control;
        ASSERT_EQ(control.OpenImage(iso), kOk);
        auto* loaded = static_cast<QuarnISONodeTree*>(control.root->FindChild("sub"));
        ASSERT_NE(loaded, nullptr);
        ASSERT_EQ(loaded->children.size(), 41u);
        QuarnISONodeObject* copied = nullptr;
        ASSERT_EQ(control.root->CopyNode(*loaded, &copied), kOk);
        auto* copy = static_cast<QuarnISONodeTree*>(copied);
        c.step(*loaded);
        c.step(*copy);
        const std::string last = "similar name last.data";
        ASSERT_EQ(loaded->CreateFolder(&last), kOk);
        ASSERT_EQ(copy->CreateFolder(&last), kOk);
        ASSERT_EQ(loaded->children.size(), copy->children.size());
        for (const auto& child : loaded->children) {
            QuarnISONodeObject* twin = copy->FindChild(child->name);
            ASSERT_NE(twin, nullptr) << child->name;
            EXPECT_EQ(child->ShortName(), twin->ShortName()) << child->name;
            EXPECT_EQ(child->GroupMask() != nullptr, twin->GroupMask() != nullptr) << child->name;
            if (child->GroupMask() && twin->GroupMask()) {
                EXPECT_EQ(*child->GroupMask(), *twin->GroupMask()) << child->name;
            }
        }
    }
}

}  // namespace
}  // namespace quarn
