/*
 * Adapts the four format conversions to the job interface. ConvertJob checks the stop flag once
 * before starting and passes the job's stop flag as the conversion's cancel pointer. It turns the
 * conversion's progress into offsets from minimum and maps the result's status and cancelled flag
 * to a JobOutcome in the Image domain.
 */
#include "convert/convert_job.h"

namespace quarn {

JobOutcome ConvertJob(ConvertKind kind, const std::string& source, const std::string& destination, JobContext& job,
                      ConvertResult* result) {
    if (job.StopRequested()) return JobOutcome::Cancel();
    // Example: minimum 0, maximum 1000 and position 250 report (250, 1000). The lambda captures
    // job by reference, so it is valid only during this call.
    const ConvertProgress progress = [&job](int64_t minimum, int64_t maximum, int64_t position) {
        job.Progress(static_cast<uint64_t>(position - minimum), static_cast<uint64_t>(maximum - minimum));
    };
    const std::atomic<bool>* cancel = &job.StopFlag();
    ConvertResult r;
    switch (kind) {
        case ConvertKind::IsoToBin: r = ConvertIsoToBin(source, destination, progress, cancel); break;
        case ConvertKind::BinToIso: r = ConvertBinToIso(source, destination, progress, cancel); break;
        case ConvertKind::AnyToIso: r = ConvertAnyToIso(source, destination, progress, cancel); break;
        case ConvertKind::AnyToBin: r = ConvertAnyToBin(source, destination, progress, cancel); break;
    }
    // The caller receives the full ConvertResult, including flags such as truncatedSource, which
    // the outcome does not carry.
    if (result != nullptr) *result = r;
    return OutcomeOf(StatusDomain::Image, r.status, r.cancelled);
}

}  // namespace quarn
