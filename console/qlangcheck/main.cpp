// qlangcheck: checks QuarnISO language texts against the English text.
//
//   qlangcheck [--strict] [--english FILE] FILE...   check the given language texts
//   qlangcheck [--strict] --builtin                  check every text compiled into the program
//
// Each finding is printed as "FILE: kind: path: message" (kind: error, missing, warning).
// Exit status: 0 when no file has an error (with --strict: no error and nothing missing),
// 1 otherwise, 2 for a usage error or a file that cannot be read.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/translation/language_check.h"
#include "app/translation/language_table.h"
#include "resources/languages.h"

namespace {

constexpr int kEnglishId = 160;

std::optional<std::string> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

std::string Resource(int id) {
    const auto bytes = quarn::FindLanguageResource(id);
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void Usage() {
    std::fputs("usage: qlangcheck [--strict] [--english FILE] FILE...\n"
               "       qlangcheck [--strict] --builtin\n"
               "Checks language texts against the English text (docs/translating.md).\n",
               stderr);
}

// Prints the findings of one text; true when it passes.
bool Report(const std::string& name, const std::string& text, const std::string& english,
            bool strict) {
    int errors = 0, missing = 0, warnings = 0;
    for (const quarn::LanguageFinding& finding : quarn::CheckLanguageText(text, english)) {
        using Kind = quarn::LanguageFinding::Kind;
        (finding.kind == Kind::kError ? errors : finding.kind == Kind::kMissing ? missing : warnings)++;
        std::printf("%s: %s: %s%s%s\n", name.c_str(), quarn::FindingKindName(finding.kind),
                    finding.path.c_str(), finding.path.empty() ? "" : ": ", finding.message.c_str());
    }
    std::printf("%s: %d error(s), %d missing, %d warning(s)\n", name.c_str(), errors, missing,
                warnings);
    return errors == 0 && (!strict || missing == 0);
}

}  // namespace

int main(int argc, char** argv) {
    bool strict = false, builtin = false;
    std::string english = Resource(kEnglishId);
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--strict") {
            strict = true;
        } else if (arg == "--builtin") {
            builtin = true;
        } else if (arg == "--english" && i + 1 < argc) {
            const auto bytes = ReadBytes(argv[++i]);
            if (!bytes) {
                std::fprintf(stderr, "qlangcheck: cannot read %s\n", argv[i]);
                return 2;
            }
            english = *bytes;
        } else if (arg == "-h" || arg == "--help") {
            Usage();
            return 0;
        } else if (!arg.empty() && arg[0] == '-') {
            Usage();
            return 2;
        } else {
            files.push_back(arg);
        }
    }
    if (builtin == !files.empty()) {
        Usage();
        return 2;
    }
    bool ok = true;
    if (builtin) {
        for (const quarn::LanguageRow* row = quarn::kLanguageTable; row->resourceId != 0; ++row) {
            const std::string text = Resource(row->resourceId);
            if (text.empty()) {
                std::printf("%s: error: not compiled into the program\n", row->name);
                ok = false;
                continue;
            }
            ok = Report(row->name, text, english, strict) && ok;
        }
        return ok ? 0 : 1;
    }
    for (const std::string& file : files) {
        const auto bytes = ReadBytes(file);
        if (!bytes) {
            std::fprintf(stderr, "qlangcheck: cannot read %s\n", file.c_str());
            return 2;
        }
        ok = Report(file, *bytes, english, strict) && ok;
    }
    return ok ? 0 : 1;
}
