/*
 * Turns an engine save into a JobThread body. The save's callback receives a SaveRun holding the
 * job's context, the thread and the error handler, and turns each event kind into a progress
 * report or a blocking hand-off to the window thread. The SaveRun lives on the worker's stack for
 * the whole SaveImage or SaveImageAs call.
 */
#include "app/jobs/save_job.h"

namespace quarn {

namespace {

struct SaveRun {
    JobContext* context;
    JobThread* thread;
    const std::function<void(Status)>* showError;
    // Starts at ~0u so that the first report, whose percentage lies from 0 to 100 while done does
    // not exceed total, is always passed on.
    uint32_t lastPercent = ~0u;
    uint64_t lastDone = 0;
    uint64_t lastTotal = 0;
};

int SaveCallback(QuarnOuputControl*, void* data, int kind, uintptr_t a, uintptr_t b) {
    auto& run = *static_cast<SaveRun*>(data);
    switch (kind) {
    case kSaveProgress: {
        if (b == 0) break;
        // 32-bit arithmetic, as every CD image save reports its percentage.
        const uint32_t percent = static_cast<uint32_t>(static_cast<uint32_t>(a) * 100u) / static_cast<uint32_t>(b);
        if (percent == run.lastPercent) break;
        run.lastPercent = percent;
        run.lastDone = a;
        run.lastTotal = b;
        run.context->Progress(a, b);
        break;
    }
    case kSaveError:
        if (*run.showError) {
            const Status status = static_cast<Status>(a);
            // run is captured by reference, which holds because RunOnWindowThread returns only
            // after the function has run on the window thread.
            run.thread->RunOnWindowThread([&run, status] { (*run.showError)(status); });
        }
        break;
    case kSaveFinishing:
        run.context->Progress(run.lastDone, run.lastTotal, kSaveFinishingStep);
        break;
    default:  // items, descriptors written
        break;
    }
    return 0;
}

}  // namespace

JobThread::Body MakeImageSaveJob(QuarnISOControl* control, std::string targetPath,
                                 std::function<void(Status)> showError) {
    return [control, targetPath = std::move(targetPath), showError = std::move(showError)](
               JobContext& context, JobThread& thread) {
        SaveRun run{&context, &thread, &showError};
        const Status s = targetPath.empty() ? control->SaveImage(SaveCallback, &run)
                                            : control->SaveImageAs(targetPath, SaveCallback, &run);
        // A save cannot be stopped: it ends with its status.
        return OutcomeOf(StatusDomain::Image, s, false);
    };
}

}  // namespace quarn
