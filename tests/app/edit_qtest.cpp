// The editing commands on a real window: adding with every answer of the overwrite query, the
// rename refusals of the list and the tree, delete, new folder.
#include "app/item_view.h"
#include "app/main_window.h"
#include "app/models/iso_list_model.h"
#include "app/models/iso_tree_model.h"
#include "app/overwrite_query.h"
#include "support/app_test_support.h"
#include "support/test_util.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace quarn;
using namespace quarn::apptest;

namespace {

// Answers every overwrite query that opens with the next of `buttons`, counting the queries.
class QueryAnswerer : public QObject {
public:
    // The query runs in a modal loop inside the add call, so this timer fires from that nested
    // loop every 10 ms. The answerer must therefore be built before the call that opens the
    // queries.
    explicit QueryAnswerer(QStringList buttons) : buttons_(std::move(buttons)) {
        connect(&timer_, &QTimer::timeout, this, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            // Message boxes and other modal windows are passed over so that other helpers can
            // answer them. A query that is still the active modal but already hidden is skipped,
            // so it is neither counted nor clicked twice.
            if (modal == nullptr || !modal->isVisible() || modal->objectName() != QLatin1String("ISOOWQueryForm")) return;
            ++asked;
            // Each query overwrites this, so only the text of the last query asked is kept.
            message = modal->findChild<QLabel*>(QStringLiteral("MessageLabel"))->text();
            // Once the given answers run out, every further query gets BitBtn5, the button the
            // data rows use to cancel.
            const QString button = buttons_.isEmpty() ? QStringLiteral("BitBtn5") : buttons_.takeFirst();
            modal->findChild<QPushButton*>(button)->click();
        });
        timer_.start(10);
    }
    // Read by the test after the add call returns: how many queries appeared and what the last one
    // said.
    int asked = 0;
    QString message;

private:
    // Used front to back with takeFirst, so the n-th query gets the n-th button.
    QStringList buttons_;
    QTimer timer_;
};

// The in-place editor of a view (a closed one lingers until it is deleted later, hidden).
QLineEdit* OpenEditor(QAbstractItemView* view) {
    // A finished editor stays a hidden child of the viewport until it is deleted, so only a
    // visible one counts.
    for (auto* e : view->viewport()->findChildren<QLineEdit*>())
        if (e->isVisible()) return e;
    return nullptr;
}

// Gives nullptr when the folder has no entry of that name; the tests rely on this to check
// removals.
QuarnISONodeObject* Child(QuarnISONodeTree* folder, const char* name) { return folder->FindChild(name); }

}  // namespace

// Each test builds its own window and opens the same e.iso again. None of them saves, so edits
// made in one test do not carry into the next.
class EditTest : public QObject {
    Q_OBJECT
private:
    quarn::test::TempDir dir_;
    QString iso_;
    // In the order a, b, c, d. The first three clash with names in the image root; d.txt does not.
    QStringList newFiles_;

private slots:
    void initTestCase() {
        const std::string src = dir_ / "src";
        // src/sub stays empty, so the image root holds four entries: sub, a.txt, b.txt and c.txt.
        quarn::test::Run({"mkdir", "-p", src + "/sub", dir_ / "new"});
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
            // "old" is 3 bytes and "the new content" is 15. These are the 3u and 15u lengths
            // checked after adding.
            quarn::test::WriteFile(src + "/" + name, "old");
            quarn::test::WriteFile(dir_ / "new" + "/" + name, "the new content");
            newFiles_ << QString::fromStdString(dir_ / "new" + "/" + name);
        }
        quarn::test::WriteFile(dir_ / "new/d.txt", "fourth");
        newFiles_ << QString::fromStdString(dir_ / "new/d.txt");
        // An empty result means xorriso succeeded; otherwise the result holds the error text shown
        // by QVERIFY2.
        const std::string out = MakeIsoWithXorriso(src, dir_ / "e.iso");
        QVERIFY2(out.empty(), out.c_str());
        iso_ = QString::fromStdString(dir_ / "e.iso");
    }

    void addWithOverwriteAnswers_data() {
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<int>("asked");
        QTest::addColumn<QString>("replaced");  // which of a, b, c carry the new content
        QTest::addColumn<bool>("fourthAdded");
        // A single "to all" answer settles every clash, so only the first of the three clashes
        // asks.
        QTest::newRow("yes to all") << QStringList{"AllYesBtn"} << 1 << "abc" << true;
        QTest::newRow("no to all") << QStringList{"AllNoBtn"} << 1 << "" << true;
        QTest::newRow("yes no yes") << QStringList{"YesBtn", "NoBtn", "YesBtn"} << 3 << "ac" << true;
        // Cancel at the second conflict: the first outcome stays, nothing more is added.
        QTest::newRow("cancel second") << QStringList{"YesBtn", "BitBtn5"} << 2 << "a" << false;
        // Cancelling at the first clash replaces nothing and also leaves d.txt out.
        QTest::newRow("cancel first") << QStringList{"BitBtn5"} << 1 << "" << false;
    }
    void addWithOverwriteAnswers() {
        QFETCH(QStringList, answers);
        QFETCH(int, asked);
        QFETCH(QString, replaced);
        QFETCH(bool, fourthAdded);
        TISOMakerForm w;
        w.show();
        QVERIFY(w.OpenImageFile(iso_));
        QueryAnswerer answerer(answers);
        // Returns only after the nested query loops have finished, so the answerer's counts are
        // final here.
        w.AddPathsToCurrent(newFiles_);
        QCOMPARE(answerer.asked, asked);
        // With one answer and one query, the text must name a.txt. Otherwise only the wording is
        // checked: for "'c.txt' has…", mid(1, 5) gives "c.txt".
        QCOMPARE(answerer.message, QStringLiteral("'%1' has already been existed. Do you want to overwrite it?")
                                       .arg(answers.size() == 1 && asked == 1 ? "a.txt" : answerer.message.mid(1, 5)));
        QuarnISONodeTree* root = w.Image()->root.get();
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
            QuarnISONodeObject* node = Child(root, name);
            QVERIFY(node != nullptr);
            // For example, with "ac", a.txt and c.txt must be 15 bytes long and taken from the
            // local file. b.txt keeps its 3 bytes from the image.
            const bool isNew = replaced.contains(QChar(name[0]));
            QCOMPARE(node->dataLength, isNew ? 15u : 3u);
            QCOMPARE(node->IsLocal(), isNew);
        }
        QCOMPARE(Child(root, "d.txt") != nullptr, fourthAdded);
        // The list shows exactly the folder's entries; one entry per name.
        QCOMPARE(w.ListModel()->rowCount(), int(root->children.size()));
        // The four entries of the image, plus d.txt when the add went on past the clashes.
        QCOMPARE(int(root->children.size()), fourthAdded ? 5 : 4);
    }

    void addFilesThroughTheDialog() {
        TISOMakerForm w;
        w.show();
        QVERIFY(w.OpenImageFile(iso_));
        // Armed before the click, because the dialog opens inside AddFiles1Click.
        ChooseInNextFileDialog({newFiles_[3]});
        w.AddFiles1Click();
        QVERIFY(Child(w.Image()->root.get(), "d.txt") != nullptr);
        QVERIFY(ColumnTexts(w.ListModel(), 0).contains(QStringLiteral("d.txt")));
        QVERIFY(w.Image()->modified != 0);
    }

    // No image is opened, so the folder is added to an empty root. dir_/sub is a different folder
    // from src/sub.
    void addDirectoryRefusesAnExistingName() {
        TISOMakerForm w;
        w.show();
        const std::string folder = dir_ / "sub";
        quarn::test::Run({"mkdir", "-p", folder + "/deeper"});
        quarn::test::WriteFile(folder + "/deeper/x.txt", "x");
        // The handler runs when the next modal window opens; accepting it with the directory set
        // chooses that folder.
        WhenModal([folder](QWidget* d) {
            auto* dialog = qobject_cast<QFileDialog*>(d);
            QVERIFY(dialog != nullptr);
            dialog->setDirectory(QString::fromStdString(folder));
            static_cast<QDialog*>(dialog)->accept();
        });
        w.Adddirectory1Click();
        QuarnISONodeTree* root = w.Image()->root.get();
        QVERIFY(Child(root, "sub") != nullptr && Child(root, "sub")->IsFolder());
        // Tree texts are indented two spaces per level below the root.
        QVERIFY(TreeTexts(w.TreeModel()).contains(QStringLiteral("  sub")));
        QVERIFY(TreeTexts(w.TreeModel()).contains(QStringLiteral("    deeper")));
        // The same folder again: refused, no overwrite offered.
        SeenBox box;
        WhenModal([folder, &box](QWidget* d) {
            auto* dialog = qobject_cast<QFileDialog*>(d);
            dialog->setDirectory(QString::fromStdString(folder));
            static_cast<QDialog*>(dialog)->accept();
            // Armed only after the folder dialog is accepted, so it catches the error box that
            // follows.
            AnswerNextBox(QMessageBox::Ok, &box);
        });
        w.Adddirectory1Click();
        QVERIFY(box.seen);
        QCOMPARE(box.title, QStringLiteral("ERROR"));
        QCOMPARE(box.text, QStringLiteral("sub has already been existed!"));
        // The refused second add leaves the single sub folder in place.
        QCOMPARE(int(root->children.size()), 1);
    }

    void listRenameRefusals_data() {
        QTest::addColumn<QString>("newName");
        QTest::addColumn<QString>("message");  // empty: accepted
        // A differing case is still refused, so names are compared without regard to case. Even
        // renaming to the entry's own name is refused.
        QTest::newRow("other case") << "A.TXT" << "A.TXT has already been existed!";
        QTest::newRow("same name") << "a.txt" << "a.txt has already been existed!";
        QTest::newRow("sibling") << "B.txt" << "B.txt has already been existed!";
        QTest::newRow("empty") << "" << "Name can not be empty!";
        QTest::newRow("new name") << "renamed.txt" << "";
    }
    void listRenameRefusals() {
        QFETCH(QString, newName);
        QFETCH(QString, message);
        TISOMakerForm w;
        w.show();
        QVERIFY(w.OpenImageFile(iso_));
        const int row = ColumnTexts(w.ListModel(), 0).indexOf(QStringLiteral("a.txt"));
        QVERIFY(row >= 0);
        QuarnISONodeObject* node = w.ListModel()->Node(row);
        SeenBox box;
        // Armed only for the rows that expect a refusal box.
        if (!message.isEmpty()) AnswerNextBox(QMessageBox::Ok, &box);
        // What the in-place editor does when editing ends.
        const bool taken = w.ListModel()->setData(w.ListModel()->index(row, 0), newName, Qt::EditRole);
        // setData reports true only when it accepts the rename.
        QCOMPARE(taken, message.isEmpty());
        if (!message.isEmpty()) {
            // Waits, processing events, until the box has been answered.
            QTRY_VERIFY(box.seen);
            QCOMPARE(box.title, QStringLiteral("ERROR"));
            QCOMPARE(box.text, message);
            QCOMPARE(QString::fromStdString(node->name), QStringLiteral("a.txt"));
            // A freshly opened image starts unmodified, and a refused rename leaves it that way.
            QCOMPARE(w.Image()->modified, uint8_t(0));
        } else {
            QCOMPARE(QString::fromStdString(node->name), newName);
            QCOMPARE(w.ListModel()->index(row, 0).data().toString(), newName);
            QVERIFY(w.Image()->modified != 0);
        }
    }

    void renameInPlaceWithKeys() {
        TISOMakerForm w;
        w.show();
        // Waiting for the window to be shown lets the key clicks below reach the list.
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(w.OpenImageFile(iso_));
        auto* list = w.findChild<ISOItemView*>(QStringLiteral("ISOListView"));
        const int row = ColumnTexts(w.ListModel(), 0).indexOf(QStringLiteral("b.txt"));
        list->setFocus();
        list->setCurrentIndex(w.ListModel()->index(row, 0));
        QuarnISONodeObject* node = w.ListModel()->Node(row);
        QTest::keyClick(list, Qt::Key_F2);
        QVERIFY(list->IsEditing());
        auto* editor = OpenEditor(list);
        QVERIFY(editor != nullptr);
        // Selecting all makes the typed text replace "b.txt" instead of being inserted into it.
        editor->selectAll();
        QTest::keyClicks(editor, QStringLiteral("keyed.txt"));
        QTest::keyClick(editor, Qt::Key_Return);
        // The editor closes through the event loop after Return, hence the waiting check.
        QTRY_VERIFY(!list->IsEditing());
        QCOMPARE(QString::fromStdString(node->name), QStringLiteral("keyed.txt"));
    }

    void treeRename() {
        TISOMakerForm w;
        w.show();
        QVERIFY(w.OpenImageFile(iso_));
        QuarnISONodeTree* root = w.Image()->root.get();
        auto* sub = static_cast<QuarnISONodeTree*>(Child(root, "sub"));
        QVERIFY(sub != nullptr);
        const QModelIndex at = w.TreeModel()->IndexOf(sub);
        // A 20-character name becomes its first 15.
        QVERIFY(w.TreeModel()->setData(at, QStringLiteral("abcdefghijklmnopqrst"), Qt::EditRole));
        QCOMPARE(QString::fromStdString(sub->name), QStringLiteral("abcdefghijklmno"));
        QCOMPARE(at.data().toString(), QStringLiteral("abcdefghijklmno"));
        QVERIFY(ColumnTexts(w.ListModel(), 0).contains(QStringLiteral("abcdefghijklmno")));
        // A name of a sibling (any case) is refused.
        SeenBox box;
        AnswerNextBox(QMessageBox::Ok, &box);
        // The tree checks against all entries of the parent, files included. A.TXT clashes with
        // a.txt even though a.txt is not shown in the tree.
        QVERIFY(!w.TreeModel()->setData(at, QStringLiteral("A.TXT"), Qt::EditRole));
        QTRY_VERIFY(box.seen);
        QCOMPARE(box.text, QStringLiteral("A.TXT has already been existed!"));
        QCOMPARE(QString::fromStdString(sub->name), QStringLiteral("abcdefghijklmno"));
        // The root's name is the volume label.
        QVERIFY(w.TreeModel()->setData(w.TreeModel()->IndexOf(root), QStringLiteral("NEWLABEL"), Qt::EditRole));
        QCOMPARE(QString::fromStdString(w.Image()->volumeLabel), QStringLiteral("NEWLABEL"));
        QCOMPARE(w.TreeModel()->IndexOf(root).data().toString(), QStringLiteral("NEWLABEL"));
    }

    void deleteFromListAndTree() {
        TISOMakerForm w;
        w.show();
        QVERIFY(w.OpenImageFile(iso_));
        auto* list = w.findChild<ISOItemView*>(QStringLiteral("ISOListView"));
        auto* tree = w.findChild<ISOItemView*>(QStringLiteral("ISOTreeView"));
        QuarnISONodeTree* root = w.Image()->root.get();
        // Two files selected, the Delete key: gone without a question.
        for (const char* name : {"a.txt", "c.txt"}) {
            const int row = ColumnTexts(w.ListModel(), 0).indexOf(QString::fromLatin1(name));
            // With the Rows flag, both files are selected as whole rows before a single Delete
            // press.
            list->selectionModel()->select(w.ListModel()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Delete);
        // The list shows the folder before the files, and the two deleted files are gone.
        QCOMPARE(ColumnTexts(w.ListModel(), 0), QStringList({"sub", "b.txt"}));
        QVERIFY(Child(root, "a.txt") == nullptr && Child(root, "c.txt") == nullptr);
        QCOMPARE(w.SelectionSummary(), QString());
        // The root cannot be deleted from the tree.
        tree->setCurrentIndex(w.TreeModel()->IndexOf(root));
        tree->setFocus();
        QTest::keyClick(tree, Qt::Key_Delete);
        QCOMPARE(w.Image()->root.get(), root);
        QCOMPARE(int(root->children.size()), 2);
        // A folder deleted from the tree while it is shown: the list shows its parent.
        auto* sub = static_cast<QuarnISONodeTree*>(Child(root, "sub"));
        // Choosing a folder in the tree makes it the folder the list shows.
        tree->setCurrentIndex(w.TreeModel()->IndexOf(sub));
        QCOMPARE(w.CurrentDirectory(), sub);
        QTest::keyClick(tree, Qt::Key_Delete);
        QCOMPARE(w.CurrentDirectory(), root);
        QCOMPARE(ColumnTexts(w.ListModel(), 0), QStringList({"b.txt"}));
        // Only the volume label is left, because the tree lists the root and folders, not files.
        QCOMPARE(TreeTexts(w.TreeModel()), QStringList({"TESTVOL"}));
    }

    // No image is opened, so both folders go into an empty root.
    void newFolderTakesTheNextFreeName() {
        TISOMakerForm w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto* list = w.findChild<ISOItemView*>(QStringLiteral("ISOListView"));
        for (int i = 0; i < 2; ++i) {
            w.NewFoldButtonClick();
            QVERIFY(list->IsEditing());  // opens for renaming
            auto* editor = OpenEditor(list);
            QVERIFY(editor != nullptr);
            // Escape ends the rename and keeps the name the folder was given.
            QTest::keyClick(editor, Qt::Key_Escape);
            QTRY_VERIFY(!list->IsEditing());
        }
        QuarnISONodeTree* root = w.Image()->root.get();
        QCOMPARE(int(root->children.size()), 2);
        const QString first = QString::fromStdString(root->children[0]->name);
        const QString second = QString::fromStdString(root->children[1]->name);
        QCOMPARE(first, QStringLiteral("New Folder"));
        // The second folder gets "New Folder" plus a suffix, because the plain name is already
        // taken.
        QVERIFY(second.startsWith(QStringLiteral("New Folder ")));
        // The root plus the two new folders.
        QCOMPARE(TreeTexts(w.TreeModel()).size(), 3);
        // The asterisk in the title marks the unsaved changes.
        QVERIFY(w.windowTitle().endsWith(QStringLiteral("*")));
    }
};

int main(int argc, char** argv) {
    PrepareEnvironment();
    // A QApplication rather than QCoreApplication, because these tests build real windows.
    QApplication app(argc, argv);
    UseEnglishLocale();
    EditTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "edit_qtest.moc"
