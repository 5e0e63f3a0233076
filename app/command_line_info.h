// The command-line options that only print text: --help and --version. They are answered before
// any window (or display connection) is made.
#pragma once
#include <optional>
#include <string>

namespace quarn {

// The text of --help, the text of --version.
std::string UsageText();
std::string VersionText();

// When argv[1] is --help (-h) or --version (-V): prints its text to standard output and returns
// the exit status; otherwise nothing.
std::optional<int> HandleInfoOption(int argc, char** argv);

}  // namespace quarn
