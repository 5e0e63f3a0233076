// The program's current language: numbered strings, status messages, and the texts of windows.
// Main thread only.
#pragma once
#include <QString>
#include <vector>

#include "app/translation/language_table.h"
#include "app/translation/multi_language.h"
#include "engine/status.h"

class QWidget;

namespace quarn {

// The language texts in effect (empty until a language is loaded: the built-in English).
QuarnMultiLanguage& AppLanguage();

// Numbered string `number` of the current language, or `englishDefault` (UTF-8).
QString UiText(int number, const char* englishDefault);

// The message of an engine status in the current language.
QString UiStatusText(quarn::Status status);

// Applies the current language to `window` (found by its objectName); false when the
// language has no section for it.
bool ApplyToForm(QWidget* window);

// Whether the program holds the language text with this resource id (compiled in, or given by
// a translator's file in UserLanguageFolderPath()).
bool HasLanguageResource(int resourceId);

// Loads the language text `resourceId` into AppLanguage(): the translator's file for that row
// when UserLanguageFolderPath() holds one (see AvailableLanguages), else the compiled-in text.
// False when there is no such text or the file cannot be read (AppLanguage() is left as it
// was), or when the text breaks the format (AppLanguage() is then empty, so the built-in
// English texts apply again). The caller applies the language to the open windows after a
// success, and shows "Failed to change language!" after a failure.
bool LoadLanguageResource(int resourceId);

// One entry of the Language menu.
struct LanguageChoice {
    QString name;      // table row name ("German"), or an extra file's name without ".lng";
                       // the caption and hint of the menu item, and the stored choice
    int resourceId;    // the row's resource id; 0 for an extra language (a user file only)
    QString userFile;  // the translator's file used instead of the built-in text; empty if none
};

// The languages to offer in the Language menu, in menu order: the rows of kLanguageTable whose
// text the program holds (compiled in or overridden), in table order, then one extra row per
// other "*.lng" file in UserLanguageFolderPath(), sorted by name. A file there named as a row
// ("German.lng", "Chinese (Simplified).lng" or "ChineseSimplified.lng", any case) overrides
// that row's compiled-in text; the folder is read on every call (the menu is built at
// start-up, so a translator restarts the program to see a changed or new file).
std::vector<LanguageChoice> AvailableLanguages();

// Loads `choice` into AppLanguage(), with the same results as LoadLanguageResource: the
// user file when the choice has one, else the compiled-in text of its resource id.
bool LoadLanguage(const LanguageChoice& choice);

// The entry of AvailableLanguages() whose name equals `name` without regard to case (the
// stored choice); false when there is none.
bool FindLanguageChoice(const QString& name, LanguageChoice* choice);

// The folder of translators' language texts: $XDG_DATA_HOME/QuarnISO/languages (default
// ~/.local/share/QuarnISO/languages). Empty when no home folder is known.
QString UserLanguageFolderPath();

// The translators' guide (docs/translating.md) for "Help us translate QuarnISO": the
// installed copy (<prefix>/share/doc/quarniso/translating.md) or the one of the source tree
// the program was built from; empty when neither exists (the caller then opens the project's
// web page).
QString TranslationGuidePath();

}  // namespace quarn
