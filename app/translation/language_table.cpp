/*
 * Holds the language rows in menu order and finds a row by name, comparing ASCII letters without
 * regard to case.
 */
#include "app/translation/language_table.h"

namespace quarn {

// The rows are in menu order, not in resource-id order. The closing row with id 0 is what
// FindLanguageByName stops at, so it must stay last.
const LanguageRow kLanguageTable[] = {
    {"English", 160},
    {"Chinese (Simplified)", 161},
    {"Chinese (Traditional)", 162},
    {"French", 170},
    {"German", 175},
    {"Danish", 163},
    {"Portuguese", 164},
    {"Swedish", 165},
    {"Norwegian", 166},
    {"Dutch", 167},
    {"Spanish", 168},
    {"Hungarian", 169},
    {"Russian", 171},
    {"Italian", 172},
    {"Albanian", 173},
    {"Korea", 174},
    {"", 0},
};

// The build fails when a row is added or removed without changing kLanguageCount: 16 rows plus the
// closing row make 17.
static_assert(sizeof kLanguageTable / sizeof kLanguageTable[0] == kLanguageCount + 1);

namespace {

// Only ASCII A-Z is folded; the bytes of any other letter are compared exactly.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

const LanguageRow* FindLanguageByName(std::string_view name) {
    for (const LanguageRow* row = kLanguageTable; row->resourceId != 0; ++row) {
        const std::string_view rowName(row->name);
        // A name of another length never matches, so "Germa" does not find "German".
        if (rowName.size() != name.size()) continue;
        bool same = true;
        for (size_t i = 0; i < name.size() && same; ++i) same = Lower(rowName[i]) == Lower(name[i]);
        if (same) return row;
    }
    return nullptr;
}

}  // namespace quarn
