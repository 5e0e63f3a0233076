// The search window through the real windows: name pattern, text in file data (image files and a
// local file, at their last bytes and across a read chunk), sub-folders, date bounds, the result
// columns and sorting, the window's states, the directory chooser, the result commands (rename
// with its refusals, delete, extract, view), removal of entries in the main window reaching every
// open search window, and removal while a search runs (the worker reads a snapshot; under the
// sanitized build a read of a freed node would fail this test).
#include "app/dir_select_form.h"
#include "app/extract_form.h"
#include "app/file_view.h"
#include "app/main_window.h"
#include "app/models/iso_list_model.h"
#include "app/models/iso_tree_model.h"
#include "app/search_form.h"
#include "support/app_test_support.h"
#include "support/test_util.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTreeView>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>

using namespace quarn;
using namespace quarn::apptest;

namespace {

// The found entries as "path in the image", in list order.
QStringList Found(const TISOMakerSearch& w) {
    // Builds each result's path from its location column and node name, in the model's row order.
    // A location of "\\" (the start folder at the root) becomes empty, so a root file gives
    // "\\readme.txt" and not a doubled backslash. A row at "\\docs" named "a.txt" gives
    // "\\docs\\a.txt", which is the form every expected list in these tests uses.
    QStringList out;
    for (const auto& row : w.Results()->Rows()) {
        const QString base = row.location == QLatin1String("\\") ? QString() : row.location;
        out << base + QStringLiteral("\\") + QString::fromStdString(row.node->name);
    }
    return out;
}

// Starts a search with the window's own Start button and returns whether SearchFinished came
// within 60 s. It returns false on a timeout, which every caller turns into a failed QVERIFY.
bool RunSearch(TISOMakerSearch& w) {
    // The spy is made before the click so that a finish signalled during the click itself is still
    // counted.
    QSignalSpy done(&w, &TISOMakerSearch::SearchFinished);
    w.StartBtn->click();
    // The count is checked first because QSignalSpy::wait only returns true for a new emission; a
    // search that has already finished would otherwise be waited on for the full 60 s and then
    // reported as failed.
    return done.count() > 0 || done.wait(60000);
}

// Walks a slash-separated path such as "docs/sub" down from the current image's root, one
// FindChild per part. It returns nullptr as soon as a part is missing or is a file, and it returns
// the root itself for an empty path. For "docs/sub": the slash is at 4, so the part is "docs" and
// from becomes 5; the part "sub" has no slash, and the walk stops there.
QuarnISONodeTree* Folder(TISOMakerForm& main, const std::string& path) {
    QuarnISONodeTree* at = main.Image()->root.get();
    size_t from = 0;
    while (from < path.size()) {
        const size_t slash = path.find('/', from);
        const std::string part = path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
        QuarnISONodeObject* child = at->FindChild(part);
        // The IsFolder test is what lets the next line treat the child as a folder node. A file
        // named in the middle of a path ends the walk with nullptr.
        if (child == nullptr || !child->IsFolder()) return nullptr;
        at = static_cast<QuarnISONodeTree*>(child);
        // This break is required. On the last part slash is npos, and npos + 1 wraps to 0, so
        // without it the loop would start again from the beginning of the path.
        if (slash == std::string::npos) break;
        from = slash + 1;
    }
    return at;
}

// Holds the worker when it enters a chosen folder until the test lets it go.
class WalkGate {
public:
    // Installs a global SearchWalkHook. The hook ignores every folder path but the chosen one. On
    // that path it marks the gate as reached and then blocks the caller until Release, or for at
    // most 30 s, so that a test which never releases cannot hang forever.
    explicit WalkGate(std::string path) : path_(std::move(path)) {
        SearchWalkHook = [this](const std::string& p) {
            if (p != path_) return;
            std::unique_lock<std::mutex> hold(lock_);
            reached_ = true;
            changed_.notify_all();
            // The predicate form of wait_for checks released_ under the lock. It stops both
            // spurious wakeups and a Release that came before this wait from leaving the worker
            // blocked.
            changed_.wait_for(hold, std::chrono::seconds(30), [this] { return released_; });
        };
    }
    // Releases before clearing the hook, so a worker that is held in the hook returns. Later tests
    // then run with no hook at all.
    ~WalkGate() {
        Release();
        SearchWalkHook = nullptr;
    }
    // Polls instead of waiting on the condition variable because QTest::qWait keeps the event loop
    // running. Results the worker sends before reaching the folder keep arriving while the test
    // waits. 3000 polls of 10 ms give about 30 s.
    bool WaitReached() {
        for (int i = 0; i < 3000; ++i) {
            {
                // The lock is held only for the check, so the worker can take it and set reached_
                // while the test sleeps in qWait.
                std::lock_guard<std::mutex> hold(lock_);
                if (reached_) return true;
            }
            QTest::qWait(10);
        }
        return false;
    }
    // May run more than once: from a test, from a timer and again from the destructor. Setting the
    // flag twice does no harm.
    void Release() {
        std::lock_guard<std::mutex> hold(lock_);
        released_ = true;
        changed_.notify_all();
    }

private:
    // The hook compares this text with the path it is given, in the backslash form shown in the
    // window, such as "\\docs".
    std::string path_;
    std::mutex lock_;
    std::condition_variable changed_;
    // reached_ is written by the thread running the hook and read by the test; released_ goes the
    // other way. Both are read and written only under lock_.
    bool reached_ = false;
    bool released_ = false;
};

}  // namespace

class SearchWindowTest : public QObject {
    Q_OBJECT
private:
    // Holds the source tree, the image made from it, the local file and the extraction targets for
    // all the tests in this class.
    quarn::test::TempDir dir_;
    QString iso_;
    std::string local_;  // a 300 KiB local file with the word only in its last bytes

    // Each test gets a fresh window with the same image, so renames and deletes in one test do not
    // reach the next one. It returns nullptr when opening fails, and callers check this with
    // QVERIFY(main).
    std::unique_ptr<TISOMakerForm> Open() {
        auto main = std::make_unique<TISOMakerForm>();
        if (!main->OpenImageFile(iso_)) return nullptr;
        return main;
    }

private slots:
    // The image has 12 entries. At the root there are readme.txt, abc, ac, big.bin and the folders
    // docs, empty and zeta. Under docs are a.txt, b.TXT and sub; deep.txt is in sub and z.dat is
    // in zeta. The count checks below derive from this, with 13 once the local file is added.
    void initTestCase() {
        UseEnglishLocale();
        const std::string src = dir_ / "src";
        // mkdir -p makes docs/sub, which also creates docs, along with empty and zeta in one call.
        quarn::test::Run({"mkdir", "-p", src + "/docs/sub", src + "/empty", src + "/zeta"});
        quarn::test::WriteFile(src + "/readme.txt", "Read me first\n");
        quarn::test::WriteFile(src + "/abc", "x");
        quarn::test::WriteFile(src + "/ac", "x");
        quarn::test::WriteFile(src + "/docs/a.txt", "there is a Needle in here");
        quarn::test::WriteFile(src + "/docs/b.TXT", "nothing to see");
        quarn::test::WriteFile(src + "/docs/sub/deep.txt", "needle at depth");
        quarn::test::WriteFile(src + "/zeta/z.dat", std::string(5000, 'z'));
        // 300 KiB of an image file: one word across the first 64-sector read, one in the last bytes.
        std::string big(300 * 1024, 'y');
        // 64 sectors are 64 × 2048 = 131072 bytes, so "Chunked" starts 3 bytes before that offset.
        // "Chu" lies in the first read and "nked" in the next, so a reader that searched each read
        // on its own would miss it.
        big.replace(128 * 1024 - 3, 7, "Chunked");
        // The file is 307200 bytes. That size shows as "307,200" in the result columns test, and
        // "ending" fills its last 6 bytes.
        big.replace(big.size() - 6, 6, "ending");
        quarn::test::WriteFile(src + "/big.bin", big);
        iso_ = QString::fromStdString(dir_ / "search.iso");
        QVERIFY(MakeIsoWithXorriso(src, iso_.toStdString()).empty());
        // 300 KiB of dots with "LastWord" in the final 8 bytes. These lie past the first 256 KiB,
        // so a search of this local file finds them only if it goes on to later chunks.
        std::string tail(300 * 1024, '.');
        tail.replace(tail.size() - 8, 8, "LastWord");
        local_ = dir_ / "local_tail.log";
        quarn::test::WriteFile(local_, tail);
    }

    // Name pattern, text and sub-folders; a folder's own matches come before its sub-folders'.
    void criteria_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("subFolders");
        QTest::addColumn<QStringList>("found");
        // The expected list is in the walk order: a folder's own matches come before those of its
        // sub-folders, and the start folder is never included.
        auto row = [](const char* tag, const char* pattern, const char* text, bool sub, QStringList found) {
            QTest::newRow(tag) << QString::fromLatin1(pattern) << QString::fromLatin1(text) << sub << found;
        };
        // The pattern is upper case yet matches "readme.txt". big.bin and z.dat have other
        // extensions, so they are left out.
        row("*.TXT finds readme.txt", "*.TXT", "", true,
            {"\\readme.txt", "\\docs\\a.txt", "\\docs\\b.TXT", "\\docs\\sub\\deep.txt"});
        row("*.txt without sub-folders", "*.txt", "", false, {"\\readme.txt"});
        row("a?c finds abc, not ac", "a?c", "", true, {"\\abc"});
        // Folders match by name like files do. Of all 12 names, only "sub" contains a "u".
        row("folders match by name", "*u*", "", true, {"\\docs\\sub"});
        row("text in image files, case ignored", "", "NEEDLE", true, {"\\docs\\a.txt", "\\docs\\sub\\deep.txt"});
        // With sub-folders off only the root's own files are searched, and none of them holds
        // "needle".
        row("text with sub-folders off", "", "needle", false, {});
        row("text with a pattern", "d*", "needle", true, {"\\docs\\sub\\deep.txt"});
        row("text across the 64-sector read", "", "chunked", true, {"\\big.bin"});
        row("text in the last bytes of an image file", "", "yending", true, {"\\big.bin"});
        // z.dat holds 5000 lower-case 'z'. A text of exactly that length in upper case still
        // matches, while one byte more (the next row) matches nothing.
        row("text as long as the file", "", std::string(5000, 'Z').c_str(), true, {"\\zeta\\z.dat"});
        row("text one byte longer than the file", "", std::string(5001, 'z').c_str(), true, {});
    }
    // Each data row opens its own main window and search window, so what one row types has no
    // effect on the next.
    void criteria() {
        QFETCH(QString, pattern);
        QFETCH(QString, text);
        QFETCH(bool, subFolders);
        QFETCH(QStringList, found);
        auto main = Open();
        QVERIFY(main);
        TISOMakerSearch* w = main->OpenSearchWindow(main->Image()->root.get());
        w->NameEdit->setText(pattern);
        w->TextEdit->setText(text);
        w->SubFoldCheckBox->setChecked(subFolders);
        QVERIFY(RunSearch(*w));
        QCOMPARE(Found(*w), found);
        // The status bar count must equal the number of rows, which includes zero for the empty
        // rows.
        QCOMPARE(w->SearchStatusBar->currentMessage(),
                 QStringLiteral("Found %1 files or directories").arg(found.size()));
    }

    void everyEntryAndTheLocalFile() {
        auto main = Open();
        QVERIFY(main);
        // A local file added to the image: the text only in its last bytes (past the first 256 KiB).
        QuarnISONodeObject* added = nullptr;
        // Adding the local file to zeta raises the image's entries from 12 to 13. Its text can
        // only come from reading the local file, because the file is not in the image on disk.
        QCOMPARE(Folder(*main, "zeta")->AddPath(local_, &added), kOk);
        TISOMakerSearch* w = main->OpenSearchWindow(main->Image()->root.get());
        w->NameEdit->setText(QStringLiteral("*"));
        QVERIFY(RunSearch(*w));
        // Every entry, the start folder itself never.
        QCOMPARE(Found(*w).size(), 13);
        QVERIFY(!Found(*w).contains(QStringLiteral("\\")));
        w->NameEdit->clear();
        // "lastword" in lower case against "LastWord" in the file. Only the local file holds it.
        w->TextEdit->setText(QStringLiteral("lastword"));
        QVERIFY(RunSearch(*w));
        QCOMPARE(Found(*w), QStringList{QStringLiteral("\\zeta\\local_tail.log")});
        // One letter more than the file's last bytes holds, so the match has to fail at the end of
        // the data.
        w->TextEdit->setText(QStringLiteral("lastwordx"));
        QVERIFY(RunSearch(*w));
        QCOMPARE(Found(*w), QStringList{});
    }

    // Date bounds compare the entries' recording dates (seconds included) with the pickers' values.
    void dateBounds_data() {
        QTest::addColumn<QString>("after");   // empty: unchecked
        QTest::addColumn<QString>("before");
        QTest::addColumn<QStringList>("found");
        auto row = [](const char* tag, const char* after, const char* before, QStringList found) {
            QTest::newRow(tag) << QString::fromLatin1(after) << QString::fromLatin1(before) << found;
        };
        row("no bounds", "", "", {"old", "mid", "new"});
        // A before-bound equal to mid's recording time still keeps mid, so the bound is inclusive.
        // One second earlier (the next row) drops it.
        row("before keeps the exact time", "", "2021-06-15 12:30:00", {"old", "mid"});
        row("before one second earlier", "", "2021-06-15 12:29:59", {"old"});
        row("after keeps the exact time", "2021-06-15 12:30:00", "", {"mid", "new"});
        row("after one second later", "2021-06-15 12:30:01", "", {"new"});
        row("both bounds", "2021-01-01 00:00:00", "2022-01-01 00:00:00", {"mid"});
        row("before everything", "", "1999-12-31 23:59:59", {});
        row("after everything", "2023-01-01 00:00:00", "", {});
    }
    void dateBounds() {
        QFETCH(QString, after);
        QFETCH(QString, before);
        QFETCH(QStringList, found);
        // A window made without opening a file already holds an empty new image. The three folders
        // are made in it so that each date can be set exactly.
        TISOMakerForm main;  // a new image: three folders with set dates
        QuarnISONodeTree* root = main.Image()->root.get();
        const struct {
            const char* name;
            uint8_t date[6];
        } entries[] = {{"old", {120, 1, 1, 10, 0, 0}}, {"mid", {121, 6, 15, 12, 30, 0}}, {"new", {122, 12, 31, 23, 59, 59}}};
        for (const auto& e : entries) {
            QuarnISONodeTree* made = nullptr;
            const std::string name = e.name;
            QCOMPARE(root->CreateFolder(&name, &made), kOk);
            // The dates are written after the folder is made, replacing whatever CreateFolder set,
            // so the rows compare against known values.
            std::copy(std::begin(e.date), std::end(e.date), made->recordingDate);
        }
        TISOMakerSearch* w = main.OpenSearchWindow(root);
        const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
        // The checkbox decides whether a bound applies. The picker is set only when the bound is
        // checked.
        w->AfterCheckBox->setChecked(!after.isEmpty());
        if (!after.isEmpty()) w->AfterDate->setDateTime(QDateTime::fromString(after, format));
        w->BeforeCheckBox->setChecked(!before.isEmpty());
        if (!before.isEmpty()) w->BeforeDate->setDateTime(QDateTime::fromString(before, format));
        QVERIFY(RunSearch(*w));
        QStringList names;
        for (const auto& r : w->Results()->Rows()) names << QString::fromStdString(r.node->name);
        QCOMPARE(names, found);
    }

    void resultColumnsAndSorting() {
        auto main = Open();
        QVERIFY(main);
        TISOMakerSearch* w = main->OpenSearchWindow(main->Image()->root.get());
        w->NameEdit->setText(QStringLiteral("*"));
        QVERIFY(RunSearch(*w));
        SearchResultModel* m = w->Results();
        auto cell = [m](int row, int column) { return m->index(row, column).data().toString(); };
        // Row numbers are looked up by path, because before any header click the rows are in walk
        // order.
        const int big = Found(*w).indexOf(QStringLiteral("\\big.bin"));
        const int docs = Found(*w).indexOf(QStringLiteral("\\docs"));
        QVERIFY(big >= 0 && docs >= 0);
        QCOMPARE(cell(big, SearchResultModel::kLocation), QStringLiteral("\\"));
        // The size is shown with group separators, which relies on the English locale set in
        // initTestCase. Folders show an empty size and the type "Directory".
        QCOMPARE(cell(big, SearchResultModel::kSize), QStringLiteral("307,200"));
        QVERIFY(!cell(big, SearchResultModel::kType).isEmpty());
        QVERIFY(!cell(big, SearchResultModel::kTime).isEmpty());
        QCOMPARE(cell(docs, SearchResultModel::kSize), QString());
        QCOMPARE(cell(docs, SearchResultModel::kType), QStringLiteral("Directory"));
        // -1 means no column shows a sort indicator until a header is clicked.
        QCOMPARE(w->ISOSearchListView->header()->sortIndicatorSection(), -1);

        // Size: folders first, then by bytes; a second click reverses the whole order.
        w->HeaderClick(SearchResultModel::kSize);
        QStringList names = ColumnTexts(m, SearchResultModel::kName);
        QCOMPARE(names.mid(0, 4), (QStringList{"docs", "empty", "zeta", "sub"}));
        QCOMPARE(names.last(), QStringLiteral("big.bin"));
        QCOMPARE(names.mid(4, 2), (QStringList{"abc", "ac"}));
        // A second click on the same column reverses the whole order, folders included. That puts
        // big.bin first and docs after readme.txt.
        w->HeaderClick(SearchResultModel::kSize);
        QStringList reversed = ColumnTexts(m, SearchResultModel::kName);
        QCOMPARE(reversed.first(), QStringLiteral("big.bin"));
        QVERIFY(reversed.indexOf(QStringLiteral("docs")) > reversed.indexOf(QStringLiteral("readme.txt")));
        QCOMPARE(w->ISOSearchListView->header()->sortIndicatorOrder(), Qt::DescendingOrder);
        // Location: another column starts ascending.
        w->HeaderClick(SearchResultModel::kLocation);
        names = ColumnTexts(m, SearchResultModel::kLocation);
        QCOMPARE(w->ISOSearchListView->header()->sortIndicatorOrder(), Qt::AscendingOrder);
        QCOMPARE(names.first(), QStringLiteral("\\"));
        QCOMPARE(names.last(), QStringLiteral("\\zeta"));
        // Sorting keeps the selection on its entries.
        w->ISOSearchListView->selectionModel()->select(m->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // The selected node is kept rather than its row, because sorting by name moves rows while
        // the selection must stay on the same entry.
        QuarnISONodeObject* selected = w->SelectedNodes().front();
        w->HeaderClick(SearchResultModel::kName);
        QCOMPARE(w->SelectedNodes(), std::vector<QuarnISONodeObject*>{selected});
    }

    // Collapsed and expanded sizes, the buttons while running and idle, Stop, Reset, close refused.
    void windowStates() {
        auto main = Open();
        QVERIFY(main);
        TISOMakerSearch* w = main->OpenSearchWindow(main->Image()->root.get());
        QCOMPARE(main->SearchWindows().size(), size_t(1));
        QCOMPARE(w->ISOSearchPath->text(), QStringLiteral("\\"));
        QVERIFY(!w->IsExpanded());
        QVERIFY(!w->ISOSearchListView->isVisible());
        const int collapsed = w->height();
        QCOMPARE(w->minimumHeight(), w->maximumHeight());
        QVERIFY(collapsed >= 275);
        QVERIFY(w->minimumWidth() >= 400);

        // Holding the worker at "\\docs" makes sure the search is still running while the busy
        // state is checked. Otherwise a small image could finish before the first check.
        WalkGate gate("\\docs");
        w->NameEdit->setText(QStringLiteral("*"));
        w->StartBtn->click();
        QVERIFY(gate.WaitReached());
        QVERIFY(w->IsRunning());
        QVERIFY(w->IsExpanded());
        QVERIFY(w->ISOSearchListView->isVisible());
        // The first search expands the window by 240 pixels, scaled by the font height over 13 but
        // never scaled below 1. A 13-pixel font adds 240, and a 26-pixel font adds 480.
        QCOMPARE(w->height(), collapsed + int(240 * std::max(1.0, w->fontMetrics().height() / 13.0)));
        QVERIFY(w->minimumHeight() >= 365);
        QVERIFY(!w->StartBtn->isEnabled() && !w->ResetBtn->isEnabled() && !w->BrowserBitBtn->isEnabled());
        QVERIFY(w->StopBtn->isEnabled());
        // A progress bar with a maximum of 0 shows Qt's busy animation. The idle state below puts
        // the maximum back to 1.
        QCOMPARE(w->FindAnimate->maximum(), 0);  // busy
        // Closing is refused while the search runs.
        QVERIFY(!w->close());
        QVERIFY(w->isVisible());
        // Stop ends it after the entry in hand and shows the found count.
        QSignalSpy done(w, &TISOMakerSearch::SearchFinished);
        // Stop is clicked while the worker is still held in the gate. The worker only sees the
        // request after Release, so it ends after the entry it has in hand.
        w->StopBtn->click();
        gate.Release();
        QVERIFY(done.wait(10000));
        QVERIFY(!w->IsRunning());
        QVERIFY(w->StartBtn->isEnabled() && w->ResetBtn->isEnabled() && !w->StopBtn->isEnabled());
        QCOMPARE(w->FindAnimate->maximum(), 1);
        const int found = w->Results()->rowCount();
        QVERIFY(found < 13);  // the walk did not go on
        QCOMPARE(w->SearchStatusBar->currentMessage(), QStringLiteral("Found %1 files or directories").arg(found));

        // Several fields are changed from their defaults so that Reset has something to undo: it
        // clears both texts, unchecks both dates, checks sub-folders again and collapses the
        // window.
        w->TextEdit->setText(QStringLiteral("x"));
        w->AfterCheckBox->setChecked(true);
        w->SubFoldCheckBox->setChecked(false);
        w->ResetBtn->click();
        QVERIFY(!w->IsExpanded());
        QCOMPARE(w->height(), collapsed);
        QVERIFY(w->NameEdit->text().isEmpty() && w->TextEdit->text().isEmpty());
        QVERIFY(!w->AfterCheckBox->isChecked() && !w->BeforeCheckBox->isChecked());
        QVERIFY(w->SubFoldCheckBox->isChecked());
        QCOMPARE(w->Results()->rowCount(), 0);

        // An idle window closes and leaves the main window's list.
        QPointer<TISOMakerSearch> gone(w);
        QVERIFY(w->close());
        QCOMPARE(main->SearchWindows().size(), size_t(0));
        QTRY_VERIFY(gone.isNull());
    }

    // A folder removed in the main window leaves every open search window with all below it.
    void removedFolderLeavesEveryWindow() {
        auto main = Open();
        QVERIFY(main);
        TISOMakerSearch* all = main->OpenSearchWindow(main->Image()->root.get());
        TISOMakerSearch* docsOnly = main->OpenSearchWindow(Folder(*main, "docs"));
        TISOMakerSearch* sub = main->OpenSearchWindow(Folder(*main, "docs/sub"));
        for (TISOMakerSearch* w : {all, docsOnly, sub}) {
            w->NameEdit->setText(QStringLiteral("*"));
            QVERIFY(RunSearch(*w));
        }
        // Under docs: a.txt, b.TXT, sub and deep.txt.
        QCOMPARE(docsOnly->Results()->rowCount(), 4);
        // Delete "docs" from the tree as the user does.
        auto* tree = main->findChild<QTreeView*>(QStringLiteral("ISOTreeView"));
        tree->setCurrentIndex(main->TreeModel()->IndexOf(Folder(*main, "docs")));
        // The tree's own Delete2 action is triggered, the way a user would delete, rather than a
        // call into the image.
        main->findChild<QAction*>(QStringLiteral("Delete2"))->trigger();
        QVERIFY(Folder(*main, "docs") == nullptr);
        for (const QString& path : Found(*all)) QVERIFY2(!path.startsWith(QStringLiteral("\\docs")), qPrintable(path));
        // Removing docs takes docs, a.txt, b.TXT, sub and deep.txt with it, so 12 − 5 = 7 results
        // remain in the root window.
        QCOMPARE(Found(*all).size(), 7);
        QCOMPARE(docsOnly->Results()->rowCount(), 0);
        QCOMPARE(sub->Results()->rowCount(), 0);
        // Their start folders went too: they search from the removed folder's parent now.
        QCOMPARE(docsOnly->ISOSearchPath->text(), QStringLiteral("\\"));
        QCOMPARE(sub->ISOSearchPath->text(), QStringLiteral("\\"));
        QVERIFY(RunSearch(*sub));
        QCOMPARE(sub->Results()->rowCount(), 7);
        // Files deleted from the list leave the results too.
        main->ShowDirectory(main->Image()->root.get());
        auto* list = main->findChild<QTreeView*>(QStringLiteral("ISOListView"));
        const int readme = main->ListModel()->RowOf(main->Image()->root->FindChild("readme.txt"));
        list->selectionModel()->select(main->ListModel()->index(readme, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // Delete1 is the list's delete; it removes readme.txt, leaving 7 − 1 = 6 results.
        main->findChild<QAction*>(QStringLiteral("Delete1"))->trigger();
        QVERIFY(!Found(*all).contains(QStringLiteral("\\readme.txt")));
        QCOMPARE(Found(*all).size(), 6);
    }

    // Entries removed while the worker runs: it holds no node, and the results leave them out.
    void removeWhileSearching() {
        auto main = Open();
        QVERIFY(main);
        TISOMakerSearch* w = main->OpenSearchWindow(main->Image()->root.get());
        // The worker is held on entering docs. By then the root's own entries, zeta among them,
        // have been reported, and docs\sub has not been walked yet.
        WalkGate gate("\\docs");  // the root's own entries have been tested by now
        w->NameEdit->setText(QStringLiteral("*"));
        w->TextEdit->clear();
        w->StartBtn->click();
        QVERIFY(gate.WaitReached());
        // Results reach the window through the event loop, so the test waits until docs shows up
        // before removing anything.
        QTRY_VERIFY(Found(*w).contains(QStringLiteral("\\docs")));
        // The worker is about to walk docs: remove docs\sub (not walked yet) and the root's
        // zeta (already reported), then let it go on.
        QVERIFY(main->RemoveNode(Folder(*main, "docs/sub")));
        QVERIFY(main->RemoveNode(Folder(*main, "zeta")));
        // The removal takes zeta out of the results at once, while the worker is still held.
        QVERIFY(!Found(*w).contains(QStringLiteral("\\zeta")));
        gate.Release();
        QSignalSpy done(w, &TISOMakerSearch::SearchFinished);
        // The spy is made after Release. If the search has already ended, the finish signal was
        // missed and waiting would only time out, so the wait happens only while it is still
        // running.
        QVERIFY(w->IsRunning() ? done.wait(30000) : true);
        const QStringList found = Found(*w);
        for (const QString& path : found) {
            QVERIFY2(!path.startsWith(QStringLiteral("\\docs\\sub")) && !path.startsWith(QStringLiteral("\\zeta")),
                     qPrintable(path));
        }
        QVERIFY(found.contains(QStringLiteral("\\docs\\a.txt")));
        // Of the 12 entries, sub and deep.txt are gone (never walked), and zeta and z.dat are gone
        // (taken out after being reported), leaving 8.
        QCOMPARE(found.size(), 8);
        // Every result is a live node of the image (its path is asked of the tree).
        for (const auto& row : w->Results()->Rows()) QVERIFY(!NodePath(row.node, false).empty());

        // The whole start folder removed while a search from it runs.
        TISOMakerSearch* docs = main->OpenSearchWindow(Folder(*main, "docs"));
        WalkGate second("\\docs");
        docs->NameEdit->setText(QStringLiteral("*"));
        docs->StartBtn->click();
        QVERIFY(second.WaitReached());
        // The start folder itself is removed while the worker is held inside it. The search must
        // finish with no rows and fall back to the root.
        QVERIFY(main->RemoveNode(Folder(*main, "docs")));
        second.Release();
        QSignalSpy docsDone(docs, &TISOMakerSearch::SearchFinished);
        QVERIFY(docs->IsRunning() ? docsDone.wait(30000) : true);
        QCOMPARE(docs->Results()->rowCount(), 0);
        QCOMPARE(docs->ISOSearchPath->text(), QStringLiteral("\\"));
    }

    // The main window closes every search window (running ones are stopped first) before the
    // image is replaced.
    void windowsCloseBeforeTheImageIsReplaced() {
        auto main = Open();
        QVERIFY(main);
        QPointer<TISOMakerSearch> idle = main->OpenSearchWindow(main->Image()->root.get());
        QPointer<TISOMakerSearch> busy = main->OpenSearchWindow(main->Image()->root.get());
        {
            // The gate lives in an inner block, so its destructor releases the worker and clears
            // the hook before the checks below run.
            WalkGate gate("\\docs");
            busy->NameEdit->setText(QStringLiteral("*"));
            busy->StartBtn->click();
            QVERIFY(gate.WaitReached());
            // The timer lets the worker go while New2Click is closing the windows and stopping the
            // busy search. The image is unmodified, so New2Click asks no save question.
            QTimer::singleShot(50, [&gate] { gate.Release(); });
            main->New2Click();
        }
        QCOMPARE(main->SearchWindows().size(), size_t(0));
        QTRY_VERIFY(idle.isNull() && busy.isNull());
    }

    void mainWindowEntries() {
        auto main = Open();
        QVERIFY(main);
        auto* tree = main->findChild<QTreeView*>(QStringLiteral("ISOTreeView"));
        tree->setCurrentIndex(main->TreeModel()->IndexOf(Folder(*main, "docs")));
        // Search1 belongs to the tree and starts from the tree's current folder, docs. Every
        // trigger opens another window, so there are 3 at the end.
        QVERIFY(main->findChild<QAction*>(QStringLiteral("Search1"))->isEnabled());
        main->findChild<QAction*>(QStringLiteral("Search1"))->trigger();
        QCOMPARE(main->SearchWindows().size(), size_t(1));
        QCOMPARE(main->SearchWindows().back()->ISOSearchPath->text(), QStringLiteral("\\docs"));
        // The list's entry: the selected folder, else the folder shown.
        main->ShowDirectory(Folder(*main, "docs"));
        main->findChild<QAction*>(QStringLiteral("Search2"))->trigger();
        QCOMPARE(main->SearchWindows().back()->ISOSearchPath->text(), QStringLiteral("\\docs"));
        auto* list = main->findChild<QTreeView*>(QStringLiteral("ISOListView"));
        const int sub = main->ListModel()->RowOf(Folder(*main, "docs/sub"));
        list->selectionModel()->select(main->ListModel()->index(sub, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // With sub selected in the list, Search2 starts at sub rather than at the docs folder the
        // list is showing.
        main->findChild<QAction*>(QStringLiteral("Search2"))->trigger();
        QCOMPARE(main->SearchWindows().back()->ISOSearchPath->text(), QStringLiteral("\\docs\\sub"));
        QCOMPARE(main->SearchWindows().size(), size_t(3));
    }

    void directoryChooser() {
        auto main = Open();
        QVERIFY(main);
        QuarnISONodeTree* root = main->Image()->root.get();
        {
            TISODirSelectForm chooser(main.get(), root);
            QCOMPARE(chooser.windowTitle(), QStringLiteral("Choose directory from cd image file"));
            const QStringList items = TreeTexts(chooser.ISODirTreeView->model());
            // The chooser lists only folders, indented two spaces per level, under the image's
            // volume name. Files such as readme.txt do not appear.
            QCOMPARE(items, (QStringList{"TESTVOL", "  docs", "    sub", "  empty", "  zeta"}));
            // The chooser opens with the folder it was given selected, with OK enabled and the
            // label showing that folder's path.
            QCOMPARE(chooser.SelectedDirectory(), root);
            QVERIFY(chooser.OKBitBtn->isEnabled());
            QCOMPARE(chooser.DirLabel->text(), QStringLiteral("\\"));
            chooser.SelectDirectory(Folder(*main, "docs/sub"));
            QCOMPARE(chooser.DirLabel->text(), QStringLiteral("\\docs\\sub"));
            chooser.ISODirTreeView->clearSelection();
            QVERIFY(!chooser.OKBitBtn->isEnabled());
        }
        {
            // With no root the chooser's tree is empty and OK stays disabled.
            TISODirSelectForm empty(main.get(), nullptr);
            QCOMPARE(empty.ISODirTreeView->model()->rowCount(), 0);
            QVERIFY(!empty.OKBitBtn->isEnabled());
        }
        // "Browser ..." through the real chooser: OK takes the folder, Cancel keeps the old one.
        TISOMakerSearch* w = main->OpenSearchWindow(root);
        // The handler answers the next modal dialog, the chooser that Browser opens, by picking
        // zeta and pressing OK.
        WhenModal([&](QWidget* dialog) {
            auto* chooser = qobject_cast<TISODirSelectForm*>(dialog);
            QVERIFY(chooser != nullptr);
            chooser->SelectDirectory(Folder(*main, "zeta"));
            chooser->OKBitBtn->click();
        });
        w->BrowserBitBtn->click();
        QCOMPARE(w->StartDirectory(), Folder(*main, "zeta"));
        QCOMPARE(w->ISOSearchPath->text(), QStringLiteral("\\zeta"));
        // Cancel leaves both the start folder and the path label at the zeta chosen before.
        ClickInNextModal(QStringLiteral("CancelBitBtn"));
        w->BrowserBitBtn->click();
        QCOMPARE(w->ISOSearchPath->text(), QStringLiteral("\\zeta"));
    }

    // Rename of a result: the refusals (empty, a name of the folder in any case, the entry's own),
    // then a rename that reaches the node, the tree and the main list.
    void renameResults() {
        auto main = Open();
        QVERIFY(main);
        TISOMakerSearch* w = main->OpenSearchWindow(main->Image()->root.get());
        w->NameEdit->setText(QStringLiteral("*"));
        QVERIFY(RunSearch(*w));
        SearchResultModel* m = w->Results();
        const struct {
            const char* from;
            const char* to;
            const char* box;  // empty: taken
        } cases[] = {
            {"\\docs\\a.txt", "", "Name can not be empty!"},
            {"\\docs\\a.txt", "B.txt", "B.txt has already been existed!"},
            {"\\docs\\a.txt", "A.TXT", "A.TXT has already been existed!"},
            {"\\docs\\a.txt", "c.txt", ""},
            {"\\docs", "papers", ""},
        };
        // The main list shows docs so that the renamed c.txt can be looked for in it afterwards.
        main->ShowDirectory(Folder(*main, "docs"));
        for (const auto& c : cases) {
            const int row = Found(*w).indexOf(QString::fromLatin1(c.from));
            QVERIFY2(row >= 0, c.from);
            QuarnISONodeObject* node = m->Rows()[size_t(row)].node;
            const std::string before = node->name;
            SeenBox box;
            // A box is answered only for the cases that must be refused. setData returns false for
            // those, and the node keeps its old name.
            if (*c.box != 0) AnswerNextBox(QMessageBox::Ok, &box);
            // Refusals: an empty name; B.txt against the existing b.TXT; and A.TXT against the
            // entry's own a.txt, so names are compared without case, the entry's own included.
            const bool taken = m->setData(m->index(row, 0), QString::fromLatin1(c.to), Qt::EditRole);
            QCOMPARE(taken, *c.box == 0);
            if (*c.box != 0) {
                QTRY_VERIFY(box.seen);
                QCOMPARE(box.title, QStringLiteral("ERROR"));
                QCOMPARE(box.text, QString::fromLatin1(c.box));
                QCOMPARE(node->name, before);
            } else {
                QCOMPARE(node->name, std::string(c.to));
                QCOMPARE(m->index(row, 0).data().toString(), QString::fromLatin1(c.to));
            }
        }
        QVERIFY(ColumnTexts(main->ListModel(), 0).contains(QStringLiteral("c.txt")));
        // The folder rename reaches the tree as "  papers", two spaces for one level below the
        // root.
        QVERIFY(TreeTexts(main->TreeModel()).contains(QStringLiteral("  papers")));
    }

    // Delete from the results: the entries leave the image, this window and every other window;
    // a result below a folder deleted in the same command is skipped.
    void deleteResults() {
        auto main = Open();
        QVERIFY(main);
        TISOMakerSearch* w = main->OpenSearchWindow(main->Image()->root.get());
        TISOMakerSearch* other = main->OpenSearchWindow(main->Image()->root.get());
        for (TISOMakerSearch* s : {w, other}) {
            s->NameEdit->setText(QStringLiteral("*.txt"));
            QVERIFY(RunSearch(*s));
        }
        // other keeps its "*.txt" results, the four .txt files, while w searches again with "*" so
        // that docs itself can be selected.
        w->NameEdit->setText(QStringLiteral("*"));
        QVERIFY(RunSearch(*w));
        main->ShowDirectory(main->Image()->root.get());
        const int before = main->ListModel()->rowCount();
        auto select = [w](const QString& path) {
            const int row = Found(*w).indexOf(path);
            QVERIFY2(row >= 0, qPrintable(path));
            w->ISOSearchListView->selectionModel()->select(w->Results()->index(row, 0),
                                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
        };
        select(QStringLiteral("\\readme.txt"));
        select(QStringLiteral("\\docs"));
        // deep.txt is under docs, which is deleted by the same command, so the delete skips it.
        select(QStringLiteral("\\docs\\sub\\deep.txt"));
        w->Delete1->trigger();
        QVERIFY(main->Image()->root->FindChild("readme.txt") == nullptr);
        QVERIFY(Folder(*main, "docs") == nullptr);
        for (const QString& path : Found(*w)) {
            QVERIFY2(path != QLatin1String("\\readme.txt") && !path.startsWith(QStringLiteral("\\docs")), qPrintable(path));
        }
        QCOMPARE(Found(*other), QStringList{});  // all four .txt files were in readme or docs
        // Only readme.txt and docs were at the root, so the root list shrinks by 2.
        QCOMPARE(main->ListModel()->rowCount(), before - 2);
        QVERIFY(!w->ISOSearchListView->selectionModel()->hasSelection());
    }

    // Extract: "All files" takes every result, "Selected files" the selected ones; View opens a
    // file through the viewer and a folder in the main window.
    void extractAndView() {
        auto main = Open();
        QVERIFY(main);
        TISOMakerSearch* w = main->OpenSearchWindow(main->Image()->root.get());
        w->NameEdit->setText(QStringLiteral("*.txt"));
        QVERIFY(RunSearch(*w));
        const std::string all = dir_ / "out_all";
        const std::string some = dir_ / "out_some";
        quarn::test::Run({"mkdir", "-p", all, some});
        bool selectedEnabled = true;
        // The hook stands in for the extract dialog and returns its answer directly. It records
        // whether "Selected files" was enabled, which it is not while nothing is selected.
        ExtractDialogHook = [&](TISOExtractForm& form) {
            selectedEnabled = form.SelRadioButton->isEnabled();
            return ExtractChoice{true, QString::fromStdString(all), true, false, true};
        };
        w->Extract1->trigger();
        QVERIFY(!selectedEnabled);
        // Each result lands directly under the target by its name, with no sub-folders made for
        // docs or sub.
        for (const char* name : {"readme.txt", "a.txt", "b.TXT", "deep.txt"})
            QVERIFY2(std::ifstream(all + "/" + name).good(), name);
        QCOMPARE(quarn::test::ReadFile(all + "/a.txt"), std::string("there is a Needle in here"));
        const int deep = Found(*w).indexOf(QStringLiteral("\\docs\\sub\\deep.txt"));
        w->ISOSearchListView->selectionModel()->select(w->Results()->index(deep, 0),
                                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
        ExtractDialogHook = [&](TISOExtractForm& form) {
            selectedEnabled = form.SelRadioButton->isEnabled();
            return ExtractChoice{true, QString::fromStdString(some), false, false, true};
        };
        w->Extract1->trigger();
        // The hook is cleared so that later code gets the real dialog again.
        ExtractDialogHook = nullptr;
        QVERIFY(selectedEnabled);
        QVERIFY(std::ifstream(some + "/deep.txt").good());
        // Only the selected deep.txt is written to out_some; readme.txt, which was not selected,
        // is absent.
        QVERIFY(!std::ifstream(some + "/readme.txt").good());

        QString viewed;
        // The hook records the path the viewer would get instead of starting it. That path must be
        // a local copy holding the file's bytes.
        ViewLaunchHook = [&](ViewMode, const QString& path) { viewed = path; };
        w->ISOSearchListView->setCurrentIndex(w->Results()->index(deep, 0));
        w->View1->trigger();
        ViewLaunchHook = nullptr;
        QCOMPARE(QFileInfo(viewed).fileName(), QStringLiteral("deep.txt"));
        QCOMPARE(quarn::test::ReadFile(viewed.toStdString()), std::string("needle at depth"));
        // Open contained folder: the main window shows docs\sub.
        w->OpenContainedFolder1->trigger();
        QCOMPARE(main->CurrentDirectory(), Folder(*main, "docs/sub"));
    }
};

int main(int argc, char** argv) {
    PrepareEnvironment();
    QApplication app(argc, argv);
    SearchWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "search_window_qtest.moc"
