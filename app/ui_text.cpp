// The built-in English texts: until the translation layer is linked, every numbered string is its
// English default and no language text changes a window.
#include "app/ui_text.h"

namespace quarn {

namespace {
constexpr int kEnglish = 160;
}

const LanguageRow kLanguageTable[] = {
    {"English", 160},    {"Chinese (Simplified)", 161}, {"Chinese (Traditional)", 162},
    {"French", 170},     {"German", 175},               {"Danish", 163},
    {"Portuguese", 164}, {"Swedish", 165},              {"Norwegian", 166},
    {"Dutch", 167},      {"Spanish", 168},              {"Hungarian", 169},
    {"Russian", 171},    {"Italian", 172},              {"Albanian", 173},
    {"Korea", 174},      {nullptr, 0},
};

QString UiText(int, const char* englishDefault) { return QString::fromUtf8(englishDefault); }

QString UiStatusText(Status status) { return QString::fromStdString(StatusMessage(status)); }

bool ApplyToForm(QWidget*) { return false; }

// English is the built-in text of every window and message.
bool HasLanguageResource(int resourceId) { return resourceId == kEnglish; }

bool LoadLanguageResource(int resourceId) { return resourceId == kEnglish; }

}  // namespace quarn
