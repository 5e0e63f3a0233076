// End to end: the shipped program under a virtual X server, driven by keys with xdotool (open an
// image from the command line, add a file, Save As, quit); the written image is then read with
// isoinfo.
#include "support/app_test_support.h"
#include "support/iso_images.h"
#include "support/test_util.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using namespace quarn::apptest;

class EndToEndTest : public QObject {
    Q_OBJECT
private slots:
    void openAddSaveAsQuit() {
        for (const char* tool : {"xvfb-run", "Xvfb", "xdotool", "xauth"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QFAIL(qPrintable(QStringLiteral("%1 is missing (scripts/packages.txt installs it)").arg(tool)));
        quarn::test::TempDir dir;
        const std::string src = dir / "src";
        quarn::test::Run({"mkdir", "-p", src + "/folder"});
        quarn::test::WritePatternFile(src + "/first.bin", 50000, 1);
        quarn::test::WriteFile(src + "/folder/note.txt", "a note\n");
        const std::string image = dir / "start.iso";
        const std::string made = MakeIsoWithXorriso(src, image);
        QVERIFY2(made.empty(), made.c_str());
        const std::string added = dir / "added file.dat";
        quarn::test::WritePatternFile(added, 70001, 2);
        const std::string out = dir / "result.iso";

        QProcess run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("QT_QPA_PLATFORM");  // the real X platform of the program
        env.insert("XDG_CONFIG_HOME", QString::fromStdString(dir / "config"));
        // On X the keyboard library hands strndup a buffer without a terminating NUL (strndup
        // reads at most its count, so that is allowed); AddressSanitizer's strict string checks
        // would report it in the program.
        QString asan = env.value("ASAN_OPTIONS");
        asan.replace(QStringLiteral("strict_string_checks=1"), QStringLiteral("strict_string_checks=0"));
        if (!asan.isEmpty()) env.insert("ASAN_OPTIONS", asan);
        // Leaks of the system libraries behind Qt's X platform are not the program's.
        env.insert("LSAN_OPTIONS", QStringLiteral("suppressions=" QUARN_SOURCE_DIR "/tests/app/lsan_x11.supp"));
        run.setProcessEnvironment(env);
        run.setProcessChannelMode(QProcess::MergedChannels);
        const QString script = QStringLiteral(QUARN_SOURCE_DIR "/tests/app/e2e_drive.sh");
        run.start(QStringLiteral("xvfb-run"),
                  {"-a", "-s", "-screen 0 1280x1024x24", "bash", script, QStringLiteral(QUARN_BIN_DIR "/quarniso"),
                   QString::fromStdString(image), QString::fromStdString(added), QString::fromStdString(out)});
        QVERIFY(run.waitForStarted());
        const bool ended = run.waitForFinished(180000);
        const QByteArray log = run.readAll();
        if (!ended) run.kill();
        QVERIFY2(ended, log.constData());
        QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0, log.constData());

        // What an independent reader finds in the written image.
        const auto paths = quarn::test::IsoinfoPaths(out, "-R");
        const std::vector<std::string> expected = {"/added file.dat", "/first.bin", "/folder", "/folder/note.txt"};
        QCOMPARE(paths, expected);
        const auto bytes = quarn::test::Run({"isoinfo", "-R", "-i", out, "-x", "/added file.dat"}).output;
        QVERIFY(bytes == quarn::test::ReadFile(added));
        const auto first = quarn::test::Run({"isoinfo", "-R", "-i", out, "-x", "/first.bin"}).output;
        QVERIFY(first == quarn::test::ReadFile(src + "/first.bin"));
    }
};

int main(int argc, char** argv) {
    PrepareEnvironment();
    QCoreApplication app(argc, argv);
    EndToEndTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "e2e_xvfb_qtest.moc"
