// End to end: drag and drop between processes under a virtual X server, the pointer driven by
// xdotool (tests/app/e2e_dnd_drive.sh): from the program's list to a stand-in file manager (the
// files it receives exist and hold the image's bytes), Escape during a drag (no temporary folder),
// from the stand-in's drag window into the program, and from one running copy into another (which
// removes the sending copy's temporary folder at its exit). The images saved after the drops are
// then read with isoinfo.
#include "support/app_test_support.h"
#include "support/iso_images.h"
#include "support/test_util.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>

using namespace quarn::apptest;
namespace t = quarn::test;

class EndToEndDndTest : public QObject {
    Q_OBJECT
private slots:
    void dragsBetweenProcesses() {
        for (const char* tool : {"xvfb-run", "Xvfb", "xdotool", "xauth", "isoinfo"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is missing (scripts/packages.txt installs it)").arg(tool)));
        t::TempDir dir;
        const std::string work = dir.path();
        t::Run({"mkdir", "-p", work + "/asrc", work + "/bsrc", work + "/psrc/indir", work + "/tmp", work + "/home"});
        for (int i = 1; i <= 40; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "f%02d.txt", i);
            t::WriteFile(work + "/asrc/" + name, std::string("content of ") + name + "\n");
        }
        t::WriteFile(work + "/bsrc/keep.txt", "b\n");
        t::WriteFile(work + "/psrc/in1.txt", "from the peer\n");
        t::WriteFile(work + "/psrc/indir/deep.txt", "deep\n");
        for (const char* image : {"a", "b"}) {
            const std::string made = MakeIsoWithXorriso(work + "/" + image + "src", work + "/" + image + ".iso");
            QVERIFY2(made.empty(), made.c_str());
        }

        QProcess run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("QT_QPA_PLATFORM");
        env.insert("XDG_CONFIG_HOME", QString::fromStdString(work + "/config"));
        env.insert("TMPDIR", QString::fromStdString(work + "/tmp"));
        env.insert("HOME", QString::fromStdString(work + "/home"));  // the folder the explorer pane shows
        QString asan = env.value("ASAN_OPTIONS");
        asan.replace(QStringLiteral("strict_string_checks=1"), QStringLiteral("strict_string_checks=0"));
        if (!asan.isEmpty()) env.insert("ASAN_OPTIONS", asan);
        env.insert("LSAN_OPTIONS", QStringLiteral("suppressions=" QUARN_SOURCE_DIR "/tests/app/lsan_x11.supp"));
        run.setProcessEnvironment(env);
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(QStringLiteral("xvfb-run"),
                  {"-a", "-s", "-screen 0 1280x1024x24", "bash", QStringLiteral(QUARN_SOURCE_DIR "/tests/app/e2e_dnd_drive.sh"),
                   QStringLiteral(QUARN_BIN_DIR "/quarniso"), QStringLiteral(QUARN_BIN_DIR "/quarniso_dnd_peer"),
                   QString::fromStdString(work)});
        QVERIFY(run.waitForStarted());
        const bool ended = run.waitForFinished(400000);
        const QByteArray log = run.readAll();
        if (!ended) run.kill();
        QVERIFY2(ended, log.constData());
        QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0, log.constData());
        qInfo().noquote() << log;  // the steps and any retries

        // Copy A took the peer's files, copy B one of A's entries.
        const auto a = t::IsoinfoPaths(work + "/a.iso", "-R");
        for (const char* p : {"/in1.txt", "/indir", "/indir/deep.txt", "/f01.txt"})
            QVERIFY2(std::count(a.begin(), a.end(), std::string(p)) == 1, p);
        QCOMPARE(t::Run({"isoinfo", "-R", "-i", work + "/a.iso", "-x", "/in1.txt"}).output, std::string("from the peer\n"));
        const auto b = t::IsoinfoPaths(work + "/b.iso", "-R");
        QVERIFY(std::count(b.begin(), b.end(), std::string("/keep.txt")) == 1);
        QVERIFY2(b.size() >= 2, log.constData());
        for (const std::string& p : b)
            if (p != "/keep.txt") QVERIFY2(std::count(a.begin(), a.end(), p) == 1, p.c_str());
    }
};

int main(int argc, char** argv) {
    PrepareEnvironment();
    QCoreApplication app(argc, argv);
    EndToEndDndTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "e2e_dnd_qtest.moc"
