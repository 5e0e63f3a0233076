// Making an image file from a disc: the dialog where the user picks the drive, the output file
// and the mode (TISOMakeFromCDRomForm, "Make ISO From CDRom"), and the progress window that runs
// the disc reader on a worker thread (TISOCDRomProgressForm, "Import ISO from CDROM ....").
//
// The drive list is made afresh each time the dialog opens; drives the user cannot use (no
// permission, held by another program, a mounted disc) are listed too, with the reason and the
// fix shown when one is selected, and OK stays disabled for them. The progress window cannot be
// closed while the reader runs; Cancel (or Escape) asks it to stop between chunks, which leaves
// the partial file and shows no message.
#pragma once
#include "app/jobs/job_thread.h"
#include "optical/drive_list.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <vector>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QToolButton;

namespace quarn {

class DialogTexts;

class TISOMakeFromCDRomForm : public QDialog {
    Q_OBJECT
public:
    explicit TISOMakeFromCDRomForm(QWidget* owner);
    // Closes the machine's drives again (the emulated drive stays).
    ~TISOMakeFromCDRomForm() override;

    // The drive selected in the list (null when none is selected).
    const DriveEntry* SelectedDrive() const;
    bool MakeCdImage() const;
    QString OutputPath() const;
    const std::vector<DriveEntry>& Drives() const { return drives_; }

    // SpeedButton1: the save dialog with the filter of the chosen mode.
    void SpeedButton1Click();

    QGroupBox* GroupBox1;
    QLabel* Label1;
    QComboBox* DriverComboBox;
    QLabel* DriveNoteLabel;   // why the selected drive cannot be used
    QGroupBox* GroupBox2;
    QLineEdit* ISONameEdit;
    QToolButton* SpeedButton1;
    QGroupBox* GroupBox3;
    QRadioButton* CDImageRadioButton;
    QRadioButton* RadioButton2;
    QPushButton* OKBitBtn;
    QPushButton* BitBtn3;

private:
    void FillDriveList();
    void ISONameEditChange();

    std::vector<DriveEntry> drives_;
    DialogTexts* saveDialogTexts_ = nullptr;
};

class TISOCDRomProgressForm : public QDialog {
    Q_OBJECT
public:
    // Starts reading the disc of `makeForm`'s selected drive into its output file.
    TISOCDRomProgressForm(QWidget* owner, const TISOMakeFromCDRomForm& makeForm);
    ~TISOCDRomProgressForm() override;

    // The reader's outcome (valid once Finished()).
    const JobOutcome& Outcome() const { return outcome_; }
    bool Finished() const { return finished_; }
    bool CancelRequested() const { return cancelRequested_; }

    void CancelBitBtnClick();
    void reject() override;   // Escape: the Cancel button

    QProgressBar* ExtractProgressBar;
    QPushButton* CancelBitBtn;
    QProgressBar* Animate1;   // busy indicator

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void OnProgress(quint64 done, quint64 total);
    void OnFinished(JobOutcome outcome);

    JobThread* thread_ = nullptr;
    JobOutcome outcome_;
    bool finished_ = false;
    bool cancelRequested_ = false;
};

// Called with each progress window after its worker is made and before it starts.
extern std::function<void(TISOCDRomProgressForm&, JobThread&)> CDRomWorkerHook;

// The main window's command: the dialog, then the progress window; a failure is shown in an
// "ERROR" box owned by `owner`. Returns the outcome (Cancelled also when the dialog was
// dismissed).
JobOutcome RunMakeFromCdRomCommand(QWidget* owner);

}  // namespace quarn
