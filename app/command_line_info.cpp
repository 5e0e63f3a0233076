/*
 * Builds the --help and --version texts and answers those two options by writing to standard
 * output. It returns an exit status the caller can end with, or nothing so that it starts
 * normally.
 */
#include "app/command_line_info.h"

#include <cstdio>
#include <cstring>

#ifndef QUARN_VERSION
// A build that does not define QUARN_VERSION still compiles and reports the version as "unknown".
#define QUARN_VERSION "unknown"
#endif

namespace quarn {

std::string UsageText() {
    return "Usage: quarniso [IMAGE]\n"
           "       quarniso /cdburner\n"
           "\n"
           "QuarnISO, the CD/DVD image editor. Opens IMAGE (an ISO, BIN, CUE or floppy image) in a\n"
           "new window; without IMAGE it starts with a new, empty ISO image.\n"
           "\n"
           "  /cdburner, --cdburner  open the burn window only (the desktop entry's Burn action)\n"
           "  -h, --help             print this text and exit\n"
           "  -V, --version          print the version and exit\n"
           "\n"
           "Every start is a new window of its own: an image opened from the file manager while the\n"
           "program runs opens in a second window. Settings: $XDG_CONFIG_HOME/QuarnISO/QuarnISO.conf.\n"
           "The console tools qiso, qconvert and qdisc do the same work in scripts.\n";
}

std::string VersionText() { return std::string("quarniso (QuarnISO) ") + QUARN_VERSION + "\n"; }

std::optional<int> HandleInfoOption(int argc, char** argv) {
    // Only the first argument is looked at, so "--help" in any later position is not answered
    // here.
    if (argc < 2 || argv[1] == nullptr) return std::nullopt;
    const char* arg = argv[1];
    std::string text;
    // Matching is exact and case-sensitive: "-H" or "--Help" reach the final else and give
    // std::nullopt.
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0)
        text = UsageText();
    else if (std::strcmp(arg, "--version") == 0 || std::strcmp(arg, "-V") == 0)
        text = VersionText();
    else
        return std::nullopt;
    // A short write gives status 1 without flushing, and a write that fits but fails to flush also
    // gives 1.
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    // A full disk or closed pipe is a failure the caller should see.
    return (written && std::fflush(stdout) == 0) ? 0 : 1;
}

}  // namespace quarn
