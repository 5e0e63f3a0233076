// The format conversions through the job contract (platform/job.h). Progress is (position,
// maximum, "") in the conversion's own units (sectors); a stop request is the conversion's
// cancel flag; a stopped conversion ends Cancelled (the partial destination stays, as the
// conversion leaves it), a failed one Failed with its engine status (StatusDomain::Image).
#pragma once
#include <string>

#include "convert/format_convert.h"
#include "platform/job.h"

namespace quarn {

enum class ConvertKind { IsoToBin, BinToIso, AnyToIso, AnyToBin };

// Runs one conversion; `result`, when given, receives the conversion's own result (the notes on
// a truncated BIN source live there).
JobOutcome ConvertJob(ConvertKind kind, const std::string& source, const std::string& destination, JobContext& job,
                      ConvertResult* result = nullptr);

}  // namespace quarn
