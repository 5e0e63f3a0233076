// The FAT disk image engine's long operations and the floppy reader through the job contract
// (platform/job.h).
//
//   SaveDiskImageJob / SaveDiskImageAsJob  progress (bytes written, bytes to write, name of the
//        entry being written). A stop request sets the control's cancel flag: save-as then ends
//        Cancelled and leaves the target untouched; saving in place honours it only before
//        anything is written (a half-written FAT volume is worse than a finished save), so a
//        stop during an in-place save lets it finish and the outcome says what happened.
//        Failures carry the disk image status (StatusDomain::DiskImage).
//   ReadFloppyJob  progress (bytes copied, disk size, ""). A stop ends the copy Cancelled (the
//        partial file stays, as the reader leaves it). Failures carry the floppy reader's engine
//        status (StatusDomain::Image: 1, 5, 27, 28, 29).
#pragma once
#include <string>

#include "platform/job.h"

namespace quarn {

class QuarnDIControl;
class FloppySource;

JobOutcome SaveDiskImageJob(QuarnDIControl& control, JobContext& job);
JobOutcome SaveDiskImageAsJob(QuarnDIControl& control, const std::string& newPath, JobContext& job);
// `device` empty: the default floppy drive.
JobOutcome ReadFloppyJob(const std::string& device, const std::string& outputPath, JobContext& job);
JobOutcome CopyFloppyJob(FloppySource& source, const std::string& outputPath, JobContext& job);

}  // namespace quarn
