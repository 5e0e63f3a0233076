/*
 * Holds one language object for the whole program, which every numbered string, status message and
 * window text reads from. Each load goes through LoadEntry, which reads an entry's bytes and
 * parses them into that object. The menu entries are built from ListLanguages and turned into Qt
 * strings.
 */
#include "app/translation/ui_text.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <string_view>

#include "app/translation/language_files.h"
#include "app/translation/qt_apply.h"
#include "resources/languages.h"

namespace quarn {

// A function-local static is built on first use, so it exists before any window asks for text.
QuarnMultiLanguage& AppLanguage() {
    static QuarnMultiLanguage language;
    return language;
}

// A null default becomes an empty string, so an unknown number with no default gives "".
QString UiText(int number, const char* englishDefault) {
    return QString::fromStdString(
        AppLanguage().GetString(number, englishDefault != nullptr ? englishDefault : ""));
}

QString UiStatusText(Status status) {
    return QString::fromStdString(AppLanguage().TranslatedStatusMessage(status));
}

bool ApplyToForm(QWidget* window) { return ApplyToForm(AppLanguage(), window); }

namespace {

QString PathText(const std::filesystem::path& path) {
    return path.empty() ? QString() : QString::fromStdString(path.string());
}

// A failed read returns before LoadText, so the current language stays as it was.
bool LoadEntry(const LanguageEntry& entry) {
    const std::optional<std::string> bytes = ReadLanguageEntry(entry);
    if (!bytes) return false;
    return AppLanguage().LoadText(*bytes);
}

}  // namespace

bool HasLanguageResource(int resourceId) {
    return !FindLanguageResource(resourceId).empty() || !UserOverrideFile(resourceId).empty();
}

bool LoadLanguageResource(int resourceId) {
    return LoadEntry({std::string(), resourceId, UserOverrideFile(resourceId)});
}

std::vector<LanguageChoice> AvailableLanguages() {
    std::vector<LanguageChoice> choices;
    for (const LanguageEntry& entry : ListLanguages()) {
        choices.push_back({QString::fromStdString(entry.name), entry.resourceId,
                           PathText(entry.userFile)});
    }
    return choices;
}

bool LoadLanguage(const LanguageChoice& choice) {
    return LoadEntry({choice.name.toStdString(), choice.resourceId,
                      std::filesystem::path(choice.userFile.toStdString())});
}

// This lists the languages again on every call. The first case-insensitive match in menu order
// wins, and a null `choice` only tests whether a match exists.
bool FindLanguageChoice(const QString& name, LanguageChoice* choice) {
    for (const LanguageChoice& candidate : AvailableLanguages()) {
        if (candidate.name.compare(name, Qt::CaseInsensitive) == 0) {
            if (choice != nullptr) *choice = candidate;
            return true;
        }
    }
    return false;
}

QString UserLanguageFolderPath() { return PathText(UserLanguageFolder()); }

// The installed copy is tried first; without a QCoreApplication there is no application folder, so
// only the source-tree copy is tried.
QString TranslationGuidePath() {
    QStringList candidates;
    if (QCoreApplication::instance() != nullptr) {
        candidates << QCoreApplication::applicationDirPath() +
                          QStringLiteral("/../share/doc/quarniso/translating.md");
    }
    candidates << QStringLiteral(QUARN_DOCS_DIR "/translating.md");
    for (const QString& candidate : candidates) {
        const QFileInfo info(candidate);
        if (info.isFile()) return info.canonicalFilePath();
    }
    return QString();
}

}  // namespace quarn
