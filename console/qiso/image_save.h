// The last step of a qiso run: the image written when a command changed it.
#pragma once
#include "console/qiso/console_io.h"
#include "console/qiso/image_kind.h"
#include "engine/iso_control.h"

#include <string>

namespace quarn::console {

// Saves the image of `tree` when it is marked modified ("Creating" a new image file at
// `imagePath`, "Saving" an opened one in place), with a running percentage. Returns false
// when the save failed.
bool SaveIfModified(ConsoleIO& io, ImageTree& tree, const std::string& imagePath);

// After a save as a new file: the warning (on standard error, also when quiet) that the new
// file may not boot as a disk, when fields of the source's system area were kept unchanged.
void ReportSystemArea(ConsoleIO& io, const QuarnISOControl& control);

}  // namespace quarn::console
