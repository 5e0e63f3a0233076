#include "console/qiso/console_io.h"

#include "platform/text.h"

#include <cstdio>
#include <cstdlib>
#include <termios.h>
#include <unistd.h>

namespace quarn::console {

ConsoleIO::ConsoleIO() {
    const char* noColor = std::getenv("NO_COLOR");
    useColor_ = ::isatty(STDOUT_FILENO) && (noColor == nullptr || *noColor == '\0');
}

void ConsoleIO::SetColor(int color) {
    if (!useColor_) return;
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

void ConsoleIO::Print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
}

void ConsoleIO::Write(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void ConsoleIO::Flush() { std::fflush(stdout); }

int ConsoleIO::ReadKey(bool echo) {
    Flush();
    unsigned char c = 0;
    if (::isatty(STDIN_FILENO)) {
        struct termios old {};
        if (::tcgetattr(STDIN_FILENO, &old) == 0) {
            struct termios raw = old;
            raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
            raw.c_cc[VMIN] = 1;
            raw.c_cc[VTIME] = 0;
            ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
            ssize_t n = ::read(STDIN_FILENO, &c, 1);
            ::tcsetattr(STDIN_FILENO, TCSANOW, &old);
            if (n != 1) return -1;
            if (echo && c >= 0x20 && c < 0x7F) {
                std::fputc(c, stdout);
                Flush();
            }
            return c;
        }
    }
    if (::read(STDIN_FILENO, &c, 1) != 1) return -1;
    if (echo && c >= 0x20 && c < 0x7F) {
        std::fputc(c, stdout);
        Flush();
    }
    return c;
}

int ConsoleIO::ReadKeyWithEcho() { return ReadKey(true); }

void ConsoleIO::WaitForKey() { ReadKey(false); }

std::string UnquoteArgument(const std::string& argument) {
    if (argument.empty() || argument[0] != '"') return argument;
    std::string rest = argument.substr(1);
    size_t q = rest.find('"');
    return q == std::string::npos ? rest : rest.substr(0, q);
}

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
