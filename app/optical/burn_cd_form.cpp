/*
 * A modal dialog that burns an image file to a CD-R/RW disc or blanks a CD-RW. Whenever the drive,
 * speed or file changes, DriverComboBoxChange asks RefreshBurnDrive about the selected drive, and
 * its answer enables the buttons and sets the disc label. Burn and Erase gather the settings,
 * disable the controls and hand a job body to StartJob, which runs it on a JobThread; Progress
 * moves the bar and Finished lands in OnFinished, which restores the controls. idle_ is false from
 * StartJob until OnFinished, and while it is false the drive is not queried and the dialog cannot
 * be closed. fit_ is shared with the burn job to carry the image and disc sizes back for the
 * disc-full message.
 */
#include "app/optical/burn_cd_form.h"

#include "app/app_icons.h"
#include "app/optical/drive_widgets.h"
#include "app/translation/qt_apply.h"
#include "app/ui_text.h"
#include "optical/burn_worker.h"
#include "optical/cdc.h"
#include "optical/optical_jobs.h"

#include <QCheckBox>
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
#include <QSignalBlocker>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace quarn {

// Called by StartJob with the form and the new thread after the thread's signals are connected and
// before it starts; empty unless assigned.
std::function<void(TISOBurnCDForm&, JobThread&)> BurnWorkerHook;

namespace {

// Description and pattern pairs separated by '|'; DialogTexts supplies from it the name filters
// BrowserBtnClick uses.
const char* kIsoFilter =
    "ISO Files(*.iso;*.bin;*.IMG;*.nrg;*.cif;*.ccd;*.vcd;*.fcd;*.mdf;*.bwt;*.mds;*.tao;*.dao;*.cdi;*.vcd;*.lcd;"
    "*.vaporCD;*.VC4;*.NCD;*.GCD;*.GI;*.P01;*.MD1;*.xa;*.C2D;*.pdi;*.ima)|*.iso;*.bin;*.IMG;*.nrg;*.cif;*.ccd;"
    "*.vcd;*.fcd;*.mdf;*.bwt;*.mds;*.tao;*.dao;*.cdi;*.vcd;*.lcd;*.vaporCD;*.VC4;*.NCD;*.GCD;*.GI;*.P01;*.MD1;*.xa;"
    "*.C2D;*.pdi;*.ima|All Files(*.*)|*.*";

// The disc states the refresh reports, in the current language ("DVD+RW disc in" has no
// numbered string and stays as it is).
QString DiscStateText(const std::string& english) {
    static const std::pair<const char*, int> kStates[] = {
        {"No CD-R/RW disc in", 36}, {"CD-R disc in", 37}, {"CD-RW disc in", 38},
        {"The disc is not blank", 39}, {"CD-RW disc in, but not blank", 40},
    };
    // Only an exact match of a listed English state is replaced; any other text passes through
    // unchanged.
    for (const auto& [text, number] : kStates)
        if (english == text) return UiText(number, text);
    return QString::fromStdString(english);
}

QString MegabytesText(uint64_t sectors) {
    // Sectors of 2048 bytes in decimal megabytes to one decimal place: 333000 sectors give
    // 681984000 bytes, shown as 682.0.
    return QString::number(double(sectors) * 2048 / 1e6, 'f', 1);
}

}  // namespace

TISOBurnCDForm::TISOBurnCDForm(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("ISOBurnCDForm"));
    setWindowTitle(QStringLiteral("Burn CD!"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);

    const DriveGroup drive = BuildDriveGroup(this, QStringLiteral("Destination CD-R/RW Driver"), QStringLiteral("Choose your CD-R/RW"));
    GroupBox1 = drive.box;
    Label1 = drive.label;
    DriverComboBox = drive.list;
    layout->addWidget(GroupBox1);

    const FileGroup file = BuildFileGroup(this, QStringLiteral("CD Image File"), QStringLiteral("BrowserBtn"), ThemedIcon("document-open"));
    GroupBox2 = file.box;
    ISONameEdit = file.edit;
    BrowserBtn = file.browse;
    layout->addWidget(GroupBox2);

    auto* row = new QHBoxLayout;
    GroupBox3 = new QGroupBox(QStringLiteral("CD-R/RW Write Speed"), this);
    GroupBox3->setObjectName(QStringLiteral("GroupBox3"));
    auto* g3 = new QVBoxLayout(GroupBox3);
    SpeedComboBox = new QComboBox(GroupBox3);
    SpeedComboBox->setObjectName(QStringLiteral("SpeedComboBox"));
    g3->addWidget(SpeedComboBox);
    GroupBox4 = new QGroupBox(QStringLiteral("Format "), this);
    GroupBox4->setObjectName(QStringLiteral("GroupBox4"));
    auto* g4 = new QHBoxLayout(GroupBox4);
    Mode1Btn = new QRadioButton(QStringLiteral("Mode 1"), GroupBox4);
    Mode1Btn->setObjectName(QStringLiteral("Mode1Btn"));
    // Mode 1 is the default format; BurnBitBtnClick passes mode1 from this button.
    Mode1Btn->setChecked(true);
    Mode2Btn = new QRadioButton(QStringLiteral("Mode 2 / XA"), GroupBox4);
    Mode2Btn->setObjectName(QStringLiteral("Mode2Btn"));
    g4->addWidget(Mode1Btn);
    g4->addWidget(Mode2Btn);
    row->addWidget(GroupBox3, 1);
    row->addWidget(GroupBox4, 1);
    layout->addLayout(row);

    auto* options = new QHBoxLayout;
    TestWriteCheckBox = new QCheckBox(QStringLiteral("Test writing"), this);
    TestWriteCheckBox->setObjectName(QStringLiteral("TestWriteCheckBox"));
    ProofCheckBox = new QCheckBox(QStringLiteral("Burn Proof"), this);
    ProofCheckBox->setObjectName(QStringLiteral("ProofCheckBox"));
    options->addWidget(TestWriteCheckBox);
    options->addWidget(ProofCheckBox);
    options->addStretch(1);
    layout->addLayout(options);

    discLabel = new QLabel(QStringLiteral("No CD-R/RW disc in"), this);
    discLabel->setObjectName(QStringLiteral("discLabel"));
    discLabel->setAlignment(Qt::AlignCenter);
    discLabel->setWordWrap(true);
    QFont bold = discLabel->font();
    bold.setBold(true);
    discLabel->setFont(bold);
    layout->addWidget(discLabel);

    auto* buttons = new QHBoxLayout;
    EraseBitBtn = new QPushButton(QStringLiteral("Erase"), this);
    EraseBitBtn->setObjectName(QStringLiteral("EraseBitBtn"));
    // Erase and Burn stay disabled until the refresh run at the end of construction enables them
    // from the drive's state.
    EraseBitBtn->setEnabled(false);
    BurnBitBtn = new QPushButton(QStringLiteral("Burn it !"), this);
    BurnBitBtn->setObjectName(QStringLiteral("BurnBitBtn"));
    BurnBitBtn->setDefault(true);
    BurnBitBtn->setEnabled(false);
    CloseBitBtn = new QPushButton(QStringLiteral("&Close"), this);
    CloseBitBtn->setObjectName(QStringLiteral("CloseBitBtn"));
    buttons->addWidget(EraseBitBtn);
    buttons->addStretch(1);
    buttons->addWidget(BurnBitBtn);
    buttons->addWidget(CloseBitBtn);
    layout->addLayout(buttons);

    // Below the buttons, only while a job runs.
    workArea_ = new QWidget(this);
    auto* work = new QVBoxLayout(workArea_);
    work->setContentsMargins(0, 0, 0, 0);
    StatusLabel = new QLabel(workArea_);
    StatusLabel->setObjectName(QStringLiteral("StatusLabel"));
    ExtractProgressBar = new QProgressBar(workArea_);
    ExtractProgressBar->setObjectName(QStringLiteral("ExtractProgressBar"));
    ExtractProgressBar->setRange(0, 100);
    ExtractProgressBar->setValue(0);
    QPalette pal = ExtractProgressBar->palette();
    pal.setColor(QPalette::Highlight, QColor(87, 165, 251));
    ExtractProgressBar->setPalette(pal);
    work->addWidget(StatusLabel);
    work->addWidget(ExtractProgressBar);
    layout->addWidget(workArea_);
    workArea_->hide();

    EraseTimer = new QTimer(this);
    EraseTimer->setObjectName(QStringLiteral("EraseTimer"));
    EraseTimer->setInterval(500);
    // During a blank the bar moves one step every 500 ms and stops at its maximum, so with the
    // 0..100 range it fills in 50 seconds regardless of the drive.
    connect(EraseTimer, &QTimer::timeout, this, [this] {
        if (ExtractProgressBar->value() < ExtractProgressBar->maximum())
            ExtractProgressBar->setValue(ExtractProgressBar->value() + 1);
    });

    openDialogTexts_ = new DialogTexts(this, QStringLiteral("ISOOpenDialog"), QString::fromLatin1(kIsoFilter));
    discFullText_ = new QObject(this);
    discFullText_->setObjectName(QStringLiteral("DiscFullText"));
    // The disc-full sentence is kept as a property of a named object; DiscFullMessage fills its %d
    // and %s marks in order.
    discFullText_->setProperty("Caption", QStringLiteral("The image has %d sectors (%s MB); the disc takes %d sectors (%s MB)."));

    // Drive, speed and file changes all refresh the drive state; the speed list is rebuilt inside
    // that refresh under a signal blocker, since its own index change would re-enter it.
    connect(DriverComboBox, &QComboBox::currentIndexChanged, this, &TISOBurnCDForm::DriverComboBoxChange);
    connect(SpeedComboBox, &QComboBox::currentIndexChanged, this, &TISOBurnCDForm::DriverComboBoxChange);
    connect(ISONameEdit, &QLineEdit::textChanged, this, &TISOBurnCDForm::DriverComboBoxChange);
    connect(BrowserBtn, &QToolButton::clicked, this, &TISOBurnCDForm::BrowserBtnClick);
    connect(BurnBitBtn, &QPushButton::clicked, this, &TISOBurnCDForm::BurnBitBtnClick);
    connect(EraseBitBtn, &QPushButton::clicked, this, &TISOBurnCDForm::EraseBitBtnClick);
    connect(CloseBitBtn, &QPushButton::clicked, this, &TISOBurnCDForm::CloseBitBtnClick);

    ApplyToForm(this);
    // Fills the list and runs the first refresh, which sets the buttons' initial state.
    FillWriterList();
}

TISOBurnCDForm::~TISOBurnCDForm() {
    // A job still running (only when the program ends under the dialog) is stopped and waited for
    // before the drives go away.
    delete thread_;
    thread_ = nullptr;
    cdcCloseDriveLetterDevices();
}

void TISOBurnCDForm::FillWriterList() {
    const std::vector<DriveEntry> all = ListOpticalDrives();
    drives_.clear();
    writers_ = 0;
    // The writers, then the drives that cannot be opened (they may be writers; the reason says
    // what to do). Readers are left out.
    for (const DriveEntry& d : all) {
        CDC_CAPABILITIES caps;
        // A drive counts as a writer only if it is usable, answers the capability query and can
        // write CD-R or CD-RW; writers_ counts these for the message in showEvent.
        if (d.usable && cdcGetCapabilities(d.handle, caps) && (caps.writeCdr || caps.writeCdrw)) {
            drives_.push_back(d);
            ++writers_;
        }
    }
    for (const DriveEntry& d : all)
        if (!d.usable && d.verdict.access != DriveAccess::SameModel) drives_.push_back(d);
    {
        // Signals are blocked while filling so the refresh runs once, explicitly, below.
        const QSignalBlocker block(DriverComboBox);
        FillDriveList(DriverComboBox, drives_, drives_.empty() ? -1 : 0);
    }
    DriverComboBoxChange();
}

void TISOBurnCDForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Only the first show checks for writers; later shows of the same dialog skip it.
    if (shownOnce_) return;
    shownOnce_ = true;
    if (writers_ == 0) {
        // Once the dialog is on the screen, so that the message has a window to belong to.
        QTimer::singleShot(0, this, [this] {
            // The dialog may already be closed when the posted call runs; then no message is
            // shown.
            if (!isVisible()) return;
            QMessageBox::information(this, UiText(35, "Information"), UiText(34, "Not found CD-R/RW Driver!"),
                                     QMessageBox::Ok);
        });
    }
}

const DriveEntry* TISOBurnCDForm::SelectedDrive() const { return SelectedDriveOf(DriverComboBox, drives_); }

void TISOBurnCDForm::SetDiscLabel(const QString& text, bool red) {
    discLabel->setText(text);
    // Red when the caller asks for it (a drive's reason, or labelRed from the refresh), blue
    // otherwise.
    discLabel->setStyleSheet(red ? QStringLiteral("color: #d00000") : QStringLiteral("color: #0000d0"));
}

void TISOBurnCDForm::SetOptionsEnabled(bool enabled) {
    // Test write, burn proof and speed are left out here; DriverComboBoxChange sets them from the
    // drive state.
    for (QWidget* w : std::initializer_list<QWidget*>{ISONameEdit, BrowserBtn, DriverComboBox, Mode1Btn, Mode2Btn})
        w->setEnabled(enabled);
}

void TISOBurnCDForm::DriverComboBoxChange() {
    // The drive is asked only while no job uses it.
    if (!idle_) return;
    const DriveEntry* drive = SelectedDrive();
    // A listed drive that cannot be opened disables every action and shows its reason in red
    // without being queried.
    if (drive != nullptr && !drive->usable) {
        for (QWidget* w : std::initializer_list<QWidget*>{EraseBitBtn, BurnBitBtn, TestWriteCheckBox, ProofCheckBox, SpeedComboBox})
            w->setEnabled(false);
        SetDiscLabel(QString::fromStdString(drive->verdict.reason), true);
        return;
    }
    // The refresh is told whether an image is named and which speed is selected, and returns what
    // to enable, the speed list and the label; with no selected drive it gets a null handle.
    const BurnDriveState st = RefreshBurnDrive(drive != nullptr ? drive->handle : nullptr,
                                               ISONameEdit->text().isEmpty(), SpeedComboBox->currentIndex());
    if (st.driveUsable) {
        // Blocked because SpeedComboBox's index change is connected to this same method.
        const QSignalBlocker block(SpeedComboBox);
        SpeedComboBox->clear();
        for (const BurnSpeedItem& item : st.speeds) SpeedComboBox->addItem(QString::fromStdString(item.text), int(item.speed));
        SpeedComboBox->setCurrentIndex(st.selectedSpeed);
    }
    EraseBitBtn->setEnabled(st.eraseEnabled);
    BurnBitBtn->setEnabled(st.burnEnabled);
    TestWriteCheckBox->setEnabled(st.testWriteEnabled);
    ProofCheckBox->setEnabled(st.burnProofEnabled);
    SpeedComboBox->setEnabled(st.speedListEnabled);
    SetDiscLabel(DiscStateText(st.discLabel), st.labelRed);
}

void TISOBurnCDForm::BrowserBtnClick() {
    QFileDialog dialog(this);
    dialog.setObjectName(QStringLiteral("ISOOpenDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    // Clearing CaseSensitive lets the name patterns match file names in either case.
    dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);
    dialog.setNameFilters(openDialogTexts_->NameFilters());
    // The window title is replaced only when a text is set for it.
    if (!openDialogTexts_->Title().isEmpty()) dialog.setWindowTitle(openDialogTexts_->Title());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    ISONameEdit->setText(dialog.selectedFiles().first());
}

void TISOBurnCDForm::ShowWorkArea(bool shown) {
    workArea_->setVisible(shown);
    // The dialog resizes to fit with the work area shown or hidden.
    adjustSize();
}

bool TISOBurnCDForm::StartJob(JobThread::Body body) {
    // A previous, finished thread is deleted before the new one takes its place.
    delete thread_;
    thread_ = new JobThread(std::move(body), this);
    connect(thread_, &JobThread::Progress, this, &TISOBurnCDForm::OnProgress);
    connect(thread_, &JobThread::Finished, this, &TISOBurnCDForm::OnFinished);
    // idle_ goes false before Start so refreshes and closing are held off from the moment the job
    // can run.
    idle_ = false;
    cancel_ = false;
    ShowWorkArea(true);
    if (BurnWorkerHook) BurnWorkerHook(*this, *thread_);
    if (thread_->Start()) return true;
    // If the thread does not start, the failure is posted to OnFinished, so the dialog returns to
    // idle by the same path as a finished job.
    QTimer::singleShot(0, this, [this] { OnFinished(JobOutcome::Failure(StatusDomain::Image, kFailed)); });
    return false;
}

void TISOBurnCDForm::BurnBitBtnClick() {
    if (!idle_) return;
    // A fresh look at the drive decides whether the burn is possible.
    DriverComboBoxChange();
    const DriveEntry* drive = SelectedDrive();
    BurnJob burn;
    // Without a usable drive the device is null and canBurn is false; the job still runs and
    // BurnImageJob receives the flag.
    burn.device = drive != nullptr && drive->usable ? drive->handle : nullptr;
    // The selected drive's own maximum transfer is used whenever a drive is selected.
    burn.maxTransfer = drive != nullptr ? drive->maxTransfer : 0x10000;
    burn.imagePath = QFile::encodeName(ISONameEdit->text()).toStdString();
    burn.canBurn = BurnBitBtn->isEnabled() && burn.device != nullptr;
    // Test writing applies only when its box is both enabled for this drive and checked.
    burn.testWrite = TestWriteCheckBox->isEnabled() && TestWriteCheckBox->isChecked();
    // The speed is the selected item's data, stored by DriverComboBoxChange from the refresh's
    // speed list.
    burn.speed = SpeedComboBox->currentIndex() >= 0 ? uint16_t(SpeedComboBox->currentData().toInt()) : uint16_t(0xFFFF);
    burn.burnProof = ProofCheckBox->isChecked();
    burn.mode1 = Mode1Btn->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{EraseBitBtn, BurnBitBtn, TestWriteCheckBox, ProofCheckBox, SpeedComboBox})
        w->setEnabled(false);
    SetOptionsEnabled(false);
    // Close stays enabled and becomes Cancel for the burn.
    CloseBitBtn->setText(UiText(41, "&Cancel"));
    setWindowTitle(UiText(42, "Burn CD!"));
    StatusLabel->clear();
    ExtractProgressBar->setRange(0, 100);
    ExtractProgressBar->setValue(0);
    job_ = Job::Burn;
    *fit_ = BurnFit{};
    std::shared_ptr<BurnFit> fit = fit_;
    StartJob([burn, fit](JobContext& context, JobThread&) {
        if (burn.canBurn) {
            // The sizes first: an image that does not fit is refused before anything is written.
            const Status s = CheckBurnFits(burn.device, burn.imagePath, *fit);
            // On a size refusal the disc is ejected and the failure status returned without
            // writing.
            if (s != kOk) {
                cdcLoadEject(burn.device, true);
                return JobOutcome::Failure(StatusDomain::Image, s);
            }
        }
        return BurnImageJob(burn, context);
    });
}

void TISOBurnCDForm::EraseBitBtnClick() {
    if (!idle_) return;
    setWindowTitle(UiText(42, "Burn CD!"));
    StatusLabel->setText(UiText(44, "Erasing now ..."));
    ExtractProgressBar->setRange(0, 100);
    ExtractProgressBar->setValue(0);
    // The bar starts moving before the refresh and the job start.
    EraseTimer->start();
    DriverComboBoxChange();
    const DriveEntry* drive = SelectedDrive();
    CDC_HANDLE1* device = drive != nullptr && drive->usable ? drive->handle : nullptr;
    canErase_ = EraseBitBtn->isEnabled() && device != nullptr;
    // Close is disabled too, so a blank cannot be cancelled from the dialog.
    for (QWidget* w : std::initializer_list<QWidget*>{EraseBitBtn, BurnBitBtn, TestWriteCheckBox, ProofCheckBox,
                                                      SpeedComboBox, CloseBitBtn})
        w->setEnabled(false);
    SetOptionsEnabled(false);
    job_ = Job::Erase;
    // canErase_ is kept for OnFinished, which reports a failed blank only when one was actually
    // attempted.
    const bool canErase = canErase_;
    StartJob([device, canErase](JobContext& context, JobThread&) { return BlankDiscJob(device, canErase, context); });
}

void TISOBurnCDForm::CloseBitBtnClick() {
    if (idle_) {
        accept();
        return;
    }
    // A burn stops between chunks; no session is closed.
    cancel_ = true;
    // Disabled so the stop is requested once; OnFinished enables it again.
    CloseBitBtn->setEnabled(false);
    if (thread_ != nullptr) thread_->RequestStop();
}

void TISOBurnCDForm::reject() {
    // Escape does nothing while a job runs.
    if (idle_) QDialog::reject();
}

void TISOBurnCDForm::closeEvent(QCloseEvent* event) {
    if (!idle_) {
        // The window's close button is refused while a job runs; the dialog closes only when idle.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TISOBurnCDForm::OnProgress(quint64 done, quint64 total, const QString& what) {
    if (job_ != Job::Burn) return;   // the blank's gauge follows the timer
    // Progress is shown in tenths of a percent: done 250 of total 1000 sets 250 of 1000. A zero
    // total leaves the bar as it is, and done above total is capped at 1000.
    if (total > 0) {
        ExtractProgressBar->setRange(0, 1000);
        ExtractProgressBar->setValue(int(std::min<quint64>(1000, done * 1000 / total)));
    }
    // Only this status text has a translated form; other non-empty texts are shown as sent, and an
    // empty one keeps the last text.
    if (what == QLatin1String("Close Session ..."))
        StatusLabel->setText(UiText(43, "Close Session ..."));
    else if (!what.isEmpty())
        StatusLabel->setText(what);
}

QString TISOBurnCDForm::DiscFullMessage() const {
    QString sizes = discFullText_->property("Caption").toString();
    const QString values[] = {QString::number(fit_->imageSectors), MegabytesText(fit_->imageSectors),
                              QString::number(fit_->discSectors), MegabytesText(fit_->discSectors)};
    for (const QString& v : values) {
        // Each value replaces whichever of %d or %s comes first, so the four go in order: image
        // sectors, image MB, disc sectors, disc MB. With 400000 image sectors the start reads "The
        // image has 400000 sectors (819.2 MB)". Running out of marks stops the filling early.
        const qsizetype d = sizes.indexOf(QStringLiteral("%d")), s = sizes.indexOf(QStringLiteral("%s"));
        qsizetype at = d < 0 ? s : (s < 0 ? d : std::min(d, s));
        if (at < 0) break;
        sizes.replace(at, 2, v);
    }
    // The general no-space status comes first, then the sizes on a new line.
    return UiStatusText(kNoDiskSpace) + QStringLiteral("\n") + sizes;
}

void TISOBurnCDForm::OnFinished(JobOutcome outcome) {
    // idle_ is set first because the DriverComboBoxChange call below returns early while it is
    // false.
    idle_ = true;
    lastOutcome_ = outcome;
    const Job ended = job_;
    job_ = Job::None;
    if (ended == Job::Erase) {
        EraseTimer->stop();
        SetOptionsEnabled(true);
        CloseBitBtn->setEnabled(true);
        // A blank the drive refused is said so (the disc label still shows the old disc).
        if (canErase_ && outcome.result == JobResult::Failed)
            QMessageBox::critical(this, UiText(2, "ERROR"), UiStatusText(kFailed), QMessageBox::Ok);
    } else {
        // A cancel counts if the user pressed Cancel or the outcome itself says so.
        const bool cancelled = cancel_ || outcome.cancelled();
        if (outcome.ok()) {
            setWindowTitle(UiText(47, "Burn CD! (Success)"));
        } else if (cancelled) {
            setWindowTitle(UiText(46, "Burn CD! (Cancel)"));
        } else {
            setWindowTitle(UiText(45, "Burn CD! (Failure)"));
            // A failure with no code is reported as kFailed.
            const Status status = outcome.status.code != 0 ? outcome.status.code : kFailed;
            // The detailed sizes are shown only when fit_ holds a disc size from this burn's
            // check.
            const QString text = status == kNoDiskSpace && fit_->discSectors != 0 ? DiscFullMessage() : UiStatusText(status);
            QMessageBox::critical(this, UiText(2, "ERROR"), text, QMessageBox::Ok);
        }
        cancel_ = false;
        SetOptionsEnabled(true);
        CloseBitBtn->setEnabled(true);
        CloseBitBtn->setText(UiText(48, "&Close"));
    }
    // The drive is asked again so the buttons and label match the disc now in it.
    DriverComboBoxChange();
    ExtractProgressBar->setRange(0, 100);
    ExtractProgressBar->setValue(0);
    ShowWorkArea(false);
}

void RunBurnCdCommand(QWidget* owner) {
    // Runs modally on the stack; exec returns once the dialog is accepted or rejected, which the
    // dialog allows only while idle.
    TISOBurnCDForm form(owner);
    form.exec();
}

}  // namespace quarn
