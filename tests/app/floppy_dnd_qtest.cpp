// Drag and drop of the floppy image page, without a display server (the system's drag loop is
// replaced by a hook that plays the pointer and the targets): which folders a drag may go into,
// moves inside the image with the overwrite query, drags out by delayed rendering, drops onto the
// explorer pane, and drops from outside. Images are made by mkfs.fat and mcopy, and what the page
// saves is read back with mdir, mtype, mcopy and fsck.fat.
#include "app/dnd/dnd_formats.h"
#include "app/dnd/drag_data.h"
#include "app/dnd/drag_source.h"
#include "app/dnd/drop_target.h"
#include "app/floppy_page.h"
#include "app/item_view.h"
#include "app/main_window.h"
#include "app/models/fat_list_model.h"
#include "app/models/fat_tree_model.h"
#include "support/app_test_support.h"
#include "support/test_util.h"

#include <QApplication>
#include <QDir>
#include <QDrag>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

using namespace quarn;
using namespace quarn::apptest;
namespace t = quarn::test;

namespace {

std::string g_tmp;  // this test's $TMPDIR: drag folders are made there

QStringList WorkFolders() {
    return QDir(QString::fromStdString(g_tmp)).entryList({QStringLiteral("QuarnISO_*")}, QDir::Dirs | QDir::NoDotAndDotDot);
}

// Answers every overwrite query with the next of `buttons` and every message box with OK,
// keeping its text.
class QueryAnswerer : public QObject {
public:
    explicit QueryAnswerer(QStringList buttons) : buttons_(std::move(buttons)) {
        connect(&timer_, &QTimer::timeout, this, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr || !modal->isVisible()) return;
            if (modal->objectName() == QLatin1String("ISOOWQueryForm")) {
                ++asked;
                const QString b = buttons_.isEmpty() ? QStringLiteral("BitBtn5") : buttons_.takeFirst();
                modal->findChild<QPushButton*>(b)->click();
            } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                errors << box->text();
                box->button(QMessageBox::Ok)->click();
            }
        });
        timer_.start(10);
    }
    int asked = 0;
    QStringList errors;

private:
    QStringList buttons_;
    QTimer timer_;
};

std::string Must(const std::vector<std::string>& argv) {
    const t::RunResult r = t::Run(argv);
    if (r.exitCode != 0) qWarning("%s failed: %s", argv[0].c_str(), r.output.c_str());
    return r.output;
}

// Every path of an image as `mdir -/ -b` prints it, sorted ("::/A/", "::/A/a1.txt", ...).
QStringList MdirAll(const std::string& image) {
    QStringList out;
    for (const QString& line : QString::fromStdString(Must({"mdir", "-i", image, "-/", "-b", "::"})).split(u'\n'))
        if (line.startsWith(QLatin1String("::/"))) out << line.trimmed();
    out.sort();
    return out;
}
QString Mtype(const std::string& image, const std::string& path) {
    return QString::fromStdString(Must({"mtype", "-i", image, "::" + path}));
}
QString Read(const std::string& path) { return QString::fromStdString(t::ReadFile(path)); }

// fsck.fat -n finds nothing to repair.
void ExpectFsckClean(const std::string& image) {
    const t::RunResult r = t::Run({"fsck.fat", "-n", image});
    QVERIFY2(r.exitCode == 0, r.output.c_str());
}

dnd::DropEvent Ev(QPoint at, const QMimeData* data, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    return {at, data, mods, Qt::CopyAction | Qt::MoveAction};
}

// A window with a 1.44 MB FAT12 image open: A/{a1.txt, sub/s.txt}, B/{b.txt, inner/}, C/, and
// the files f1.txt and f2.txt at the root.
struct Fixture {
    t::TempDir dir;
    std::string image;
    std::unique_ptr<TISOMakerForm> w;
    TDiskImagePage* page = nullptr;
    Fixture() {
        image = dir / "fl.img";
        const std::string s = dir / "src";
        t::Run({"mkdir", "-p", s + "/A/sub", s + "/B/inner", s + "/C"});
        t::WriteFile(s + "/A/a1.txt", "a1");
        t::WriteFile(s + "/A/sub/s.txt", "deep");
        t::WriteFile(s + "/B/b.txt", "b");
        t::WriteFile(s + "/f1.txt", "one");
        t::WriteFile(s + "/f2.txt", "two!");
        Must({"mkfs.fat", "-C", "-F", "12", "-n", "DND", image, "1440"});
        Must({"mcopy", "-i", image, "-s", s + "/A", s + "/B", s + "/C", s + "/f1.txt", s + "/f2.txt", "::/"});
        Reopen();
    }
    // A new window with the image file open (after the file was changed by other tools).
    void Reopen() {
        w = std::make_unique<TISOMakerForm>();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QVERIFY(w->OpenImageFile(QString::fromStdString(image)));
        page = w->DiskPage();
        page->DITreeView->expandAll();
    }
    ~Fixture() { dnd::DragExecHook = nullptr; }

    QuarnDIObject* At(const QString& path) const {
        QuarnDIObject* at = page->Control()->Root();
        for (const QString& name : path.split(u'/', Qt::SkipEmptyParts)) {
            if (at == nullptr || !at->IsFolder()) return nullptr;
            at = at->FindChild(name.toStdString());
        }
        return at;
    }
    QuarnFATTreeObject* Folder(const QString& path) const {
        QuarnDIObject* n = At(path);
        return n != nullptr && n->IsFolder() ? static_cast<QuarnFATTreeObject*>(n) : nullptr;
    }
    void Show(const QString& path) {
        QuarnFATTreeObject* f = Folder(path);
        QVERIFY2(f != nullptr, qPrintable(path));
        page->DITreeView->setCurrentIndex(page->TreeModel()->IndexOf(f));
        QCOMPARE(page->CurrentDiskFolder(), f);
    }
    void Select(const QStringList& names) {
        page->DIListView->clearSelection();
        for (const QString& name : names) {
            const int row = page->ListModel()->RowOf(page->CurrentDiskFolder()->FindChild(name.toStdString()));
            QVERIFY2(row >= 0, qPrintable(name));
            page->DIListView->selectionModel()->select(page->ListModel()->index(row, 0),
                                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    QPoint ListPoint(const QString& name) const {
        const int row = page->ListModel()->RowOf(page->CurrentDiskFolder()->FindChild(name.toStdString()));
        return page->DIListView->visualRect(page->ListModel()->index(row, 0)).center();
    }
    QPoint ListEmptyPoint() const { return QPoint(5, page->DIListView->viewport()->height() - 3); }
    QPoint TreePoint(const QString& folder) const {
        const QModelIndex at = page->TreeModel()->IndexOf(Folder(folder));
        page->DITreeView->scrollTo(at);
        return page->DITreeView->visualRect(at).center();
    }
    // Saves in place (the page reopens the saved file).
    void Save() {
        w->Save1Click();
        QVERIFY(!page->Control()->modified);
    }
};

}  // namespace

class FloppyDndTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { UseEnglishLocale(); }
    void cleanup() { dnd::DragExecHook = nullptr; }

    void canDropIntoDiskTable_data() {
        QTest::addColumn<bool>("fromList");
        QTest::addColumn<QString>("shown");        // the folder the list shows (the tree's selection)
        QTest::addColumn<QStringList>("dragged");  // the list's selection (a list drag)
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("tree: onto itself") << false << "/A" << QStringList{} << "/A" << false;
        QTest::newRow("tree: own child") << false << "/A" << QStringList{} << "/A/sub" << false;
        QTest::newRow("tree: source folder") << false << "/A" << QStringList{} << "/" << false;
        QTest::newRow("tree: a sibling") << false << "/A" << QStringList{} << "/B" << true;
        QTest::newRow("tree: sibling's child") << false << "/A" << QStringList{} << "/B/inner" << true;
        QTest::newRow("tree: parent's sibling") << false << "/B/inner" << QStringList{} << "/A" << true;
        QTest::newRow("tree: into the parent") << false << "/B/inner" << QStringList{} << "/B" << false;
        QTest::newRow("list: dragged folder") << true << "/" << QStringList{"A", "f1.txt"} << "/A" << false;
        QTest::newRow("list: below dragged") << true << "/" << QStringList{"A", "f1.txt"} << "/A/sub" << false;
        QTest::newRow("list: other folder") << true << "/" << QStringList{"A", "f1.txt"} << "/B" << true;
        QTest::newRow("list: shown folder") << true << "/" << QStringList{"A"} << "/" << false;
    }
    void canDropIntoDiskTable() {
        QFETCH(bool, fromList);
        QFETCH(QString, shown);
        QFETCH(QStringList, dragged);
        QFETCH(QString, target);
        QFETCH(bool, allowed);
        Fixture f;
        f.Show(shown);
        if (fromList) f.Select(dragged);
        bool seen = false;
        bool answer = !allowed;
        Qt::DropAction onTree = Qt::CopyAction;
        dnd::DragExecHook = [&](QDrag&, QMimeData& mime) {
            seen = f.page->CurrentDiskDrag() == &mime;
            answer = f.page->CanDropIntoDisk(f.Folder(target));
            onTree = f.page->DITreeViewDragOver(Ev(f.TreePoint(target), &mime));
            return Qt::IgnoreAction;
        };
        QVERIFY(f.page->StartDiskDrag(fromList));
        QVERIFY(seen);
        QCOMPARE(answer, allowed);
        // The tree shows the rule: a move where allowed, no drop elsewhere.
        QCOMPARE(onTree, allowed ? Qt::MoveAction : Qt::IgnoreAction);
        QVERIFY(f.page->CurrentDiskDrag() == nullptr);
        // A drag from outside goes anywhere.
        QVERIFY(f.page->CanDropIntoDisk(f.Folder(target)));
    }

    // No drag of the root, of nothing, or while another runs.
    void dragsThatDoNotStart() {
        Fixture f;
        int runs = 0;
        dnd::DragExecHook = [&](QDrag&, QMimeData&) {
            ++runs;
            // A second drag while one runs.
            if (f.page->StartDiskDrag(true)) ++runs;
            return Qt::IgnoreAction;
        };
        f.Show("/");
        QVERIFY(!f.page->StartDiskDrag(false));
        f.page->DIListView->clearSelection();
        QVERIFY(!f.page->StartDiskDrag(true));
        QCOMPARE(runs, 0);
        f.Select({"f1.txt"});
        QVERIFY(f.page->StartDiskDrag(true));
        QCOMPARE(runs, 1);
    }

    // A tree drag of /A dropped on /B moves it, Ctrl or not (a FAT volume has no copies of
    // entries); the tree's items follow, and the saved image holds it in its new place only.
    void treeDragMovesTheFolder_data() {
        QTest::addColumn<bool>("ctrl");
        QTest::newRow("plain") << false;
        QTest::newRow("Ctrl held") << true;
    }
    void treeDragMovesTheFolder() {
        QFETCH(bool, ctrl);
        Fixture f;
        f.Show("/A");
        const Qt::KeyboardModifiers mods = ctrl ? Qt::ControlModifier : Qt::NoModifier;
        Qt::DropAction onSub = Qt::MoveAction, over = Qt::IgnoreAction, dropped = Qt::IgnoreAction;
        bool movedDuringLoop = true;
        dnd::DragExecHook = [&](QDrag&, QMimeData& mime) {
            onSub = f.page->DITreeViewDragOver(Ev(f.TreePoint("/A/sub"), &mime, mods));
            over = f.page->DITreeViewDragOver(Ev(f.TreePoint("/B"), &mime, mods));
            dropped = f.page->DITreeViewDrop(Ev(f.TreePoint("/B"), &mime, mods));
            movedDuringLoop = f.At("/B/A") != nullptr;  // the work waits for the end of the loop
            return dropped;
        };
        QVERIFY(f.page->StartDiskDrag(false));
        QCOMPARE(onSub, Qt::IgnoreAction);
        QCOMPARE(over, Qt::MoveAction);
        QCOMPARE(dropped, Qt::MoveAction);
        QVERIFY(!movedDuringLoop);
        QVERIFY(f.At("/A") == nullptr);
        QVERIFY(f.At("/B/A/sub/s.txt") != nullptr);
        QCOMPARE(TreeTexts(f.page->TreeModel()),
                 QStringList({"DND", "  B", "    inner", "    A", "      sub", "  C"}));
        // The moved folder, shown before, is shown in its new place.
        QCOMPARE(f.page->CurrentDiskFolder(), f.Folder("/B/A"));
        QVERIFY(!f.page->DITreeView->DropHighlight().isValid());
        f.Save();
        QCOMPARE(MdirAll(f.image), QStringList({"::/B/", "::/B/A/", "::/B/A/a1.txt", "::/B/A/sub/", "::/B/A/sub/s.txt",
                                                "::/B/b.txt", "::/B/inner/", "::/C/", "::/f1.txt", "::/f2.txt"}));
        QCOMPARE(Mtype(f.image, "/B/A/sub/s.txt"), QString("deep"));
        ExpectFsckClean(f.image);
    }

    // A list drag of f1.txt and f2.txt onto /C, which holds both already: "No" leaves the entry
    // in place, "Yes" replaces the one in /C, Cancel ends the move. Over a dragged entry or empty
    // space the list refuses the drag.
    void listMoveWithOverwriteAnswers_data() {
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QString>("moved");  // which of 1, 2 left the root
        QTest::newRow("no, yes") << QStringList{"NoBtn", "YesBtn"} << "2";
        QTest::newRow("yes to all") << QStringList{"AllYesBtn"} << "12";
        QTest::newRow("cancel first") << QStringList{"BitBtn5"} << "";
        QTest::newRow("yes, cancel") << QStringList{"YesBtn", "BitBtn5"} << "1";
    }
    void listMoveWithOverwriteAnswers() {
        QFETCH(QStringList, answers);
        QFETCH(QString, moved);
        Fixture f;
        t::Run({"mkdir", "-p", f.dir / "c"});
        t::WriteFile(f.dir / "c/f1.txt", "old-f1-text");
        t::WriteFile(f.dir / "c/F2.TXT", "old-f2");  // the same name in other letter case
        f.w.reset();
        Must({"mcopy", "-i", f.image, f.dir / "c/f1.txt", f.dir / "c/F2.TXT", "::/C/"});
        f.Reopen();
        f.Show("/");
        f.Select({"f1.txt", "f2.txt"});
        QueryAnswerer answerer(answers);
        Qt::DropAction onDragged = Qt::MoveAction, onEmpty = Qt::MoveAction;
        dnd::DragExecHook = [&](QDrag&, QMimeData& mime) {
            onDragged = f.page->DIListViewDragOver(Ev(f.ListPoint("f1.txt"), &mime));
            onEmpty = f.page->DIListViewDragOver(Ev(f.ListEmptyPoint(), &mime));
            return f.page->DIListViewDrop(Ev(f.ListPoint("C"), &mime));
        };
        QVERIFY(f.page->StartDiskDrag(true));
        QCOMPARE(onDragged, Qt::IgnoreAction);
        QCOMPARE(onEmpty, Qt::IgnoreAction);
        QCOMPARE(answerer.asked, answers.first() == "AllYesBtn" ? 1 : answers.size());
        QVERIFY(answerer.errors.isEmpty());
        QCOMPARE(f.page->ListModel()->rowCount(), int(f.page->CurrentDiskFolder()->children.size()));
        f.Save();
        const QStringList all = MdirAll(f.image);
        for (const char* n : {"1", "2"}) {
            const bool gone = moved.contains(n);
            QCOMPARE(all.contains(QStringLiteral("::/f%1.txt").arg(n)), !gone);
        }
        QCOMPARE(Mtype(f.image, "/C/f1.txt"), QString(moved.contains("1") ? "one" : "old-f1-text"));
        QCOMPARE(Mtype(f.image, "/C/f2.txt"), QString(moved.contains("2") ? "two!" : "old-f2"));
        ExpectFsckClean(f.image);
    }

    // Dragged out of the list: a target that looks before the drop (or a cancelled drag) gets
    // nothing and nothing is written; after the drop the entries are extracted once, however often
    // the target asks, into a work folder removed when the window goes.
    void dragOutRendersOnceAfterTheDrop() {
        Fixture f;
        f.Show("/");
        f.Select({"A", "f2.txt"});
        const QStringList before = WorkFolders();
        bool handedEarly = false;
        dnd::DragExecHook = [&](QDrag&, QMimeData& mime) {
            handedEarly = !mime.data(dnd::kUriListMime).isEmpty() || !mime.data(dnd::kFilesMime).isEmpty();
            return Qt::IgnoreAction;  // Escape
        };
        QVERIFY(f.page->StartDiskDrag(true));
        QVERIFY(!handedEarly);
        QCOMPARE(WorkFolders(), before);
        QVERIFY(f.w->DragTempDirectories().isEmpty());

        QList<QUrl> first, second;
        int renders = 0;
        dnd::DragExecHook = [&](QDrag&, QMimeData& mime) {
            auto& data = static_cast<dnd::DragData&>(mime);
            data.SetDropped(true);
            first = data.urls();
            second = QUrl::fromStringList(QString::fromUtf8(data.data(dnd::kUriListMime)).split("\r\n", Qt::SkipEmptyParts));
            renders = data.RenderCount();
            return Qt::CopyAction;
        };
        QVERIFY(f.page->StartDiskDrag(true));
        QCOMPARE(renders, 1);
        QCOMPARE(first.size(), 2);
        QCOMPARE(first, second);
        const QString folder = QFileInfo(first[0].toLocalFile()).path();
        QVERIFY(QFileInfo(folder).fileName().contains(QRegularExpression("^QuarnISO_[0-9A-F]{16}$")));
        QCOMPARE(f.w->DragTempDirectories(), QStringList{folder});
        QCOMPARE(Read(first[0].toLocalFile().toStdString() + "/sub/s.txt"), QString("deep"));
        QCOMPARE(Read(first[1].toLocalFile().toStdString()), QString("two!"));
        // A drop outside the window moves nothing out of the image.
        QVERIFY(f.At("/A") != nullptr && f.At("/f2.txt") != nullptr);
        QVERIFY(!f.page->Control()->modified);
        f.w.reset();
        QVERIFY(!QFileInfo::exists(folder));
    }

    // Entries dropped on the explorer pane are extracted straight into the folder under the
    // pointer, replacing files of the same names, without a work folder.
    void dropOnTheExplorerPaneExtractsThere() {
        Fixture f;
        f.Show("/");
        f.Select({"A", "f1.txt"});
        const std::string into = f.dir / "pane";
        t::Run({"mkdir", "-p", into});
        t::WriteFile(into + "/f1.txt", "older and longer");
        const QStringList before = WorkFolders();
        Qt::DropAction effect = Qt::IgnoreAction;
        bool extractedDuringLoop = true;
        dnd::DragExecHook = [&](QDrag&, QMimeData& mime) {
            effect = f.w->DropOnExplorer(QString::fromStdString(into), Ev({}, &mime));
            extractedDuringLoop = QFileInfo::exists(QString::fromStdString(into + "/A"));
            return effect;
        };
        QVERIFY(f.page->StartDiskDrag(true));
        QCOMPARE(effect, Qt::CopyAction);
        QVERIFY(!extractedDuringLoop);
        QCOMPARE(Read(into + "/f1.txt"), QString("one"));
        QCOMPARE(Read(into + "/A/sub/s.txt"), QString("deep"));
        QCOMPARE(WorkFolders(), before);
        QVERIFY(f.w->DragTempDirectories().isEmpty());
        // Data of another copy is not this page's to extract.
        QMimeData foreign;
        foreign.setData(dnd::kInternalMime, "1 00000000000000000000000000000000");
        QCOMPARE(f.page->DropOnExplorer(QString::fromStdString(into), Ev({}, &foreign)), Qt::IgnoreAction);
    }

    // Dropped from a file manager onto a folder of the list: a folder with everything in it and a
    // file are added; a web address, a FIFO and a dangling link are each refused with the engine's
    // text while the others are added; a name already there asks the overwrite query.
    void dropFromOutsideAddsRecursively() {
        Fixture f;
        const std::string o = f.dir / "outside";
        t::Run({"mkdir", "-p", o + "/tree/lvl1/lvl2"});
        t::WriteFile(o + "/tree/lvl1/lvl2/leaf.txt", "leaf");
        t::WriteFile(o + "/tree/top.txt", "top");
        t::WriteFile(o + "/b.txt", "new b");
        QVERIFY(::mkfifo((o + "/pipe").c_str(), 0600) == 0);
        QVERIFY(::symlink((o + "/missing").c_str(), (o + "/dangling").c_str()) == 0);
        QMimeData data;
        QByteArray list = dnd::EncodeUriList({QString::fromStdString(o + "/tree"), QString::fromStdString(o + "/pipe")});
        list += "http://example.org/file.txt\r\n";
        list += dnd::EncodeUriList({QString::fromStdString(o + "/dangling"), QString::fromStdString(o + "/b.txt")});
        data.setData(dnd::kUriListMime, list);
        f.Show("/");
        QueryAnswerer answerer({"YesBtn"});
        // Over a folder of the list: into that folder, as a copy; over a file: the shown folder.
        QCOMPARE(f.page->DIListViewDragOver(Ev(f.ListPoint("B"), &data)), Qt::CopyAction);
        QCOMPARE(f.page->DIListView->DropHighlight().row(), f.page->ListModel()->RowOf(f.At("/B")));
        QCOMPARE(f.page->DIListViewDragOver(Ev(f.ListPoint("f1.txt"), &data)), Qt::CopyAction);
        QVERIFY(!f.page->DIListView->DropHighlight().isValid());
        QCOMPARE(f.page->DIListViewDrop(Ev(f.ListPoint("B"), &data)), Qt::CopyAction);
        QCOMPARE(answerer.asked, 1);  // b.txt
        QVERIFY(f.page->TreeModel()->IndexOf(f.Folder("/B/tree/lvl1/lvl2")).isValid());
        QTRY_COMPARE(answerer.errors.size(), 1);
        const QStringList lines = answerer.errors[0].split(u'\n');
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines[0].startsWith("http://example.org/file.txt: "));
        QVERIFY(lines[1].startsWith(QString::fromStdString(o + "/pipe: ")));
        QVERIFY(lines[2].startsWith(QString::fromStdString(o + "/dangling: ")));
        // Onto the tree: into the folder under the pointer.
        QMimeData one;
        one.setData(dnd::kUriListMime, dnd::EncodeUriList({QString::fromStdString(o + "/tree/top.txt")}));
        QCOMPARE(f.page->DITreeViewDrop(Ev(f.TreePoint("/C"), &one)), Qt::CopyAction);
        // A drag without a file list is refused on entering.
        QMimeData text;
        text.setText("just text");
        auto* target = f.page->DIListView->viewport()->findChild<dnd::DropTarget*>();
        QVERIFY(target != nullptr);
        QVERIFY(!target->enter(Ev({}, &text)));
        QVERIFY(target->enter(Ev({}, &one)));

        f.Save();
        const QStringList all = MdirAll(f.image);
        for (const char* p : {"::/B/tree/", "::/B/tree/top.txt", "::/B/tree/lvl1/lvl2/leaf.txt", "::/C/top.txt"})
            QVERIFY2(all.contains(QString::fromLatin1(p)), p);
        QVERIFY(!all.filter(QRegularExpression("pipe|dangling|file\\.txt")).size());
        QCOMPARE(Mtype(f.image, "/B/b.txt"), QString("new b"));
        // The added folder reads back whole with mcopy.
        const std::string back = f.dir / "back";
        Must({"mcopy", "-s", "-i", f.image, "::/B/tree", back});
        QCOMPARE(Read(back + "/lvl1/lvl2/leaf.txt"), QString("leaf"));
        QCOMPARE(Read(back + "/top.txt"), QString("top"));
        ExpectFsckClean(f.image);
    }

    // Another copy's private list: its work folder is taken over (removed when this window goes).
    void dropFromAnotherCopyTakesItsFolderOver() {
        const QString theirs = QString::fromStdString(g_tmp) + "/QuarnISO_00112233445566AA";
        QVERIFY(QDir().mkpath(theirs + "/dir"));
        t::WriteFile((theirs + "/dir/in.txt").toStdString(), "in");
        {
            Fixture f;
            f.Show("/C");
            QMimeData data;
            data.setData(dnd::kFilesMime, dnd::EncodeUriList({theirs, theirs + "/dir"}));
            data.setData(dnd::kUriListMime, dnd::EncodeUriList({theirs + "/dir"}));
            QCOMPARE(f.page->DIListViewDrop(Ev(f.ListEmptyPoint(), &data)), Qt::CopyAction);
            QVERIFY(f.At("/C/dir/in.txt") != nullptr);
            QCOMPARE(f.w->DragTempDirectories(), QStringList{theirs});
        }
        QVERIFY(!QFileInfo::exists(theirs));
    }
};

int main(int argc, char** argv) {
    PrepareEnvironment();
    // Drag folders go to a temporary directory of this test, where they can be counted.
    static t::TempDir tmp;
    g_tmp = tmp.path();
    qputenv("TMPDIR", QByteArray::fromStdString(g_tmp));
    QApplication app(argc, argv);
    FloppyDndTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "floppy_dnd_qtest.moc"
