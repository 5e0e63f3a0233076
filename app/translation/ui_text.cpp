#include "app/translation/ui_text.h"

#include <string_view>

#include "app/translation/qt_apply.h"
#include "resources/languages.h"

namespace quarn {

QuarnMultiLanguage& AppLanguage() {
    static QuarnMultiLanguage language;
    return language;
}

QString UiText(int number, const char* englishDefault) {
    return QString::fromStdString(
        AppLanguage().GetString(number, englishDefault != nullptr ? englishDefault : ""));
}

QString UiStatusText(Status status) {
    return QString::fromStdString(AppLanguage().TranslatedStatusMessage(status));
}

bool ApplyToForm(QWidget* window) { return ApplyToForm(AppLanguage(), window); }

bool HasLanguageResource(int resourceId) { return !FindLanguageResource(resourceId).empty(); }

bool LoadLanguageResource(int resourceId) {
    const std::span<const uint8_t> bytes = FindLanguageResource(resourceId);
    if (bytes.empty()) return false;
    return AppLanguage().LoadText(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace quarn
