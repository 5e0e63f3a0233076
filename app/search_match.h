// The two tests of the image search: a name against a wildcard pattern, and a file's data
// against a text.
#pragma once
#include "engine/iso_node.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quarn {

// Case-insensitive (upper-case comparison) match of `name` against `pattern` with "*" (any run)
// and "?" (one character). Only the last "*" is backtracked to, one name character at a time,
// and a "?" ends that: after it the rest must match where it stands. So "*a?c" does not match
// "xabac", although a full glob would.
bool WildcardMatch(const QString& pattern, const QString& name);

// Whether the data of the file `node` contains `text` (bytes compared without regard to ASCII
// letter case). A file added from the local disk is read from there, a file of the image from the
// image, in chunks that overlap by the text's length. A read failure (also an extent past the end
// of the image) or a file shorter than the text gives false; `text` must not be empty.
bool FileContainsText(const QuarnISONodeObject& node, std::string_view text);

// The two halves of FileContainsText, for callers that hold no node (the search worker works on
// a copy of the entries, see app/search_walk.h).
// A local file of `size` bytes at `path`, read in chunks of at most 256 KiB plus the text's length.
bool LocalFileContainsText(const std::string& path, uint64_t size, std::string_view text);
// `size` bytes of an image file from sector `first`, read 64 sectors at a time by `read`
// (first sector, count, destination; false on a failed read).
using SectorReader = std::function<bool(uint32_t first, uint32_t count, void* into)>;
bool ImageFileContainsText(const SectorReader& read, uint32_t first, uint64_t size, std::string_view text);

}  // namespace quarn
