/*
 * Converts between UTF-8, UCS-2 big-endian bytes and code points, and compares names without
 * regard to case. Every text routine walks its input with DecodeUtf8, which never fails: a byte
 * that does not start a well-formed, shortest-form sequence comes back as its own value and
 * advances by one. Malformed input therefore reads as Latin-1, and every loop moves forward. Case
 * mapping goes through a C.UTF-8 locale created on first use; where neither locale name exists,
 * only ASCII and the Latin-1 letters are mapped.
 */
#include "platform/text.h"

#include <clocale>
#include <cwctype>
#include <locale.h>
#include <wctype.h>

namespace quarn {

// Requires pos < s.size(), since the first byte is read unchecked. Example: C3 A9 gives (0x03 <<
// 6) | 0x29 = 0xE9 and moves pos on by 2.
uint32_t DecodeUtf8(std::string_view s, size_t& pos) {
    auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
    uint8_t b0 = byte(pos);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    int extra;
    uint32_t cp;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3;
        cp = b0 & 0x07;
    } else {
        ++pos;
        return b0;  // not a lead byte: Latin-1
    }
    for (int i = 1; i <= extra; ++i) {
        // A sequence cut short by the end of the text, or a byte that is not a continuation byte,
        // gives back only the lead byte, so the next call starts at the following byte.
        if (pos + i >= s.size() || (byte(pos + i) & 0xC0) != 0x80) {
            ++pos;
            return b0;
        }
        cp = (cp << 6) | (byte(pos + i) & 0x3F);
    }
    // Smallest code point each length may encode, which rejects overlong forms: C0 80 decodes to
    // 0, below 0x80, so 0xC0 is returned and then 0x80 on the next call.
    static const uint32_t minimum[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return b0;  // overlong or invalid: Latin-1
    }
    pos += extra + 1;
    return cp;
}

// The sequence length follows the value: 0xE9 is below 0x800 and becomes C3 A9.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string Utf8ToUcs2Be(std::string_view utf8) {
    std::string out;
    // Each decoded character consumes at least one byte and emits exactly two, so twice the input
    // size is enough.
    out.reserve(utf8.size() * 2);
    size_t pos = 0;
    while (pos < utf8.size()) {
        uint32_t cp = DecodeUtf8(utf8, pos);
        // Code points above 0xFFFF do not fit in one 16-bit unit.
        if (cp > 0xFFFF) cp = '_';
        out.push_back(static_cast<char>(cp >> 8));
        out.push_back(static_cast<char>(cp & 0xFF));
    }
    return out;
}

std::string Ucs2BeToUtf8(const uint8_t* data, size_t bytes) {
    std::string out;
    // The condition i + 1 < bytes drops an odd last byte.
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        uint32_t u = (static_cast<uint32_t>(data[i]) << 8) | data[i + 1];
        if (u == 0) break;
        // A high surrogate pairs only when a whole second unit follows. Example: D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes) {
            uint32_t lo = (static_cast<uint32_t>(data[i + 2]) << 8) | data[i + 3];
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                i += 2;
                continue;
            }
        }
        // Any surrogate still here is unpaired.
        if (u >= 0xD800 && u <= 0xDFFF) u = '_';
        AppendUtf8(out, u);
    }
    return out;
}

namespace {
// The C.UTF-8 locale gives the full Unicode case mappings independently of the process locale.
locale_t Utf8Locale() {
    // Built once, on first call; it stays zero when neither locale name can be created, and the
    // callers then use their own fallbacks.
    static locale_t loc = [] {
        locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        if (l == static_cast<locale_t>(0)) l = ::newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(0));
        return l;
    }();
    return loc;
}
}  // namespace

uint32_t FoldCase(uint32_t cp) {
    // ASCII never touches the locale.
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    locale_t l = Utf8Locale();
    if (l != static_cast<locale_t>(0)) {
        // Simple folding: upper then lower maps the variants of a letter together (e.g. final sigma).
        wint_t up = ::towupper_l(static_cast<wint_t>(cp), l);
        return static_cast<uint32_t>(::towlower_l(up, l));
    }
    // Fallback without a locale: 0xC0–0xDE, except 0xD7, go up by 32, so 0xC9 becomes 0xE9.
    if ((cp >= 0xC0 && cp <= 0xDE && cp != 0xD7)) return cp + 32;
    return cp;
}

uint32_t UpperCase(uint32_t cp) {
    if (cp < 0x80) return (cp >= 'a' && cp <= 'z') ? cp - 32 : cp;
    locale_t l = Utf8Locale();
    if (l != static_cast<locale_t>(0)) return static_cast<uint32_t>(::towupper_l(static_cast<wint_t>(cp), l));
    // Mirror of the FoldCase fallback: 0xE0–0xFE, except 0xF7, go down by 32; 0xFF stays.
    if (cp >= 0xE0 && cp <= 0xFE && cp != 0xF7) return cp - 32;
    return cp;
}

std::string FoldCase(std::string_view text) {
    std::string out;
    // Only a first guess: a lone invalid byte such as E9 comes back as the two bytes C3 A9.
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) AppendUtf8(out, FoldCase(DecodeUtf8(text, pos)));
    return out;
}

std::string UpperCase(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) AppendUtf8(out, UpperCase(DecodeUtf8(text, pos)));
    return out;
}

// Orders by folded code point, one character at a time. Where all of one text matches the start of
// the other, the shorter text sorts first.
int CompareNoCase(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        uint32_t ca, cb;
        // Fast path for ASCII.
        if (static_cast<uint8_t>(a[i]) < 0x80 && static_cast<uint8_t>(b[j]) < 0x80) {
            ca = FoldCase(static_cast<uint32_t>(a[i++]));
            cb = FoldCase(static_cast<uint32_t>(b[j++]));
        } else {
            ca = FoldCase(DecodeUtf8(a, i));
            cb = FoldCase(DecodeUtf8(b, j));
        }
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

bool EqualsNoCase(std::string_view a, std::string_view b) { return CompareNoCase(a, b) == 0; }

// An empty prefix matches any text.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    size_t i = 0, j = 0;
    while (j < prefix.size()) {
        if (i >= text.size()) return false;
        if (FoldCase(DecodeUtf8(text, i)) != FoldCase(DecodeUtf8(prefix, j))) return false;
    }
    return true;
}

// Counts decode steps, so each invalid byte counts as one character.
size_t Utf8Length(std::string_view text) {
    size_t n = 0, pos = 0;
    while (pos < text.size()) {
        DecodeUtf8(text, pos);
        ++n;
    }
    return n;
}

std::string Utf8Prefix(std::string_view text, size_t count) {
    size_t pos = 0, n = 0;
    while (pos < text.size() && n < count) {
        DecodeUtf8(text, pos);
        ++n;
    }
    // Copies the original bytes up to pos, not a re-encoding, so invalid bytes stay as they were;
    // count 0 gives an empty string.
    return std::string(text.substr(0, pos));
}

}  // namespace quarn
