// A CD image save as a job: SaveImageAs with a target path, SaveImage without one. Progress is
// reported only when the whole percentage changes; the engine's error events are handed to the
// window thread (the save waits until the window has shown them); the last step is reported as
// kSaveFinishingStep.
#pragma once
#include "app/jobs/job_thread.h"
#include "engine/iso_control.h"

#include <functional>
#include <string>

namespace quarn {

inline constexpr const char* kSaveFinishingStep = "finishing";

// `showError` runs on the window thread for every error event, with the failing status.
JobThread::Body MakeImageSaveJob(QuarnISOControl* control, std::string targetPath,
                                 std::function<void(Status)> showError);

}  // namespace quarn
