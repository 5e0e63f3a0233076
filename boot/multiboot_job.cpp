/*
 * Runs ApplyMultiBoot as a single-step job: a stop request beforehand cancels, otherwise progress
 * moves from 0 of 1 to 1 of 1 around the call.
 */
#include "boot/multiboot_job.h"

#include "boot/multiboot.h"

namespace quarn {

JobOutcome ApplyMultiBootJob(QuarnMultiBootImage& menu, QuarnISOControl& control, JobContext& job) {
    if (job.StopRequested()) return JobOutcome::Cancel();
    job.Progress(0, 1);
    const Status s = ApplyMultiBoot(menu, control);
    job.Progress(1, 1);
    return OutcomeOf(StatusDomain::Image, s, false);
}

}  // namespace quarn
