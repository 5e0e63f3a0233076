// How the entry list paints and what it keeps: the cells the list's own delegate draws put their
// icon and text where Qt's standard delegate puts them (left, right-aligned sizes, cut names,
// texts that need shaping); the characters drawn without shaping; the texts a row keeps follow a
// rename and the language.
#include "app/main_window.h"
#include "app/models/iso_list_delegate.h"
#include "app/models/iso_list_model.h"
#include "app/ui_text.h"
#include "support/app_test_support.h"
#include "support/test_util.h"

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QStyledItemDelegate>
#include <QTest>
#include <QTreeView>

using namespace quarn;
using namespace quarn::apptest;

namespace {

// The box of the pixels in `cell` that differ from the list's background; empty when none.
QRect Ink(const QImage& image, const QRect& cell, QRgb background) {
    QRect box;
    for (int y = cell.top(); y <= cell.bottom(); ++y)
        for (int x = cell.left(); x <= cell.right(); ++x)
            if (image.pixel(x, y) != background) box |= QRect(x, y, 1, 1);
    return box;
}

QImage Grab(QTreeView* view) {
    view->viewport()->update();
    QApplication::processEvents();
    return view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

}  // namespace

class ListPaintTest : public QObject {
    Q_OBJECT
private:
    quarn::test::TempDir dir_;
    QString iso_;

private slots:
    void initTestCase() {
        UseEnglishLocale();
        const std::string src = dir_ / "src";
        quarn::test::Run({"mkdir", "-p", src + "/Folder"});
        quarn::test::WritePatternFile(src + "/alpha.txt", 7, 1);
        quarn::test::WritePatternFile(src + "/Kiwi.png", 1234567, 2);
        quarn::test::WritePatternFile(src + "/a rather long name that the column cannot hold at all.dat", 10, 3);
        quarn::test::WritePatternFile(src + "/\xD7\xA2\xD7\x91\xD7\xA8\xD7\x99\xD7\xAA.txt", 20, 4);  // Hebrew: shaped
        quarn::test::WritePatternFile(src + "/Cafe\xCC\x81.txt", 30, 5);                           // combining accent
        quarn::test::WritePatternFile(src + "/\xCE\x91\xCE\xBB\xCF\x86\xCE\xB1.doc", 40, 6);          // Greek: not shaped
        const std::string out = MakeIsoWithXorriso(src, dir_ / "p.iso");
        QVERIFY2(out.empty(), out.c_str());
        iso_ = QString::fromStdString(dir_ / "p.iso");
    }

    void plainCharacters_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("plain");
        QTest::newRow("letter") << 0x41 << true;
        QTest::newRow("blank") << 0x20 << true;
        QTest::newRow("Latin-1 letter") << 0xE9 << true;
        QTest::newRow("Greek") << 0x3B1 << true;
        QTest::newRow("Cyrillic") << 0x436 << true;
        QTest::newRow("tab") << 0x09 << false;
        QTest::newRow("C1 control") << 0x85 << false;
        QTest::newRow("soft hyphen") << 0xAD << false;
        QTest::newRow("combining acute") << 0x301 << false;
        QTest::newRow("Cyrillic combining titlo") << 0x483 << false;
        QTest::newRow("Hebrew") << 0x5D0 << false;
        QTest::newRow("Arabic") << 0x627 << false;
        QTest::newRow("CJK") << 0x4E2D << false;
        QTest::newRow("surrogate") << 0xD83D << false;
    }
    void plainCharacters() {
        QFETCH(int, code);
        QFETCH(bool, plain);
        QCOMPARE(PlainGlyphs::NeedsNoShaping(char16_t(code)), plain);
    }

    // Each cell's ink (icon and text) lies where the standard delegate puts it: the same left
    // edge for left-aligned texts, the same right edge for sizes, the same lines, within a pixel
    // or two of spacing; a cut name stays inside its column.
    void cellsLieWhereTheStandardDelegatePutsThem() {
        TISOMakerForm w;
        w.resize(900, 600);
        w.show();
        QVERIFY(w.OpenImageFile(iso_));
        auto* view = w.findChild<QTreeView*>(QStringLiteral("ISOListView"));
        QVERIFY(view != nullptr);
        QVERIFY(qobject_cast<ISOListDelegate*>(view->itemDelegate()) != nullptr);
        view->clearSelection();
        view->setCurrentIndex(QModelIndex());
        view->header()->resizeSection(ISOListModel::kName, 160);
        const QImage ours = Grab(view);
        QStyledItemDelegate standard;
        QAbstractItemDelegate* own = view->itemDelegate();
        view->setItemDelegate(&standard);
        const QImage theirs = Grab(view);
        view->setItemDelegate(own);
        const QRgb background = view->palette().color(QPalette::Base).rgb();

        ISOListModel* model = w.ListModel();
        QCOMPARE(model->rowCount(), 7);
        for (int row = 0; row < model->rowCount(); ++row) {
            for (int column = 0; column < ISOListModel::kColumnCount; ++column) {
                const QModelIndex at = model->index(row, column);
                const QRect cell = view->visualRect(at);
                const QRect a = Ink(ours, cell, background), b = Ink(theirs, cell, background);
                const QString where = QStringLiteral("row %1 (%2) column %3: ours %4,%5-%6,%7 standard %8,%9-%10,%11")
                                          .arg(row).arg(model->data(model->index(row, 0), Qt::DisplayRole).toString())
                                          .arg(column).arg(a.left()).arg(a.top()).arg(a.right()).arg(a.bottom())
                                          .arg(b.left()).arg(b.top()).arg(b.right()).arg(b.bottom());
                QCOMPARE(a.isEmpty(), b.isEmpty());
                if (b.isEmpty()) continue;
                QVERIFY2(qAbs(a.top() - b.top()) <= 1 && qAbs(a.bottom() - b.bottom()) <= 1, qPrintable(where));
                if (column == ISOListModel::kSize) {
                    QVERIFY2(qAbs(a.right() - b.right()) <= 1 && qAbs(a.left() - b.left()) <= 3, qPrintable(where));
                } else {
                    QVERIFY2(qAbs(a.left() - b.left()) <= 1 && qAbs(a.right() - b.right()) <= 4, qPrintable(where));
                }
                QVERIFY2(a.right() < cell.right(), qPrintable(where));
            }
        }
    }

    // The texts a row keeps are made again when the entry is renamed in place, and the Type of a
    // folder follows the language.
    void rowTextsFollowRenameAndLanguage() {
        TISOMakerForm w;
        w.show();
        QVERIFY(w.OpenImageFile(iso_));
        ISOListModel* model = w.ListModel();
        int row = -1;
        for (int r = 0; r < model->rowCount(); ++r)
            if (model->data(model->index(r, 0), Qt::DisplayRole).toString() == QStringLiteral("alpha.txt")) row = r;
        QVERIFY(row >= 0);
        QCOMPARE(model->data(model->index(row, ISOListModel::kType), Qt::DisplayRole).toString(),
                 QStringLiteral("plain text document"));
        const QuarnISONodeObject* node = model->Node(row);
        QVERIFY(model->setData(model->index(row, ISOListModel::kName), QStringLiteral("alpha.png"), Qt::EditRole));
        const int now = model->RowOf(node);
        QCOMPARE(model->data(model->index(now, ISOListModel::kName), Qt::DisplayRole).toString(), QStringLiteral("alpha.png"));
        QCOMPARE(model->data(model->index(now, ISOListModel::kType), Qt::DisplayRole).toString(), QStringLiteral("PNG image"));
        QCOMPARE(model->data(model->index(0, ISOListModel::kType), Qt::DisplayRole).toString(), QStringLiteral("Directory"));
        QVERIFY(w.LoadLanguageByName(QStringLiteral("German")));
        QCOMPARE(model->data(model->index(0, ISOListModel::kType), Qt::DisplayRole).toString(), UiText(5, "Directory"));
        QVERIFY(UiText(5, "Directory") != QStringLiteral("Directory"));
        QVERIFY(w.LoadLanguageByName(QStringLiteral("English")));
    }
};

int main(int argc, char** argv) {
    PrepareEnvironment();
    QApplication app(argc, argv);
    ListPaintTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "list_paint_qtest.moc"
