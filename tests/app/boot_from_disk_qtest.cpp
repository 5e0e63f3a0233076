// "Make boot image from floppy disk ..." from the menu and from its tool button: the output file
// asked for, the disk copied in the progress window (a file standing in for the drive through
// the Floppy/Device setting) byte for byte; a drive that is not there, or a disk of no floppy
// size, ends in the ERROR box; Cancel leaves the partial file without a message; cancelling the
// file dialog does nothing.
#include "app/boot_from_disk.h"
#include "app/convert_progress_form.h"
#include "app/main_window.h"
#include "app/settings.h"
#include "support/app_test_support.h"
#include "support/box_recorder.h"
#include "support/test_util.h"

#include <QApplication>
#include <QFileDialog>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <atomic>
#include <chrono>
#include <thread>

#include <sys/stat.h>

using namespace quarn;
using namespace quarn::apptest;
using namespace std::chrono_literals;

namespace {

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

void SetFloppyDevice(const QString& device) {
    auto settings = OpenSettings();
    if (device.isEmpty())
        settings->remove(QStringLiteral("Floppy/Device"));
    else
        settings->setValue(QStringLiteral("Floppy/Device"), device);
}

// Starts the command from the menu entry or by clicking the tool button.
void StartCommand(TISOMakerForm& main, bool fromButton) {
    if (fromButton) {
        auto* button = main.findChild<QToolButton*>(QStringLiteral("ToolButton32"));
        QVERIFY(button != nullptr);
        QVERIFY(button->isEnabled());
        button->click();
    } else {
        auto* entry = main.findChild<QAction*>(QStringLiteral("MakeBootImageFromDisk1"));
        QVERIFY(entry != nullptr);
        QVERIFY(entry->isEnabled());
        entry->trigger();
    }
}

}  // namespace

class BootFromDiskTest : public QObject {
    Q_OBJECT
private:
    quarn::test::TempDir dir_;
    std::string disk_;

private slots:
    void initTestCase() {
        UseEnglishLocale();
        // A 1.44 MB FAT floppy with a file on it, standing in for the drive.
        disk_ = dir_ / "floppy.img";
        auto r = quarn::test::Run({"mkfs.fat", "-C", disk_, "1440"});
        QVERIFY2(r.exitCode == 0, r.output.c_str());
        quarn::test::WritePatternFile(dir_ / "payload.bin", 300000, 9);
        r = quarn::test::Run({"mcopy", "-i", disk_, dir_ / "payload.bin", "::/PAYLOAD.BIN"});
        QVERIFY2(r.exitCode == 0, r.output.c_str());
    }

    void cleanup() {
        ProgressWorkerHook = nullptr;
        SetFloppyDevice(QString());
    }

    void copiesTheDisk_data() {
        QTest::addColumn<bool>("fromButton");
        QTest::newRow("menu entry") << false;
        QTest::newRow("tool button") << true;
    }
    void copiesTheDisk() {
        QFETCH(bool, fromButton);
        SetFloppyDevice(QString::fromStdString(disk_));
        const std::string output = dir_ / (fromButton ? "button.bif" : "menu.bif");
        TISOMakerForm main;
        BoxRecorder boxes;
        QString progressTitle;
        QTimer poll;
        poll.setInterval(2);
        connect(&poll, &QTimer::timeout, [&] {
            if (auto* form = qobject_cast<TISOConvertProgressForm*>(QApplication::activeModalWidget()))
                progressTitle = form->windowTitle();
        });
        ChooseInNextFileDialog({QString::fromStdString(output)});
        // The copy is held at its first report until the progress window has been seen.
        std::atomic<bool> seen{false};
        ProgressWorkerHook = [&](uint64_t, uint64_t) {
            while (!seen) std::this_thread::sleep_for(1ms);
        };
        connect(&poll, &QTimer::timeout, [&] {
            if (!progressTitle.isEmpty()) seen = true;
        });
        poll.start();
        StartCommand(main, fromButton);
        poll.stop();
        QTest::qWait(30);
        QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join(u'|')));
        QCOMPARE(progressTitle, QStringLiteral("Make boot image file from disk ..."));
        QVERIFY(quarn::test::ReadFile(output) == quarn::test::ReadFile(disk_));
        // The copy is a FAT floppy that an independent reader lists.
        const auto listing = quarn::test::Run({"mdir", "-i", output, "::/"});
        QVERIFY2(listing.exitCode == 0 && listing.output.find("PAYLOAD") != std::string::npos, listing.output.c_str());
    }

    // The file dialog offers boot image files and adds their extension to a bare name.
    void outputNameGetsTheExtension() {
        SetFloppyDevice(QString::fromStdString(disk_));
        TISOMakerForm main;
        BoxRecorder boxes;
        ChooseInNextFileDialog({QString::fromStdString(dir_ / "bare")});
        StartCommand(main, false);
        QTest::qWait(30);
        QVERIFY(boxes.texts.isEmpty());
        QVERIFY(Exists(dir_ / "bare.bif"));
        auto* dialog = main.findChild<QFileDialog*>(QStringLiteral("BootSaveDialog"));
        QVERIFY(dialog != nullptr);
        QVERIFY2(dialog->nameFilters().first().contains(QStringLiteral("*.bif")), qPrintable(dialog->nameFilters().join(u'|')));
    }

    // Disks that cannot be copied: the status text in the ERROR box, no output file.
    void unusableDisks_data() {
        QTest::addColumn<QString>("device");  // "@" + name: a file of the test folder
        QTest::addColumn<QString>("message");
        QTest::newRow("no such drive") << "@no-such-drive/fd0" << "ISO action is Failed";
        QTest::newRow("a disk of no floppy size") << "@odd.img" << "Invalid disk format!";
        QTest::newRow("not a file or device") << "@" << "ISO action is Failed";
    }
    void unusableDisks() {
        QFETCH(QString, device);
        QFETCH(QString, message);
        quarn::test::WriteFile(dir_ / "odd.img", std::string(720 * 1024, '\0'));
        const std::string path = device.startsWith(u'@') ? dir_ / device.mid(1).toStdString() : device.toStdString();
        SetFloppyDevice(QString::fromStdString(path));
        const std::string output = dir_ / "unusable.bif";
        TISOMakerForm main;
        BoxRecorder boxes;
        ChooseInNextFileDialog({QString::fromStdString(output)});
        StartCommand(main, false);
        QTRY_COMPARE(boxes.texts, QStringList{message});
        QCOMPARE(boxes.titles, QStringList{QStringLiteral("ERROR")});
        QVERIFY(!Exists(output));
    }

    // Without a setting the drive is /dev/fd0; where it is missing, that is an error box too.
    void defaultDriveMissing() {
        if (Exists("/dev/fd0")) QSKIP("this machine has /dev/fd0");
        QCOMPARE(FloppyDevicePath(), QStringLiteral("/dev/fd0"));
        TISOMakerForm main;
        BoxRecorder boxes;
        ChooseInNextFileDialog({QString::fromStdString(dir_ / "nodrive.bif")});
        StartCommand(main, true);
        QTRY_COMPARE(boxes.texts.size(), 1);
        QCOMPARE(boxes.titles, QStringList{QStringLiteral("ERROR")});
        QVERIFY(!Exists(dir_ / "nodrive.bif"));
    }

    // Cancel during the copy: no message, the partial file stays (the start of the disk).
    void cancelLeavesThePartialFile() {
        SetFloppyDevice(QString::fromStdString(disk_));
        const std::string output = dir_ / "partial.bif";
        std::atomic<bool> held{false}, release{false};
        ProgressWorkerHook = [&](uint64_t done, uint64_t) {
            if (done < 100 * 512 || held.exchange(true)) return;
            while (!release) std::this_thread::sleep_for(1ms);
        };
        TISOMakerForm main;
        BoxRecorder boxes;
        QTimer poll;
        poll.setInterval(5);
        connect(&poll, &QTimer::timeout, [&] {
            auto* form = qobject_cast<TISOConvertProgressForm*>(QApplication::activeModalWidget());
            if (form == nullptr || !held || release) return;
            form->CancelBitBtn->click();
            release = true;
        });
        poll.start();
        ChooseInNextFileDialog({QString::fromStdString(output)});
        StartCommand(main, false);
        poll.stop();
        QTest::qWait(30);
        QVERIFY(release);
        QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join(u'|')));
        QVERIFY(Exists(output));
        const std::string partial = quarn::test::ReadFile(output);
        const std::string disk = quarn::test::ReadFile(disk_);
        QVERIFY2(partial.size() >= 100 * 512 && partial.size() < disk.size(), std::to_string(partial.size()).c_str());
        QVERIFY(disk.compare(0, partial.size(), partial) == 0);
    }

    // Cancel in the file dialog: no copy, no window, no message.
    void fileDialogCancelled() {
        SetFloppyDevice(QString::fromStdString(disk_));
        TISOMakerForm main;
        BoxRecorder boxes;
        bool progressShown = false;
        ProgressWorkerHook = [&](uint64_t, uint64_t) { progressShown = true; };
        ChooseInNextFileDialog({});
        StartCommand(main, true);
        QTest::qWait(30);
        QVERIFY(!progressShown);
        QVERIFY(boxes.texts.isEmpty());
    }
};

int main(int argc, char** argv) {
    PrepareEnvironment();
    QApplication app(argc, argv);
    BootFromDiskTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "boot_from_disk_qtest.moc"
