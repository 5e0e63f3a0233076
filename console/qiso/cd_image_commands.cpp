// The commands of CD images only (volumes, ISO level, boot image and multi-boot menu), and
// what a CD image's extraction report prints.
#include "boot/multiboot.h"
#include "console/qiso/image_kind.h"
#include "engine/iso_control.h"

namespace quarn::console {

namespace {

// Prints the outcome of -ab or -mb; marks the image modified when it succeeded.
bool ReportOutcome(ConsoleIO& io, QuarnISOControl& control, Status s) {
    if (s == kOk) {
        io.Print("ok\n");
        control.SetModified(true);
        return true;
    }
    io.SetColor(kColorError);
    io.Error("error - %s\n", StatusMessage(s).c_str());
    io.SetColor(kColorNormal);
    return false;
}

}  // namespace

bool CdImageConsole::RunImageCommand(ConsoleIO& io, const std::string& command, const std::string& operand) {
    QuarnISOControl& control = control_;
    const std::string word = command.substr(1);
    if (word == "ab") {
        io.Print("Set bootable file '%s': ", operand.c_str());
        return ReportOutcome(io, control, control.SetBootImage(operand));
    }
    if (word == "mb") {
        // The menu of a multi-boot image file: its images, script, menu program and loader.
        io.Print("Set multi-boot image '%s': ", operand.c_str());
        QuarnMultiBootImage menu;
        Status s = menu.LoadMbi(operand);
        if (s == kOk) s = ApplyMultiBoot(menu, control);
        return ReportOutcome(io, control, s);
    }
    if (word == "rb") {
        io.Print("Remove bootable information\n");
        control.RemoveBootImage();
        control.SetModified(true);
    } else if (word == "aj" || word == "rj") {
        control.jolietVolume = word == "aj" ? 1 : 0;
        control.SetModified(true);
    } else if (word == "ar" || word == "rr") {
        control.rockRidgeVolume = word == "ar" ? 1 : 0;
        control.SetModified(true);
    } else if (word == "l1" || word == "l2") {
        control.isoLevel = word == "l1" ? 0 : 1;
        control.SetModified(true);
    }
    // -au and -ru are accepted and change nothing.
    return true;
}

ExtractNotes CdImageConsole::FormatExtractReport(const ExtractReport& report) const {
    ExtractNotes notes;
    for (const auto& r : report.renamed)
        notes.afterOk.append("  '").append(r.imagePath.c_str()).append("' was extracted as '")
            .append(r.localPath.c_str()).append("'\r\n");
    for (const auto& left : report.leftOut)
        notes.afterOk.append("  '").append(left.imagePath).append("' was left out: ").append(left.what)
            .append(" is no file\r\n");
    return notes;
}

}  // namespace quarn::console
