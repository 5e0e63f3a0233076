// The listing of -ls and -ls-json: every entry below a folder of the image, one line each, as
// text or as a JSON object.
#pragma once
#include "console/qiso/console_io.h"
#include "console/qiso/image_kind.h"

#include <string>
#include <string_view>

namespace quarn::console {

// Lists every entry below `folder` (not the folder itself), depth first in folder order.
// `folderPath` is the folder's path in the image ("" for the root; entries get
// folderPath + "/" + name). The text line: type letter, size, date, path (folders end with
// "/", links add " -> target"). Output goes through one large buffer, flushed when full.
void ListTree(ImageTree& tree, TreeEntry* folder, const std::string& folderPath, bool json, ConsoleIO& io);

// "YYYY-MM-DDThh:mm:ss" with "+hh:mm"/"-hh:mm" when the image records a zone.
std::string FormatDate(const EntryFacts& facts);

// `text` as a JSON string with its quotes: '"' '\' and the control characters U+0000-U+001F
// and U+007F escaped (\n \r \t \b \f by name, others as \u00XX); a byte that is no part of
// valid UTF-8 (a stray continuation byte, a cut sequence, an overlong form, a surrogate or a
// code point past U+10FFFF) becomes U+FFFD. Appended to `out`.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace quarn::console
