/*
 * Drives a burn from an image file. BurnImage reads the disc information and sends a DVD+RW (zero
 * lead-out with that current profile) to BurnDvdPlusRw and any other disc to BurnCd, then ejects.
 * Both paths open the image read-only, send a write parameters page, stream the image through
 * WriteImage, flush the cache and close. The public helpers build the speed list and the drive
 * state a front end shows.
 */
#include "optical/burn_worker.h"
#include "optical/mmc_layout.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "engine/container.h"
#include "optical/cdc.h"
#include "optical/cdc_parse.h"

namespace quarn {

namespace {

constexpr uint32_t kBlock = 2048;
constexpr uint16_t kCdSpeedUnit = 176;   // kB/s of 1X

std::string StepText(uint64_t done, uint64_t total) {
    char text[64];
    std::snprintf(text, sizeof text, "%llu / %llu", static_cast<unsigned long long>(done),
                  static_cast<unsigned long long>(total));
    return text;
}

// Builds the page for the given write type (2 on DVD+RW, 1 on CD) and sends it by MODE SELECT;
// each burn sends it again before closing.
bool SendWritePage(const BurnJob& job, uint8_t writeType) {
    std::vector<uint8_t> page = BuildWriteParametersPage(writeType, job.testWrite, job.mode1, job.burnProof);
    return cdcModeSelect(job.device, true, false, page.data(), static_cast<uint32_t>(page.size()));
}

struct ImageSource {
    std::unique_ptr<QuarnFile> file;
    uint64_t sectors = 0;
};

// Measures the image the same way ImageSectorCount does, but keeps the file open for the write
// loop to read.
Status OpenImage(const std::string& path, ImageSource& image) {
    image.file = ChooseContainer(path, false);
    if (!image.file) return 26;
    // Read-only: burning never needs to change the image.
    if (!image.file->Open(path, "rb")) return kNotImage;
    image.sectors = static_cast<uint64_t>(std::max<int64_t>(image.file->LogicalSize(), 0)) / kBlock;
    return kOk;
}

// The chunked write loop. Returns kOk when every block was written, else the failure.
Status WriteImage(const BurnJob& job, ImageSource& image, const std::atomic<bool>& cancel,
                  const WorkerProgress& progress, uint64_t& written) {
    // A chunk is the drive's maximum transfer capped at 64 KiB, in whole blocks and at least one:
    // 0x10000 gives 32 blocks, and a 1000-byte maximum still gives 1.
    uint32_t chunk = std::min<uint32_t>(job.maxTransfer, 0x10000);
    uint32_t perChunk = std::max<uint32_t>(chunk / kBlock, 1);
    std::vector<uint8_t> buffer(static_cast<size_t>(perChunk) * kBlock);
    progress.Range(image.sectors);
    progress.Position(0, StepText(0, image.sectors));
    written = 0;
    // A cancel ends the loop with kOk and `written` short of the image; the callers check both
    // after flushing.
    while (!cancel && written < image.sectors) {
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(image.sectors - written, perChunk));
        int64_t bytes = static_cast<int64_t>(n) * kBlock;
        if (image.file->Read(buffer.data(), bytes) != bytes) return kReadFailed;
        // Every block write is checked: a disc with a hole is not a burned disc.
        if (!cdcWriteSectors(job.device, static_cast<uint32_t>(written), n, buffer.data(), static_cast<uint32_t>(bytes)))
            return kFailed;
        written += n;
        progress.Position(written, StepText(written, image.sectors));
    }
    return kOk;
}

Status BurnDvdPlusRw(const BurnJob& job, const std::atomic<bool>& cancel, const WorkerProgress& progress) {
    ImageSource image;
    if (Status s = OpenImage(job.imagePath, image); s != kOk) return s;
    CDC_DISC_INFO info;
    if (!cdcReadDiscInfo(job.device, info)) return kFailed;
    bool formatNeeded = info.bgFormatStatus == 0;
    std::vector<CDC_FORMAT_CAPACITY_DESCRIPTOR> capacities;
    if (!formatNeeded) {
        if (!cdcReadFormatCapacities(job.device, capacities) || capacities.empty()) return kFailed;
        // Descriptor 0 is the current capacity. Type 1 means unformatted; type 2 means formatted
        // with `blocks` of room, which must hold the image plus 150 blocks. Any other type is
        // refused.
        const auto& current = capacities[0];
        if (current.descriptorType == 1)
            formatNeeded = true;
        else if (current.descriptorType == 2)
            formatNeeded = current.blocks < image.sectors + 150;
        else
            return kFailed;
    }
    bool formatted = false;
    if (formatNeeded) {
        if (!cdcReadFormatCapacities(job.device, capacities)) return kFailed;
        // The full-format (0x26) descriptor is searched for past the current one; an empty list
        // leaves nothing to find.
        auto it = std::find_if(capacities.begin() + (capacities.empty() ? 0 : 1), capacities.end(),
                               [](const CDC_FORMAT_CAPACITY_DESCRIPTOR& d) { return d.formatType == 0x26; });
        if (it == capacities.end()) return kFailed;
        if (it->blocks < image.sectors + 150) return kNoDiskSpace;
        CDC_FORMAT_CAPACITY_DESCRIPTOR d = *it;
        // The format parameter is 1 when the disc reported any background format status, and 0 for
        // a disc that reported none.
        d.parameter = info.bgFormatStatus != 0 ? 1 : 0;
        if (!cdcFormatUnit(job.device, &d, 1) || !cdcSyncCache(job.device)) return kFailed;
        formatted = true;
    }
    if (!SendWritePage(job, 2)) return kFailed;
    CDC_WRITE_PERFORMANCE perf;
    // Streaming is requested only when the drive reports its performance, and its result is not
    // checked: the reported read and write sizes per 1000 ms, up to the reported end LBA.
    if (cdcGetPerformance(job.device, perf)) {
        CDC_STREAMING_DESC stream;
        stream.endLba = perf.endLba;
        stream.readSize = perf.readSpeed;
        stream.readTime = 1000;
        stream.writeSize = perf.writeSpeed;
        stream.writeTime = 1000;
        cdcSetStreaming(job.device, stream);
    }
    uint64_t written = 0;
    if (Status s = WriteImage(job, image, cancel, progress, written); s != kOk) return s;
    if (!cdcSyncCache(job.device)) return kFailed;
    // A cancelled or short write is flushed but not closed, and it counts as a failure.
    if (cancel || written < image.sectors) return kFailed;
    progress.Position(written, "Close Session ...");
    if (!SendWritePage(job, 2)) return kFailed;
    // Only a disc formatted in this burn gets the close command.
    if (formatted && !cdcCloseTrackSession(job.device, false, false, true)) return kFailed;
    return kOk;
}

Status BurnCd(const BurnJob& job, const CDC_DISC_INFO& info, const std::atomic<bool>& cancel,
              const WorkerProgress& progress) {
    ImageSource image;
    if (Status s = OpenImage(job.imagePath, image); s != kOk) return s;
    // The last possible lead-out start is an absolute time: 150 blocks of it lie before LBA 0.
    uint64_t frames = (static_cast<uint64_t>(info.leadOutM) * 60 + info.leadOutS) * 75 + info.leadOutF;
    uint64_t capacity = frames > 150 ? frames - 150 : 0;
    if (image.sectors > capacity) return kNoDiskSpace;
    if (!SendWritePage(job, 1)) return kFailed;
    cdcSetSpeed(job.device, 0xFFFF, job.speed);
    uint64_t written = 0;
    if (Status s = WriteImage(job, image, cancel, progress, written); s != kOk) return s;
    if (!cdcSyncCache(job.device)) return kFailed;
    if (cancel || written < image.sectors) return kFailed;   // no session close after a cancel
    progress.Position(written, "Close Session ...");
    if (!SendWritePage(job, 1)) return kFailed;
    if (!cdcCloseTrackSession(job.device, false, false, true)) return kFailed;
    return kOk;
}

}  // namespace

// Drive-reported speeds are kept in kB/s and labelled with their whole multiple of 176: 7040 gives
// "40X". Without any, even multiples from 2X up to the maximum write speed are offered: 1760 kB/s
// gives 2X to 10X.
std::vector<BurnSpeedItem> BuildSpeedList(const CDC_CAPABILITIES& caps, const std::vector<CDC_WRITE_SPEED_DESC>& speeds) {
    std::vector<BurnSpeedItem> list;
    auto item = [](unsigned x, uint16_t speed) { return BurnSpeedItem{std::to_string(x) + "X", speed}; };
    if (!speeds.empty()) {
        for (const auto& d : speeds) list.push_back(item(d.speed / kCdSpeedUnit, d.speed));
    } else {
        unsigned most = caps.maxWriteSpeed / kCdSpeedUnit;
        for (unsigned x = 2; x <= most; x += 2) list.push_back(item(x, static_cast<uint16_t>(x * kCdSpeedUnit)));
    }
    return list;
}

// Returns indices into `devices` of the drives that report CD-R or CD-RW writing; a drive whose
// capabilities cannot be read is left out.
std::vector<size_t> ListWriters(const std::vector<CDC_CDROM_INFO>& devices) {
    std::vector<size_t> writers;
    for (size_t i = 0; i < devices.size(); ++i) {
        CDC_CAPABILITIES caps;
        if (cdcGetCapabilities(devices[i].handle, caps) && (caps.writeCdr || caps.writeCdrw)) writers.push_back(i);
    }
    return writers;
}

// Starts from the no-disc state. A missing or non-writing drive gets it unchanged; otherwise the
// speed selection, the disc's presence and blankness, and an empty image path can each switch
// burning off again.
BurnDriveState RefreshBurnDrive(CDC_HANDLE1* device, bool imagePathEmpty, int previousSelection) {
    BurnDriveState st;
    st.discLabel = "No CD-R/RW disc in";
    st.labelRed = true;
    CDC_CAPABILITIES caps;
    std::vector<CDC_WRITE_SPEED_DESC> speeds;
    if (!device || !cdcGetCapabilitiesAndSpeeds(device, caps, speeds) || !(caps.writeCdr || caps.writeCdrw))
        return st;
    st.driveUsable = true;
    st.eraseEnabled = caps.writeCdrw;
    st.burnEnabled = true;
    st.testWriteEnabled = caps.testWrite;
    st.burnProofEnabled = true;
    st.speedListEnabled = true;
    st.speeds = BuildSpeedList(caps, speeds);
    // The previous selection is kept while it is in range, else moved to the last speed: selection
    // 5 with 3 speeds gives 2. A negative selection or an empty speed list gives -1, which
    // disables burning.
    if (st.speeds.empty() || previousSelection < 0)
        st.selectedSpeed = -1;
    else if (previousSelection < static_cast<int>(st.speeds.size()))
        st.selectedSpeed = previousSelection;
    else
        st.selectedSpeed = static_cast<int>(st.speeds.size()) - 1;
    if (st.selectedSpeed < 0) st.burnEnabled = false;

    int ready = 0;
    CDC_DISC_INFO info;
    if (cdcTestUnitReady(device, ready) && ready == 1 && cdcReadDiscInfo(device, info)) {
        if (info.erasable) {
            st.discLabel = "CD-RW disc in";
        } else {
            st.eraseEnabled = false;
            st.discLabel = "CD-R disc in";
        }
        st.labelRed = false;
        // A nonzero disc status or last session state marks a disc that is not blank.
        if (info.discStatus != 0 || info.lastSessionState != 0) {
            st.burnEnabled = false;
            st.labelRed = true;
            if (info.erasable) {
                st.discLabel = "CD-RW disc in, but not blank";
                // An erasable disc with a zero lead-out is checked for the DVD+RW profile, which
                // BurnImage accepts in that state.
                if (info.leadOutM == 0 && info.leadOutS == 0 && info.leadOutF == 0) {
                    std::vector<CDC_DEVICE_PROFILE> profiles;
                    uint16_t current = 0;
                    if (cdcGetConfiguration(device, profiles, current) && current == kProfileDvdPlusRw) {
                        st.discLabel = "DVD+RW disc in";
                        st.labelRed = false;
                        st.burnEnabled = true;
                    }
                }
            } else {
                st.discLabel = "The disc is not blank";
            }
        }
        if (imagePathEmpty) st.burnEnabled = false;
    } else {
        st.eraseEnabled = false;
        st.burnEnabled = false;
        st.discLabel = "No CD-R/RW disc in";
        st.labelRed = true;
    }
    return st;
}

std::vector<uint8_t> BuildWriteParametersPage(uint8_t writeType, bool testWrite, bool mode1, bool burnProof) {
    using namespace mmc::wp;
    std::vector<uint8_t> b(kListBytes, 0);
    b[kPageCode] = kPageCodeValue;
    b[kPageLength] = kPageLengthValue;
    // Write type in the low bits, 0x10 for a test write, 0x40 for buffer underrun protection.
    b[kWriteType] = static_cast<uint8_t>(writeType | (testWrite ? 0x10 : 0) | (burnProof ? 0x40 : 0));
    b[kTrackMode] = 0xC4;  // multi-session (next session allowed), fixed packet, data track
    // 0x08 for mode 1 and 0x0A for mode 2 form 1; both carry 2048-byte blocks, matching kBlock.
    b[kDataBlockType] = mode1 ? 0x08 : 0x0A;
    bytes::PutBe16(&b[kAudioPause], 150);
    if (!mode1) b[kSubheader + 2] = 0x08;  // sub-mode: data
    return b;
}

// The status starts as kFailed, so a job that may not burn, a missing device, an unread disc or a
// zero lead-out without the DVD+RW profile all end as failures.
Status BurnImage(const BurnJob& job, const std::atomic<bool>& cancel, const WorkerProgress& progress) {
    Status status = kFailed;
    if (job.canBurn && job.device) {
        cdcRezero(job.device);
        CDC_DISC_INFO info;
        if (cdcReadDiscInfo(job.device, info)) {
            bool noLeadOut = info.leadOutM == 0 && info.leadOutS == 0 && info.leadOutF == 0;
            if (noLeadOut) {
                std::vector<CDC_DEVICE_PROFILE> profiles;
                uint16_t current = 0;
                if (cdcGetConfiguration(job.device, profiles, current) && current == kProfileDvdPlusRw)
                    status = BurnDvdPlusRw(job, cancel, progress);
            } else {
                status = BurnCd(job, info, cancel, progress);
            }
        }
    }
    // The tray is ejected whenever there is a device, after success and failure alike.
    if (job.device) cdcLoadEject(job.device, true);
    return status;
}

bool EraseDisc(CDC_HANDLE1* device, bool canErase) {
    return canErase && device && cdcBlank(device, false);
}

std::string BurnResultCaption(Status status, bool cancelled) {
    // Success takes precedence over the cancel flag, so only a cancel that left a non-ok status
    // gets the cancel caption.
    if (status == kOk) return "Burn CD! (Success)";
    if (cancelled) return "Burn CD! (Cancel)";
    return "Burn CD! (Failure)";
}

}  // namespace quarn
