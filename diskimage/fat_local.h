// Local names for entries of a FAT image.
#pragma once
#include <string>

namespace quarn {

// The name an entry gets as a local file: an empty name, ".", "..", and the characters '/'
// and NUL are made '_', so that extraction never leaves the chosen folder.
std::string FatLocalName(const std::string& entryName);

}  // namespace quarn
