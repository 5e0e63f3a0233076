#include "app/convert_progress_form.h"

#include "app/jobs/progress_throttle.h"
#include "app/progress_window.h"
#include "app/ui_text.h"

#include <QCloseEvent>
#include <QColor>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace quarn {

std::function<void(uint64_t done, uint64_t total)> ProgressWorkerHook;

// What the window and its worker share. The job runs with this context (not with the worker
// mechanism's own), so that its reports are thinned out on the worker before they are queued to
// the window; its stop flag is the one Cancel sets. The worker holds a reference, so the context
// lives as long as the job does.
struct TISOConvertProgressForm::Shared {
    Shared()
        : context([this](uint64_t done, uint64_t total, std::string_view what) {
              if (ProgressWorkerHook) ProgressWorkerHook(done, total);
              if (outer != nullptr && throttle.Pass(done, total)) outer->Progress(done, total, what);
          }) {}
    JobContext context;
    JobContext* outer = nullptr;  // the worker mechanism's context: queues the report to the window
    ProgressThrottle throttle;
};

TISOConvertProgressForm::TISOConvertProgressForm(QWidget* owner, const QString& title, ProgressJob job)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      shared_(std::make_shared<Shared>()) {
    setObjectName(QStringLiteral("ISOConvertProgressForm"));
    setWindowTitle(QStringLiteral("Convert ..."));
    setModal(true);
    const ProgressWindowParts parts = BuildProgressWindow(this, {});
    Animate1 = parts.busy;
    ExtractProgressBar = parts.gauge;
    CancelBitBtn = parts.cancel;
    connect(CancelBitBtn, &QPushButton::clicked, this, &TISOConvertProgressForm::Cancel);

    ApplyToForm(this);
    if (!title.isEmpty()) setWindowTitle(title);

    auto shared = shared_;
    auto body = [shared, job = std::move(job)](JobContext& outer, JobThread&) {
        shared->outer = &outer;
        if (!job) return JobOutcome::Failure(StatusDomain::Image, 1);
        return job(shared->context);
    };
    thread_ = new JobThread(body, this);
    connect(thread_, &JobThread::Progress, this,
            [this](quint64 done, quint64 total, const QString&) { OnProgress(done, total); });
    connect(thread_, &JobThread::Finished, this, &TISOConvertProgressForm::OnFinished);
    if (!thread_->Start()) {
        // No worker: the window closes at once and the job counts as failed.
        finished_ = true;
        QTimer::singleShot(0, this, [this] { done(QDialog::Rejected); });
    }
}

TISOConvertProgressForm::~TISOConvertProgressForm() {
    // A job still running (its owner is going away) is asked to stop; deleting the worker object
    // waits for the worker to end.
    shared_->context.RequestStop();
    delete thread_;
    thread_ = nullptr;
}

void TISOConvertProgressForm::OnProgress(quint64 done, quint64 total) {
    if (total == 0) return;
    ExtractProgressBar->setValue(int(std::min<quint64>(100, done * 100 / total)));
}

void TISOConvertProgressForm::OnFinished(JobOutcome outcome) {
    finished_ = true;
    outcome_ = outcome;
    if (outcome.ok()) ExtractProgressBar->setValue(100);
    done(outcome.ok() ? QDialog::Accepted : QDialog::Rejected);
}

void TISOConvertProgressForm::Cancel() {
    if (finished_) return;
    userCancelled_ = true;
    shared_->context.RequestStop();
}

int TISOConvertProgressForm::exec() {
    // The job may have ended before the window was shown: its result stands.
    if (finished_) return outcome_.ok() ? QDialog::Accepted : QDialog::Rejected;
    return QDialog::exec();
}

void TISOConvertProgressForm::reject() {
    if (finished_) {
        QDialog::reject();
        return;
    }
    Cancel();
}

void TISOConvertProgressForm::closeEvent(QCloseEvent* event) {
    if (!finished_) {
        // Closing while the job runs acts as Cancel; the window closes when the job has ended.
        Cancel();
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

QString OutcomeMessage(const JobOutcome& outcome) {
    return QString::fromStdString(AppLanguage().TranslatedStatusMessage(outcome.status));
}

JobOutcome RunProgressJob(QWidget* owner, const QString& title, ProgressJob job) {
    JobOutcome outcome;
    {
        TISOConvertProgressForm form(owner, title, std::move(job));
        form.exec();
        outcome = form.Outcome();
    }
    if (outcome.result == JobResult::Failed)
        QMessageBox::critical(owner, UiText(2, "ERROR"), OutcomeMessage(outcome), QMessageBox::Ok);
    return outcome;
}

}  // namespace quarn
