// The boot commands of the main window: "Load Boot Image ..." (the boot options dialog),
// "Save Boot Image ..." (the image's boot image to a ".bif" file), "Clear Boot Image", and
// "Make Multi-Boot Image" (the multi-boot editor). The boot indicator picture and the
// boot-save command follow every change.
#include "app/boot/boot_option_form.h"
#include "app/boot/multi_boot_form.h"
#include "app/main_window.h"
#include "app/models/iso_list_model.h"
#include "app/translation/qt_apply.h"
#include "app/ui_text.h"
#include "boot/multiboot.h"
#include "engine/eltorito.h"
#include "platform/fs.h"
#include <QFile>

#include <QApplication>
#include <QFileDialog>
#include <QStackedWidget>

namespace quarn {

QString TISOMakerForm::AskBootSavePath() {
    QFileDialog dialog(this);
    dialog.setObjectName(QStringLiteral("BootSaveDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(NameFiltersFromWindowsFilter(UiText(33, "Bootable Image File(*.bif)|*.bif") +
                                                       QStringLiteral("|All Files(*.*)|*.*")));
    dialog.setDefaultSuffix(QStringLiteral("bif"));
    dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.selectedFiles().value(0);
}

void TISOMakerForm::LoadBootImage1Click() {
    if (RefuseOnFloppyPage()) return;
    TISOBootOptionForm form(this);
    if (form.exec() == QDialog::Accepted) {
        SetBootIndicator(image_->HasBootImage());
        UpdateCapacityDisplay();
    }
}

void TISOMakerForm::SaveBootImage1Click() {
    if (!image_->HasBootImage()) return;
    const QString path = AskBootSavePath();
    if (path.isEmpty()) return;
    const Status status = SaveBootImage(*image_, QFile::encodeName(path).toStdString());
    if (status != kOk) ShowError(status);
}

void TISOMakerForm::ClearBootImage1Click() {
    if (RefuseOnFloppyPage()) return;
    image_->RemoveBootImage();
    SetBootIndicator(image_->HasBootImage());
    UpdateCapacityDisplay();
}

void TISOMakerForm::MultiBootItemClick() {
    if (RefuseOnFloppyPage()) return;
    TISOMultiBootForm editor(this);
    editor.exec();
}

Status TISOMakerForm::ApplyMultiBootMenu(QuarnMultiBootImage& menu) {
    // The builder writes its files below the engine's work folder. A main window that went
    // before this one (tests make many) removed it with its own work folder: it is made again.
    const std::string engineWork = QuarnISOControl::WorkDirectory();
    if (!IsDirectory(engineWork)) MakeDirectory(engineWork, 0700);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const Status status = ApplyMultiBoot(menu, *image_);
    QApplication::restoreOverrideCursor();
    AfterMultiBootApplied();
    if (status != kOk) ShowError(status);
    return status;
}

void TISOMakerForm::AfterMultiBootApplied() {
    // The apply added (and replaced) entries of the root and of "mboot"; the folder shown stays
    // shown (the apply never removes a folder that existed before it).
    QuarnISONodeTree* shown = currentDir_;
    currentDir_ = nullptr;
    RebuildImageTree();
    if (shown != nullptr && shown != image_->root.get()) SelectTreeFolder(shown);
    SetBootIndicator(image_->HasBootImage());
    UpdateCapacityDisplay();
}

}  // namespace quarn
