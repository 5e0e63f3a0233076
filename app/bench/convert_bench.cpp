// quarniso-convert-bench: a format conversion run from the main window, measured from the
// inside (bench/convert_ui.sh).
//   quarniso-convert-bench iso2bin|bin2iso|any2iso|any2bin SRC DST
// Starts the Tools command of the conversion, answers its convertor dialog with SRC and DST and
// prints the seconds from Convert until the progress window has closed and the command has
// returned. Exit status 1 when the command showed a message (the conversion failed).
#include "app/convertor_form.h"
#include "app/main_window.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <map>

using namespace quarn;

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::map<QString, const char*> actions = {
        {QStringLiteral("iso2bin"), "ISOtoBIN1"},
        {QStringLiteral("bin2iso"), "BINtoISO1"},
        {QStringLiteral("any2iso"), "AnyformattoISO1"},
        {QStringLiteral("any2bin"), "AnyformattoBIN1"},
    };
    const auto action = argc == 4 ? actions.find(QString::fromLocal8Bit(argv[1])) : actions.end();
    if (action == actions.end()) {
        std::fprintf(stderr, "usage: quarniso-convert-bench iso2bin|bin2iso|any2iso|any2bin SRC DST\n");
        return 2;
    }
    const QString source = QString::fromLocal8Bit(argv[2]);
    const QString destination = QString::fromLocal8Bit(argv[3]);

    TISOMakerForm window;
    QElapsedTimer clock;
    bool failed = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* form = qobject_cast<TISOConvertorForm*>(modal)) {
            form->SrcFileEdit->setText(source);
            form->DstFileEdit->setEditText(destination);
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
    if (failed) return 1;
    std::printf("%.3f\n", seconds);
    return 0;
}
