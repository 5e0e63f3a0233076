#include "console/qiso/image_save.h"

#include "engine/system_area.h"
#include "imagetree/iso_tree_adapter.h"

#include <sys/stat.h>

#include <functional>

namespace quarn::console {

namespace {

// Runs one save with its line "<verb> 'path': ok" (or the error).
bool RunSave(ConsoleIO& io, ImageTree& tree, const char* verb, const std::string& path,
             const std::function<Status(const SavePercent&)>& save) {
    // The percentage only where someone watches it (a terminal, or -v): into a pipe or file
    // the line is "Saving 'x': ok".
    const bool percentage = io.ShowsProgress();
    io.Print("%s '%s': ", verb, path.c_str());
    if (percentage) io.Print("  0%%");
    io.Flush();
    // A save reports progress after every chunk, which can be many thousand times: the line
    // only changes when the whole percentage does, so only then is it printed.
    unsigned shown = ~0u;
    Status s = save([&io, &shown, percentage](unsigned percent) {
        if (!percentage || percent == shown) return;
        shown = percent;
        io.Print("\b\b\b\b%3u%%", percent);
        io.Flush();
    });
    if (percentage) io.Print("\b\b\b\b");
    if (s != kOk) {
        io.SetColor(kColorError);
        io.Error("error - '%s'", tree.StatusText(s).c_str());
        io.SetColor(kColorNormal);
    } else {
        io.Print(percentage ? "ok    " : "ok");
    }
    io.Print("\r\n");
    if (s == kOk) {
        if (auto* iso = dynamic_cast<tree::IsoTreeAdapter*>(&tree); iso != nullptr) ReportSystemArea(io, iso->Control());
    }
    return s == kOk;
}

}  // namespace

bool SaveIfModified(ConsoleIO& io, ImageTree& tree, const std::string& imagePath) {
    if (!tree.IsModified()) return true;
    return RunSave(io, tree, tree.IsNewImage() ? "Creating" : "Saving", imagePath,
                   [&](const SavePercent& progress) { return tree.Save(imagePath, progress); });
}

bool SaveToNewFile(ConsoleIO& io, ImageTree& tree, const std::string& newPath) {
    return RunSave(io, tree, "Writing", newPath,
                   [&](const SavePercent& progress) { return tree.SaveAs(newPath, progress); });
}

void ReportSystemArea(ConsoleIO& io, const QuarnISOControl& control) {
    const std::string warning = SystemAreaWarning(control.systemAreaUnaccounted);
    if (warning.empty()) return;
    io.SetColor(kColorError);
    io.Error("Warning: %s\n", warning.c_str());
    io.SetColor(kColorNormal);
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace quarn::console
