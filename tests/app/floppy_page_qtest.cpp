// The floppy image page on a real window: FAT images made by mkfs.fat and mtools are opened,
// edited through the page's commands, saved, and read back with mdir, mcopy, mlabel and fsck.fat.
#include "app/extract_form.h"
#include "app/file_view.h"
#include "app/floppy_page.h"
#include "app/item_view.h"
#include "app/main_window.h"
#include "app/models/fat_list_model.h"
#include "app/models/fat_tree_model.h"
#include "app/shell_icons.h"
#include "support/app_test_support.h"
#include "support/test_util.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <sys/stat.h>

using namespace quarn;
using namespace quarn::apptest;
namespace qt = quarn::test;

namespace {

// Every overwrite query that opens is answered with the next of `buttons`.
class QueryAnswerer : public QObject {
public:
    // Polls every 10 ms for a visible modal named ISOOWQueryForm and clicks the next button name
    // in the list. The timer fires while the page's command waits on the query, so every answer is
    // given before AddPathsToCurrent returns, and `asked` can be read right after the call.
    explicit QueryAnswerer(QStringList buttons) : buttons_(std::move(buttons)) {
        connect(&timer_, &QTimer::timeout, this, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            // Only the overwrite query is answered. Other modal boxes are left to AnswerNextBox or
            // WhenModal. A hidden modal is skipped, so a closing query is not counted twice.
            if (modal == nullptr || !modal->isVisible() || modal->objectName() != QLatin1String("ISOOWQueryForm")) return;
            ++asked;
            // Once the list is used up, every further query gets BitBtn5. That is the button the
            // cancel case in addAndDeleteWithConflicts presses.
            const QString button = buttons_.isEmpty() ? QStringLiteral("BitBtn5") : buttons_.takeFirst();
            modal->findChild<QPushButton*>(button)->click();
        });
        timer_.start(10);
    }
    // Number of queries answered so far. For example, adding a.txt, b.txt and d.txt to the fresh
    // image gives 2, because d.txt is new and raises no query.
    int asked = 0;

private:
    QStringList buttons_;
    QTimer timer_;
};

// Runs a command and returns its output. A nonzero exit only logs a warning with the output, so
// the caller's later comparisons show what went wrong.
std::string Must(const std::vector<std::string>& argv) {
    const qt::RunResult r = qt::Run(argv);
    if (r.exitCode != 0) qWarning("%s failed: %s", argv[0].c_str(), r.output.c_str());
    return r.output;
}

// A 1.44 MB FAT12 image labelled TESTVOL holding a.txt, b.txt and sub/c.txt.
void MakeFloppy(const std::string& image, const std::string& work) {
    // Removes the previous image and work folder first, so leftovers of an earlier test cannot
    // reach the new image.
    qt::Run({"rm", "-rf", image, work});
    qt::Run({"mkdir", "-p", work + "/sub"});
    qt::WriteFile(work + "/a.txt", "alpha");
    qt::WriteFile(work + "/b.txt", "bravo bravo");
    qt::WriteFile(work + "/sub/c.txt", "charlie");
    // 1440 blocks of 1 KB give the 1.44 MB FAT12 layout whose offsets SetFat12 and hostileImages
    // rely on.
    Must({"mkfs.fat", "-C", "-F", "12", "-n", "TESTVOL", image, "1440"});
    // -s copies the sub folder recursively, so sub/c.txt lands at ::/sub/c.txt.
    Must({"mcopy", "-i", image, "-s", work + "/a.txt", work + "/b.txt", work + "/sub", "::/"});
}

// The bare names of a folder of the image, sorted ("mdir -b" prints full paths).
QStringList Mdir(const std::string& image, const std::string& folder) {
    QStringList names;
    const QString out = QString::fromStdString(Must({"mdir", "-i", image, "-b", "::" + folder}));
    // SkipEmptyParts drops blank lines. Each line is trimmed, its trailing slashes are chopped,
    // and the text after the last '/' is kept, so "::/newdir/deep/e.txt" gives "e.txt".
    for (QString line : out.split(u'\n', Qt::SkipEmptyParts)) {
        line = line.trimmed();
        while (line.endsWith(u'/')) line.chop(1);
        names << line.mid(line.lastIndexOf(u'/') + 1);
    }
    // Sorting makes comparisons independent of directory entry order, e.g. {"a.txt", "d.txt",
    // "newdir"}.
    names.sort();
    return names;
}

// Returns the file's bytes exactly as mtype prints them, for byte-for-byte comparison with the
// text written into the image.
std::string Mtype(const std::string& image, const std::string& path) { return Must({"mtype", "-i", image, "::" + path}); }

QuarnDIObject* Child(QuarnFATTreeObject* folder, const char* name) { return folder->FindChild(name); }

// Replaces the selection with the rows whose column-0 text matches each name. A missing name fails
// the test through QVERIFY2, which returns from this helper only.
void SelectListRows(TDiskImagePage* page, const QStringList& names) {
    page->DIListView->clearSelection();
    for (const QString& name : names) {
        const int row = ColumnTexts(page->ListModel(), 0).indexOf(name);
        QVERIFY2(row >= 0, qPrintable(name));
        // Whole rows are selected. The current index is moved with NoUpdate, so it ends on the
        // last name given while the selection keeps all of them.
        page->DIListView->selectionModel()->select(page->ListModel()->index(row, 0),
                                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
        page->DIListView->selectionModel()->setCurrentIndex(page->ListModel()->index(row, 0),
                                                            QItemSelectionModel::NoUpdate);
    }
}

// Damages of a fresh image, by byte edits of a FAT12 1.44 MB layout (one reserved sector, two
// FATs of 9 sectors, 14 root sectors, data from sector 33, one sector per cluster).
void SetFat12(std::string& bytes, uint32_t n, uint32_t value) {
    // Both FAT copies get the same edit so they stay equal. For n = 4 the offsets are 518 in the
    // first FAT and 518 + 4608 = 5126 in the second.
    for (uint32_t fat = 0; fat < 2; ++fat) {
        // A FAT12 entry is 12 bits, so entry n begins at byte n*3/2 of its FAT (integer division):
        // n = 4 gives 6, n = 5 gives 7.
        const size_t at = 512 + fat * 9 * 512 + n * 3 / 2;
        uint16_t word = uint16_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8);
        // An even entry holds the low 12 bits of the 16-bit word there, and an odd entry the high
        // 12 bits. The masks keep the neighbouring entry's nibble in the shared byte. For n = 5
        // and value 3, the result is (word & 0x000F) | 0x030.
        word = n % 2 == 0 ? uint16_t((word & 0xF000) | value) : uint16_t((word & 0x000F) | value << 4);
        // Writes the word back low byte first, matching the little-endian read above.
        bytes[at] = char(word & 0xFF);
        bytes[at + 1] = char(word >> 8);
    }
}

}  // namespace

// Each slot builds its own TISOMakerForm and opens the image rebuilt by init, so slots share only
// the temporary folder and the test hooks.
class FloppyPageTest : public QObject {
    Q_OBJECT
private:
    qt::TempDir dir_;
    std::string image_;  // rebuilt by init() before every test
    std::string work_;

    QString Image() const { return QString::fromStdString(image_); }

private slots:
    // Runs before every slot and every data row. It rebuilds the image and clears the three hooks,
    // so a hook left by an earlier slot cannot answer this one's dialogs.
    void init() {
        image_ = dir_ / "fl.img";
        work_ = dir_ / "work";
        MakeFloppy(image_, work_);
        ExtractDialogHook = nullptr;
        ViewLaunchHook = nullptr;
        OpenFolderHook = nullptr;
    }

    void openShowsThePage() {
        TISOMakerForm w;
        w.show();
        QVERIFY(w.OpenImageFile(Image()));
        TDiskImagePage* page = w.DiskPage();
        QVERIFY(w.FloppyPageActive());
        QVERIFY(page->Control() != nullptr);
        // TreeTexts indents two spaces per level. The list puts folders first; sizes "5" and "11"
        // are the byte counts of "alpha" and "bravo bravo", and a folder shows no size.
        QCOMPARE(TreeTexts(page->TreeModel()), QStringList({"TESTVOL", "  sub"}));
        QCOMPARE(ColumnTexts(page->ListModel(), 0), QStringList({"sub", "a.txt", "b.txt"}));
        QCOMPARE(ColumnTexts(page->ListModel(), 1), QStringList({"", "5", "11"}));
        QCOMPARE(ColumnTexts(page->ListModel(), 2).value(0), QStringLiteral("Directory"));
        // Counts the entries of the listed folder, folders included: sub, a.txt and b.txt make 3.
        QCOMPARE(w.findChild<QLabel*>(QStringLiteral("StatusPanel2"))->text(), QStringLiteral("Total 3 files"));
        QVERIFY(w.windowTitle().endsWith(Image()));
        // Capacity in KB with thousands separators, from the engine's own count.
        uint64_t used = 0, total = 0;
        // GetSpace fills used and total in bytes. The expected texts are built from the same
        // values, so this checks the KB conversion and formatting rather than particular numbers.
        QCOMPARE(page->Control()->GetSpace(used, total), kOk);
        QCOMPARE(w.findChild<QLabel*>(QStringLiteral("fcLabel1"))->text(),
                 QStringLiteral("Max. %1K").arg(FormatThousands(total / 1024)));
        QCOMPARE(w.findChild<QLabel*>(QStringLiteral("CapabilityLabel"))->text(),
                 QStringLiteral("Total Size: %1K").arg(FormatThousands(used / 1024)));
        // A 1.44 MB volume exceeds 1000 KB, so under the English locale set in main the limit text
        // must carry a comma.
        QVERIFY(total / 1024 >= 1000);  // the limit shows a separator: "1,4xxK"
        QVERIFY(w.findChild<QLabel*>(QStringLiteral("fcLabel1"))->text().contains(u','));
        // Selection summary; the folder's list shown by the up button and the tree.
        SelectListRows(page, {"a.txt", "b.txt"});
        // The two selected files hold 5 + 11 = 16 bytes.
        QCOMPARE(w.findChild<QLabel*>(QStringLiteral("StatusPanel1"))->text(), QStringLiteral("2 files  16 bytes"));
        page->OpenListEntry(ColumnTexts(page->ListModel(), 0).indexOf(QStringLiteral("sub")));
        QCOMPARE(QString::fromStdString(page->CurrentDiskFolder()->name), QStringLiteral("sub"));
        QCOMPARE(ColumnTexts(page->ListModel(), 0), QStringList({"c.txt"}));
        page->findChild<QToolButton*>(QStringLiteral("DIUpBtn"))->click();
        QVERIFY(page->CurrentDiskFolder()->IsRoot());
        // Back to a CD image: the CD page's limit text comes back.
        w.New2Click();
        QVERIFY(!w.FloppyPageActive());
        QCOMPARE(w.findChild<QLabel*>(QStringLiteral("fcLabel1"))->text(), QStringLiteral("Max. 700M (10G for DVD)"));
    }

    void sortByColumns() {
        TISOMakerForm w;
        QVERIFY(w.OpenImageFile(Image()));
        TDiskImagePage* page = w.DiskPage();
        // The first click on the size column sorts ascending: the folder stays first, then a.txt
        // (5) before b.txt (11).
        page->DIListViewColumnClick(FATListModel::kSize);
        QCOMPARE(ColumnTexts(page->ListModel(), 0), QStringList({"sub", "a.txt", "b.txt"}));
        // Descending reverses everything, folders-first included.
        page->DIListViewColumnClick(FATListModel::kSize);
        QCOMPARE(ColumnTexts(page->ListModel(), 0), QStringList({"b.txt", "a.txt", "sub"}));
        // A click on the name column returns to ascending by name with folders first.
        page->DIListViewColumnClick(FATListModel::kName);
        QCOMPARE(ColumnTexts(page->ListModel(), 0), QStringList({"sub", "a.txt", "b.txt"}));
    }

    // The rows show duplicate checks ignore case. "A.TXT" is refused against a.txt and "SUB"
    // against sub, and even retyping the entry's own name is refused.
    void listRenameRefusals_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");  // empty: taken
        QTest::newRow("empty") << "a.txt" << "" << "Name can not be empty!";
        QTest::newRow("own name, other case") << "a.txt" << "A.TXT" << "A.TXT has already been existed!";
        QTest::newRow("own name") << "a.txt" << "a.txt" << "a.txt has already been existed!";
        QTest::newRow("a file's name") << "a.txt" << "B.txt" << "B.txt has already been existed!";
        QTest::newRow("a folder's name") << "b.txt" << "SUB" << "SUB has already been existed!";
        QTest::newRow("new name") << "a.txt" << "a long new name.text" << "";
        QTest::newRow("folder") << "sub" << "Renamed Folder" << "";
    }

    void listRenameRefusals() {
        QFETCH(QString, entry);
        QFETCH(QString, typed);
        QFETCH(QString, message);
        TISOMakerForm w;
        QVERIFY(w.OpenImageFile(Image()));
        TDiskImagePage* page = w.DiskPage();
        // Looks the node up in the root by the row's name. toUtf8 gives the bytes stored in the
        // node's std::string name.
        QuarnDIObject* node = Child(page->Control()->Root(), entry.toUtf8().constData());
        QVERIFY(node != nullptr);
        const int row = page->ListModel()->RowOf(node);
        SeenBox box;
        // The box is armed before setData, because setData shows the error box while it runs.
        if (!message.isEmpty()) AnswerNextBox(QMessageBox::Ok, &box);
        const bool taken = page->ListModel()->setData(page->ListModel()->index(row, 0), typed, Qt::EditRole);
        if (!message.isEmpty()) {
            QVERIFY(!taken);
            QTRY_VERIFY(box.seen);
            QCOMPARE(box.title, QStringLiteral("ERROR"));
            QCOMPARE(box.text, message);
            // A refused rename leaves the node's name and the control's modified flag as they
            // were.
            QCOMPARE(QString::fromStdString(node->name), entry);
            QVERIFY(!page->Control()->modified);
            return;
        }
        QVERIFY(taken);
        QCOMPARE(QString::fromStdString(node->name), typed);
        // For a folder the tree item is renamed too, found through the same node pointer.
        if (node->IsFolder())  // the tree follows
            QCOMPARE(page->TreeModel()->IndexOf(static_cast<QuarnFATTreeObject*>(node)).data().toString(), typed);
        // Saved and read by mtools under the new name.
        w.Save1Click();
        QVERIFY(Mdir(image_, "/").contains(typed));
        QVERIFY(!Mdir(image_, "/").contains(entry));
    }

    void treeRenameCutsAndRefusals_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");   // the folder's name afterwards
        QTest::addColumn<QString>("message");  // empty: taken
        // A tree rename cuts the typed name to 10 characters before checking duplicates.
        // "b.txtXXXXXXXX" (13) becomes "b.txtXXXXX", which collides with the file added below, so
        // the error names the cut form.
        QTest::newRow("12 characters cut to 10") << "abcdefghijkl" << "abcdefghij" << "";
        QTest::newRow("10 characters kept") << "0123456789" << "0123456789" << "";
        QTest::newRow("cut lands on a sibling") << "b.txtXXXXXXXX" << "sub" << "b.txtXXXXX has already been existed!";
        QTest::newRow("a file's name, other case") << "A.TXT" << "sub" << "A.TXT has already been existed!";
        QTest::newRow("empty") << "" << "sub" << "Name can not be empty!";
    }

    void treeRenameCutsAndRefusals() {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QFETCH(QString, message);
        // "b.txtXXXXX" must be a sibling for the third row.
        if (typed.startsWith(QLatin1String("b.txtX"))) Must({"mcopy", "-i", image_, work_ + "/a.txt", "::/b.txtXXXXX"});
        TISOMakerForm w;
        QVERIFY(w.OpenImageFile(Image()));
        TDiskImagePage* page = w.DiskPage();
        auto* sub = static_cast<QuarnFATTreeObject*>(Child(page->Control()->Root(), "sub"));
        const QModelIndex at = page->TreeModel()->IndexOf(sub);
        SeenBox box;
        if (!message.isEmpty()) AnswerNextBox(QMessageBox::Ok, &box);
        const bool taken = page->TreeModel()->setData(at, typed, Qt::EditRole);
        // A rename is taken exactly when the row expects no message.
        QCOMPARE(taken, message.isEmpty());
        if (!taken) {
            QTRY_VERIFY(box.seen);
            QCOMPARE(box.text, message);
        }
        // Whether taken or refused, the node, its tree item and its list row all show the stored
        // name.
        QCOMPARE(QString::fromStdString(sub->name), stored);
        QCOMPARE(page->TreeModel()->IndexOf(sub).data().toString(), stored);
        QVERIFY(ColumnTexts(page->ListModel(), 0).contains(stored));
    }

    // Renaming the root sets the volume label, upper-cased and cut to 10 characters:
    // "newlabel1234" becomes "NEWLABEL12".
    void rootRenameIsTheLabelOfTheSavedImage() {
        TISOMakerForm w;
        QVERIFY(w.OpenImageFile(Image()));
        TDiskImagePage* page = w.DiskPage();
        QuarnFATTreeObject* root = page->Control()->Root();
        const QModelIndex top = page->TreeModel()->IndexOf(root);
        QVERIFY(page->TreeModel()->setData(top, QStringLiteral("newlabel1234"), Qt::EditRole));
        QCOMPARE(QString::fromStdString(root->name), QStringLiteral("TESTVOL"));  // the node keeps its name
        QCOMPARE(QString::fromStdString(page->Control()->label), QStringLiteral("NEWLABEL12"));
        // Refreshes the window title so it shows the '*' mark of the modified control.
        w.UpdateCapacityDisplay();
        QVERIFY(w.windowTitle().endsWith(u'*'));
        w.Save1Click();
        // Reopened from disk: a new control, no modified mark, the label on the root.
        QVERIFY(!page->Control()->modified);
        QVERIFY(!w.windowTitle().endsWith(u'*'));
        // After the save reopens the image, the root item shows the label read back from disk.
        QCOMPARE(TreeTexts(page->TreeModel()).value(0), QStringLiteral("NEWLABEL12"));
        QVERIFY2(Must({"mlabel", "-i", image_, "-s", "::"}).find("NEWLABEL12") != std::string::npos,
                 Must({"mlabel", "-i", image_, "-s", "::"}).c_str());
        // fsck.fat -n checks without repairing, and exit code 0 means it found nothing to report.
        const qt::RunResult fsck = qt::Run({"fsck.fat", "-n", image_});
        QVERIFY2(fsck.exitCode == 0, fsck.output.c_str());
    }

    void unchangedImageIsNotSaved() {
        // The modification time is taken before the open so any rewrite is detected, even one
        // within the same second.
        struct stat before {};
        QCOMPARE(stat(image_.c_str(), &before), 0);
        const std::string bytes = qt::ReadFile(image_);
        TISOMakerForm w;
        QVERIFY(w.OpenImageFile(Image()));
        TDiskImagePage* page = w.DiskPage();
        QuarnFATControl* control = page->Control();
        bool modalSeen = false;
        // Records and closes any modal the save might open, so an unexpected dialog cannot block
        // the slot.
        WhenModal([&modalSeen](QWidget* m) { modalSeen = true; m->close(); }, &w);
        w.Save1Click();
        // Gives a delayed modal time to appear before checking that none did.
        QTest::qWait(50);
        QVERIFY(!modalSeen);                  // no save window
        QCOMPARE(page->Control(), control);   // not reopened
        struct stat after {};
        QCOMPARE(stat(image_.c_str(), &after), 0);
        // Equal seconds, nanoseconds and bytes show the file was neither rewritten nor touched.
        QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        QVERIFY(qt::ReadFile(image_) == bytes);
    }

    void addAndDeleteWithConflicts() {
        // A host folder whose names a.txt, b.txt and sub clash with the image, plus d.txt and
        // newdir/deep/e.txt that are new.
        const std::string add = dir_ / "add";
        qt::Run({"rm", "-rf", add});
        qt::Run({"mkdir", "-p", add + "/sub", add + "/newdir/deep"});
        qt::WriteFile(add + "/a.txt", "replaced alpha");
        qt::WriteFile(add + "/b.txt", "replaced bravo");
        qt::WriteFile(add + "/d.txt", "delta");
        qt::WriteFile(add + "/newdir/deep/e.txt", "echo");
        TISOMakerForm w;
        QVERIFY(w.OpenImageFile(Image()));
        TDiskImagePage* page = w.DiskPage();
        // a.txt: Yes (replaced); b.txt: No (kept); d.txt: no question.
        {
            // Each answerer lives in its own block, so its timer stops before the next command and
            // cannot answer that command's queries.
            QueryAnswerer answers({"YesBtn", "NoBtn"});
            page->AddPathsToCurrent({QString::fromStdString(add + "/a.txt"), QString::fromStdString(add + "/b.txt"),
                                     QString::fromStdString(add + "/d.txt")});
            QCOMPARE(answers.asked, 2);
        }
        // Cancel ends the command: nothing after it is added.
        {
            QueryAnswerer answers({"BitBtn5"});
            // BitBtn5 on a.txt's query ends the whole command, so newdir, listed after it, is
            // never added.
            page->AddPathsToCurrent({QString::fromStdString(add + "/a.txt"), QString::fromStdString(add + "/newdir")});
            QCOMPARE(answers.asked, 1);
            QVERIFY(Child(page->Control()->Root(), "newdir") == nullptr);
        }
        // A folder of an existing name is refused; a new one comes with its tree items.
        SeenBox box;
        AnswerNextBox(QMessageBox::Ok, &box);
        // A folder whose name already exists is refused with an error box, not an overwrite query.
        page->AddFolderToCurrent(QString::fromStdString(add + "/sub"));
        QTRY_VERIFY(box.seen);
        QCOMPARE(box.text, QStringLiteral("sub has already been existed!"));
        page->AddFolderToCurrent(QString::fromStdString(add + "/newdir"));
        // The new folder's subfolder deep appears as a nested tree item under newdir.
        QCOMPARE(TreeTexts(page->TreeModel()), QStringList({"TESTVOL", "  sub", "  newdir", "    deep"}));
        // Root entries now: sub, a.txt, b.txt, d.txt and newdir make 5.
        QCOMPARE(w.findChild<QLabel*>(QStringLiteral("StatusPanel2"))->text(), QStringLiteral("Total 5 files"));
        // Delete: a file from the list, a folder from the tree (its item goes too).
        SelectListRows(page, {"b.txt"});
        page->DeleteSelectedDiskEntries();
        // Making sub the tree's current item moves the list into sub, as the next check shows.
        page->DITreeView->setCurrentIndex(page->TreeModel()->IndexOf(
            static_cast<QuarnFATTreeObject*>(Child(page->Control()->Root(), "sub"))));
        QCOMPARE(ColumnTexts(page->ListModel(), 0), QStringList({"c.txt"}));
        // Deletes the tree's current folder; the list then falls back to the root.
        page->DeleteSelectedDiskFolders();
        QVERIFY(page->CurrentDiskFolder()->IsRoot());  // the list left the deleted folder
        QCOMPARE(TreeTexts(page->TreeModel()), QStringList({"TESTVOL", "  newdir", "    deep"}));
        // The root is never deleted from the tree.
        page->DITreeView->setCurrentIndex(page->TreeModel()->index(0, 0));
        page->DeleteSelectedDiskFolders();
        QVERIFY(page->Control()->Root() != nullptr);
        QCOMPARE(ColumnTexts(page->ListModel(), 0), QStringList({"newdir", "a.txt", "d.txt"}));

        w.Save1Click();
        // The saved image holds a.txt with the "Yes" replacement, d.txt as added, and newdir with
        // its nested file, while b.txt and sub are gone.
        QCOMPARE(Mdir(image_, "/"), QStringList({"a.txt", "d.txt", "newdir"}));
        QCOMPARE(Mdir(image_, "/newdir/deep"), QStringList({"e.txt"}));
        QCOMPARE(Mtype(image_, "/a.txt"), std::string("replaced alpha"));
        QCOMPARE(Mtype(image_, "/d.txt"), std::string("delta"));
        QCOMPARE(Mtype(image_, "/newdir/deep/e.txt"), std::string("echo"));
        const qt::RunResult fsck = qt::Run({"fsck.fat", "-n", image_});
        QVERIFY2(fsck.exitCode == 0, fsck.output.c_str());
    }

    void newFolderBothForms() {
        TISOMakerForm w;
        // The window is shown and exposed so the views can open their in-place editors.
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(w.OpenImageFile(Image()));
        TDiskImagePage* page = w.DiskPage();
        // The list's new folder is named "New Folder" and opens for editing at once.
        page->NewDIFolderBtnClick();
        QVERIFY(page->DIListView->IsEditing());
        QCOMPARE(page->ListModel()->Node(page->DIListView->currentIndex().row())->name, std::string("New Folder"));
        // The editor is closed and Escape pressed so the default name stays. The tree's new folder
        // then gets "New Folder 1" because "New Folder" is taken.
        page->DIListView->closePersistentEditor(page->DIListView->currentIndex());
        QTest::keyClick(page->DIListView->viewport()->focusWidget(), Qt::Key_Escape);
        page->ToolButton39Click();
        QVERIFY(page->DITreeView->IsEditing());
        QCOMPARE(QString::fromStdString(page->TreeModel()->Folder(page->DITreeView->currentIndex())->name),
                 QStringLiteral("New Folder 1"));
        QCOMPARE(TreeTexts(page->TreeModel()), QStringList({"TESTVOL", "  sub", "  New Folder", "  New Folder 1"}));
    }

    void popupStates() {
        TISOMakerForm w;
        QVERIFY(w.OpenImageFile(Image()));
        TDiskImagePage* page = w.DiskPage();
        // With nothing selected, the four list actions are disabled.
        page->DIListView->clearSelection();
        page->UpdatePopupStates();
        for (QAction* a : {page->DIView1, page->DIViewWithTextEditor1, page->DIRename1, page->DIDelete1})
            QVERIFY2(!a->isEnabled(), qPrintable(a->objectName()));
        SelectListRows(page, {"sub"});
        page->UpdatePopupStates();
        QVERIFY(page->DIView1->isEnabled() && page->DIRename1->isEnabled() && page->DIDelete1->isEnabled());
        QVERIFY(!page->DIViewWithTextEditor1->isEnabled());  // a folder
        SelectListRows(page, {"a.txt"});
        page->UpdatePopupStates();
        QVERIFY(page->DIViewWithTextEditor1->isEnabled());
        page->DITreeView->setCurrentIndex(page->TreeModel()->index(0, 0));
        page->UpdatePopupStates();
        QVERIFY(!page->DITreeDelete1->isEnabled());  // the root
        // index(0, 0, root) is the root's first child, sub, which may be deleted.
        page->DITreeView->setCurrentIndex(page->TreeModel()->index(0, 0, page->TreeModel()->index(0, 0)));
        page->UpdatePopupStates();
        QVERIFY(page->DITreeDelete1->isEnabled());
    }

    void extractViewAndProperties() {
        TISOMakerForm w;
        QVERIFY(w.OpenImageFile(Image()));
        TDiskImagePage* page = w.DiskPage();
        const std::string out = dir_ / "out";
        qt::Run({"rm", "-rf", out});
        qt::Run({"mkdir", "-p", out});
        // The hook answers the extract dialog without showing it, with out as the target folder.
        ExtractDialogHook = [&out](TISOExtractForm&) {
            return ExtractChoice{true, QString::fromStdString(out), false, false, true};
        };
        SelectListRows(page, {"sub", "b.txt"});
        // Only the selected entries are written, and the folder brings its contents: sub/c.txt.
        page->ExtractFromList();
        QCOMPARE(qt::ReadFile(out + "/b.txt"), std::string("bravo bravo"));
        QCOMPARE(qt::ReadFile(out + "/sub/c.txt"), std::string("charlie"));
        QVERIFY(qt::Run({"test", "-e", out + "/a.txt"}).exitCode != 0);  // not selected
        // View: extracted into the work folder, then handed to the viewer.
        QString viewed;
        ViewMode mode = ViewMode::DefaultApplication;
        ViewLaunchHook = [&](ViewMode m, const QString& path) { viewed = path; mode = m; };
        SelectListRows(page, {"a.txt"});
        // The file is first extracted into the window's work directory, and that path goes to the
        // launch hook together with the text-editor mode.
        page->ViewSelected(true);
        QCOMPARE(viewed, w.WorkDirectory() + QStringLiteral("/a.txt"));
        QVERIFY(mode == ViewMode::TextEditor);
        QCOMPARE(qt::ReadFile(viewed.toStdString()), std::string("alpha"));
        // Properties: the Hide box sets the FAT hidden attribute, written at the save.
        WhenModal([](QWidget* m) {
            QCOMPARE(m->findChild<QLabel*>(QStringLiteral("NameLabel"))->text(), QStringLiteral("a.txt"));
            QCOMPARE(m->findChild<QLabel*>(QStringLiteral("SizeOnLabel"))->text(), QStringLiteral("512 bytes (512 bytes)"));
            m->findChild<QCheckBox*>(QStringLiteral("HideCheckBox"))->setChecked(true);
            m->findChild<QPushButton*>(QStringLiteral("OkBtn"))->click();
        }, &w);
        page->ListProperties();
        QVERIFY(page->Control()->modified);
        w.Save1Click();
        const std::string attrib = Must({"mattrib", "-i", image_, "::/a.txt"});
        // mattrib prints the attribute letters before the path, so only the text before "::" is
        // searched. An 'H' inside the file name cannot match.
        QVERIFY2(attrib.substr(0, attrib.find("::")).find('H') != std::string::npos, attrib.c_str());
    }

    void cdOnlyCommandsAreRefused() {
        TISOMakerForm w;
        QVERIFY(w.OpenImageFile(Image()));
        SeenBox box;
        AnswerNextBox(QMessageBox::Ok, &box);
        // With the floppy page active, the CD image properties command is refused with an error
        // box.
        w.findChild<QAction*>(QStringLiteral("Properties2"))->trigger();
        QTRY_VERIFY(box.seen);
        QCOMPARE(box.title, QStringLiteral("ERROR"));
        QCOMPARE(box.text, QStringLiteral("Doesn't support the current opened image file!"));
    }

    void saveAsAddsToTheRecentList() {
        TISOMakerForm w;
        QVERIFY(w.OpenImageFile(Image()));
        TDiskImagePage* page = w.DiskPage();
        const std::string copy = dir_ / "copy.img";
        qt::Run({"rm", "-f", copy});
        // Changes the label so the copy can be told apart from the source image.
        QVERIFY(page->TreeModel()->setData(page->TreeModel()->index(0, 0), QStringLiteral("COPYVOL"), Qt::EditRole));
        // Supplies the path the file dialog opened by SaveAs1Click will return.
        ChooseInNextFileDialog({QString::fromStdString(copy)});
        w.SaveAs1Click();
        // After Save As the control points at the copy, and the copy becomes the last entry of the
        // recent list.
        QCOMPARE(QString::fromStdString(page->Control()->path), QString::fromStdString(copy));
        QCOMPARE(w.ReopenList().value(w.ReopenList().size() - 1), QString::fromStdString(copy));
        QVERIFY(Must({"mlabel", "-i", copy, "-s", "::"}).find("COPYVOL") != std::string::npos);
        // The source image keeps TESTVOL, so Save As wrote only the copy.
        QVERIFY(Must({"mlabel", "-i", image_, "-s", "::"}).find("TESTVOL") != std::string::npos);
    }

    void hostileImages_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("message");  // the ERROR box of the open; empty: the image opens
        QTest::addColumn<QStringList>("tree");  // what the page shows when it opens
        // A volume whose chains run in a circle or share clusters, or whose folders loop, is
        // refused by the engine (editing it would free one chain's clusters for another).
        QTest::newRow("cyclic chain") << "cycle" << "Found an invalid clust number." << QStringList();
        QTest::newRow("cross-linked chains") << "cross" << "Found an invalid clust number." << QStringList();
        QTest::newRow("directory loop") << "loop" << "Found the invalid folder in disk image file." << QStringList();
        // Damage fsck.fat repairs without loss (a file shorter than its chain) opens.
        QTest::newRow("chain longer than the file") << "long" << "" << QStringList({"BAD", "  D1", "    D2"});
        // No FAT volume: the text of the CD image open, as for any file that is no image.
        QTest::newRow("bad boot sector") << "boot" << "Can't find the file or file isn't CD image file!" << QStringList();
    }

    void hostileImages() {
        QFETCH(QString, damage);
        QFETCH(QString, message);
        QFETCH(QStringList, tree);
        const std::string bad = dir_ / "bad.img";
        qt::Run({"rm", "-f", bad});
        // Each row builds its own bad.img. k1 (1500 bytes) needs 3 clusters of 512 bytes and k2
        // (1000 bytes) needs 2.
        Must({"mkfs.fat", "-C", "-F", "12", "-n", "BAD", bad, "1440"});
        qt::WriteFile(dir_ / "k1", std::string(1500, 'k'));
        qt::WriteFile(dir_ / "k2", std::string(1000, 'm'));
        Must({"mcopy", "-i", bad, dir_ / "k1", dir_ / "k2", "::/"});  // clusters 2-4 and 5-6
        Must({"mmd", "-i", bad, "::/D1", "::/D1/D2"});                // clusters 7 and 8
        std::string bytes = qt::ReadFile(bad);
        if (damage == QLatin1String("cycle")) {
            // Entry 4 was k1's end mark. Pointing it at 2 makes the chain return to its start.
            SetFat12(bytes, 4, 2);  // k1: 2 -> 3 -> 4 -> 2 ...
        } else if (damage == QLatin1String("cross")) {
            // Entry 5 pointing at 3 makes k2 run into k1's clusters 3 and 4.
            SetFat12(bytes, 5, 3);  // k2: 5 -> 3 -> 4, inside k1's chain
        } else if (damage == QLatin1String("long")) {
            // k2's chain gains cluster 9, which is given the end mark 0xFFF, so the chain is
            // well-formed but one cluster longer than the size needs.
            SetFat12(bytes, 6, 9);  // k2: 5 -> 6 -> 9, one cluster more than its 1000 bytes need
            SetFat12(bytes, 9, 0xFFF);
        } else if (damage == QLatin1String("boot")) {
            bytes[11] = 0;  // 0 bytes per sector
            bytes[12] = 0;
        } else {
            // D2's entry (in D1's cluster 7) points back at D1.
            const size_t d1 = size_t(33 + 7 - 2) * 512;
            // D2's 8.3 name is padded with spaces to 11 bytes, and its entry must lie within D1's
            // single cluster.
            const size_t at = bytes.find("D2         ", d1);
            QVERIFY(at != std::string::npos && at < d1 + 512);
            // Bytes 26 and 27 of a FAT directory entry hold the first cluster, low byte first.
            // Setting them to 7, D1's own cluster, makes D2 contain D1.
            bytes[at + 26] = 7;
            bytes[at + 27] = 0;
        }
        qt::WriteFile(bad, bytes);

        TISOMakerForm w;
        // A good image is opened first so a refused open can be shown to leave it in place.
        QVERIFY(w.OpenImageFile(Image()));
        TDiskImagePage* page = w.DiskPage();
        // Kept so the pointer can be compared, proving a refused open keeps the same control.
        QuarnFATControl* before = page->Control();
        if (!message.isEmpty()) {
            SeenBox box;
            AnswerNextBox(QMessageBox::Ok, &box);
            QVERIFY(!w.OpenImageFile(QString::fromStdString(bad)));
            QTRY_VERIFY(box.seen);
            QCOMPARE(box.title, QStringLiteral("ERROR"));
            QCOMPARE(box.text, message);
            // The current image stays, untouched.
            QCOMPARE(page->Control(), before);
            QVERIFY(w.FloppyPageActive());
            QCOMPARE(TreeTexts(page->TreeModel()), QStringList({"TESTVOL", "  sub"}));
            return;
        }
        QVERIFY(w.OpenImageFile(QString::fromStdString(bad)));
        QCOMPARE(TreeTexts(page->TreeModel()), tree);
        // Extracting everything ends, and writes no more than the volume holds.
        const std::string out = dir_ / "badout";
        qt::Run({"rm", "-rf", out});
        qt::Run({"mkdir", "-p", out});
        ExtractDialogHook = [&out](TISOExtractForm&) {
            return ExtractChoice{true, QString::fromStdString(out), true, false, true};
        };
        // Accepts every message box that extraction raises, so the damaged volume cannot leave a
        // dialog waiting.
        WhenModal([](QWidget* m) {
            if (auto* box = qobject_cast<QMessageBox*>(m)) box->accept();
        }, &w);
        page->ExtractFromList();
        const qt::RunResult du = qt::Run({"du", "-sb", out});
        // 1474560 bytes is 1440 * 1024, the whole volume. Together the extracted files must stay
        // below it.
        QVERIFY2(std::stoull(du.output) < 1474560, du.output.c_str());
        // At most 1536 bytes: k1's three clusters of 512.
        QVERIFY(qt::ReadFile(out + "/k1").size() <= 1536);
    }
};

int main(int argc, char** argv) {
    // Prepared before the QApplication exists so its settings apply to the application from the
    // start.
    PrepareEnvironment();
    QApplication app(argc, argv);
    // Sets the English locale, which the message texts and comma separators compared above depend
    // on.
    UseEnglishLocale();
    FloppyPageTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "floppy_page_qtest.moc"
