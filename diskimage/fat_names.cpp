/*
 * Converts entry names between UTF-8 and their FAT forms. Short 8.3 names are packed to 11 bytes
 * and unpacked again, with the lower-case flags, and the checks decide whether a name fits 8.3 or
 * needs a long name. Long names become UTF-16 parts tied to their short entry by a checksum, and
 * an alias stem and extension are drawn from a long name. Node names and volume labels are cut and
 * cleaned to what a FAT entry can hold. All of these work on code points decoded from UTF-8, not
 * on bytes.
 */
#include "diskimage/fat_names.h"

#include <algorithm>
#include <cstring>

#include "diskimage/fat_layout.h"
#include "platform/text.h"

namespace quarn {

namespace {

bool IsAsciiLower(uint32_t c) { return c >= 'a' && c <= 'z'; }
bool IsAsciiUpper(uint32_t c) { return c >= 'A' && c <= 'Z'; }

std::vector<uint32_t> CodePoints(std::string_view text) {
    std::vector<uint32_t> out;
    size_t pos = 0;
    while (pos < text.size()) out.push_back(DecodeUtf8(text, pos));
    return out;
}

// One character of a short name as its byte: ASCII upper-cased, Latin-1 kept, others '_'.
uint8_t ShortByte(uint32_t c) {
    // Characters between 80h and FFh are kept as single bytes; for example é stays E9h.
    if (IsAsciiLower(c)) return static_cast<uint8_t>(c - 'a' + 'A');
    if (c < 0x100) return static_cast<uint8_t>(c);
    return '_';
}

// A character for an alias: dropped (0) for spaces and dots, '_' for what 8.3 cannot hold.
uint32_t AliasChar(uint32_t c) {
    if (c == ' ' || c == '.') return 0;
    return IsShortNameChar(c) ? c : '_';
}

}  // namespace

// Each byte is treated as a Latin-1 code point, so bytes from 80h upward become two UTF-8 bytes.
std::string ShortBytesToUtf8(const uint8_t* bytes, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) AppendUtf8(out, bytes[i]);
    return out;
}

std::string UnpackShortName(const uint8_t* entry) {
    uint8_t name[8], ext[3];
    std::memcpy(name, entry, 8);
    std::memcpy(ext, entry + 8, 3);
    // Restores E5h when the first byte was stored as 05h.
    if (name[0] == fat::kDeletedMarkStored) name[0] = fat::kDeletedMark;
    uint8_t caseFlags = entry[fat::kEntCaseFlags];
    size_t n = 8, e = 3;
    while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == 0)) --n;
    while (e > 0 && (ext[e - 1] == ' ' || ext[e - 1] == 0)) --e;
    // The case flags lower only ASCII letters. "README  TXT" with flag 08h unpacks as
    // "readme.TXT".
    if (caseFlags & fat::kCaseLowerName)
        for (size_t i = 0; i < n; ++i)
            if (IsAsciiUpper(name[i])) name[i] = static_cast<uint8_t>(name[i] - 'A' + 'a');
    if (caseFlags & fat::kCaseLowerExt)
        for (size_t i = 0; i < e; ++i)
            if (IsAsciiUpper(ext[i])) ext[i] = static_cast<uint8_t>(ext[i] - 'A' + 'a');
    std::string out = ShortBytesToUtf8(name, n);
    if (e > 0) out += "." + ShortBytesToUtf8(ext, e);
    return out;
}

void PackShortName(std::string_view shortName, uint8_t* out11) {
    std::memset(out11, ' ', fat::kEntNameBytes);
    std::vector<uint32_t> cps = CodePoints(shortName);
    // 12 code points are enough for 8 name characters, the dot and 3 extension characters.
    // Anything after that is dropped.
    if (cps.size() > 12) cps.resize(12);
    size_t i = 0, n = 0;
    for (; i < cps.size() && cps[i] != '.'; ++i)
        if (n < 8) out11[n++] = ShortByte(cps[i]);
    if (i < cps.size()) ++i;   // the '.'
    for (size_t e = 0; i < cps.size() && e < 3; ++i) out11[8 + e++] = ShortByte(cps[i]);
    // A first byte of E5h would read as a deleted entry, so it is stored as 05h.
    if (out11[0] == fat::kDeletedMark) out11[0] = fat::kDeletedMarkStored;
}

uint8_t ShortNameCaseFlags(std::string_view shortName) {
    bool lower[2] = {false, false}, upper[2] = {false, false};
    int part = 0;
    for (uint32_t c : CodePoints(shortName)) {
        // Only the first dot splits the name from the extension; later dots count as extension
        // characters.
        if (c == '.' && part == 0) {
            part = 1;
            continue;
        }
        if (IsAsciiLower(c)) lower[part] = true;
        if (IsAsciiUpper(c)) upper[part] = true;
    }
    uint8_t flags = 0;
    // A flag is set only when a part has lower-case letters and no upper-case ones; "ReadMe" gets
    // no flag.
    if (lower[0] && !upper[0]) flags |= fat::kCaseLowerName;
    if (lower[1] && !upper[1]) flags |= fat::kCaseLowerExt;
    return flags;
}

uint8_t LongNameChecksum(const uint8_t* name11) {
    uint8_t sum = 0;
    for (size_t i = 0; i < fat::kEntNameBytes; ++i)
        sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + name11[i]);
    return sum;
}

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    for (uint32_t c : CodePoints(text)) {
        // Characters above the BMP become surrogate pairs. For U+1F600, 0xF600 gives D83Dh and
        // DE00h.
        if (c >= 0x10000 && c <= 0x10FFFF) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out.push_back(u'_');
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

std::string Utf16ToUtf8(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        // Only a high surrogate followed by a low one is joined into one character; an unpaired
        // surrogate becomes '_'.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = '_';
        }
        AppendUtf8(out, c);
    }
    return out;
}

bool IsShortNameChar(uint32_t c) {
    // Lower-case letters pass here. NeedsLongName is what treats them as needing a long name.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return c < 0x80 && c != 0 && std::strchr("!#$%&'()-@^_`{}~", static_cast<int>(c)) != nullptr;
}

bool FitsShortName(std::string_view name) {
    std::vector<uint32_t> cps = CodePoints(name);
    size_t dot = std::find(cps.begin(), cps.end(), uint32_t('.')) - cps.begin();
    // An empty name or a leading dot gives dot == 0, and a stem longer than 8 characters fails.
    if (dot == 0 || dot > 8) return false;
    if (dot < cps.size()) {
        size_t extLen = cps.size() - dot - 1;
        // A second dot also fails, since it lands in the loop below and '.' is not a short-name
        // character.
        if (extLen == 0 || extLen > 3) return false;
    }
    for (size_t i = 0; i < cps.size(); ++i)
        if (i != dot && !IsShortNameChar(cps[i])) return false;
    return true;
}

bool NeedsLongName(std::string_view name) {
    if (!FitsShortName(name)) return true;
    for (uint32_t c : CodePoints(name))
        if (IsAsciiLower(c)) return true;
    return false;
}

// Counts UTF-16 units, not code points. 20 units need 2 parts.
int LongNameParts(std::string_view name) {
    size_t units = Utf8ToUtf16(name).size();
    return static_cast<int>((units + fat::kLfnCharsPerPart - 1) / fat::kLfnCharsPerPart);
}

std::vector<DirEntryBytes> BuildLongNameParts(std::string_view name, uint8_t checksum) {
    std::u16string units = Utf8ToUtf16(name);
    int parts = static_cast<int>((units.size() + fat::kLfnCharsPerPart - 1) / fat::kLfnCharsPerPart);
    std::vector<DirEntryBytes> out;
    // Parts are built from the highest sequence number down, and the first one built carries 40h.
    for (int k = parts; k >= 1; --k) {
        DirEntryBytes e{};
        e[fat::kLfnSequence] = static_cast<uint8_t>(k | (k == parts ? fat::kLfnLastPart : 0));
        for (int i = 0; i < fat::kLfnCharsPerPart; ++i) {
            size_t idx = static_cast<size_t>(k - 1) * fat::kLfnCharsPerPart + i;
            // A 0000h terminator follows the last unit and the rest is filled with FFFFh. For 15
            // units, part 2 holds units 13 and 14, then 0000h, then ten FFFFh. A length that is a
            // multiple of 13 gets no terminator.
            uint16_t ch = idx < units.size() ? static_cast<uint16_t>(units[idx]) : idx == units.size() ? 0x0000 : 0xFFFF;
            bytes::PutLe16(&e[fat::kLfnCharOffsets[i]], ch);
        }
        // The cluster field stays 0 because e starts zeroed.
        e[fat::kEntAttr] = fat::kAttrLongName;
        e[fat::kLfnChecksum] = checksum;
        out.push_back(e);
    }
    return out;
}

void AliasBasis(std::string_view longName, std::string& stem, std::string& ext) {
    std::vector<uint32_t> cps = CodePoints(longName);
    size_t dot = std::find(cps.begin(), cps.end(), uint32_t('.')) - cps.begin();
    // Where the scan of the name stopped: at its 9th character, or at the '.' that begins an
    // extension (too long, or one that makes the name unfit for 8.3 otherwise).
    size_t stop = dot > 8 ? 8 : dot;
    size_t extDot = stop;
    while (extDot < cps.size() && cps[extDot] != '.') ++extDot;
    ext.clear();
    for (size_t i = extDot + 1; i < cps.size() && Utf8Length(ext) < 3; ++i)
        if (uint32_t c = AliasChar(cps[i])) AppendUtf8(ext, c);
    stem.clear();
    size_t taken = 0;
    // The stem keeps at most 6 characters and the case is not changed. "My File.text" gives stem
    // "MyFile" and extension "tex".
    for (size_t i = 0; i < stop && taken < 6; ++i)
        if (uint32_t c = AliasChar(cps[i])) {
            AppendUtf8(stem, c);
            ++taken;
        }
    // For ".profile" this gives stem "profil"; the extension is taken from after the leading dot,
    // "pro".
    if (stem.empty()) {
        // Nothing usable before the extension (".profile"): take the stem from the whole name.
        for (size_t i = 0; i < cps.size() && taken < 6; ++i)
            if (uint32_t c = AliasChar(cps[i])) {
                AppendUtf8(stem, c);
                ++taken;
            }
    }
    if (stem.empty()) stem = "_";
}

std::string LimitNodeName(std::string_view name) {
    // Cuts to 200 characters and drops everything from the first ';' on.
    std::string out = Utf8Prefix(name, 200);
    size_t semi = out.find(';');
    if (semi != std::string::npos) out.resize(semi);
    // Characters no FAT name may hold.
    for (char& ch : out)
        if (static_cast<unsigned char>(ch) < 0x20 || std::strchr("\"*/:<>?\\|", ch) != nullptr) ch = '_';
    while (Utf8ToUtf16(out).size() > 255) out = Utf8Prefix(out, Utf8Length(out) - 1);
    return out;
}

std::string LabelText(std::string_view text) {
    std::string out;
    size_t count = 0;
    for (uint32_t c : CodePoints(text)) {
        if (count == fat::kEntNameBytes) break;
        if (IsAsciiLower(c)) c = c - 'a' + 'A';
        // Lower case is upper-cased first, then anything outside printable ASCII or in the list
        // becomes '_'. "my disk.v2" becomes "MY DISK_V2".
        if (c < 0x20 || c >= 0x7F || std::strchr("*?/\\|.,;:+=[]<>\"", static_cast<int>(c)) != nullptr) c = '_';
        out.push_back(static_cast<char>(c));
        ++count;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string NameExtension(std::string_view name) {
    size_t dot = name.find('.');
    // Everything after the first dot counts, so "a.tar.gz" gives "tar.gz".
    return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot + 1));
}

}  // namespace quarn
