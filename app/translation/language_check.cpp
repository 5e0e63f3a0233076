/*
 * Checks a translated language text against the English text and returns its findings. Both texts
 * are parsed with QuarnMultiLanguage and flattened into entries keyed by dotted path. Each
 * translated entry is matched to the English entry of the same path, and their value kind, printf
 * placeholders, file-filter patterns and accelerators are compared. Accelerators are collected per
 * group, a main-window menu or a dialog, so a second use of a key is reported against the first.
 * English entries never matched are reported last as missing.
 */
#include "app/translation/language_check.h"

#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include "app/translation/multi_language.h"

namespace quarn {

namespace {

using Kind = LanguageFinding::Kind;

// The main window's menus: the items of one menu (or the menu bar) share their accelerators.
// The other windows are dialogs, each of whose captions form one group.
struct MenuGroup {
    // Name of the group in findings, appended to the main window's section name.
    const char* menu;
    std::initializer_list<const char*> items;
};
// AcceleratorGroup looks a main-window component up here by name: a component in no menu gets no
// group, and one listed twice falls under the first menu that lists it.
const MenuGroup kMainWindowMenus[] = {
    {"menu bar", {"File1", "Tools1", "View1", "About1"}},
    {"File menu", {"New2", "Open1", "Save1", "SaveAs1", "Reopen1", "Properties2", "Exit1"}},
    {"Tools menu",
     {"MakeISOfromCDROM1", "BurnCDwithISO1", "ISOtoBIN1", "BINtoISO1", "AnyformattoISO1",
      "AnyformattoBIN1", "LoadBootImage1", "SaveBootImage1", "ClearBootImage1", "MultiBootItem",
      "DVDtoVCDAVIDivXConverter1", "MakeBootImageFromDisk1", "TestVirtualMachine1"}},
    {"Test in a virtual machine menu", {"TestCdBios1", "TestCdUefi1", "TestUsbBios1", "TestUsbUefi1"}},
    {"View menu", {"Toolbar1", "Explorer1"}},
    {"Help menu", {"Help1", "OnlineHelp1", "ProductSupport1", "QuarnISOHomePage1", "About2"}},
    {"list pop-up menu",
     {"View2", "ViewwithNotepadexe1", "AddFiles1", "Adddirectory1", "NewFolder1", "Rename1",
      "Delete1", "SelectAll1", "Search2", "Extract1", "Properties3"}},
    {"tree pop-up menu", {"Rename2", "Delete2", "Extract2", "Search1", "Property1"}},
};
constexpr std::string_view kMainWindow = "ISOMakerForm";
constexpr std::string_view kStrings = "Strings";

// One property of a parsed text, with the names leading to it from the top level; `property`
// points into the QuarnMultiLanguage it was flattened from, so that object must outlive the entry.
struct Entry {
    std::vector<std::string> names;  // section(s), components, property
    const QuarnMultiProperty* property;
    std::string Path() const {
        std::string path;
        // Joins the names with dots: {"A", "B", "Caption"} gives "A.B.Caption".
        for (const std::string& name : names) path += (path.empty() ? "" : ".") + name;
        return path;
    }
};

// Walks the tree depth-first in the children's order and appends one Entry per property; `names`
// is the path so far, and each push is paired with a pop, so it is empty again when the outer call
// returns.
void Flatten(const QuarnMultiObj& container, std::vector<std::string>& names,
             std::vector<Entry>& out) {
    for (const auto& child : container.Children()) {
        names.push_back(child->Name());
        if (child->IsObject()) {
            Flatten(static_cast<const QuarnMultiObj&>(*child), names, out);
        } else {
            out.push_back({names, child.get()});
        }
        names.pop_back();
    }
}

const char* ParseErrorText(LanguageTextError error) {
    switch (error) {
        case LanguageTextError::kNone: return "no error";
        case LanguageTextError::kLineTooLong: return "the line is longer than 4096 characters";
        case LanguageTextError::kBadLine: return "the line starts with none of ';', ':' or a name";
        case LanguageTextError::kBadSection: return "':' must be followed by '+Name' or '-'";
        case LanguageTextError::kCloseWithoutOpen: return "':-' closes no open section";
        case LanguageTextError::kPropertyClash:
            return "a name is used both as a container and as a property";
        case LanguageTextError::kMissingEquals: return "the path is not followed by '='";
        case LanguageTextError::kMissingValue: return "'=' is followed by neither a quote nor a number";
        case LanguageTextError::kUnclosedQuote: return "the quoted text is not closed";
        case LanguageTextError::kBadNumber: return "the number is malformed";
    }
    return "unknown error";
}

// The length of the valid UTF-8 sequence at `pos`, or 0.
size_t Utf8SequenceLength(std::string_view text, size_t pos) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(pos);
    size_t length = 0;
    uint32_t min = 0;
    if (lead < 0x80) return 1;
    // Lead bytes 0xC0, 0xC1 and 0xF5 upward are refused; `min` is the smallest code point each
    // length may carry, so overlong forms fail at the end.
    if (lead >= 0xC2 && lead <= 0xDF) length = 2, min = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, min = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, min = 0x10000;
    else return 0;
    if (pos + length > text.size()) return 0;
    // Keeps the payload bits of the lead byte: for 0xC3 0xA9 the mask is 0x1F, code is 0x03 and
    // then 0xE9 after the continuation byte, which is at least 0x80, so the length is 2.
    uint32_t code = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(pos + i) & 0x3F);
    }
    // Refuses overlong forms, values past the Unicode range and surrogates, which UTF-8 may not
    // carry.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

// The line (from 1) of the first byte that is no valid UTF-8, or 0 when all are valid.
size_t FirstInvalidUtf8Line(std::string_view text) {
    size_t line = 1;
    for (size_t pos = 0; pos < text.size();) {
        const size_t length = Utf8SequenceLength(text, pos);
        if (length == 0) return line;
        // Lines are counted at CR, the line end this format uses, so in a text whose lines end in
        // LF alone the line number stays 1.
        if (text[pos] == '\r') ++line;
        pos += length;
    }
    return 0;
}

std::u32string DecodeUtf8(std::string_view text) {
    std::u32string out;
    for (size_t pos = 0; pos < text.size();) {
        const size_t length = Utf8SequenceLength(text, pos);
        // An invalid byte becomes one '?' and decoding resumes at the next byte, so one bad
        // sequence does not swallow the characters after it.
        if (length == 0) {
            out += U'?';
            ++pos;
            continue;
        }
        uint32_t code = static_cast<uint8_t>(text[pos]) & (length == 1 ? 0x7F : 0x7F >> length);
        for (size_t i = 1; i < length; ++i) code = (code << 6) | (text[pos + i] & 0x3F);
        out += static_cast<char32_t>(code);
        pos += length;
    }
    return out;
}

// Lowers the capitals of a few scripts by fixed offsets ('A', 0x41, gives 0x61), so accelerators
// that differ only in case count as the same key; other characters are returned as they are.
char32_t FoldCase(char32_t c) {
    if (c >= U'A' && c <= U'Z') return c + 32;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    if (c >= 0x0410 && c <= 0x042F) return c + 32;  // Cyrillic А-Я
    if (c >= 0x0400 && c <= 0x040F) return c + 80;  // Cyrillic Ѐ-Џ
    // Latin Extended-A: capitals at even code points, except in 0139-0148 and 0179-017E.
    if (((c >= 0x0100 && c <= 0x0137) || (c >= 0x014A && c <= 0x0177)) && c % 2 == 0) return c + 1;
    if (((c >= 0x0139 && c <= 0x0148) || (c >= 0x0179 && c <= 0x017E)) && c % 2 == 1) return c + 1;
    return c;
}

// The accelerator of a caption: the character after a single '&' ("&&" is a literal '&').
std::optional<char32_t> Accelerator(std::string_view utf8) {
    const std::u32string text = DecodeUtf8(utf8);
    // Stops one short of the end, so a '&' as the last character marks nothing.
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != U'&') continue;
        if (text[i + 1] == U'&') {
            ++i;
            continue;
        }
        // The first single '&' decides: "Save &As" gives 'a', and "&&Copy &X" gives 'x'.
        return FoldCase(text[i + 1]);
    }
    return std::nullopt;
}

std::string Utf8Of(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// The printf conversions of a text in order ("%d", "%s", "%5.2f"); "%%" is none.
std::vector<std::string> Placeholders(std::string_view text) {
    std::vector<std::string> out;
    // Placeholders("%5.2f of %s, 100%%") gives {"%5.2f", "%s"}.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        if (i + 1 < text.size() && text[i + 1] == '%') {
            ++i;
            continue;
        }
        size_t end = i + 1;
        // Skips flag, width, precision and length characters; when no conversion letter follows,
        // the '%' is not counted and the scan resumes after it.
        while (end < text.size() && std::string_view("-+ #0123456789.lhzjt").find(text[end]) !=
                                        std::string_view::npos) {
            ++end;
        }
        if (end < text.size() && std::string_view("diouxXeEfgGcsp").find(text[end]) !=
                                     std::string_view::npos) {
            out.emplace_back(text.substr(i, end - i + 1));
            i = end;
        }
    }
    return out;
}

std::string Joined(const std::vector<std::string>& items) {
    if (items.empty()) return "none";
    std::string out;
    for (const std::string& item : items) out += (out.empty() ? "" : " ") + item;
    return out;
}

// Splits at every '|' and keeps empty fields: "Text|*.txt|All|*.*" gives four fields, and an empty
// filter gives one empty field.
std::vector<std::string_view> SplitFilter(std::string_view filter) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (size_t bar; (bar = filter.find('|', start)) != std::string_view::npos; start = bar + 1) {
        fields.push_back(filter.substr(start, bar - start));
    }
    fields.push_back(filter.substr(start));
    return fields;
}

// The accelerator group of an entry: a menu of the main window, a dialog, or none.
std::optional<std::string> AcceleratorGroup(const Entry& entry) {
    const auto& names = entry.names;
    // Only window-level captions (section, component, Caption) take part; entries of the Strings
    // section and deeper paths get no group.
    if (names.size() != 3 || names[2] != "Caption" || names[0] == kStrings) return std::nullopt;
    if (names[0] != kMainWindow) return names[0];
    for (const MenuGroup& group : kMainWindowMenus) {
        for (const char* item : group.items) {
            if (names[1] == item) return std::string(kMainWindow) + " " + group.menu;
        }
    }
    return std::nullopt;
}

std::string TextOf(const QuarnMultiProperty& property) {
    const auto* text = std::get_if<std::string>(&property.GetValue());
    return text != nullptr ? *text : std::string();
}

}  // namespace

bool IsMappedPropertyName(std::string_view name) {
    for (std::string_view mapped : kMappedPropertyNames) {
        if (name == mapped) return true;
    }
    return false;
}

const char* FindingKindName(LanguageFinding::Kind kind) {
    switch (kind) {
        case Kind::kError: return "error";
        case Kind::kMissing: return "missing";
        case Kind::kWarning: return "warning";
    }
    return "error";
}

std::vector<LanguageFinding> CheckLanguageText(std::string_view text, std::string_view englishText) {
    std::vector<LanguageFinding> findings;
    const auto report = [&](Kind kind, std::string path, std::string message) {
        findings.push_back({kind, std::move(path), std::move(message)});
    };

    const std::string decoded = DecodeLanguageText(text);
    // An encoding fault is reported without stopping; the parse below decides whether the entries
    // are checked.
    if (const size_t line = FirstInvalidUtf8Line(decoded); line != 0) {
        report(Kind::kError, "",
               "line " + std::to_string(line) +
                   ": not UTF-8 (save the text as UTF-8, or as UTF-16LE with a byte-order mark)");
    }
    for (size_t i = 0, line = 1; i < decoded.size(); ++i) {
        if (decoded[i] == '\r') ++line;
        // A LF without a CR before it is reported for the first such line only.
        if (decoded[i] == '\n' && (i == 0 || decoded[i - 1] != '\r')) {
            report(Kind::kError, "",
                   "line " + std::to_string(line) +
                       " ends with LF alone: lines of a language text end with CR LF");
            break;
        }
    }

    QuarnMultiLanguage language, english;
    LanguageTextFailure failure;
    // Without a parsed English text there is nothing to compare against, so the check ends here.
    if (!english.LoadText(englishText)) {
        report(Kind::kError, "", "the English text does not parse");
        return findings;
    }
    // When the parser refuses the text, the per-entry checks are skipped.
    if (!language.LoadText(text, &failure)) {
        report(Kind::kError, "",
               "line " + std::to_string(failure.line) + ": " + ParseErrorText(failure.error) +
                   "; the program refuses the whole text");
        return findings;
    }

    std::vector<Entry> entries, englishEntries;
    std::vector<std::string> names;
    // `names` is shared by both calls; Flatten leaves it empty, so the English paths start clean.
    Flatten(language, names, entries);
    Flatten(english, names, englishEntries);
    std::map<std::string, const Entry*> englishByPath;
    // Pointers into englishEntries stay valid because the vector is not changed after this loop; a
    // path that occurs twice keeps its first entry.
    for (const Entry& entry : englishEntries) englishByPath.emplace(entry.Path(), &entry);

    // group -> accelerator -> path of the first caption that uses it
    std::map<std::string, std::map<char32_t, std::string>> accelerators;
    // Paths of the English text that the translation covers, read after the loop to report the
    // missing ones.
    std::map<std::string, bool> present;
    for (const Entry& entry : entries) {
        const std::string path = entry.Path();
        const QuarnMultiProperty& property = *entry.property;
        // Entries of the Strings section (exactly Strings.Name) are exempt from the property-name
        // rule and may hold file filters.
        const bool inStrings = entry.names.size() == 2 && entry.names[0] == kStrings;
        if (entry.names.size() < 2) {
            report(Kind::kError, path, "an entry outside every window section");
            continue;
        }
        if (!inStrings && !IsMappedPropertyName(entry.names.back())) {
            report(Kind::kError, path,
                   "'" + entry.names.back() + "' is no property the program sets (Caption, "
                   "Hint, Text, Title, Filter, Width, Height)");
            continue;
        }
        const auto found = englishByPath.find(path);
        if (found == englishByPath.end()) {
            report(Kind::kError, path, "not in the English text (a misspelt or unknown name?)");
            continue;
        }
        // Marked before the kind check, so an entry of the wrong kind is reported as an error but
        // not also as missing.
        present[path] = true;
        const QuarnMultiProperty& model = *found->second->property;
        const bool isText = std::holds_alternative<std::string>(property.GetValue());
        if (isText != std::holds_alternative<std::string>(model.GetValue())) {
            report(Kind::kError, path,
                   std::string("English gives ") + (isText ? "a number" : "a quoted text") +
                       " here");
            continue;
        }
        if (!isText) continue;
        const std::string value = TextOf(property), englishValue = TextOf(model);
        // An empty text is only worth a warning when English has a text; both empty passes.
        if (value.empty() && !englishValue.empty()) report(Kind::kWarning, path, "empty text");
        const auto ours = Placeholders(value), theirs = Placeholders(englishValue);
        if (ours != theirs) {
            report(Kind::kError, path,
                   "placeholders " + Joined(ours) + " where English has " + Joined(theirs) +
                       " (same ones, same order)");
        }
        // Filters are checked only where English has a '|' and the entry is a Filter property or
        // in Strings.
        if (englishValue.find('|') != std::string::npos &&
            (entry.names.back() == "Filter" || inStrings)) {
            const auto fields = SplitFilter(value), englishFields = SplitFilter(englishValue);
            bool same = fields.size() == englishFields.size();
            // Odd fields hold the patterns and must match exactly: in "Text|*.txt", field 1 is
            // "*.txt"; the descriptions in even fields may be translated.
            for (size_t i = 1; same && i < fields.size(); i += 2) same = fields[i] == englishFields[i];
            if (!same) {
                report(Kind::kError, path,
                       "a file filter must keep English's fields 'Description|patterns|...' with "
                       "the same patterns");
            }
        }
        const auto key = Accelerator(value);
        // Losing English's accelerator is a warning; adding one where English has none is not
        // reported.
        if (Accelerator(englishValue) && !key) {
            report(Kind::kWarning, path, "English marks an accelerator ('&') here; this text has none");
        }
        if (const auto group = AcceleratorGroup(entry); group && key) {
            // Creates the group's map on first use and inserts the key; when the key is already
            // taken, `it` points at the first caption that took it.
            auto [it, inserted] = (*accelerators.try_emplace(*group).first).second.emplace(*key, path);
            if (!inserted) {
                report(Kind::kError, path,
                       "accelerator '&" + Utf8Of(*key) + "' is also used by " + it->second +
                           " in the same " + (group->find(' ') != std::string::npos ? "menu" : "window"));
            }
        }
    }
    // Reports each English path the translation lacks, with the English value that will be shown
    // in its place.
    for (const Entry& entry : englishEntries) {
        const std::string path = entry.Path();
        if (present.count(path) == 0) {
            report(Kind::kMissing, path, "not translated: English \"" +
                                             entry.property->ValueText() + "\" is shown instead");
        }
    }
    return findings;
}

}  // namespace quarn
