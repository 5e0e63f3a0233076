// Placeholder until the FAT engine is wired in: no file is taken as a disk image yet.
#include "console/qiso/disk_image_mode.h"

namespace quarn::console {

bool RunDiskImageMode(ConsoleIO&, const std::string&, const std::vector<std::string>&, int&) { return false; }

}  // namespace quarn::console
