// The image engine's long operations through the job contract (platform/job.h): saving an image
// in place or under a new name, and extracting a node. These adapters only use the public
// operations of QuarnISOControl and of the nodes; the operations' own callbacks stay as they are.
//
//   SaveImageJob / SaveImageAsJob  progress (sectors written, sectors of the image, name of the
//        entry being written). A save cannot be stopped once it runs (the engine has no point
//        where an image half written in place would still be readable), so a stop request is
//        honoured only before it starts: the outcome is then Cancelled and nothing is written.
//   ExtractJob  progress (bytes extracted, bytes of every file below the node, name of the entry
//        being extracted). A stop request sets the control's extraction cancel flag; the
//        extraction ends after the file it is writing (what was extracted stays), and the
//        outcome is Cancelled.
// Failures carry the engine status (StatusDomain::Image).
#pragma once
#include <string>

#include "platform/job.h"

namespace quarn {

class QuarnISOControl;
class QuarnISONodeObject;

JobOutcome SaveImageJob(QuarnISOControl& control, JobContext& job);
JobOutcome SaveImageAsJob(QuarnISOControl& control, const std::string& path, JobContext& job);
JobOutcome ExtractJob(QuarnISONodeObject& node, const std::string& targetFolder, bool overwrite, JobContext& job);

}  // namespace quarn
