// quarniso: the desktop program. Starts the main window, hands it the command line and runs it.
#include "app/jobs/background_disposal.h"
#include "app/main_window.h"

#include <QApplication>
#include <QFile>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("QuarnISO"));
    QApplication::setDesktopFileName(QStringLiteral("quarniso"));
    int status = 0;
    {
        quarn::TISOMakerForm window;
        window.show();
        // Qt has taken its own options out of argv: the rest is ours.
        QStringList args;
        for (int i = 1; i < argc; ++i) args.append(QFile::decodeName(argv[i]));
        if (window.HandleCommandLine(args)) status = QApplication::exec();
    }
    quarn::WaitForBackgroundDisposals();
    return status;
}
