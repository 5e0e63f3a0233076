// The multi-boot editor and the boot item wizard through their windows: list rows and caption,
// add/edit through the wizard, delete (losing the default), moves at the ends, Preview, Save
// keeping the images of the file it replaces, damaged files, Apply; the wizard's pages,
// history, refusals (texts 83-85, Finish's two), drive numbers and the hot key control.
#include "app/boot/boot_wizard_form.h"
#include "app/boot/multi_boot_form.h"
#include "app/file_browser_form.h"
#include "app/main_window.h"
#include "app/models/iso_tree_model.h"
#include "app/ui_text.h"
#include "app/preview_form.h"
#include "boot/multiboot.h"
#include "engine/iso_control.h"
#include "support/app_test_support.h"
#include "support/test_util.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <functional>

using namespace quarn;
using namespace quarn::apptest;

namespace {

// Clicks `button`; a message box opening meanwhile is answered with OK and its text returned.
QString ClickAnswering(QAbstractButton* button) {
    // Other modal windows (the progress window of a floppy copy) are left alone.
    SeenBox seen;
    // A polling timer instead of a single-shot handler: click() may block inside the box's own
    // modal event loop, and the timer keeps firing there every 10 ms until a visible QMessageBox
    // is the active modal widget.
    QTimer watch;
    watch.setInterval(10);
    // The timer stops before the box is answered, so one call answers at most one box. Its title
    // and text are kept in `seen`, which the lambda captures by reference.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) return;
        watch.stop();
        seen = {box->windowTitle(), box->text(), true};
        box->button(QMessageBox::Ok)->click();
    });
    watch.start();
    // For a button that opens a box, click() returns only after the timer has clicked OK. A button
    // that opens nothing returns at once.
    button->click();
    // One pass over pending events after the click. A box that appears only after this pass is not
    // answered here, and the call reports nothing.
    QApplication::processEvents();
    // The tests read an empty result as "no box appeared": either the action went through or the
    // button was disabled.
    return seen.seen ? seen.text : QString();
}

// Runs `fill` on the wizard that `open` shows, then Finish.
void InWizard(const std::function<void(TISOBootWizardForm&)>& fill, const std::function<void()>& open) {
    // Same pattern as the other helpers: the handler given to WhenModal is paired with a local
    // `watch` object that exists only during this call.
    QObject watch;
    WhenModal(
        [fill](QWidget* modal) {
            auto* wizard = qobject_cast<TISOBootWizardForm*>(modal);
            // Any other modal window is reported and closed, so open() does not stay blocked
            // behind it.
            if (wizard == nullptr) {
                qWarning("expected the wizard, found %s", modal->metaObject()->className());
                modal->close();
                return;
            }
            fill(*wizard);
            // Finish is clicked only if `fill` left the wizard open, so a fill that already ended
            // the dialog is not finished a second time.
            if (wizard->isVisible()) wizard->FinishBtn->click();
        },
        &watch);
    // `open` is the click (Add or Modify) that shows the wizard. It returns once the handler has
    // filled the wizard and finished it.
    open();
}

// Returns the three column texts of a list row: the description with its default mark, the hot key
// and the command. A row index past the end gives an empty list.
QStringList Row(const TISOMultiBootForm& editor, int row) {
    QStringList texts;
    const QTreeWidgetItem* line = editor.BootListView->topLevelItem(row);
    if (line != nullptr)
        for (int c = 0; c < 3; ++c) texts << line->text(c);
    return texts;
}

// Reads the descriptions from the editor's menu model in menu order, not from the list view, so a
// test can check the data as well as the rows.
QStringList Descriptions(const TISOMultiBootForm& editor) {
    QStringList out;
    for (const auto& item : editor.Menu().items) out << QString::fromStdString(item->description);
    return out;
}

}  // namespace

class MultiBootTest : public QObject {
    Q_OBJECT
    quarn::test::TempDir dir_;

    // Writes 1474560 bytes (a 1.44 MB floppy) of seeded pattern data. Different seeds give
    // contents that can be told apart after a save.
    std::string Floppy(const std::string& name, uint32_t seed) {
        quarn::test::WritePatternFile(dir_ / name, 1474560, seed);
        return dir_ / name;
    }

    // A menu file: two image items (A default, B) from local files and a reboot item (R).
    QString MenuFile(const std::string& name) {
        // The fixture is built and saved straight through the menu model, without the editor.
        // qFatal stops the whole run if it cannot be written.
        QuarnMultiBootImage menu;
        menu.NewMenu();
        QUARN_BOOT_ITEM one;
        one.hotKey = 'A';
        one.description = "First";
        one.source = 1;
        one.imagePath = Floppy(name + "-1.img", 11);
        // Copying `one` keeps its source of 1 and its kind. Only the key, the description and the
        // image path change.
        QUARN_BOOT_ITEM two = one;
        two.hotKey = 'B';
        two.description = "Second";
        two.imagePath = Floppy(name + "-2.img", 22);
        QUARN_BOOT_ITEM reboot;
        reboot.kind = kBootItemReboot;
        reboot.hotKey = 'R';
        reboot.description = "Reboot";
        // AddItem returns the stored item, and that pointer becomes the default. Rows therefore
        // show "* First".
        menu.defaultItem = menu.AddItem(one);
        menu.AddItem(two);
        menu.AddItem(reboot);
        if (menu.SaveMbi(dir_ / name) != kOk) qFatal("cannot write the menu fixture");
        return QString::fromStdString(dir_ / name);
    }

private slots:
    void initTestCase() { UseEnglishLocale(); }

    void newMenu() {
        TISOMakerForm w;
        TISOMultiBootForm editor(&w);
        QCOMPARE(editor.windowTitle(), QStringLiteral("Multi-Boot Image Editor - new image file"));
        QCOMPARE(editor.BootListView->topLevelItemCount(), 0);
        // The default title text splits into three lines on '\n'.
        QCOMPARE(editor.InfoMemo->toPlainText().split(u'\n').size(), 3);
        QVERIFY(editor.InfoMemo->toPlainText().contains(QStringLiteral(" Multi-boot CD Main Menu")));
        QVERIFY(editor.WaitForCheckBox->isChecked());
        QCOMPARE(editor.TimeoutSpinEdit->value(), 20);
        QVERIFY(!editor.HelpCheckBox->isChecked());
        QVERIFY(!editor.HelpMemo->isEnabled());
        for (QPushButton* b : {editor.DeleteBtn, editor.ModifyBtn, editor.MoveUpBtn, editor.MoveDownBtn, editor.DefaultBtn})
            QVERIFY(!b->isEnabled());
        // With no selection, every button that needs a row is disabled and only Add can be used.
        QVERIFY(editor.AddBitBtn->isEnabled());
    }

    // Rows of every kind of item; drive B is stored as 1 with its command text.
    void rowsOfEveryKind_data() {
        // kind and drive go into the item as they are. An index of 0 points at an image stored in
        // the menu file, and -1 makes the command use imagePath.
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("drive");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("command");
        QTest::newRow("image from the file") << 0 << 0 << 0 << "Boot from image file";
        QTest::newRow("local image") << 0 << 0 << -1 << "Boot from /x/y.img";
        QTest::newRow("A:") << 1 << 0 << -1 << "Boot from A: floppy driver";
        QTest::newRow("B:") << 1 << 1 << -1 << "Boot from B: floppy driver";
        QTest::newRow("1st") << 1 << 0x80 << -1 << "Boot from 1st hard disk";
        QTest::newRow("2nd") << 1 << 0x81 << -1 << "Boot from 2nd hard disk";
        QTest::newRow("3rd") << 1 << 0x82 << -1 << "Boot from 3rd hard disk";
        QTest::newRow("4th") << 1 << 0x83 << -1 << "Boot from 4th hard disk";
        QTest::newRow("reboot") << 3 << 0 << -1 << "Reboot";
    }
    void rowsOfEveryKind() {
        QFETCH(int, kind);
        QFETCH(int, drive);
        QFETCH(int, index);
        QFETCH(QString, command);
        QUARN_BOOT_ITEM item;
        item.kind = kind;
        item.drive = uint8_t(drive);
        item.imageIndex = index;
        item.imagePath = "/x/y.img";
        item.description = "Item";
        item.hotKey = 0x2070;  // Shift+F1
        // With `true` the description gets the "* " default prefix; with `false` it gets two
        // spaces instead.
        QCOMPARE(BootItemRowTexts(item, true), (QStringList{"* Item", "sf1", command}));
        QCOMPARE(BootItemRowTexts(item, false).first(), QStringLiteral("  Item"));
    }

    // Add through the wizard: hard disk page, B: floppy → drive 1 and its command text.
    void addDriveBThroughTheWizard() {
        // Hot key codes follow this pattern: F1 is 0x70 and F2 is 0x71, Shift adds 0x2000 and Alt
        // adds 0x8000. So Alt+F2 gives 0x8071, shown as "af2".
        TISOMakerForm w;
        TISOMultiBootForm editor(&w);
        InWizard(
            [](TISOBootWizardForm& wizard) {
                wizard.BHRadioBtn->click();
                wizard.NextBtn->click();
                QCOMPARE(wizard.CurrentPage(), int(TISOBootWizardForm::kDiskPage));
                // The disk list starts at index 2. Index 1 gives drive 1 (B:) here, and index 4
                // gives 0x82 in wizardPagesAndHistory.
                QCOMPARE(wizard.BootFromComboBox->currentIndex(), 2);
                wizard.BootFromComboBox->setCurrentIndex(1);
                wizard.NextBtn->click();
                wizard.BootDescEdit->setText(QStringLiteral("Second floppy drive"));
                QTest::keyClick(wizard.BootHotKey, Qt::Key_F2, Qt::AltModifier);
            },
            [&] { editor.AddBitBtn->click(); });
        QCOMPARE(editor.Menu().items.size(), size_t(1));
        const QUARN_BOOT_ITEM& item = *editor.Menu().items[0];
        QCOMPARE(item.kind, int32_t(kBootItemDrive));
        QCOMPARE(int(item.drive), 1);
        QCOMPARE(int(item.hotKey), 0x8071);
        QCOMPARE(Row(editor, 0), (QStringList{"  Second floppy drive", "af2", "Boot from B: floppy driver"}));
        // Adding marks the menu modified, and the window title gains a trailing '*'.
        QVERIFY(editor.Modified());
        QVERIFY(editor.windowTitle().endsWith(u'*'));

        // Edit: the wizard shows the item (hard disk button, B: in the list); change to A:.
        editor.SelectRow(0);
        // Modify opens the wizard on the selected item. Switching to the floppy-drive type makes
        // Next skip the disk page, and the drive becomes 0 (A:) while the hot key is kept.
        InWizard(
            [](TISOBootWizardForm& wizard) {
                QVERIFY(wizard.BHRadioBtn->isChecked());
                QCOMPARE(wizard.BootFromComboBox->currentIndex(), 1);
                QCOMPARE(wizard.BootDescEdit->text(), QStringLiteral("Second floppy drive"));
                wizard.BFRadioBtn->click();
                wizard.NextBtn->click();
                QCOMPARE(wizard.CurrentPage(), int(TISOBootWizardForm::kDescriptionPage));
                wizard.BootDescEdit->setText(QStringLiteral("Floppy"));
            },
            [&] { editor.ModifyBtn->click(); });
        QCOMPARE(Row(editor, 0), (QStringList{"  Floppy", "af2", "Boot from A: floppy driver"}));
        QCOMPARE(int(editor.Menu().items[0]->drive), 0);
    }

    // Moves at the ends change nothing and do not mark the menu modified; delete of the
    // default leaves no default and the script waits with "esc".
    void movesDeleteAndDefault() {
        TISOMakerForm w;
        TISOMultiBootForm editor(&w);
        // A freshly opened file is unmodified, and its title carries the path with no '*'.
        QVERIFY(editor.OpenFile(MenuFile("moves.mbi")));
        QCOMPARE(Descriptions(editor), (QStringList{"First", "Second", "Reboot"}));
        QCOMPARE(Row(editor, 0).first(), QStringLiteral("* First"));
        QVERIFY(!editor.Modified());
        QCOMPARE(editor.windowTitle(), QStringLiteral("Multi-Boot Image Editor - ") + editor.CurrentPath());

        editor.SelectRow(0);
        // Move Up is enabled on the first row, yet clicking it changes nothing. Move Down on the
        // last row does the same, and neither marks the menu modified.
        QVERIFY(editor.MoveUpBtn->isEnabled());
        editor.MoveUpBtn->click();
        editor.SelectRow(2);
        editor.MoveDownBtn->click();
        QCOMPARE(Descriptions(editor), (QStringList{"First", "Second", "Reboot"}));
        QVERIFY(!editor.Modified());
        QVERIFY(!editor.windowTitle().endsWith(u'*'));

        // The default mark moves with its item, and the selection follows it to row 1.
        editor.SelectRow(0);
        editor.MoveDownBtn->click();
        QCOMPARE(Descriptions(editor), (QStringList{"Second", "First", "Reboot"}));
        QCOMPARE(editor.SelectedRow(), 1);
        QCOMPARE(Row(editor, 1).first(), QStringLiteral("* First"));
        QVERIFY(editor.Modified());

        editor.SelectRow(2);
        editor.DefaultBtn->click();
        QCOMPARE(Row(editor, 1).first(), QStringLiteral("  First"));
        QCOMPARE(Row(editor, 2).first(), QStringLiteral("* Reboot"));
        // After Default, the menu script's key wait names "r", from the Reboot item's hot key 'R',
        // together with the 20 seconds the new menu starts with.
        QVERIFY(editor.Menu().BuildScript().find("getkey 20 r\r\n") != std::string::npos);

        editor.SelectRow(2);
        // Row 2 holds the default, so deleting it leaves the menu without one. The script then
        // waits with "esc", and with no row left selected Delete is disabled.
        editor.DeleteBtn->click();
        QCOMPARE(Descriptions(editor), (QStringList{"Second", "First"}));
        QVERIFY(editor.Menu().defaultItem == nullptr);
        QVERIFY(!editor.DeleteBtn->isEnabled());
        QVERIFY(editor.Menu().BuildScript().find("getkey 20 esc\r\n") != std::string::npos);
    }

    void previewShowsEditedLines() {
        TISOMakerForm w;
        TISOMultiBootForm editor(&w);
        // Edited title lines replace the default title, and turning help on adds an "F1=Help" line
        // after them.
        editor.InfoMemo->setPlainText(QStringLiteral("My own menu\nSecond title line\n"));
        editor.HelpCheckBox->setChecked(true);
        editor.HelpMemo->setPlainText(QStringLiteral("Some help"));
        QString shown;
        QObject watch;
        // Every modal is closed whether or not it is the preview, so the Preview click returns.
        // The text is captured only from a TISOPreviewForm.
        WhenModal(
            [&shown](QWidget* modal) {
                auto* preview = dynamic_cast<TISOPreviewForm*>(modal);
                if (preview != nullptr) shown = preview->PrevMemo->toPlainText();
                modal->close();
            },
            &watch);
        editor.PrevBtn->click();
        QCOMPARE(shown.split(u'\n').mid(0, 3),
                 (QStringList{"My own menu", "Second title line", "F1=Help"}));
        QVERIFY(shown.contains(QStringLiteral("Hit the key of choice:")));
        QVERIFY(!shown.contains(QStringLiteral("Multi-boot CD Main Menu")));
    }

    // Save of a menu loaded from a file keeps its images (written beside, then copied over);
    // a Save that fails leaves the file as it was.
    void saveKeepsImages() {
        // Both local images are deleted before the open. A save that still writes the right bytes
        // must therefore have read them out of the old menu file.
        TISOMakerForm w;
        const QString path = MenuFile("keep.mbi");
        const std::string first = quarn::test::ReadFile(dir_ / "keep.mbi-1.img");
        const std::string second = quarn::test::ReadFile(dir_ / "keep.mbi-2.img");
        // The items' images now live only inside the menu file.
        QVERIFY(QFile::remove(QString::fromStdString(dir_ / "keep.mbi-1.img")));
        QVERIFY(QFile::remove(QString::fromStdString(dir_ / "keep.mbi-2.img")));
        TISOMultiBootForm editor(&w);
        QVERIFY(editor.OpenFile(path));
        QCOMPARE(Row(editor, 0).last(), QStringLiteral("Boot from image file"));
        editor.SelectRow(0);
        // The move swaps First and Second, and the timeout changes to 7. The reload below checks
        // the order, the timeout, each image's bytes and that the default is still First, now at
        // index 1.
        editor.MoveDownBtn->click();
        editor.TimeoutSpinEdit->setValue(7);
        // No box appeared, so the save went through and the editor is no longer modified.
        QCOMPARE(ClickAnswering(editor.SaveBtn), QString());
        QVERIFY(!editor.Modified());

        QuarnMultiBootImage saved;
        QCOMPARE(saved.LoadMbi(path.toStdString()), kOk);
        QCOMPARE(saved.seconds, 7);
        QCOMPARE(saved.items.size(), size_t(3));
        QCOMPARE(saved.items[0]->description, std::string("Second"));
        std::string bytes;
        QCOMPARE(saved.ReadMbiImage(saved.items[0]->imageIndex, bytes), kOk);
        QVERIFY(bytes == second);
        QCOMPARE(saved.ReadMbiImage(saved.items[1]->imageIndex, bytes), kOk);
        QVERIFY(bytes == first);
        QVERIFY(saved.defaultItem == saved.items[1].get());

        // An added item whose local file does not exist: Save fails with its status, the file stays.
        const std::string before = quarn::test::ReadFile(path.toStdString());
        // The added item points at a file that does not exist. Save shows status text 9, leaves
        // the file's bytes unchanged and keeps the editor modified.
        InWizard(
            [this](TISOBootWizardForm& wizard) {
                wizard.BBRadioBtn->click();
                wizard.NextBtn->click();
                wizard.FromCompRadioBtn->click();
                wizard.FromCompEdit->setText(QString::fromStdString(dir_ / "missing.img"));
                wizard.NextBtn->click();
                wizard.BootDescEdit->setText(QStringLiteral("Missing"));
                QTest::keyClick(wizard.BootHotKey, Qt::Key_M);
            },
            [&] { editor.AddBitBtn->click(); });
        QCOMPARE(editor.Menu().items.size(), size_t(4));
        QCOMPARE(ClickAnswering(editor.SaveBtn), UiStatusText(9));
        QVERIFY(quarn::test::ReadFile(path.toStdString()) == before);
        QVERIFY(editor.Modified());
    }

    // Save As to a new name, Open of a damaged file leaves the editor as it was.
    void saveAsAndDamagedFiles() {
        TISOMakerForm w;
        TISOMultiBootForm editor(&w);
        QVERIFY(editor.OpenFile(MenuFile("source.mbi")));
        const QString copy = QString::fromStdString(dir_ / "copy.mbi");
        // Save As moves the current path and the title to the copy. The copy's item rows still say
        // "Boot from image file", so the images were written into the new file.
        QVERIFY(editor.SaveAsFile(copy));
        QCOMPARE(editor.CurrentPath(), copy);
        QCOMPARE(editor.windowTitle(), QStringLiteral("Multi-Boot Image Editor - ") + copy);
        QCOMPARE(Row(editor, 1).last(), QStringLiteral("Boot from image file"));

        const std::string good = quarn::test::ReadFile(copy.toStdString());
        // Three damaged files: the first half of the good copy, its first 40 bytes, and 300 'x'
        // bytes.
        const std::pair<const char*, std::string> damaged[] = {
            {"truncated", good.substr(0, good.size() / 2)},
            {"header only", good.substr(0, 40)},
            {"not a menu", std::string(300, 'x')},
        };
        for (const auto& [name, bytes] : damaged) {
            const std::string bad = dir_ / (std::string(name) + ".mbi");
            quarn::test::WriteFile(bad, bytes);
            QObject watch;
            SeenBox seen;
            // Each failed open must show an ERROR box, answered here with OK. Any other modal is
            // closed.
            WhenModal(
                [&seen](QWidget* modal) {
                    auto* box = qobject_cast<QMessageBox*>(modal);
                    if (box == nullptr) return modal->close(), void();
                    seen = {box->windowTitle(), box->text(), true};
                    box->button(QMessageBox::Ok)->click();
                },
                &watch);
            QVERIFY2(!editor.OpenFile(QString::fromStdString(bad)), name);
            QVERIFY2(seen.seen, name);
            QCOMPARE(seen.title, QStringLiteral("ERROR"));
            QVERIFY2(seen.text == UiStatusText(34) || seen.text == UiStatusText(35), qPrintable(seen.text));
            // After each failed open the editor still holds the copy: its path, its items and the
            // model's filePath are all unchanged.
            QCOMPARE(editor.CurrentPath(), copy);
            QCOMPARE(Descriptions(editor), (QStringList{"First", "Second", "Reboot"}));
            QCOMPARE(editor.Menu().filePath, copy.toStdString());
        }
    }

    void applyToTheImage() {
        TISOMakerForm w;
        TISOMultiBootForm editor(&w);
        QVERIFY(editor.OpenFile(MenuFile("apply.mbi")));
        // Apply writes the menu into the open image: an "mboot" folder with one file for each of
        // the fixture's two image items, "mboot.mbt" at the root, and a boot image for the CD.
        editor.ApplyBtn->click();
        QuarnISONodeTree* root = w.Image()->root.get();
        auto* folder = root->FindChild("mboot");
        QVERIFY(folder != nullptr && folder->IsFolder());
        QVERIFY(static_cast<QuarnISONodeTree*>(folder)->FindChild("0.bin") != nullptr);
        QVERIFY(static_cast<QuarnISONodeTree*>(folder)->FindChild("1.bin") != nullptr);
        QVERIFY(root->FindChild("mboot.mbt") != nullptr);
        QVERIFY(w.Image()->HasBootImage());
        // The main window's tree model shows the new folder as a row.
        QVERIFY(TreeTexts(w.TreeModel()).contains(QStringLiteral("  mboot")));
    }

    // An item whose image is "mboot\0.bin" of the image itself (made by an earlier Apply):
    // Apply replaces that entry with its copy, and the item follows the copy; applying and
    // saving again read the image's data, never a removed entry.
    void applyAgainWithAnImageOfTheImage() {
        TISOMakerForm w;
        TISOMultiBootForm editor(&w);
        QVERIFY(editor.OpenFile(MenuFile("twice.mbi")));
        const std::string first = quarn::test::ReadFile(dir_ / "twice.mbi-1.img");
        // The first Apply creates mboot\0.bin. The item is then edited to use that very entry of
        // the image as its image.
        editor.ApplyBtn->click();
        auto* mboot = static_cast<QuarnISONodeTree*>(w.Image()->root->FindChild("mboot"));
        QVERIFY(mboot != nullptr && mboot->FindChild("0.bin") != nullptr);
        editor.SelectRow(0);
        InWizard(
            [mboot](TISOBootWizardForm& wizard) {
                // An edited item opens with its type already chosen, so one Next reaches the image
                // page.
                wizard.NextBtn->click();  // the image page
                QObject watch;
                WhenModal(
                    [mboot](QWidget* modal) {
                        // The chooser opens on the mboot folder, selects the row named 0.bin and
                        // confirms. Any other modal is closed.
                        auto* chooser = dynamic_cast<TISOFileBrowserForm*>(modal);
                        if (chooser == nullptr) return modal->close(), void();
                        chooser->SelectFolder(mboot);
                        const int row = int(ColumnTexts(chooser->ListModel(), 0).indexOf(QStringLiteral("0.bin")));
                        chooser->ISOListView->selectionModel()->select(
                            chooser->ListModel()->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
                        chooser->OkBtn->click();
                    },
                    &watch);
                wizard.ImageFileBrwBtn->click();
                wizard.NextBtn->click();
            },
            [&] { editor.ModifyBtn->click(); });
        // The item now refers to the image's node, and its command shows the path inside the image
        // with backslashes.
        QCOMPARE(editor.Menu().items[0]->imageNode, mboot->FindChild("0.bin"));
        QCOMPARE(Row(editor, 0).last(), QStringLiteral("Boot from \\mboot\\0.bin"));
        // Each Apply replaces mboot\0.bin. The item must follow the entry that exists after that
        // round, so the pointer is compared with a fresh lookup every time.
        for (int round = 0; round < 2; ++round) {
            editor.ApplyBtn->click();
            QuarnISONodeObject* now = mboot->FindChild("0.bin");
            QVERIFY(now != nullptr);
            QCOMPARE(editor.Menu().items[0]->imageNode, now);
        }
        // Saving reads the item's data from the image entry. The stored bytes must still equal the
        // first floppy that was loaded from the file.
        QVERIFY(editor.SaveAsFile(QString::fromStdString(dir_ / "twice-again.mbi")));
        QuarnMultiBootImage saved;
        QCOMPARE(saved.LoadMbi(dir_ / "twice-again.mbi"), kOk);
        std::string bytes;
        QCOMPARE(saved.ReadMbiImage(saved.items[0]->imageIndex, bytes), kOk);
        QVERIFY(bytes == first);
    }

    // ---- the wizard on its own -----------------------------------------------------------

    void wizardPagesAndHistory() {
        TISOMakerForm w;
        // A blank item starts on the type page. Back and Finish are disabled there, and Next
        // without a chosen type is refused with a message while the page stays.
        TISOBootWizardForm wizard(&w, &w, QUARN_BOOT_ITEM{}, true);
        QCOMPARE(wizard.CurrentPage(), int(TISOBootWizardForm::kTypePage));
        QVERIFY(!wizard.BackBtn->isEnabled() && wizard.NextBtn->isEnabled() && !wizard.FinishBtn->isEnabled());
        QCOMPARE(ClickAnswering(wizard.NextBtn), QStringLiteral("You should choose one of boot-type at least"));
        QCOMPARE(wizard.CurrentPage(), int(TISOBootWizardForm::kTypePage));

        wizard.BHRadioBtn->click();
        wizard.NextBtn->click();
        QCOMPARE(wizard.CurrentPage(), int(TISOBootWizardForm::kDiskPage));
        QVERIFY(wizard.BackBtn->isEnabled() && wizard.NextBtn->isEnabled() && !wizard.FinishBtn->isEnabled());
        // Index 4 is stored as drive 0x82, which rowsOfEveryKind shows as "3rd hard disk".
        wizard.BootFromComboBox->setCurrentIndex(4);
        wizard.NextBtn->click();
        QCOMPARE(wizard.CurrentPage(), int(TISOBootWizardForm::kDescriptionPage));
        QCOMPARE(int(wizard.Item().drive), 0x82);
        // The description page is the last one, so Next is disabled there. Finish stays disabled
        // until the description is not empty.
        QVERIFY(wizard.BackBtn->isEnabled() && !wizard.NextBtn->isEnabled() && !wizard.FinishBtn->isEnabled());
        wizard.BootDescEdit->setText(QStringLiteral("x"));
        QVERIFY(wizard.FinishBtn->isEnabled());
        // Back walks the pages in reverse order, and Back is disabled again on the first page.
        wizard.BackBtn->click();
        QCOMPARE(wizard.CurrentPage(), int(TISOBootWizardForm::kDiskPage));
        wizard.BackBtn->click();
        QCOMPARE(wizard.CurrentPage(), int(TISOBootWizardForm::kTypePage));
        QVERIFY(!wizard.BackBtn->isEnabled());
    }

    // The hot key control: one key with Shift/Alt; a modifier alone is not taken; a key the
    // menu cannot name (Pause) and an empty description are refused on Finish.
    void hotKeysAndFinish() {
        TISOMakerForm w;
        TISOBootWizardForm wizard(&w, &w, QUARN_BOOT_ITEM{}, true);
        // A reboot item has no disk or image page, so one Next reaches the description page. The
        // hot key there starts as 'A'.
        wizard.RebootRadioBtn->click();
        wizard.NextBtn->click();
        QCOMPARE(int(wizard.BootHotKey->HotKey()), int('A'));
        // Shift on its own leaves the key as it was. Shift+F5 is 0x74 + 0x2000 = 0x2074.
        QTest::keyClick(wizard.BootHotKey, Qt::Key_Shift, Qt::ShiftModifier);
        QCOMPARE(int(wizard.BootHotKey->HotKey()), int('A'));
        QTest::keyClick(wizard.BootHotKey, Qt::Key_F5, Qt::ShiftModifier);
        QCOMPARE(int(wizard.BootHotKey->HotKey()), 0x2074);
        // Finish is disabled while the description is empty, so clicking it does nothing: no box
        // appears and the dialog is not accepted.
        QCOMPARE(ClickAnswering(wizard.FinishBtn), QString());  // disabled: no description
        QVERIFY(wizard.result() != int(QDialog::Accepted));
        // Next is disabled on the last page, so it shows nothing either.
        QCOMPARE(ClickAnswering(wizard.NextBtn), QString());
        wizard.BootDescEdit->setText(QStringLiteral("Restart"));
        QTest::keyClick(wizard.BootHotKey, Qt::Key_Pause);
        // The control takes Pause as 0x13, but Finish refuses it with a message. The dialog stays
        // open and keeps its description.
        QCOMPARE(int(wizard.BootHotKey->HotKey()), 0x13);
        QCOMPARE(ClickAnswering(wizard.FinishBtn), QStringLiteral("The hot key is not valid, Please choose other hot key!"));
        QVERIFY(wizard.result() != int(QDialog::Accepted));
        QCOMPARE(wizard.BootDescEdit->text(), QStringLiteral("Restart"));
        // Escape is taken as the hot key 0x1B rather than closing the dialog, and Finish then
        // accepts.
        QTest::keyClick(wizard.BootHotKey, Qt::Key_Escape);
        QCOMPARE(ClickAnswering(wizard.FinishBtn), QString());
        QCOMPARE(wizard.result(), int(QDialog::Accepted));
        QCOMPARE(wizard.Item().kind, int32_t(kBootItemReboot));
        QCOMPARE(int(wizard.Item().hotKey), 0x1B);
        QCOMPARE(wizard.Item().description, std::string("Restart"));
        // An empty description reached through Finish (the button is normally disabled).
        TISOBootWizardForm other(&w, &w, QUARN_BOOT_ITEM{}, true);
        SeenBox seen;
        // FinishBtnClick is called directly, going past the disabled button. AnswerNextBox answers
        // the refusal with OK and records its text.
        AnswerNextBox(QMessageBox::Ok, &seen);
        other.FinishBtnClick();
        QCOMPARE(seen.text, QStringLiteral("The description can not be empty!"));
    }

    // The image page: an empty choice (84); a file of the open image through the chooser; the
    // boot image exported from another image (85 when it has none).
    void imageSources() {
        const std::string src = dir_ / "cdsrc";
        quarn::test::Run({"mkdir", "-p", src});
        quarn::test::WritePatternFile(src + "/floppy.img", 1474560, 5);
        quarn::test::WriteFile(src + "/readme.txt", "x");
        // bootable.iso carries floppy.img as its boot image. plain.iso is made from the same
        // folder without one, and its helper returns an empty string on success.
        auto r = quarn::test::Run({"xorriso", "-as", "mkisofs", "-quiet", "-R", "-b", "floppy.img", "-o",
                                   dir_ / "bootable.iso", src});
        QVERIFY2(r.exitCode == 0, r.output.c_str());
        QCOMPARE(MakeIsoWithXorriso(src, dir_ / "plain.iso"), std::string());

        TISOMakerForm w;
        // The image opened here is the one the wizard's image choices refer to.
        QVERIFY(w.OpenImageFile(QString::fromStdString(dir_ / "plain.iso")));
        {
            TISOBootWizardForm wizard(&w, &w, QUARN_BOOT_ITEM{}, true);
            wizard.BBRadioBtn->click();
            wizard.NextBtn->click();
            // A new item has no stored image to keep, so "no change" is disabled.
            QVERIFY(!wizard.NoChangeRadioBtn->isEnabled());
            QCOMPARE(ClickAnswering(wizard.NextBtn), QStringLiteral("Please choose bootable image file!"));
            wizard.FromCompRadioBtn->click();
            // Choosing "from the computer" with an empty path is refused with the same text as
            // choosing nothing.
            QCOMPARE(ClickAnswering(wizard.NextBtn), QStringLiteral("Please choose bootable image file!"));
            QCOMPARE(wizard.CurrentPage(), int(TISOBootWizardForm::kImagePage));

            // Not bootable: text 85, the page stays.
            wizard.FromImageRadioBtn->click();
            wizard.FromImageEdit->setText(QString::fromStdString(dir_ / "plain.iso"));
            QCOMPARE(ClickAnswering(wizard.NextBtn), QStringLiteral("The CD/DVD Image file isn't bootable!"));
            QCOMPARE(wizard.CurrentPage(), int(TISOBootWizardForm::kImagePage));

            // Bootable: its boot image goes to the work folder as NAME.bif.
            wizard.FromImageEdit->setText(QString::fromStdString(dir_ / "bootable.iso"));
            // The boot image is exported under the ISO's base name with ".bif" in the work folder.
            // The item then uses it as a local file (source 1, no menu-file index), and its bytes
            // equal floppy.img.
            QCOMPARE(ClickAnswering(wizard.NextBtn), QString());
            QCOMPARE(wizard.CurrentPage(), int(TISOBootWizardForm::kDescriptionPage));
            const std::string bif = (w.WorkDirectory() + QStringLiteral("/bootable.bif")).toStdString();
            QCOMPARE(wizard.Item().imagePath, bif);
            QCOMPARE(wizard.Item().source, 1);
            QCOMPARE(wizard.Item().imageIndex, -1);
            QVERIFY(quarn::test::ReadFile(bif) == quarn::test::ReadFile(src + "/floppy.img"));
        }
        {
            // A floppy disk (an image file in the drive's place) copied into a file the user names.
            const std::string disk = dir_ / "wizard-disk.img";
            quarn::test::WritePatternFile(disk, 1228800, 9);
            // The variable points the floppy copy at a 1228800-byte file. It is unset right after
            // Next so later wizards do not read it.
            qputenv("QUARN_FLOPPY_DEVICE", QByteArray::fromStdString(disk));
            TISOBootWizardForm wizard(&w, &w, QUARN_BOOT_ITEM{}, true);
            wizard.BBRadioBtn->click();
            wizard.NextBtn->click();
            wizard.FromFloppyRadioBtn->click();
            const QString bif = QString::fromStdString(dir_ / "from-floppy.bif");
            // The next file dialog is answered with the target name, and the disk's bytes are
            // copied there.
            ChooseInNextFileDialog({bif});
            QCOMPARE(ClickAnswering(wizard.NextBtn), QString());
            qunsetenv("QUARN_FLOPPY_DEVICE");
            QCOMPARE(wizard.CurrentPage(), int(TISOBootWizardForm::kDescriptionPage));
            QCOMPARE(wizard.Item().imagePath, bif.toStdString());
            QCOMPARE(wizard.Item().source, 1);
            QVERIFY(quarn::test::ReadFile(bif.toStdString()) == quarn::test::ReadFile(disk));
        }
        {
            // A file of the open image, chosen in the image's file chooser.
            QUARN_BOOT_ITEM fromMbi;
            // An item whose image sits in the menu file (index 0). Opened with `false`, the wizard
            // shows the image type with "no change" enabled and checked.
            fromMbi.imageIndex = 0;
            fromMbi.description = "Old";
            TISOBootWizardForm wizard(&w, &w, fromMbi, false);
            QVERIFY(wizard.BBRadioBtn->isChecked());
            QVERIFY(wizard.NoChangeRadioBtn->isEnabled() && wizard.NoChangeRadioBtn->isChecked());
            wizard.NextBtn->click();
            QObject watch;
            WhenModal(
                [](QWidget* modal) {
                    // The chooser's list and OK button are found by object name. floppy.img is
                    // selected in column 0 and confirmed, and any other modal is closed.
                    auto* list = modal->findChild<QAbstractItemView*>(QStringLiteral("ISOListView"));
                    if (list == nullptr) return modal->close(), void();
                    const QStringList names = ColumnTexts(list->model(), 0);
                    list->selectionModel()->select(list->model()->index(int(names.indexOf(QStringLiteral("floppy.img"))), 0),
                                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
                    modal->findChild<QPushButton*>(QStringLiteral("OkBtn"))->click();
                },
                &watch);
            wizard.ImageFileBrwBtn->click();
            QVERIFY(wizard.FromFileRadioBtn->isChecked());
            // Picking from the chooser switches the radio to "file of the image" and shows the
            // path inside the image with a backslash.
            QCOMPARE(wizard.ImageFileEdit->text(), QStringLiteral("\\floppy.img"));
            wizard.NextBtn->click();
            QCOMPARE(wizard.CurrentPage(), int(TISOBootWizardForm::kDescriptionPage));
            // Next binds the item to the root's floppy.img node with source 0 and drops the
            // menu-file index, so the image no longer comes from the menu file.
            QCOMPARE(wizard.Item().imageNode, w.Image()->root->FindChild("floppy.img"));
            QCOMPARE(wizard.Item().source, 0);
            QCOMPARE(wizard.Item().imageIndex, -1);
        }
    }
};

int main(int argc, char** argv) {
    // The environment is prepared before QApplication exists. qExec then runs initTestCase, which
    // sets the English locale the text checks rely on, before the other private slots.
    apptest::PrepareEnvironment();
    QApplication app(argc, argv);
    MultiBootTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "multi_boot_qtest.moc"
