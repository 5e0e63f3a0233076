// The main window's side of the floppy image page: the page in its tab sheet, and the answer of
// the CD-only commands while it is shown.
#include "app/floppy_page.h"
#include "app/main_window.h"
#include "app/ui_text.h"

#include <QStackedWidget>
#include <QVBoxLayout>

namespace quarn {

void TISOMakerForm::BuildDiskPage() {
    DIPageGroup = new TDiskImagePage(this, DIPage);
    auto* layout = new QVBoxLayout(DIPage);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(DIPageGroup);
}

bool TISOMakerForm::FloppyPageActive() const {
    return PageControl != nullptr && DIPageGroup != nullptr && PageControl->currentWidget() == DIPage;
}

bool TISOMakerForm::RefuseOnFloppyPage() {
    if (!FloppyPageActive()) return false;
    ShowErrorText(QStringLiteral("Doesn't support the current opened image file!"));
    return true;
}

}  // namespace quarn
