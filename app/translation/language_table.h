// The languages the program offers, in menu order, with the resource id of each text.
#pragma once
#include <string_view>

namespace quarn {

struct LanguageRow {
    const char* name;  // English name, at most 31 characters; also the stored choice
    int resourceId;    // id of the compiled-in language text; 0 ends the table
};

inline constexpr int kLanguageCount = 16;
// kLanguageCount rows, then a row whose id is 0.
extern const LanguageRow kLanguageTable[];

// The row whose name equals `name` without regard to case; null when there is none.
const LanguageRow* FindLanguageByName(std::string_view name);

}  // namespace quarn
