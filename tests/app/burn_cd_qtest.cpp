// Burn CD!: the burn dialog against the emulated drive — the disc states it shows, burning onto
// CD-R, CD-RW and DVD+RW read back equal to the image, blanking a CD-RW, every failure ending in
// "Burn CD! (Failure)" with its text, an image too large refused before anything is written,
// cancel, no writer, and the start with /cdburner.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <string>

#include "app/main_window.h"
#include "app/optical/burn_cd_form.h"
#include "app/ui_text.h"
#include "optical/cd_read_worker.h"
#include "support/app_test_support.h"
#include "support/disc_test_support.h"

using namespace quarn;
using namespace quarn::apptest;

Q_DECLARE_METATYPE(quarn::EmulatedMedium)

namespace {

// Reads the disc now in `drive` back (the tray closed again) as the disc reader does.
std::string ReadBack(const std::shared_ptr<EmulatedDrive>& drive, EmulatedMedium kind, const std::string& medium,
                     const std::string& out) {
    std::string error;
    if (!drive->LoadMedium(kind, medium, error)) return "load failed: " + error;
    std::vector<CDC_CDROM_INFO> list;
    cdcGetDeviceList(list);
    std::atomic<bool> cancel{false};
    if (list.empty() || ReadDiscToFile(list[0].handle, 0x10000, out, CdReadMode::MakeCdImage, cancel) != kCdReadOk)
        return "read failed";
    return test::ReadFile(out);
}

bool Red(const QLabel* label) { return label->styleSheet().contains(QStringLiteral("#d00000")); }

// Sets the image and the first speed, as a user does before burning.
void PrepareBurn(TISOBurnCDForm& form, const QString& image) {
    form.ISONameEdit->setText(image);
    form.SpeedComboBox->setCurrentIndex(0);
}

}  // namespace

class BurnCdTest : public QObject {
    Q_OBJECT
    test::TempDir dir_;
    std::string P(const std::string& name) const { return dir_ / name; }
    QString Q(const std::string& name) const { return QString::fromStdString(dir_ / name); }

private slots:
    void initTestCase() {
        UseEnglishLocale();
        const std::string iso = MinimalIso(300);
        test::WriteFile(P("image.iso"), iso);
        // The same sectors as a raw Mode 1 BIN (2352-byte sectors, data at 16 of each).
        std::string bin;
        for (size_t s = 0; s < 300; ++s) {
            std::string raw(2352, '\0');
            raw.replace(1, 10, std::string(10, '\xFF'));
            raw[15] = 1;
            raw.replace(16, 2048, iso.substr(s * 2048, 2048));
            bin += raw;
        }
        test::WriteFile(P("image.bin"), bin);
    }
    void cleanup() {
        BurnWorkerHook = nullptr;
        LoadLanguageResource(160);
        UseOnlyDrive(nullptr);
    }

    // What the dialog shows for the disc in the drive, and which commands it allows.
    void discStates_data() {
        QTest::addColumn<EmulatedMedium>("kind");
        QTest::addColumn<QString>("content");   // the medium file's bytes: "" blank, "data" written
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("red");
        QTest::addColumn<bool>("erase");
        QTest::addColumn<bool>("burn");   // with an image and a speed chosen
        QTest::newRow("no disc") << EmulatedMedium::None << "" << 160 << "No CD-R/RW disc in" << true << false << false;
        QTest::newRow("blank CD-R") << EmulatedMedium::CdR << "" << 160 << "CD-R disc in" << false << false << true;
        QTest::newRow("blank CD-R, German") << EmulatedMedium::CdR << "" << 175 << "CD-R im Laufwerk" << false << false << true;
        QTest::newRow("blank CD-RW") << EmulatedMedium::CdRw << "" << 160 << "CD-RW disc in" << false << true << true;
        QTest::newRow("written CD-R") << EmulatedMedium::CdR << "data" << 160 << "The disc is not blank" << true << false << false;
        QTest::newRow("written CD-RW") << EmulatedMedium::CdRw << "data" << 160 << "CD-RW disc in, but not blank" << true << true
                                       << false;
        QTest::newRow("written DVD+RW") << EmulatedMedium::DvdPlusRw << "data" << 160 << "DVD+RW disc in" << false << true << true;
    }
    void discStates() {
        QFETCH(EmulatedMedium, kind);
        QFETCH(QString, content);
        QFETCH(int, language);
        QFETCH(QString, label);
        QFETCH(bool, red);
        QFETCH(bool, erase);
        QFETCH(bool, burn);
        QVERIFY(LoadLanguageResource(language));
        const std::string medium = P("state.img");
        test::WriteFile(medium, content.isEmpty() ? std::string() : MinimalIso(50));
        QFile::remove(Q("state.img.disc"));
        auto drive = LoadedDrive(kind, medium);
        QVERIFY(drive != nullptr);
        UseOnlyDrive(drive);
        TISOBurnCDForm form(nullptr);
        QCOMPARE(form.DriverComboBox->count(), 1);
        // No image and no speed chosen yet: Burn waits for both.
        QVERIFY(!form.BurnBitBtn->isEnabled());
        PrepareBurn(form, Q("image.iso"));
        QCOMPARE(form.discLabel->text(), label);
        QCOMPARE(Red(form.discLabel), red);
        QCOMPARE(form.EraseBitBtn->isEnabled(), erase);
        QCOMPARE(form.BurnBitBtn->isEnabled(), burn);
    }

    // The write speeds the drive offers, and no speed chosen until the user picks one.
    void speedList() {
        test::WriteFile(P("speed.img"), "");
        EmulatedDriveModel model;
        model.writeSpeeds.clear();   // no descriptors: 2X .. maximum in steps of 2
        model.maxWriteSpeed = 7056;
        auto drive = std::make_shared<EmulatedDrive>(model);
        std::string error;
        QVERIFY(drive->LoadMedium(EmulatedMedium::CdR, P("speed.img"), error));
        UseOnlyDrive(drive);
        TISOBurnCDForm form(nullptr);
        QCOMPARE(form.SpeedComboBox->count(), 20);
        QCOMPARE(form.SpeedComboBox->itemText(0), QStringLiteral("2X"));
        QCOMPARE(form.SpeedComboBox->itemText(19), QStringLiteral("40X"));
        QCOMPARE(form.SpeedComboBox->itemData(19).toInt(), 40 * 176);
        QCOMPARE(form.SpeedComboBox->currentIndex(), -1);
        form.ISONameEdit->setText(Q("image.iso"));
        QVERIFY(!form.BurnBitBtn->isEnabled());
        form.SpeedComboBox->setCurrentIndex(3);
        QVERIFY(form.BurnBitBtn->isEnabled());
        QCOMPARE(form.SpeedComboBox->currentIndex(), 3);   // the refresh keeps the choice
    }

    // Burning writes the image; read back, the disc holds the image's bytes.
    void burnAndReadBack_data() {
        QTest::addColumn<EmulatedMedium>("kind");
        QTest::addColumn<QString>("image");
        QTest::addColumn<bool>("systemArea");   // the container gives sectors 0-15 as they are
        QTest::newRow("CD-R") << EmulatedMedium::CdR << "image.iso" << true;
        QTest::newRow("CD-RW") << EmulatedMedium::CdRw << "image.iso" << true;
        QTest::newRow("DVD+RW") << EmulatedMedium::DvdPlusRw << "image.iso" << true;
        // The BIN container reads the system area as zeros; every other sector is the image's.
        QTest::newRow("CD-R from a raw BIN image") << EmulatedMedium::CdR << "image.bin" << false;
    }
    void burnAndReadBack() {
        QFETCH(EmulatedMedium, kind);
        QFETCH(QString, image);
        QFETCH(bool, systemArea);
        const std::string medium = P("burn.img");
        QFile::remove(Q("burn.img.disc"));
        test::WriteFile(medium, "");
        auto drive = LoadedDrive(kind, medium);
        QVERIFY(drive != nullptr);
        UseOnlyDrive(drive);
        QStringList steps;
        BurnWorkerHook = [&steps](TISOBurnCDForm&, JobThread& thread) {
            QObject::connect(&thread, &JobThread::Progress, [&steps](quint64, quint64, const QString& what) { steps << what; });
        };
        BoxCatcher boxes;
        TISOBurnCDForm form(nullptr);
        form.show();
        PrepareBurn(form, Q(image.toStdString()));
        QVERIFY(form.BurnBitBtn->isEnabled());
        form.BurnBitBtn->click();
        QVERIFY(!form.Idle());
        QCOMPARE(form.CloseBitBtn->text(), QStringLiteral("&Cancel"));
        QTRY_VERIFY_WITH_TIMEOUT(form.Idle(), 60000);
        QCOMPARE(form.windowTitle(), QStringLiteral("Burn CD! (Success)"));
        QCOMPARE(boxes.boxes.size(), size_t(0));
        QCOMPARE(form.CloseBitBtn->text(), QStringLiteral("&Close"));
        QVERIFY(steps.contains(QStringLiteral("300 / 300")));
        QCOMPARE(steps.last(), QStringLiteral("Close Session ..."));
        QVERIFY(drive->TrayOpen());   // ejected after the burn
        QCOMPARE(form.discLabel->text(), QStringLiteral("No CD-R/RW disc in"));
        const std::string back = ReadBack(drive, kind, medium, P("back.iso"));
        QCOMPARE(back.size(), size_t(300 * 2048));
        std::string expected = test::ReadFile(P("image.iso"));
        if (!systemArea) expected.replace(0, 16 * 2048, std::string(16 * 2048, '\0'));
        QVERIFY(back == expected);
    }

    // Erase blanks a written CD-RW; the dialog then offers Burn again.
    void eraseBlanksACdRw() {
        const std::string medium = P("rw.img");
        QFile::remove(Q("rw.img.disc"));
        test::WriteFile(medium, MinimalIso(50));
        auto drive = LoadedDrive(EmulatedMedium::CdRw, medium);
        QVERIFY(drive != nullptr);
        UseOnlyDrive(drive);
        BoxCatcher boxes;
        TISOBurnCDForm form(nullptr);
        form.show();
        PrepareBurn(form, Q("image.iso"));
        QCOMPARE(form.discLabel->text(), QStringLiteral("CD-RW disc in, but not blank"));
        QVERIFY(form.EraseBitBtn->isEnabled());
        QVERIFY(drive->DiscStatus() != 0);
        form.EraseBitBtn->click();
        QCOMPARE(form.StatusLabel->text(), QStringLiteral("Erasing now ..."));
        QTRY_VERIFY_WITH_TIMEOUT(form.Idle(), 60000);
        QCOMPARE(boxes.boxes.size(), size_t(0));
        QCOMPARE(int(drive->DiscStatus()), 0);
        QCOMPARE(drive->CountCommands(0xA1), size_t(1));
        QCOMPARE(form.discLabel->text(), QStringLiteral("CD-RW disc in"));
        QVERIFY(form.BurnBitBtn->isEnabled());
        QVERIFY(form.CloseBitBtn->isEnabled());
    }

    // Every failure: caption "Burn CD! (Failure)" and one "ERROR" box with its text.
    void failuresReachTheirTexts_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("written");   // whether any block reached the disc
        QTest::newRow("write fails mid-burn") << "write" << "ISO action is Failed" << true;
        QTest::newRow("disc taken out") << "eject" << "ISO action is Failed" << false;
        QTest::newRow("image missing") << "missing" << "Can't find the file or file isn't CD image file!" << false;
        QTest::newRow("image larger than the disc")
            << "small" << "No enough disk space!\nThe image has 300 sectors (0.6 MB); the disc takes 200 sectors (0.4 MB)."
            << false;
    }
    void failuresReachTheirTexts() {
        QFETCH(QString, fault);
        QFETCH(QString, text);
        QFETCH(bool, written);
        const std::string medium = P("fail.img");
        QFile::remove(Q("fail.img.disc"));
        test::WriteFile(medium, "");
        auto drive = LoadedDrive(EmulatedMedium::CdR, medium);
        QVERIFY(drive != nullptr);
        if (fault == QLatin1String("small")) drive->SetCapacity(200);
        if (fault == QLatin1String("write")) drive->FailCommand(0x2A, 3);
        UseOnlyDrive(drive);
        BoxCatcher boxes;
        TISOBurnCDForm form(nullptr);
        form.show();
        PrepareBurn(form, fault == QLatin1String("missing") ? Q("no-such.iso") : Q("image.iso"));
        QVERIFY(form.BurnBitBtn->isEnabled());
        if (fault == QLatin1String("eject")) drive->RemoveMedium();
        drive->ClearLog();
        form.BurnBitBtn->click();
        QTRY_VERIFY_WITH_TIMEOUT(form.Idle(), 60000);
        QCOMPARE(form.windowTitle(), QStringLiteral("Burn CD! (Failure)"));
        QCOMPARE(boxes.boxes.size(), size_t(1));
        QCOMPARE(boxes.boxes[0].title, QStringLiteral("ERROR"));
        QCOMPARE(boxes.boxes[0].text, text);
        QCOMPARE(drive->CountCommands(0x2A) > 0, written);
        QCOMPARE(drive->CountCommands(0x5B), size_t(0));   // no session closed
        if (!written) QCOMPARE(drive->CountCommands(0x55), size_t(0));   // not even the write parameters
    }

    // The size message in the language of the program.
    void imageTooLargeInGerman() {
        QVERIFY(LoadLanguageResource(175));
        test::WriteFile(P("de.img"), "");
        QFile::remove(Q("de.img.disc"));
        auto drive = LoadedDrive(EmulatedMedium::CdR, P("de.img"));
        QVERIFY(drive != nullptr);
        drive->SetCapacity(200);
        UseOnlyDrive(drive);
        BoxCatcher boxes;
        TISOBurnCDForm form(nullptr);
        form.show();
        PrepareBurn(form, Q("image.iso"));
        form.BurnBitBtn->click();
        QTRY_VERIFY_WITH_TIMEOUT(form.Idle(), 60000);
        QCOMPARE(form.windowTitle(), QStringLiteral("CD brennen (fehlgeschlagen)"));
        QCOMPARE(boxes.boxes.size(), size_t(1));
        QVERIFY2(boxes.boxes[0].text.endsWith(QStringLiteral("Das Abbild hat 300 Sektoren (0.6 MB); die Disc fasst 200 Sektoren (0.4 MB).")),
                 qPrintable(boxes.boxes[0].text));
    }

    // Cancel stops the burn between chunks: no session is closed, no message, "(Cancel)"; the
    // dialog cannot be closed while the burn runs.
    void cancelDuringTheBurn() {
        const std::string medium = P("cancel.img");
        QFile::remove(Q("cancel.img.disc"));
        test::WriteFile(medium, "");
        auto inner = LoadedDrive(EmulatedMedium::CdR, medium);
        QVERIFY(inner != nullptr);
        auto gated = std::make_shared<GatedDrive>(inner, 0x2A, 64);
        UseOnlyDrive(gated);
        BoxCatcher boxes;
        TISOBurnCDForm form(nullptr);
        form.show();
        PrepareBurn(form, Q("image.iso"));
        form.BurnBitBtn->click();
        QTRY_VERIFY_WITH_TIMEOUT(gated->Reached(), 30000);
        form.close();
        QVERIFY(form.isVisible());
        QTest::keyClick(&form, Qt::Key_Escape);
        QVERIFY(form.isVisible());
        QCOMPARE(form.CloseBitBtn->text(), QStringLiteral("&Cancel"));
        form.CloseBitBtn->click();
        QVERIFY(!form.CloseBitBtn->isEnabled());
        QVERIFY(form.isVisible());
        gated->Open();
        QTRY_VERIFY_WITH_TIMEOUT(form.Idle(), 60000);
        QCOMPARE(form.windowTitle(), QStringLiteral("Burn CD! (Cancel)"));
        QCOMPARE(boxes.boxes.size(), size_t(0));
        QCOMPARE(inner->CountCommands(0x5B), size_t(0));
        QVERIFY(inner->TrayOpen());
        QVERIFY(form.CloseBitBtn->isEnabled());
        QCOMPARE(form.CloseBitBtn->text(), QStringLiteral("&Close"));
        form.CloseBitBtn->click();
        QVERIFY(!form.isVisible());
    }

    // No drive that writes: the dialog says so once it is shown.
    void noWriterFound() {
        test::WriteFile(P("rom.iso"), MinimalIso(40));
        EmulatedDriveModel reader;
        reader.writeCdr = reader.writeCdrw = reader.dvd = false;
        reader.writeSpeeds.clear();
        auto drive = std::make_shared<EmulatedDrive>(reader);
        std::string error;
        QVERIFY(drive->LoadMedium(EmulatedMedium::CdRom, P("rom.iso"), error));
        UseOnlyDrive(drive);
        BoxCatcher boxes;
        TISOBurnCDForm form(nullptr);
        QCOMPARE(form.DriverComboBox->count(), 0);
        form.show();
        QTRY_COMPARE(boxes.boxes.size(), size_t(1));
        QCOMPARE(boxes.boxes[0].title, QStringLiteral("Information"));
        QCOMPARE(boxes.boxes[0].text, QStringLiteral("Not found CD-R/RW Driver!"));
        QVERIFY(!form.BurnBitBtn->isEnabled());
        QVERIFY(!form.EraseBitBtn->isEnabled());
    }

    // The menu entry and the tool button open the dialog; /cdburner shows only the dialog and
    // asks the program to end when it closes.
    void openedFromTheMainWindowAndTheCommandLine() {
        test::WriteFile(P("open.img"), "");
        UseOnlyDrive(LoadedDrive(EmulatedMedium::CdR, P("open.img")));
        TISOMakerForm main;
        for (const char* name : {"BurnCDwithISO1", "ToolButton33"}) {
            bool opened = false;
            WhenModal([&opened](QWidget* w) {
                opened = qobject_cast<TISOBurnCDForm*>(w) != nullptr;
                w->close();
            });
            if (auto* action = main.findChild<QAction*>(QString::fromLatin1(name))) {
                action->trigger();
            } else {
                auto* button = main.findChild<QAbstractButton*>(QString::fromLatin1(name));
                QVERIFY(button != nullptr);
                QVERIFY(button->isEnabled());
                button->click();
            }
            QVERIFY2(opened, name);
        }
        QVERIFY(TISOMakerForm::IsCdBurnerSwitch({QStringLiteral("/CDBurner")}));
        QVERIFY(!TISOMakerForm::IsCdBurnerSwitch({QStringLiteral("/cdburner.iso")}));
        TISOMakerForm started;
        bool dialogOnly = false;
        WhenModal([&](QWidget* w) {
            dialogOnly = qobject_cast<TISOBurnCDForm*>(w) != nullptr && !started.isVisible();
            w->close();
        });
        QVERIFY(!started.HandleCommandLine({QStringLiteral("/cdburner")}));
        QVERIFY(dialogOnly);
    }
};

int main(int argc, char** argv) {
    PrepareEnvironment();
    QApplication app(argc, argv);
    BurnCdTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "burn_cd_qtest.moc"
