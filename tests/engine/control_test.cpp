// The image control: status texts, the size estimate, new images and the boot-file fields.
#include "engine/iso_control.h"
#include "engine/iso_node.h"
#include "engine/status.h"
#include "platform/time_util.h"
#include "support/iso_images.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

using namespace quarn;
using namespace quarn::test;

namespace {

// Codes without their own text map to "Unknown Error", both in the small range and for 0x40002.
TEST(Control, StatusMessages) {
    struct Case { Status code; const char* text; };
    const Case cases[] = {
        {0, "ISO action is succeed"},
        {2, "Can't find the file or file isn't CD image file!"},
        {4, "The ISO file size must be large 32K"},
        {6, "Missing primary volumn in the ISO file"},
        {16, "No enough space to add file or directory!"},
        {18, "Unknown Error"},
        {19, "Unknown Error"},
        {21, "Unknown Error"},
        {25, "Unknown Error"},
        {31, "Can't write CD image file!"},
        {0x40002, "Unknown Error"},
    };
    for (const auto& c : cases) EXPECT_EQ(StatusMessage(c.code), c.text) << c.code;
}

TEST(Control, ReserveBytesRoundsUpAndRefusesPastCapacity) {
    QuarnISOControl c;
    struct Case { uint64_t bytes; uint32_t sectors; };
    // Bytes round up to whole 2048-byte sectors: 2049 needs 2, and 0 needs none. Passing true
    // gives the same count back and restores nextFreeSector.
    for (Case k : {Case{1, 1}, Case{2048, 1}, Case{2049, 2}, Case{0, 0}}) {
        uint32_t before = c.nextFreeSector;
        ASSERT_EQ(c.ReserveBytes(k.bytes), kOk);
        EXPECT_EQ(c.nextFreeSector - before, k.sectors) << k.bytes;
        ASSERT_EQ(c.ReserveBytes(k.bytes, true), kOk);
        EXPECT_EQ(c.nextFreeSector, before);
    }
    uint32_t before = c.nextFreeSector;
    EXPECT_EQ(c.ReserveSectors(QuarnISOMemMgr::kDefaultCapacity), kNoSpace);
    EXPECT_EQ(c.nextFreeSector, before) << "a refusal changes nothing";
    // 1 << 40 bytes is 2^29 sectors, also past the capacity.
    EXPECT_EQ(c.ReserveBytes(1ull << 40), kNoSpace);
    EXPECT_EQ(c.nextFreeSector, before);
}

TEST(Control, NewImageIsNamedAfterTheUtcTime) {
    QuarnISOControl c;
    int64_t before = NowUnix();
    ASSERT_EQ(c.NewImage(), kOk);
    int64_t after = NowUnix();
    EXPECT_TRUE(c.IsOpen());
    EXPECT_TRUE(c.IsNewImage());
    EXPECT_EQ(c.modified, 0);
    EXPECT_EQ(c.jolietPresent, 1);
    EXPECT_EQ(c.jolietVolume, 1u);
    bool matched = false;
    // The minute may change between the two clock reads, so the label may match either of them.
    for (int64_t t : {before, after}) {
        CalendarTime ct = ToCalendar(t);
        char label[32];
        std::snprintf(label, sizeof label, "%d%02d%02d_%02d%02d", ct.year, ct.month, ct.day, ct.hour, ct.minute);
        matched = matched || (c.volumeLabel == label && c.root->name == label);
    }
    EXPECT_TRUE(matched) << c.volumeLabel;
    // Default identifier texts of a new image.
    EXPECT_EQ(c.primaryIds.publisher.substr(0, 28), std::string("QuarnISO v4.0 from QuarnISO\0", 28));
    EXPECT_EQ(c.primaryIds.volumeSet.size(), 128u);
    EXPECT_EQ(c.primaryIds.volumeSet.substr(0, c.volumeLabel.size()), c.volumeLabel);
    EXPECT_EQ(c.primaryIds.volumeSet.back(), ' ');
    EXPECT_EQ(c.primaryIds.copyrightFile, std::string(37, ' '));
    EXPECT_EQ(c.jolietIds.copyrightFile, std::string(37, '\0'));
    EXPECT_EQ(c.jolietIds.publisher.substr(0, 4), std::string("\0Q\0u", 4));
    EXPECT_EQ(c.jolietIds.volumeSet.substr(126, 2), std::string("\0 ", 2));
    // The system area is claimed in the allocator.
    MemBlock* b = nullptr;
    // NewImage has already claimed sector 0 as part of the system area.
    EXPECT_EQ(c.allocator.ReserveRange(0, 1, true, &b), kNoSpace);
}

// Three exact file sizes are accepted, each with its own media type. One byte more, or a single
// sector, gives kBadBootImage.
TEST(Control, BootFileFields) {
    TempDir t;
    QuarnISOControl c;
    ASSERT_EQ(c.NewImage(), kOk);
    const uint32_t base = c.nextFreeSector;
    EXPECT_EQ(c.SetBootImage(t / "missing.img"), kCannotLoadFile);
    EXPECT_EQ(c.modified, 0) << "a missing boot file changes nothing";
    EXPECT_FALSE(c.HasBootImage());
    EXPECT_EQ(c.nextFreeSector, base);

    struct Case { uint64_t size; Status status; uint32_t media; };
    const Case cases[] = {
        {1228800, kOk, 1}, {1474560, kOk, 2}, {2949120, kOk, 3}, {1474561, kBadBootImage, 0}, {2048, kBadBootImage, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.size);
        std::string path = t / ("f" + std::to_string(k.size));
        WritePatternFile(path, k.size, 1);
        uint32_t before = c.nextFreeSector;
        EXPECT_EQ(c.SetBootImage(path), k.status);
        if (k.status == kOk) {
            EXPECT_EQ(c.bootMediaType, k.media);
            EXPECT_EQ(c.bootLoadSegment, 0u);
            EXPECT_EQ(c.bootSectorCount, 1u);
            // The reservation is counted from base, not from before, so a new boot file replaces
            // the previous one's sectors. E.g. 1228800 bytes gives 600 sectors, plus 2, so base +
            // 602.
            EXPECT_EQ(c.nextFreeSector, base + (k.size + 2047) / 2048 + 2) << "file sectors plus record and catalog";
            EXPECT_TRUE(c.HasBootImage());
        } else {
            EXPECT_EQ(c.nextFreeSector, before);
        }
    }
    ASSERT_EQ(c.RemoveBootImage(), kOk);
    EXPECT_FALSE(c.HasBootImage());
    // Removing the boot file gives back its sectors and the two extra ones, and marks the image
    // modified.
    EXPECT_EQ(c.nextFreeSector, base);
    EXPECT_EQ(c.modified, 1);
}

TEST(Control, OpenClearsNewImageState) {
    TempDir t;
    BuildSampleTree(t / "src", {.exoticNames = false, .longNames = false, .bigFile = false});
    ASSERT_TRUE(MakeIso(IsoTool::kXorriso, t / "src", t / "a.iso", WithNames(true, false)));
    QuarnISOControl c;
    ASSERT_EQ(c.NewImage(), kOk);
    c.SetModified(true);
    // Opening a file replaces the new image and clears the modified flag set just before.
    ASSERT_EQ(c.OpenImage(t / "a.iso"), kOk);
    EXPECT_FALSE(c.IsNewImage());
    EXPECT_EQ(c.modified, 0);
    std::string sectors;
    EXPECT_EQ(c.ReadSectors(16, 2, sectors), kOk);
    EXPECT_EQ(sectors.substr(1, 5), "CD001");
    // A sector past the volume space cannot be read, and after CloseImage any read gives kNoImage.
    EXPECT_EQ(c.ReadSectors(c.volumeSpaceSize + 10, 1, sectors), kReadFailed);
    ASSERT_EQ(c.CloseImage(), kOk);
    EXPECT_EQ(c.ReadSectors(16, 1, sectors), kNoImage);
}

TEST(Control, FreeSpaceOfAnyPath) {
    TempDir t;
    // The folders need not exist yet. Asking for ~0 bytes can never fit.
    EXPECT_EQ(QuarnISOControl::CheckFreeSpace(t / "not/yet/x.iso", 1), kOk);
    EXPECT_EQ(QuarnISOControl::CheckFreeSpace(t / "x.iso", ~0ull), kNoDiskSpace);
}

}  // namespace
