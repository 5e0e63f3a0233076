// Reading a disc, burning and blanking through the job contract (platform/job.h).
//
//   ReadDiscJob   progress (blocks read, blocks to read, ""). A stop ends "Make CD image"
//                 Cancelled (the partial file stays, as the reader leaves it); the boot image
//                 export is short and runs to its end. Failures carry the disc reader's own
//                 status (StatusDomain::DiscRead: 1 "No CD in CD-ROM" ... 8).
//   BurnImageJob  progress (sectors written, sectors of the image, "%d / %d" or "Close Session
//                 ..."). A stop ends the writing between chunks, no session is closed, the disc
//                 is ejected, and the outcome is Cancelled. Failures carry engine statuses
//                 (StatusDomain::Image), as the burn worker reports them.
//   BlankDiscJob  progress (0, 1) at the start and (1, 1) at the end. A minimal blank cannot be
//                 stopped once the drive has it; a stop before the start gives Cancelled. A blank
//                 the drive refused (or that was not possible) is Failed with engine status 1.
// Every adapter ends Cancelled without touching the drive when the stop was requested before it
// started.
#pragma once
#include <cstdint>
#include <string>

#include "optical/burn_worker.h"
#include "optical/cd_read_worker.h"
#include "platform/job.h"

namespace quarn {

JobOutcome ReadDiscJob(CDC_HANDLE1* device, uint32_t maxTransfer, const std::string& outputPath, CdReadMode mode,
                       JobContext& job);
JobOutcome BurnImageJob(const BurnJob& burn, JobContext& job);
JobOutcome BlankDiscJob(CDC_HANDLE1* device, bool canErase, JobContext& job);

}  // namespace quarn
