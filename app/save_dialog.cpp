/*
 * Runs a save on a JobThread behind a modal window built from the shared progress layout, with a
 * name line and no Cancel button. Both constructors build the window and then start the worker.
 * Progress signals move the gauge or switch the name line to the checksum message. The finished
 * signal records the status, allows closing and ends the modal loop. Until then reject and close
 * events are refused, so exec in Run returns only when the worker ends or fails to start.
 */
#include "app/save_dialog.h"

#include "app/jobs/save_job.h"
#include "app/progress_window.h"
#include "app/ui_text.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

namespace quarn {

void TISOSaveForm::BuildWindow(const QString& shownPath) {
    setObjectName(QStringLiteral("ISOSaveForm"));
    setWindowTitle(QStringLiteral("Saving ..."));
    setModal(true);
    ProgressWindowLayout shape;
    shape.gaugeName = QStringLiteral("SaveProgressBar");
    shape.nameLine = true;
    shape.cancelButton = false;   // a save runs to its end
    shape.coloredGauge = false;
    shape.widthInChars = 60;
    const ProgressWindowParts parts = BuildProgressWindow(this, shape);
    Animate1 = parts.busy;
    NameLabel = parts.name;
    SaveProgressBar = parts.gauge;

    ApplyToForm(this);

    // The shown name: the bare file name.
    const QString shown = shownPath.mid(shownPath.lastIndexOf(u'/') + 1);
    // Only the bare name replaces %s: "/tmp/a/disc.iso" gives "disc.iso", and a path with no '/'
    // gives lastIndexOf -1, so mid(0) keeps the whole path.
    setWindowTitle(UiText(27, "Saving %s").replace(QStringLiteral("%s"), shown));
    NameLabel->setText(UiText(28, "Now saving %s ...").replace(QStringLiteral("%s"), shown));
}

TISOSaveForm::TISOSaveForm(QWidget* owner, const QString& targetPath, QuarnISOControl* control)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    // The target, else the image's own path.
    BuildWindow(!targetPath.isEmpty() ? targetPath : QString::fromStdString(control->imagePath));
    auto showError = [this](Status status) {
        QMessageBox::critical(this, UiText(2, "ERROR"), UiStatusText(status), QMessageBox::Ok);
    };
    StartWorker(MakeImageSaveJob(control, targetPath.toStdString(), showError));
}

TISOSaveForm::TISOSaveForm(QWidget* owner, const QString& shownPath, JobThread::Body body)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    BuildWindow(shownPath);
    StartWorker(std::move(body));
}

void TISOSaveForm::StartWorker(JobThread::Body body) {
    thread_ = new JobThread(std::move(body), this);
    connect(thread_, &JobThread::Progress, this, &TISOSaveForm::OnProgress);
    connect(thread_, &JobThread::Finished, this, &TISOSaveForm::OnFinished);
    if (!thread_->Start()) {
        // Closing is allowed here as well, since a worker that never started has nothing to end
        // the dialog for it.
        canClose_ = true;
        // Ends the modal loop as soon as it runs.
        QTimer::singleShot(0, this, [this] { done(QDialog::Rejected); });
    }
}

TISOSaveForm::~TISOSaveForm() = default;

Status TISOSaveForm::Run(QWidget* owner, const QString& shownPath, JobThread::Body body) {
    TISOSaveForm form(owner, shownPath, std::move(body));
    form.exec();
    return form.CDStatus();
}

Status TISOSaveForm::Run(QWidget* owner, const QString& targetPath, QuarnISOControl* control) {
    TISOSaveForm form(owner, targetPath, control);
    form.exec();
    return form.CDStatus();
}

void TISOSaveForm::OnProgress(quint64 done, quint64 total, const QString& what) {
    if (what == QLatin1String(kSaveFinishingStep)) {
        NameLabel->setText(UiText(31, "Please wait, Computing CRC now ..."));
        return;
    }
    if (total == 0) return;
    // The gauge counts in a range that fits an int whatever the image size.
    const int permille = int(std::min<quint64>(1000, done * 1000 / total));
    SaveProgressBar->setRange(0, 1000);
    SaveProgressBar->setValue(permille);
}

void TISOSaveForm::OnFinished(JobOutcome outcome) {
    canClose_ = true;
    // A failed outcome whose code is 0 still maps to 1, so a nonzero CDStatus always means
    // failure.
    cdStatus_ = outcome.ok() ? 0 : (outcome.status.code != 0 ? outcome.status.code : 1);
    done(cdStatus_ == 0 ? QDialog::Accepted : QDialog::Rejected);
}

// Esc and other rejects are ignored until canClose_ is set, which keeps the window up while the
// save runs.
void TISOSaveForm::reject() {
    if (canClose_) QDialog::reject();
}

void TISOSaveForm::closeEvent(QCloseEvent* event) {
    if (!canClose_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

}  // namespace quarn
