// Console output and input for the console tools: coloured text (ANSI escapes only when
// standard output is a terminal and NO_COLOR is unset), how talkative the run is, errors
// copied to standard error, and reading one key.
#pragma once
#include <cstdarg>
#include <string>
#include <vector>

namespace quarn::console {

// Text attributes of the classic console palette.
enum Color : int {
    kColorNormal = 7,    // grey on black
    kColorBanner = 2,    // green
    kColorHeading = 14,  // bright yellow
    kColorError = 12,    // bright red (also example command lines)
    kColorQuery = 10,    // bright green
};

// kQuiet: only errors (on standard error) and the data a command was asked for (a listing);
// kNormal: the messages of the commands, and the banner and save percentage only on a
// terminal; kVerbose: the banner and save percentage also into a pipe or file.
enum class Verbosity { kQuiet, kNormal, kVerbose };

class ConsoleIO {
public:
    // `program` prefixes the lines copied to standard error ("qiso: ...").
    explicit ConsoleIO(const char* program = "qiso");
    void SetVerbosity(Verbosity verbosity) { verbosity_ = verbosity; }
    Verbosity GetVerbosity() const { return verbosity_; }
    // Whether the banner and the save percentage are shown.
    bool ShowsProgress() const;
    void SetColor(int color);
    // A message (nothing when quiet).
    void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Write(const std::string& text);
    // An error: printed as a message, and copied to standard error as one line with what the
    // current output line holds before it ("qiso: Adding 'x': error - ...").
    void Error(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Data a command was asked for: written even when quiet, into the buffered standard output.
    void WriteData(const char* data, size_t size);
    // The overwrite question: on standard output, or on standard error when quiet.
    void Prompt(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Flush();
    // Reads one key and echoes it: the terminal in raw mode, or one byte of standard input
    // when it is not a terminal. Returns -1 at the end of input.
    int ReadKeyWithEcho();
    // Waits for one key without echo (the usage screen).
    void WaitForKey();
    bool UsesColor() const { return useColor_; }

private:
    int ReadKey(bool echo);
    void Emit(const char* text, size_t size);
    const char* program_;
    bool useColor_;
    bool stdoutIsTerminal_;
    Verbosity verbosity_ = Verbosity::kNormal;
    std::string line_;  // the current output line so far (for the copy of an error)
};

// Drops a leading double quote and cuts the text at the next double quote; other text is
// returned unchanged.
std::string UnquoteArgument(const std::string& argument);

// The console's wildcard match of a pattern against an entry's long name: '*' with one retry
// point, '?' one character (and it discards the retry point), other characters compared
// upper-cased.
bool MatchWildcard(const std::string& pattern, const std::string& name);

// Splits a path inside an image at '\' and '/' (empty components kept).
std::vector<std::string> SplitImagePath(const std::string& path);

}  // namespace quarn::console
