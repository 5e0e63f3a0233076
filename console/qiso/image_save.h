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

// -o: writes the image of `tree` into `newPath` ("Writing"), whether or not it changed; the
// opened image file stays as it was, an existing file at `newPath` is replaced only when the
// save succeeds. Returns false when the save failed.
bool SaveToNewFile(ConsoleIO& io, ImageTree& tree, const std::string& newPath);

// True when `a` and `b` name the same existing file (also through symbolic or hard links).
bool SameFile(const std::string& a, const std::string& b);

}  // namespace quarn::console
