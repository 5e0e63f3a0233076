// The message of an engine status in the current language.
#include "app/translation/multi_language.h"
#include "diskimage/di_status.h"
#include "optical/cd_read_worker.h"

namespace quarn {

std::string QuarnMultiLanguage::TranslatedStatusMessage(Status status) const {
    // Numbered strings 55-71 hold the texts of statuses 0-16; a few later statuses have a
    // string of their own; any other status shows string 79 ("Unknown Error").
    if (status <= 16) return GetString(55 + static_cast<int>(status), StatusMessage(status));
    int number = 79;
    switch (status) {
        case kNoBootVolume: number = 74; break;
        case kBadBootImage: number = 73; break;
        case kNoDiskSpace: number = 72; break;
        case kInvalidDiskFormat: number = 78; break;
        case kNoDisk: number = 75; break;
        case kCannotWrite: number = 77; break;
        // Statuses this program added after the language texts were written have no numbered
        // string yet: their own text, rather than "Unknown Error".
        case kRelocatedDirectories: return StatusMessage(status);
        default:
            // The floppy image engine's texts are fixed (not translated); 40006h has none.
            if (status >= kDIOpenFailed && status <= kDIFileNotFound && status != 0x40006) {
                return DiskImageStatusMessage(status);
            }
            break;
    }
    return GetString(number, StatusMessage(status));
}

std::string QuarnMultiLanguage::TranslatedStatusMessage(JobStatus status) const {
    switch (status.domain) {
        case StatusDomain::Image:
        case StatusDomain::DiskImage:
            // The floppy engine's codes lie apart from the image engine's (40002h..), and the
            // codes it shares (0, 1) read the same: one table serves both.
            return TranslatedStatusMessage(Status(status.code));
        case StatusDomain::DiscRead:
            // Strings 8-14 hold the disc reader's statuses 1-7; any other failure is string 15
            // ("Failed to make ISO!"). Success has no message.
            if (status.code == kCdReadOk) return std::string();
            return GetString(status.code <= kCdReadBadBootVolume ? 7 + int(status.code) : 15,
                             CdReadStatusMessage(status.code));
    }
    return GetString(79, StatusMessage(status.code));
}

}  // namespace quarn
