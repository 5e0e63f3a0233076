// The burn dialog (TISOBurnCDForm, "Burn CD!"): the writers of the machine and the disc in the
// chosen one, the image to burn (any container the engine reads), the write speed, Mode 1 or
// Mode 2 / XA, test writing and burn proof; Burn writes the image on a worker thread, Erase
// blanks a CD-RW. While a job runs the dialog cannot be closed: Cancel (the Close button's other
// face) asks a burn to stop between chunks; a blank cannot be stopped. The caption tells how the
// last burn ended: "Burn CD! (Success)", "(Failure)" or "(Cancel)".
//
// Drives that cannot be used (no permission, busy, a mounted disc) are listed with the reason
// in place of the disc state. The device is asked only on the window thread while no job runs.
#pragma once
#include "app/jobs/job_thread.h"
#include "optical/burn_fit.h"
#include "optical/drive_list.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTimer;
class QToolButton;
class QWidget;

namespace quarn {

class DialogTexts;

class TISOBurnCDForm : public QDialog {
    Q_OBJECT
public:
    explicit TISOBurnCDForm(QWidget* owner);
    // Closes the machine's drives again (the emulated drive stays).
    ~TISOBurnCDForm() override;

    // The writers (and unusable drives) listed, in list order.
    const std::vector<DriveEntry>& Drives() const { return drives_; }
    const DriveEntry* SelectedDrive() const;
    bool Idle() const { return idle_; }
    // The outcome of the last burn or erase (valid once one has ended).
    const JobOutcome& LastOutcome() const { return lastOutcome_; }
    // The sizes the last burn compared before writing.
    const BurnFit& LastFit() const { return *fit_; }

    // The commands of the buttons and lists.
    void DriverComboBoxChange();   // the refresh
    void BrowserBtnClick();
    void BurnBitBtnClick();
    void EraseBitBtnClick();
    void CloseBitBtnClick();

    void reject() override;   // Escape: closes only when idle

    QGroupBox* GroupBox1;
    QLabel* Label1;
    QComboBox* DriverComboBox;
    QGroupBox* GroupBox2;
    QLineEdit* ISONameEdit;
    QToolButton* BrowserBtn;
    QGroupBox* GroupBox3;
    QComboBox* SpeedComboBox;
    QGroupBox* GroupBox4;
    QRadioButton* Mode1Btn;
    QRadioButton* Mode2Btn;
    QCheckBox* TestWriteCheckBox;
    QCheckBox* ProofCheckBox;
    QLabel* discLabel;
    QPushButton* EraseBitBtn;
    QPushButton* BurnBitBtn;
    QPushButton* CloseBitBtn;
    QWidget* workArea_;   // StatusLabel and the gauge, shown while a job runs
    QLabel* StatusLabel;
    QProgressBar* ExtractProgressBar;
    QTimer* EraseTimer;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    enum class Job { None, Burn, Erase };
    void FillWriterList();
    void SetDiscLabel(const QString& text, bool red);
    void SetOptionsEnabled(bool enabled);   // the lists, the path, the mode and option boxes
    void ShowWorkArea(bool shown);
    bool StartJob(JobThread::Body body);
    void OnProgress(quint64 done, quint64 total, const QString& what);
    void OnFinished(JobOutcome outcome);
    QString DiscFullMessage() const;

    std::vector<DriveEntry> drives_;
    size_t writers_ = 0;
    bool idle_ = true;
    bool cancel_ = false;
    bool shownOnce_ = false;
    Job job_ = Job::None;
    bool canErase_ = false;
    JobThread* thread_ = nullptr;
    JobOutcome lastOutcome_;
    std::shared_ptr<BurnFit> fit_ = std::make_shared<BurnFit>();
    DialogTexts* openDialogTexts_ = nullptr;
    QObject* discFullText_ = nullptr;   // the message of an image too large ("Caption")
};

// Called with the dialog's worker after it is made and before it starts.
extern std::function<void(TISOBurnCDForm&, JobThread&)> BurnWorkerHook;

// The main window's command (and the whole program with /cdburner): the dialog, modal.
void RunBurnCdCommand(QWidget* owner);

}  // namespace quarn
