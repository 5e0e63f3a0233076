// Make ISO from CDROM: the dialog and its progress window against the emulated drive — images
// equal to the disc (one session, two sessions, audio areas as zeros), boot image export, every
// failure reaching its text through the language, cancel, and the drive list with unusable
// drives and their reasons.
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <string>

#include "app/main_window.h"
#include "app/optical/make_from_cdrom_form.h"
#include "app/ui_text.h"
#include "optical/cd_read_worker.h"
#include "optical/drive_list.h"
#include "support/app_test_support.h"
#include "support/disc_test_support.h"

using namespace quarn;
using namespace quarn::apptest;

// Lets QTest::addColumn and QFETCH carry EmulatedMedium values through the data tables below.
Q_DECLARE_METATYPE(quarn::EmulatedMedium)

namespace {

// Runs a shell command for test setup; on a nonzero exit qFatal stops the whole run and prints the
// command and its output.
void MustRun(const std::string& command) {
    const test::RunResult r = test::Shell(command);
    if (r.exitCode != 0) qFatal("%s\n%s", command.c_str(), r.output.c_str());
}

// Fills the make dialog when it opens and presses OK.
void FillMakeDialog(const QString& output, bool bootImage) {
    // WhenModal hands the next modal widget to this callback, so it must be set before
    // RunMakeFromCdRomCommand opens the dialog; any other widget is closed with a warning.
    WhenModal([output, bootImage](QWidget* w) {
        auto* form = qobject_cast<TISOMakeFromCDRomForm*>(w);
        if (form == nullptr) {
            qWarning("expected the make dialog, found %s", w->metaObject()->className());
            w->close();
            return;
        }
        // The radio button below picks the mode: RadioButton2 exports the boot image,
        // CDImageRadioButton makes a full image.
        form->ISONameEdit->setText(output);
        (bootImage ? form->RadioButton2 : form->CDImageRadioButton)->setChecked(true);
        // If OK stays disabled, the dialog is rejected and no file is written, so the caller's
        // checks fail instead of the modal loop hanging.
        if (!form->OKBitBtn->isEnabled()) {
            qWarning("OK is disabled");
            form->reject();
            return;
        }
        form->OKBitBtn->click();
    });
}

// Reads the ISO 9660 volume space size from the primary descriptor at sector 16, offset 80,
// little-endian; bytes 2C 01 00 00 give 1<<8|0x2C = 300 sectors.
uint32_t VolumeSize(const std::string& image) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(image[16 * 2048 + 80 + i]);
    return v;
}

}  // namespace

// Every file the tests make lives under dir_, and P joins a name onto that folder.
class MakeFromCdRomTest : public QObject {
    Q_OBJECT
    test::TempDir dir_;
    std::string P(const std::string& name) const { return dir_ / name; }

private slots:
    void initTestCase() { UseEnglishLocale(); }
    // Runs after each test function, so a language or drive one test chose does not carry into the
    // next.
    void cleanup() {
        LoadLanguageResource(160);   // English again
        UseOnlyDrive(nullptr);
    }

    // The image of a disc holds its bytes as the disc has them.
    void imageEqualsTheDisc_data() {
        QTest::addColumn<EmulatedMedium>("kind");
        QTest::addColumn<QString>("medium");
        QTest::addColumn<QByteArray>("expected");

        // One session made by xorriso.
        MustRun("mkdir -p " + P("tree/sub") + " && head -c 300000 /dev/urandom > " + P("tree/sub/data.bin") +
                " && echo hello > " + P("tree/a.txt"));
        // The expected bytes are the image up to its volume size in sectors, so padding past the
        // volume is not compared.
        MustRun("xorriso -as mkisofs -R -J -quiet -o " + P("one.iso") + " " + P("tree"));
        const std::string one = test::ReadFile(P("one.iso"));
        QTest::newRow("one session") << EmulatedMedium::CdRom << QString::fromStdString(P("one.iso"))
                                     << QByteArray::fromStdString(one.substr(0, size_t(VolumeSize(one)) * 2048));

        // Two sessions made by genisoimage -C/-M: the whole disc, with the last session's
        // descriptors from sector 16 on.
        MustRun("mkdir -p " + P("s1") + " " + P("s2") + " && echo first > " + P("s1/a.txt") + " && echo second > " + P("s2/b.txt"));
        MustRun("genisoimage -quiet -R -o " + P("s1.iso") + " " + P("s1"));
        const std::string s1 = test::ReadFile(P("s1.iso"));
        // n1 is session one's length in sectors; session two starts at start2, leaving a gap of
        // zeros on the medium between the sessions.
        const uint32_t n1 = uint32_t(s1.size() / 2048), start2 = n1 + 11400;
        // -C gives the previous session's start and the next session's start, and -M names the
        // previous image, so s2.iso is written to sit at sector start2.
        MustRun("genisoimage -quiet -R -C 0," + std::to_string(start2) + " -M " + P("s1.iso") + " -o " + P("s2.iso") + " " + P("s2"));
        const std::string s2 = test::ReadFile(P("s2.iso"));
        const uint32_t n2 = uint32_t(s2.size() / 2048);
        // The medium is zero-filled, then each session is copied to its own sector offset.
        std::string medium(size_t(start2 + n2) * 2048, '\0');
        medium.replace(0, s1.size(), s1);
        medium.replace(size_t(start2) * 2048, s2.size(), s2);
        test::WriteFile(P("two.img"), medium);
        // The .disc file beside the image tells the emulated drive the medium type and where each
        // track lies.
        test::WriteFile(P("two.img.disc"), "medium cdr\nstatus 1 3\ntrack 1 data 0 " + std::to_string(n1) + "\ntrack 2 data " +
                                                std::to_string(start2) + " " + std::to_string(n2) + "\n");
        std::string expected = medium;
        size_t k = 0;
        while (k < 16 && uint8_t(s2[(16 + k) * 2048]) != 0xFF) ++k;
        expected.replace(16 * 2048, (k + 1) * 2048, s2.substr(16 * 2048, (k + 1) * 2048));
        QTest::newRow("two sessions") << EmulatedMedium::CdR << QString::fromStdString(P("two.img"))
                                      << QByteArray::fromStdString(expected);

        // A data track followed by an audio track inside the volume: the audio area is zeros.
        std::string data = MinimalIso(200);
        // Raises the volume size to 300 so the volume spans the 100-sector audio track, which the
        // image must hold as zeros.
        PutLe32(data, 16 * 2048 + 80, 300);
        test::WriteFile(P("mixed.iso"), data);
        test::WriteFile(P("mixed.iso.disc"), "medium cdrom\ntrack 1 data 0 200\ntrack 1 audio 200 100\n");
        QTest::newRow("audio track") << EmulatedMedium::CdRom << QString::fromStdString(P("mixed.iso"))
                                     << QByteArray::fromStdString(data + std::string(100 * 2048, '\0'));
    }
    void imageEqualsTheDisc() {
        QFETCH(EmulatedMedium, kind);
        QFETCH(QString, medium);
        QFETCH(QByteArray, expected);
        // Each row gets a fresh drive, and UseOnlyDrive makes it the only one the dialog lists.
        auto drive = LoadedDrive(kind, medium.toStdString());
        QVERIFY(drive != nullptr);
        UseOnlyDrive(drive);
        const QString out = QString::fromStdString(P("out.iso"));
        // BoxCatcher records message boxes, so a successful run must leave it empty.
        BoxCatcher boxes;
        FillMakeDialog(out, false);
        const JobOutcome outcome = RunMakeFromCdRomCommand(nullptr);
        QVERIFY(outcome.ok());
        QCOMPARE(boxes.boxes.size(), size_t(0));
        const std::string got = test::ReadFile(out.toStdString());
        // Sizes are compared first so a length mismatch shows both numbers rather than a bare
        // false.
        QCOMPARE(got.size(), size_t(expected.size()));
        QVERIFY(got == expected.toStdString());
    }

    // The boot image of the disc's El Torito default entry, in the size its media type gives.
    void bootImageExport_data() {
        QTest::addColumn<QString>("options");
        QTest::addColumn<QString>("bootFile");
        QTest::addColumn<int>("size");
        MustRun("mkdir -p " + P("boot") + " && head -c 8192 /dev/urandom > " + P("boot/noemul.img") +
                " && head -c 1474560 /dev/urandom > " + P("boot/floppy.img"));
        // A no-emulation load size counts 512-byte sectors, so 4 gives 2048 bytes, a prefix of the
        // 8192-byte file.
        QTest::newRow("no emulation, 4 sectors") << "-b noemul.img -no-emul-boot -boot-load-size 4" << "noemul.img" << 2048;
        // Floppy emulation exports the whole 1474560-byte floppy image.
        QTest::newRow("1.44 MB floppy") << "-b floppy.img" << "floppy.img" << 1474560;
    }
    void bootImageExport() {
        QFETCH(QString, options);
        QFETCH(QString, bootFile);
        QFETCH(int, size);
        MustRun("xorriso -as mkisofs -quiet -c boot.cat " + options.toStdString() + " -o " + P("boot.iso") + " " + P("boot"));
        auto drive = LoadedDrive(EmulatedMedium::CdRom, P("boot.iso"));
        QVERIFY(drive != nullptr);
        UseOnlyDrive(drive);
        const QString out = QString::fromStdString(P("out.bif"));
        BoxCatcher boxes;
        FillMakeDialog(out, true);
        QVERIFY(RunMakeFromCdRomCommand(nullptr).ok());
        QCOMPARE(boxes.boxes.size(), size_t(0));
        const std::string got = test::ReadFile(out.toStdString());
        QCOMPARE(int(got.size()), size);
        // The export must equal the first size bytes of the source boot file.
        QVERIFY(got == test::ReadFile(P("boot/" + bootFile.toStdString())).substr(0, size_t(size)));
    }

    // Each failure of the reader ends in an "ERROR" box with its text in the current language.
    void failuresReachTheirTexts_data() {
        QTest::addColumn<EmulatedMedium>("kind");
        QTest::addColumn<QString>("medium");
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("boot");
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("text");
        test::WriteFile(P("plain.iso"), MinimalIso(40));
        // Twenty sectors of 0x55 that the .disc file marks as one audio track.
        test::WriteFile(P("audio.img"), std::string(2048 * 20, '\x55'));
        test::WriteFile(P("audio.img.disc"), "medium cdrom\ntrack 1 audio 0 20\n");
        test::WriteFile(P("bad17.iso"), MinimalIso(40));
        // Same data as plain.iso, but sector 17 is marked unreadable; this row uses boot export
        // mode and expects the read failure text.
        test::WriteFile(P("bad17.iso.disc"), "medium cdrom\ntrack 1 data 0 40\nunreadable 17 1\n");
        const QString out = QString::fromStdString(P("fail.iso"));
        // An empty drive; the German row differs only by language 175 and the German text.
        QTest::newRow("no disc") << EmulatedMedium::None << QString() << out << false << 160 << "No CD in CD-ROM";
        QTest::newRow("no disc, German") << EmulatedMedium::None << QString() << out << false << 175 << "Keine CD im Laufwerk";
        QTest::newRow("audio CD") << EmulatedMedium::CdRom << QString::fromStdString(P("audio.img")) << out << false << 160
                                  << "It's Audio CD";
        // The output lies under folders that do not exist, so the file cannot be created.
        QTest::newRow("output cannot be created")
            << EmulatedMedium::CdRom << QString::fromStdString(P("plain.iso")) << QString::fromStdString(P("no/such/dir/x.iso"))
            << false << 160 << "Can not create output file";
        QTest::newRow("unreadable sector") << EmulatedMedium::CdRom << QString::fromStdString(P("bad17.iso")) << out << true
                                           << 160 << "Failed to Read CD Sector";
        QTest::newRow("not bootable") << EmulatedMedium::CdRom << QString::fromStdString(P("plain.iso")) << out << true << 160
                                      << "Can't found boot volume,this is nonbootable CD!";
    }
    void failuresReachTheirTexts() {
        QFETCH(EmulatedMedium, kind);
        QFETCH(QString, medium);
        QFETCH(QString, output);
        QFETCH(bool, boot);
        QFETCH(int, language);
        QFETCH(QString, text);
        // The language is loaded before the run so the box text comes from that language.
        QVERIFY(LoadLanguageResource(language));
        auto drive = LoadedDrive(kind, medium.toStdString());
        QVERIFY(drive != nullptr);
        UseOnlyDrive(drive);
        BoxCatcher boxes;
        FillMakeDialog(output, boot);
        const JobOutcome outcome = RunMakeFromCdRomCommand(nullptr);
        // The outcome must be Failed, not cancelled, with exactly one box whose title is the ERROR
        // text in the current language.
        QCOMPARE(int(outcome.result), int(JobResult::Failed));
        QCOMPARE(boxes.boxes.size(), size_t(1));
        QCOMPARE(boxes.boxes[0].title, UiText(2, "ERROR"));
        QCOMPARE(boxes.boxes[0].text, text);
    }

    // Cancel stops the read between chunks: no message, the partial file stays. The window
    // cannot be closed while the reader runs.
    void cancelLeavesThePartialFileAndShowsNothing() {
        const std::string medium = MinimalIso(400);
        test::WriteFile(P("long.iso"), medium);
        auto inner = LoadedDrive(EmulatedMedium::CdRom, P("long.iso"));
        QVERIFY(inner != nullptr);
        // The gated drive wraps the emulated one; the timer below acts only once gated->Reached()
        // is true and releases it with Open(), so the cancel lands partway through the file.
        auto gated = std::make_shared<GatedDrive>(inner, 0x28, 64);
        UseOnlyDrive(gated);
        const QString out = QString::fromStdString(P("partial.iso"));
        QFile::remove(out);
        BoxCatcher boxes;
        FillMakeDialog(out, false);
        bool closeRefused = false, cancelDisabled = false;
        QTimer watch;
        watch.setInterval(10);
        // Polls every 10 ms because RunMakeFromCdRomCommand blocks in the modal progress window.
        connect(&watch, &QTimer::timeout, [&] {
            auto* progress = qobject_cast<TISOCDRomProgressForm*>(QApplication::activeModalWidget());
            // Waits until both the progress window is the active modal widget and the gate has
            // been reached.
            if (progress == nullptr || !gated->Reached()) return;
            watch.stop();
            progress->close();
            // close() must be refused while the reader runs, so the window staying visible proves
            // it.
            closeRefused = progress->isVisible();
            QTest::keyClick(progress, Qt::Key_Escape);   // Escape is the Cancel button
            // After Escape the Cancel button must be disabled, so a second cancel cannot be sent.
            cancelDisabled = !progress->CancelBitBtn->isEnabled();
            gated->Open();
        });
        watch.start();
        const JobOutcome outcome = RunMakeFromCdRomCommand(nullptr);
        // The gate is opened again here as well, so it is open however the run ended.
        gated->Open();
        QVERIFY(closeRefused);
        QVERIFY(cancelDisabled);
        QVERIFY(outcome.cancelled());
        QCOMPARE(boxes.boxes.size(), size_t(0));
        const std::string got = test::ReadFile(out.toStdString());
        // The partial file must be non-empty, shorter than the medium, and an exact prefix of it.
        QVERIFY(got.size() > 0);
        QVERIFY(got.size() < medium.size());
        QVERIFY(got == medium.substr(0, got.size()));
    }

    // Every drive is listed, also those that cannot be used, with the reason; OK needs a usable
    // drive and an output path; the list is made afresh each time the dialog opens.
    void driveListAndOkRule() {
        const std::string devices = P("dev");
        MustRun("mkdir -p " + devices + " && : > " + devices + "/sr0");
        // A mountinfo line mounting the fake node sr0 at /media/disc, so that drive is listed as
        // unusable with that reason.
        test::WriteFile(P("mountinfo"), "30 22 0:99 / /media/disc ro - iso9660 " + devices + "/sr0 ro\n");
        test::WriteFile(P("list.iso"), MinimalIso(40));
        auto drive = LoadedDrive(EmulatedMedium::CdRom, P("list.iso"));
        QVERIFY(drive != nullptr);
        // The second argument is the folder whose device nodes the list also shows next to the
        // emulated drive.
        UseOnlyDrive(drive, devices);
        SetMountTablePath(P("mountinfo"));
        {
            TISOMakeFromCDRomForm form(nullptr);
            // The mounted node comes first in the layer's list; the first usable drive is chosen.
            QCOMPARE(form.DriverComboBox->count(), 2);
            QCOMPARE(form.DriverComboBox->currentIndex(), 1);
            QVERIFY(form.SelectedDrive() != nullptr && form.SelectedDrive()->emulated);
            QVERIFY(!form.OKBitBtn->isEnabled());   // no output path yet
            form.ISONameEdit->setText(QStringLiteral("/tmp/x.iso"));
            QVERIFY(form.OKBitBtn->isEnabled());
            // The note label stays hidden while a usable drive is chosen.
            QVERIFY(form.DriveNoteLabel->isHidden());
            form.DriverComboBox->setCurrentIndex(0);
            // Picking the mounted node disables OK even though an output path is set.
            QVERIFY(!form.OKBitBtn->isEnabled());
            QVERIFY(!form.DriveNoteLabel->isHidden());
            QVERIFY2(form.DriveNoteLabel->text().contains(QStringLiteral("mounted at /media/disc")),
                     qPrintable(form.DriveNoteLabel->text()));
            QVERIFY(form.DriverComboBox->itemText(0).contains(QString::fromStdString(devices + "/sr0")));
            form.ISONameEdit->clear();
            form.DriverComboBox->setCurrentIndex(1);
            // With the path cleared, a usable drive alone does not enable OK.
            QVERIFY(!form.OKBitBtn->isEnabled());
        }
        // sr1 is a folder, not a device, so a new dialog lists it third with a reason that it
        // cannot be opened.
        MustRun("mkdir " + devices + "/sr1");
        {
            TISOMakeFromCDRomForm form(nullptr);
            QCOMPARE(form.DriverComboBox->count(), 3);
            QVERIFY(form.DriverComboBox->itemText(2).contains(QStringLiteral("cannot be opened")));
        }
        // Restores the system mount table so later tests read the real mounts.
        SetMountTablePath("/proc/self/mountinfo");
    }

    // The output file dialog offers the type of the chosen mode and adds its extension.
    void outputDialogFollowsTheMode_data() {
        QTest::addColumn<bool>("boot");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("file");
        QTest::newRow("Make CD Image") << false << "ISO Image (*.iso)" << "chosen.iso";
        QTest::newRow("Export Boot Image") << true << "Bootable Image File (*.bif)" << "chosen.bif";
    }
    void outputDialogFollowsTheMode() {
        QFETCH(bool, boot);
        QFETCH(QString, filter);
        QFETCH(QString, file);
        UseOnlyDrive(nullptr);
        // No drive is set, since only the output file dialog is under test.
        TISOMakeFromCDRomForm form(nullptr);
        (boot ? form.RadioButton2 : form.CDImageRadioButton)->setChecked(true);
        QStringList filters;
        const QString folder = QString::fromStdString(dir_.path());
        // Records the dialog's filters, points it at the temp folder and types "chosen" with no
        // extension before accepting.
        WhenModal([&filters, folder](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            if (dialog == nullptr) {
                w->close();
                return;
            }
            filters = dialog->nameFilters();
            dialog->setDirectory(folder);
            if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) edit->setText(QStringLiteral("chosen"));
            static_cast<QDialog*>(dialog)->accept();
        });
        // Opens the output file dialog, which the callback above answers.
        form.SpeedButton1Click();
        QCOMPARE(filters, QStringList{filter});
        // The form adds the mode's extension to "chosen" inside the temp folder.
        QCOMPARE(form.ISONameEdit->text(), QString::fromStdString(P(file.toStdString())));
    }

    // The menu entry and the tool button open the dialog.
    void menuAndToolButtonOpenTheDialog() {
        UseOnlyDrive(nullptr);
        TISOMakerForm main;
        // Each name is looked up first as an action, then as a button, and the test requires that
        // it opens the make dialog.
        for (const char* name : {"MakeISOfromCDROM1", "ToolButton30"}) {
            bool opened = false;
            WhenModal([&opened](QWidget* w) {
                opened = qobject_cast<TISOMakeFromCDRomForm*>(w) != nullptr;
                w->close();
            });
            if (auto* action = main.findChild<QAction*>(QString::fromLatin1(name))) {
                QVERIFY(action->isEnabled());
                action->trigger();
            } else {
                auto* button = main.findChild<QAbstractButton*>(QString::fromLatin1(name));
                QVERIFY(button != nullptr);
                QVERIFY(button->isEnabled());
                button->click();
            }
            QVERIFY2(opened, name);
        }
    }
};

int main(int argc, char** argv) {
    PrepareEnvironment();
    QApplication app(argc, argv);
    MakeFromCdRomTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "make_from_cdrom_qtest.moc"
