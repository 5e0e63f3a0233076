// The program's current language: numbered strings, status messages, and the texts of windows.
// Main thread only.
#pragma once
#include <QString>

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

// Whether the program holds the language text with this resource id.
bool HasLanguageResource(int resourceId);

// Loads the compiled-in language text `resourceId` into AppLanguage(). False when the program
// holds no such text (AppLanguage() is left as it was) or when the text breaks the format
// (AppLanguage() is then empty, so the built-in English texts apply again). The caller applies
// the language to the open windows after a success.
bool LoadLanguageResource(int resourceId);

}  // namespace quarn
