// The texts the windows show: numbered strings, status messages and the language texts applied
// to a window. Every numbered text of the program is asked for here with its English default, and
// every window applies the current language to itself through ApplyToForm when it is created.
#pragma once
#include "engine/status.h"

#include <QString>

class QWidget;

namespace quarn {

class QuarnMultiLanguage;
// The language texts of the running program.
QuarnMultiLanguage& AppLanguage();

// Numbered string `number` of the current language, or `englishDefault` when it has none.
QString UiText(int number, const char* englishDefault);
// The message shown for an engine status in every "ERROR" box.
QString UiStatusText(Status status);
// Applies the current language's section for `window` (found by its objectName) to the window and
// its controls. False when the language has no section for it (nothing is changed then).
bool ApplyToForm(QWidget* window);

// The languages of the Language menu, in menu order; the table ends with a row whose id is 0.
struct LanguageRow {
    const char* name;
    int resourceId;
};
extern const LanguageRow kLanguageTable[];
// Whether the program holds the language text `resourceId`.
bool HasLanguageResource(int resourceId);
// Loads language text `resourceId` as the current language. False (and nothing shown, nothing of
// the text kept) when it is missing or does not parse.
bool LoadLanguageResource(int resourceId);

}  // namespace quarn
