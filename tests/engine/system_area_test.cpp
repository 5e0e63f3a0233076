// A save as a new file carries the source's system area: hybrid MBRs and GPTs made by xorriso
// and Debian's own bootable images are loaded, given a folder, saved as a new file, and the new
// file's partition tables are checked against its new layout (by hand, with sfdisk and sgdisk)
// and booted in QEMU as a CD and as a disk, with BIOS and UEFI. The planner's refusals are
// checked on small system areas made here.
#include "engine/eltorito.h"
#include "engine/iso_control.h"
#include "engine/iso_node.h"
#include "engine/system_area.h"
#include "support/qemu_guest.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <sys/stat.h>

namespace quarn {
namespace {

using test::TempDir;
using namespace std::chrono_literals;

constexpr const char* kSay = "QUARN-HYBRID-ISOLINUX";
constexpr const char* kUefiSay = "QUARN-HYBRID-UEFI";

uint32_t Le32(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}
uint64_t Le64(const std::string& b, size_t at) { return Le32(b, at) | uint64_t(Le32(b, at + 4)) << 32; }
uint32_t VolumeSize(const std::string& image) { return Le32(image, 16 * 2048 + 80); }
// Load sectors of the catalog's bootable entries, in catalog order.
std::vector<uint32_t> BootLoads(const std::string& image) {
    std::vector<uint32_t> loads;
    const size_t catalog = size_t(Le32(image, 17 * 2048 + 71)) * 2048;
    for (size_t at = catalog + 32; at < catalog + 2048; at += 32)
        if (uint8_t(image[at]) == 0x88) loads.push_back(Le32(image, at + 8));
    return loads;
}

struct Partition {
    std::string where;   // "MBR 1", "GPT 2"
    uint64_t start = 0;  // 512-byte blocks
    uint64_t end = 0;    // exclusive
};
// Non-empty MBR entries (not the protective one) and GPT entries.
std::vector<Partition> Partitions(const std::string& image) {
    std::vector<Partition> out;
    for (int i = 0; i < 4; ++i) {
        const size_t e = 446 + size_t(i) * 16;
        const uint32_t count = Le32(image, e + 12);
        if (count != 0 && uint8_t(image[e + 4]) != 0xEE)
            out.push_back({"MBR " + std::to_string(i + 1), Le32(image, e + 8), uint64_t(Le32(image, e + 8)) + count});
    }
    if (image.compare(512, 8, "EFI PART") == 0) {
        const uint64_t entries = Le64(image, 512 + 72);
        const uint32_t n = Le32(image, 512 + 80), size = Le32(image, 512 + 84);
        for (uint32_t i = 0; i < n; ++i) {
            const size_t e = size_t(entries) * 512 + size_t(i) * size;
            if (image.compare(e, 16, std::string(16, '\0')) != 0)
                out.push_back({"GPT " + std::to_string(i + 1), Le64(image, e + 32), Le64(image, e + 40) + 1});
        }
    }
    return out;
}

// sgdisk -v's verdict: "No problems found" or "Identified N problems!".
std::string ProblemCount(const std::string& output) {
    if (output.find("No problems found") != std::string::npos) return "0";
    const size_t at = output.find("Identified ");
    return at == std::string::npos ? "?" : output.substr(at + 11, output.find(' ', at + 11) - at - 11);
}

class HybridFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Sh("mkdir -p tree/isolinux tree/EFI added/sub && cp /usr/lib/ISOLINUX/isolinux.bin "
                       "/usr/lib/syslinux/modules/bios/ldlinux.c32 tree/isolinux/"));
        test::WriteFile(dir / "tree/isolinux/isolinux.cfg", std::string("SAY ") + kSay + "\nPROMPT 1\nTIMEOUT 0\n");
        // An EFI system partition whose startup script the firmware's shell runs.
        test::WriteFile(dir / "startup.nsh", std::string("echo ") + kUefiSay + "\r\n");
        ASSERT_TRUE(Sh("mkfs.fat -C efi.img 1440 >/dev/null && mcopy -i efi.img startup.nsh ::/ && cp efi.img tree/EFI/"));
        test::WriteFile(dir / "added/preseed.cfg", "d-i debian-installer/locale string en_US\n");
        test::WritePatternFile(dir / "added/sub/driver.bin", 700000, 7);
    }
    ::testing::AssertionResult Sh(const std::string& command) {
        test::RunResult r = test::Shell("cd '" + dir.path() + "' && " + command);
        if (r.exitCode == 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << command << "\n" << r.output;
    }
    // Loads `source`, adds the folder "added" and saves as `target`.
    void SaveWithFolder(const std::string& source, const std::string& target, std::vector<std::string>* unaccounted) {
        QuarnISOControl c;
        ASSERT_EQ(c.OpenImage(source), kOk);
        ASSERT_EQ(c.root->AddPath(dir / "added"), kOk);
        ASSERT_EQ(c.SaveImageAs(target, nullptr, nullptr), kOk);
        *unaccounted = c.systemAreaUnaccounted;
    }
    TempDir dir;
};

struct Shown {
    bool asDisk;
    bool uefi;
    const char* text;  // on the text screen (BIOS) or the serial console (UEFI)
    bool stick = false;  // written with dd onto the start of a larger (64 MiB) disk first
};

// Boots `image` and waits for `shown.text`.
::testing::AssertionResult Boots(const std::string& image, const Shown& shown, std::chrono::seconds timeout = 90s) {
    test::QemuOptions options;
    options.memoryMb = 256;
    if (shown.uefi) options.uefiFirmware = test::OvmfFirmware();
    if (shown.asDisk) {
        // A copy, as written to a stick; the image itself stays as it is.
        options.extraArgs = {"-snapshot"};
        options.hardDisk = image;
        options.bootOrder = "c";
    } else {
        options.cdrom = image;
    }
    TempDir stickDir;
    if (shown.stick) {
        options.hardDisk = stickDir / "stick.img";
        const test::RunResult dd = test::Shell("truncate -s 64M '" + options.hardDisk + "' && dd if='" + image + "' of='" +
                                               options.hardDisk + "' conv=notrunc status=none");
        if (dd.exitCode != 0) return ::testing::AssertionFailure() << dd.output;
    }
    test::QemuGuest guest(options);
    if (!guest.Running()) return ::testing::AssertionFailure() << guest.Error();
    const bool seen = shown.uefi ? guest.WaitForSerial(shown.text, timeout) : guest.WaitForScreen(shown.text, timeout);
    if (seen) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << (shown.asDisk ? "disk" : "CD") << (shown.uefi ? " UEFI" : " BIOS")
                                         << ": no \"" << shown.text << "\"\n"
                                         << (shown.uefi ? guest.Serial().substr(0, 4000) : guest.Screen());
}

struct Kind {
    const char* name;
    const char* command;  // makes src.iso in the test folder ("" for a Debian image)
    const char* debian;   // path of a Debian image
    bool gpt;
    std::vector<Shown> boots;  // checked on the new file (the representative set)
};

const Kind kKinds[] = {
    {"isohybrid MBR (isohdpfx.bin)",
     "xorriso -as mkisofs -quiet -o src.iso -R -isohybrid-mbr /usr/lib/ISOLINUX/isohdpfx.bin -c isolinux/boot.cat "
     "-b isolinux/isolinux.bin -no-emul-boot -boot-load-size 4 -boot-info-table tree",
     nullptr, false, {}},
    {"isohybrid GPT with an EFI boot image",
     "xorriso -as mkisofs -quiet -o src.iso -R -J -isohybrid-mbr /usr/lib/ISOLINUX/isohdpfx.bin -c isolinux/boot.cat "
     "-b isolinux/isolinux.bin -no-emul-boot -boot-load-size 4 -boot-info-table -eltorito-alt-boot -e EFI/efi.img "
     "-no-emul-boot -isohybrid-gpt-basdat tree",
     nullptr, true, {{false, false, kSay}, {true, false, kSay}, {true, true, kUefiSay, true}}},
    {"isohybrid MBR with an appended EFI partition",
     "xorriso -as mkisofs -quiet -o src.iso -R -isohybrid-mbr /usr/lib/ISOLINUX/isohdpfx.bin -c isolinux/boot.cat "
     "-b isolinux/isolinux.bin -no-emul-boot -boot-load-size 4 -boot-info-table -append_partition 2 0xef efi.img tree",
     nullptr, false, {}},
    {"EFI boot image in an appended partition",
     "xorriso -as mkisofs -quiet -o src.iso -R -append_partition 2 0xef efi.img "
     "-e --interval:appended_partition_2:all:: -no-emul-boot tree",
     nullptr, false, {}},
    {"Debian ipxe.iso", "", "/usr/lib/ipxe/ipxe.iso", false, {}},
    // GRUB's cdboot reads ahead of its image and its core follows the block address at byte
    // 2548 of the image on a disk boot: both broke once the image moved to the end of a new file.
    {"Debian grub-rescue-cdrom.iso", "", "/usr/lib/grub-rescue/grub-rescue-cdrom.iso", false,
     {{false, false, "GNU GRUB"}, {true, false, "GNU GRUB"}}},
    {"Debian memtest86+x64.iso", "", "/usr/lib/memtest86+/memtest86+x64.iso", false, {}},
};

// Every partition of the source is found again in the new file: the ISO partition covers the
// new volume, the others hold the same bytes as before; sfdisk reads the table, sgdisk finds
// no fault in a GPT, the boot code's address names the moved default boot image, the new
// volume has the added folder, and the representative images boot.
TEST_F(HybridFixture, SaveAsCarriesTheHybridBootEquipment) {
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        std::string source = dir / "src.iso";
        std::remove(source.c_str());
        if (k.debian != nullptr) {
            struct stat st {};
            if (::stat(k.debian, &st) != 0) {
                ADD_FAILURE() << k.debian << " is missing (scripts/packages.txt installs it)";
                continue;
            }
            source = k.debian;
        } else {
            ASSERT_TRUE(Sh(std::string(k.command) + " 2>/dev/null"));
        }
        const std::string target = dir / "new.iso";
        std::vector<std::string> unaccounted;
        SaveWithFolder(source, target, &unaccounted);
        EXPECT_TRUE(unaccounted.empty()) << unaccounted.front();
        const std::string before = test::ReadFile(source);
        const std::string after = test::ReadFile(target);
        ASSERT_GT(after.size(), 32768u);
        EXPECT_EQ(after.size() % 2048, 0u);
        EXPECT_GE(after.size(), size_t(VolumeSize(after)) * 2048);
        EXPECT_TRUE(after.compare(0, 432, before, 0, 432) == 0) << "boot code changed";
        EXPECT_TRUE(after.compare(440, 6, before, 440, 6) == 0) << "disk signature changed";

        // Partitions, pairwise.
        const std::vector<Partition> was = Partitions(before), now = Partitions(after);
        ASSERT_EQ(was.size(), now.size());
        ASSERT_FALSE(now.empty());
        const uint64_t volumeEnd = uint64_t(VolumeSize(after)) * 4;
        for (size_t i = 0; i < now.size(); ++i) {
            SCOPED_TRACE(now[i].where);
            EXPECT_LE(now[i].end * 512, after.size());
            if (was[i].start <= 64 && was[i].end > 64) {
                EXPECT_EQ(now[i].start, was[i].start);
                EXPECT_GE(now[i].end, volumeEnd);
            } else {
                EXPECT_EQ(now[i].end - now[i].start, was[i].end - was[i].start);
                const size_t n = size_t(was[i].end - was[i].start) * 512;
                EXPECT_TRUE(after.compare(now[i].start * 512, n, before, was[i].start * 512, n) == 0) << "other bytes";
            }
        }
        // The boot images' new places, and the hybrid boot code's address of the default one.
        const std::vector<uint32_t> oldLoads = BootLoads(before), newLoads = BootLoads(after);
        ASSERT_EQ(oldLoads.size(), newLoads.size());
        const uint64_t oldAddress = Le64(before, 0x1B0);
        if (oldAddress != 0) {
            EXPECT_EQ(Le64(after, 0x1B0), oldAddress - uint64_t(oldLoads[0]) * 4 + uint64_t(newLoads[0]) * 4);
        }

        const test::RunResult sfdisk = test::Run({"sfdisk", "-d", target});
        EXPECT_EQ(sfdisk.exitCode, 0) << sfdisk.output;
        EXPECT_NE(sfdisk.output.find("label:"), std::string::npos) << sfdisk.output;
        if (k.gpt) {
            // The same findings as on the source (xorriso's hybrid MBR overlaps by design), and
            // nothing about the headers, their CRCs or the backup.
            const test::RunResult was = test::Run({"sgdisk", "-v", source}), now = test::Run({"sgdisk", "-v", target});
            EXPECT_EQ(ProblemCount(now.output), ProblemCount(was.output)) << now.output;
            for (const char* word : {"CRC", "backup", "Backup", "secondary", "header"})
                EXPECT_EQ(now.output.find(word), std::string::npos) << now.output;
        }
        const std::string out = dir / "extracted.bin";
        std::remove(out.c_str());
        const test::RunResult x = test::Run({"xorriso", "-osirrox", "on", "-indev", target, "-extract", "/added/sub/driver.bin", out});
        EXPECT_EQ(x.exitCode, 0) << x.output;
        EXPECT_TRUE(test::ReadFile(out) == test::ReadFile(dir / "added/sub/driver.bin"));
        for (const Shown& shown : k.boots) {
            if (shown.uefi && test::OvmfFirmware().empty()) {
                ADD_FAILURE() << "OVMF is missing (scripts/packages.txt installs ovmf)";
                continue;
            }
            EXPECT_TRUE(Boots(target, shown));
        }
    }
}

// The full matrix of Debian's images, saved with an added folder, booted as a CD and as a disk,
// BIOS and (where the source had it) UEFI: several minutes under emulation, so it is run by
// scripts/hybrid-boot-matrix.sh, not by the test command. UEFI: the firmware's boot manager
// starts the image's EFI loader from the CD or from a partition of the disk (its serial log).
TEST_F(HybridFixture, DISABLED_DebianMatrixBoots) {
    struct Case {
        const char* path;
        std::vector<Shown> boots;
    };
    const Case cases[] = {
        {"/usr/lib/ipxe/ipxe.iso",
         {{false, false, "iPXE initialising devices"}, {true, false, "iPXE initialising devices"}, {false, true, "iPXE"}}},
        {"/usr/lib/grub-rescue/grub-rescue-cdrom.iso", {{false, false, "GNU GRUB"}, {true, false, "GNU GRUB"}}},
        {"/usr/lib/memtest86+/memtest86+x64.iso",
         {{false, false, "CLK/Temp"}, {true, false, "CLK/Temp"}, {false, true, "BdsDxe: starting Boot"},
          {true, true, "BdsDxe: starting Boot"}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.path);
        const std::string target = dir / "new.iso";
        std::vector<std::string> unaccounted;
        SaveWithFolder(k.path, target, &unaccounted);
        EXPECT_TRUE(unaccounted.empty());
        for (const Shown& shown : k.boots) {
            SCOPED_TRACE(std::string(shown.asDisk ? "disk" : "CD") + (shown.uefi ? " UEFI" : " BIOS"));
            for (const std::string& image : {std::string(k.path), target}) {
                const ::testing::AssertionResult ok = Boots(image, shown, 120s);
                std::printf("%-45s %-5s %-4s %-6s %s\n", k.path, shown.asDisk ? "disk" : "CD", shown.uefi ? "UEFI" : "BIOS",
                            image == target ? "saved" : "source", ok ? "boots" : "FAILS");
                std::fflush(stdout);
                EXPECT_TRUE(ok);
            }
        }
    }
}

// A source without a system area gives a new file whose system area is zero.
TEST_F(HybridFixture, NoSystemAreaStaysZero) {
    ASSERT_TRUE(Sh("xorriso -as mkisofs -quiet -o src.iso -R -b isolinux/isolinux.bin -no-emul-boot -boot-load-size 4 "
                   "-boot-info-table tree 2>/dev/null"));
    std::vector<std::string> unaccounted;
    SaveWithFolder(dir / "src.iso", dir / "new.iso", &unaccounted);
    EXPECT_TRUE(unaccounted.empty());
    const std::string after = test::ReadFile(dir / "new.iso");
    EXPECT_EQ(after.compare(0, 32768, std::string(32768, '\0')), 0);
    EXPECT_EQ(after.size(), size_t(VolumeSize(after)) * 2048);
}

// A chosen boot file replaces the image the EFI partition and the boot code pointed at: the
// fields are kept and named, and the save still succeeds.
TEST_F(HybridFixture, ReplacedBootImageIsReported) {
    ASSERT_TRUE(Sh(std::string(kKinds[1].command) + " 2>/dev/null"));
    ASSERT_TRUE(Sh("mkfs.fat -C floppy.img 1440 >/dev/null"));
    QuarnISOControl c;
    ASSERT_EQ(c.OpenImage(dir / "src.iso"), kOk);
    ASSERT_EQ(c.SetBootImage(dir / "floppy.img"), kOk);
    ASSERT_EQ(c.SaveImageAs(dir / "new.iso", nullptr, nullptr), kOk);
    std::string all;
    for (const std::string& u : c.systemAreaUnaccounted) all += u + "\n";
    EXPECT_NE(all.find("boot code address"), std::string::npos) << all;
    EXPECT_NE(all.find("MBR partition 2 points at a boot image the save replaces"), std::string::npos) << all;
    EXPECT_NE(all.find("GPT partition 2"), std::string::npos) << all;
    const std::string before = test::ReadFile(dir / "src.iso"), after = test::ReadFile(dir / "new.iso");
    EXPECT_EQ(Le64(after, 0x1B0), Le64(before, 0x1B0)) << "kept as it was";
    EXPECT_EQ(Le32(after, 446 + 16 + 8), Le32(before, 446 + 16 + 8));
}

// ---- the planner on small system areas ---------------------------------------------------

struct AreaBuilder {
    std::string area = std::string(32768, '\0');
    AreaBuilder() { area[510] = char(0x55), area[511] = char(0xAA); }
    void Put32(size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) area[at + i] = char(v >> (8 * i)); }
    void Put64(size_t at, uint64_t v) { Put32(at, uint32_t(v)), Put32(at + 4, uint32_t(v >> 32)); }
    void Mbr(int i, uint8_t type, uint32_t start, uint32_t count) {
        area[446 + i * 16 + 4] = char(type);
        Put32(446 + i * 16 + 8, start);
        Put32(446 + i * 16 + 12, count);
    }
    const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(area.data()); }
};

SystemAreaInput Input(const AreaBuilder& a) {
    SystemAreaInput in;
    in.area = a.data();
    in.oldFileBlocks = 4000;
    in.oldVolumeSectors = 1000;
    in.newVolumeSectors = 1500;
    in.bootImages = {BootImagePlace{100, 700, 8192, false}, BootImagePlace{200, 800, 1474560, false}};
    return in;
}

TEST(SystemAreaPlan, FieldsItCannotAccountForAreKeptAndNamed) {
    struct Case {
        const char* name;
        std::function<void(AreaBuilder&, SystemAreaInput&)> make;
        const char* named;  // in the unaccounted list ("" none)
    };
    const Case cases[] = {
        {"partition inside the volume, not a boot image", [](AreaBuilder& a, SystemAreaInput&) { a.Mbr(1, 0x83, 2000, 40); },
         "MBR partition 2 starts at block 2000"},
        {"volume at an offset (-partition_offset 16)", [](AreaBuilder& a, SystemAreaInput&) { a.Mbr(0, 0x17, 64, 3936); },
         "MBR partition 1 holds the volume from block 64"},
        {"ISO partition ending inside the volume", [](AreaBuilder& a, SystemAreaInput&) { a.Mbr(0, 0x17, 0, 3000); },
         "MBR partition 1 ends inside the old layout"},
        {"EFI partition reaching past its boot image", [](AreaBuilder& a, SystemAreaInput&) { a.Mbr(1, 0xEF, 800, 4000); },
         "MBR partition 2 reaches past its boot image"},
        {"unknown boot code address", [](AreaBuilder& a, SystemAreaInput&) { a.Put64(0x1B0, 12345); },
         "boot code address 0x3039 at 0x1B0"},
        {"boot code address of a replaced image",
         [](AreaBuilder& a, SystemAreaInput& in) { a.Put64(0x1B0, 404); in.bootImages[0].replaced = true; },
         "boot code address 0x194"},
        {"Apple partition map", [](AreaBuilder& a, SystemAreaInput&) { a.area[2048] = 'P', a.area[2049] = 'M'; },
         "Apple partition map"},
        {"no MBR signature, something else", [](AreaBuilder& a, SystemAreaInput&) { a.area[510] = a.area[511] = 0, a.area[7] = 1; },
         "system area without an MBR"},
        {"every field accounted for",
         [](AreaBuilder& a, SystemAreaInput&) { a.Mbr(0, 0x17, 0, 4000); a.Mbr(1, 0xEF, 800, 2880); a.Put64(0x1B0, 404); }, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        AreaBuilder a;
        SystemAreaInput in = Input(a);
        k.make(a, in);
        in.area = a.data();
        SystemAreaPlan plan;
        ASSERT_TRUE(PlanSystemArea(in, plan));
        std::string all;
        for (const std::string& u : plan.unaccounted) all += u + "\n";
        if (*k.named == 0) {
            EXPECT_TRUE(all.empty()) << all;
            EXPECT_EQ(Le64(std::string(plan.area.begin(), plan.area.end()), 0x1B0), 2804u);  // 700 x 4 + 4
            continue;
        }
        EXPECT_NE(all.find(k.named), std::string::npos) << all;
        // Whatever it could not account for stays as it was.
        for (int i = 0; i < 4; ++i) {
            const size_t e = 446 + size_t(i) * 16;
            if (all.find("MBR partition " + std::to_string(i + 1)) != std::string::npos) {
                EXPECT_TRUE(std::memcmp(plan.area.data() + e, a.data() + e, 16) == 0);
            }
        }
        if (all.find("boot code address") != std::string::npos) {
            EXPECT_TRUE(std::memcmp(plan.area.data() + 0x1B0, a.data() + 0x1B0, 8) == 0);
        }
    }
    // An all-zero area: nothing to carry.
    AreaBuilder zero;
    zero.area.assign(32768, '\0');
    SystemAreaPlan plan;
    EXPECT_FALSE(PlanSystemArea(Input(zero), plan));
}

// Resizing: CHS in the source's geometry, a protective entry over the new disk, an appended
// partition after the new volume with the 1 MiB padding of an isohybrid file, GPT CRCs and the
// backup at the new end.
TEST(SystemAreaPlan, LayoutFieldsFollowTheNewFile) {
    AreaBuilder a;
    // isohybrid geometry 64 heads x 32 sectors: 0..4095 written as CHS; the ISO partition ends
    // at the volume's end.
    a.Mbr(0, 0x17, 0, 4096);
    a.area[446 + 1] = 0, a.area[446 + 2] = 1, a.area[446 + 3] = 0;
    a.area[446 + 5] = 63, a.area[446 + 6] = 32, a.area[446 + 7] = 1;
    a.Mbr(1, 0xEF, 4096, 100);  // appended after the old volume (1024 sectors)
    SystemAreaInput in = Input(a);
    in.oldFileBlocks = 4096 + 100 + 2048 - 100;  // padded to 1 MiB
    in.oldVolumeSectors = 1024;
    in.newVolumeSectors = 1500;
    SystemAreaPlan plan;
    ASSERT_TRUE(PlanSystemArea(in, plan));
    EXPECT_TRUE(plan.unaccounted.empty());
    const std::string area(plan.area.begin(), plan.area.end());
    EXPECT_EQ(plan.copies, (std::vector<SectorCopy>{{1024, 25, 1500}}));
    EXPECT_EQ(plan.fileBlocks, 6144u);  // 6100 blocks of data, padded to 1 MiB
    EXPECT_EQ(Le32(area, 446 + 8), 0u);
    EXPECT_EQ(Le32(area, 446 + 12), 6000u);   // up to the volume end, as before
    EXPECT_EQ(Le32(area, 462 + 8), 6000u);
    EXPECT_EQ(Le32(area, 462 + 12), 100u);
    // End CHS of block 5999: cylinder 2, head 59, sector 16.
    EXPECT_EQ(uint8_t(area[446 + 5]), 59);
    EXPECT_EQ(uint8_t(area[446 + 6]), 16);
    EXPECT_EQ(uint8_t(area[446 + 7]), 2);
    // A truncated source: the copy stops at its last whole sector.
    in.oldFileBlocks = 4150;
    ASSERT_TRUE(PlanSystemArea(in, plan));
    EXPECT_EQ(plan.copies, (std::vector<SectorCopy>{{1024, 13, 1500}}));

    // A GPT: protective MBR, 128 entries at block 2, the ISO partition and an EFI image.
    AreaBuilder g;
    g.Mbr(0, 0xEE, 1, 3999);
    std::memcpy(g.area.data() + 512, "EFI PART", 8);
    g.Put32(512 + 12, 92);
    g.Put64(512 + 24, 1);
    g.Put64(512 + 32, 3999);
    g.Put64(512 + 40, 34);
    g.Put64(512 + 48, 3966);
    g.Put64(512 + 72, 2);
    g.Put32(512 + 80, 128);
    g.Put32(512 + 84, 128);
    auto entry = [&](int i, uint64_t first, uint64_t last) {
        g.area[1024 + i * 128] = 1;
        g.Put64(1024 + i * 128 + 32, first);
        g.Put64(1024 + i * 128 + 40, last);
    };
    entry(0, 0, 3966);
    entry(1, 800, 800 + 2879);
    SystemAreaInput gin = Input(g);
    gin.oldFileBlocks = 4000;
    gin.oldVolumeSectors = 1000;
    ASSERT_TRUE(PlanSystemArea(gin, plan));
    EXPECT_TRUE(plan.unaccounted.empty());
    const std::string ga(plan.area.begin(), plan.area.end());
    EXPECT_EQ(plan.fileBlocks, 6000u + 36);  // volume, 33 blocks of backup, whole sectors
    EXPECT_EQ(Le32(ga, 446 + 12), 6035u);
    EXPECT_EQ(Le64(ga, 512 + 32), 6035u);
    EXPECT_EQ(Le64(ga, 512 + 48), 6002u);
    EXPECT_EQ(Le64(ga, 1024 + 40), 6002u);       // the ISO partition up to the last usable block
    EXPECT_EQ(Le64(ga, 1024 + 128 + 32), 3200u);  // the EFI image at its new sector 800
    EXPECT_EQ(Le32(ga, 512 + 88), Crc32(plan.area.data() + 1024, 128 * 128));
    std::string header = ga.substr(512, 92);
    header.replace(16, 4, 4, '\0');
    EXPECT_EQ(Le32(ga, 512 + 16), Crc32(reinterpret_cast<const uint8_t*>(header.data()), 92));
    const std::string backup(plan.backupGpt.begin(), plan.backupGpt.end());
    ASSERT_EQ(backup.size(), 33u * 512);
    EXPECT_EQ(plan.backupGptBlock, 6003u);
    EXPECT_EQ(backup.compare(0, 128 * 128, ga, 1024, 128 * 128), 0);
    EXPECT_EQ(Le64(backup, 32 * 512 + 24), 6035u);
    EXPECT_EQ(Le64(backup, 32 * 512 + 32), 1u);
    EXPECT_EQ(Le64(backup, 32 * 512 + 72), 6003u);
    // CRC-32 check value.
    EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>("123456789"), 9), 0xCBF43926u);
}

}  // namespace
}  // namespace quarn
