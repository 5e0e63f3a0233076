// The one way the windows run a long job: the job's body runs on a worker thread with a
// JobContext (platform/job.h); progress reaches the window by queued signals, the outcome by a
// queued Finished signal. Stopping sets the context's stop flag — a worker is never killed. Where
// the worker must wait for the user (an error box in the middle of a save), it hands a function to
// the window thread and waits until it has run.
#pragma once
#include "platform/job.h"

#include <QMetaType>
#include <QObject>
#include <QString>

#include <functional>
#include <thread>

Q_DECLARE_METATYPE(quarn::JobOutcome)

namespace quarn {

class JobThread : public QObject {
    Q_OBJECT
public:
    using Body = std::function<JobOutcome(JobContext& context, JobThread& thread)>;

    explicit JobThread(Body body, QObject* parent = nullptr);
    // A job still running is asked to stop and waited for (only when its window goes away).
    ~JobThread() override;

    // Starts the worker. False when no thread could be made (nothing runs then).
    bool Start();
    void RequestStop() { context_.RequestStop(); }
    bool IsRunning() const { return running_; }

    // Worker side: runs `fn` on the window thread and returns once it has run.
    void RunOnWindowThread(const std::function<void()>& fn);

signals:
    // (done, total, step text) as the job reports them.
    void Progress(quint64 done, quint64 total, const QString& what);
    // The job has ended; the worker thread is gone when this arrives.
    void Finished(quarn::JobOutcome outcome);
    void WorkerDone(quarn::JobOutcome outcome);  // internal: worker → window thread

private:
    void OnWorkerDone(JobOutcome outcome);

    Body body_;
    JobContext context_;
    std::thread worker_;
    bool running_ = false;
};

}  // namespace quarn
