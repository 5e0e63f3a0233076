// What the three containers share: the factory, the descriptor scan across chunk borders,
// seeking, and hostile files (each must fail to open, in bounded time, without writing).
#include "engine/container.h"

#include <gtest/gtest.h>

#include <random>
#include <sys/stat.h>
#include <typeinfo>

#include "engine/bin_file.h"
#include "engine/cif_file.h"
#include "engine/container_fixture.h"
#include "engine/iso_file.h"
#include "support/test_util.h"

namespace quarn {
namespace {

using test::AsString;
using test::LayOut;
using test::MakeLogicalImage;

// Used only to label failure messages; the text is the implementation's type name, not a fixed
// string.
std::string Name(const QuarnFile& f) { return typeid(f).name(); }
// Compares exact dynamic types, so a derived class would not match its base here.
bool Is(const QuarnFile& f, const std::type_info& t) { return typeid(f) == t; }

// A fresh, unopened instance of each container, in the order ISO, BIN, CIF, so each check below
// runs against all three.
std::vector<std::unique_ptr<QuarnFile>> AllContainers() {
    std::vector<std::unique_ptr<QuarnFile>> v;
    v.push_back(std::make_unique<QuarnISOFile>());
    v.push_back(std::make_unique<QuarnBINFile>());
    v.push_back(std::make_unique<QuarnCIFFile>());
    return v;
}

// Each case lists a path, whether a CIF container is forced, and the container ChooseContainer
// must return. The extension is matched without regard to case. Only a trailing .iso or .bin on
// the last path part picks ISO or BIN: "dir.iso/file" and "x.iso.gz" fall to CIF, as do unknown
// and missing extensions. Forcing gives CIF even for .iso and .bin. Every returned container is
// still closed.
TEST(ContainerFactory, ExtensionChoosesTheContainer) {
    struct Case {
        const char* path;
        bool force;
        const std::type_info& type;
    };
    const Case cases[] = {
        {"a.iso", false, typeid(QuarnISOFile)},     {"/x/A.ISO", false, typeid(QuarnISOFile)},
        {"b.bin", false, typeid(QuarnBINFile)},     {"B.Bin", false, typeid(QuarnBINFile)},
        {"c.cif", false, typeid(QuarnCIFFile)},     {"d.img", false, typeid(QuarnCIFFile)},
        {"e.nrg", false, typeid(QuarnCIFFile)},     {"noext", false, typeid(QuarnCIFFile)},
        {"dir.iso/file", false, typeid(QuarnCIFFile)}, {"x.iso.gz", false, typeid(QuarnCIFFile)},
        {"a.iso", true, typeid(QuarnCIFFile)},      {"b.bin", true, typeid(QuarnCIFFile)},
    };
    for (const auto& c : cases) {
        auto container = ChooseContainer(c.path, c.force);
        ASSERT_NE(container, nullptr);
        EXPECT_TRUE(Is(*container, c.type)) << c.path << (c.force ? " (forced)" : "");
        EXPECT_FALSE(container->IsOpen());
    }
}

TEST(ContainerScan, SignatureAcrossAChunkBorderIsFound) {
    // Primary descriptor offsets around the 2048- and 2352-byte chunk borders; the terminator
    // follows one stride later. Each container must report the exact offset.
    test::TempDir dir;
    auto img = MakeLogicalImage(20);
    // Each lead puts the primary descriptor at border + d, from 8 bytes below to 8 bytes above
    // each border, e.g. 2352 * 16 - 3 = 37629. The 7-byte signature then starts before, on, or
    // after the border.
    std::vector<uint32_t> leads;
    for (uint32_t border : {2048u * 18 - 6, 2352u * 16, 2042u * 17 + 6})
        for (int d = -8; d <= 8; ++d) leads.push_back(border - 32768 + static_cast<uint32_t>(d));
    for (uint32_t lead : leads) {
        test::WriteFile(dir / "s.img", AsString(LayOut(img, 2048, 0, lead)));
        for (auto& c : AllContainers()) {
            ASSERT_TRUE(c->Open(dir / "s.img", "rb")) << Name(*c) << " lead " << lead;
            // Logical 32768 must map to the primary descriptor whatever the lead, so the 7 bytes
            // read there carry "CD001" at positions 1 to 5.
            ASSERT_TRUE(c->Seek(32768, kSeekSet));
            uint8_t head[7];
            // HeaderOffset is checked through each concrete type, because the checks here use only
            // the base interface for the other calls.
            if (auto* iso = dynamic_cast<QuarnISOFile*>(c.get())) {
                EXPECT_EQ(iso->HeaderOffset(), lead + 32768);
            }
            if (auto* bin = dynamic_cast<QuarnBINFile*>(c.get())) {
                EXPECT_EQ(bin->HeaderOffset(), lead + 32768);
            }
            if (auto* cif = dynamic_cast<QuarnCIFFile*>(c.get())) {
                EXPECT_EQ(cif->HeaderOffset(), lead + 32768);
            }
            ASSERT_EQ(c->Read(head, 7), 7);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(head + 1), 5), "CD001");
        }
    }
}

// The first descriptor's type byte is 2 instead of 1. No container may accept it, in either the
// plain layout or the 2352-byte layout with data at 16.
TEST(ContainerScan, SupplementaryBeforePrimaryFailsEverywhere) {
    test::TempDir dir;
    for (auto layout : {LayOut(MakeLogicalImage(20, 2), 2048, 0), LayOut(MakeLogicalImage(20, 2), 2352, 16)}) {
        test::WriteFile(dir / "s.img", AsString(layout));
        for (auto& c : AllContainers()) EXPECT_FALSE(c->Open(dir / "s.img", "rb")) << Name(*c);
    }
}

TEST(ContainerSeek, OriginsAndLimits) {
    test::TempDir dir;
    test::WriteFile(dir / "a.img", AsString(MakeLogicalImage(20)));
    for (auto& c : AllContainers()) {
        const std::string name = Name(*c);
        // A closed container refuses Seek and reports -1 as its size. A zero-byte Read with a null
        // buffer returns 0 rather than failing.
        EXPECT_FALSE(c->Seek(0, kSeekSet)) << name << ": seek before open";
        EXPECT_EQ(c->LogicalSize(), -1) << name << ": size before open";
        EXPECT_EQ(c->Read(nullptr, 0), 0);
        ASSERT_TRUE(c->Open(dir / "a.img", "rb")) << name;
        ASSERT_TRUE(c->Seek(40000, kSeekSet));
        // Origin 3 is none of the set, current or end origins. Moving 40001 back from 40000 would
        // land before 0.
        EXPECT_FALSE(c->Seek(5, 3)) << name;
        EXPECT_FALSE(c->Seek(-40001, kSeekCur)) << name;
        EXPECT_EQ(c->Tell(), 40000) << name << ": refused seeks change nothing";
        // A relative seek from 40000 lands on 37952.
        ASSERT_TRUE(c->Seek(-2048, kSeekCur));
        EXPECT_EQ(c->Tell(), 40000 - 2048);
        // The logical size is asked without moving, and is where a seek to the end leads.
        const int64_t logicalSize = c->LogicalSize();
        EXPECT_EQ(c->Tell(), 40000 - 2048) << name;
        ASSERT_TRUE(c->Seek(0, kSeekEnd));
        // A BIN container reads this plain file with the raw stride: fewer, wider sectors.
        EXPECT_EQ(c->Tell(), Is(*c, typeid(QuarnBINFile)) ? 32768 + 3 * 2048 : 20 * 2048) << name;
        EXPECT_EQ(c->Tell(), logicalSize) << name;
        // Seeking past the end is accepted. Only the Read there reports 0 bytes.
        ASSERT_TRUE(c->Seek(1 << 20, kSeekEnd));  // beyond the end: reads nothing
        uint8_t b[16];
        EXPECT_EQ(c->Read(b, 16), 0) << name;
        EXPECT_TRUE(c->Close());
        // Close succeeds and leaves the container closed, so the same instance could be opened
        // again.
        EXPECT_FALSE(c->IsOpen());
    }
}

// Hostile and unusable files: every container refuses them, in bounded time, and leaves them
// unchanged (opened read-write, so that a write would show).
TEST(ContainerBadInput, EveryContainerRefusesFilesWithoutAnImage) {
    test::TempDir dir;
    // A fixed seed keeps the random file identical from run to run.
    std::mt19937 rng(42);
    std::string random(3 << 20, '\0');
    for (auto& ch : random) ch = static_cast<char>(rng());
    // Over 5 MiB of back-to-back signatures, each followed by another "CD001" rather than a
    // version byte of 1.
    std::string cd001;
    while (cd001.size() < (5u << 20)) cd001 += "CD001";
    std::string almost(100000, 'x');  // signatures with a wrong version byte
    // Every 2048 bytes a type-1 signature whose version byte is 2, where the fixture writes 1.
    for (size_t i = 0; i + 7 < almost.size(); i += 2048) almost.replace(i, 7, std::string("\x01" "CD001\x02", 7));
    struct Case {
        const char* name;
        std::string content;
    };
    // The last case ends with a type byte and four of the five signature letters, so a scan must
    // stop at the end of the file.
    const Case cases[] = {{"empty", ""},
                          {"short", std::string(20000, '\0')},
                          {"short random", random.substr(0, 30000)},
                          {"random", random},
                          {"all CD001", cd001},
                          {"wrong version", almost},
                          {"signature cut by the end", std::string(40000, 'z') + "\x01" "CD00"}};
    for (const auto& k : cases) {
        test::WriteFile(dir / "bad.img", k.content);
        for (auto& c : AllContainers()) {
            // Both modes must be refused; the read-write one shows that a failed Open writes
            // nothing.
            for (const char* mode : {"rb", "rb+"})
                EXPECT_FALSE(c->Open(dir / "bad.img", mode)) << k.name << " " << Name(*c);
            EXPECT_FALSE(c->IsOpen());
        }
        // The bytes on disk must be unchanged after all three containers tried both modes.
        EXPECT_EQ(test::ReadFile(dir / "bad.img"), k.content) << k.name;
    }
}

// Each path is a folder, a missing file, a FIFO with no writer, an endless device or an unreadable
// file. A POSIX open of a FIFO for reading without a writer can block, so the test also shows that
// Open returns.
TEST(ContainerBadInput, FoldersDevicesAndMissingFilesDoNotOpen) {
    test::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // /proc/self/mem opens but cannot be read at offset 0: an unreadable file, even for root.
    for (std::string path : {dir.path(), dir / "missing.iso", dir / "fifo", std::string("/dev/zero"),
                             std::string("/proc/self/mem")})
        for (auto& c : AllContainers()) EXPECT_FALSE(c->Open(path, "rb")) << path << " " << Name(*c);
}

TEST(ContainerBadInput, OpeningWithTruncatingModeIsRefusedAndKeepsTheImage) {
    test::TempDir dir;
    const std::string img = AsString(MakeLogicalImage(20));
    test::WriteFile(dir / "a.img", img);
    for (auto& c : AllContainers()) {
        // "wb" would truncate, so it must be refused before the file is touched. A bare "r" is
        // refused too, while "a+" is accepted.
        EXPECT_FALSE(c->Open(dir / "a.img", "wb")) << Name(*c);
        EXPECT_FALSE(c->Open(dir / "a.img", "r")) << Name(*c);
        EXPECT_TRUE(c->Open(dir / "a.img", "a+")) << Name(*c);
        EXPECT_TRUE(c->Close());
    }
    // Even the refused "wb" left every byte of the image in place.
    EXPECT_EQ(test::ReadFile(dir / "a.img"), img);
}

TEST(ContainerBadInput, CreateInAMissingFolderFails) {
    test::TempDir dir;
    for (auto& c : AllContainers()) {
        // A failed Create leaves the container closed, and Close on a never-opened container still
        // reports success.
        EXPECT_FALSE(c->Create(dir / "no/such/folder/x.iso")) << Name(*c);
        EXPECT_FALSE(c->IsOpen());
        EXPECT_TRUE(c->Close());
    }
}

}  // namespace
}  // namespace quarn
