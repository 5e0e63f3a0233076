// qiso: applies the commands of its command line to one image and saves it when it changed.
#include "console/qiso/command_runner.h"
#include "console/qiso/console_io.h"
#include "console/qiso/fat_tree_adapter.h"
#include "console/qiso/image_save.h"
#include "console/qiso/iso_tree_adapter.h"
#include "engine/status.h"
#include "platform/fs.h"

#include <memory>
#include <string>
#include <vector>

using namespace quarn;
using namespace quarn::console;

namespace {

void PrintBanner(ConsoleIO& io) {
    io.SetColor(kColorBanner);
    io.Print("%25s%s%9s\n", "", "QuarnISO Console v2.4.28", "");
    io.Print("%s\n", "      ISO 9660 image editor for the console - by the QuarnISO developers");
    io.Print("\n");
    io.SetColor(kColorNormal);
    io.Print("\n");
}

void PrintUsage(ConsoleIO& io) {
    auto heading = [&](const char* text) {
        io.SetColor(kColorHeading);
        io.Print("%s", text);
        io.SetColor(kColorNormal);
    };
    auto example = [&](const char* text) {
        io.SetColor(kColorError);
        io.Print("%s", text);
        io.SetColor(kColorNormal);
    };
    heading("Usage: qiso Imagefile [commands]\n");
    io.Print("\n");
    heading("Commands:\n");
    io.Print("  -f  dir            Set the working directory in ImageFile, Default: \\ (Root)\n");
    io.Print("  -a  file/folder    Add files/folders into ImageFile\n");
    io.Print("  -x  dir [wildcard] Extracting files and folders with subfolder from\n"
             "                     ImageFile to directory\n");
    io.Print("  -c  foldername     create new folder\n");
    io.Print("  -d  wildcard       Delete the files/folders\n");
    io.Print("  -l  VolumeLabel    Set volume label into image file\n");
    io.Print("  -aj                Create Joliet Volume\n");
    io.Print("  -rj                Remove Joliet Volume\n");
    io.Print("  -au                Create UDF Volume\n");
    io.Print("  -ru                Remove UDF Volume\n");
    io.Print("  -ar                Create Rock Ridge Volume\n");
    io.Print("  -rr                Remove Rock Ridge Volume\n");
    io.Print("  -ab BootFile       Make bootable iso file\n");
    io.Print("  -rb                Remove bootable information from ISO file\n");
    io.Print("  -l1                -l1 = ISO Level 1(DOS: Max. of 11 = 8+3 chars)\n");
    io.Print("  -l2                -l2 = ISO Level 2(Windows/Unix: Max. of 31 chars)\n");
    io.Print("\n");
    heading("Examples:\n");
    example("  qiso tools.iso -c tools -c \"back up\\quarniso\" -l \"TOOLS CD\"\n");
    io.Print("  1. Create tools folder in root directory\n");
    io.Print("  2. Create quarniso folder in \"back up\" folder\n");
    io.Print("  3. Set volume label to \"TOOLS CD\".\n");
    io.Print("  4. If tools.iso is not exist, then create tools.iso.\n");
    io.Print("\n");
    example("  qiso tools.iso -f tools -a *.exe -a \"c:\\compiler tools\" \n");
    io.Print("  1. Add *.exe files into \\tools\n");
    io.Print("  2. Add \"c:\\compiler tools\" directory into \\tools\n");
    io.Print("\n");
    example("  qiso tools.iso -f tools -x c:\\tools *.exe \n");
    io.Print("  1. Extracting \\tools\\*.exe (with subfolder) to c:\\tools\n");
    io.Print("\n");
    example("  qiso tools.iso -d *.exe\n");
    io.Print("  1. Delete *.exe \n");
    io.Print("\n");
    example("  qiso tools.iso -f \"back up\\quarniso\" -d *.exe\n");
    io.Print("  1. Delete \"\\back up\\quarniso\\*.exe\" \n");
    io.Print("\n");
    example("  qiso tools.iso -d *\n");
    io.Print("  1. Empty tools.iso\n");
    io.Print("\n");
}

// The tree of the image at `imagePath`: a new CD image when no file matches the path, else the
// CD image there or, when no CD container accepts the file, the FAT disk image there. On
// failure the status is the CD image's.
Status OpenTree(const std::string& imagePath, std::unique_ptr<ImageTree>& tree) {
    auto control = std::make_unique<QuarnISOControl>();
    if (FindFiles(imagePath).empty()) {
        Status s = control->NewImage();
        if (s != kOk) return s;
    } else {
        Status s = control->OpenImage(imagePath, false);
        if (s != kOk) {
            auto disk = std::make_unique<QuarnFATControl>();
            if (disk->OpenImage(imagePath) != kOk) return s;
            tree = std::make_unique<FatTreeAdapter>(std::move(disk));
            return kOk;
        }
    }
    tree = std::make_unique<IsoTreeAdapter>(std::move(control));
    return kOk;
}

}  // namespace

int main(int argc, char** argv) {
    ConsoleIO io;
    if (argc < 2) {
        PrintBanner(io);
        PrintUsage(io);
        io.Flush();
        io.WaitForKey();
        return 0;
    }
    PrintBanner(io);
    const std::string imagePath = UnquoteArgument(argv[1]);
    std::vector<std::string> args(argv + 2, argv + argc);

    std::unique_ptr<ImageTree> tree;
    Status s = OpenTree(imagePath, tree);
    if (s != kOk) {
        io.Print("Error: %s\n", StatusMessage(s).c_str());
        return 1;
    }
    // A truncated image: its entries stay listed, their data cannot be extracted.
    if (const uint32_t lost = tree->EntriesPastEnd(); lost != 0) {
        io.SetColor(kColorError);
        io.Print("Warning: %u %s past the end of the image file (truncated image); %s can't be read\n", lost,
                 lost == 1 ? "entry lies" : "entries lie", lost == 1 ? "its data" : "their data");
        io.SetColor(kColorNormal);
    }
    CommandRunner run(io, *tree);
    if (!run.RunCommands(args)) {
        io.Flush();
        tree->PrepareForExit();
        return 0;  // the Quit answer: nothing is saved
    }
    bool failed = run.HadError();
    // Only a real change is saved: commands that all failed leave no new (empty) image behind.
    if (run.Changed() && !SaveIfModified(io, *tree, imagePath)) failed = true;
    io.Flush();
    tree->PrepareForExit();
    return failed ? 1 : 0;
}
