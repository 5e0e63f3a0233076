// Drag and drop of the image browser, without a display server: the formats and URI lists, the
// data object's delayed rendering and its temporary folder, which folders a drag may go into,
// move and copy inside the image with the overwrite query, drags out of the window (the system's
// drag loop replaced by a hook that plays the target), and drops from outside.
#include "app/dnd/dnd_formats.h"
#include "app/dnd/drag_data.h"
#include "app/dnd/drag_source.h"
#include "app/dnd/drop_target.h"
#include "app/item_view.h"
#include "app/main_window.h"
#include "app/models/iso_list_model.h"
#include "app/models/iso_tree_model.h"
#include "app/search_form.h"
#include "support/app_test_support.h"
#include "support/test_util.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDrag>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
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

// Folders the work-folder operation made under $TMPDIR.
QStringList WorkFolders() {
    return QDir(QString::fromStdString(g_tmp)).entryList({QStringLiteral("QuarnISO_*")}, QDir::Dirs | QDir::NoDotAndDotDot);
}

// Answers every overwrite query with the next of `buttons`.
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

QuarnISONodeObject* At(QuarnISONodeTree* root, const QString& path) {
    QuarnISONodeObject* at = root;
    for (const QString& name : path.split(u'/', Qt::SkipEmptyParts)) {
        if (at == nullptr || !at->IsFolder()) return nullptr;
        at = static_cast<QuarnISONodeTree*>(at)->FindChild(name.toStdString());
    }
    return at;
}
QuarnISONodeTree* Folder(TISOMakerForm& w, const QString& path) {
    QuarnISONodeObject* n = At(w.Image()->root.get(), path);
    return n != nullptr && n->IsFolder() ? static_cast<QuarnISONodeTree*>(n) : nullptr;
}

ISOItemView* ListView(TISOMakerForm& w) { return w.findChild<ISOItemView*>(QStringLiteral("ISOListView")); }
ISOItemView* TreeView(TISOMakerForm& w) { return w.findChild<ISOItemView*>(QStringLiteral("ISOTreeView")); }

void ShowFolder(TISOMakerForm& w, const QString& path) {
    QuarnISONodeTree* f = Folder(w, path);
    QVERIFY2(f != nullptr, qPrintable(path));
    TreeView(w)->setCurrentIndex(w.TreeModel()->IndexOf(f));
    QCOMPARE(w.CurrentDirectory(), f);
}

void SelectInList(TISOMakerForm& w, const QStringList& names) {
    ISOItemView* list = ListView(w);
    list->clearSelection();
    for (const QString& name : names) {
        const int row = w.ListModel()->RowOf(w.CurrentDirectory()->FindChild(name.toStdString()));
        QVERIFY2(row >= 0, qPrintable(name));
        list->selectionModel()->select(w.ListModel()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
}

// The middle of the list row of `name`, of the tree item of `folder`, and a point below every row.
QPoint ListPoint(TISOMakerForm& w, const QString& name) {
    const int row = w.ListModel()->RowOf(w.CurrentDirectory()->FindChild(name.toStdString()));
    return ListView(w)->visualRect(w.ListModel()->index(row, 0)).center();
}
QPoint TreePoint(TISOMakerForm& w, const QString& folder) {
    const QModelIndex at = w.TreeModel()->IndexOf(Folder(w, folder));
    TreeView(w)->scrollTo(at);
    return TreeView(w)->visualRect(at).center();
}
QPoint ListEmptyPoint(TISOMakerForm& w) { return QPoint(5, ListView(w)->viewport()->height() - 3); }

dnd::DropEvent Ev(QPoint at, const QMimeData* data, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    return {at, data, mods, Qt::CopyAction | Qt::MoveAction};
}

// Runs the search of `s` for `pattern` in every level and selects the results whose paths (from
// the root, "/A/a1.txt") are in `selected`; results sorted by location.
void SearchAndSelect(TISOMakerSearch& s, const QString& pattern, const QStringList& selected) {
    s.NameEdit->setText(pattern);
    s.SubFoldCheckBox->setChecked(true);
    QSignalSpy done(&s, &TISOMakerSearch::SearchFinished);
    s.StartBtn->click();
    QVERIFY(done.count() > 0 || done.wait(60000));
    s.Results()->Sort(SearchResultModel::kLocation, Qt::AscendingOrder);
    s.ISOSearchListView->clearSelection();
    int picked = 0;
    for (int row = 0; row < s.Results()->rowCount(); ++row) {
        QString path;
        for (const QuarnISONodeObject* at = s.Results()->Rows()[size_t(row)].node; at->Parent() != nullptr; at = at->Parent())
            path.prepend(u'/' + QString::fromStdString(at->name));
        if (!selected.contains(path)) continue;
        ++picked;
        s.ISOSearchListView->selectionModel()->select(s.Results()->index(row, 0),
                                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    QCOMPARE(picked, selected.size());
}

// A window with a new image holding local folders: A/{a1.txt, sub/s.txt}, B/{b.txt, inner/},
// C/, and the files f1.txt, f2.txt at the root.
struct Fixture {
    t::TempDir dir;
    std::unique_ptr<TISOMakerForm> w;
    Fixture() {
        const std::string s = dir / "src";
        t::Run({"mkdir", "-p", s + "/A/sub", s + "/B/inner", s + "/C"});
        t::WriteFile(s + "/A/a1.txt", "a1");
        t::WriteFile(s + "/A/sub/s.txt", "deep");
        t::WriteFile(s + "/B/b.txt", "b");
        t::WriteFile(s + "/f1.txt", "one");
        t::WriteFile(s + "/f2.txt", "two!");
        w = std::make_unique<TISOMakerForm>();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QStringList paths;
        for (const char* n : {"A", "B", "C", "f1.txt", "f2.txt"}) paths << QString::fromStdString(s + "/" + n);
        w->AddPathsToCurrent(paths);
        TreeView(*w)->expandAll();
    }
    ~Fixture() { dnd::DragExecHook = nullptr; }
};

}  // namespace

class DndTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { UseEnglishLocale(); }
    void cleanup() { dnd::DragExecHook = nullptr; }

    void uriListsDecode() {
        QStringList refused;
        const QStringList paths = dnd::DecodeUriList(
            "# a comment\r\nfile:///tmp/a%20b.txt\r\nfile://localhost/tmp/c\nhttp://example.org/x\r\n"
            "sftp://host/home/u/f\r\nfile://otherhost/share/f\r\n\r\nfile:///tmp/%C3%A9t%C3%A9\r\n",
            &refused);
        QCOMPARE(paths, (QStringList{"/tmp/a b.txt", "/tmp/c", QString::fromUtf8("/tmp/\xC3\xA9t\xC3\xA9")}));
        QCOMPARE(refused, (QStringList{"http://example.org/x", "sftp://host/home/u/f", "file://otherhost/share/f"}));
        // What is written reads back, names with blanks, '#', '%' and non-ASCII letters included.
        const QStringList odd = {"/tmp/x y", "/tmp/100%#1", QString::fromUtf8("/tmp/\xD0\xB4\xD0\xB0")};
        const QByteArray encoded = dnd::EncodeUriList(odd);
        QVERIFY(encoded.endsWith("\r\n"));
        QCOMPARE(dnd::DecodeUriList(encoded), odd);
    }

    void effectAndIdentity() {
        QCOMPARE(dnd::ChooseEffect(false, Qt::NoModifier), Qt::CopyAction);
        QCOMPARE(dnd::ChooseEffect(true, Qt::NoModifier), Qt::MoveAction);
        QCOMPARE(dnd::ChooseEffect(true, Qt::ControlModifier), Qt::CopyAction);
        const QList<QByteArray> id = dnd::InternalIdentity().split(' ');
        QCOMPARE(id.size(), 2);
        QCOMPARE(id[0].toLongLong(), qint64(::getpid()));
        QCOMPARE(id[1].size(), 32);
        QCOMPARE(dnd::InternalIdentity(), dnd::InternalIdentity());
        // Another copy with the same process id (another PID namespace) is not this one.
        QMimeData other;
        other.setData(dnd::kInternalMime, id[0] + ' ' + QByteArray(32, '0'));
        QVERIFY(!dnd::IsOwnDrag(&other));
        other.setData(dnd::kInternalMime, dnd::InternalIdentity());
        QVERIFY(dnd::IsOwnDrag(&other));
    }

    // The data object: its formats, nothing before the drop, one rendering however often it is
    // asked, and what becomes of the temporary folder.
    void dataObjectRendersOnceAfterTheDrop_data() {
        QTest::addColumn<QStringList>("asked");        // formats requested after the drop
        QTest::addColumn<bool>("kept");                // the folder outlives the data object
        QTest::addColumn<bool>("toKeeper");            // and is in the program's list
        QTest::addColumn<bool>("renderNothing");       // the entries went away meanwhile
        QTest::newRow("never asked") << QStringList{} << false << false << false;
        QTest::newRow("identity only") << QStringList{dnd::kInternalMime} << false << false << false;
        QTest::newRow("uri-list twice") << QStringList{dnd::kUriListMime, dnd::kUriListMime} << true << true << false;
        QTest::newRow("private list") << QStringList{dnd::kFilesMime} << true << false << false;
        QTest::newRow("both lists") << QStringList{dnd::kFilesMime, dnd::kUriListMime} << true << true << false;
        QTest::newRow("nothing rendered") << QStringList{dnd::kUriListMime} << false << false << true;
    }
    void dataObjectRendersOnceAfterTheDrop() {
        QFETCH(QStringList, asked);
        QFETCH(bool, kept);
        QFETCH(bool, toKeeper);
        QFETCH(bool, renderNothing);
        const QStringList before = WorkFolders();
        int renders = 0;
        QStringList keeper;
        QString folder;
        {
            dnd::DragData data(
                [&](const QString& into) {
                    ++renders;
                    if (renderNothing) return QStringList();
                    t::WriteFile(QDir(into).filePath("x.txt").toStdString(), "x");
                    QDir(into).mkdir(QStringLiteral("d"));
                    return QStringList{"x.txt", "d"};
                },
                [&](const QString& f) { keeper << f; });
            QCOMPARE(data.formats(), (QStringList{dnd::kUriListMime, dnd::kFilesMime, dnd::kInternalMime}));
            QVERIFY(data.hasUrls());
            // While the pointer moves: the identity, but no files and nothing written.
            QCOMPARE(data.data(dnd::kInternalMime), dnd::InternalIdentity());
            QVERIFY(data.data(dnd::kUriListMime).isEmpty());
            QVERIFY(data.urls().isEmpty());
            QVERIFY(data.data(dnd::kFilesMime).isEmpty());
            QCOMPARE(renders, 0);
            QCOMPARE(WorkFolders(), before);

            data.SetDropped(true);
            for (const QString& format : asked) {
                const QByteArray bytes = data.data(format);
                if (format == dnd::kInternalMime) continue;
                folder = data.TemporaryFolder();
                if (renderNothing) {
                    QVERIFY(bytes.isEmpty());
                    continue;
                }
                QStringList expected = {folder + "/x.txt", folder + "/d"};
                if (format == dnd::kFilesMime) expected.prepend(folder);
                QCOMPARE(dnd::DecodeUriList(bytes), expected);
                if (format == dnd::kUriListMime) QCOMPARE(data.urls().size(), 2);  // the typed request too
            }
            const bool renderAsked = asked.contains(dnd::kUriListMime) || asked.contains(dnd::kFilesMime);
            QCOMPARE(renders, renderAsked ? 1 : 0);
            QCOMPARE(data.KeepFolder(), kept);
            if (renderAsked) {
                QVERIFY(QFileInfo(folder).isDir());
                QVERIFY(QFileInfo(folder).fileName().contains(QRegularExpression("^QuarnISO_[0-9A-F]{16}$")));
            }
        }
        QCOMPARE(keeper, toKeeper ? QStringList{folder} : QStringList{});
        if (kept) {
            QVERIFY(QFileInfo(folder + "/x.txt").isFile());
            QDir(folder).removeRecursively();
        }
        QCOMPARE(WorkFolders(), before);
    }

    void canDropIntoTable_data() {
        QTest::addColumn<bool>("fromList");
        QTest::addColumn<QString>("shown");     // the folder the list shows
        QTest::addColumn<QStringList>("dragged");  // list selection (a list drag)
        QTest::addColumn<QString>("treeDrag");    // the tree's folder (a tree drag)
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("tree: onto itself") << false << "/A" << QStringList{} << "/A" << "/A" << false;
        QTest::newRow("tree: own child") << false << "/A" << QStringList{} << "/A" << "/A/sub" << false;
        QTest::newRow("tree: source folder") << false << "/A" << QStringList{} << "/A" << "/" << false;
        QTest::newRow("tree: a sibling") << false << "/A" << QStringList{} << "/A" << "/B" << true;
        QTest::newRow("tree: sibling's child") << false << "/A" << QStringList{} << "/A" << "/B/inner" << true;
        QTest::newRow("tree: parent's sibling") << false << "/B/inner" << QStringList{} << "/B/inner" << "/A" << true;
        QTest::newRow("tree: into the parent") << false << "/B/inner" << QStringList{} << "/B/inner" << "/B" << false;
        QTest::newRow("list: dragged folder") << true << "/" << QStringList{"A", "f1.txt"} << "" << "/A" << false;
        QTest::newRow("list: below dragged") << true << "/" << QStringList{"A", "f1.txt"} << "" << "/A/sub" << false;
        QTest::newRow("list: other folder") << true << "/" << QStringList{"A", "f1.txt"} << "" << "/B" << true;
        QTest::newRow("list: shown folder") << true << "/" << QStringList{"A"} << "" << "/" << false;
    }
    void canDropIntoTable() {
        QFETCH(bool, fromList);
        QFETCH(QString, shown);
        QFETCH(QStringList, dragged);
        QFETCH(QString, treeDrag);
        QFETCH(QString, target);
        QFETCH(bool, allowed);
        Fixture f;
        TISOMakerForm& w = *f.w;
        ShowFolder(w, shown);
        if (fromList) SelectInList(w, dragged);
        bool seen = false;
        bool answer = !allowed;
        dnd::DragExecHook = [&](QDrag&, QMimeData& mime) {
            auto& data = static_cast<dnd::DragData&>(mime);
            seen = w.CurrentDrag() == &data;
            answer = w.CanDropInto(Folder(w, target));
            return Qt::IgnoreAction;
        };
        QVERIFY(w.StartImageDrag(fromList));
        QVERIFY(seen);
        QCOMPARE(answer, allowed);
        QVERIFY(w.CurrentDrag() == nullptr);
        // A drag from outside goes anywhere.
        QVERIFY(w.CanDropInto(Folder(w, target)));
        Q_UNUSED(treeDrag);
    }

    // The root is never dragged, and a tree drag needs a selected folder.
    void treeDragOfTheRootDoesNotStart() {
        Fixture f;
        ShowFolder(*f.w, "/");
        int runs = 0;
        dnd::DragExecHook = [&](QDrag&, QMimeData&) { return ++runs, Qt::IgnoreAction; };
        QVERIFY(!f.w->StartImageDrag(false));
        ListView(*f.w)->clearSelection();
        QVERIFY(!f.w->StartImageDrag(true));
        QCOMPARE(runs, 0);
    }

    // A tree drag of /A dropped on /B: moved without Ctrl, copied with it; the tree gets the item
    // of the new folder with its subfolders.
    void moveAndCopyFromTheTree_data() {
        QTest::addColumn<bool>("ctrl");
        QTest::newRow("move") << false;
        QTest::newRow("copy (Ctrl)") << true;
    }
    void moveAndCopyFromTheTree() {
        QFETCH(bool, ctrl);
        Fixture f;
        TISOMakerForm& w = *f.w;
        ShowFolder(w, "/A");
        Qt::DropAction over = Qt::IgnoreAction, dropped = Qt::IgnoreAction, onSub = Qt::MoveAction;
        const Qt::KeyboardModifiers mods = ctrl ? Qt::ControlModifier : Qt::NoModifier;
        dnd::DragExecHook = [&](QDrag&, QMimeData& mime) {
            auto& data = static_cast<dnd::DragData&>(mime);
            onSub = w.ISOTreeViewDragOver(Ev(TreePoint(w, "/A/sub"), &data, mods));
            over = w.ISOTreeViewDragOver(Ev(TreePoint(w, "/B"), &data, mods));
            dropped = w.ISOTreeViewDrop(Ev(TreePoint(w, "/B"), &data, mods));
            // The work waits for the end of the drag loop.
            return At(w.Image()->root.get(), "/B/A") == nullptr ? dropped : Qt::IgnoreAction;
        };
        QVERIFY(w.StartImageDrag(false));
        QCOMPARE(onSub, Qt::IgnoreAction);
        const Qt::DropAction effect = ctrl ? Qt::CopyAction : Qt::MoveAction;
        QCOMPARE(over, effect);
        QCOMPARE(dropped, effect);
        QuarnISONodeTree* root = w.Image()->root.get();
        QVERIFY(At(root, "/B/A/a1.txt") != nullptr);
        QVERIFY(At(root, "/B/A/sub/s.txt") != nullptr);
        QCOMPARE(At(root, "/A") != nullptr, ctrl);
        QVERIFY(w.TreeModel()->IndexOf(Folder(w, "/B/A/sub")).isValid());
        QCOMPARE(TreeTexts(w.TreeModel()).filter(QRegularExpression("^ *A$")).size(), ctrl ? 2 : 1);
        QVERIFY(!TreeView(w)->DropHighlight().isValid());
    }

    // A list drag of f1 and f2 into /C, which holds both already: "No" for f1 leaves it in
    // place; f2 is replaced and leaves the root.
    void moveWithOverwriteAnswers_data() {
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QString>("moved");  // which of 1, 2 left the root
        QTest::newRow("no, yes") << QStringList{"NoBtn", "YesBtn"} << "2";
        QTest::newRow("yes to all") << QStringList{"AllYesBtn"} << "12";
        QTest::newRow("cancel first") << QStringList{"BitBtn5"} << "";
        QTest::newRow("yes, cancel") << QStringList{"YesBtn", "BitBtn5"} << "1";
    }
    void moveWithOverwriteAnswers() {
        QFETCH(QStringList, answers);
        QFETCH(QString, moved);
        Fixture f;
        TISOMakerForm& w = *f.w;
        ShowFolder(w, "/C");
        t::Run({"mkdir", "-p", f.dir / "c"});
        t::WriteFile(f.dir / "c/f1.txt", "old-f1-text");
        t::WriteFile(f.dir / "c/f2.txt", "old-f2");
        w.AddPathsToCurrent({QString::fromStdString(f.dir / "c/f1.txt"), QString::fromStdString(f.dir / "c/f2.txt"),
                             QString::fromStdString(f.dir / "src/B/b.txt")});
        ShowFolder(w, "/");
        SelectInList(w, {"f1.txt", "f2.txt"});
        QueryAnswerer answerer(answers);
        dnd::DragExecHook = [&](QDrag&, QMimeData& mime) {
            auto& data = static_cast<dnd::DragData&>(mime);
            // Over a dragged file or empty space: refused for a drag of this list.
            if (w.ISOListViewDragOver(Ev(ListPoint(w, "f1.txt"), &data)) != Qt::IgnoreAction) return Qt::IgnoreAction;
            if (w.ISOListViewDragOver(Ev(ListEmptyPoint(w), &data)) != Qt::IgnoreAction) return Qt::IgnoreAction;
            return w.ISOListViewDrop(Ev(ListPoint(w, "C"), &data));
        };
        QVERIFY(w.StartImageDrag(true));
        QuarnISONodeTree* root = w.Image()->root.get();
        for (const char* n : {"1", "2"}) {
            const QString name = QStringLiteral("f%1.txt").arg(n);
            QCOMPARE(At(root, "/" + name) == nullptr, moved.contains(n));
            QVERIFY(At(root, "/C/" + name) != nullptr);
            const uint32_t movedSize = name == "f1.txt" ? 3u : 4u, oldSize = name == "f1.txt" ? 11u : 6u;
            QCOMPARE(At(root, "/C/" + name)->dataLength, moved.contains(n) ? movedSize : oldSize);
        }
        QVERIFY(At(root, "/C/b.txt") != nullptr);
        QVERIFY(answerer.errors.isEmpty());
        QCOMPARE(w.ListModel()->rowCount(), int(root->children.size()));
    }

    // Dragged out of the list and dropped on a target that asks for the files twice: extracted
    // once into a work folder that stays until the window goes. Cancelled (Escape): nothing.
    void dragOutRendersOnceAndCancelLeavesNothing() {
        Fixture f;
        TISOMakerForm& w = *f.w;
        ShowFolder(w, "/");
        SelectInList(w, {"A", "f2.txt"});
        const QStringList before = WorkFolders();
        // Escape: the hook asks for the files while the pointer "moves" and never drops.
        dnd::DragExecHook = [&](QDrag&, QMimeData& mime) {
            auto& data = static_cast<dnd::DragData&>(mime);
            if (!data.data(dnd::kUriListMime).isEmpty()) qWarning("files handed out before the drop");
            return Qt::IgnoreAction;
        };
        QVERIFY(w.StartImageDrag(true));
        QCOMPARE(WorkFolders(), before);
        QVERIFY(w.DragTempDirectories().isEmpty());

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
        QVERIFY(w.StartImageDrag(true));
        QCOMPARE(renders, 1);
        QCOMPARE(first.size(), 2);
        QCOMPARE(first, second);
        const QString folder = QFileInfo(first[0].toLocalFile()).path();
        QCOMPARE(w.DragTempDirectories(), QStringList{folder});
        QCOMPARE(QString::fromStdString(t::ReadFile(first[1].toLocalFile().toStdString())), QStringLiteral("two!"));
        QCOMPARE(QString::fromStdString(t::ReadFile(first[0].toLocalFile().toStdString() + "/sub/s.txt")), QStringLiteral("deep"));
        // Nothing was moved by a drop outside the window.
        QVERIFY(At(w.Image()->root.get(), "/A") != nullptr);
        f.w.reset();
        QVERIFY(!QFileInfo::exists(folder));
    }

    // Dropped from a file manager: a folder with everything in it and a file are added; a web
    // address, a FIFO and a dangling link are each refused with the engine's text, and a file
    // dropped on a file of the list goes to the shown folder.
    void dropFromOutsideAddsAndRefusesAlone() {
        Fixture f;
        TISOMakerForm& w = *f.w;
        const std::string o = f.dir / "outside";
        t::Run({"mkdir", "-p", o + "/tree/lvl1/lvl2"});
        t::WriteFile(o + "/tree/lvl1/lvl2/leaf.txt", "leaf");
        t::WriteFile(o + "/tree/top.txt", "top");
        t::WriteFile(o + "/plain.txt", "plain");
        QVERIFY(::mkfifo((o + "/pipe").c_str(), 0600) == 0);
        QVERIFY(::symlink((o + "/missing").c_str(), (o + "/dangling").c_str()) == 0);
        QMimeData data;
        QByteArray list = dnd::EncodeUriList({QString::fromStdString(o + "/tree"), QString::fromStdString(o + "/pipe")});
        list += "http://example.org/file.txt\r\n";
        list += dnd::EncodeUriList({QString::fromStdString(o + "/dangling"), QString::fromStdString(o + "/plain.txt")});
        data.setData(dnd::kUriListMime, list);
        ShowFolder(w, "/");
        QueryAnswerer answerer({});
        // Onto a file of the list: into the shown folder, as a copy.
        QCOMPARE(w.ISOListViewDragOver(Ev(ListPoint(w, "f1.txt"), &data)), Qt::CopyAction);
        QCOMPARE(w.ISOListViewDrop(Ev(ListPoint(w, "f1.txt"), &data)), Qt::CopyAction);
        QuarnISONodeTree* root = w.Image()->root.get();
        QVERIFY(At(root, "/tree/lvl1/lvl2/leaf.txt") != nullptr);
        QVERIFY(At(root, "/tree/top.txt") != nullptr);
        QVERIFY(At(root, "/plain.txt") != nullptr);
        QVERIFY(At(root, "/pipe") == nullptr);
        QVERIFY(At(root, "/dangling") == nullptr);
        QVERIFY(w.TreeModel()->IndexOf(Folder(w, "/tree/lvl1/lvl2")).isValid());
        QCOMPARE(w.ListModel()->rowCount(), int(root->children.size()));
        QTRY_COMPARE(answerer.errors.size(), 1);
        const QStringList lines = answerer.errors[0].split(u'\n');
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines[0].startsWith("http://example.org/file.txt: "));
        QVERIFY(lines[1].startsWith(QString::fromStdString(o + "/pipe: ")));
        QVERIFY(lines[2].startsWith(QString::fromStdString(o + "/dangling: ")));
        // Onto a folder of the tree: into that folder.
        QMimeData one;
        one.setData(dnd::kUriListMime, dnd::EncodeUriList({QString::fromStdString(o + "/tree/top.txt")}));
        QCOMPARE(w.ISOTreeViewDrop(Ev(TreePoint(w, "/C"), &one)), Qt::CopyAction);
        QVERIFY(At(root, "/C/top.txt") != nullptr);
        // A drag without a file list is refused on entering.
        QMimeData text;
        text.setText("just text");
        auto* target = ListView(w)->viewport()->findChild<dnd::DropTarget*>();
        QVERIFY(target != nullptr);
        QVERIFY(!target->enter(Ev({}, &text)));
        QVERIFY(target->enter(Ev({}, &one)));
    }

    // A drag of this program that is not the image's (the explorer pane's) dropped on the image:
    // the files are read at the drop, added once the drag loop is over (during the loop the
    // pointer is the drag's and an overwrite question could not be answered).
    void dropOfThePanesDragWaitsForTheLoop() {
        Fixture f;
        TISOMakerForm& w = *f.w;
        ShowFolder(w, "/");
        t::WriteFile(f.dir / "late.txt", "late");
        auto* mime = new QMimeData;
        mime->setData(dnd::kUriListMime, dnd::EncodeUriList({QString::fromStdString(f.dir / "late.txt")}));
        bool addedDuringLoop = true;
        dnd::DragExecHook = [&](QDrag&, QMimeData& data) {
            const Qt::DropAction a = w.ISOListViewDrop(Ev(ListEmptyPoint(w), &data));
            addedDuringLoop = w.Image()->root->FindChild("late.txt") != nullptr;
            return a;
        };
        QCOMPARE(dnd::RunDrag(ListView(w), mime, Qt::CopyAction, Qt::CopyAction), Qt::CopyAction);
        QVERIFY(!addedDuringLoop);
        QVERIFY(w.Image()->root->FindChild("late.txt") != nullptr);
    }

    // Results of a search window, dragged as the list's entries are: out of the window (rendered
    // once after the drop), onto the explorer pane (extracted there), onto the image (into any
    // folder; a move deletes them where they were and from the result list).
    void searchResultsDrag_data() {
        QTest::addColumn<QString>("target");
        QTest::newRow("out of the window") << "out";
        QTest::newRow("explorer pane") << "pane";
        QTest::newRow("image tree, move") << "tree";
        QTest::newRow("image list, Ctrl: copy") << "list";
    }
    void searchResultsDrag() {
        QFETCH(QString, target);
        Fixture f;
        TISOMakerForm& w = *f.w;
        TISOMakerSearch* s = w.OpenSearchWindow(w.Image()->root.get());
        // A result inside a dragged folder travels with the folder.
        SearchAndSelect(*s, "*", {"/A", "/A/sub/s.txt", "/B/b.txt", "/f2.txt"});
        ShowFolder(w, "/");
        const std::string pane = f.dir / "pane";
        t::Run({"mkdir", "-p", pane});
        t::WriteFile(pane + "/b.txt", "older and longer");
        QList<QUrl> urls;
        Qt::DropAction overTree = Qt::IgnoreAction, overFile = Qt::IgnoreAction, effect = Qt::IgnoreAction;
        bool seen = false;
        dnd::DragExecHook = [&](QDrag&, QMimeData& mime) {
            auto& data = static_cast<dnd::DragData&>(mime);
            seen = w.CurrentDrag() == &data && w.CurrentDragInfo().fromSearch;
            if (target == "out") {
                data.SetDropped(true);
                urls = data.urls();
                data.data(dnd::kUriListMime);
                return data.RenderCount() == 1 ? Qt::CopyAction : Qt::IgnoreAction;
            }
            if (target == "pane") return effect = w.DropOnExplorer(QString::fromStdString(pane), Ev({}, &data));
            // Into any folder, also onto a file of the list (the shown folder) and the folders
            // that hold the results.
            overTree = w.ISOTreeViewDragOver(Ev(TreePoint(w, "/A"), &data));
            overFile = w.ISOListViewDragOver(Ev(ListPoint(w, "f1.txt"), &data));
            if (target == "tree") return effect = w.ISOTreeViewDrop(Ev(TreePoint(w, "/C"), &data));
            return effect = w.ISOListViewDrop(Ev(ListPoint(w, "C"), &data, Qt::ControlModifier));
        };
        QVERIFY(w.StartSearchDrag(s));
        QVERIFY(seen);
        QVERIFY(w.CurrentDrag() == nullptr);
        QuarnISONodeTree* root = w.Image()->root.get();
        if (target == "out") {
            QCOMPARE(urls.size(), 3);  // A (with s.txt), b.txt, f2.txt
            const QString folder = QFileInfo(urls[0].toLocalFile()).path();
            QStringList names;
            for (const QUrl& u : urls) names << QFileInfo(u.toLocalFile()).fileName();
            names.sort();
            QCOMPARE(names, (QStringList{"A", "b.txt", "f2.txt"}));
            QCOMPARE(QString::fromStdString(t::ReadFile((folder + "/A/sub/s.txt").toStdString())), QStringLiteral("deep"));
            QCOMPARE(QString::fromStdString(t::ReadFile((folder + "/b.txt").toStdString())), QStringLiteral("b"));
            QCOMPARE(w.DragTempDirectories(), QStringList{folder});
            QVERIFY(At(root, "/A") != nullptr && At(root, "/B/b.txt") != nullptr);
            return;
        }
        if (target == "pane") {
            QCOMPARE(effect, Qt::CopyAction);
            QCOMPARE(QString::fromStdString(t::ReadFile(pane + "/b.txt")), QStringLiteral("b"));
            QCOMPARE(QString::fromStdString(t::ReadFile(pane + "/A/sub/s.txt")), QStringLiteral("deep"));
            QCOMPARE(QString::fromStdString(t::ReadFile(pane + "/f2.txt")), QStringLiteral("two!"));
            QVERIFY(w.DragTempDirectories().isEmpty());
            return;
        }
        const bool move = target == "tree";
        QCOMPARE(overTree, Qt::MoveAction);
        QCOMPARE(overFile, Qt::MoveAction);
        QCOMPARE(effect, move ? Qt::MoveAction : Qt::CopyAction);
        for (const char* p : {"/C/A/sub/s.txt", "/C/A/a1.txt", "/C/b.txt", "/C/f2.txt"}) QVERIFY2(At(root, p) != nullptr, p);
        for (const char* p : {"/A", "/B/b.txt", "/f2.txt"}) QVERIFY2((At(root, p) == nullptr) == move, p);
        QVERIFY(w.TreeModel()->IndexOf(Folder(w, "/C/A/sub")).isValid());
        // Moved results leave the result list (with what was found below a moved folder).
        QStringList left;
        for (const auto& row : s->Results()->Rows()) left << QString::fromStdString(row.node->name);
        left.sort();
        if (move)
            QCOMPARE(left, (QStringList{"B", "C", "f1.txt", "inner"}));
        else
            QCOMPARE(left.size(), 10);
    }

    // Two results of one name dragged into the folder that holds one of them: the one replaced
    // by "Yes" is also the next entry of the drag, which then is not touched again.
    void searchMoveOverAnotherResult() {
        Fixture f;
        TISOMakerForm& w = *f.w;
        t::Run({"mkdir", "-p", f.dir / "c"});
        t::WriteFile(f.dir / "c/f1.txt", "old-f1-text");
        ShowFolder(w, "/C");
        w.AddPathsToCurrent({QString::fromStdString(f.dir / "c/f1.txt")});
        TISOMakerSearch* s = w.OpenSearchWindow(w.Image()->root.get());
        SearchAndSelect(*s, "f1.txt", {"/f1.txt", "/C/f1.txt"});
        QCOMPARE(s->SelectedNodes().front(), At(w.Image()->root.get(), "/f1.txt"));  // the root's first
        QueryAnswerer answerer({"YesBtn"});
        dnd::DragExecHook = [&](QDrag&, QMimeData& mime) { return w.ISOTreeViewDrop(Ev(TreePoint(w, "/C"), &mime)); };
        QVERIFY(w.StartSearchDrag(s));
        QCOMPARE(answerer.asked, 1);
        QuarnISONodeTree* root = w.Image()->root.get();
        QVERIFY(At(root, "/f1.txt") == nullptr);
        QCOMPARE(At(root, "/C/f1.txt")->dataLength, 3u);
        QCOMPARE(s->Results()->rowCount(), 0);
        QVERIFY(answerer.errors.isEmpty());
    }

    // Another copy's private list: its work folder is taken over (removed when this window
    // goes), but a folder that is not such a work folder is never taken.
    void dropFromAnotherCopyTakesItsFolderOver() {
        const QString tmp = QString::fromStdString(g_tmp);
        const QString theirs = tmp + "/QuarnISO_0123456789ABCDEF";
        QVERIFY(QDir().mkpath(theirs + "/dir"));
        t::WriteFile((theirs + "/dir/in.txt").toStdString(), "in");
        const QString notOurs = tmp + "/precious";
        QVERIFY(QDir().mkpath(notOurs + "/dir"));
        // A link named like a work folder does not pass for one.
        const QString linked = tmp + "/QuarnISO_FEDCBA9876543210";
        QVERIFY(QFile::link(notOurs, linked));
        {
            Fixture f;
            TISOMakerForm& w = *f.w;
            ShowFolder(w, "/C");
            QMimeData good, bad;
            good.setData(dnd::kFilesMime, dnd::EncodeUriList({theirs, theirs + "/dir"}));
            good.setData(dnd::kUriListMime, dnd::EncodeUriList({theirs + "/dir"}));
            bad.setData(dnd::kFilesMime, dnd::EncodeUriList({notOurs, notOurs + "/dir"}));
            QMimeData link;
            link.setData(dnd::kFilesMime, dnd::EncodeUriList({linked, notOurs + "/dir"}));
            QueryAnswerer answerer({"YesBtn"});
            w.AddDroppedFiles(Folder(w, "/C"), &good);
            QVERIFY(At(w.Image()->root.get(), "/C/dir/in.txt") != nullptr);
            QCOMPARE(w.DragTempDirectories(), QStringList{theirs});
            w.AddDroppedFiles(Folder(w, "/B"), &bad);
            QVERIFY(At(w.Image()->root.get(), "/B/dir") != nullptr);
            w.AddDroppedFiles(Folder(w, "/A"), &link);
            QVERIFY(At(w.Image()->root.get(), "/A/dir") != nullptr);
            QCOMPARE(w.DragTempDirectories(), QStringList{theirs});
        }
        QVERIFY(!QFileInfo::exists(theirs));
        QVERIFY(QFileInfo::exists(notOurs + "/dir"));
        QVERIFY(QFileInfo(linked).isSymLink());
        QFile::remove(linked);
    }
};

int main(int argc, char** argv) {
    PrepareEnvironment();
    // Drag folders go to a temporary directory of this test, where they can be counted.
    static t::TempDir tmp;
    g_tmp = tmp.path();
    qputenv("TMPDIR", QByteArray::fromStdString(g_tmp));
    QApplication app(argc, argv);
    DndTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "dnd_qtest.moc"
