/*
 * Builds the list of languages the program can offer from the compiled-in language table and the
 * user's *.lng files, and reads a language's bytes. A user file belongs to a table row when its
 * stem equals the row's name, or that name reduced to letters and digits, ignoring ASCII case. It
 * then overrides the row's compiled-in resource, and a file that matches no row becomes an extra
 * language with resource id 0. The folder is read again on every call.
 */
#include "app/translation/language_files.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "app/translation/language_table.h"
#include "resources/languages.h"

namespace quarn {

namespace fs = std::filesystem;

namespace {

// ASCII-only case folding; all other bytes must match exactly.
bool SameIgnoringCase(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

struct UserFile {
    std::string stem;
    fs::path path;
};

// The regular files "*.lng" (any case of the suffix) in the user's folder, sorted by name.
std::vector<UserFile> UserLanguageFiles() {
    std::vector<UserFile> files;
    const fs::path folder = UserLanguageFolder();
    std::error_code error;
    // A folder that is absent or unreadable just means there are no user files.
    if (folder.empty() || !fs::is_directory(folder, error)) return files;
    // Iteration stops at the first error and keeps the files found so far.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const fs::path& path = it->path();
        if (!SameIgnoringCase(path.extension().string(), ".lng") || path.stem().empty()) continue;
        std::error_code statError;
        if (!fs::is_regular_file(path, statError)) continue;
        files.push_back({path.stem().string(), path});
    }
    // Compares bytes, so uppercase stems sort first: "Korea" comes before "korea".
    std::sort(files.begin(), files.end(),
              [](const UserFile& a, const UserFile& b) { return a.stem < b.stem; });
    return files;
}

const LanguageRow* RowOfFile(std::string_view stem) {
    // The table ends at the first row whose resourceId is 0.
    for (const LanguageRow* row = kLanguageTable; row->resourceId != 0; ++row) {
        if (SameIgnoringCase(stem, row->name) || SameIgnoringCase(stem, CompactLanguageName(row->name))) {
            return row;
        }
    }
    return nullptr;
}

}  // namespace

fs::path UserLanguageFolder() {
    const char* data = std::getenv("XDG_DATA_HOME");
    fs::path base;
    if (data != nullptr && *data != '\0' && fs::path(data).is_absolute()) {
        base = data;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        base = fs::path(home) / ".local" / "share";
    } else {
        return {};
    }
    return base / "QuarnISO" / "languages";
}

// Keeps ASCII letters and digits only: "Portuguese (Brazil)" gives "PortugueseBrazil", so a file
// may be named either way.
std::string CompactLanguageName(std::string_view rowName) {
    std::string compact;
    for (char c : rowName) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) compact += c;
    }
    return compact;
}

std::vector<LanguageEntry> ListLanguages() {
    const std::vector<UserFile> files = UserLanguageFiles();
    std::vector<LanguageEntry> entries;
    // A row is listed only when it has a user file or a compiled-in resource.
    for (const LanguageRow* row = kLanguageTable; row->resourceId != 0; ++row) {
        LanguageEntry entry{row->name, row->resourceId, {}};
        // Of several files for one row ("Korea.lng", "korea.lng"), the first by name wins.
        for (const UserFile& file : files) {
            if (RowOfFile(file.stem) == row) {
                entry.userFile = file.path;
                break;
            }
        }
        if (!entry.userFile.empty() || !FindLanguageResource(row->resourceId).empty()) {
            entries.push_back(std::move(entry));
        }
    }
    for (const UserFile& file : files) {
        // Files that match no row are listed after the table's rows, under their stem and with
        // resource id 0.
        if (RowOfFile(file.stem) == nullptr) entries.push_back({file.stem, 0, file.path});
    }
    return entries;
}

fs::path UserOverrideFile(int resourceId) {
    for (const UserFile& file : UserLanguageFiles()) {
        const LanguageRow* row = RowOfFile(file.stem);
        if (row != nullptr && row->resourceId == resourceId) return file.path;
    }
    return {};
}

std::optional<std::string> ReadLanguageEntry(const LanguageEntry& entry) {
    if (entry.userFile.empty()) {
        const auto bytes = FindLanguageResource(entry.resourceId);
        if (bytes.empty()) return std::nullopt;
        return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    std::error_code error;
    const std::uintmax_t size = fs::file_size(entry.userFile, error);
    // The size is checked before reading, so a file that is too large, or whose size cannot be
    // read, yields nothing.
    if (error || size > kMaxLanguageFileSize) return std::nullopt;
    std::ifstream in(entry.userFile, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A read failure yields nothing rather than a partial text.
    if (in.bad()) return std::nullopt;
    return bytes;
}

}  // namespace quarn
