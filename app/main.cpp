// quarniso: the desktop program. Starts the main window, hands it the command line and runs it.
#include "app/command_line_info.h"
#include "app/jobs/background_disposal.h"
#include "app/main_window.h"

#include <QApplication>
#include <QFile>

int main(int argc, char** argv) {
    // --help and --version print their text and end before any window is made.
    if (const auto status = quarn::HandleInfoOption(argc, argv)) return *status;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("QuarnISO"));
    QApplication::setDesktopFileName(QStringLiteral("io.github.quarniso.QuarnISO"));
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
