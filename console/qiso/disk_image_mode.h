// qiso on FAT12/FAT16 disk images: when the image path exists but no CD container accepts it,
// qiso tries it as a FAT disk image and runs the same commands on its tree.
#pragma once
#include "console/qiso/console_io.h"

#include <string>
#include <vector>

namespace quarn::console {

// Opens `imagePath` as a FAT disk image. Returns false (printing nothing) when it is not one.
// Otherwise runs `commands` (the arguments after the image path, not yet unquoted) with the
// console's messages, saves the image in place when it changed, and sets `exitCode`
// (0: everything asked was done; 1: a command or the save reported an error).
bool RunDiskImageMode(ConsoleIO& io, const std::string& imagePath, const std::vector<std::string>& commands,
                      int& exitCode);

}  // namespace quarn::console
