// Extraction windows: the destination dialog (TISOExtractForm, "Extract to ...") where the user
// picks a local folder and the options, and the progress window (TISOExtractNotifyForm,
// "Extracting ...") that extracts a list of image entries on a worker thread.
//
// Cancelling: Cancel, Escape and the window's close box all set the image control's extract
// cancel flag; the engine looks at it between the entries of a folder and the worker between the
// top-level entries, so the file being written is finished first. A cancelled extraction ends
// with status 0 (no error is shown); the first failing entry stops the rest and its status is kept.
#pragma once
#include "app/jobs/job_thread.h"
#include "engine/iso_control.h"
#include "engine/iso_node.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <vector>

class QCheckBox;
class QFileSystemModel;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QToolButton;
class QTreeView;

namespace quarn {

class TISOExtractForm : public QDialog {
    Q_OBJECT
public:
    // `haveSelection`: the list of the active page has a selected item ("Selected files" usable).
    TISOExtractForm(QWidget* owner, bool haveSelection);

    // The selected folder's path (empty when none is selected).
    QString SelectedPath() const;
    // Selects (and shows) a local folder in the tree.
    void SelectPath(const QString& path);
    bool AllFiles() const;
    bool OpenFolderAfter() const;
    bool Overwrite() const;
    // The tree pop-up's command: "Selected files" enabled and checked.
    void ForceSelected();
    // SpeedButton1: makes a new folder under the selected one and starts its in-place rename.
    // Returns the new folder's path (empty when it could not be made).
    QString NewFolder();

    QTreeView* ExtractShellTree;
    QFileSystemModel* folderModel_;
    QLabel* PathLabel;
    QToolButton* SpeedButton1;
    QRadioButton* SelRadioButton;
    QRadioButton* AllRadioButton;
    QCheckBox* FolderCheckBox;
    QCheckBox* OWCheckBox;
    QPushButton* OkBitBtn;
    QPushButton* BitBtn2;

private:
    void ExtractShellTreeChange();
    // The folder model loads folders in the background: the path asked for is selected again as
    // its parents arrive, until it is shown or the user picks another folder.
    QString wantedPath_;
};

class TISOExtractNotifyForm : public QDialog {
    Q_OBJECT
public:
    TISOExtractNotifyForm(QWidget* owner, std::vector<QuarnISONodeObject*> entries, const QString& folder,
                          bool overwrite);
    // The same window over entries of another engine (FAT disk images): `body` extracts on the
    // worker, reporting (0, size, name) when an entry starts and (bytes, size, "") while it is
    // copied; `cancel` (window thread) asks it to stop, `cancelled` (worker) tells whether it did.
    TISOExtractNotifyForm(QWidget* owner, std::function<Status(JobContext&)> body, std::function<void()> cancel,
                          std::function<bool()> cancelled);
    ~TISOExtractNotifyForm() override;

    // The status of the last extraction (0 success, and 0 after a cancel).
    Status CDStatus() const { return cdStatus_; }
    bool IsRunning() const { return thread_ != nullptr && thread_->IsRunning(); }
    // CancelBitBtn: asks the extraction to stop after the file being written.
    void Cancel();
    void reject() override;  // Escape

    QLabel* NameLabel;
    QProgressBar* ExtractProgressBar;
    QProgressBar* Animate1;
    QPushButton* CancelBitBtn;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildWindow();
    void StartWorker(JobThread::Body body);
    void OnProgress(quint64 done, quint64 total, const QString& name);
    void OnFinished(JobOutcome outcome);

    std::function<void()> cancel_;  // set for another engine's entries
    std::vector<QuarnISONodeObject*> entries_;
    std::string destination_;
    bool overwrite_;
    QuarnISOControl* control_ = nullptr;
    JobThread* thread_ = nullptr;
    Status cdStatus_ = 0;
    bool finished_ = false;
};

// Called with each progress window after its worker is made and before it starts (tests hold the
// worker at a chosen point with it).
extern std::function<void(TISOExtractNotifyForm&, JobThread&)> ExtractWorkerHook;

// Extracts `entries` into `folder` with the progress window shown modally; a non-zero status is
// shown in an "ERROR" box. Returns the status (0 also after a cancel).
Status ExtractEntries(QWidget* owner, const std::vector<QuarnISONodeObject*>& entries, const QString& folder,
                      bool overwrite);

// The main window's extract commands: the destination dialog, then ExtractEntries of the image's
// root ("All files") or of `selected`, then the folder opened in the file manager when asked.
// `forceSelected`: the tree pop-up's form ("Selected files" enabled and checked).
// A test may replace the dialog step by setting ExtractDialogHook.
struct ExtractChoice {
    bool accepted = false;
    QString folder;
    bool allFiles = false;
    bool openFolder = false;
    bool overwrite = false;
};
extern std::function<ExtractChoice(TISOExtractForm&)> ExtractDialogHook;
// Opens `folder` in the desktop's file manager (a test may replace it by OpenFolderHook).
extern std::function<void(const QString&)> OpenFolderHook;
Status RunExtractCommand(QWidget* owner, QuarnISOControl* image, const std::vector<QuarnISONodeObject*>& selected,
                         bool forceSelected);

}  // namespace quarn
