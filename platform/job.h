// The job contract: how every long operation (save, extract, convert, floppy read, disc read,
// burn, blank, multi-boot apply) talks to whoever runs it — the console, a test, or a window's
// worker thread.
//
//   - Progress: (done, total, what). `total` may change during a job (a new range); `what` is the
//     step text of the job (a file name, "Close Session ...") or empty.
//   - Stop: the caller sets the stop request from any thread; the operation polls it between units
//     of work and ends as soon as it can. Nothing is killed.
//   - Outcome: success, failure with a status (in its status domain), or cancelled — three cases
//     a caller never has to guess from a module's own conventions.
//
// Each module keeps the callback its documentation names (ProgressCallback, WorkerProgress, …);
// a thin adapter beside it turns a JobContext into that callback, so one worker mechanism can run
// them all: engine/iso_jobs.h, convert/convert_job.h, diskimage/di_jobs.h, optical/optical_jobs.h,
// boot/multiboot_job.h. A stop requested before an adapter starts its operation gives Cancelled
// without running it.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quarn {

// Which table a status number belongs to. The same number means different things in different
// modules (1 is the image engine's general failure and the disc reader's "No CD in CD-ROM"), so
// a status that leaves its module travels with its domain, and its text is asked for in that
// domain (StatusText, jobs/status_text.h).
enum class StatusDomain : uint8_t {
    Image,      // image engine (engine/status.h) and every module that reports its codes: the
                // console, conversions, the floppy reader, burning, the multi-boot builder
    DiskImage,  // FAT disk image engine (diskimage/di_status.h): 40002h.. and the shared 0, 1
    DiscRead,   // the disc reader's own numbering (optical/cd_read_worker.h: 1..8)
};

struct JobStatus {
    StatusDomain domain = StatusDomain::Image;
    uint32_t code = 0;
};

enum class JobResult : uint8_t { Succeeded, Failed, Cancelled };

struct JobOutcome {
    JobResult result = JobResult::Succeeded;
    JobStatus status;  // meaningful for Failed; code 0 otherwise

    static JobOutcome Success() { return {}; }
    static JobOutcome Cancel() { return {JobResult::Cancelled, {}}; }
    static JobOutcome Failure(StatusDomain domain, uint32_t code) {
        return {JobResult::Failed, {domain, code}};
    }
    bool ok() const { return result == JobResult::Succeeded; }
    bool cancelled() const { return result == JobResult::Cancelled; }
};

// What a running operation sees of its caller. Not copyable: the stop flag has one home, and an
// adapter keeps a pointer to the context for the whole job.
class JobContext {
public:
    using ProgressFn = std::function<void(uint64_t done, uint64_t total, std::string_view what)>;

    JobContext() = default;
    explicit JobContext(ProgressFn progress) : progress_(std::move(progress)) {}
    JobContext(const JobContext&) = delete;
    JobContext& operator=(const JobContext&) = delete;

    // Called by the caller, from any thread.
    void RequestStop() { stop_.store(true, std::memory_order_relaxed); }

    // Called by the operation.
    bool StopRequested() const { return stop_.load(std::memory_order_relaxed); }
    void Progress(uint64_t done, uint64_t total, std::string_view what = {}) const {
        if (progress_) progress_(done, total, what);
    }

    // The flag itself, for operations whose own interface takes an std::atomic<bool>.
    std::atomic<bool>& StopFlag() { return stop_; }
    const std::atomic<bool>& StopFlag() const { return stop_; }

private:
    std::atomic<bool> stop_{false};
    ProgressFn progress_;
};

// An outcome from a module's status. `cancelled` comes from the module's adapter, which knows how
// its module ends a stopped job (a status, a flag or a return value); it is never guessed here.
inline JobOutcome OutcomeOf(StatusDomain domain, uint32_t status, bool cancelled) {
    if (cancelled) return JobOutcome::Cancel();
    if (status == 0) return JobOutcome::Success();
    return JobOutcome::Failure(domain, status);
}

}  // namespace quarn
