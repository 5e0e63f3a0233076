/*
 * Runs an extraction from the image to a local folder in two windows: TISOExtractForm lets the
 * user pick a folder in a tree of the local file system and set the options, and
 * TISOExtractNotifyForm runs the extraction on a JobThread while it shows each file's name and a
 * gauge in thousandths. RunExtractCommand drives the whole sequence: first the destination dialog
 * (or ExtractDialogHook), then ExtractEntries, which runs the progress window modally and shows
 * any non-zero status, then the folder opened when asked. On the worker, ExtractCallback thins the
 * engine's per-file reports before they reach OnProgress on the window thread. Stopping goes
 * through the image control's extractCancel flag, which the progress window resets when it starts,
 * sets on Cancel and clears again in its destructor.
 */
#include "app/extract_form.h"
#include "app/app_icons.h"

#include "app/progress_window.h"
#include "app/ui_text.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

namespace quarn {

// Each hook is checked at the point of use, so an empty std::function means the normal dialog,
// worker and file manager are used.
std::function<ExtractChoice(TISOExtractForm&)> ExtractDialogHook;
std::function<void(const QString&)> OpenFolderHook;
std::function<void(TISOExtractNotifyForm&, JobThread&)> ExtractWorkerHook;

// ---- destination dialog ------------------------------------------------------------------------

TISOExtractForm::TISOExtractForm(QWidget* owner, bool haveSelection) : QDialog(owner) {
    setObjectName(QStringLiteral("ISOExtractForm"));
    setWindowTitle(QStringLiteral("Extract to ..."));
    setModal(true);
    auto* layout = new QVBoxLayout(this);

    auto* top = new QHBoxLayout;
    PathLabel = new QLabel(this);
    PathLabel->setObjectName(QStringLiteral("PathLabel"));
    PathLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    SpeedButton1 = new QToolButton(this);
    SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
    SpeedButton1->setAutoRaise(true);
    SpeedButton1->setIcon(ThemedIcon("folder-new"));
    SpeedButton1->setToolTip(QStringLiteral("New folder"));
    top->addWidget(PathLabel, 1);
    top->addWidget(SpeedButton1);
    layout->addLayout(top);

    // The local folders, from the file system's root.
    folderModel_ = new QFileSystemModel(this);
    // Only folders are listed (AllDirs without Files), so the tree never offers a file as the
    // destination.
    folderModel_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    folderModel_->setReadOnly(false);  // the new folder is renamed in place
    // Watching from the root lets the model reach any local folder, and it makes index("/") valid
    // for the tree's root below.
    folderModel_->setRootPath(QStringLiteral("/"));
    ExtractShellTree = new QTreeView(this);
    ExtractShellTree->setObjectName(QStringLiteral("ExtractShellTree"));
    ExtractShellTree->setModel(folderModel_);
    // Only the name column stays visible; the model's size, type and date columns are hidden.
    for (int c = 1; c < folderModel_->columnCount(); ++c) ExtractShellTree->hideColumn(c);
    ExtractShellTree->setHeaderHidden(true);
    // The root is the parent of "/", so "/" itself shows as the single top item rather than only
    // its children.
    ExtractShellTree->setRootIndex(folderModel_->index(QStringLiteral("/")).parent());
    // Renaming in place starts with the edit key or a click on the already selected item;
    // NewFolder also starts it through edit().
    ExtractShellTree->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    ExtractShellTree->setMinimumSize(fontMetrics().averageCharWidth() * 50, fontMetrics().height() * 18);
    layout->addWidget(ExtractShellTree, 1);

    auto* files = new QGroupBox(QStringLiteral("Files"), this);
    files->setObjectName(QStringLiteral("GroupBox1"));
    auto* filesLayout = new QHBoxLayout(files);
    SelRadioButton = new QRadioButton(QStringLiteral("&Selected files"), files);
    SelRadioButton->setObjectName(QStringLiteral("SelRadioButton"));
    AllRadioButton = new QRadioButton(QStringLiteral("&All files"), files);
    AllRadioButton->setObjectName(QStringLiteral("AllRadioButton"));
    filesLayout->addWidget(SelRadioButton);
    filesLayout->addWidget(AllRadioButton);
    layout->addWidget(files);

    FolderCheckBox = new QCheckBox(QStringLiteral("&Open the folder after extract"), this);
    FolderCheckBox->setObjectName(QStringLiteral("FolderCheckBox"));
    FolderCheckBox->setChecked(true);
    OWCheckBox = new QCheckBox(QStringLiteral("Overwrite &exist files"), this);
    OWCheckBox->setObjectName(QStringLiteral("OWCheckBox"));
    layout->addWidget(FolderCheckBox);
    layout->addWidget(OWCheckBox);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    OkBitBtn = new QPushButton(QStringLiteral("OK"), this);
    OkBitBtn->setObjectName(QStringLiteral("OkBitBtn"));
    OkBitBtn->setDefault(true);
    OkBitBtn->setEnabled(false);
    BitBtn2 = new QPushButton(QStringLiteral("Cancel"), this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    buttons->addWidget(OkBitBtn);
    buttons->addWidget(BitBtn2);
    layout->addLayout(buttons);
    connect(OkBitBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { NewFolder(); });
    connect(ExtractShellTree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &TISOExtractForm::ExtractShellTreeChange);
    // The model loads folders in the background and rows move as they arrive, so each loaded
    // ancestor of the wanted path re-centres the current item; this does nothing once wantedPath_
    // is cleared or a different folder is current.
    connect(folderModel_, &QFileSystemModel::directoryLoaded, this, [this](const QString& loaded) {
        if (wantedPath_.isEmpty() || SelectedPath() != wantedPath_) return;
        if (wantedPath_.startsWith(loaded)) ExtractShellTree->scrollTo(ExtractShellTree->currentIndex(), QAbstractItemView::PositionAtCenter);
    });

    ApplyToForm(this);

    // "Selected files" only with a selection; checked when usable.
    SelRadioButton->setEnabled(haveSelection);
    (haveSelection ? SelRadioButton : AllRadioButton)->setChecked(true);

    // The home folder is selected and shown at start.
    SelectPath(QDir::homePath());
}

void TISOExtractForm::SelectPath(const QString& path) {
    // Set before the lookup, so the currentChanged signal caused by setCurrentIndex below finds
    // the path equal to wantedPath_ and does not clear it.
    wantedPath_ = path;
    const QModelIndex at = folderModel_->index(path);
    if (!at.isValid()) return;
    // Every ancestor is expanded first so the folder is visible in the tree when it becomes
    // current.
    for (QModelIndex up = at.parent(); up.isValid(); up = up.parent()) ExtractShellTree->expand(up);
    ExtractShellTree->setCurrentIndex(at);
    ExtractShellTree->scrollTo(at);
}

QString TISOExtractForm::SelectedPath() const {
    const QModelIndex at = ExtractShellTree->currentIndex();
    return at.isValid() ? folderModel_->filePath(at) : QString();
}

void TISOExtractForm::ExtractShellTreeChange() {
    const QString path = SelectedPath();
    // A change to any path other than the wanted one stops the re-centring done by the
    // directoryLoaded handler.
    if (path != wantedPath_) wantedPath_.clear();  // the user chose another folder
    PathLabel->setText(path);
    PathLabel->setToolTip(path);
    // OK is usable only while a folder is current.
    OkBitBtn->setEnabled(!path.isEmpty());
}

bool TISOExtractForm::AllFiles() const { return AllRadioButton->isChecked(); }
bool TISOExtractForm::OpenFolderAfter() const { return FolderCheckBox->isChecked(); }
bool TISOExtractForm::Overwrite() const { return OWCheckBox->isChecked(); }

void TISOExtractForm::ForceSelected() {
    // Enabled even when the constructor disabled it for lack of a selection.
    SelRadioButton->setEnabled(true);
    SelRadioButton->setChecked(true);
}

QString TISOExtractForm::NewFolder() {
    const QModelIndex parent = ExtractShellTree->currentIndex();
    if (!parent.isValid()) return {};
    const QDir dir(folderModel_->filePath(parent));
    const QString base = QStringLiteral("New Folder");
    QString name = base;
    // Takes the first free name among "New Folder", "New Folder (2)", "New Folder (3)" and so on,
    // with the numbers ending at 9999.
    for (int n = 2; dir.exists(name) && n < 10000; ++n) name = QStringLiteral("%1 (%2)").arg(base).arg(n);
    // Made through the model so the new row appears at once and can be renamed in place; an
    // invalid index means the folder was not made.
    const QModelIndex made = folderModel_->mkdir(parent, name);
    if (!made.isValid()) {
        QMessageBox::critical(this, UiText(2, "ERROR"), UiStatusText(kFailed), QMessageBox::Ok);
        return {};
    }
    ExtractShellTree->expand(parent);
    ExtractShellTree->setCurrentIndex(made);
    ExtractShellTree->scrollTo(made);
    // The model is writable, so the in-place rename started here is applied to the folder on disk.
    ExtractShellTree->edit(made);
    // The returned path uses the name given here; a later in-place rename does not change it.
    return dir.filePath(name);
}

// ---- progress window and its worker ------------------------------------------------------------

namespace {

// The worker-side state of one progress window, carried from one engine callback to the next
// through the callback's data pointer.
struct ExtractRun {
    JobContext* context;
    QuarnISONodeObject* node = nullptr;
    uint64_t size = 0;
    uint64_t lastPermille = ~0ull;
    bool nameSent = false;  // the current file's name has reached the window
    bool anySent = false;
    std::chrono::steady_clock::time_point lastSent{};
};

// Reports reach the window at most this often, but for the end of a file whose name is shown.
// A folder of small files would otherwise queue two reports per file, which the window thread
// works through long after the files are written (a hundred thousand files: minutes).
constexpr auto kReportInterval = std::chrono::milliseconds(50);
// A file at least this long is always named when it starts (its copy may take a while).
constexpr uint64_t kAlwaysNamed = 1u << 20;

// On the worker: a new file shows its name with the gauge at 0; then the gauge follows in
// thousandths of the file. A small file that starts within the interval of the last report has
// its name shown only when a later report of its bytes is due; a long one is always named.
void ExtractCallback(void* data, QuarnISONodeObject* node, uint64_t bytesDone) {
    auto& run = *static_cast<ExtractRun*>(data);
    const auto now = std::chrono::steady_clock::now();
    // The first report of a run is always due, whatever the clock says.
    const bool due = !run.anySent || now - run.lastSent >= kReportInterval;
    auto send = [&](uint64_t done, std::string_view name) {
        run.context->Progress(done, run.size, name);
        run.anySent = true;
        run.lastSent = now;
    };
    // A report of 0 bytes, or one for another node, starts a new file; a folder gets size 0.
    if (bytesDone == 0 || node != run.node) {
        run.node = node;
        run.size = node->IsFolder() ? 0 : node->dataLength;
        run.lastPermille = 0;
        // A file is named at once when a report is due or when it is at least 1 MiB (1 << 20 = 1
        // 048 576 bytes); otherwise its name waits for a later due report of its bytes.
        run.nameSent = due || run.size >= kAlwaysNamed;
        if (run.nameSent) send(0, node->name);
        return;
    }
    // Thousandths of the file, capped at 1000; with size 0 any byte report counts as complete.
    // Example: 300 000 of 1 200 000 bytes gives 300 000 * 1000 / 1 200 000 = 250.
    const uint64_t permille = run.size == 0 ? 1000 : std::min<uint64_t>(1000, bytesDone * 1000 / run.size);
    // Repeated thousandths are dropped, so at most 1000 byte reports per file get past this point.
    if (permille == run.lastPermille) return;
    run.lastPermille = permille;
    // A file whose name was held back sends it first when a report is due; the gauge report then
    // follows in the same call.
    if (!run.nameSent) {
        if (!due) return;
        send(0, run.node->name);
        run.nameSent = true;
    } else if (permille < 1000 && !due) {
        return;
    }
    // The empty name marks this as a gauge update for OnProgress.
    send(bytesDone, {});
}

}  // namespace

void TISOExtractNotifyForm::BuildWindow() {
    setObjectName(QStringLiteral("ISOExtractNotifyForm"));
    setWindowTitle(QStringLiteral("Extracting ..."));
    setModal(true);
    ProgressWindowLayout shape;
    // The gauge counts thousandths, the same unit ExtractCallback and OnProgress compute.
    shape.gaugeRange = 1000;
    shape.nameLine = true;
    shape.widthInChars = 60;
    const ProgressWindowParts parts = BuildProgressWindow(this, shape);
    Animate1 = parts.busy;
    NameLabel = parts.name;
    ExtractProgressBar = parts.gauge;
    CancelBitBtn = parts.cancel;
    connect(CancelBitBtn, &QPushButton::clicked, this, &TISOExtractNotifyForm::Cancel);

    ApplyToForm(this);
}

TISOExtractNotifyForm::TISOExtractNotifyForm(QWidget* owner, std::function<Status(JobContext&)> body,
                                             std::function<void()> cancel, std::function<bool()> cancelled)
    : QDialog(owner), cancel_(std::move(cancel)), overwrite_(true) {
    BuildWindow();
    // For another engine, cancelled() is asked on the worker after body returns; a cancel turns
    // any status into 0 and marks the outcome cancelled.
    StartWorker([body = std::move(body), cancelled = std::move(cancelled)](JobContext& context, JobThread&) {
        const Status status = body(context);
        const bool stopped = cancelled();
        return OutcomeOf(StatusDomain::Image, stopped ? 0 : status, stopped);
    });
}

TISOExtractNotifyForm::TISOExtractNotifyForm(QWidget* owner, std::vector<QuarnISONodeObject*> entries,
                                             const QString& folder, bool overwrite)
    : QDialog(owner), entries_(std::move(entries)), destination_(folder.toStdString()), overwrite_(overwrite) {
    BuildWindow();
    // With nothing to extract no worker starts; the window accepts itself from the event loop once
    // exec runs, leaving status 0.
    if (entries_.empty()) {
        finished_ = true;
        QTimer::singleShot(0, this, [this] { done(QDialog::Accepted); });
        return;
    }
    // All entries are taken to share the first entry's control; its cancel flag is reset before
    // the worker starts.
    control_ = entries_.front()->control;
    control_->extractCancel.store(0);
    // Runs on the worker through the captured this; entries_, destination_ and overwrite_ are not
    // changed after the constructor.
    auto body = [this](JobContext& context, JobThread&) {
        ExtractRun run{&context};
        Status status = kOk;
        for (QuarnISONodeObject* entry : entries_) {
            status = entry->Extract(destination_, overwrite_, ExtractCallback, &run);
            // A stop requested through the job context is turned into the engine's cancel flag, so
            // both ways of stopping end the same way.
            if (context.StopRequested()) control_->extractCancel.store(1);
            // The first failing entry ends the loop, and its status becomes the outcome.
            if (status != kOk || control_->extractCancel.load() == 1) break;
        }
        const bool cancelled = control_->extractCancel.load() == 1;
        // A cancel reports status 0, even when the entry that was running failed.
        return OutcomeOf(StatusDomain::Image, cancelled ? 0 : status, cancelled);
    };
    StartWorker(body);
}

void TISOExtractNotifyForm::StartWorker(JobThread::Body body) {
    thread_ = new JobThread(std::move(body), this);
    connect(thread_, &JobThread::Progress, this, &TISOExtractNotifyForm::OnProgress);
    connect(thread_, &JobThread::Finished, this, &TISOExtractNotifyForm::OnFinished);
    // The hook runs after the signals are connected and before Start.
    if (ExtractWorkerHook) ExtractWorkerHook(*this, *thread_);
    // When the thread cannot start, the window rejects itself from the event loop with kFailed,
    // which ExtractEntries then shows.
    if (!thread_->Start()) {
        finished_ = true;
        cdStatus_ = kFailed;
        QTimer::singleShot(0, this, [this] { done(QDialog::Rejected); });
    }
}

TISOExtractNotifyForm::~TISOExtractNotifyForm() {
    // A worker still running (only when the window goes away unexpectedly) is stopped and joined
    // by the thread object, a child of this window; the flag is cleared after it.
    if (thread_ != nullptr && thread_->IsRunning()) {
        // Both the flag and the callback are used, so the worker stops whichever engine it runs.
        if (control_ != nullptr) control_->extractCancel.store(1);
        if (cancel_) cancel_();
    }
    delete thread_;
    thread_ = nullptr;
    // Cleared so that a later extraction from the same image does not start with a pending cancel.
    if (control_ != nullptr) control_->extractCancel.store(0);
}

void TISOExtractNotifyForm::OnProgress(quint64 done, quint64 total, const QString& name) {
    // A name, or a count of 0, marks a new entry: the name line changes and the gauge restarts at
    // 0.
    if (!name.isEmpty() || done == 0) {
        NameLabel->setText(name);
        ExtractProgressBar->setValue(0);
        return;
    }
    // A total of 0 (a folder) leaves the gauge unchanged.
    if (total == 0) return;
    // Recomputed from bytes and size, so reports from another engine fill the same 0..1000 gauge.
    ExtractProgressBar->setValue(int(std::min<quint64>(1000, done * 1000 / total)));
}

void TISOExtractNotifyForm::OnFinished(JobOutcome outcome) {
    finished_ = true;
    // A cancel closes with Rejected and status 0, so no error box follows.
    if (outcome.cancelled()) {
        cdStatus_ = 0;
        done(QDialog::Rejected);
        return;
    }
    // Failures also close with Accepted; the failure is carried only in cdStatus_.
    cdStatus_ = outcome.ok() ? 0 : static_cast<Status>(outcome.status.code);
    done(QDialog::Accepted);
}

void TISOExtractNotifyForm::Cancel() {
    // This only asks the worker to stop; the window stays open until OnFinished arrives.
    if (cancel_) cancel_();
    if (control_ != nullptr) control_->extractCancel.store(1);
}

void TISOExtractNotifyForm::reject() {
    // After the end, Escape closes the window as usual; before the end, it only cancels.
    if (finished_) {
        QDialog::reject();
        return;
    }
    Cancel();
}

void TISOExtractNotifyForm::closeEvent(QCloseEvent* event) {
    if (!finished_) {
        // Closing while the worker runs acts as Cancel; the window closes when it has ended.
        Cancel();
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

Status ExtractEntries(QWidget* owner, const std::vector<QuarnISONodeObject*>& entries, const QString& folder,
                      bool overwrite) {
    Status status = kOk;
    {
        // The scope destroys the window, and with it the thread and the cancel flag, before any
        // error box is shown.
        TISOExtractNotifyForm form(owner, entries, folder, overwrite);
        form.exec();
        status = form.CDStatus();
    }
    if (status != kOk) QMessageBox::critical(owner, UiText(2, "ERROR"), UiStatusText(status), QMessageBox::Ok);
    return status;
}

Status RunExtractCommand(QWidget* owner, QuarnISOControl* image, const std::vector<QuarnISONodeObject*>& selected,
                         bool forceSelected) {
    // With no image or no root there is nothing to do, and success is returned.
    if (image == nullptr || image->root == nullptr) return kOk;
    TISOExtractForm form(owner, !selected.empty());
    if (forceSelected) form.ForceSelected();
    ExtractChoice choice;
    if (ExtractDialogHook) {
        choice = ExtractDialogHook(form);
    } else if (form.exec() == QDialog::Accepted) {
        choice = {true, form.SelectedPath(), form.AllFiles(), form.OpenFolderAfter(), form.Overwrite()};
    }
    // A dialog closed without OK, or a choice with no folder, does nothing.
    if (!choice.accepted || choice.folder.isEmpty()) return kOk;
    std::vector<QuarnISONodeObject*> entries;
    // "All files" extracts the root node as one single entry.
    if (choice.allFiles)
        entries.push_back(image->root.get());
    else
        entries = selected;
    // "Selected files" with nothing selected returns without showing a progress window.
    if (entries.empty()) return kOk;
    const Status status = ExtractEntries(owner, entries, choice.folder, choice.overwrite);
    // The folder is opened also after a failure or a cancel.
    if (choice.openFolder) {
        if (OpenFolderHook)
            OpenFolderHook(choice.folder);
        else
            QDesktopServices::openUrl(QUrl::fromLocalFile(choice.folder));
    }
    return status;
}

}  // namespace quarn
