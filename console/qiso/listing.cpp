/*
 * Produces the -ls and -ls-json output. ListTree starts a Lister, whose Walk visits each entry
 * depth first through the ImageTree interface, has Describe fill one reused EntryFacts, and
 * appends a text line or a JSON object to one string buffer. The buffer goes to io.WriteData
 * whenever it reaches kFlushAt and once more at the end. Numbers and dates are written by hand
 * into small char arrays, and AppendJsonString makes names valid JSON, replacing bytes that are
 * not valid UTF-8.
 */
#include "console/qiso/listing.h"

#include <cstdio>

namespace quarn::console {

namespace {

// The buffer is flushed once it holds 64 KiB; ListTree reserves 4096 bytes beyond this for the
// entry that crosses the mark.
constexpr size_t kFlushAt = 1 << 16;

const char* TypeWord(EntryFacts::Type type) {
    switch (type) {
        case EntryFacts::Type::kFolder: return "folder";
        case EntryFacts::Type::kLink: return "link";
        case EntryFacts::Type::kFifo: return "fifo";
        case EntryFacts::Type::kCharDevice: return "char";
        case EntryFacts::Type::kBlockDevice: return "block";
        case EntryFacts::Type::kSocket: return "socket";
        default: return "file";
    }
}

char TypeLetter(EntryFacts::Type type) {
    switch (type) {
        case EntryFacts::Type::kFolder: return 'd';
        case EntryFacts::Type::kLink: return 'l';
        case EntryFacts::Type::kFifo: return 'p';
        case EntryFacts::Type::kCharDevice: return 'c';
        case EntryFacts::Type::kBlockDevice: return 'b';
        case EntryFacts::Type::kSocket: return 's';
        default: return 'f';
    }
}

// Writers into a char buffer (the caller makes room): they return the end.
char* PutNumber(char* at, uint64_t value, size_t width = 0) {
    // Digits are gathered lowest first, padded with spaces up to width, and copied out reversed,
    // so the padding lands in front: 42 with width 5 gives "   42". Twenty digits hold any
    // uint64_t.
    char digits[24];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n < width) digits[n++] = ' ';
    while (n > 0) *at++ = digits[--n];
    return at;
}

char* PutTwo(char* at, int value) {
    // Only the last two decimal digits are kept: 7 gives "07", 123 gives "23".
    at[0] = static_cast<char>('0' + value / 10 % 10);
    at[1] = static_cast<char>('0' + value % 10);
    return at + 2;
}

// "YYYY-MM-DDThh:mm:ss" and the zone: at most 25 characters.
char* PutDate(char* at, const EntryFacts& f) {
    // Negative years print as 0000 and larger ones keep their last four digits; the year is
    // written as two pairs, 1999 as "19" then "99".
    const int year = f.year < 0 ? 0 : f.year % 10000;
    at = PutTwo(at, year / 100);
    at = PutTwo(at, year % 100);
    *at++ = '-';
    at = PutTwo(at, f.month);
    *at++ = '-';
    at = PutTwo(at, f.day);
    *at++ = 'T';
    at = PutTwo(at, f.hour);
    *at++ = ':';
    at = PutTwo(at, f.minute);
    *at++ = ':';
    at = PutTwo(at, f.second);
    if (f.hasZone) {
        // The sign comes from the offset and the magnitude is split into hours and minutes: -90
        // gives "-01:30".
        const int minutes = f.zoneMinutes < 0 ? -f.zoneMinutes : f.zoneMinutes;
        *at++ = f.zoneMinutes < 0 ? '-' : '+';
        at = PutTwo(at, minutes / 60 % 100);
        *at++ = ':';
        at = PutTwo(at, minutes % 60);
    }
    return at;
}

void AppendNumber(std::string& out, uint64_t value) {
    char text[24];
    out.append(text, static_cast<size_t>(PutNumber(text, value) - text));
}

void AppendDate(std::string& out, const EntryFacts& f) {
    char text[32];
    out.append(text, static_cast<size_t>(PutDate(text, f) - text));
}

// The length of the valid UTF-8 sequence at text[i], or 0.
size_t Utf8SequenceLength(std::string_view text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t length;
    uint32_t cp;
    // Lead bytes C0, C1 and F5 to FF are refused here, as they can only start overlong or too
    // large forms.
    if (lead >= 0xC2 && lead <= 0xDF) { length = 2; cp = lead & 0x1F; }
    else if (lead >= 0xE0 && lead <= 0xEF) { length = 3; cp = lead & 0x0F; }
    else if (lead >= 0xF0 && lead <= 0xF4) { length = 4; cp = lead & 0x07; }
    else return 0;
    if (i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // E0 80 80, for example, decodes to 0, which is below 0x800, so it is refused as overlong.
    if ((length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000) || cp > 0x10FFFF) return 0;  // overlong, too large
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;  // surrogate halves are no characters
    return length;
}

struct Lister {
    ImageTree& tree;
    bool json;
    ConsoleIO& io;
    std::string out;
    EntryFacts facts;

    void FlushIfFull() {
        if (out.size() < kFlushAt) return;
        io.WriteData(out.data(), out.size());
        out.clear();
    }

    void Line(const std::string& path) {
        // 64 bytes cover the longest head: letter, space, up to 20 digits, space, 25 date
        // characters and a space.
        char head[64];
        char* at = head;
        *at++ = TypeLetter(facts.type);
        *at++ = ' ';
        // Sizes are right-aligned in ten columns; a longer size widens the column for that line
        // only.
        at = PutNumber(at, facts.size, 10);
        *at++ = ' ';
        at = PutDate(at, facts);
        *at++ = ' ';
        out.append(head, static_cast<size_t>(at - head));
        out += path;
        if (facts.type == EntryFacts::Type::kFolder) out += '/';
        if (facts.hasLink) out.append(" -> ").append(facts.linkTarget);
        out += '\n';
    }

    void Object(const std::string& path) {
        out += "{\"path\":";
        AppendJsonString(out, facts.type == EntryFacts::Type::kFolder ? path + "/" : path);
        out += ",\"type\":\"";
        out += TypeWord(facts.type);
        out += "\",\"size\":";
        AppendNumber(out, facts.size);
        out += ",\"date\":\"";
        AppendDate(out, facts);
        out += '"';
        if (facts.hasExtent) {
            out += ",\"extent\":";
            AppendNumber(out, facts.extent);
        }
        // Empty names are left out of the object rather than written as empty strings.
        auto name = [&](const char* key, const std::string& value) {
            if (value.empty()) return;
            out += ",\"";
            out += key;
            out += "\":";
            AppendJsonString(out, value);
        };
        name("iso_name", facts.isoName);
        name("joliet_name", facts.jolietName);
        name("rr_name", facts.rockRidgeName);
        if (facts.hasMode) {
            char mode[32];
            // The mode is written as an octal string, so 040755 appears as "40755".
            int n = std::snprintf(mode, sizeof mode, ",\"mode\":\"%o\"", facts.mode);
            out.append(mode, static_cast<size_t>(n));
        }
        if (facts.hasLink) {
            out += ",\"link\":";
            AppendJsonString(out, facts.linkTarget);
        }
        out += facts.hidden ? ",\"hidden\":true}\n" : ",\"hidden\":false}\n";
    }

    // `path` holds the folder's path; each child's name is appended and taken off again.
    void Walk(TreeEntry* folder, std::string& path) {
        // Each child's name is added after this length and cut back to it, so one string serves
        // the whole walk: "/DOCS" then "/DOCS/A.TXT".
        const size_t base = path.size();
        for (TreeEntry* child : tree.Children(folder)) {
            path.push_back('/');
            path += tree.Name(child);
            // The json flag doubles as allNames, so only the JSON listing asks for extents and the
            // names of every tree.
            tree.Describe(child, json, facts);
            if (json) Object(path);
            else Line(path);
            // The check runs after every entry and before descending, so the buffer never grows by
            // more than one entry past kFlushAt.
            FlushIfFull();
            if (tree.IsFolder(child)) Walk(child, path);
            path.resize(base);
        }
    }
};

}  // namespace

std::string FormatDate(const EntryFacts& facts) {
    std::string text;
    AppendDate(text, facts);
    return text;
}

void AppendJsonString(std::string& out, std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    out.push_back('"');
    size_t i = 0;
    while (i < text.size()) {
        // A run of characters that need no escape goes in as one piece.
        size_t run = i;
        // Bytes 0x20 to 0x7E other than quote and backslash need no escape.
        while (run < text.size()) {
            const unsigned char r = static_cast<unsigned char>(text[run]);
            if (r < 0x20 || r >= 0x7F || r == '"' || r == '\\') break;
            ++run;
        }
        if (run != i) {
            out.append(text.data() + i, run - i);
            i = run;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                default:
                    if (c < 0x20 || c == 0x7F) {
                        out += "\\u00";
                        out.push_back(kHex[c >> 4]);
                        out.push_back(kHex[c & 15]);
                    } else {
                        out.push_back(static_cast<char>(c));
                    }
            }
            ++i;
            continue;
        }
        // Only bytes of 0x80 and up reach here. An invalid byte is replaced alone and the scan
        // resumes at the next byte, so E2 82 at the end of the text gives two U+FFFD.
        const size_t length = Utf8SequenceLength(text, i);
        if (length == 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD for a byte that is no valid UTF-8
            ++i;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    out.push_back('"');
}

void ListTree(ImageTree& tree, TreeEntry* folder, const std::string& folderPath, bool json, ConsoleIO& io) {
    Lister lister{tree, json, io, std::string(), EntryFacts{}};
    lister.out.reserve(kFlushAt + 4096);
    std::string path = folderPath;
    lister.Walk(folder, path);
    // Whatever remains below the flush mark is written here.
    if (!lister.out.empty()) io.WriteData(lister.out.data(), lister.out.size());
}

}  // namespace quarn::console
