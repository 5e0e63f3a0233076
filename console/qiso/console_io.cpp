/*
 * Formats printf-style text into a std::string and sends it through one Emit step, which writes to
 * standard output unless quiet and keeps the text of the current output line in line_. Error uses
 * that line: it flushes standard output, then copies the line and the message to standard error as
 * a single line. Colour is decided once, in the constructor. ReadKey reads one byte, switching a
 * terminal out of line mode and echo just for that byte. The free helpers unquote arguments, match
 * wildcards and split image paths.
 */
#include "console/qiso/console_io.h"

#include "platform/text.h"

#include <cstdio>
#include <cstdlib>
#include <termios.h>
#include <unistd.h>

namespace quarn::console {

namespace {

// A copy of the argument list goes to the first vsnprintf because formatting uses the list up.
// Output of n characters that does not fit in 512 bytes is formatted again from the untouched list
// into n+1 bytes, and then the terminator is cut off. A negative n gives empty text.
std::string Format(const char* format, va_list args) {
    char small[512];
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(n));
    return text;
}

}  // namespace

ConsoleIO::ConsoleIO(const char* program) : program_(program) {
    const char* noColor = std::getenv("NO_COLOR");
    stdoutIsTerminal_ = ::isatty(STDOUT_FILENO) != 0;
    // An empty NO_COLOR still allows colour; only a non-empty value turns it off.
    useColor_ = stdoutIsTerminal_ && (noColor == nullptr || *noColor == '\0');
}

bool ConsoleIO::ShowsProgress() const {
    return verbosity_ == Verbosity::kVerbose || (verbosity_ == Verbosity::kNormal && stdoutIsTerminal_);
}

void ConsoleIO::SetColor(int color) {
    if (!useColor_ || verbosity_ == Verbosity::kQuiet) return;
    const char* esc = "\033[0m";
    switch (color) {
        case kColorBanner: esc = "\033[0;32m"; break;
        case kColorHeading: esc = "\033[1;33m"; break;
        case kColorError: esc = "\033[1;31m"; break;
        case kColorQuery: esc = "\033[1;32m"; break;
        default: esc = "\033[0m"; break;
    }
    std::fputs(esc, stdout);
}

// line_ is kept even when quiet, so Error still has its prefix. A backspace drops the last kept
// character and '\r' is skipped, so a progress display like "\b\b\b\b 25%" leaves line_ matching
// what the terminal shows.
void ConsoleIO::Emit(const char* text, size_t size) {
    if (verbosity_ != Verbosity::kQuiet) std::fwrite(text, 1, size, stdout);
    for (size_t i = 0; i < size; ++i) {
        const char c = text[i];
        if (c == '\n') line_.clear();
        else if (c == '\b') { if (!line_.empty()) line_.pop_back(); }
        else if (c != '\r') line_.push_back(c);
    }
}

void ConsoleIO::Print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = Format(format, args);
    va_end(args);
    Emit(text.data(), text.size());
}

void ConsoleIO::Write(const std::string& text) { Emit(text.data(), text.size()); }

void ConsoleIO::Error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = Format(format, args);
    va_end(args);
    // Example: with line_ "Adding 'x': " and the message "error - E\r\n", standard error gets
    // "qiso: Adding 'x': error - E\n".
    std::string copy = std::string(program_) + ": " + line_;
    for (char c : text)
        if (c != '\r' && c != '\n') copy.push_back(c);
    while (!copy.empty() && copy.back() == ' ') copy.pop_back();
    copy.push_back('\n');
    // Emitted after the copy is built, because the message's newline clears line_.
    Emit(text.data(), text.size());
    // Standard output first, so that a terminal showing both keeps their order.
    std::fflush(stdout);
    std::fwrite(copy.data(), 1, copy.size(), stderr);
}

void ConsoleIO::WriteData(const char* data, size_t size) { std::fwrite(data, 1, size, stdout); }

void ConsoleIO::Prompt(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = Format(format, args);
    va_end(args);
    // When quiet, the question still reaches the user, on standard error.
    if (verbosity_ == Verbosity::kQuiet) {
        std::fwrite(text.data(), 1, text.size(), stderr);
        return;
    }
    Emit(text.data(), text.size());
}

void ConsoleIO::Flush() { std::fflush(stdout); }

int ConsoleIO::ReadKey(bool echo) {
    Flush();
    unsigned char c = 0;
    if (::isatty(STDIN_FILENO)) {
        struct termios old {};
        if (::tcgetattr(STDIN_FILENO, &old) == 0) {
            struct termios raw = old;
            raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
            // VMIN 1 with VTIME 0 makes the read wait for exactly one byte.
            raw.c_cc[VMIN] = 1;
            raw.c_cc[VTIME] = 0;
            ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
            ssize_t n = ::read(STDIN_FILENO, &c, 1);
            ::tcsetattr(STDIN_FILENO, TCSANOW, &old);
            if (n != 1) return -1;
            if (echo && c >= 0x20 && c < 0x7F) Prompt("%c", c);
            Flush();
            return c;
        }
    }
    if (::read(STDIN_FILENO, &c, 1) != 1) return -1;
    if (echo && c >= 0x20 && c < 0x7F) Prompt("%c", c);
    Flush();
    return c;
}

int ConsoleIO::ReadKeyWithEcho() { return ReadKey(true); }

void ConsoleIO::WaitForKey() { ReadKey(false); }

std::string UnquoteArgument(const std::string& argument) {
    // Example: "\"a b\"c" gives "a b", and "\"ab" with no closing quote gives "ab".
    if (argument.empty() || argument[0] != '"') return argument;
    std::string rest = argument.substr(1);
    size_t q = rest.find('"');
    return q == std::string::npos ? rest : rest.substr(0, q);
}

// On a mismatch after a '*', the name restarts one character further on and the pattern restarts
// just after the star. Trace of "*.TXT" against "a.b.txt": '.' fails on 'a' and on 'b', matches at
// index 3, and "txt" then ends both strings, so the result is true.
bool MatchWildcard(const std::string& patternText, const std::string& nameText) {
    // Compared by characters, upper-cased.
    std::u32string p, n;
    size_t pos = 0;
    while (pos < patternText.size()) p.push_back(DecodeUtf8(patternText, pos));
    pos = 0;
    while (pos < nameText.size()) n.push_back(DecodeUtf8(nameText, pos));
    size_t pi = 0, ni = 0;
    bool haveRetry = false;
    size_t retryP = 0, retryN = 0;
    for (;;) {
        if (pi == p.size()) return ni == n.size();
        char32_t pc = p[pi];
        if (pc == U'*') {
            ++pi;
            if (pi == p.size()) return true;
            haveRetry = true;
            retryP = pi;
            retryN = ni;
            continue;
        }
        if (pc == U'?') {
            if (ni == n.size()) return false;
            ++pi;
            ++ni;
            // Clearing the retry point means "*?b" fails against "xab": '?' takes 'x', 'b' then
            // meets 'a', and there is no star left to retry.
            haveRetry = false;
            continue;
        }
        if (ni == n.size()) return false;
        if (UpperCase(pc) == UpperCase(n[ni])) {
            ++pi;
            ++ni;
        } else if (haveRetry) {
            ++retryN;
            ni = retryN;
            pi = retryP;
        } else {
            return false;
        }
    }
}

// "a/b/" gives {"a","b",""}, "/a" gives {"","a"}, and "" gives {""}.
std::vector<std::string> SplitImagePath(const std::string& path) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : path) {
        if (c == '\\' || c == '/') {
            parts.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    parts.push_back(current);
    return parts;
}

}  // namespace quarn::console
