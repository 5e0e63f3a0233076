// The main window's format conversions (Tools: ISO to BIN, BIN to ISO, Any format to ISO, Any
// format to BIN) and "Make boot image from floppy disk ...". Each conversion asks for its two
// files in the convertor dialog and runs in the progress window; it works file to file and
// leaves the image open in the window alone.
#include "app/app_icons.h"
#include "app/boot_from_disk.h"
#include "app/convert_progress_form.h"
#include "app/convertor_form.h"
#include "app/main_window.h"
#include "app/translation/qt_apply.h"
#include "app/ui_text.h"
#include "convert/convert_job.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QStyle>

namespace quarn {

namespace {

ConvertorSetup SetupFor(ConvertKind kind, const QStringList& imageFilters) {
    const QStringList iso = NameFiltersFromWindowsFilter(UiText(17, "CD Image files(*.ISO)|*.ISO|All Files(*.*)|*.*"));
    const QStringList bin = NameFiltersFromWindowsFilter(UiText(18, "BIN Image files(*.BIN)|*.BIN|All Files(*.*)|*.*"));
    const QString isoSuffix = QStringLiteral("iso");
    const QString binSuffix = QStringLiteral("bin");
    switch (kind) {
        case ConvertKind::IsoToBin:
            return {UiText(16, "ISO to BIN Convertor"), iso, isoSuffix, bin, binSuffix};
        case ConvertKind::BinToIso:
            return {UiText(19, "BIN to ISO Convertor"), bin, binSuffix, iso, isoSuffix};
        case ConvertKind::AnyToIso:
            return {UiText(24, "Any format to ISO Convertor"), imageFilters, QString(), iso, isoSuffix};
        case ConvertKind::AnyToBin:
            return {UiText(26, "Any format to BIN/CUE Converter"), imageFilters, QString(), bin, binSuffix};
    }
    return {};
}

// Asks for the two files, then converts in the progress window; a failure shows its status
// text, a cancel shows nothing (the partly written destination stays, without a cue sheet).
void RunConversion(QWidget* owner, ConvertKind kind, const QStringList& imageFilters) {
    QString source, destination;
    {
        TISOConvertorForm form(owner, SetupFor(kind, imageFilters));
        if (form.exec() != QDialog::Accepted) return;
        source = form.SourcePath();
        destination = form.DestinationPath();
    }
    const std::string from = QFile::encodeName(source).toStdString();
    const std::string to = QFile::encodeName(destination).toStdString();
    RunProgressJob(owner, QString(),
                   [kind, from, to](JobContext& job) { return ConvertJob(kind, from, to, job); });
}

}  // namespace

void TISOMakerForm::BuildConvertMenu(QMenu* tools) {
    const struct {
        const char* name;
        const char* caption;
        void (TISOMakerForm::*slot)();
    } entries[] = {
        {"ISOtoBIN1", "ISO to BIN ...", &TISOMakerForm::ISOtoBIN1Click},
        {"BINtoISO1", "BIN to ISO ...", &TISOMakerForm::BINtoISO1Click},
        {"AnyformattoISO1", "Any format to ISO ...", &TISOMakerForm::AnyformattoISO1Click},
        {"AnyformattoBIN1", "Any format to BIN ...", &TISOMakerForm::AnyformattoBIN1Click},
    };
    for (const auto& entry : entries) {
        QAction* a = MakeAction(entry.name, QString::fromUtf8(entry.caption), QString());
        connect(a, &QAction::triggered, this, entry.slot);
        tools->addAction(a);
    }
}

QAction* TISOMakerForm::BootImageFromDiskAction() {
    auto* a = findChild<QAction*>(QStringLiteral("MakeBootImageFromDisk1"), Qt::FindDirectChildrenOnly);
    if (a != nullptr) return a;
    a = MakeAction("MakeBootImageFromDisk1", QStringLiteral("Make boot image from floppy disk ..."), QString());
    a->setIcon(ThemedIcon("media-floppy"));
    connect(a, &QAction::triggered, this, &TISOMakerForm::MakeBootImageFromDisk1Click);
    return a;
}

void TISOMakerForm::ISOtoBIN1Click() { RunConversion(this, ConvertKind::IsoToBin, ISOOpenDialog->nameFilters()); }
void TISOMakerForm::BINtoISO1Click() { RunConversion(this, ConvertKind::BinToIso, ISOOpenDialog->nameFilters()); }
void TISOMakerForm::AnyformattoISO1Click() {
    RunConversion(this, ConvertKind::AnyToIso, ISOOpenDialog->nameFilters());
}
void TISOMakerForm::AnyformattoBIN1Click() {
    RunConversion(this, ConvertKind::AnyToBin, ISOOpenDialog->nameFilters());
}

void TISOMakerForm::MakeBootImageFromDisk1Click() {
    // BootSaveDialog: a component of the window, made when first needed.
    auto* dialog = findChild<QFileDialog*>(QStringLiteral("BootSaveDialog"), Qt::FindDirectChildrenOnly);
    if (dialog == nullptr) {
        dialog = new QFileDialog(this);
        dialog->setObjectName(QStringLiteral("BootSaveDialog"));
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->setNameFilters(NameFiltersFromWindowsFilter(
            QStringLiteral("Boot Image File(*.bif)|*.bif|All Files(*.*)|*.*")));
        dialog->setDefaultSuffix(QStringLiteral("bif"));
        dialog->setOption(QFileDialog::DontUseNativeDialog, true);
        dialog->setFilter(dialog->filter() & ~QDir::CaseSensitive);
    }
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return;
    MakeBootImageFromDisk(this, FloppyDevicePath(), dialog->selectedFiles().first());
}

}  // namespace quarn
