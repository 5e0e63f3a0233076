// What qiso does for FAT disk images beyond the shared tree: it refuses the commands of CD
// images, and notes renamed entries before an extraction's outcome.
#include "console/qiso/image_kind.h"

namespace quarn::console {

bool DiskImageConsole::RunImageCommand(ConsoleIO& io, const std::string& command, const std::string&) {
    io.SetColor(kColorError);
    io.Error("Error: %s does not apply to disk images (CD images only)\n", command.c_str());
    io.SetColor(kColorNormal);
    return false;
}

ExtractNotes DiskImageConsole::FormatExtractReport(const ExtractReport& report) const {
    ExtractNotes notes;
    for (const auto& r : report.renamed)
        notes.beforeOutcome.append("(written as '").append(r.localName.c_str()).append("') ");
    return notes;
}

}  // namespace quarn::console
