/*
 * Builds the conversion dialog: a source path line, an editable output box, each with a browse
 * button, and Convert and Cancel. Each browse button runs its own file dialog, made once from the
 * filters and default suffix in the ConvertorSetup, and writes the chosen path back into its edit.
 * Convert only accepts the dialog, and it is enabled only while both paths are non-empty. The
 * caller reads SourcePath and DestinationPath afterwards and does the conversion itself.
 */
#include "app/convertor_form.h"
#include "app/app_icons.h"

#include "app/ui_text.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace quarn {

namespace {

// The button has an icon but no text, so the accessible name is its only label for screen readers.
QToolButton* BrowseButton(QWidget* parent, const char* objectName) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(objectName));
    b->setIcon(ThemedIcon("document-open"));
    b->setAccessibleName(QStringLiteral("Browse"));
    return b;
}

// The dialog is owned by parent and reused by every browse. Save mode allows a name that does not
// exist yet, while open mode accepts only an existing file.
QFileDialog* FileDialog(QWidget* parent, const char* objectName, bool save, const QStringList& filters,
                        const QString& suffix) {
    auto* d = new QFileDialog(parent);
    d->setObjectName(QString::fromLatin1(objectName));
    d->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    d->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    d->setNameFilters(filters);
    // A name typed without a suffix gets this one, e.g. "disk" with suffix "iso" becomes
    // "disk.iso".
    d->setDefaultSuffix(suffix);
    // Qt's own dialog, the same on every desktop; patterns match without regard to case (the
    // filters name *.ISO and *.BIN).
    d->setOption(QFileDialog::DontUseNativeDialog, true);
    d->setFilter(d->filter() & ~QDir::CaseSensitive);
    return d;
}

}  // namespace

TISOConvertorForm::TISOConvertorForm(QWidget* owner, const ConvertorSetup& setup) : QDialog(owner) {
    setObjectName(QStringLiteral("ISOConvertorForm"));
    setWindowTitle(QStringLiteral("Convertor"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);

    GroupBox1 = new QGroupBox(QStringLiteral("Choose source file: "), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    auto* sourceRow = new QHBoxLayout(GroupBox1);
    SrcFileEdit = new QLineEdit(GroupBox1);
    SrcFileEdit->setObjectName(QStringLiteral("SrcFileEdit"));
    SpeedButton1 = BrowseButton(GroupBox1, "SpeedButton1");
    sourceRow->addWidget(SrcFileEdit, 1);
    sourceRow->addWidget(SpeedButton1);

    GroupBox2 = new QGroupBox(QStringLiteral("Choose output file: "), this);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    auto* destinationRow = new QHBoxLayout(GroupBox2);
    DstFileEdit = new QComboBox(GroupBox2);
    DstFileEdit->setObjectName(QStringLiteral("DstFileEdit"));
    DstFileEdit->setEditable(true);
    // NoInsert keeps typed paths out of the item list, so the combo acts as a line edit whose text
    // is the destination.
    DstFileEdit->setInsertPolicy(QComboBox::NoInsert);
    DstFileEdit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    SpeedButton2 = BrowseButton(GroupBox2, "SpeedButton2");
    destinationRow->addWidget(DstFileEdit, 1);
    destinationRow->addWidget(SpeedButton2);

    ConvertBitBtn = new QPushButton(QStringLiteral("Convert"), this);
    ConvertBitBtn->setObjectName(QStringLiteral("ConvertBitBtn"));
    ConvertBitBtn->setDefault(true);
    CancelBitBtn = new QPushButton(QStringLiteral("Cancel"), this);
    CancelBitBtn->setObjectName(QStringLiteral("CancelBitBtn"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ConvertBitBtn);
    buttons->addWidget(CancelBitBtn);
    layout->addWidget(GroupBox1);
    layout->addWidget(GroupBox2);
    layout->addStretch(1);
    layout->addLayout(buttons);
    // About 70 average characters wide, so most full paths fit without scrolling.
    setMinimumWidth(fontMetrics().averageCharWidth() * 70);

    SrcOpenDialog = FileDialog(this, "SrcOpenDialog", false, setup.sourceFilters, setup.sourceSuffix);
    DstSaveDialog = FileDialog(this, "DstSaveDialog", true, setup.destinationFilters, setup.destinationSuffix);

    // Both edits re-check Convert on every change of text, so it is never enabled while either
    // path is empty.
    connect(SrcFileEdit, &QLineEdit::textChanged, this, &TISOConvertorForm::UpdateConvertButton);
    connect(DstFileEdit, &QComboBox::editTextChanged, this, &TISOConvertorForm::UpdateConvertButton);
    connect(SpeedButton1, &QToolButton::clicked, this, &TISOConvertorForm::BrowseSource);
    connect(SpeedButton2, &QToolButton::clicked, this, &TISOConvertorForm::BrowseDestination);
    connect(ConvertBitBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBitBtn, &QPushButton::clicked, this, &QDialog::reject);

    ApplyToForm(this);
    // The conversion's own title replaces the translated caption.
    if (!setup.title.isEmpty()) setWindowTitle(setup.title);
    // Runs once here so that Convert starts disabled when the dialog opens with empty paths.
    UpdateConvertButton();
}

QString TISOConvertorForm::SourcePath() const { return SrcFileEdit->text(); }

QString TISOConvertorForm::DestinationPath() const { return DstFileEdit->currentText(); }

void TISOConvertorForm::UpdateConvertButton() {
    ConvertBitBtn->setEnabled(!SourcePath().isEmpty() && !DestinationPath().isEmpty());
}

void TISOConvertorForm::BrowseSource() {
    // Preselecting the typed path opens the dialog at that file with its name filled in.
    if (!SourcePath().isEmpty()) SrcOpenDialog->selectFile(SourcePath());
    // A cancelled dialog or an empty selection leaves the edit as it was. Otherwise the first
    // selected file is shown with the platform's native separators.
    if (SrcOpenDialog->exec() == QDialog::Accepted && !SrcOpenDialog->selectedFiles().isEmpty())
        SrcFileEdit->setText(QDir::toNativeSeparators(SrcOpenDialog->selectedFiles().first()));
    UpdateConvertButton();
}

void TISOConvertorForm::BrowseDestination() {
    if (!DestinationPath().isEmpty()) DstSaveDialog->selectFile(DestinationPath());
    if (DstSaveDialog->exec() == QDialog::Accepted && !DstSaveDialog->selectedFiles().isEmpty())
        DstFileEdit->setEditText(QDir::toNativeSeparators(DstSaveDialog->selectedFiles().first()));
    UpdateConvertButton();
}

}  // namespace quarn
