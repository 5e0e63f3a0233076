// quarniso-convert-bench: a format conversion run from the main window, measured from the
// inside (bench/convert_ui.sh).
//   quarniso-convert-bench iso2bin|bin2iso|any2iso|any2bin SRC DST
// Starts the Tools command of the conversion, answers its convertor dialog with SRC and DST and
// prints the seconds from Convert until the progress window has closed and the command has
// returned, and the CPU seconds the process (all its threads) spent in that time. Exit status 1 when the command showed a message (the conversion failed).
//   quarniso-convert-bench --direct VERB SRC DST
// The same conversion run in this process without any window (the job the window runs, on the
// calling thread), timed the same way: what the window costs is the difference.
#include "app/convertor_form.h"
#include "app/main_window.h"
#include "convert/convert_job.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <map>
#include <string>

using namespace quarn;

namespace {

// CPU seconds of the whole process (every thread) so far.
double CpuSeconds() {
    rusage use {};
    ::getrusage(RUSAGE_SELF, &use);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(use.ru_utime) + seconds(use.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::map<QString, const char*> actions = {
        {QStringLiteral("iso2bin"), "ISOtoBIN1"},
        {QStringLiteral("bin2iso"), "BINtoISO1"},
        {QStringLiteral("any2iso"), "AnyformattoISO1"},
        {QStringLiteral("any2bin"), "AnyformattoBIN1"},
    };
    const bool direct = argc == 5 && std::string(argv[1]) == "--direct";
    const int first = direct ? 2 : 1;
    const auto action = argc == first + 3 ? actions.find(QString::fromLocal8Bit(argv[first])) : actions.end();
    if (action == actions.end()) {
        std::fprintf(stderr, "usage: quarniso-convert-bench [--direct] iso2bin|bin2iso|any2iso|any2bin SRC DST\n");
        return 2;
    }
    const QString source = QString::fromLocal8Bit(argv[first + 1]);
    const QString destination = QString::fromLocal8Bit(argv[first + 2]);
    if (direct) {
        const std::map<QString, ConvertKind> kinds = {
            {QStringLiteral("iso2bin"), ConvertKind::IsoToBin},
            {QStringLiteral("bin2iso"), ConvertKind::BinToIso},
            {QStringLiteral("any2iso"), ConvertKind::AnyToIso},
            {QStringLiteral("any2bin"), ConvertKind::AnyToBin},
        };
        JobContext job([](uint64_t, uint64_t, std::string_view) {});
        QElapsedTimer clock;
        const double cpuStart = CpuSeconds();
        clock.start();
        const JobOutcome outcome = ConvertJob(kinds.at(action->first), argv[first + 1], argv[first + 2], job);
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        if (!outcome.ok()) return 1;
        std::printf("%.3f %.3f\n", seconds, CpuSeconds() - cpuStart);
        return 0;
    }

    TISOMakerForm window;
    QElapsedTimer clock;
    double cpuStart = 0;
    bool failed = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* form = qobject_cast<TISOConvertorForm*>(modal)) {
            form->SrcFileEdit->setText(source);
            form->DstFileEdit->setEditText(destination);
            // From now on only a failure's message box is looked for, and seldom: the poll
            // must not add to what the window thread does while the conversion runs.
            poll.setInterval(200);
            cpuStart = CpuSeconds();
            clock.start();
            form->ConvertBitBtn->click();
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            std::fprintf(stderr, "%s\n", box->text().toLocal8Bit().constData());
            failed = true;
            box->done(QMessageBox::Ok);
        }
    });
    poll.start();
    window.findChild<QAction*>(QString::fromLatin1(action->second))->trigger();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    const double cpu = CpuSeconds() - cpuStart;
    if (failed) return 1;
    std::printf("%.3f %.3f\n", seconds, cpu);
    return 0;
}
