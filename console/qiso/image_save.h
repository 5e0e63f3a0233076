// The last step of a qiso run: the image written when a command changed it.
#pragma once
#include "console/qiso/console_io.h"
#include "console/qiso/image_kind.h"

#include <string>

namespace quarn::console {

// Saves the image of `tree` when it is marked modified ("Creating" a new image file at
// `imagePath`, "Saving" an opened one in place), with a running percentage. Returns false
// when the save failed.
bool SaveIfModified(ConsoleIO& io, ImageTree& tree, const std::string& imagePath);

}  // namespace quarn::console
