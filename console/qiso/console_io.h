// Console output and input for the console tools: coloured text (ANSI escapes only when
// standard output is a terminal and NO_COLOR is unset) and reading one key.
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

class ConsoleIO {
public:
    ConsoleIO();
    void SetColor(int color);
    void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Write(const std::string& text);
    void Flush();
    // Reads one key and echoes it: the terminal in raw mode, or one byte of standard input
    // when it is not a terminal. Returns -1 at the end of input.
    int ReadKeyWithEcho();
    // Waits for one key without echo (the usage screen).
    void WaitForKey();
    bool UsesColor() const { return useColor_; }

private:
    int ReadKey(bool echo);
    bool useColor_;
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
