/*
 * Picks the message table for a job status by its domain.
 */
#include "jobs/status_text.h"

#include "diskimage/di_status.h"
#include "engine/status.h"
#include "optical/cd_read_worker.h"

namespace quarn {

std::string StatusText(JobStatus status) {
    switch (status.domain) {
        case StatusDomain::Image: return StatusMessage(status.code);
        case StatusDomain::DiskImage: return DiskImageStatusMessage(status.code);
        case StatusDomain::DiscRead: return CdReadStatusMessage(status.code);
    }
    // A domain value outside the three cases falls back to the image engine's table.
    return StatusMessage(status.code);
}

std::string OutcomeText(const JobOutcome& outcome) {
    return outcome.result == JobResult::Failed ? StatusText(outcome.status) : std::string();
}

}  // namespace quarn
