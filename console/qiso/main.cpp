// qiso: applies the commands of its command line to one image and saves it when it changed.
#include "console/qiso/command_runner.h"
#include "console/qiso/console_io.h"
#include "console/qiso/image_kind.h"
#include "console/qiso/image_save.h"
#include "boot/vm_boot.h"
#include "imagetree/fat_tree_adapter.h"
#include "imagetree/iso_tree_adapter.h"
#include "engine/status.h"
#include "platform/fs.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#ifndef QUARN_VERSION
// Fallback text that --version prints when the build does not define QUARN_VERSION.
#define QUARN_VERSION "unknown"
#endif

using namespace quarn;
using namespace quarn::console;

namespace {

// Shown only when io.ShowsProgress() is true (see main). The title line is padded with 25 blank
// columns before it and 9 after it. The colour goes back to kColorNormal before the final empty
// line.
void PrintBanner(ConsoleIO& io) {
    io.SetColor(kColorBanner);
    io.Print("%25s%s%9s\n", "", "QuarnISO Console v2.4.28", "");
    io.Print("%s\n", "      ISO 9660 image editor for the console - by the QuarnISO developers");
    io.Print("\n");
    io.SetColor(kColorNormal);
    io.Print("\n");
}

void PrintUsage(ConsoleIO& io) {
    // The usage text is asked for: it is printed even when quiet.
    auto text = [&](const char* line) { io.WriteData(line, std::strlen(line)); };
    // Headings and examples differ from plain text only in the colour set around them. Each one
    // resets to kColorNormal, so the text() line that follows is not coloured.
    auto heading = [&](const char* line) {
        io.SetColor(kColorHeading);
        text(line);
        io.SetColor(kColorNormal);
    };
    // Examples use kColorError as their highlight colour; this has nothing to do with an error.
    auto example = [&](const char* line) {
        io.SetColor(kColorError);
        text(line);
        io.SetColor(kColorNormal);
    };
    heading("Usage: qiso Imagefile [commands]\n");
    text("\n");
    heading("Commands:\n");
    text("  -f  dir            Set the working directory in ImageFile, Default: \\ (Root)\n");
    text("  -a  file/folder    Add files/folders into ImageFile\n");
    text("  -x  dir [wildcard] Extracting files and folders with subfolder from\n"
         "                     ImageFile to directory\n");
    text("  -c  foldername     create new folder\n");
    text("  -d  wildcard       Delete the files/folders\n");
    text("  -l  VolumeLabel    Set volume label into image file\n");
    text("  -aj                Create Joliet Volume\n");
    text("  -rj                Remove Joliet Volume\n");
    text("  -au                Create UDF Volume\n");
    text("  -ru                Remove UDF Volume\n");
    text("  -ar                Create Rock Ridge Volume\n");
    text("  -rr                Remove Rock Ridge Volume\n");
    text("  -ab BootFile       Make bootable iso file\n");
    text("  -rb                Remove bootable information from ISO file\n");
    text("  -l1                -l1 = ISO Level 1(DOS: Max. of 11 = 8+3 chars)\n");
    text("  -l2                -l2 = ISO Level 2(Windows/Unix: Max. of 31 chars)\n");
    text("  -mb FILE.mbi       Make a multi-boot CD with the boot menu of FILE.mbi\n");
    text("  -ls [dir]          List the working directory (or dir) with subfolders:\n"
         "                     type, size, date, path\n");
    text("  -ls-json [dir]     The same listing as JSON lines, for scripts\n");
    text("  -o  NewImagefile   Write the result to NewImagefile; ImageFile stays as it\n"
         "                     is (NewImagefile replaced only when the save succeeds)\n");
    text("  -boot-test MODE    Boot ImageFile in a virtual PC (QEMU) without changing it;\n"
         "                     MODE: cd-bios, cd-uefi, usb-bios or usb-uefi\n");
    text("  -v                 Show the banner and the save percentage also into a\n"
         "                     pipe or file\n");
    text("  -q                 Quiet: only errors (on standard error) and listings\n");
    text("  -h, --help         Show this text\n");
    text("  --version          Show the version\n");
    text("\n");
    heading("Examples:\n");
    example("  qiso tools.iso -c tools -c \"back up/quarniso\" -l \"TOOLS CD\"\n");
    text("  1. Create tools folder in root directory\n");
    text("  2. Create quarniso folder in \"back up\" folder\n");
    text("  3. Set volume label to \"TOOLS CD\".\n");
    text("  4. If tools.iso is not exist, then create tools.iso.\n");
    text("\n");
    example("  qiso tools.iso -f tools -a '*.exe' -a \"/home/me/compiler tools\"\n");
    text("  1. Add *.exe files into /tools\n");
    text("  2. Add \"/home/me/compiler tools\" directory into /tools\n");
    text("\n");
    example("  qiso tools.iso -f tools -x /tmp/tools '*.exe'\n");
    text("  1. Extracting /tools/*.exe (with subfolder) to /tmp/tools\n");
    text("\n");
    example("  qiso tools.iso -d '*.exe'\n");
    text("  1. Delete *.exe \n");
    text("\n");
    example("  qiso tools.iso -f \"back up/quarniso\" -d '*.exe'\n");
    text("  1. Delete \"/back up/quarniso/*.exe\" \n");
    text("\n");
    example("  qiso tools.iso -d '*'\n");
    text("  1. Empty tools.iso\n");
    text("\n");
    example("  qiso tools.iso -ar -aj -ab /home/me/floppy.img\n");
    text("  1. Rock Ridge and Joliet on, boot from the 1.44 MB floppy image floppy.img\n");
    text("\n");
    example("  qiso multi.iso -mb /home/me/menu.mbi\n");
    text("  1. Make multi.iso a multi-boot CD with the menu and images of menu.mbi\n");
    text("\n");
    example("  qiso tools.iso -o tools2.iso -a /home/me/new.txt\n");
    text("  1. Write tools.iso with new.txt added to tools2.iso; tools.iso is not changed\n");
    text("\n");
    example("  qiso tools.iso -ls /tools\n");
    text("  1. List /tools with its subfolders\n");
    text("\n");
    example("  qiso debian.iso -boot-test usb-uefi\n");
    text("  1. Boot debian.iso as a USB stick of a UEFI PC (QEMU with OVMF)\n");
    text("\n");
    example("  qiso tools.iso -q -ls-json | jq -r 'select(.type == \"file\") | .path'\n");
    text("  1. The paths of all files of tools.iso, for a script\n");
    text("\n");
}

// The tree of the image at `imagePath`: a new CD image when no file matches the path, else the
// CD image there or, when no CD container accepts the file, the FAT disk image there. On
// failure the status is the CD image's. `kind` receives what qiso adds for the image's kind.
Status OpenTree(const std::string& imagePath, std::unique_ptr<ImageTree>& tree,
                std::unique_ptr<ImageKindConsole>& kind) {
    // The CD control is made first in every case. It either starts a new image or gets the first
    // try at the existing file, before the FAT control is tried.
    auto control = std::make_unique<QuarnISOControl>();
    // FindFiles finding nothing means no file matches imagePath, so an empty CD image is started
    // in memory. main writes it only after a command changes it.
    if (FindFiles(imagePath).empty()) {
        Status s = control->NewImage();
        if (s != kOk) return s;
    } else {
        Status s = control->OpenImage(imagePath, false);
        if (s != kOk) {
            auto disk = std::make_unique<QuarnFATControl>();
            // When the FAT control also refuses the file, the CD control's status s is returned,
            // so the error reported is the one from opening it as a CD image.
            if (disk->OpenImage(imagePath) != kOk) return s;
            tree = std::make_unique<tree::FatTreeAdapter>(std::move(disk));
            kind = std::make_unique<DiskImageConsole>();
            return kOk;
        }
    }
    // The adapter takes ownership of the control. The value of cd->Control() is read before cd is
    // moved into tree, because cd is empty after the move.
    auto cd = std::make_unique<tree::IsoTreeAdapter>(std::move(control));
    kind = std::make_unique<CdImageConsole>(cd->Control());
    tree = std::move(cd);
    return kOk;
}

// -v -q -h --help --version may also come before the image path.
bool IsLeadingOption(const char* arg) {
    // Only exact matches count. main stops at the first argument that is not one of these and
    // takes it as the image path, so a misspelt option becomes the image path.
    static const char* const kOptions[] = {"-v", "-q", "-h", "--help", "--version"};
    for (const char* option : kOptions)
        if (std::strcmp(arg, option) == 0) return true;
    return false;
}

// qiso IMAGE -boot-test MODE: QEMU boots the image (boot/vm_boot.h) and qiso waits for it.
// QUARN_BOOT_TEST_DISPLAY sets QEMU's -display (e.g. "none").
int BootTest(ConsoleIO& io, const std::string& imagePath, const std::vector<std::string>& args) {
    // args still contains -v and -q, which are dropped so that rest is exactly {"-boot-test",
    // MODE}. For example, "-q -boot-test cd-uefi" gives rest = {"-boot-test", "cd-uefi"}, and
    // rest[1] is the mode.
    std::vector<std::string> rest;
    for (const std::string& a : args)
        if (a != "-v" && a != "-q") rest.push_back(a);
    // Fewer than two entries means the mode is missing. More than two means other commands follow,
    // and this mode does not run them.
    if (rest.size() < 2) {
        io.Error("Error: Uncompleted command -boot-test\n");
        return 1;
    }
    if (rest.size() > 2) {
        io.Error("Error: -boot-test goes without other commands (%s)\n", rest[2].c_str());
        return 1;
    }
    boot::VmBootMode mode;
    if (!boot::ParseVmBootMode(rest[1], mode)) {
        io.Error("Error: Unknown boot test mode %s (cd-bios, cd-uefi, usb-bios, usb-uefi)\n", rest[1].c_str());
        return 1;
    }
    // Only readability is checked here. The image is never opened as a tree on this path, so it
    // cannot be changed or created.
    if (::access(imagePath.c_str(), R_OK) != 0) {
        io.Error("Error: Can't read %s\n", imagePath.c_str());
        return 1;
    }
    const boot::VmEnvironment env = boot::FindVmEnvironment();
    // MissingVmPackage gives an empty string when everything the mode needs is present. Otherwise
    // the package name appears twice, the second time in the apt hint.
    if (const std::string package = boot::MissingVmPackage(env, mode); !package.empty()) {
        io.Error("Error: The test boot needs the package %s (apt install %s)\n", package.c_str(), package.c_str());
        return 1;
    }
    boot::VmOptions options;
    if (const char* display = std::getenv("QUARN_BOOT_TEST_DISPLAY"); display != nullptr) options.display = display;
    const std::vector<std::string> argv = boot::VmCommandLine(env, mode, imagePath, options);
    io.Print("Booting '%s' (%s, %s):", imagePath.c_str(), boot::VmBootModeName(mode), env.kvm ? "KVM" : "emulated");
    for (const std::string& a : argv) io.Print(" %s", a.c_str());
    io.Print("\n");
    // Flushed before fork, so the command line shown is fully written before QEMU starts writing
    // to the same terminal.
    io.Flush();
    const pid_t pid = ::fork();
    if (pid < 0) {
        io.Error("Error: Can't start %s\n", argv[0].c_str());
        return 1;
    }
    // In the child, raw is a null-terminated char* array that points into argv's strings; they
    // stay valid because argv is not touched before execv. execv does not search PATH, so argv[0]
    // must be a path. If execv fails, _exit(127) ends the child without running its destructors.
    if (pid == 0) {
        std::vector<char*> raw;
        for (const std::string& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
        raw.push_back(nullptr);
        ::execv(raw[0], raw.data());
        ::_exit(127);
    }
    int status = 0;
    // waitpid is retried when a signal interrupts it. Any other error returns 1 without printing a
    // message.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return 1;
    }
    // Only a normal exit with status 0 counts as success. Otherwise the shown status is the exit
    // code, or 128 plus the signal number when the process was killed; for example, SIGKILL (9)
    // shows as 137.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        io.Error("Error: %s ended with status %d\n", argv[0].c_str(), WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        return 1;
    }
    return 0;
}

// -boot-test counts only as the first argument after the image path, ignoring -v and -q. "-v
// -boot-test x" gives true. "-a f -boot-test x" gives false, and the arguments go to the command
// runner instead.
bool HasBootTest(const std::vector<std::string>& args) {
    for (const std::string& a : args) {
        if (a == "-boot-test") return true;
        if (a != "-v" && a != "-q") return false;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    ConsoleIO io;
    int first = 1;
    std::vector<std::string> leading;
    while (first < argc && IsLeadingOption(argv[first])) leading.emplace_back(argv[first++]);
    // args holds everything after the image path. Using min(first + 1, argc) keeps the range
    // empty, instead of starting past the end, when no image path was given (first == argc).
    std::vector<std::string> args(argv + std::min(first + 1, argc), argv + argc);
    // Leading options and command arguments are scanned separately, then merged. A non-normal
    // verbosity from the commands wins, help and version are combined with OR, and the -o fields
    // come only from the commands.
    CommandLineOptions options = CommandRunner::ScanOptions(leading);
    const CommandLineOptions later = CommandRunner::ScanOptions(args);
    if (later.verbosity != Verbosity::kNormal) options.verbosity = later.verbosity;
    options.help = options.help || later.help;
    options.version = options.version || later.version;
    options.outputPath = later.outputPath;
    options.outputCount = later.outputCount;
    options.outputUnread = later.outputUnread;
    io.SetVerbosity(options.verbosity);

    // --version and help return before OpenTree, so "qiso img --help" neither creates nor changes
    // img.
    if (options.version) {
        std::printf("qiso (QuarnISO) %s\n", QUARN_VERSION);
        return 0;
    }
    if (options.help) {
        PrintUsage(io);
        io.Flush();
        return 0;
    }
    // No image path was given: the usage text is shown, then io.WaitForKey runs before the exit
    // with status 0.
    if (first >= argc) {
        if (io.ShowsProgress()) PrintBanner(io);
        PrintUsage(io);
        io.Flush();
        io.WaitForKey();
        return 0;
    }
    if (io.ShowsProgress()) PrintBanner(io);
    const std::string imagePath = UnquoteArgument(argv[first]);
    // -o given more than once, or given once without a file name (count 1 with an empty path), is
    // refused before the image is opened.
    if (options.outputCount > 1 || (options.outputCount == 1 && options.outputPath.empty())) {
        io.Error("Error: -o takes one new image file\n");
        io.Flush();
        return 1;
    }
    // The boot test is checked before OpenTree, so a missing image is reported by BootTest and no
    // new image is started.
    if (HasBootTest(args)) {
        const int code = BootTest(io, imagePath, args);
        io.Flush();
        return code;
    }

    std::unique_ptr<ImageTree> tree;
    std::unique_ptr<ImageKindConsole> kind;
    Status s = OpenTree(imagePath, tree, kind);
    if (s != kOk) {
        io.Error("Error: %s\n", StatusMessage(s).c_str());
        io.Flush();
        return 1;
    }
    // A truncated image: its entries stay listed, their data cannot be extracted.
    if (const uint32_t lost = tree->EntriesPastEnd(); lost != 0) {
        io.SetColor(kColorError);
        io.Print("Warning: %u %s past the end of the image file (truncated image); %s can't be read\n", lost,
                 lost == 1 ? "entry lies" : "entries lie", lost == 1 ? "its data" : "their data");
        io.SetColor(kColorNormal);
    }
    // RunCommands returns false for the Quit answer. In that case nothing is saved, but
    // PrepareForExit still runs.
    CommandRunner run(io, *tree, *kind);
    if (!run.RunCommands(args)) {
        io.Flush();
        tree->PrepareForExit();
        return 0;  // the Quit answer: nothing is saved
    }
    // failed starts from HadError, so a failed command gives exit status 1 even when the image is
    // saved.
    bool failed = run.HadError();
    // Three save cases are checked in order: an -o that could not be read, an -o naming a
    // different file, and the in-place save.
    if (options.outputUnread) {
        // "-o" after an unknown command: neither the source nor a guessed target is written.
        io.Error("Error: Nothing saved: -o follows a command that could not be read\n");
        failed = true;
    } else if (!options.outputPath.empty() && !SameFile(options.outputPath, imagePath)) {
        // -o: the result goes into the new file; the source image is not written. An opened
        // image is written even when unchanged (a copy), unless every command failed; a new
        // image only after a real change, as without -o.
        const bool write = run.Changed() || (!tree->IsNewImage() && !failed);
        // Example: an existing tools.iso with "-o copy.iso -ls". Changed() is false, but the image
        // is not new and nothing failed, so copy.iso is written as a copy. A new image with no
        // change writes nothing.
        if (write && !SaveToNewFile(io, *tree, options.outputPath)) failed = true;
    } else if (run.Changed() && !SaveIfModified(io, *tree, imagePath)) {
        // Only a real change is saved: commands that all failed leave no new (empty) image
        // behind. -o naming the image itself (also through a link) is this in-place save.
        failed = true;
    }
    io.Flush();
    // PrepareForExit runs on every exit after the tree was opened, each time after the output is
    // flushed.
    tree->PrepareForExit();
    return failed ? 1 : 0;
}
