// The boot commands of the main window and the boot options dialog: the media type from the
// file size, the expert settings (show/hide, validation of the load segment and sector count),
// the sources, refusals that keep the dialog open with its inputs, the multi-boot source, the
// boot indicator and the boot-save command after every change, and the floppy page's refusal.
#include "app/boot/boot_option_form.h"
#include "app/main_window.h"
#include "app/models/iso_tree_model.h"
#include "app/ui_text.h"
#include "boot/multiboot.h"
#include "engine/iso_control.h"
#include "support/app_test_support.h"
#include "support/test_util.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace quarn;
using namespace quarn::apptest;

// Drives the boot options dialog and the main window's boot commands with real files. Each test
// builds its own TISOMakerForm and answers message boxes and file dialogs through timers, because
// those run nested modal loops.
class BootOptionTest : public QObject {
    Q_OBJECT
    quarn::test::TempDir dir_;

    // Uses the size as the pattern seed, so files of different sizes differ in content as well.
    QString File(const std::string& name, uint64_t size) {
        quarn::test::WritePatternFile(dir_ / name, size, uint32_t(size));
        return QString::fromStdString(dir_ / name);
    }

    // Clicks `button`; a message box that opens meanwhile is answered with OK and its text
    // returned (empty when none opened).
    static QString ClickAnswering(QAbstractButton* button) {
        // Other modal windows (the progress window of a floppy copy) are left alone.
        SeenBox seen;
        // Polls every 10 ms: the click blocks in the box's own event loop, and only a timer
        // running inside that loop can see and close the box.
        QTimer watch;
        watch.setInterval(10);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible()) return;
            // Stops at the first box, so a second box would stay open and block the click.
            watch.stop();
            seen = {box->windowTitle(), box->text(), true};
            box->button(QMessageBox::Ok)->click();
        });
        watch.start();
        button->click();
        // Lets the events the click queued be handled before the result is read.
        QApplication::processEvents();
        return seen.seen ? seen.text : QString();
    }
    static QString ClickOk(TISOBootOptionForm& form) { return ClickAnswering(form.OkBtn); }

    // The tool button and the menu action must agree; a missing widget or a mismatch is reported
    // as a failure through the returned value.
    static bool BootSaveEnabled(TISOMakerForm& w) {
        auto* button = w.findChild<QToolButton*>(QStringLiteral("BootSaveToolButton"));
        auto* action = w.findChild<QAction*>(QStringLiteral("SaveBootImage1"));
        if (button == nullptr || action == nullptr || button->isEnabled() != action->isEnabled()) {
            qWarning("boot-save button and command disagree");
            return !action->isEnabled();  // makes the caller's comparison fail
        }
        return action->isEnabled();
    }

private slots:
    void initTestCase() { UseEnglishLocale(); }

    void mediaTypeFromSize_data() {
        QTest::addColumn<quint64>("size");
        QTest::addColumn<uint>("media");
        QTest::addColumn<uint>("count");
        QTest::newRow("1.44 MB floppy") << quint64(1474560) << 2u << 1u;
        QTest::newRow("1.2 MB floppy") << quint64(1228800) << 1u << 1u;
        QTest::newRow("2.88 MB floppy") << quint64(2949120) << 3u << 1u;
        // Expected sector counts are in 512-byte units rounded up: 2048 bytes give 4, and 2049
        // bytes give 5. Sizes other than the three floppy sizes expect media 0.
        QTest::newRow("one CD sector") << quint64(2048) << 0u << 4u;
        QTest::newRow("one byte more") << quint64(2049) << 0u << 5u;
    }
    void mediaTypeFromSize() {
        QFETCH(quint64, size);
        QFETCH(uint, media);
        QFETCH(uint, count);
        TISOMakerForm w;
        TISOBootOptionForm form(&w);
        // The dialog opens on the file source, with OK disabled until a path is entered.
        QVERIFY(form.FromFileBtn->isChecked());
        QVERIFY(!form.OkBtn->isEnabled());
        form.ImageFileEdit->setText(File("auto.img", size));
        QVERIFY(form.OkBtn->isEnabled());
        // An empty string means that no message box opened.
        QCOMPARE(ClickOk(form), QString());
        QCOMPARE(form.result(), int(QDialog::Accepted));
        QuarnISOControl* image = w.Image();
        QCOMPARE(image->bootMediaType, media);
        QCOMPARE(image->bootLoadSegment, 0u);
        QCOMPARE(image->bootSectorCount, count);
        QCOMPARE(image->bootFileSize, uint32_t(size));
    }

    void expertValidation_data() {
        QTest::addColumn<QString>("segment");
        QTest::addColumn<QString>("count");
        QTest::addColumn<int>("refusal");  // 0 accepted, else the text number
        QTest::addColumn<uint>("segmentValue");
        QTest::newRow("07C0") << "07C0" << "4" << 0 << 0x7C0u;
        QTest::newRow("7c0 lower case") << "7c0" << "4" << 0 << 0x7C0u;
        // One to four hexadecimal digits are accepted, in either case.
        QTest::newRow("one digit") << "0" << "1" << 0 << 0u;
        QTest::newRow("not hexadecimal") << "7C00G" << "4" << 51 << 0u;
        QTest::newRow("five digits") << "12345" << "4" << 51 << 0u;
        QTest::newRow("empty segment") << "" << "4" << 51 << 0u;
        QTest::newRow("blank inside") << "7 C0" << "4" << 51 << 0u;
        // The sector count must be a decimal number from 1 to 128; the rows test both ends and
        // several malformed forms.
        QTest::newRow("count 0") << "7C0" << "0" << 52 << 0u;
        QTest::newRow("count 129") << "7C0" << "129" << 52 << 0u;
        QTest::newRow("count 128") << "7C0" << "128" << 0 << 0x7C0u;
        QTest::newRow("count empty") << "7C0" << "" << 52 << 0u;
        QTest::newRow("count not decimal") << "7C0" << "1a" << 52 << 0u;
        QTest::newRow("count negative") << "7C0" << "-1" << 52 << 0u;
    }
    void expertValidation() {
        QFETCH(QString, segment);
        QFETCH(QString, count);
        QFETCH(int, refusal);
        QFETCH(uint, segmentValue);
        TISOMakerForm w;
        TISOBootOptionForm form(&w);
        form.ImageFileEdit->setText(File("expert.img", 4096));
        QTest::mouseClick(form.ExpertCheckBox, Qt::LeftButton);
        QVERIFY(form.ExpertCheckBox->isChecked());
        // Index 0 is chosen so that each accepted row can also check media type 0.
        form.EnumComboBox->setCurrentIndex(0);
        form.LSEdit->setText(segment);
        form.SectorCountEdit->setText(count);
        const QString text = ClickOk(form);
        if (refusal == 0) {
            QCOMPARE(text, QString());
            QCOMPARE(form.result(), int(QDialog::Accepted));
            QCOMPARE(w.Image()->bootLoadSegment, segmentValue);
            QCOMPARE(w.Image()->bootSectorCount, count.toUInt());
            QCOMPARE(w.Image()->bootMediaType, 0u);
            return;
        }
        QCOMPARE(text, refusal == 51 ? QStringLiteral("Please enter the load segment as a 4 digit (0-9,A-F) hex number.")
                                     : QStringLiteral("Please enter the sect count as an integer between 1 and 128."));
        QVERIFY(form.result() != int(QDialog::Accepted));
        // A refusal leaves the image without a boot entry and keeps both edits exactly as typed.
        QVERIFY(!w.Image()->HasBootImage());
        QCOMPARE(form.LSEdit->text(), segment);
        QCOMPARE(form.SectorCountEdit->text(), count);
    }

    // Hard disk emulation can be chosen by hand; the image takes media type 4.
    void hardDiskEmulationByHand() {
        TISOMakerForm w;
        TISOBootOptionForm form(&w);
        form.ImageFileEdit->setText(File("hd.img", 10 * 512));
        QTest::mouseClick(form.ExpertCheckBox, Qt::LeftButton);
        // Only the media choice and the count are changed, so the load segment keeps its preset
        // 7C0.
        form.EnumComboBox->setCurrentIndex(4);
        form.SectorCountEdit->setText(QStringLiteral("1"));
        QCOMPARE(ClickOk(form), QString());
        QCOMPARE(w.Image()->bootMediaType, 4u);
        QCOMPARE(w.Image()->bootLoadSegment, 0x7C0u);
    }

    void expertShowAndHide() {
        TISOMakerForm w;
        TISOBootOptionForm form(&w);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QVERIFY(!form.ExpertCheckBox->isChecked());
        QVERIFY(!form.ExpertGroupBox->isVisible());
        QVERIFY(!form.LSEdit->isEnabled());
        // Preset values before any expert change: media index 2, segment 7C0, count 1.
        QCOMPARE(form.EnumComboBox->currentIndex(), 2);
        QCOMPARE(form.LSEdit->text(), QStringLiteral("7C0"));
        QCOMPARE(form.SectorCountEdit->text(), QStringLiteral("1"));
        // Height and OK position are taken before the group opens, so growth and the exact return
        // can be checked.
        const int small = form.height();
        const int okTop = form.OkBtn->mapTo(&form, QPoint(0, 0)).y();
        QTest::mouseClick(form.ExpertCheckBox, Qt::LeftButton);
        QApplication::processEvents();
        QVERIFY(form.ExpertGroupBox->isVisible());
        QVERIFY(form.EnumComboBox->isEnabled() && form.LSEdit->isEnabled() && form.SectorCountEdit->isEnabled());
        QVERIFY2(form.height() > small, "the dialog grows by the expert settings");
        QVERIFY(form.OkBtn->mapTo(&form, QPoint(0, 0)).y() > okTop);
        QTest::mouseClick(form.ExpertCheckBox, Qt::LeftButton);
        QApplication::processEvents();
        QVERIFY(!form.ExpertGroupBox->isVisible());
        QCOMPARE(form.height(), small);
    }

    // The multi-boot source: the expert settings are unchecked, disabled and hidden; the edits
    // follow their source; OK follows the chosen source's edit.
    void sourcesAndOkState() {
        TISOMakerForm w;
        TISOBootOptionForm form(&w);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // Expert is checked first, so the switch to the multi-boot source can be seen to uncheck
        // it.
        QTest::mouseClick(form.ExpertCheckBox, Qt::LeftButton);
        form.ImageFileEdit->setText(QStringLiteral("/some/file.img"));
        QVERIFY(form.OkBtn->isEnabled());
        form.FromMBIFileBtn->click();
        QVERIFY(!form.ExpertCheckBox->isChecked());
        QVERIFY(!form.ExpertCheckBox->isEnabled());
        QVERIFY(!form.ExpertGroupBox->isVisible());
        QVERIFY(!form.ImageFileEdit->isEnabled() && !form.ImageFileBrwBtn->isEnabled());
        QVERIFY(form.MBIFileEdit->isEnabled() && form.MBIFileBrwBtn->isEnabled());
        // OK now follows the multi-boot edit, which is empty, even though the file edit still has
        // text.
        QVERIFY(!form.OkBtn->isEnabled());
        form.MBIFileEdit->setText(QStringLiteral("/some/menu.mbi"));
        QVERIFY(form.OkBtn->isEnabled());
        form.FromFileBtn->click();
        QVERIFY(form.ExpertCheckBox->isEnabled());
        // Going back to the file source enables Expert again but does not check it.
        QVERIFY(!form.ExpertCheckBox->isChecked());
        QVERIFY(form.OkBtn->isEnabled());
        form.ImageFileEdit->clear();
        QVERIFY(!form.OkBtn->isEnabled());
    }

    // The floppy source: the disk (here an image file in the drive's place) is copied into the
    // work folder through the progress window and becomes a 1.44 MB emulation; a disk of no
    // floppy size is refused with its status and the dialog stays open.
    void floppySource() {
        const std::string disk = dir_ / "disk.img";
        quarn::test::WritePatternFile(disk, 1474560, 77);
        // The environment variable points the floppy source at an image file instead of a drive.
        qputenv("QUARN_FLOPPY_DEVICE", QByteArray::fromStdString(disk));
        TISOMakerForm w;
        {
            TISOBootOptionForm form(&w);
            form.FromFloppyBtn->click();
            QVERIFY(form.OkBtn->isEnabled());
            QVERIFY(!form.ImageFileEdit->isEnabled());
            QCOMPARE(form.EnumComboBox->currentIndex(), 2);
            QCOMPARE(ClickOk(form), QString());
            QCOMPARE(form.result(), int(QDialog::Accepted));
            // Expected place of the disk copy: tmpboot.img in the window's work folder.
            const std::string copy = (w.WorkDirectory() + QStringLiteral("/tmpboot.img")).toStdString();
            QCOMPARE(w.Image()->bootFilePath, copy);
            QCOMPARE(w.Image()->bootMediaType, 2u);
            QVERIFY(quarn::test::ReadFile(copy) == quarn::test::ReadFile(disk));
        }
        // Removing the first boot image lets the later HasBootImage check show that the refused
        // disk added nothing.
        QCOMPARE(w.Image()->RemoveBootImage(), kOk);
        // 1000 bytes matches no floppy size, so status text 27 is expected.
        quarn::test::WritePatternFile(dir_ / "odd.img", 1000, 3);
        qputenv("QUARN_FLOPPY_DEVICE", QByteArray::fromStdString(dir_ / "odd.img"));
        {
            TISOBootOptionForm form(&w);
            form.FromFloppyBtn->click();
            QCOMPARE(ClickOk(form), UiStatusText(27));
            QVERIFY(form.result() != int(QDialog::Accepted));
            QVERIFY(form.FromFloppyBtn->isChecked());
            QVERIFY(!w.Image()->HasBootImage());
        }
        // Unset so that later tests use the default drive.
        qunsetenv("QUARN_FLOPPY_DEVICE");
    }

    // Refusals keep the dialog open with its inputs and leave the image as it was.
    void refusalsKeepTheDialog() {
        TISOMakerForm w;
        {
            // The file went away between choosing it and OK.
            TISOBootOptionForm form(&w);
            const QString path = File("vanishing.img", 1474560);
            form.ImageFileEdit->setText(path);
            // The file is deleted after its path is entered, so only the check on OK can find it
            // missing.
            QVERIFY(QFile::remove(path));
            QCOMPARE(ClickOk(form), QStringLiteral("Can't open bootable image file."));
            QVERIFY(form.result() != int(QDialog::Accepted));
            QCOMPARE(form.ImageFileEdit->text(), path);
            QVERIFY(!w.Image()->HasBootImage());
        }
        {
            // A folder is no boot image: the engine's refusal is shown.
            TISOBootOptionForm form(&w);
            // A folder path passes the edit's check and reaches the engine, which gives the
            // kCannotLoadFile status.
            form.ImageFileEdit->setText(QString::fromStdString(dir_.path()));
            const QString text = ClickOk(form);
            QVERIFY(!text.isEmpty());
            QCOMPARE(text, UiStatusText(kCannotLoadFile));
            QVERIFY(form.result() != int(QDialog::Accepted));
            QVERIFY(!w.Image()->HasBootImage());
        }
    }

    void multiBootSource() {
        TISOMakerForm w;
        QuarnMultiBootImage menu;
        // Builds a menu with one image item and one reboot item, saves it with SaveMbi, and loads
        // it through the dialog's multi-boot source.
        menu.NewMenu();
        QUARN_BOOT_ITEM image;
        image.hotKey = 'A';
        image.description = "Floppy";
        image.source = 1;
        image.imagePath = File("menu-floppy.img", 1474560).toStdString();
        // The image item is made the default, using the index AddItem returns.
        menu.defaultItem = menu.AddItem(image);
        QUARN_BOOT_ITEM reboot;
        reboot.kind = kBootItemReboot;
        reboot.hotKey = 'R';
        reboot.description = "Reboot";
        menu.AddItem(reboot);
        QCOMPARE(menu.SaveMbi(dir_ / "menu.mbi"), kOk);

        TISOBootOptionForm form(&w);
        form.FromMBIFileBtn->click();
        form.MBIFileEdit->setText(QString::fromStdString(dir_ / "menu.mbi"));
        QCOMPARE(ClickOk(form), QString());
        QCOMPARE(form.result(), int(QDialog::Accepted));
        QuarnISONodeTree* root = w.Image()->root.get();
        QVERIFY(root->FindChild("mboot.mbt") != nullptr);
        QVERIFY(root->FindChild("mboot.bin") != nullptr);
        auto* folder = root->FindChild("mboot");
        QVERIFY(folder != nullptr && folder->IsFolder());
        QVERIFY(static_cast<QuarnISONodeTree*>(folder)->FindChild("0.bin") != nullptr);
        QVERIFY(w.Image()->HasBootImage());
        QCOMPARE(w.Image()->bootMediaType, 0u);
        // No emulation with 4 sectors, the same values a 2048-byte file gets in mediaTypeFromSize.
        QCOMPARE(w.Image()->bootSectorCount, 4u);
        // The browser shows the new folder.
        QVERIFY(TreeTexts(w.TreeModel()).contains(QStringLiteral("  mboot")));
        QVERIFY(BootSaveEnabled(w));
    }

    // A damaged multi-boot file: the status text; the image stays as it was.
    void damagedMultiBootFile_data() {
        QTest::addColumn<QByteArray>("bytes");
        // A 60-byte header that begins with the 25-byte signature text and is otherwise zero.
        QByteArray header(60, '\0');
        header.replace(0, 25, "QuarnISO Mulit-Boot Image");
        QByteArray newer = header;
        newer[32] = char(0x60);
        newer[33] = char(0x01);
        newer[34] = char(0x04);
        // Differs from the newer row at byte 32, and also at bytes 44–45.
        QByteArray outside = header;
        outside[32] = char(0x5F);
        outside[33] = char(0x01);
        outside[34] = char(0x04);
        outside[44] = char(0xF0);  // items far past the end
        outside[45] = char(0xFF);
        // 20 bytes, too short even for the signature.
        QTest::newRow("truncated header") << header.left(20);
        QTest::newRow("not a menu file") << QByteArray(200, 'x');
        QTest::newRow("newer version") << newer;
        QTest::newRow("section outside the file") << outside;
    }
    void damagedMultiBootFile() {
        QFETCH(QByteArray, bytes);
        TISOMakerForm w;
        quarn::test::WriteFile(dir_ / "bad.mbi", bytes.toStdString());
        TISOBootOptionForm form(&w);
        form.FromMBIFileBtn->click();
        form.MBIFileEdit->setText(QString::fromStdString(dir_ / "bad.mbi"));
        const QString text = ClickOk(form);
        QVERIFY(!text.isEmpty());
        QCOMPARE(text, UiStatusText(kMbiBadFile));
        // The root gains no children, so nothing of the bad file reached the tree.
        QVERIFY(w.Image()->root->children.empty());
        QVERIFY(!w.Image()->HasBootImage());
    }

    // The commands: load through the dialog, save as ".bif", clear; the indicator and the
    // boot-save command after every change and after a new image.
    void commandsAndIndicator() {
        TISOMakerForm w;
        auto* indicator = w.findChild<QLabel*>(QStringLiteral("BootImager"));
        QVERIFY(indicator != nullptr);
        QCOMPARE(indicator->toolTip(), QStringLiteral("Not bootable"));
        QVERIFY(!BootSaveEnabled(w));
        const QString floppy = File("cmd.img", 1474560);
        // Fills in the dialog when it opens; any other modal window is closed, so the command
        // cannot hang.
        WhenModal([floppy](QWidget* modal) {
            auto* form = qobject_cast<TISOBootOptionForm*>(modal);
            if (form == nullptr) {
                modal->close();
                return;
            }
            form->ImageFileEdit->setText(floppy);
            form->OkBtn->click();
        });
        w.findChild<QAction*>(QStringLiteral("LoadBootImage1"))->trigger();
        QCOMPARE(indicator->toolTip(), QStringLiteral("Bootable"));
        QVERIFY(BootSaveEnabled(w));

        const QString bif = QString::fromStdString(dir_ / "saved.bif");
        ChooseInNextFileDialog({bif});
        w.findChild<QAction*>(QStringLiteral("SaveBootImage1"))->trigger();
        QCOMPARE(quarn::test::ReadFile(bif.toStdString()), quarn::test::ReadFile(floppy.toStdString()));

        w.findChild<QAction*>(QStringLiteral("ClearBootImage1"))->trigger();
        QVERIFY(!w.Image()->HasBootImage());
        QCOMPARE(indicator->toolTip(), QStringLiteral("Not bootable"));
        QVERIFY(!BootSaveEnabled(w));

        // A new image after a bootable one: the indicator follows the new image.
        QCOMPARE(w.Image()->SetBootImage(floppy.toStdString(), 2, 0, 1), kOk);
        w.SetBootIndicator(true);
        QVERIFY(BootSaveEnabled(w));
        // New2Click then finds an unmodified image.
        w.Image()->SetModified(false);
        w.New2Click();
        QVERIFY(!BootSaveEnabled(w));
    }

    // While the floppy image page is shown, load, clear and the multi-boot editor refuse.
    void floppyPageRefuses() {
        TISOMakerForm w;
        auto* pages = w.findChild<QStackedWidget*>(QStringLiteral("PageControl1"));
        QVERIFY(pages != nullptr);
        // Shows the floppy image page, on which the three commands below must each show the same
        // ERROR box.
        pages->setCurrentWidget(w.findChild<QWidget*>(QStringLiteral("DITabSheet")));
        for (const char* command : {"LoadBootImage1", "ClearBootImage1", "MultiBootItem"}) {
            SeenBox seen;
            // Arms a fresh answer for each command, since each trigger opens its own box.
            AnswerNextBox(QMessageBox::Ok, &seen);
            w.findChild<QAction*>(QString::fromLatin1(command))->trigger();
            QVERIFY2(seen.seen, command);
            QCOMPARE(seen.title, QStringLiteral("ERROR"));
            QCOMPARE(seen.text, QStringLiteral("Doesn't support the current opened image file!"));
        }
    }
};

int main(int argc, char** argv) {
    // Prepares the environment before QApplication is created.
    apptest::PrepareEnvironment();
    QApplication app(argc, argv);
    BootOptionTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "boot_option_qtest.moc"
