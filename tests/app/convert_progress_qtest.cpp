// The reusable progress window: how a job's end closes it (success, failure with its status text
// in the "ERROR" box, cancel without a message), Cancel / Escape / close box asking the job to
// stop while the window waits for it, the window thread staying free while the job runs, the
// caller's title, the thinning of progress reports, and destroying the window while its job runs.
#include "app/convert_progress_form.h"
#include "app/jobs/progress_throttle.h"
#include "app/translation/ui_text.h"
#include "support/app_test_support.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace quarn;
using namespace quarn::apptest;
using namespace std::chrono_literals;

namespace {

// Records (and closes) every message box that opens while it lives.
class BoxRecorder {
public:
    BoxRecorder() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible()) return;
            titles << box->windowTitle();
            texts << box->text();
            box->done(QMessageBox::Ok);
        });
        timer_.start();
    }
    QStringList titles, texts;

private:
    QTimer timer_;
};

// A job that reports progress and ends when asked to stop (or after `limit` steps).
ProgressJob UntilStopped(std::atomic<bool>* running, uint64_t limit = UINT64_MAX) {
    return [running, limit](JobContext& job) {
        running->store(true);
        for (uint64_t i = 0; i < limit; ++i) {
            if (job.StopRequested()) {
                running->store(false);
                return JobOutcome::Cancel();
            }
            job.Progress(i % 100, 100);
            std::this_thread::sleep_for(1ms);
        }
        running->store(false);
        return JobOutcome::Success();
    };
}

}  // namespace

class ConvertProgressTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { UseEnglishLocale(); }

    // How each end of a job closes the window, and what RunProgressJob shows for it.
    void endsOfAJob_data() {
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("domain");
        QTest::addColumn<uint>("code");
        QTest::addColumn<int>("dialogResult");
        QTest::addColumn<QString>("message");  // empty: no message box
        QTest::newRow("success") << int(JobResult::Succeeded) << 0 << 0u << int(QDialog::Accepted) << QString();
        QTest::newRow("cancelled") << int(JobResult::Cancelled) << 0 << 0u << int(QDialog::Rejected) << QString();
        QTest::newRow("image status 2") << int(JobResult::Failed) << int(StatusDomain::Image) << 2u
                                        << int(QDialog::Rejected)
                                        << QStringLiteral("Can't find the file or file isn't CD image file!");
        QTest::newRow("image status 29") << int(JobResult::Failed) << int(StatusDomain::Image) << 29u
                                         << int(QDialog::Rejected) << QStringLiteral("No disk in driver");
        // The same number in another table reads as that table's text.
        QTest::newRow("disc reader status 1") << int(JobResult::Failed) << int(StatusDomain::DiscRead) << 1u
                                              << int(QDialog::Rejected) << QStringLiteral("No CD in CD-ROM");
    }
    void endsOfAJob() {
        QFETCH(int, result);
        QFETCH(int, domain);
        QFETCH(uint, code);
        QFETCH(int, dialogResult);
        QFETCH(QString, message);
        const JobOutcome end{JobResult(result), {StatusDomain(domain), code}};
        auto job = [end](JobContext& context) {
            context.Progress(5, 10);
            return end;
        };
        {
            TISOConvertProgressForm form(nullptr, QString(), job);
            QCOMPARE(form.exec(), dialogResult);
            QVERIFY(form.Finished());
            QCOMPARE(int(form.Outcome().result), result);
            QCOMPARE(form.Outcome().status.code, end.status.code);
            QVERIFY(!form.UserCancelled());
            if (end.ok()) QCOMPARE(form.ExtractProgressBar->value(), 100);
        }
        BoxRecorder boxes;
        const JobOutcome seen = RunProgressJob(nullptr, QString(), job);
        QCOMPARE(int(seen.result), result);
        QTest::qWait(30);  // time for a late box to show itself
        if (message.isEmpty()) {
            QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join(u'|')));
        } else {
            QCOMPARE(boxes.texts, QStringList{message});
            QCOMPARE(boxes.titles, QStringList{QStringLiteral("ERROR")});
        }
    }

    // Cancel, Escape and the close box all ask the job to stop; the window stays open until the
    // job has ended, then closes with no message.
    void cancelWaysStopTheJob_data() {
        QTest::addColumn<QString>("way");
        QTest::newRow("Cancel button") << QStringLiteral("button");
        QTest::newRow("Escape") << QStringLiteral("escape");
        QTest::newRow("close box") << QStringLiteral("close");
    }
    void cancelWaysStopTheJob() {
        QFETCH(QString, way);
        std::atomic<bool> running{false};
        std::atomic<bool> release{false};
        std::atomic<bool> sawStop{false};
        // After the stop request the job takes its time (until released) before it ends.
        auto job = [&](JobContext& context) {
            running = true;
            while (!context.StopRequested()) std::this_thread::sleep_for(1ms);
            sawStop = true;
            while (!release) std::this_thread::sleep_for(1ms);
            running = false;
            return JobOutcome::Cancel();
        };
        BoxRecorder boxes;
        bool stillOpenAfterStop = false;
        WhenModal([&](QWidget* w) {
            auto* form = qobject_cast<TISOConvertProgressForm*>(w);
            QVERIFY(form != nullptr);
            QTRY_VERIFY(running);
            if (way == QLatin1String("button")) form->CancelBitBtn->click();
            if (way == QLatin1String("escape")) QTest::keyClick(form, Qt::Key_Escape);
            if (way == QLatin1String("close")) form->close();
            QTRY_VERIFY(sawStop);
            QTest::qWait(20);
            stillOpenAfterStop = form->isVisible();
            release = true;
        });
        const JobOutcome end = RunProgressJob(nullptr, QString(), job);
        QVERIFY(end.cancelled());
        QVERIFY(stillOpenAfterStop);
        QVERIFY(!running);
        QTest::qWait(30);
        QVERIFY(boxes.texts.isEmpty());
    }

    // The window thread runs its events while the job runs: a job that waits for the window
    // thread to act ends (a window blocking on its worker would never let it).
    void windowThreadStaysFree() {
        std::atomic<bool> windowActed{false};
        auto job = [&](JobContext& context) {
            for (int i = 0; i < 10000 && !windowActed; ++i) {
                context.Progress(uint64_t(i), 10000);
                std::this_thread::sleep_for(1ms);
            }
            return windowActed ? JobOutcome::Success() : JobOutcome::Failure(StatusDomain::Image, 1);
        };
        TISOConvertProgressForm form(nullptr, QString(), job);
        QTimer::singleShot(50, &form, [&] { windowActed = true; });
        QCOMPARE(form.exec(), int(QDialog::Accepted));
        QVERIFY(form.Outcome().ok());
    }

    // The caller's title; without one the window keeps its language caption.
    void title() {
        auto quick = [](JobContext&) { return JobOutcome::Success(); };
        TISOConvertProgressForm plain(nullptr, QString(), quick);
        QCOMPARE(plain.windowTitle(), QStringLiteral("Convert ..."));
        QCOMPARE(plain.CancelBitBtn->text(), QStringLiteral("Cancel"));
        TISOConvertProgressForm titled(nullptr, QStringLiteral("Make boot image file from disk ..."), quick);
        QCOMPARE(titled.windowTitle(), QStringLiteral("Make boot image file from disk ..."));
    }

    // A job that reports every unit of a long range reaches the window a bounded number of
    // times, and the gauge ends at the last position reported.
    void reportsAreThinnedOut() {
        constexpr uint64_t kUnits = 400000;
        std::atomic<uint64_t> seenOnWorker{0};
        ProgressWorkerHook = [&](uint64_t, uint64_t) { ++seenOnWorker; };
        auto job = [](JobContext& context) {
            for (uint64_t i = 0; i <= kUnits; ++i) context.Progress(i, kUnits);
            return JobOutcome::Success();
        };
        TISOConvertProgressForm form(nullptr, QString(), job);
        int reached = 0;
        auto* worker = form.findChild<JobThread*>();
        QVERIFY(worker != nullptr);
        connect(worker, &JobThread::Progress, &form, [&](quint64 done, quint64 total) {
            ++reached;
            QCOMPARE(total, quint64(kUnits));
            QVERIFY(done <= kUnits);
        });
        const auto start = std::chrono::steady_clock::now();
        form.exec();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        ProgressWorkerHook = nullptr;
        QCOMPARE(seenOnWorker.load(), kUnits + 1);
        // One per whole percent, plus one per 50 ms of running time, plus the first.
        QVERIFY2(reached >= 101 && reached <= 102 + int(ms.count() / 50),
                 qPrintable(QStringLiteral("%1 reports in %2 ms").arg(reached).arg(ms.count())));
        QCOMPARE(form.ExtractProgressBar->value(), 100);
    }

    // The thinning rule itself, with a clock the test moves.
    void throttleRule_data() {
        QTest::addColumn<QList<quint64>>("done");   // positions reported in turn
        QTest::addColumn<QList<quint64>>("total");
        QTest::addColumn<QList<int>>("atMs");       // when each report comes
        QTest::addColumn<QList<bool>>("passed");
        QTest::newRow("first report, then the same percent")
            << QList<quint64>{0, 1, 2} << QList<quint64>{1000, 1000, 1000} << QList<int>{0, 1, 2}
            << QList<bool>{true, false, false};
        QTest::newRow("a new whole percent")
            << QList<quint64>{0, 9, 10, 19, 20} << QList<quint64>{1000, 1000, 1000, 1000, 1000}
            << QList<int>{0, 1, 2, 3, 4} << QList<bool>{true, false, true, false, true};
        QTest::newRow("50 ms with a moved position")
            << QList<quint64>{0, 1, 2, 2} << QList<quint64>{100000, 100000, 100000, 100000}
            << QList<int>{0, 49, 50, 200} << QList<bool>{true, false, true, false};
        QTest::newRow("a new total and the end of the range")
            << QList<quint64>{0, 5, 6, 7} << QList<quint64>{1000, 2000, 2000, 7}
            << QList<int>{0, 1, 2, 3} << QList<bool>{true, true, false, true};
        QTest::newRow("end reported twice, zero total")
            << QList<quint64>{10, 10, 0, 0} << QList<quint64>{10, 10, 0, 0} << QList<int>{0, 1, 2, 3}
            << QList<bool>{true, false, true, false};
    }
    void throttleRule() {
        QFETCH(QList<quint64>, done);
        QFETCH(QList<quint64>, total);
        QFETCH(QList<int>, atMs);
        QFETCH(QList<bool>, passed);
        ProgressThrottle throttle;
        const auto base = ProgressThrottle::Clock::now();
        for (qsizetype i = 0; i < done.size(); ++i) {
            const auto at = base + std::chrono::milliseconds(atMs[i]);
            QCOMPARE(throttle.Pass(done[i], total[i], [at] { return at; }), passed[i]);
        }
    }

    // Destroying the window while its job runs asks the job to stop and waits for it: the job
    // has ended when the destructor returns.
    void destroyedWhileRunning() {
        std::atomic<bool> running{false};
        auto form = std::make_unique<TISOConvertProgressForm>(nullptr, QString(), UntilStopped(&running));
        QTRY_VERIFY(running);
        form.reset();
        QVERIFY(!running);
    }
};

int main(int argc, char** argv) {
    PrepareEnvironment();
    QApplication app(argc, argv);
    ConvertProgressTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "convert_progress_qtest.moc"
