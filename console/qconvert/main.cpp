// qconvert: converts image files from the command line.
//   qconvert iso2bin|bin2iso|any2iso|any2bin SOURCE DESTINATION
// Prints a percentage while it works, "ok" or "error - '<status text>'" at the end, and exits
// 0 on success, 1 on failure. Ctrl-C cancels: the partial destination stays, no cue sheet.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "convert/format_convert.h"
#include "engine/status.h"

#ifndef QUARN_VERSION
// Used by --version when the build defines no QUARN_VERSION.
#define QUARN_VERSION "unknown"
#endif

namespace {

// The cancel flag: the signal handler sets it, and run reads it through the pointer main passes.
// Being atomic, it can be stored from the handler while the conversion polls it.
std::atomic<bool> gCancel{false};

// The handler does nothing but store the flag. The conversion stops on its own once it sees it,
// and main then reports "cancelled" and exits 1.
extern "C" void OnInterrupt(int) { gCancel.store(true); }

void PrintUsage(std::FILE* to) {
    std::fputs(
        "qconvert - converts CD/DVD image files\n"
        "\n"
        "Usage: qconvert iso2bin|bin2iso|any2iso|any2bin SOURCE DESTINATION\n"
        "\n"
        "  iso2bin   ISO image to BIN (raw Mode 1 sectors with EDC/ECC) and a cue sheet\n"
        "  bin2iso   BIN image (Mode 1 or Mode 2 Form 1) to ISO\n"
        "  any2iso   any image QuarnISO reads (ISO with or without header, BIN, other\n"
        "            sector sizes up to 2352) to ISO\n"
        "  any2bin   any image QuarnISO reads to BIN and a cue sheet\n"
        "\n"
        "The cue sheet is written beside DESTINATION with its extension replaced by \"cue\"\n"
        "(image.bin -> image.cue). DESTINATION is overwritten; it may not be SOURCE itself.\n"
        "Exit status: 0 when the conversion succeeded, 1 otherwise.\n"
        "\n"
        "  -h, --help   show this text        --version   show the version\n"
        "\n"
        "Examples:\n"
        "  qconvert iso2bin /home/me/tools.iso /home/me/tools.bin\n"
        "  qconvert bin2iso /home/me/game.bin /home/me/game.iso\n"
        "  qconvert any2iso /home/me/backup.nrg /home/me/backup.iso\n"
        "  qconvert any2bin /home/me/backup.img /home/me/backup.bin\n",
        to);
}

// Maps a verb word to its conversion. All four conversions share one signature (source,
// destination, progress callback, cancel flag), so main calls whichever verb matched through run.
struct Verb {
    const char* name;
    quarn::ConvertResult (*run)(const std::string&, const std::string&, const quarn::ConvertProgress&,
                                const std::atomic<bool>*);
};

const Verb kVerbs[] = {
    {"iso2bin", quarn::ConvertIsoToBin},
    {"bin2iso", quarn::ConvertBinToIso},
    {"any2iso", quarn::ConvertAnyToIso},
    {"any2bin", quarn::ConvertAnyToBin},
};

}  // namespace

// Help and version are honoured only as the sole argument. "qconvert --help x" therefore falls
// through to the verb lookup and fails as an unknown conversion.
int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        PrintUsage(stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("qconvert (QuarnISO) %s\n", QUARN_VERSION);
        return 0;
    }
    // With no arguments at all the usage goes to standard output, yet the exit status is still 1.
    if (argc < 2) {
        PrintUsage(stdout);
        return 1;
    }
    const Verb* verb = nullptr;
    for (const auto& v : kVerbs)
        if (std::strcmp(argv[1], v.name) == 0) verb = &v;
    // An unknown verb and a wrong argument count get different messages. Both then print the usage
    // on stderr and exit 1.
    if (verb == nullptr || argc != 4) {
        if (verb == nullptr)
            std::fprintf(stderr, "Error: Unknown conversion %s\n\n", argv[1]);
        else
            std::fprintf(stderr, "Error: %s needs a SOURCE and a DESTINATION\n\n", verb->name);
        PrintUsage(stderr);
        return 1;
    }
    const std::string source = argv[2];
    const std::string destination = argv[3];

    // The handlers are installed only after the arguments are valid, so an early usage error is
    // never affected by them.
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);

    // The initial "  0%" is four characters, which gives the progress lambda's four backspaces
    // something to erase on its first redraw.
    std::printf("Converting '%s' to '%s':   0%%", source.c_str(), destination.c_str());
    std::fflush(stdout);
    int lastPercent = 0;
    auto progress = [&](int64_t minimum, int64_t maximum, int64_t position) {
        if (maximum <= minimum) return;
        // Example: minimum 0, maximum 2000, position 500 gives 500*100/2000 = 25. An empty range
        // returns early above, which avoids a division by zero. The line is redrawn only when the
        // whole percent changes.
        int percent = static_cast<int>((position - minimum) * 100 / (maximum - minimum));
        if (percent == lastPercent) return;
        lastPercent = percent;
        std::printf("\b\b\b\b%3d%%", percent);
        std::fflush(stdout);
    };
    quarn::ConvertResult result = verb->run(source, destination, progress, &gCancel);
    // Erases the last "NNN%". The trailing spaces in "ok    " then cover any digits left on
    // screen.
    std::printf("\b\b\b\b");
    if (result.cancelled) {
        std::printf("cancelled\n");
        return 1;
    }
    if (result.status != quarn::kOk) {
        std::printf("error - '%s'\n", quarn::StatusMessage(result.status).c_str());
        return 1;
    }
    std::printf("ok    \n");
    // At most one warning is printed: a dropped last sector takes precedence over a source that is
    // merely cut short.
    if (result.lastSectorDropped)
        std::printf("warning - '%s' ends inside a sector's data; that incomplete sector was left out\n",
                    source.c_str());
    else if (result.truncatedSource)
        std::printf("warning - '%s' is not a whole number of 2352-byte sectors (its last sector is cut short)\n",
                    source.c_str());
    // Function pointers are compared to tell which verbs wrote a cue sheet: only the two *2bin
    // conversions did.
    if (verb->run == quarn::ConvertIsoToBin || verb->run == quarn::ConvertAnyToBin)
        std::printf("Cue sheet: '%s'\n", quarn::CueSheetPath(destination).c_str());
    return 0;
}
