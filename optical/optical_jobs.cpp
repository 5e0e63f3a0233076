#include "optical/optical_jobs.h"

namespace quarn {

namespace {

// WorkerProgress (a range, then positions with a step text) as the job's (done, total, what).
struct ProgressBridge {
    JobContext& job;
    uint64_t range = 0;
    uint64_t position = 0;

    WorkerProgress Make() {
        WorkerProgress p;
        p.setRange = [this](uint64_t maximum) {
            range = maximum;
            position = 0;
            job.Progress(0, range);
        };
        p.setPosition = [this](uint64_t at, const std::string& step) {
            position = at;
            job.Progress(position, range, step);
        };
        return p;
    }
};

}  // namespace

JobOutcome ReadDiscJob(CDC_HANDLE1* device, uint32_t maxTransfer, const std::string& outputPath, CdReadMode mode,
                       JobContext& job) {
    if (job.StopRequested()) return JobOutcome::Cancel();
    ProgressBridge bridge{job};
    const Status s = ReadDiscToFile(device, maxTransfer, outputPath, mode, job.StopFlag(), bridge.Make());
    // The reader ends a stopped image with status 0 before the last block.
    const bool stopped = s == kCdReadOk && mode == CdReadMode::MakeCdImage && job.StopRequested() &&
                         bridge.position < bridge.range;
    return OutcomeOf(StatusDomain::DiscRead, s, stopped);
}

JobOutcome BurnImageJob(const BurnJob& burn, JobContext& job) {
    if (job.StopRequested()) return JobOutcome::Cancel();
    ProgressBridge bridge{job};
    const Status s = BurnImage(burn, job.StopFlag(), bridge.Make());
    // The burn worker ends a stopped burn with status 1 (it closes no session after a stop).
    return OutcomeOf(StatusDomain::Image, s, s == kFailed && job.StopRequested());
}

JobOutcome BlankDiscJob(CDC_HANDLE1* device, bool canErase, JobContext& job) {
    if (job.StopRequested()) return JobOutcome::Cancel();
    job.Progress(0, 1);
    const bool done = EraseDisc(device, canErase);
    job.Progress(1, 1);
    return done ? JobOutcome::Success() : JobOutcome::Failure(StatusDomain::Image, kFailed);
}

}  // namespace quarn
