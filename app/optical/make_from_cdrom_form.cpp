/*
 * The dialog collects the drive, output path and mode; the progress window copies them in its
 * constructor, runs ReadDiscJob on a JobThread, moves its gauge from Progress signals and ends its
 * modal loop in OnFinished. RunMakeFromCdRomCommand runs the two in order, keeping the form alive
 * through the progress window's exec, so the drive handle copied from it stays open until the read
 * ends. The form's destructor then closes the drive devices. A cancel ends with Accepted and no
 * message; a failure ends with Rejected, and the command shows the translated status in an error
 * box.
 */
#include "app/optical/make_from_cdrom_form.h"

#include "app/app_icons.h"
#include "app/optical/drive_widgets.h"
#include "app/progress_window.h"
#include "app/translation/qt_apply.h"
#include "app/ui_text.h"
#include "optical/cdc.h"
#include "optical/optical_jobs.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace quarn {

// Empty unless set; when set it receives the worker before Start, so anything it connects sees
// every signal of the run.
std::function<void(TISOCDRomProgressForm&, JobThread&)> CDRomWorkerHook;

namespace {


}  // namespace

// ---- the dialog --------------------------------------------------------------------------------

TISOMakeFromCDRomForm::TISOMakeFromCDRomForm(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("ISOMakeFromCDRomForm"));
    setWindowTitle(QStringLiteral("Make ISO From CDRom"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);

    const DriveGroup drive = BuildDriveGroup(this, QStringLiteral("Source CD-ROM"), QStringLiteral("Choose your CD-RROM"));
    GroupBox1 = drive.box;
    Label1 = drive.label;
    DriverComboBox = drive.list;
    // The note goes into the group's layout under the list and stays hidden until
    // ISONameEditChange finds an unusable drive selected.
    DriveNoteLabel = new QLabel(GroupBox1);
    DriveNoteLabel->setObjectName(QStringLiteral("DriveNoteLabel"));
    DriveNoteLabel->setWordWrap(true);
    DriveNoteLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    DriveNoteLabel->setStyleSheet(QStringLiteral("color: #c00000"));
    DriveNoteLabel->hide();
    GroupBox1->layout()->addWidget(DriveNoteLabel);
    layout->addWidget(GroupBox1);

    const FileGroup file = BuildFileGroup(this, QStringLiteral("Output File"), QStringLiteral("SpeedButton1"), ThemedIcon("document-save-as"));
    GroupBox2 = file.box;
    ISONameEdit = file.edit;
    SpeedButton1 = file.browse;
    layout->addWidget(GroupBox2);

    GroupBox3 = new QGroupBox(QStringLiteral("Option"), this);
    GroupBox3->setObjectName(QStringLiteral("GroupBox3"));
    auto* g3 = new QHBoxLayout(GroupBox3);
    CDImageRadioButton = new QRadioButton(QStringLiteral("Make CD Image"), GroupBox3);
    CDImageRadioButton->setObjectName(QStringLiteral("CDImageRadioButton"));
    // Image mode is the default; MakeCdImage reads only this button, so RadioButton2 checked means
    // exporting the boot image.
    CDImageRadioButton->setChecked(true);
    RadioButton2 = new QRadioButton(QStringLiteral("Export Boot Image"), GroupBox3);
    RadioButton2->setObjectName(QStringLiteral("RadioButton2"));
    g3->addWidget(CDImageRadioButton);
    g3->addWidget(RadioButton2);
    layout->addWidget(GroupBox3);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    OKBitBtn = new QPushButton(QStringLiteral("OK"), this);
    OKBitBtn->setObjectName(QStringLiteral("OKBitBtn"));
    OKBitBtn->setDefault(true);
    // OK starts disabled; ISONameEditChange enables it only for a non-empty path together with a
    // usable selected drive.
    OKBitBtn->setEnabled(false);
    OKBitBtn->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    BitBtn3 = new QPushButton(QStringLiteral("Cancel"), this);
    BitBtn3->setObjectName(QStringLiteral("BitBtn3"));
    BitBtn3->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    buttons->addWidget(OKBitBtn);
    buttons->addWidget(BitBtn3);
    layout->addLayout(buttons);

    saveDialogTexts_ = new DialogTexts(this, QStringLiteral("ISOSaveDialog"), QStringLiteral("ISO Image(*.iso)|*.iso"));

    connect(OKBitBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(BitBtn3, &QPushButton::clicked, this, &QDialog::reject);
    connect(SpeedButton1, &QToolButton::clicked, this, &TISOMakeFromCDRomForm::SpeedButton1Click);
    connect(ISONameEdit, &QLineEdit::textChanged, this, &TISOMakeFromCDRomForm::ISONameEditChange);
    // A drive change runs the same check as a path edit, so the note and OK follow both inputs.
    connect(DriverComboBox, &QComboBox::currentIndexChanged, this, &TISOMakeFromCDRomForm::ISONameEditChange);

    ApplyToForm(this);
    FillDriveList();
    // The explicit call sets the note and OK even when filling the list emits no index change, as
    // with no drives at all.
    ISONameEditChange();
}

TISOMakeFromCDRomForm::~TISOMakeFromCDRomForm() { cdcCloseDriveLetterDevices(); }

void TISOMakeFromCDRomForm::FillDriveList() {
    // A fresh look at the machine's drives (a drive plugged in since the last time is listed).
    drives_ = ListOpticalDrives();
    // The first drive that can be used; the first of the list when none can (its reason shows).
    const auto usable = std::find_if(drives_.begin(), drives_.end(), [](const DriveEntry& d) { return d.usable; });
    // Drives [unusable, usable, usable] select row 1; [unusable] selects row 0 and its reason
    // shows in the note; an empty list selects -1.
    quarn::FillDriveList(DriverComboBox, drives_,
                         usable != drives_.end() ? int(usable - drives_.begin()) : (drives_.empty() ? -1 : 0));
}

const DriveEntry* TISOMakeFromCDRomForm::SelectedDrive() const { return SelectedDriveOf(DriverComboBox, drives_); }

bool TISOMakeFromCDRomForm::MakeCdImage() const { return CDImageRadioButton->isChecked(); }

QString TISOMakeFromCDRomForm::OutputPath() const { return ISONameEdit->text(); }

void TISOMakeFromCDRomForm::ISONameEditChange() {
    const DriveEntry* drive = SelectedDrive();
    // No selection is not "unusable": the note stays hidden, yet OK stays disabled because the
    // drive is null.
    const bool unusable = drive != nullptr && !drive->usable;
    DriveNoteLabel->setText(unusable ? QString::fromStdString(drive->verdict.reason) : QString());
    DriveNoteLabel->setVisible(unusable);
    OKBitBtn->setEnabled(!ISONameEdit->text().isEmpty() && drive != nullptr && drive->usable);
}

void TISOMakeFromCDRomForm::SpeedButton1Click() {
    const bool image = MakeCdImage();
    QFileDialog dialog(this);
    dialog.setObjectName(QStringLiteral("ISOSaveDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // The suffix and filter follow the mode at the moment the dialog opens; changing the mode
    // later does not rename a path already chosen.
    dialog.setDefaultSuffix(image ? QStringLiteral("iso") : QStringLiteral("bif"));
    dialog.setNameFilters(NameFiltersFromWindowsFilter(
        image ? UiText(32, "ISO Image(*.iso)|*.iso") : UiText(33, "Bootable Image File(*.bif)|*.bif")));
    if (!saveDialogTexts_->Title().isEmpty()) dialog.setWindowTitle(saveDialogTexts_->Title());
    if (!ISONameEdit->text().isEmpty()) dialog.selectFile(ISONameEdit->text());
    // A cancelled dialog leaves the path unchanged; setText below fires textChanged, which
    // re-checks OK.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    ISONameEdit->setText(dialog.selectedFiles().first());
}

// ---- the progress window -----------------------------------------------------------------------

TISOCDRomProgressForm::TISOCDRomProgressForm(QWidget* owner, const TISOMakeFromCDRomForm& makeForm)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    // The window flags given to QDialog ask for a title bar without the usual close button.
    setObjectName(QStringLiteral("ISOCDRomProgressForm"));
    setWindowTitle(QStringLiteral("Import ISO from CDROM ...."));
    setModal(true);
    const ProgressWindowParts parts = BuildProgressWindow(this, {});
    Animate1 = parts.busy;
    ExtractProgressBar = parts.gauge;
    CancelBitBtn = parts.cancel;
    CancelBitBtn->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    connect(CancelBitBtn, &QPushButton::clicked, this, &TISOCDRomProgressForm::CancelBitBtnClick);

    ApplyToForm(this);

    const DriveEntry* drive = makeForm.SelectedDrive();
    // A missing or unusable drive gives a null device, and the worker then fails at once with
    // kCdReadNoDisc without touching any drive.
    CDC_HANDLE1* device = drive != nullptr && drive->usable ? drive->handle : nullptr;
    const uint32_t maxTransfer = drive != nullptr ? drive->maxTransfer : 0x10000;
    const std::string output = QFile::encodeName(makeForm.OutputPath()).toStdString();
    const CdReadMode mode = makeForm.MakeCdImage() ? CdReadMode::MakeCdImage : CdReadMode::ExportBootImage;
    // The worker captures plain values, not the form, so it never reads the dialog's widgets from
    // its own thread.
    thread_ = new JobThread(
        [device, maxTransfer, output, mode](JobContext& context, JobThread&) {
            if (device == nullptr) return JobOutcome::Failure(StatusDomain::DiscRead, kCdReadNoDisc);
            return ReadDiscJob(device, maxTransfer, output, mode, context);
        },
        this);
    // The progress text is dropped; only the counts reach the gauge.
    connect(thread_, &JobThread::Progress, this,
            [this](quint64 done, quint64 total, const QString&) { OnProgress(done, total); });
    connect(thread_, &JobThread::Finished, this, &TISOCDRomProgressForm::OnFinished);
    if (CDRomWorkerHook) CDRomWorkerHook(*this, *thread_);
    if (!thread_->Start()) {
        // No thread: nothing was read. Ends the modal loop as soon as it runs.
        QTimer::singleShot(0, this, [this] { OnFinished(JobOutcome::Failure(StatusDomain::DiscRead, 0xFF)); });
    }
}

TISOCDRomProgressForm::~TISOCDRomProgressForm() = default;

void TISOCDRomProgressForm::OnProgress(quint64 done, quint64 total) {
    // The gauge counts in thousandths so that any disc size fits its range.
    ExtractProgressBar->setRange(0, 1000);
    // With done 350 of total 700 the gauge shows 500; a zero total shows 0, and done beyond total
    // is capped at 1000.
    ExtractProgressBar->setValue(total == 0 ? 0 : int(std::min<quint64>(1000, done * 1000 / total)));
}

void TISOCDRomProgressForm::CancelBitBtnClick() {
    // Once finished there is nothing to stop; disabling the button keeps a second press from
    // asking again.
    if (finished_) return;
    cancelRequested_ = true;
    CancelBitBtn->setEnabled(false);
    // This only asks the worker to stop; the window stays open until Finished arrives.
    thread_->RequestStop();
}

void TISOCDRomProgressForm::reject() {
    if (finished_) {
        QDialog::reject();
        return;
    }
    // While running, Escape acts as Cancel once; after that the button is disabled and further
    // Escape presses do nothing.
    if (CancelBitBtn->isEnabled()) CancelBitBtnClick();
}

void TISOCDRomProgressForm::closeEvent(QCloseEvent* event) {
    if (!finished_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TISOCDRomProgressForm::OnFinished(JobOutcome outcome) {
    // finished_ is set before done(), so reject and closeEvent let the window close from here on.
    finished_ = true;
    outcome_ = outcome;
    // A cancel ends without a message; a failure closes the window with "Cancel" so that the
    // caller shows it.
    if (cancelRequested_ || outcome.cancelled())
        done(QDialog::Accepted);
    else
        done(outcome.ok() ? QDialog::Accepted : QDialog::Rejected);
}

// ---- the command ---------------------------------------------------------------------------------

JobOutcome RunMakeFromCdRomCommand(QWidget* owner) {
    TISOMakeFromCDRomForm form(owner);
    // A dismissed dialog returns Cancel without opening the progress window.
    if (form.exec() != QDialog::Accepted) return JobOutcome::Cancel();
    TISOCDRomProgressForm progress(owner, form);
    const int result = progress.exec();
    JobOutcome outcome = progress.Outcome();
    // After the user pressed Cancel, an outcome that is not ok is reported as Cancel and shows no
    // error box; a job that still ended ok keeps its success.
    if (progress.CancelRequested() && !outcome.ok()) outcome = JobOutcome::Cancel();
    // Only a Rejected window whose outcome is Failed shows the box, with the status translated by
    // the app language.
    if (result == QDialog::Rejected && outcome.result == JobResult::Failed) {
        const QString text = QString::fromStdString(AppLanguage().TranslatedStatusMessage(outcome.status));
        QMessageBox::critical(owner, UiText(2, "ERROR"), text, QMessageBox::Ok);
    }
    return outcome;
}

}  // namespace quarn
