// The one place a front end asks for the text of a status: the console and the desktop program
// show every failure through StatusText, so a number is always read in its own table.
//
//   Image      the image engine's table (StatusMessage): "ISO action is Failed", ...; codes
//              without a text of their own give "Unknown Error"
//   DiskImage  the FAT engine's texts for 40002h-4000Ch, "Unknown Error" for other codes of
//              40000h and above, the image engine's texts below that (DiskImageStatusMessage)
//   DiscRead   the disc reader's texts ("No CD in CD-ROM", ...; CdReadStatusMessage)
//
// The texts are the untranslated ones; a translation layer looks them up by the same domain and
// number.
#pragma once
#include <string>

#include "platform/job.h"

namespace quarn {

std::string StatusText(JobStatus status);

// The text a front end shows at the end of a job: empty for success and for a cancelled job
// (a cancel shows no message), the status text for a failure.
std::string OutcomeText(const JobOutcome& outcome);

}  // namespace quarn
