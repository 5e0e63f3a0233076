// Language texts a translator puts in the user's data folder, next to the compiled-in ones.
//
// Folder: $XDG_DATA_HOME/QuarnISO/languages (XDG_DATA_HOME unset, empty or relative: the
// default ~/.local/share). A file there named "<name>.lng" whose name equals a row of the
// language table without regard to case, either as the row's name ("German.lng",
// "Chinese (Simplified).lng") or as its compact form without blanks and brackets
// ("ChineseSimplified.lng"), is used instead of that row's compiled-in text. Any other
// "<name>.lng" is an extra language named "<name>", offered after the table's rows.
// Plain C++ (no Qt): the console checker and the tests use it as the program does.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

// A language text larger than this is not read (the English text is about 12 KB).
inline constexpr std::uintmax_t kMaxLanguageFileSize = 1 << 20;

// $XDG_DATA_HOME/QuarnISO/languages, or ~/.local/share/QuarnISO/languages; empty when neither
// XDG_DATA_HOME (absolute) nor HOME is set.
std::filesystem::path UserLanguageFolder();

// The compact form of a table row's name: its letters and digits ("ChineseSimplified"), which
// is also the name of the compiled-in file (resources/languages/<compact>.lng).
std::string CompactLanguageName(std::string_view rowName);

struct LanguageEntry {
    std::string name;               // the table row's name, or the extra file's name without .lng
    int resourceId = 0;             // the compiled-in text of the row; 0 for an extra language
    std::filesystem::path userFile; // the translator's file used instead; empty: the built-in text
};

// The languages to offer, in menu order: the table's rows whose text is compiled in or given by
// a user file (in table order), then the extra user files sorted by name (byte order).
std::vector<LanguageEntry> ListLanguages();

// The user file overriding the row with this resource id; empty when there is none.
std::filesystem::path UserOverrideFile(int resourceId);

// The bytes of an entry's text: the user file when it has one, else the compiled-in text.
// Empty optional when the file cannot be read, is larger than kMaxLanguageFileSize, or the
// program holds no such text.
std::optional<std::string> ReadLanguageEntry(const LanguageEntry& entry);

}  // namespace quarn
