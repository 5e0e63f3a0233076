// The explorer pane: the trash laid out as freedesktop.org desktops share it, the clipboard
// as file managers set and read it, opening items (".iso" in any case into the program, other
// files with the desktop's application), new folders, view styles, and the image's entries
// dropped onto the pane (extracted straight into the folder; no rename in the tree meanwhile).
#include "app/dnd/dnd_formats.h"
#include "app/dnd/drag_data.h"
#include "app/dnd/drag_source.h"
#include "app/explorer/explorer_pane.h"
#include "app/explorer/file_clipboard.h"
#include "app/explorer/trash.h"
#include "app/item_view.h"
#include "app/main_window.h"
#include "app/models/iso_list_model.h"
#include "support/app_test_support.h"
#include "support/test_util.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>

using namespace quarn;
using namespace quarn::apptest;
namespace t = quarn::test;

namespace {

std::string g_data;  // $XDG_DATA_HOME of this test (its home trash)

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Shows `folder` in the pane and waits until the model has read it.
void ShowIn(TExplorerPane& pane, const QString& folder, int atLeast = 1) {
    pane.SetCurrentFolder(folder);
    QTRY_VERIFY(pane.fileModel_->rowCount(pane.fileModel_->index(folder)) >= atLeast);
}

QModelIndex Item(TExplorerPane& pane, const QString& path) {
    QModelIndex at;
    [&] { QTRY_VERIFY((at = pane.fileModel_->index(path)).isValid()); }();
    return at;
}

}  // namespace

class ExplorerTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { UseEnglishLocale(); }

    void trashFollowsTheFreedesktopLayout() {
        t::TempDir dir;
        const QString home = explorer::HomeTrash();
        QCOMPARE(home, Q(g_data) + "/Trash");
        t::Run({"mkdir", "-p", dir / "with space/folder/inner"});
        t::WriteFile(dir / "with space/a file.txt", "1");
        t::WriteFile(dir / "with space/folder/inner/x", "x");
        t::WriteFile(dir / "other.txt", "2");
        const QString first = Q(dir / "with space/a file.txt");
        QCOMPARE(explorer::MoveToTrash(first), QString());
        QCOMPARE(explorer::MoveToTrash(Q(dir / "with space/folder")), QString());
        // A second file of the same name takes another name in the trash.
        t::WriteFile(dir / "with space/a file.txt", "again");
        QCOMPARE(explorer::MoveToTrash(first), QString());
        QVERIFY(!QFileInfo::exists(first));
        QVERIFY(!QFileInfo::exists(Q(dir / "with space/folder")));
        QCOMPARE(Q(t::ReadFile((home + "/files/a file.txt").toStdString())), QStringLiteral("1"));
        QCOMPARE(Q(t::ReadFile((home + "/files/a file.txt.2").toStdString())), QStringLiteral("again"));
        QVERIFY(QFileInfo(home + "/files/folder/inner/x").isFile());
        const QString info = Q(t::ReadFile((home + "/info/a file.txt.trashinfo").toStdString()));
        const QStringList lines = info.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0], QStringLiteral("[Trash Info]"));
        QCOMPARE(lines[1], "Path=" + QString::fromLatin1(QUrl::toPercentEncoding(first, "/")));
        QVERIFY(lines[1].contains("with%20space/a%20file.txt"));
        QVERIFY(QRegularExpression("^DeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$").match(lines[2]).hasMatch());
        QVERIFY(QFileInfo::exists(home + "/info/folder.trashinfo"));
        QVERIFY(QFileInfo::exists(home + "/info/a file.txt.2.trashinfo"));
        // Something that is not there is reported, and nothing is recorded for it.
        QVERIFY(!explorer::MoveToTrash(Q(dir / "missing")).isEmpty());
        QVERIFY(!QFileInfo::exists(home + "/info/missing.trashinfo"));
    }

    // The clipboard as Nautilus/Thunar (GNOME's list) and Dolphin (KDE's cut mark) set it, and
    // as this pane sets it for them.
    void clipboardLikeFileManagers_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("cut");
        QTest::newRow("gnome copy") << "gnome" << false;
        QTest::newRow("gnome cut") << "gnome" << true;
        QTest::newRow("kde cut") << "kde" << true;
        QTest::newRow("plain uri-list") << "uri" << false;
        QTest::newRow("pane's own cut") << "pane" << true;
    }
    void clipboardLikeFileManagers() {
        QFETCH(QString, kind);
        QFETCH(bool, cut);
        t::TempDir dir;
        t::Run({"mkdir", "-p", dir / "from/sub", dir / "to"});
        t::WriteFile(dir / "from/f.txt", "file");
        t::WriteFile(dir / "from/sub/s.txt", "sub");
        t::WriteFile(dir / "to/f.txt", "already here");
        const QStringList sources = {Q(dir / "from/f.txt"), Q(dir / "from/sub")};
        QWidget host;
        TExplorerPane pane(&host);
        auto* data = new QMimeData;
        const QByteArray uris = dnd::EncodeUriList(sources);
        if (kind == "gnome") {
            QByteArray g = cut ? "cut" : "copy";
            for (const QString& s : sources) g += '\n' + QUrl::fromLocalFile(s).toEncoded();
            data->setData(dnd::kGnomeCopiedFilesMime, g);
            data->setData(dnd::kUriListMime, uris);
        } else if (kind == "kde") {
            data->setData(dnd::kUriListMime, uris);
            data->setData("application/x-kde-cutselection", "1");
        } else if (kind == "uri") {
            data->setData(dnd::kUriListMime, uris);
        }
        if (kind == "pane") {
            delete data;
            ShowIn(pane, Q(dir / "from"), 2);
            pane.SelectPaths(sources);
            // In the order the list shows them, which depends on when the model has sorted.
            QStringList selected = pane.SelectedPaths();
            selected.sort();
            QCOMPARE(selected, sources);
            pane.CutSelected();
            const QMimeData* set = QApplication::clipboard()->mimeData();
            QVERIFY(set != nullptr);
            QCOMPARE(set->data(dnd::kGnomeCopiedFilesMime),
                     "cut\n" + QUrl::fromLocalFile(sources[0]).toEncoded() + '\n' + QUrl::fromLocalFile(sources[1]).toEncoded());
            QCOMPARE(dnd::DecodeUriList(set->data(dnd::kUriListMime)), sources);
        } else {
            QApplication::clipboard()->setMimeData(data);
        }
        ShowIn(pane, Q(dir / "to"));
        pane.Paste();
        // The name already there is not overwritten: the pasted file takes a free name.
        QCOMPARE(Q(t::ReadFile(dir / "to/f.txt")), QStringLiteral("already here"));
        QCOMPARE(Q(t::ReadFile(dir / "to/f (2).txt")), QStringLiteral("file"));
        QCOMPARE(Q(t::ReadFile(dir / "to/sub/s.txt")), QStringLiteral("sub"));
        QCOMPARE(QFileInfo::exists(Q(dir / "from/f.txt")), !cut);
        QCOMPARE(QFileInfo::exists(Q(dir / "from/sub")), !cut);
        // After a cut the clipboard no longer offers the moved files.
        QCOMPARE(explorer::ReadFileClipboard(QApplication::clipboard()->mimeData()).paths.isEmpty(), cut);
        QApplication::clipboard()->clear();
    }

    // A folder pasted into itself is refused; a copy into its own folder gets a free name.
    void pasteEdgeCases() {
        t::TempDir dir;
        t::Run({"mkdir", "-p", dir / "d/e"});
        t::WriteFile(dir / "d/x.txt", "x");
        explorer::FileClipboard files{{Q(dir / "d")}, false};
        const QStringList failures = explorer::PasteFiles(files, Q(dir / "d/e"));
        QCOMPARE(failures.size(), 1);
        QVERIFY(!QFileInfo::exists(Q(dir / "d/e/d")));
        QStringList made;
        QVERIFY(explorer::PasteFiles({{Q(dir / "d/x.txt")}, false}, Q(dir / "d"), &made).isEmpty());
        QCOMPARE(made, QStringList{Q(dir / "d/x (2).txt")});
        // A cut into the folder it is in changes nothing.
        QVERIFY(explorer::PasteFiles({{Q(dir / "d/x.txt")}, true}, Q(dir / "d")).isEmpty());
        QVERIFY(QFileInfo::exists(Q(dir / "d/x.txt")));
    }

    void commandsOfThePane() {
        t::TempDir dir;
        t::Run({"mkdir", "-p", dir / "p/sub"});
        t::WriteFile(dir / "p/a.txt", "a");
        QWidget host;
        TExplorerPane pane(&host);
        host.resize(800, 400);
        host.show();
        ShowIn(pane, Q(dir / "p"), 2);
        // New folder: a free name each time, its rename started.
        const QString made = pane.NewFolder();
        QCOMPARE(made, Q(dir / "p/New Folder"));
        QVERIFY(QFileInfo(made).isDir());
        QCOMPARE(pane.NewFolder(), Q(dir / "p/New Folder (2)"));
        QTRY_VERIFY(pane.detailView_->viewport()->findChild<QLineEdit*>() != nullptr);
        // Up one level and into a folder by opening it.
        pane.UpOneLevel();
        QCOMPARE(pane.CurrentFolder(), Q(dir.path()));
        pane.OpenItem(Item(pane, Q(dir / "p/sub")));
        QCOMPARE(pane.CurrentFolder(), Q(dir / "p/sub"));
        // A path typed into the path box and ended with Return goes there; one that names no
        // folder leaves the folder and shows its path again.
        for (const auto& [typed, expected] : {std::pair{Q(dir / "p"), Q(dir / "p")}, std::pair{Q(dir / "none"), Q(dir / "p")}}) {
            QLineEdit* box = pane.ExploreShellCombo->lineEdit();
            box->selectAll();
            QTest::keyClicks(box, typed);
            QTest::keyClick(box, Qt::Key_Return);
            QCOMPARE(pane.CurrentFolder(), expected);
            QCOMPARE(pane.ExploreShellCombo->currentText(), expected);
        }
        pane.OpenItem(Item(pane, Q(dir / "p/sub")));
        // View styles: both menus check the style in use.
        for (int style : {0, 1, 2, 3}) {
            pane.SetViewStyle(style);
            QCOMPARE(pane.ExploreShellList->currentWidget(), style == 3 ? static_cast<QWidget*>(pane.detailView_)
                                                                         : static_cast<QWidget*>(pane.iconView_));
            for (const char* menu : {"ExplorePopupMenu", "View3"}) {
                const QList<QAction*> items = pane.findChild<QMenu*>(menu)->actions();
                QCOMPARE(items.size(), 4);
                for (int i = 0; i < 4; ++i) QCOMPARE(items[i]->isChecked(), i == style);
            }
        }
        // Delete goes to the trash.
        ShowIn(pane, Q(dir / "p"), 2);
        pane.SelectPaths({Q(dir / "p/a.txt")});
        pane.DeleteSelected();
        QVERIFY(!QFileInfo::exists(Q(dir / "p/a.txt")));
        QVERIFY(QFileInfo::exists(explorer::HomeTrash() + "/info/a.txt.trashinfo"));
        // No file manager answers on this test's bus: Properties is offered disabled.
        QVERIFY(!pane.PropertiesAvailable());
    }

    // Double-click: an ".ISO" opens in the program after the save question; a text file goes to
    // the desktop's application; an image that cannot be opened leaves the current one.
    void openingItems() {
        t::TempDir dir;
        t::Run({"mkdir", "-p", dir / "src", dir / "p"});
        t::WriteFile(dir / "src/inside.txt", "in the image");
        const std::string out = MakeIsoWithXorriso(dir / "src", dir / "p/DISC.ISO");
        QVERIFY2(out.empty(), out.c_str());
        t::WriteFile(dir / "p/notes.txt", "text");
        t::WriteFile(dir / "p/broken.iso", "not an image");
        TISOMakerForm w;
        w.show();
        TExplorerPane& pane = *w.ExplorerPane();
        ShowIn(pane, Q(dir / "p"), 3);
        QList<QUrl> opened;
        TExplorerPane::OpenUrlHook = [&](const QUrl& url) { opened << url; };
        pane.OpenItem(Item(pane, Q(dir / "p/notes.txt")));
        QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(Q(dir / "p/notes.txt"))});
        TExplorerPane::OpenUrlHook = nullptr;

        w.AddPathsToCurrent({Q(dir / "p/notes.txt")});  // modified: the save question comes
        AnswerNextBox(QMessageBox::Cancel);
        pane.OpenItem(Item(pane, Q(dir / "p/DISC.ISO")));
        QVERIFY(w.Image()->imagePath.empty());
        AnswerNextBox(QMessageBox::No);
        pane.OpenItem(Item(pane, Q(dir / "p/DISC.ISO")));
        QCOMPARE(Q(w.Image()->imagePath), Q(dir / "p/DISC.ISO"));
        QVERIFY(w.Image()->root->FindChild("inside.txt") != nullptr);
        QCOMPARE(w.ReopenList().value(0), Q(dir / "p/DISC.ISO"));
        SeenBox seen;
        AnswerNextBox(QMessageBox::Ok, &seen);
        pane.OpenItem(Item(pane, Q(dir / "p/broken.iso")));
        QTRY_VERIFY(seen.seen);
        QCOMPARE(seen.title, QStringLiteral("ERROR"));
        QCOMPARE(Q(w.Image()->imagePath), Q(dir / "p/DISC.ISO"));
    }

    // Entries of the image dropped on the pane are extracted straight into the folder under
    // the pointer, replacing files of the same names, with no temporary folder; while the drag
    // runs the pane's tree refuses to rename. "Add files" adds the pane's selection.
    void imageEntriesDroppedOnThePane() {
        t::TempDir dir;
        t::Run({"mkdir", "-p", dir / "src/docs", dir / "dest/target"});
        t::WriteFile(dir / "src/docs/d.txt", "doc");
        t::WriteFile(dir / "src/top.txt", "new top");
        t::WriteFile(dir / "dest/target/top.txt", "old");
        TISOMakerForm w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.AddPathsToCurrent({Q(dir / "src/docs"), Q(dir / "src/top.txt")});
        TExplorerPane& pane = *w.ExplorerPane();
        w.findChild<QAction*>("Explorer1")->trigger();
        QVERIFY(pane.isVisible());
        ShowIn(pane, Q(dir / "dest"));
        auto* list = w.findChild<ISOItemView*>("ISOListView");
        list->selectAll();
        const QStringList tmpBefore = QDir(QDir::tempPath()).entryList({"QuarnISO_*"}, QDir::Dirs);
        bool renameRefused = false;
        dnd::DragExecHook = [&](QDrag&, QMimeData& mime) {
            // The pane's tree: no rename while this drag runs.
            QTreeView* tree = pane.ExploreShellTree;
            const QModelIndex folder = pane.folderModel_->index(Q(dir / "dest"));
            tree->setCurrentIndex(folder);
            tree->edit(folder);
            QApplication::processEvents();
            renameRefused = true;
            for (QLineEdit* e : tree->viewport()->findChildren<QLineEdit*>())
                if (e->isVisible()) renameRefused = false;
            pane.SetViewStyle(3);
            const QPoint at = pane.detailView_->visualRect(Item(pane, Q(dir / "dest/target"))).center();
            auto* target = pane.detailView_->viewport()->findChild<dnd::DropTarget*>();
            return target->drop(dnd::DropEvent{at, &mime, Qt::NoModifier, Qt::CopyAction | Qt::MoveAction});
        };
        QVERIFY(w.StartImageDrag(true));
        dnd::DragExecHook = nullptr;
        QVERIFY(renameRefused);
        QCOMPARE(Q(t::ReadFile(dir / "dest/target/top.txt")), QStringLiteral("new top"));
        QCOMPARE(Q(t::ReadFile(dir / "dest/target/docs/d.txt")), QStringLiteral("doc"));
        QCOMPARE(QDir(QDir::tempPath()).entryList({"QuarnISO_*"}, QDir::Dirs), tmpBefore);
        QVERIFY(w.DragTempDirectories().isEmpty());
        // The entries stay in the image (a drop outside the image copies).
        QVERIFY(w.Image()->root->FindChild("top.txt") != nullptr);

        // "Add files to the current image file." adds the selected items.
        t::WriteFile(dir / "dest/extra.txt", "extra");
        ShowIn(pane, Q(dir / "dest"), 2);
        pane.SelectPaths({Q(dir / "dest/extra.txt")});
        pane.ToolButton24->click();
        QVERIFY(w.Image()->root->FindChild("extra.txt") != nullptr);
    }
};

int main(int argc, char** argv) {
    PrepareEnvironment();
    static t::TempDir data;
    g_data = data.path();
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(g_data));
    // No desktop bus: the properties command has nobody to ask.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quarniso-test-bus");
    QApplication app(argc, argv);
    ExplorerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "explorer_qtest.moc"
