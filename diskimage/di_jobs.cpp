#include "diskimage/di_jobs.h"

#include "diskimage/di_control.h"
#include "diskimage/floppy_reader.h"

namespace quarn {

namespace {

// Runs a save with the job's stop request mirrored into the control's cancel flag (checked at
// every progress report, which the save makes per entry and per chunk written).
JobOutcome Save(QuarnDIControl& control, const std::string* newPath, JobContext& job) {
    if (job.StopRequested()) return JobOutcome::Cancel();
    control.cancel = false;
    const DiskImageProgress progress = [&job, &control](QuarnDIOuputControl&, int kind, uint64_t a, uint64_t b) {
        if (kind == kDIProgressBytes) job.Progress(a, b);
        if (job.StopRequested()) control.cancel = true;
    };
    const Status s = newPath != nullptr ? control.SaveImageAs(*newPath, progress) : control.SaveImage(progress);
    // The engine ends a save it stopped with a failure status; the flag says it was stopped.
    const bool stopped = control.cancel.load() && s != kOk;
    control.cancel = false;
    return OutcomeOf(StatusDomain::DiskImage, s, stopped);
}

}  // namespace

JobOutcome SaveDiskImageJob(QuarnDIControl& control, JobContext& job) { return Save(control, nullptr, job); }

JobOutcome SaveDiskImageAsJob(QuarnDIControl& control, const std::string& newPath, JobContext& job) {
    return Save(control, &newPath, job);
}

JobOutcome CopyFloppyJob(FloppySource& source, const std::string& outputPath, JobContext& job) {
    if (job.StopRequested()) return JobOutcome::Cancel();
    uint64_t reached = 0;
    const uint64_t size = source.Size();
    const Status s = CopyFloppy(source, outputPath, job.StopFlag(), [&](uint64_t position, uint64_t total) {
        reached = position;
        job.Progress(position, total);
    });
    // The reader ends a stopped copy with status 0 before the end of the disk.
    return OutcomeOf(StatusDomain::Image, s, s == kOk && reached < size);
}

JobOutcome ReadFloppyJob(const std::string& device, const std::string& outputPath, JobContext& job) {
    if (job.StopRequested()) return JobOutcome::Cancel();
    Status status = kOk;
    auto source = OpenFloppySource(device.empty() ? kDefaultFloppyDevice : device, status);
    if (!source) return OutcomeOf(StatusDomain::Image, status, false);
    return CopyFloppyJob(*source, outputPath, job);
}

}  // namespace quarn
