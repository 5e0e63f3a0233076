/*
 * Runs a job body on one std::thread and brings its end back to the window thread. The worker
 * emits WorkerDone, a queued connection delivers it to OnWorkerDone, and there the thread is
 * joined before Finished is emitted.
 */
#include "app/jobs/job_thread.h"

#include <QThread>

#include <system_error>

namespace quarn {

JobThread::JobThread(Body body, QObject* parent)
    : QObject(parent),
      body_(std::move(body)),
      context_([this](uint64_t done, uint64_t total, std::string_view what) {
          emit Progress(done, total, QString::fromUtf8(what.data(), qsizetype(what.size())));
      }) {
    // Emitted on the worker, delivered on this object's (the window's) thread.
    connect(this, &JobThread::WorkerDone, this, &JobThread::OnWorkerDone, Qt::QueuedConnection);
}

JobThread::~JobThread() {
    if (worker_.joinable()) {
        context_.RequestStop();
        worker_.join();
    }
}

bool JobThread::Start() {
    // worker_ stays joinable after the body has returned until OnWorkerDone joins it, so a restart
    // is refused until Finished has been emitted.
    if (running_ || worker_.joinable()) return false;
    try {
        running_ = true;
        worker_ = std::thread([this] {
            JobOutcome outcome = body_(context_, *this);
            emit WorkerDone(outcome);
        });
    } catch (const std::system_error&) {
        running_ = false;
        return false;
    }
    return true;
}

void JobThread::OnWorkerDone(JobOutcome outcome) {
    if (worker_.joinable()) worker_.join();  // the body has returned: the thread is ending
    running_ = false;
    emit Finished(outcome);
}

void JobThread::RunOnWindowThread(const std::function<void()>& fn) {
    // On the object's own thread fn is called directly, because a blocking queued call to the
    // calling thread would wait for itself forever.
    if (QThread::currentThread() == thread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(this, fn, Qt::BlockingQueuedConnection);
}

}  // namespace quarn
