// quarniso: the desktop program. Starts the device layer and the main window, hands the window
// the command line and runs it.
#include "app/app_icons.h"
#include "app/command_line_info.h"
#include "app/jobs/background_disposal.h"
#include "app/main_window.h"
#include "optical/cdc.h"

#include <QApplication>
#include <QFile>

int main(int argc, char** argv) {
    // --help and --version print their text and end before any window is made.
    if (const auto status = quarn::HandleInfoOption(argc, argv)) return *status;
    // The drive list of the process (with the emulated drive $QUARN_EMULATED_DRIVE names); the
    // machine's drives are opened by each drive window while it is open.
    quarn::cdcInitialize();
    quarn::cdcCloseDriveLetterDevices();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("QuarnISO"));
    QApplication::setDesktopFileName(QStringLiteral("io.github.quarniso.QuarnISO"));
    QApplication::setWindowIcon(quarn::ApplicationIcon());
    int status = 0;
    {
        quarn::TISOMakerForm window;
        // Qt has taken its own options out of argv: the rest is ours.
        QStringList args;
        for (int i = 1; i < argc; ++i) args.append(QFile::decodeName(argv[i]));
        // With /cdburner only the burn dialog is shown.
        if (!quarn::TISOMakerForm::IsCdBurnerSwitch(args)) window.show();
        if (window.HandleCommandLine(args)) status = QApplication::exec();
    }
    quarn::WaitForBackgroundDisposals();
    quarn::cdcShutdown();
    return status;
}
