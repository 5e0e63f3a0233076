// The image browser on a real window: an image made by xorriso opened, the folder tree and the
// list as shown, the sort rules of the list header, summaries and navigation.
#include "app/main_window.h"
#include "app/models/iso_list_model.h"
#include "app/models/iso_tree_model.h"
#include "support/app_test_support.h"
#include "support/test_util.h"

#include <QApplication>
#include <QHeaderView>
#include <QTest>
#include <QTreeView>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using namespace quarn;
using namespace quarn::apptest;

namespace {

void SetTime(const std::string& path, time_t t) {
    utimbuf times{t, t};
    utime(path.c_str(), &times);
}

}  // namespace

class BrowserTest : public QObject {
    Q_OBJECT
private:
    quarn::test::TempDir dir_;
    QString iso_;

private slots:
    void initTestCase() {
        const std::string src = dir_ / "src";
        quarn::test::Run({"mkdir", "-p", src + "/aDir/inner", src + "/empty", src + "/Mid"});
        quarn::test::WritePatternFile(src + "/zeta.txt", 10, 1);
        quarn::test::WritePatternFile(src + "/Alpha.txt", 300, 2);
        quarn::test::WritePatternFile(src + "/beta.png", 100, 3);
        quarn::test::WritePatternFile(src + "/aDir/inner/deep.txt", 5, 4);
        SetTime(src + "/zeta.txt", 1000000000);   // 2001
        SetTime(src + "/Alpha.txt", 1300000000);  // 2011
        SetTime(src + "/beta.png", 1100000000);   // 2004
        for (const char* d : {"/aDir", "/empty", "/Mid"}) SetTime(src + d, 1200000000);
        const std::string out = MakeIsoWithXorriso(src, dir_ / "b.iso");
        QVERIFY2(out.empty(), out.c_str());
        iso_ = QString::fromStdString(dir_ / "b.iso");
    }

    void openShowsTreeAndList() {
        TISOMakerForm w;
        w.show();
        QVERIFY(w.OpenImageFile(iso_));
        QCOMPARE(w.windowTitle(), QStringLiteral("Quarn ISO Maker - ") + iso_);
        // Every folder at once, in the image's order; the root captioned with the volume label.
        QCOMPARE(TreeTexts(w.TreeModel()),
                 QStringList({"TESTVOL", "  aDir", "    inner", "  empty", "  Mid"}));
        // Folders first, then files, each by name (locale order, so letter case does not lead).
        ISOListModel* list = w.ListModel();
        QCOMPARE(ColumnTexts(list, ISOListModel::kName),
                 QStringList({"aDir", "empty", "Mid", "Alpha.txt", "beta.png", "zeta.txt"}));
        QCOMPARE(ColumnTexts(list, ISOListModel::kSize), QStringList({"", "", "", "300", "100", "10"}));
        const QStringList types = ColumnTexts(list, ISOListModel::kType);
        QCOMPARE(types.mid(0, 3), QStringList({"Directory", "Directory", "Directory"}));
        QCOMPARE(types[4], QStringLiteral("PNG image"));
        QVERIFY(ColumnTexts(list, ISOListModel::kTime)[5].startsWith(QStringLiteral("2001-09-")));
        // Folders count with their directory size (one sector each here).
        QCOMPARE(w.DirectorySummary(), QStringLiteral("6 files  6,554 bytes"));
        QCOMPARE(w.SelectionSummary(), QString());
        // The list is the engine's folder in its present order.
        for (int r = 0; r < list->rowCount(); ++r)
            QCOMPARE(list->Node(r), w.CurrentDirectory()->children[size_t(r)].get());
    }

    void headerSortsAndToggles_data() {
        QTest::addColumn<QList<int>>("clicks");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<int>("indicatorOrder");
        QTest::newRow("size ascending") << QList<int>{1} << QStringList{"aDir", "empty", "Mid", "zeta.txt", "beta.png", "Alpha.txt"} << int(Qt::AscendingOrder);
        // Descending reverses the whole order: files largest first, then the folders (of equal
        // size and time here, so they keep their order).
        QTest::newRow("size descending") << QList<int>{1, 1} << QStringList{"Alpha.txt", "beta.png", "zeta.txt", "aDir", "empty", "Mid"} << int(Qt::DescendingOrder);
        QTest::newRow("name descending") << QList<int>{0} << QStringList{"zeta.txt", "beta.png", "Alpha.txt", "Mid", "empty", "aDir"} << int(Qt::DescendingOrder);
        QTest::newRow("time ascending") << QList<int>{3} << QStringList{"aDir", "empty", "Mid", "zeta.txt", "beta.png", "Alpha.txt"} << int(Qt::AscendingOrder);
        QTest::newRow("time twice") << QList<int>{3, 3} << QStringList{"Alpha.txt", "beta.png", "zeta.txt", "aDir", "empty", "Mid"} << int(Qt::DescendingOrder);
        QTest::newRow("type ascending") << QList<int>{2} << QStringList{"aDir", "empty", "Mid", "beta.png", "Alpha.txt", "zeta.txt"} << int(Qt::AscendingOrder);
    }
    void headerSortsAndToggles() {
        QFETCH(QList<int>, clicks);
        QFETCH(QStringList, names);
        QFETCH(int, indicatorOrder);
        TISOMakerForm w;
        w.show();
        QVERIFY(w.OpenImageFile(iso_));
        auto* view = w.findChild<QTreeView*>(QStringLiteral("ISOListView"));
        QVERIFY(view != nullptr);
        // Clicks on the real header.
        QHeaderView* header = view->header();
        for (int column : clicks) {
            const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
        }
        const QStringList shown = ColumnTexts(w.ListModel(), ISOListModel::kName);
        if (QTest::currentDataTag() == QByteArray("type ascending")) {
            // Type names come from the MIME database: only their order is checked.
            const QStringList types = ColumnTexts(w.ListModel(), ISOListModel::kType).mid(3);
            QStringList sorted = types;
            std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) { return a.localeAwareCompare(b) < 0; });
            QCOMPARE(types, sorted);
            QCOMPARE(shown.mid(0, 3), names.mid(0, 3));
        } else {
            QCOMPARE(shown, names);
        }
        QCOMPARE(header->sortIndicatorSection(), clicks.last());
        QCOMPARE(int(header->sortIndicatorOrder()), indicatorOrder);
        // Showing a folder again always starts with Name ascending.
        w.ShowDirectory(w.CurrentDirectory());
        QCOMPARE(header->sortIndicatorSection(), 0);
        QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
        QCOMPARE(ColumnTexts(w.ListModel(), ISOListModel::kName),
                 QStringList({"aDir", "empty", "Mid", "Alpha.txt", "beta.png", "zeta.txt"}));
    }

    void sizesCompareUnsigned() {
        // A 3 GiB file (sparse) sorts after a 100-byte one: sizes are unsigned 32-bit numbers.
        const std::string big = dir_ / "big.bin";
        const std::string small = dir_ / "small.bin";
        {
            FILE* f = fopen(big.c_str(), "wb");
            QVERIFY(f != nullptr);
            QCOMPARE(ftruncate(fileno(f), off_t(3) << 30), 0);
            fclose(f);
        }
        quarn::test::WritePatternFile(small, 100, 9);
        TISOMakerForm w;
        w.show();
        w.AddPathsToCurrent({QString::fromStdString(big), QString::fromStdString(small)});
        QCOMPARE(ColumnTexts(w.ListModel(), ISOListModel::kName), QStringList({"big.bin", "small.bin"}));
        w.ListHeaderClick(ISOListModel::kSize);
        QCOMPARE(ColumnTexts(w.ListModel(), ISOListModel::kName), QStringList({"small.bin", "big.bin"}));
        QCOMPARE(ColumnTexts(w.ListModel(), ISOListModel::kSize), QStringList({"100", "3,221,225,472"}));
        w.ListHeaderClick(ISOListModel::kSize);
        QCOMPARE(ColumnTexts(w.ListModel(), ISOListModel::kName), QStringList({"big.bin", "small.bin"}));
    }

    void navigationAndEmptyFolder() {
        TISOMakerForm w;
        w.show();
        QVERIFY(w.OpenImageFile(iso_));
        auto* list = w.findChild<QTreeView*>(QStringLiteral("ISOListView"));
        auto* tree = w.findChild<QTreeView*>(QStringLiteral("ISOTreeView"));
        // Double click on a folder selects its tree item, which shows it.
        const QModelIndex aDir = w.ListModel()->index(0, 0);
        list->setCurrentIndex(aDir);
        w.OpenListEntry(aDir);
        QCOMPARE(QString::fromStdString(w.CurrentDirectory()->name), QStringLiteral("aDir"));
        QCOMPARE(tree->currentIndex().data().toString(), QStringLiteral("aDir"));
        QCOMPARE(ColumnTexts(w.ListModel(), 0), QStringList({"inner"}));
        // Up one level by its button.
        auto* up = w.findChild<QWidget*>(QStringLiteral("ISOUpButton"));
        QVERIFY(up != nullptr && up->isEnabled());
        QTest::mouseClick(up, Qt::LeftButton);
        QCOMPARE(w.CurrentDirectory(), w.Image()->root.get());
        QVERIFY(!up->isEnabled());
        // An empty folder: 0 entries, 0 bytes.
        w.OpenListEntry(w.ListModel()->index(1, 0));
        QCOMPARE(QString::fromStdString(w.CurrentDirectory()->name), QStringLiteral("empty"));
        QCOMPARE(w.DirectorySummary(), QStringLiteral("0 files  0 bytes"));
        QCOMPARE(w.ListModel()->rowCount(), 0);
    }

    void selectionSummaryAndSelectAll() {
        TISOMakerForm w;
        w.show();
        QVERIFY(w.OpenImageFile(iso_));
        auto* list = w.findChild<QTreeView*>(QStringLiteral("ISOListView"));
        list->setFocus();
        QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
        // Folders count with their directory size (one sector each here).
        QCOMPARE(w.SelectionSummary(), QStringLiteral("6 files  6,554 bytes"));
        list->selectionModel()->select(w.ListModel()->index(3, 0),
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        QCOMPARE(w.SelectionSummary(), QStringLiteral("1 files  300 bytes"));
    }

    void badFilesKeepTheImage_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("text file") << QByteArray("not an image at all\n");
        QTest::newRow("empty file") << QByteArray();
        // The first 40 sectors of a real image: descriptors that point past the end.
        QTest::newRow("truncated image") << QByteArray("truncated");
    }
    void badFilesKeepTheImage() {
        QFETCH(QByteArray, content);
        std::string bytes = content.toStdString();
        if (content == "truncated") bytes = quarn::test::ReadFile(iso_.toStdString()).substr(0, 40 * 2048);
        const std::string path = dir_ / "bad.iso";
        quarn::test::WriteFile(path, bytes);
        TISOMakerForm w;
        w.show();
        QVERIFY(w.OpenImageFile(iso_));
        QuarnISOControl* before = w.Image();
        SeenBox box;
        AnswerNextBox(QMessageBox::Ok, &box);
        const bool opened = w.OpenImageFile(QString::fromStdString(path));
        if (content == "truncated" && opened) {
            // A reader may accept what is left; then the image is shown and nothing is lost.
            QVERIFY(w.Image() != before);
            return;
        }
        QVERIFY(!opened);
        QTRY_VERIFY(box.seen);
        QCOMPARE(box.title, QStringLiteral("ERROR"));
        QVERIFY(!box.text.isEmpty());
        QCOMPARE(w.Image(), before);
        QCOMPARE(TreeTexts(w.TreeModel()).first(), QStringLiteral("TESTVOL"));
    }
};

int main(int argc, char** argv) {
    PrepareEnvironment();
    QApplication app(argc, argv);
    UseEnglishLocale();
    BrowserTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "browser_qtest.moc"
