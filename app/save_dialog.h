// The save progress dialog (TISOSaveForm): modal, shows the file being written and a gauge, shows
// the errors the save reports while it runs, cannot be closed while the save runs, and closes by
// itself with the save's status when the worker ends.
#pragma once
#include "app/jobs/job_thread.h"
#include "engine/iso_control.h"

#include <QDialog>
#include <QString>

class QLabel;
class QProgressBar;

namespace quarn {

class TISOSaveForm : public QDialog {
    Q_OBJECT
public:
    // Saves `control` to `targetPath`, or to its own file when the path is empty.
    TISOSaveForm(QWidget* owner, const QString& targetPath, QuarnISOControl* control);
    // The same window over another engine's save (FAT disk images): `shownPath` names the file
    // written, `body` saves on the worker and reports (done, total, what).
    TISOSaveForm(QWidget* owner, const QString& shownPath, JobThread::Body body);
    ~TISOSaveForm() override;

    // 1 until the save reports, then its status (0 success).
    Status CDStatus() const { return cdStatus_; }
    bool CanClose() const { return canClose_; }

    // Runs the dialog modally and returns the status.
    static Status Run(QWidget* owner, const QString& targetPath, QuarnISOControl* control);
    static Status Run(QWidget* owner, const QString& shownPath, JobThread::Body body);

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildWindow(const QString& shownPath);
    void StartWorker(JobThread::Body body);
    void OnProgress(quint64 done, quint64 total, const QString& what);
    void OnFinished(JobOutcome outcome);

    QProgressBar* SaveProgressBar;
    QLabel* NameLabel;
    QProgressBar* Animate1;  // busy indicator
    JobThread* thread_ = nullptr;
    Status cdStatus_ = 1;
    bool canClose_ = false;
};

}  // namespace quarn
