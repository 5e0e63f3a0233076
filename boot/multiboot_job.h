// Applying a multi-boot menu to an image through the job contract (platform/job.h). The apply
// is short (a few files added to the tree) and has no stop point: a stop before it starts gives
// Cancelled and leaves the image unchanged; once started it runs to its end, and a failure has
// already taken out what it added. Progress is (0, 1) at the start and (1, 1) at the end.
// Failures carry engine statuses (StatusDomain::Image, with the builder's 21, 34, 35).
#pragma once
#include "platform/job.h"

namespace quarn {

class QuarnISOControl;
class QuarnMultiBootImage;

JobOutcome ApplyMultiBootJob(QuarnMultiBootImage& menu, QuarnISOControl& control, JobContext& job);

}  // namespace quarn
