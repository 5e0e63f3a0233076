// Checking a language text against the English one, for translators (qlangcheck) and for the
// tests of the compiled-in texts. Plain C++: the check that every path names a component of a
// real window belongs to the window tests; here a path must be one the English text has.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

// The property names the translation layer sets on windows and components (qt_apply.h).
inline constexpr std::string_view kMappedPropertyNames[] = {"Caption", "Hint",  "Text",  "Title",
                                                            "Filter",  "Width", "Height"};
bool IsMappedPropertyName(std::string_view name);

struct LanguageFinding {
    enum class Kind {
        kError,    // the text breaks a rule: it would be refused or show something wrong
        kMissing,  // an entry of the English text the language lacks (English shows instead)
        kWarning,  // worth a look, not wrong (an accelerator English has and the text lacks)
    };
    Kind kind = Kind::kError;
    std::string path;  // "Section.Component.Property", or empty for the whole text
    std::string message;
};

// Checks `text` (the bytes of a language text, UTF-8 or UTF-16LE with the byte-order mark)
// against `english`, the English text:
//   - the text decodes as UTF-8 (or UTF-16LE) and ends its lines with CR (LF);
//   - it parses with QuarnMultiLanguage::LoadText (the rule and line broken are reported);
//   - every path exists in the English text with a value of the same kind (text or number),
//     and its last identifier is a property the translation layer sets;
//   - every entry of the English text exists in the language (kMissing otherwise);
//   - format placeholders (%s, %d, %u, ...) are the same, in the same order, as in English;
//   - file dialog filters keep English's patterns ("Desc|*.a;*.b|...": same number of fields,
//     every pattern field as in English);
//   - accelerators ("&x") do not collide within one menu or one dialog: the main window's
//     menus are listed in language_check.cpp, every other window is one group.
// Findings come in the order of the text's entries, then the missing ones in English order.
std::vector<LanguageFinding> CheckLanguageText(std::string_view text, std::string_view english);

// "error", "missing" or "warning".
const char* FindingKindName(LanguageFinding::Kind kind);

}  // namespace quarn
