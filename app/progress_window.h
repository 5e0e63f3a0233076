// The body every progress window of the program shares: a busy bar, an optional line naming
// what is being worked on, the gauge and an optional Cancel button centred below.
#pragma once
#include <QString>

class QDialog;
class QLabel;
class QProgressBar;
class QPushButton;

namespace quarn {

struct ProgressWindowLayout {
    QString gaugeName = QStringLiteral("ExtractProgressBar");  // objectName of the gauge
    int gaugeRange = 100;
    bool nameLine = false;       // a NameLabel between the busy bar and the gauge
    bool cancelButton = true;    // a CancelBitBtn below the gauge
    bool coloredGauge = true;    // the program's blue gauge (else the style's own)
    int widthInChars = 55;       // the window's minimum width in average characters
};

struct ProgressWindowParts {
    QProgressBar* busy = nullptr;   // "Animate1"
    QLabel* name = nullptr;         // "NameLabel", when asked for
    QProgressBar* gauge = nullptr;
    QPushButton* cancel = nullptr;  // "CancelBitBtn", when asked for
};

// Lays out `window` (which has no layout yet). The parts carry the names the language texts use.
ProgressWindowParts BuildProgressWindow(QDialog* window, const ProgressWindowLayout& layout);

}  // namespace quarn
