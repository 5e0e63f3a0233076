// The conversion progress window (TISOConvertProgressForm, "Convert ..."): runs one job of the
// job contract (platform/job.h) on a worker, shows a gauge and Cancel, and closes by itself when
// the job has ended. Every long job that needs no more than a gauge and Cancel runs in it: the
// format conversions, copying a floppy disk into a boot image file. The caller chooses the title.
//
//   - The gauge shows whole percents; the job's reports are thinned out on the worker
//     (ProgressThrottle), so a job that reports every sector is not slowed by the window.
//   - Cancel, Escape and the close box ask the job to stop; the window stays until the job has
//     ended (the job decides what a stop leaves behind), then closes without a message.
//   - The window thread never waits for the worker while it runs. Destroying the window while
//     its job still runs (only when its owner goes away) asks the job to stop and waits for the
//     worker to end; a worker is never killed.
#pragma once
#include "app/jobs/job_thread.h"

#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QProgressBar;
class QPushButton;

namespace quarn {

// A job for the window: runs on the worker with the job's context (progress and stop request).
using ProgressJob = std::function<JobOutcome(JobContext& context)>;

class TISOConvertProgressForm : public QDialog {
    Q_OBJECT
public:
    // Starts `job` at once. `title` replaces the window's caption ("Convert ..." in the current
    // language) when it is not empty.
    TISOConvertProgressForm(QWidget* owner, const QString& title, ProgressJob job);
    ~TISOConvertProgressForm() override;

    // How the job ended; a failure with status 1 (Image) until then, and when no worker could be
    // started (the window then closes at once).
    JobOutcome Outcome() const { return outcome_; }
    bool Finished() const { return finished_; }
    // The user pressed Cancel (or Escape, or the close box) while the job ran.
    bool UserCancelled() const { return userCancelled_; }
    // CancelBitBtn: asks the job to stop.
    void Cancel();

    // Runs modally until the job has ended (at once when it already has). Accepted on success.
    int exec() override;
    void reject() override;  // Escape: Cancel while the job runs

    QProgressBar* ExtractProgressBar;
    QProgressBar* Animate1;  // busy indicator
    QPushButton* CancelBitBtn;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct Shared;
    void OnProgress(quint64 done, quint64 total);
    void OnFinished(JobOutcome outcome);

    std::shared_ptr<Shared> shared_;
    JobThread* thread_ = nullptr;
    JobOutcome outcome_ = JobOutcome::Failure(StatusDomain::Image, 1);
    bool finished_ = false;
    bool userCancelled_ = false;
};

// Runs `job` in the progress window shown modally. A failure shows its status text (in the
// current language) in a message box captioned "ERROR"; success and a cancelled job show nothing.
// Returns how the job ended.
JobOutcome RunProgressJob(QWidget* owner, const QString& title, ProgressJob job);

// The text shown for a failed job: the status text of its domain in the current language.
QString OutcomeMessage(const JobOutcome& outcome);

// Tests: called on the worker with every progress report of a job, before it is thinned out (a
// test may hold the job at a chosen position with it).
extern std::function<void(uint64_t done, uint64_t total)> ProgressWorkerHook;

}  // namespace quarn
