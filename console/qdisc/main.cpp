// qdisc: optical drives from the command line.
//   qdisc list | read DRIVE OUT.iso | export-boot DRIVE OUT.bif
//   qdisc burn DRIVE IMAGE [--speed N] [--test] [--eject] | blank DRIVE [--fast]
// Prints a percentage on a terminal, "ok" or "error - '<text>'" at the end, and exits 0 on
// success, 1 otherwise. Ctrl-C (or SIGTERM) asks the running job to stop and waits for it.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/qiso/console_io.h"
#include "engine/container.h"
#include "engine/status.h"
#include "optical/burn_worker.h"
#include "optical/cd_read_worker.h"
#include "optical/cdc.h"
#include "optical/disc_blank.h"
#include "optical/drive_list.h"

using namespace quarn;

namespace {

// Set from the signal handler and passed to ReadDiscToFile and BurnImage. BlankDisc is not given
// it, so a blank runs to its end whatever the flag says.
std::atomic<bool> gCancel{false};

extern "C" void OnInterrupt(int) { gCancel.store(true); }

// A function-local static, so every message shares one ConsoleIO, created on first use.
console::ConsoleIO& Out() {
    static console::ConsoleIO io;
    return io;
}

// Asked again on every Show, so redirected output gets plain step lines instead of redrawn
// percentages.
bool OnTerminal() { return ::isatty(STDOUT_FILENO) != 0; }

void PrintUsage(std::FILE* to) {
    std::fputs(
        "qdisc - reads, burns and blanks CD/DVD discs\n"
        "\n"
        "Usage: qdisc list\n"
        "       qdisc read DRIVE OUT.iso\n"
        "       qdisc export-boot DRIVE OUT.bif\n"
        "       qdisc burn DRIVE IMAGE [--speed N] [--test] [--eject]\n"
        "       qdisc blank DRIVE [--fast]\n"
        "       qdisc --help | --version\n"
        "\n"
        "  list         the drives, their kind and the disc in them; drives that cannot be\n"
        "               used are listed with the reason and how to fix it\n"
        "  read         copies the data area of the disc into an ISO image\n"
        "  export-boot  writes the El Torito boot image of a bootable disc\n"
        "  burn         writes an image (any format QuarnISO reads) onto a blank CD-R/RW or a\n"
        "               DVD+RW; --speed N writes at N X (one of the speeds the drive offers),\n"
        "               --test writes with the laser off, --eject leaves the disc ejected\n"
        "  blank        erases a CD-RW completely, or with --fast only its table of contents\n"
        "\n"
        "DRIVE is a device (/dev/sr0), a number as 'qdisc list' shows it, or 'emulated' for the\n"
        "drive QUARN_EMULATED_DRIVE=<kind>:<medium file> sets up (see docs/optical.md).\n"
        "The output file is written as OUT.part and renamed when complete; a cancelled read\n"
        "leaves OUT.part. Exit status: 0 when the job succeeded, 1 otherwise.\n",
        to);
}

// Resets the colour and flushes after the message, so the error appears before anything printed
// next and later text is not coloured.
void Error(const std::string& text) {
    Out().SetColor(console::kColorError);
    Out().Print("error - '%s'\n", text.c_str());
    Out().SetColor(console::kColorNormal);
    Out().Flush();
}

// A one-line percentage, redrawn in place; nothing unless standard output is a terminal.
class Percent {
public:
    // A maximum of 0 means the total is unknown; Show then displays 0%.
    void Range(uint64_t maximum) { maximum_ = maximum; }
    void Show(uint64_t position, const std::string& step) {
        if (!OnTerminal()) {
            // Off a terminal only the steps that are not counts are printed (one line each).
            if (!step.empty() && step.find('/') == std::string::npos && step != lastStep_) {
                Out().Print("%s\n", step.c_str());
                Out().Flush();
            }
            lastStep_ = step;
            return;
        }
        // The position is clamped to the maximum, so the figure never passes 100. Example: maximum
        // 1000, position 250 gives 25.
        int percent = maximum_ ? static_cast<int>(std::min<uint64_t>(position, maximum_) * 100 / maximum_) : 0;
        // Redraws only when the percent or the step text changed, so repeated calls with the same
        // state cost nothing.
        if (percent == last_ && step == lastStep_) return;
        last_ = percent;
        lastStep_ = step;
        // The \r returns to the start of the line. The step is padded to 40 columns so a longer
        // earlier step is fully overwritten.
        Out().Print("\r%3d%%  %-40s", percent, step.c_str());
        Out().Flush();
        shown_ = true;
    }
    void End() {
        // The drawn line is 46 columns, so 48 spaces clear it. The \r leaves the cursor at the
        // line start for the next message. Nothing is printed if nothing was drawn.
        if (shown_) Out().Print("\r%-48s\r", "");
        shown_ = false;
        Out().Flush();
    }
    // The hooks capture this, so the Percent object must outlive the job that calls them. Each
    // command keeps it as a local across the whole job.
    WorkerProgress Hooks() {
        WorkerProgress p;
        p.setRange = [this](uint64_t maximum) { Range(maximum); };
        p.setPosition = [this](uint64_t position, const std::string& step) { Show(position, step); };
        return p;
    }

private:
    uint64_t maximum_ = 0;
    int last_ = -1;
    std::string lastStep_;
    bool shown_ = false;
};

// An empty string is not a number. This check is used for drive numbers and for the --speed value.
bool AllDigits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A path realpath cannot resolve (for example, one that does not exist) comes back unchanged. The
// buffer realpath allocates is freed.
std::string RealPath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return path;
    std::string out = resolved;
    std::free(resolved);
    return out;
}

// Finds DRIVE in the list; prints the error and returns null when it is missing or unusable.
const DriveEntry* FindDrive(const std::vector<DriveEntry>& drives, const std::string& name) {
    const DriveEntry* found = nullptr;
    // Limiting the text to five digits keeps strtoul far from overflow. The index is then checked
    // against the list, as 'qdisc list' numbers it from 0.
    if (AllDigits(name)) {
        unsigned long index = std::strtoul(name.c_str(), nullptr, 10);
        if (name.size() < 6 && index < drives.size()) found = &drives[index];
    } else if (name == "emulated") {
        // The first emulated drive in the list wins.
        for (const auto& d : drives)
            if (d.emulated && !found) found = &d;
    } else {
        // Matches the literal path, or for real drives the resolved path, so a symlink to a device
        // finds its entry. Emulated drives are matched only literally. The first match wins.
        for (const auto& d : drives)
            if (!found && (d.path == name || (!d.emulated && RealPath(d.path) == RealPath(name)))) found = &d;
    }
    if (!found) {
        Error("No such drive: " + name + " (qdisc list shows the drives)");
        return nullptr;
    }
    // A drive that is found but unusable is reported with its verdict's reason, not as missing.
    if (!found->usable) {
        Error(found->verdict.reason);
        return nullptr;
    }
    return found;
}

// Gives "Name (path)", or the bare path when the drive reports no name.
std::string DriveTitle(const DriveEntry& d) { return d.name.empty() ? d.path : d.name + " (" + d.path + ")"; }

// The index printed before each drive is the number FindDrive accepts as DRIVE. An empty list
// still counts as success.
int ListCommand() {
    std::vector<DriveEntry> drives = ListOpticalDrives();
    if (drives.empty()) {
        Out().Print("No CD/DVD drive found.\n");
        return 0;
    }
    for (size_t i = 0; i < drives.size(); ++i) {
        const DriveEntry& d = drives[i];
        Out().SetColor(console::kColorHeading);
        Out().Print("%zu: %s", i, d.path.c_str());
        Out().SetColor(console::kColorNormal);
        if (!d.name.empty()) Out().Print("  %s", d.name.c_str());
        Out().Print("\n");
        if (d.usable) {
            Out().Print("   kind: %s, medium: %s\n", DriveKindText(d.kind), d.medium.c_str());
        } else {
            Out().SetColor(console::kColorError);
            Out().Print("   not usable: %s\n", d.verdict.reason.c_str());
            Out().SetColor(console::kColorNormal);
        }
    }
    Out().Flush();
    return 0;
}

int ReadCommand(const std::string& driveName, const std::string& output, CdReadMode mode) {
    std::vector<DriveEntry> drives = ListOpticalDrives();
    const DriveEntry* drive = FindDrive(drives, driveName);
    if (!drive) return 1;
    // The image grows under a name of its own and takes the asked name only when complete, so a
    // failed read never replaces an existing file.
    const std::string partial = output + ".part";
    bool boot = mode == CdReadMode::ExportBootImage;
    Out().Print("%s %s into '%s':\n", boot ? "Exporting the boot image of" : "Reading", DriveTitle(*drive).c_str(),
                output.c_str());
    Out().Flush();
    Percent percent;
    // Writes into the .part file. gCancel lets Ctrl-C end the read, which can still return
    // kCdReadOk.
    Status status = ReadDiscToFile(drive->handle, drive->maxTransfer, partial, mode, gCancel, percent.Hooks());
    percent.End();
    // On a failed read the partial file is removed, so a failure leaves nothing behind.
    if (status != kCdReadOk) {
        std::remove(partial.c_str());
        Error(CdReadStatusMessage(status));
        return 1;
    }
    // A cancel is detected from the flag, because the read itself may report success. A cancelled
    // disc read keeps its .part file; a boot export removes it.
    if (gCancel) {
        if (boot) {   // the export is short and runs to its end; a cancelled one writes nothing
            std::remove(partial.c_str());
            Out().Print("cancelled\n");
        } else {
            Out().Print("cancelled - the partial image stays in '%s'\n", partial.c_str());
        }
        return 1;
    }
    // The asked name is replaced only here, after a complete read. If the rename fails, the
    // partial file is removed and errno's text is added to the message.
    if (std::rename(partial.c_str(), output.c_str()) != 0) {
        std::remove(partial.c_str());
        Error(CdReadStatusMessage(kCdReadCannotCreate) + ": " + output + " (" + std::strerror(errno) + ")");
        return 1;
    }
    Out().Print("ok\n");
    return 0;
}

// Sectors of the image and of the disc, for the fit check before anything is written.
// Returns kOk, or the engine status of an image that cannot be opened.
Status ImageSectors(const std::string& path, uint64_t& sectors) {
    std::unique_ptr<QuarnFile> file = ChooseContainer(path, false);
    if (!file) return 26;
    if (!file->Open(path, "rb")) return kNotImage;
    // Negative sizes count as 0. Integer division drops a trailing partial sector: 1,000,000 bytes
    // give 488 sectors.
    sectors = static_cast<uint64_t>(std::max<int64_t>(file->LogicalSize(), 0)) / 2048;
    file->Close();
    return kOk;
}

// The blocks a burn may fill (0 when unknown): a CD's last possible lead-out start less the
// 150-block pregap, a DVD+RW's full-format capacity, both less the drive's reserve.
uint64_t DiscCapacity(CDC_HANDLE1* device, bool& dvd) {
    dvd = false;
    CDC_DISC_INFO info;
    if (!cdcReadDiscInfo(device, info)) return 0;
    // Converts the lead-out minutes/seconds/frames at 75 frames a second. Example: 79:59:74 gives
    // (79*60+59)*75+74 = 359999, less 150 = 359849.
    uint64_t frames = (static_cast<uint64_t>(info.leadOutM) * 60 + info.leadOutS) * 75 + info.leadOutF;
    // A zero lead-out is taken to mean there is no CD lead-out, and the DVD path is tried.
    if (frames != 0) return frames > 150 ? frames - 150 : 0;
    dvd = true;
    std::vector<CDC_FORMAT_CAPACITY_DESCRIPTOR> caps;
    if (!cdcReadFormatCapacities(device, caps)) return 0;
    uint64_t most = 0;
    // Starts at 1, skipping the first descriptor, and keeps the largest block count among
    // descriptors of format type 0x26.
    for (size_t i = 1; i < caps.size(); ++i)
        if (caps[i].formatType == 0x26) most = std::max<uint64_t>(most, caps[i].blocks);
    // Falls back to the first descriptor's block count when no such descriptor exists and the
    // first one's descriptor type is 2.
    if (most == 0 && !caps.empty() && caps[0].descriptorType == 2) most = caps[0].blocks;
    // A result of 0 tells BurnCommand the capacity is unknown, and then it skips the fit check.
    return most > 150 ? most - 150 : 0;
}

std::string Megabytes(uint64_t sectors) {
    char text[32];
    // Decimal megabytes: 1000 sectors are 2,048,000 bytes, printed as "2.0 MB".
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(sectors) * 2048 / 1e6);
    return text;
}

int BurnFailure(const std::string& text) {
    Error(text);
    // After the error, prints the same failure caption BurnImage's failures end with.
    Out().Print("%s\n", BurnResultCaption(kFailed, false).c_str());
    return 1;
}

int BurnCommand(const std::string& driveName, const std::string& image, int speedX, bool test, bool eject) {
    std::vector<DriveEntry> drives = ListOpticalDrives();
    const DriveEntry* drive = FindDrive(drives, driveName);
    if (!drive) return 1;
    // Called with false here, while BlankCommand passes true.
    BurnDriveState state = RefreshBurnDrive(drive->handle, false, 0);
    if (!state.driveUsable) return BurnFailure(drive->path + " is not a CD-R/RW writer");
    Out().Print("%s: %s\n", DriveTitle(*drive).c_str(), state.discLabel.c_str());
    // The image is looked at first: nothing reaches the drive for an image that cannot be burned.
    uint64_t sectors = 0;
    // The image is checked before the disc state, so an unreadable image is reported even when the
    // disc is also unsuitable.
    if (Status s = ImageSectors(image, sectors); s != kOk) return BurnFailure(StatusMessage(s) + ": " + image);
    if (!state.burnEnabled) {
        std::string why = state.discLabel;
        // Adds a hint only for this exact label text, the one case the blank command can fix.
        if (why == "CD-RW disc in, but not blank") why += " (qdisc blank erases it)";
        return BurnFailure(why);
    }
    BurnJob job;
    job.device = drive->handle;
    job.maxTransfer = drive->maxTransfer;
    job.imagePath = image;
    job.canBurn = true;
    job.testWrite = test;
    // Refused before any writing when the drive offers no test write.
    if (test && !state.testWriteEnabled) return BurnFailure("The drive cannot test-write");
    // The asked speed must match one of the drive's offered texts exactly, for example "16X".
    // Otherwise the error lists what the drive offers.
    if (speedX > 0) {
        std::string want = std::to_string(speedX) + "X";
        auto it = std::find_if(state.speeds.begin(), state.speeds.end(),
                               [&](const BurnSpeedItem& s) { return s.text == want; });
        if (it == state.speeds.end()) {
            std::string offered;
            for (const auto& s : state.speeds) offered += (offered.empty() ? "" : ", ") + s.text;
            return BurnFailure("The drive does not offer " + want + " (it offers " + offered + ")");
        }
        job.speed = it->speed;
    }
    bool dvd = false;
    uint64_t capacity = DiscCapacity(drive->handle, dvd);
    // The burn is refused only when the capacity is known and the image is larger. A capacity of 0
    // skips the check.
    if (capacity != 0 && sectors > capacity)
        return BurnFailure(StatusMessage(kNoDiskSpace) + " The image has " + std::to_string(sectors) + " sectors (" +
                           Megabytes(sectors) + "), the disc holds " + std::to_string(capacity) + " (" +
                           Megabytes(capacity) + ")");
    Out().Print("%s '%s' (%llu sectors)%s:\n", test ? "Test burning" : "Burning", image.c_str(),
                static_cast<unsigned long long>(sectors), speedX > 0 ? (" at " + std::to_string(speedX) + "X").c_str() : "");
    Out().Flush();
    Percent percent;
    Status status = BurnImage(job, gCancel, percent.Hooks());
    percent.End();
    bool cancelled = gCancel.load();
    // Without --eject the tray is loaded again after the burn.
    if (!eject) cdcLoadEject(drive->handle, false);   // the burn ejects; put the disc back
    std::string caption = BurnResultCaption(status, cancelled);
    if (status == kOk) {
        if (test) Out().Print("Test writing: nothing was written on the disc.\n");
        // A successful status with the flag set means the stop arrived after the session was
        // closed.
        if (cancelled) Out().Print("The stop came after the session was closed: the disc is complete.\n");
        Out().SetColor(console::kColorBanner);
        Out().Print("%s\n", caption.c_str());
        Out().SetColor(console::kColorNormal);
        return 0;
    }
    // A failed job is reported as cancelled when the flag is set, and otherwise with the status
    // message.
    if (cancelled)
        Out().Print("cancelled - no session was closed; the disc was not completed\n");
    else
        Error(StatusMessage(status));
    Out().Print("%s\n", caption.c_str());
    return 1;
}

int BlankCommand(const std::string& driveName, bool fast) {
    std::vector<DriveEntry> drives = ListOpticalDrives();
    const DriveEntry* drive = FindDrive(drives, driveName);
    if (!drive) return 1;
    BurnDriveState state = RefreshBurnDrive(drive->handle, true, 0);
    if (!state.driveUsable) {
        Error(drive->path + " is not a CD-R/RW writer");
        return 1;
    }
    // The reason is chosen in this order: the drive cannot write CD-RW, then there is no disc,
    // then the disc is not a CD-RW.
    if (!state.eraseEnabled) {
        CDC_CAPABILITIES caps;
        if (cdcGetCapabilities(drive->handle, caps) && !caps.writeCdrw)
            Error("The drive cannot blank CD-RW discs");
        else if (state.discLabel == "No CD-R/RW disc in")
            Error(state.discLabel);
        else
            Error("The disc is not a CD-RW; only CD-RW discs can be blanked");
        return 1;
    }
    Out().Print("%s: %s\nErasing now ... (%s blank; it cannot be stopped once started)\n", DriveTitle(*drive).c_str(),
                state.discLabel.c_str(), fast ? "quick" : "full");
    Out().Flush();
    // Gets no cancel flag, which is why the message above says the blank cannot be stopped.
    bool ok = BlankDisc(drive->handle, fast);
    if (!ok) {
        Error("The drive could not blank the disc");
        return 1;
    }
    Out().Print("ok\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // args excludes the program name, so args[0] is the command word.
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
        PrintUsage(stdout);
        return 0;
    }
    if (args.size() == 1 && args[0] == "--version") {
        std::printf("qdisc (QuarnISO) 2.4.28\n");
        return 0;
    }
    // Unlike the help output, usage here goes to stderr with exit 1.
    if (args.empty()) {
        PrintUsage(stderr);
        return 1;
    }
    const std::string command = args[0];
    std::vector<std::string> positional;
    int speed = 0;
    bool test = false, eject = false, fast = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // The value must be one to three digits and not zero. The assignment inside the condition
        // sets speed: "--speed 16" gives 16, while "1000" and "0" are refused.
        if (command == "burn" && a == "--speed") {
            if (i + 1 >= args.size() || !AllDigits(args[i + 1]) || args[i + 1].size() > 3 ||
                (speed = std::atoi(args[i + 1].c_str())) == 0) {
                std::fprintf(stderr, "Error: --speed needs a speed such as 16 (for 16X)\n");
                return 1;
            }
            ++i;
        } else if (command == "burn" && a == "--test") {
            test = true;
        } else if (command == "burn" && a == "--eject") {
            eject = true;
        } else if (command == "blank" && a == "--fast") {
            fast = true;
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            std::fprintf(stderr, "Error: Unknown option %s for %s\n\n", a.c_str(), command.c_str());
            PrintUsage(stderr);
            return 1;
        } else {
            positional.push_back(a);
        }
    }
    // wanted is the number of positional arguments each command takes; 99 marks an unknown
    // command.
    size_t wanted = command == "list" ? 0 : command == "blank" ? 1 : (command == "read" || command == "export-boot" || command == "burn") ? 2 : 99;
    if (wanted == 99) {
        std::fprintf(stderr, "Error: Unknown command %s\n\n", command.c_str());
        PrintUsage(stderr);
        return 1;
    }
    if (positional.size() != wanted) {
        std::fprintf(stderr, "Error: %s needs %s\n\n", command.c_str(),
                     wanted == 0 ? "no arguments" : wanted == 1 ? "a DRIVE" : command == "burn" ? "a DRIVE and an IMAGE" : "a DRIVE and an output file");
        PrintUsage(stderr);
        return 1;
    }

    // Handlers are installed only after the arguments are accepted. A zero-initialized sigaction
    // leaves sa_flags at 0.
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    // Every command runs between cdcInitialize and cdcShutdown, because each branch returns its
    // code to rc instead of returning directly.
    cdcInitialize();
    int rc = 1;
    if (command == "list")
        rc = ListCommand();
    else if (command == "read")
        rc = ReadCommand(positional[0], positional[1], CdReadMode::MakeCdImage);
    else if (command == "export-boot")
        rc = ReadCommand(positional[0], positional[1], CdReadMode::ExportBootImage);
    else if (command == "burn")
        rc = BurnCommand(positional[0], positional[1], speed, test, eject);
    else if (command == "blank")
        rc = BlankCommand(positional[0], fast);
    Out().Flush();
    cdcShutdown();
    return rc;
}
