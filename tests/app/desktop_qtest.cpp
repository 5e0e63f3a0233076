// The program as a desktop citizen: the help window shows the manual offline (index, pages,
// find in page), Help opens it from the main window, and the window's size and splitter
// positions come back at the next start.
#include "app/help_form.h"
#include "app/main_window.h"
#include "app/settings.h"
#include "support/app_test_support.h"
#include "support/test_util.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QListWidget>
#include <QSettings>
#include <QSplitter>
#include <QTest>
#include <QTextBrowser>

using namespace quarn;
using namespace quarn::apptest;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

class DesktopTest : public QObject {
    Q_OBJECT
private:
    quarn::test::TempDir dir_;

private slots:
    void initTestCase() {
        // A small manual: the first page links to the second; "Zebra" appears twice on it.
        quarn::test::WriteFile(dir_ / "desktop.md",
                               "# The desktop program\n\nSee [the other page](other.md).\n\n"
                               "## Zebra crossing\n\nA zebra. The end.\n");
        quarn::test::WriteFile(dir_ / "other.md", "# Another page\n\nAardvark only.\n");
        quarn::test::WriteFile(dir_ / "notes.md", "No heading here.\n");
        quarn::test::WriteFile(dir_ / "readme.txt", "# not a page\n");
    }

    // The installed or source manual opens, and find reaches one of its headings.
    void helpShowsTheRealManualAndFindsAHeading() {
        const QString folder = ManualFolder();
        QVERIFY2(QFile::exists(folder + QStringLiteral("/desktop.md")), qPrintable(folder));
        THelpForm help(nullptr, folder);
        QCOMPARE(help.PageTitles().value(0), QStringLiteral("QuarnISO — the desktop program"));
        QCOMPARE(help.CurrentPage(), QStringLiteral("desktop.md"));
        QVERIFY(help.PageTitles().size() > 3);
        QVERIFY(help.FindInPage(QStringLiteral("Adding, renaming, deleting")));
        QCOMPARE(help.SelectedText(), QStringLiteral("Adding, renaming, deleting"));
        auto* browser = help.findChild<QTextBrowser*>(QStringLiteral("HelpBrowser"));
        QVERIFY(browser != nullptr);
        // Rendered from Markdown: the heading is a heading, not "## The window" text.
        QVERIFY(browser->textCursor().blockFormat().headingLevel() == 2);
        QVERIFY(!browser->toPlainText().contains(QStringLiteral("## Adding")));
    }

    void indexListsMarkdownPagesByTitleManualFirst() {
        THelpForm help(nullptr, Q(dir_.path()));
        // desktop.md first; the others by title (a page without a heading by its file name);
        // files that are not Markdown are not pages.
        QCOMPARE(help.PageTitles(),
                 (QStringList{QStringLiteral("The desktop program"), QStringLiteral("Another page"), QStringLiteral("notes")}));
        QVERIFY(help.ShowPage(QStringLiteral("other.md")));
        QCOMPARE(help.CurrentPage(), QStringLiteral("other.md"));
        QVERIFY(help.FindInPage(QStringLiteral("Aardvark")));
        QVERIFY(!help.ShowPage(QStringLiteral("readme.txt")));
        QCOMPARE(help.CurrentPage(), QStringLiteral("other.md"));
    }

    void findWrapsBothWaysAndReportsWhatIsMissing() {
        THelpForm help(nullptr, Q(dir_.path()));
        auto* browser = help.findChild<QTextBrowser*>(QStringLiteral("HelpBrowser"));
        QVERIFY(browser != nullptr);
        QVERIFY(help.FindInPage(QStringLiteral("zebra")));  // case-insensitive: the heading
        const int first = browser->textCursor().selectionStart();
        QVERIFY(help.FindInPage(QStringLiteral("zebra")));  // the word in the text
        const int second = browser->textCursor().selectionStart();
        QVERIFY(second > first);
        QVERIFY(help.FindInPage(QStringLiteral("zebra")));  // wraps to the heading
        QCOMPARE(browser->textCursor().selectionStart(), first);
        QVERIFY(help.FindInPage(QStringLiteral("zebra"), true));  // backwards wraps to the end
        QCOMPARE(browser->textCursor().selectionStart(), second);
        QVERIFY(!help.FindInPage(QStringLiteral("aardvark")));  // on the other page only
        QVERIFY(!help.FindInPage(QString()));
    }

    // A link between pages is followed inside the window, and the index follows it.
    void linkBetweenPagesMovesTheIndex() {
        THelpForm help(nullptr, Q(dir_.path()));
        auto* browser = help.findChild<QTextBrowser*>(QStringLiteral("HelpBrowser"));
        auto* index = help.findChild<QListWidget*>(QStringLiteral("IndexList"));
        QVERIFY(browser != nullptr && index != nullptr);
        browser->setSource(browser->source().resolved(QUrl(QStringLiteral("other.md"))));
        QCOMPARE(help.CurrentPage(), QStringLiteral("other.md"));
        QCOMPARE(index->currentRow(), 1);
        QVERIFY(browser->toPlainText().contains(QStringLiteral("Aardvark")));
    }

    // Help in the About menu opens one help window, however often it is chosen.
    void helpCommandOpensOneHelpWindow() {
        TISOMakerForm main;
        auto* action = main.findChild<QAction*>(QStringLiteral("Help1"));
        QVERIFY(action != nullptr);
        action->trigger();
        action->trigger();
        const auto windows = main.findChildren<THelpForm*>();
        QCOMPARE(windows.size(), 1);
        QVERIFY(windows[0]->isVisible());
        QCOMPARE(windows[0]->CurrentPage(), QStringLiteral("desktop.md"));
    }

    void windowSizeAndSplittersComeBack() {
        QFile::remove(SettingsFilePath());
        QList<int> treeSizes, mainSizes;
        {
            TISOMakerForm main;
            main.show();
            main.resize(720, 540);  // within the offscreen screen (800 x 600)
            auto* tree = main.findChild<QSplitter*>(QStringLiteral("Splitter1"));
            auto* both = main.findChild<QSplitter*>(QStringLiteral("Splitter2"));
            QVERIFY(tree != nullptr && both != nullptr);
            tree->setSizes({150, 600});
            QApplication::processEvents();
            treeSizes = tree->sizes();
            mainSizes = both->sizes();
        }
        TISOMakerForm again;
        again.show();
        QApplication::processEvents();
        QCOMPARE(again.size(), QSize(720, 540));
        QCOMPARE(again.findChild<QSplitter*>(QStringLiteral("Splitter1"))->sizes(), treeSizes);
        QCOMPARE(again.findChild<QSplitter*>(QStringLiteral("Splitter2"))->sizes(), mainSizes);
    }

    // Values that do not fit (damaged or edited by hand) leave the layout as built.
    void damagedLayoutValuesAreIgnored() {
        QList<int> built;
        QSize builtSize;
        {
            QFile::remove(SettingsFilePath());
            TISOMakerForm plain;
            built = plain.findChild<QSplitter*>(QStringLiteral("Splitter1"))->sizes();
            builtSize = plain.size();
        }
        const QList<QVariant> damaged[] = {
            {QStringLiteral("x"), 5},          // not numbers
            {-5, 700},                         // negative
            {0, 0},                            // nothing at all
            {100},                             // too few panes
            {10, 20, 30},                      // too many panes
            {2000000000, 1},                   // absurdly large
        };
        for (const QList<QVariant>& value : damaged) {
            QFile::remove(SettingsFilePath());
            {
                QSettings settings(SettingsFilePath(), QSettings::IniFormat);
                settings.setValue(QStringLiteral("Window/Geometry"), QByteArray("garbage"));
                settings.setValue(QStringLiteral("Window/ISOSplitter"), value);
            }
            TISOMakerForm main;
            QCOMPARE(main.findChild<QSplitter*>(QStringLiteral("Splitter1"))->sizes(), built);
            QCOMPARE(main.size(), builtSize);
        }
    }
};

int main(int argc, char** argv) {
    PrepareEnvironment();
    QApplication app(argc, argv);
    UseEnglishLocale();
    DesktopTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "desktop_qtest.moc"
