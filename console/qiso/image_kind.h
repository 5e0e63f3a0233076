// What qiso adds to the shared image tree (imagetree/) for one image kind: the commands only
// that kind knows, and how an extraction's report is printed around the entry's outcome.
#pragma once
#include "console/qiso/console_io.h"
#include "imagetree/image_tree.h"

#include <string>

namespace quarn {
class QuarnISOControl;
}

namespace quarn::console {

using tree::EntryFacts;
using tree::ExtractReport;
using tree::ImageTree;
using tree::SavePercent;
using tree::TreeEntry;

// What qiso prints of an extraction's report.
struct ExtractNotes {
    std::string beforeOutcome;  // printed before the entry's "ok" or error
    std::string afterOk;        // printed after the entry's "ok\r\n"
};

class ImageKindConsole {
public:
    virtual ~ImageKindConsole() = default;
    // The commands that change the structures of CD images (-aj -rj -ar -rr -l1 -l2 -ab -rb -mb
    // -au -ru). `command` is the whole argument ("-ab"), `operand` the unquoted operand of -ab
    // and -mb (empty for the others). Prints the command's messages; returns false when it
    // reported an error.
    virtual bool RunImageCommand(ConsoleIO& io, const std::string& command, const std::string& operand) = 0;
    // The lines an extraction's report gives.
    virtual ExtractNotes FormatExtractReport(const ExtractReport& report) const = 0;
    // Whether a line break follows an extraction's error message. CD images leave what
    // follows on the same line; disk images end it.
    virtual bool EndsLineAfterExtractError() const = 0;
};

// CD images: -aj -rj -ar -rr -l1 -l2 set the next save's volumes and name level, -ab -rb the
// boot image, -mb a stored multi-boot menu; -au -ru change nothing (no save writes UDF).
// Entries written under safe local names, and entries left out, are listed after the "ok".
class CdImageConsole : public ImageKindConsole {
public:
    explicit CdImageConsole(QuarnISOControl& control) : control_(control) {}
    bool RunImageCommand(ConsoleIO& io, const std::string& command, const std::string& operand) override;
    ExtractNotes FormatExtractReport(const ExtractReport& report) const override;
    bool EndsLineAfterExtractError() const override { return false; }

private:
    QuarnISOControl& control_;
};

// FAT disk images: every command of CD images prints "Error: <command> does not apply to disk
// images (CD images only)" and fails. Entries written under other local names are noted before
// the entry's outcome.
class DiskImageConsole : public ImageKindConsole {
public:
    bool RunImageCommand(ConsoleIO& io, const std::string& command, const std::string& operand) override;
    ExtractNotes FormatExtractReport(const ExtractReport& report) const override;
    bool EndsLineAfterExtractError() const override { return true; }
};

}  // namespace quarn::console
