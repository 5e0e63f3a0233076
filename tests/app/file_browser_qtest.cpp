// The image file chooser: the folder tree of the image, the list of the shown folder sorted on a
// private copy (the folder's own order stays), OK only while a file is selected, navigation by
// double-click and "Up one level".
#include "app/file_browser_form.h"
#include "app/main_window.h"
#include "support/app_test_support.h"
#include "support/test_util.h"

#include <QApplication>
#include <QHeaderView>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

using namespace quarn;
using namespace quarn::apptest;

// Each private slot runs as one Qt test; initTestCase runs once first and builds the image that
// every test then opens in a window of its own.
class FileBrowserTest : public QObject {
    Q_OBJECT
    quarn::test::TempDir dir_;
    // Path of the image made in initTestCase, read by every later test.
    QString iso_;

    // Finds the row by its text in column 0 in the list's current sorted order, so the same name
    // can land on different rows after a sort. If the name is missing the test fails and no
    // selection is made. ClearAndSelect with Rows replaces any earlier choice with the whole row.
    static void SelectRow(TISOFileBrowserForm& form, const QString& name) {
        const QStringList names = ColumnTexts(form.ListModel(), 0);
        const int row = int(names.indexOf(name));
        QVERIFY2(row >= 0, qPrintable(name + " not listed in " + names.join(u',')));
        form.ISOListView->selectionModel()->select(form.ListModel()->index(row, 0),
                                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    // Reads a folder's children in their stored order; comparing this before and after sorting
    // shows the folder itself was not reordered.
    static std::vector<std::string> ChildNames(const QuarnISONodeTree* folder) {
        std::vector<std::string> names;
        for (const auto& c : folder->children) names.push_back(c->name);
        return names;
    }

private slots:
    void initTestCase() {
        UseEnglishLocale();
        // The source holds two root folders, one folder nested below boot, and files of different
        // sizes, so that each sort has something to reorder.
        const std::string src = dir_ / "src";
        quarn::test::Run({"mkdir", "-p", src + "/boot/deep", src + "/alpha"});
        quarn::test::WritePatternFile(src + "/zeta.img", 5000, 1);
        quarn::test::WriteFile(src + "/beta.txt", "b");
        quarn::test::WritePatternFile(src + "/boot/floppy.img", 1474560, 2);
        quarn::test::WriteFile(src + "/boot/deep/inner.bin", "inner");
        // An empty result means xorriso succeeded; otherwise the text is its output. The volume
        // name CHOOSE becomes the text of the tree's root.
        const std::string out = MakeIsoWithXorriso(src, dir_ / "c.iso", "CHOOSE");
        QVERIFY2(out.empty(), out.c_str());
        iso_ = QString::fromStdString(dir_ / "c.iso");
    }

    void treeAndSortedList() {
        TISOMakerForm w;
        QVERIFY(w.OpenImageFile(iso_));
        QuarnISONodeTree* root = w.Image()->root.get();
        const std::vector<std::string> before = ChildNames(root);
        TISOFileBrowserForm form(&w, root);
        QCOMPARE(form.windowTitle(), QStringLiteral("ISO Files Browser"));
        // The tree lists folders only, indented two spaces per level, so no files appear here.
        QCOMPARE(TreeTexts(form.ISOTreeView->model()),
                 (QStringList{"CHOOSE", "  alpha", "  boot", "    deep"}));
        QCOMPARE(form.ShownDirectory(), root);
        QVERIFY(form.ISOTreeView->isExpanded(form.ISOTreeView->model()->index(0, 0)));
        // Folders first, then names.
        QCOMPARE(ColumnTexts(form.ListModel(), 0), (QStringList{"alpha", "boot", "beta.txt", "zeta.img"}));
        // Column 2 holds the type; alpha, a folder, sorts first.
        QCOMPARE(ColumnTexts(form.ListModel(), 2).first(), QStringLiteral("Directory"));
        // 5000 bytes is shown with a comma group separator because initTestCase sets an English
        // locale.
        QCOMPARE(ColumnTexts(form.ListModel(), 1).last(), QStringLiteral("5,000"));
        // Size, then size again (descending): folders end up last, the folder's own order stays.
        form.ListHeaderClick(ISOFileBrowserListModel::kSize);
        // In ascending order the folders and beta.txt (1 byte) still come before zeta.img (5000
        // bytes), so the order matches the name sort.
        QCOMPARE(ColumnTexts(form.ListModel(), 0), (QStringList{"alpha", "boot", "beta.txt", "zeta.img"}));
        form.ListHeaderClick(ISOFileBrowserListModel::kSize);
        // A second click on the same column reverses the order.
        QCOMPARE(form.ListModel()->SortOrder(), Qt::DescendingOrder);
        // The two folders are one sector each: equal sizes keep their order.
        QCOMPARE(ColumnTexts(form.ListModel(), 0), (QStringList{"zeta.img", "beta.txt", "alpha", "boot"}));
        // Sorting worked on a copy, so the image's node order is unchanged.
        QCOMPARE(ChildNames(root), before);
    }

    void okOnlyForAFile() {
        TISOMakerForm w;
        QVERIFY(w.OpenImageFile(iso_));
        TISOFileBrowserForm form(&w, w.Image()->root.get());
        // With no selection at the start, there is no file to accept.
        QVERIFY(!form.OkBtn->isEnabled());
        SelectRow(form, QStringLiteral("beta.txt"));
        QVERIFY(form.OkBtn->isEnabled());
        QVERIFY(form.ChosenFile() != nullptr);
        QCOMPARE(form.ChosenFile()->name, std::string("beta.txt"));
        // Choosing a folder clears the chosen file and disables OK again.
        SelectRow(form, QStringLiteral("alpha"));
        QVERIFY(!form.OkBtn->isEnabled());
        QVERIFY(form.ChosenFile() == nullptr);
        // A new sort keeps no stale choice.
        SelectRow(form, QStringLiteral("zeta.img"));
        // Re-sorting clears the selection, so OK goes off even though a file was chosen.
        form.ListHeaderClick(ISOFileBrowserListModel::kName);
        QVERIFY(!form.OkBtn->isEnabled());
    }

    void navigateAndChoose() {
        TISOMakerForm w;
        QVERIFY(w.OpenImageFile(iso_));
        QuarnISONodeTree* root = w.Image()->root.get();
        TISOFileBrowserForm form(&w, root);
        // Double-click on a folder entry shows it through the tree.
        const int bootRow = int(ColumnTexts(form.ListModel(), 0).indexOf(QStringLiteral("boot")));
        // The signal is emitted directly, so the test does not depend on mouse timing or the
        // view's layout.
        emit form.ISOListView->doubleClicked(form.ListModel()->index(bootRow, 0));
        QCOMPARE(form.ShownDirectory(), root->FindChild("boot"));
        // The tree's current item follows the list, which shows that navigation goes through the
        // tree.
        QCOMPARE(form.ISOTreeView->currentIndex().data().toString(), QStringLiteral("boot"));
        QCOMPARE(ColumnTexts(form.ListModel(), 0), (QStringList{"deep", "floppy.img"}));
        SelectRow(form, QStringLiteral("floppy.img"));
        QVERIFY(form.OkBtn->isEnabled());
        QTest::mouseClick(form.OkBtn, Qt::LeftButton);
        QCOMPARE(form.result(), int(QDialog::Accepted));
        // FindChild returns the base type, so the cast is needed before looking one level deeper;
        // the check keeps a missing boot from dereferencing null.
        QCOMPARE(form.ChosenFile(), root->FindChild("boot") != nullptr
                                        ? static_cast<QuarnISONodeTree*>(root->FindChild("boot"))->FindChild("floppy.img")
                                        : nullptr);
        // Up one level goes back to the root; at the root it stays.
        form.UpButtonClick();
        QCOMPARE(form.ShownDirectory(), root);
        // Root has no parent, so a second Up leaves the shown folder unchanged.
        form.UpButtonClick();
        QCOMPARE(form.ShownDirectory(), root);
    }
};

// The environment is prepared before QApplication is created, so that it applies to the whole run.
int main(int argc, char** argv) {
    apptest::PrepareEnvironment();
    QApplication app(argc, argv);
    FileBrowserTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "file_browser_qtest.moc"
