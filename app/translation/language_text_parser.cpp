// Reading a language text into the tree of QuarnMultiLanguage.
//
// Format, one entry a line (lines end with CR, optionally followed by LF; a lone LF does not
// end a line; at most 4096 characters a line):
//   ; comment                 ignored, as are empty lines
//   :+Name                    opens the section Name inside the current one (sections nest)
//   :-                        closes the current section
//   Path.To.Property = 'text' | "text" | 123 | 0x7B | 1.5
// Blanks and tabs are skipped at the start of a line and around "=". A quoted text ends at the
// first quote of its kind not preceded by a backslash (the backslash stays in the text); the
// rest of the line after it is not read. The first line that breaks a rule fails the text.
#include <charconv>
#include <cstdint>
#include <limits>

#include "app/translation/multi_language.h"
#include "platform/text.h"

namespace quarn {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsIdentifierChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHexDigit(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// End of an identifier or a number: the end of the line, a blank, a tab or ";".
bool IsTokenEnd(std::string_view line, size_t pos) {
    return pos >= line.size() || IsBlank(line[pos]) || line[pos] == ';';
}

size_t SkipBlanks(std::string_view line, size_t pos) {
    while (pos < line.size() && IsBlank(line[pos])) ++pos;
    return pos;
}

size_t IdentifierEnd(std::string_view line, size_t pos) {
    while (pos < line.size() && IsIdentifierChar(line[pos])) ++pos;
    return pos;
}

std::unique_ptr<QuarnMultiObj> MakeContainer(std::string_view name) {
    if (name == "Columns") return std::make_unique<QuarnMultiColumns>(std::string(name));
    return std::make_unique<QuarnMultiObj>(std::string(name));
}

// Parses the number `token` (letters, digits, "_" and at most one "."), or fails.
bool ParseNumber(std::string_view token, MultiTarget::Value& value) {
    const size_t dot = token.find('.');
    if (dot != std::string_view::npos) {
        if (dot == 0 || dot + 1 == token.size()) return false;
        for (size_t i = 0; i < token.size(); ++i) {
            if (i != dot && !IsDigit(token[i])) return false;
        }
        double number = 0;
        const auto result = std::from_chars(token.data(), token.data() + token.size(), number);
        if (result.ec != std::errc() || result.ptr != token.data() + token.size()) return false;
        value = number;
        return true;
    }
    uint64_t number = 0;
    if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
        for (char c : token.substr(2)) {
            if (!IsHexDigit(c)) return false;
            number = number * 16 + static_cast<uint64_t>(IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
            if (number > std::numeric_limits<uint32_t>::max()) return false;
        }
        // A hexadecimal number gives the 32 bits as they stand (0xFFFFFFFF is -1).
        value = static_cast<int32_t>(static_cast<uint32_t>(number));
        return true;
    }
    for (char c : token) {
        if (!IsDigit(c)) return false;
        number = number * 10 + static_cast<uint64_t>(c - '0');
        if (number > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return false;
    }
    value = static_cast<int32_t>(number);
    return true;
}

class Parser {
public:
    explicit Parser(QuarnMultiLanguage& root) : root_(root) {}

    LanguageTextError Line(std::string_view line) {
        if (Utf8Length(line) > QuarnMultiLanguage::kMaxLineLength) {
            return LanguageTextError::kLineTooLong;
        }
        size_t pos = SkipBlanks(line, 0);
        if (pos == line.size() || line[pos] == ';') return LanguageTextError::kNone;
        if (line[pos] == ':') return Section(line, pos + 1);
        if (!IsIdentifierChar(line[pos])) return LanguageTextError::kBadLine;
        return Entry(line, pos);
    }

private:
    QuarnMultiObj& Current() { return open_.empty() ? root_ : *open_.back(); }

    // The container `name` below `parent`, made when absent; null when `name` is a property.
    static QuarnMultiObj* Container(QuarnMultiObj& parent, std::string_view name) {
        QuarnMultiProperty* member = parent.FindMember(name);
        if (member == nullptr) member = parent.AddChild(MakeContainer(name));
        if (!member->IsObject()) return nullptr;
        return static_cast<QuarnMultiObj*>(member);
    }

    LanguageTextError Section(std::string_view line, size_t pos) {
        if (pos < line.size() && line[pos] == '-') {
            if (open_.empty()) return LanguageTextError::kCloseWithoutOpen;
            open_.pop_back();
            return LanguageTextError::kNone;
        }
        if (pos >= line.size() || line[pos] != '+') return LanguageTextError::kBadSection;
        const size_t start = pos + 1;
        const size_t end = IdentifierEnd(line, start);
        if (end == start || !IsTokenEnd(line, end)) return LanguageTextError::kBadSection;
        QuarnMultiObj* section = Container(Current(), line.substr(start, end - start));
        if (section == nullptr) return LanguageTextError::kPropertyClash;
        open_.push_back(section);
        return LanguageTextError::kNone;
    }

    LanguageTextError Entry(std::string_view line, size_t pos) {
        std::vector<std::string_view> path;
        for (;;) {
            const size_t end = IdentifierEnd(line, pos);
            if (end == pos) return LanguageTextError::kBadLine;  // "a..b", "a.="
            path.push_back(line.substr(pos, end - pos));
            pos = end;
            if (pos < line.size() && line[pos] == '.') {
                ++pos;
                continue;
            }
            break;
        }
        pos = SkipBlanks(line, pos);
        if (pos >= line.size() || line[pos] != '=') return LanguageTextError::kMissingEquals;
        pos = SkipBlanks(line, pos + 1);

        MultiTarget::Value value;
        if (pos >= line.size()) return LanguageTextError::kMissingValue;
        if (line[pos] == '\'' || line[pos] == '"') {
            const char quote = line[pos];
            size_t close = pos + 1;
            while (close < line.size() && !(line[close] == quote && line[close - 1] != '\\')) ++close;
            if (close >= line.size()) return LanguageTextError::kUnclosedQuote;
            value = std::string(line.substr(pos + 1, close - pos - 1));
        } else if (IsIdentifierChar(line[pos])) {
            size_t end = IdentifierEnd(line, pos);
            if (end < line.size() && line[end] == '.') end = IdentifierEnd(line, end + 1);
            if (!IsTokenEnd(line, end)) return LanguageTextError::kBadNumber;
            if (!ParseNumber(line.substr(pos, end - pos), value)) return LanguageTextError::kBadNumber;
        } else {
            return LanguageTextError::kMissingValue;
        }

        QuarnMultiObj* container = &Current();
        for (size_t i = 0; i + 1 < path.size(); ++i) {
            container = Container(*container, path[i]);
            if (container == nullptr) return LanguageTextError::kPropertyClash;
        }
        if (QuarnMultiProperty* member = container->FindMember(path.back())) {
            if (member->IsObject()) return LanguageTextError::kPropertyClash;
            member->SetValue(std::move(value));
        } else {
            container->AddChild(std::make_unique<QuarnMultiProperty>(std::string(path.back()),
                                                                     std::move(value)));
        }
        return LanguageTextError::kNone;
    }

    QuarnMultiLanguage& root_;
    std::vector<QuarnMultiObj*> open_;
};

}  // namespace

bool QuarnMultiLanguage::LoadText(std::string_view bytes, LanguageTextFailure* failure) {
    ClearAll();
    const std::string text = DecodeLanguageText(bytes);
    Parser parser(*this);
    size_t lineNumber = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\r', start);
        if (end == std::string::npos) end = text.size();
        ++lineNumber;
        const LanguageTextError error =
            parser.Line(std::string_view(text).substr(start, end - start));
        if (error != LanguageTextError::kNone) {
            ClearAll();
            if (failure != nullptr) *failure = {error, lineNumber};
            return false;
        }
        start = end + 1;
        if (start < text.size() && text[start] == '\n') ++start;
    }
    if (const QuarnMultiProperty* strings = FindMember("Strings"); strings && strings->IsObject()) {
        strings_ = static_cast<const QuarnMultiObj*>(strings);
    }
    if (failure != nullptr) *failure = {};
    return true;
}

}  // namespace quarn
