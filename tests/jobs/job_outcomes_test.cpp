// The job contract over every long operation: each adapter must tell success, failure (with the
// status in its domain) and cancel apart, whichever way the module itself reports them (a
// status, a flag, status 0 with a partial file, status 1). One table: per operation, the run
// that succeeds, one that fails, and one stopped from its first progress report (or, for
// operations without a stop point, before they start).
#include "boot/multiboot.h"
#include "boot/multiboot_job.h"
#include "convert/convert_job.h"
#include "diskimage/di_jobs.h"
#include "diskimage/fat_control.h"
#include "diskimage/floppy_reader.h"
#include "diskimage/di_object.h"
#include "engine/iso_control.h"
#include "engine/iso_jobs.h"
#include "engine/iso_node.h"
#include "jobs/status_text.h"
#include "optical/optical_jobs.h"
#include "optical/optical_test_util.h"
#include "platform/fs.h"
#include "support/iso_images.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <functional>

namespace quarn {
namespace {

using test::MakeDrive;
using test::MustRun;
using test::ReadFile;
using test::RegisterOnly;
using test::TempDir;
using test::WriteFile;
using test::WritePatternFile;

// How a case drives the stop request. Never leaves the job running to its end. BeforeStart
// requests the stop before the operation is called. AtFirstProgress requests it from inside the
// first progress callback, so some work has already begun when the operation sees the stop.
enum class Stop { Never, BeforeStart, AtFirstProgress };

// Gives readable names so that a mismatched result is printed as words rather than as an enum
// value.
const char* Name(JobResult r) {
    switch (r) {
        case JobResult::Succeeded: return "Succeeded";
        case JobResult::Failed: return "Failed";
        case JobResult::Cancelled: return "Cancelled";
    }
    // Reached only for a value outside the three enumerators that the switch handles.
    return "?";
}

// A small tree of local files, several so that a stopped extraction or save has work left.
void MakeTree(const std::string& root) {
    // Builds the sample tree that every case gets at dir/tree. The sample tree has six top-level
    // files of 70000 bytes each (420000 bytes in all) plus one 3000-byte file one level down.
    MakeDirectories(root + "/sub");
    // Each file gets a different pattern seed (1 to 6), so the files' contents differ from one
    // another.
    for (int i = 0; i < 6; ++i) WritePatternFile(root + "/f" + std::to_string(i) + ".bin", 70000, i + 1);
    WritePatternFile(root + "/sub/inner.txt", 3000, 9);
}

// A new image holding `tree`, saved as `iso` without the adapter.
void MakeImage(const std::string& tree, const std::string& iso) {
    // Builds the image straight through the engine, so a case that needs an existing image does
    // not depend on the adapter under test.
    QuarnISOControl c;
    ASSERT_EQ(c.NewImage(), kOk);
    std::vector<DirEntry> entries;
    // Each top-level entry of the tree is added to the image root on its own. The image root
    // therefore mirrors the tree's contents rather than holding one folder named tree.
    ASSERT_TRUE(ListDirectory(tree, entries, false));
    // ASSERT inside a void helper ends only this helper, not the calling case.
    for (const auto& e : entries) ASSERT_EQ(c.root->AddPath(JoinPath(tree, e.name)), kOk);
    ASSERT_EQ(c.SaveImageAs(iso, nullptr, nullptr), kOk);
}

// Makes a FAT disk image at dir/fat.img, fills it from the tree and returns its path.
std::string FatImage(const std::string& dir, const std::string& tree) {
    const std::string image = dir + "/fat.img";
    // mkfs.fat makes a fresh FAT12 image file of 1440 blocks. MustRun runs the command line given
    // to it.
    MustRun("mkfs.fat -F 12 -C '" + image + "' 1440 >/dev/null");
    QuarnFATControl c;
    // These checks use EXPECT because gtest's ASSERT macros cannot be used in a function that
    // returns a value.
    EXPECT_EQ(c.OpenImage(image), kOk);
    // Only f0 and f1 go in here. The FAT cases then add f2 or f3, which gives their save a change
    // to write.
    EXPECT_EQ(c.Root()->AddPath(tree + "/f0.bin"), kOk);
    EXPECT_EQ(c.Root()->AddPath(tree + "/f1.bin"), kOk);
    EXPECT_EQ(c.SaveImage({}), kOk);
    return image;
}

// One row of the outcome table.
struct Case {
    const char* operation;
    Stop stop;
    // The result the adapter must report.
    JobResult expected;
    // Checked only when expected is Failed. Other rows pass a placeholder value.
    StatusDomain domain;  // for Failed
    // This must equal the code the module itself gives for the failure. Rows that do not expect
    // Failed pass 0.
    uint32_t code;        // for Failed
    // Runs the operation through its adapter in folder `dir` (with the sample tree at dir/tree)
    // and checks what it left; returns the outcome.
    std::function<JobOutcome(const std::string& dir, JobContext& job)> run;
};

// Runs every operation through its adapter and checks three things. The reported result must match
// the row. The status must be 0 unless the job failed. The progress reports must fit the stop
// mode.
TEST(JobOutcomes, EveryOperationTellsSuccessFailureAndCancelApart) {
    using R = JobResult;
    using D = StatusDomain;
    // The rows are grouped by module. Each group has a run that succeeds, one that fails, and one
    // that is stopped, either at its first progress report or before it starts.
    const std::vector<Case> cases = {
        // ---- image engine: save as, save in place, extraction ----
        {"iso save-as", Stop::Never, R::Succeeded, D::Image, 0, [](const std::string& d, JobContext& job) {
             QuarnISOControl c;
             EXPECT_EQ(c.NewImage(), kOk);
             // Unlike MakeImage, this adds the tree folder path itself rather than its entries.
             EXPECT_EQ(c.root->AddPath(d + "/tree"), kOk);
             JobOutcome o = SaveImageAsJob(c, d + "/new.iso", job);
             QuarnISOControl back;
             // Reopening the saved file checks that the success result matches a readable image.
             EXPECT_EQ(back.OpenImage(d + "/new.iso"), kOk);
             return o;
         }},
        // (the engine answers 10 when it cannot make the file beside the target)
        {"iso save-as into a missing folder", Stop::Never, R::Failed, D::Image, kNoImage,
         [](const std::string& d, JobContext& job) {
             QuarnISOControl c;
             EXPECT_EQ(c.NewImage(), kOk);
             return SaveImageAsJob(c, d + "/missing/new.iso", job);
         }},
        {"iso save-as stopped before it starts", Stop::BeforeStart, R::Cancelled, D::Image, 0,
         [](const std::string& d, JobContext& job) {
             QuarnISOControl c;
             EXPECT_EQ(c.NewImage(), kOk);
             JobOutcome o = SaveImageAsJob(c, d + "/new.iso", job);
             // A save-as stopped before it starts must not create the target file.
             EXPECT_FALSE(PathExists(d + "/new.iso"));
             return o;
         }},
        {"iso save in place", Stop::Never, R::Succeeded, D::Image, 0, [](const std::string& d, JobContext& job) {
             MakeImage(d + "/tree", d + "/img.iso");
             QuarnISOControl c;
             EXPECT_EQ(c.OpenImage(d + "/img.iso"), kOk);
             // Adds a folder so that the in-place save has a change. SetModified then marks the
             // image as modified.
             EXPECT_EQ(c.root->CreateFolder(nullptr), kOk);
             c.SetModified(true);
             return SaveImageJob(c, job);
         }},
        {"iso save in place stopped before it starts", Stop::BeforeStart, R::Cancelled, D::Image, 0,
         [](const std::string& d, JobContext& job) {
             MakeImage(d + "/tree", d + "/img.iso");
             // The image's bytes are captured before the job runs. They are compared with the file
             // after the image is closed, which proves the in-place save did not touch it.
             const std::string before = ReadFile(d + "/img.iso");
             QuarnISOControl c;
             EXPECT_EQ(c.OpenImage(d + "/img.iso"), kOk);
             EXPECT_EQ(c.root->CreateFolder(nullptr), kOk);
             JobOutcome o = SaveImageJob(c, job);
             c.CloseImage();
             EXPECT_TRUE(ReadFile(d + "/img.iso") == before);
             return o;
         }},
        {"iso extraction", Stop::Never, R::Succeeded, D::Image, 0, [](const std::string& d, JobContext& job) {
             MakeImage(d + "/tree", d + "/img.iso");
             QuarnISOControl c;
             EXPECT_EQ(c.OpenImage(d + "/img.iso"), kOk);
             MakeDirectory(d + "/out");
             JobOutcome o = ExtractJob(*c.root, d + "/out", true, job);
             // MakeImage put the tree's entries at the image root, so extracting the root must
             // reproduce the tree's list of paths.
             EXPECT_EQ(test::LocalTreePaths(d + "/out"), test::LocalTreePaths(d + "/tree"));
             return o;
         }},
        {"iso extraction into a missing folder", Stop::Never, R::Failed, D::Image, kFailed,
         [](const std::string& d, JobContext& job) {
             MakeImage(d + "/tree", d + "/img.iso");
             QuarnISOControl c;
             EXPECT_EQ(c.OpenImage(d + "/img.iso"), kOk);
             // The output folder is never created, so the extraction has nowhere to write.
             return ExtractJob(*c.root, d + "/missing/out", true, job);
         }},
        {"iso extraction stopped", Stop::AtFirstProgress, R::Cancelled, D::Image, 0,
         [](const std::string& d, JobContext& job) {
             MakeImage(d + "/tree", d + "/img.iso");
             QuarnISOControl c;
             EXPECT_EQ(c.OpenImage(d + "/img.iso"), kOk);
             MakeDirectory(d + "/out");
             JobOutcome o = ExtractJob(*c.root, d + "/out", true, job);
             // Fewer extracted paths than the tree holds shows that the stop cut the extraction
             // short.
             EXPECT_LT(test::LocalTreePaths(d + "/out").size(), test::LocalTreePaths(d + "/tree").size());
             EXPECT_EQ(c.extractCancel.load(), 0) << "the adapter's stop is not left behind";
             return o;
         }},
        // ---- conversions ----
        {"convert iso to bin", Stop::Never, R::Succeeded, D::Image, 0, [](const std::string& d, JobContext& job) {
             MakeImage(d + "/tree", d + "/img.iso");
             JobOutcome o = ConvertJob(ConvertKind::IsoToBin, d + "/img.iso", d + "/img.bin", job);
             // The conversion to a bin file also writes a cue sheet beside it, named after the bin
             // file.
             EXPECT_TRUE(PathExists(d + "/img.cue"));
             return o;
         }},
        {"convert a missing source", Stop::Never, R::Failed, D::Image, kNotImage,
         [](const std::string& d, JobContext& job) {
             // The source file is never written, so the conversion has no image to read.
             return ConvertJob(ConvertKind::AnyToIso, d + "/none.bin", d + "/out.iso", job);
         }},
        {"convert stopped", Stop::AtFirstProgress, R::Cancelled, D::Image, 0, [](const std::string& d, JobContext& job) {
             MakeImage(d + "/tree", d + "/img.iso");
             JobOutcome o = ConvertJob(ConvertKind::IsoToBin, d + "/img.iso", d + "/img.bin", job);
             EXPECT_FALSE(PathExists(d + "/img.cue")) << "no cue sheet after a cancel";
             return o;
         }},
        // ---- FAT disk images ----
        {"fat save-as", Stop::Never, R::Succeeded, D::DiskImage, 0, [](const std::string& d, JobContext& job) {
             QuarnFATControl c;
             // FatImage gives a FAT image holding f0 and f1. Adding f2 gives the save-as something
             // new to carry into the copy.
             EXPECT_EQ(c.OpenImage(FatImage(d, d + "/tree")), kOk);
             EXPECT_EQ(c.Root()->AddPath(d + "/tree/f2.bin"), kOk);
             JobOutcome o = SaveDiskImageAsJob(c, d + "/copy.img", job);
             QuarnFATControl back;
             EXPECT_EQ(back.OpenImage(d + "/copy.img"), kOk);
             // The copy must hold the file that was added only in memory before the save.
             EXPECT_NE(back.Root()->FindChild("f2.bin"), nullptr);
             return o;
         }},
        {"fat save-as into a missing folder", Stop::Never, R::Failed, D::DiskImage, kFailed,
         [](const std::string& d, JobContext& job) {
             QuarnFATControl c;
             EXPECT_EQ(c.OpenImage(FatImage(d, d + "/tree")), kOk);
             // This fails without any added file: the target's folder does not exist.
             return SaveDiskImageAsJob(c, d + "/missing/copy.img", job);
         }},
        {"fat save-as stopped", Stop::AtFirstProgress, R::Cancelled, D::DiskImage, 0,
         [](const std::string& d, JobContext& job) {
             QuarnFATControl c;
             EXPECT_EQ(c.OpenImage(FatImage(d, d + "/tree")), kOk);
             EXPECT_EQ(c.Root()->AddPath(d + "/tree/f2.bin"), kOk);
             JobOutcome o = SaveDiskImageAsJob(c, d + "/copy.img", job);
             EXPECT_FALSE(PathExists(d + "/copy.img")) << "a stopped save-as leaves no target";
             EXPECT_FALSE(c.cancel.load()) << "the adapter's stop is not left behind";
             return o;
         }},
        {"fat save in place stopped before it starts", Stop::BeforeStart, R::Cancelled, D::DiskImage, 0,
         [](const std::string& d, JobContext& job) {
             QuarnFATControl c;
             EXPECT_EQ(c.OpenImage(FatImage(d, d + "/tree")), kOk);
             // Nothing is added, and the stop is already requested, so the job must report
             // Cancelled without running.
             return SaveDiskImageJob(c, job);
         }},
        {"fat save in place", Stop::Never, R::Succeeded, D::DiskImage, 0, [](const std::string& d, JobContext& job) {
             QuarnFATControl c;
             EXPECT_EQ(c.OpenImage(FatImage(d, d + "/tree")), kOk);
             EXPECT_EQ(c.Root()->AddPath(d + "/tree/f3.bin"), kOk);
             return SaveDiskImageJob(c, job);
         }},
        // ---- floppy reader ----
        {"floppy read", Stop::Never, R::Succeeded, D::Image, 0, [](const std::string& d, JobContext& job) {
             // The read case and the stopped case use the same file size. The failing case uses
             // 737280 bytes, exactly half of it.
             WritePatternFile(d + "/floppy.img", 1474560, 3);
             JobOutcome o = ReadFloppyJob(d + "/floppy.img", d + "/boot.bif", job);
             // A successful read copies the floppy image byte for byte into the output file.
             EXPECT_TRUE(ReadFile(d + "/boot.bif") == ReadFile(d + "/floppy.img"));
             return o;
         }},
        {"floppy of an unsupported size", Stop::Never, R::Failed, D::Image, kFloppyInvalidFormat,
         [](const std::string& d, JobContext& job) {
             WritePatternFile(d + "/floppy.img", 737280, 3);
             // The reader rejects this size with its own invalid-format status in the Image
             // domain.
             return ReadFloppyJob(d + "/floppy.img", d + "/boot.bif", job);
         }},
        {"floppy read stopped", Stop::AtFirstProgress, R::Cancelled, D::Image, 0,
         [](const std::string& d, JobContext& job) {
             WritePatternFile(d + "/floppy.img", 1474560, 3);
             JobOutcome o = ReadFloppyJob(d + "/floppy.img", d + "/boot.bif", job);
             EXPECT_LT(ReadFile(d + "/boot.bif").size(), size_t{1474560}) << "the partial file stays";
             return o;
         }},
        // ---- optical: disc read, burn, blank (emulated drives) ----
        {"disc read", Stop::Never, R::Succeeded, D::DiscRead, 0, [](const std::string& d, JobContext& job) {
             WriteFile(d + "/disc.iso", test::MinimalIso(300));
             // RegisterOnly turns the emulated drive, backed by disc.iso as its medium, into the
             // handle the job takes.
             CDC_HANDLE1* h = RegisterOnly(MakeDrive(EmulatedMedium::CdRom, d + "/disc.iso"));
             JobOutcome o = ReadDiscJob(h, 0x10000, d + "/out.iso", CdReadMode::MakeCdImage, job);
             // The image read back must equal the file that backs the emulated disc.
             EXPECT_TRUE(ReadFile(d + "/out.iso") == ReadFile(d + "/disc.iso"));
             return o;
         }},
        {"disc read without a disc", Stop::Never, R::Failed, D::DiscRead, kCdReadNoDisc,
         [](const std::string& d, JobContext& job) {
             // An emulated drive with no medium, so the read must fail with the no-disc status.
             CDC_HANDLE1* h = RegisterOnly(MakeDrive(EmulatedMedium::None, ""));
             return ReadDiscJob(h, 0x10000, d + "/out.iso", CdReadMode::MakeCdImage, job);
         }},
        {"disc read stopped", Stop::AtFirstProgress, R::Cancelled, D::DiscRead, 0,
         [](const std::string& d, JobContext& job) {
             WriteFile(d + "/disc.iso", test::MinimalIso(300));
             CDC_HANDLE1* h = RegisterOnly(MakeDrive(EmulatedMedium::CdRom, d + "/disc.iso"));
             return ReadDiscJob(h, 0x10000, d + "/out.iso", CdReadMode::MakeCdImage, job);
         }},
        {"burn", Stop::Never, R::Succeeded, D::Image, 0, [](const std::string& d, JobContext& job) {
             WriteFile(d + "/image.iso", test::MinimalIso(100));
             CDC_HANDLE1* h = RegisterOnly(MakeDrive(EmulatedMedium::CdR, d + "/disc.img"));
             BurnJob burn;
             burn.device = h;
             burn.imagePath = d + "/image.iso";
             // canBurn is taken from what the emulated drive reports, not set by hand.
             burn.canBurn = RefreshBurnDrive(h, false, 0).burnEnabled;
             return BurnImageJob(burn, job);
         }},
        {"burn a missing image", Stop::Never, R::Failed, D::Image, kNotImage, [](const std::string& d, JobContext& job) {
             CDC_HANDLE1* h = RegisterOnly(MakeDrive(EmulatedMedium::CdR, d + "/disc.img"));
             BurnJob burn;
             burn.device = h;
             // The image file is never written, so the burn fails before it reaches the drive.
             burn.imagePath = d + "/none.iso";
             burn.canBurn = RefreshBurnDrive(h, false, 0).burnEnabled;
             return BurnImageJob(burn, job);
         }},
        {"burn stopped", Stop::AtFirstProgress, R::Cancelled, D::Image, 0, [](const std::string& d, JobContext& job) {
             WriteFile(d + "/image.iso", test::MinimalIso(100));
             // The drive object is kept, not only its handle, so that the commands it received can
             // be counted after the job.
             auto drive = MakeDrive(EmulatedMedium::CdR, d + "/disc.img");
             CDC_HANDLE1* h = RegisterOnly(drive);
             BurnJob burn;
             burn.device = h;
             burn.imagePath = d + "/image.iso";
             burn.canBurn = RefreshBurnDrive(h, false, 0).burnEnabled;
             JobOutcome o = BurnImageJob(burn, job);
             EXPECT_EQ(drive->CountCommands(0x5B), 0u) << "no session closed after a stop";
             return o;
         }},
        {"blank", Stop::Never, R::Succeeded, D::Image, 0, [](const std::string& d, JobContext& job) {
             WriteFile(d + "/rw.img", test::MinimalIso(50));
             CDC_HANDLE1* h = RegisterOnly(MakeDrive(EmulatedMedium::CdRw, d + "/rw.img"));
             // The erase flag comes from the drive's own report, so this blank is allowed.
             return BlankDiscJob(h, RefreshBurnDrive(h, false, 0).eraseEnabled, job);
         }},
        {"blank refused", Stop::Never, R::Failed, D::Image, kFailed, [](const std::string& d, JobContext& job) {
             WriteFile(d + "/rw.img", test::MinimalIso(50));
             CDC_HANDLE1* h = RegisterOnly(MakeDrive(EmulatedMedium::CdRw, d + "/rw.img"));
             // Passing false for the erase flag makes the job refuse. It must report Failed with
             // the generic failed status.
             return BlankDiscJob(h, false, job);
         }},
        {"blank stopped before it starts", Stop::BeforeStart, R::Cancelled, D::Image, 0,
         [](const std::string& d, JobContext& job) {
             WriteFile(d + "/rw.img", test::MinimalIso(50));
             // The drive object is kept so that its commands can be counted, as in the stopped
             // burn.
             auto drive = MakeDrive(EmulatedMedium::CdRw, d + "/rw.img");
             CDC_HANDLE1* h = RegisterOnly(drive);
             JobOutcome o = BlankDiscJob(h, true, job);
             EXPECT_EQ(drive->CountCommands(0xA1), 0u) << "the drive was not asked to blank";
             return o;
         }},
        // ---- multi-boot apply ----
        {"multi-boot apply", Stop::Never, R::Succeeded, D::Image, 0, [](const std::string& d, JobContext& job) {
             QuarnISOControl c;
             EXPECT_EQ(c.NewImage(), kOk);
             QuarnMultiBootImage menu;
             menu.NewMenu();
             QUARN_BOOT_ITEM item;
             item.description = "one";
             item.source = 1;
             // The boot item points at a sample file, which exists in every case's tree.
             item.imagePath = d + "/tree/f0.bin";
             menu.AddItem(item);
             JobOutcome o = ApplyMultiBootJob(menu, c, job);
             // A successful apply leaves an mboot.bin entry at the image root.
             EXPECT_NE(c.root->FindChild("mboot.bin"), nullptr);
             return o;
         }},
        {"multi-boot apply with a missing image", Stop::Never, R::Failed, D::Image, kCannotOpen,
         [](const std::string& d, JobContext& job) {
             QuarnISOControl c;
             EXPECT_EQ(c.NewImage(), kOk);
             QuarnMultiBootImage menu;
             menu.NewMenu();
             QUARN_BOOT_ITEM item;
             item.source = 1;
             // The item's image file does not exist, so the apply fails with the cannot-open
             // status.
             item.imagePath = d + "/none.img";
             menu.AddItem(item);
             return ApplyMultiBootJob(menu, c, job);
         }},
        {"multi-boot apply stopped before it starts", Stop::BeforeStart, R::Cancelled, D::Image, 0,
         [](const std::string&, JobContext& job) {
             QuarnISOControl c;
             EXPECT_EQ(c.NewImage(), kOk);
             QuarnMultiBootImage menu;
             menu.NewMenu();
             JobOutcome o = ApplyMultiBootJob(menu, c, job);
             // The menu has no items and the stop comes first, so the image root must stay without
             // mboot.bin.
             EXPECT_EQ(c.root->FindChild("mboot.bin"), nullptr);
             return o;
         }},
    };

    // Each case gets a fresh temporary folder and sample tree, so no case sees files left by
    // another.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        TempDir dir;
        MakeTree(dir / "tree");
        // The callback needs the JobContext it is passed into. It reaches the context through
        // self, which is set right after construction and before any operation can report
        // progress.
        JobContext* self = nullptr;
        uint64_t reports = 0, lastDone = 0, lastTotal = 0;
        // Records the number of reports and the last done and total values, so the checks below
        // can test the job's progress afterwards.
        JobContext job([&](uint64_t done, uint64_t total, std::string_view) {
            ++reports;
            lastDone = done;
            lastTotal = total;
            // Checked on every report, not only the last one.
            EXPECT_LE(done, total) << "progress never passes its total";
            // Requested on every report, not only the first one. After the first report the stop
            // is already pending.
            if (c.stop == Stop::AtFirstProgress) self->RequestStop();
        });
        self = &job;
        // A stop requested here is seen by the operation before any work, so no progress may be
        // reported.
        if (c.stop == Stop::BeforeStart) job.RequestStop();
        const JobOutcome o = c.run(dir.path(), job);
        // Names are compared as strings so a failure prints the names. The status code is added to
        // the failure message.
        EXPECT_EQ(Name(o.result), std::string(Name(c.expected))) << "status " << o.status.code;
        if (c.expected == JobResult::Failed) {
            EXPECT_EQ(o.status.domain, c.domain);
            // StatusText puts the module's own text into the failure message.
            EXPECT_EQ(o.status.code, c.code) << StatusText(o.status);
        } else {
            // Success and cancel both carry status code 0, whatever the module reported
            // internally.
            EXPECT_EQ(o.status.code, 0u);
        }
        if (c.stop == Stop::BeforeStart) {
            // An operation stopped before it starts must not have called the progress callback.
            EXPECT_EQ(reports, 0u) << "nothing ran";
        }
        if (c.expected == JobResult::Succeeded) {
            EXPECT_GT(reports, 0u) << "a finished job reported progress";
            // For example, a six-file extraction must end with its last report giving done equal
            // to total.
            EXPECT_EQ(lastDone, lastTotal) << "and ended at its total";
        }
    }
}

// One function gives a status's text in its domain: the same number reads differently in
// different domains.
TEST(StatusText, EachDomainReadsItsOwnTable) {
    using D = StatusDomain;
    // One expected text per domain and code pair.
    struct Row {
        D domain;
        uint32_t code;
        const char* text;
    };
    // The same number maps to different texts by domain. For example, code 1 gives the failed text
    // in Image and DiskImage but the no-CD text in DiscRead. 0x40002 is known in DiskImage but
    // reads as Unknown Error in Image.
    const Row rows[] = {
        {D::Image, 1, "ISO action is Failed"},
        {D::DiscRead, 1, "No CD in CD-ROM"},
        {D::DiskImage, 1, "ISO action is Failed"},
        {D::Image, 5, "Fail to read the ISO file"},
        {D::DiscRead, 5, "Can not create output file"},
        {D::DiscRead, 8, "Failed to make ISO!"},
        {D::Image, 28, "Unknown Error"},  // the floppy reader's "cannot create"
        {D::Image, 29, "No disk in driver"},
        {D::Image, 31, "Can't write CD image file!"},
        {D::DiskImage, 0x40002, "Failed to open disk image file!"},
        {D::Image, 0x40002, "Unknown Error"},
        {D::DiskImage, 0x40006, "Unknown Error"},
        {D::DiskImage, 0x40009, "No enough space to add files and folders."},
    };
    for (const Row& r : rows) {
        // The trace shows the domain as its integer value, then a slash, then the code.
        SCOPED_TRACE(std::to_string(static_cast<int>(r.domain)) + "/" + std::to_string(r.code));
        EXPECT_EQ(StatusText({r.domain, r.code}), r.text);
    }
    // An outcome's text is empty for success and for cancel. A failure's text is its status text
    // in its own domain.
    EXPECT_EQ(OutcomeText(JobOutcome::Success()), "");
    EXPECT_EQ(OutcomeText(JobOutcome::Cancel()), "") << "a cancel shows no message";
    EXPECT_EQ(OutcomeText(JobOutcome::Failure(D::DiscRead, kCdReadAudio)), "It's Audio CD");
}

}  // namespace
}  // namespace quarn
