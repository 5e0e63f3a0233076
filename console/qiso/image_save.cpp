#include "console/qiso/image_save.h"

namespace quarn::console {

bool SaveIfModified(ConsoleIO& io, ImageTree& tree, const std::string& imagePath) {
    if (!tree.IsModified()) return true;
    io.Print(tree.IsNewImage() ? "Creating '%s':   0%%" : "Saving '%s':   0%%", imagePath.c_str());
    io.Flush();
    // A save reports progress after every chunk, which can be many thousand times: the line
    // only changes when the whole percentage does, so only then is it printed.
    unsigned shown = ~0u;
    Status s = tree.Save(imagePath, [&io, &shown](unsigned percent) {
        if (percent == shown) return;
        shown = percent;
        io.Print("\b\b\b\b%3u%%", percent);
        io.Flush();
    });
    io.Print("\b\b\b\b");
    if (s != kOk) {
        io.SetColor(kColorError);
        io.Print("error - '%s'", tree.StatusText(s).c_str());
        io.SetColor(kColorNormal);
    } else {
        io.Print("ok    ");
    }
    io.Print("\r\n");
    return s == kOk;
}

}  // namespace quarn::console
