// Settings, recent images, command line and menus of the main window, with a private config
// folder (XDG_CONFIG_HOME).
#include "app/main_window.h"
#include "app/settings.h"
#include "app/ui_text.h"
#include "support/app_test_support.h"
#include "support/test_util.h"

#include <QAction>
#include <QApplication>
#include <QTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QTest>

using namespace quarn;
using namespace quarn::apptest;

namespace {

// Collects the text of each action in menu order, skipping separators, so a whole menu can be
// compared with one expected list of captions.
QStringList MenuCaptions(const QMenu* menu) {
    QStringList out;
    for (const QAction* a : menu->actions())
        if (!a->isSeparator()) out << a->text();
    return out;
}

// Deleting the settings file gives each test an empty recent list and no stored language or web
// addresses; init calls this before every test.
void ClearSettings() { QFile::remove(SettingsFilePath()); }

}  // namespace

class SettingsTest : public QObject {
    Q_OBJECT
private:
    // Temporary folder holding the source folder, base.iso and every image copy the tests open or
    // create.
    quarn::test::TempDir dir_;
    // Paths img0.iso to img10.iso: eleven byte-identical images, one more than the recent list
    // keeps.
    QStringList images_;

private slots:
    // Builds one real image with xorriso from a folder holding a single file, then copies its
    // bytes eleven times so each path opens as a separate image.
    void initTestCase() {
        const std::string src = dir_ / "src";
        quarn::test::Run({"mkdir", "-p", src});
        quarn::test::WriteFile(src + "/f.txt", "f");
        const std::string out = MakeIsoWithXorriso(src, dir_ / "base.iso");
        // An empty string means xorriso succeeded; otherwise the text becomes the failure message.
        QVERIFY2(out.empty(), out.c_str());
        const std::string bytes = quarn::test::ReadFile(dir_ / "base.iso");
        for (int i = 0; i < 11; ++i) {
            const std::string path = dir_ / ("img" + std::to_string(i) + ".iso");
            quarn::test::WriteFile(path, bytes);
            images_ << QString::fromStdString(path);
        }
        // Confirms the settings file lives under the config folder the tests control, so nothing
        // here touches the user's own settings.
        QVERIFY(SettingsFilePath().startsWith(ConfigFolder()));
    }

    void init() { ClearSettings(); }

    void recentListKeepsTheTenNewest() {
        {
            TISOMakerForm w;
            for (const QString& image : images_) QVERIFY(w.HandleCommandLine({image}));
            // Opening img0 to img10 in order pushes img0 out: the list holds images_[1] to
            // images_[10], oldest first.
            QCOMPARE(w.ReopenList(), images_.mid(1));
            auto* reopen = w.findChild<QMenu*>(QStringLiteral("Reopen1"));
            QStringList newestFirst = images_.mid(1);
            // The menu shows the newest image at the top, so the expected captions are the list
            // reversed: img10 first, img1 last.
            std::reverse(newestFirst.begin(), newestFirst.end());
            QCOMPARE(MenuCaptions(reopen), newestFirst);
        }
        // Stored when the window goes, "0" the oldest.
        QSettings stored(SettingsFilePath(), QSettings::IniFormat);
        // Ten keys, 0 to 9: key 0 holds images_[1], the oldest, and key 9 holds images_[10].
        QCOMPARE(stored.value("Reopen/0").toString(), images_[1]);
        QCOMPARE(stored.value("Reopen/9").toString(), images_[10]);
        QVERIFY(!stored.contains("Reopen/10"));
        // And read again by the next window.
        TISOMakerForm again;
        QCOMPARE(again.ReopenList(), images_.mid(1));
    }

    // Seeds key 0 with an existing image and key 1 with a path that was never created, so the
    // newest-first menu shows the missing one at the top.
    void reopenOpensWithoutAddingAndVanishedImageIsAnError() {
        {
            QSettings s(SettingsFilePath(), QSettings::IniFormat);
            s.setValue("Reopen/0", images_[0]);
            s.setValue("Reopen/1", QString::fromStdString(dir_ / "vanished.iso"));
        }
        TISOMakerForm w;
        auto* reopen = w.findChild<QMenu*>(QStringLiteral("Reopen1"));
        QCOMPARE(reopen->actions().size(), 2);
        reopen->actions().at(1)->trigger();  // the oldest, at the bottom
        QCOMPARE(QString::fromStdString(w.Image()->imagePath), images_[0]);
        // Reopening an image already in the list leaves the count at two rather than adding a
        // duplicate.
        QCOMPARE(w.ReopenList().size(), 2);
        QuarnISOControl* shown = w.Image();
        SeenBox box;
        // The next message box is answered with Ok and its title and text are recorded in box.
        AnswerNextBox(QMessageBox::Ok, &box);
        reopen->actions().at(0)->trigger();
        QVERIFY(box.seen);
        QCOMPARE(box.title, QStringLiteral("ERROR"));
        QCOMPARE(box.text, UiStatusText(2));
        // After the failed open the same image object is still shown.
        QCOMPARE(w.Image(), shown);
    }

    void garbageConfigStartsNormally() {
        QFile f(SettingsFilePath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Raw control and high bytes, broken section headers and a line without '=' come before a
        // valid [Reopen] entry and an unknown language name; none of it may stop the window from
        // opening a new image.
        f.write("\x01\x02 garbage ]]] [[[\nno equals sign here\n[Reopen\n=\n\xff\xfe\n[Reopen]\n0=");
        f.write(images_[3].toUtf8());
        f.write("\nLanguage=Klingon\n");
        f.close();
        TISOMakerForm w;
        QCOMPARE(w.windowTitle(), QStringLiteral("Quarn ISO Maker - New image file"));
        QVERIFY(w.Image()->IsOpen());
    }

    void unwritableConfigFolderNeverStops() {
        // The config "folder" is a file: nothing can be stored, and nothing fails because of it.
        const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
        const std::string blocker = dir_ / "not-a-folder";
        quarn::test::WriteFile(blocker, "x");
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(blocker));
        {
            TISOMakerForm w;
            QVERIFY(w.HandleCommandLine({images_[0]}));
            QCOMPARE(w.ReopenList().size(), 1);
        }
        // The blocking file must come through with its single byte unchanged, proving nothing was
        // written over it.
        QCOMPARE(quarn::test::ReadFile(blocker), std::string("x"));
        qputenv("XDG_CONFIG_HOME", saved);
    }

    void commandLine() {
        TISOMakerForm w;
        // An unquoted path with blanks arrives in pieces and is joined again.
        const std::string spaced = dir_ / "with blanks here.iso";
        quarn::test::WriteFile(spaced, quarn::test::ReadFile(images_[0].toStdString()));
        // Three arguments are joined with single blanks to form "with blanks here.iso" inside
        // dir_.
        QVERIFY(w.HandleCommandLine({QString::fromStdString(dir_ / "with"), "blanks", "here.iso"}));
        QCOMPARE(QString::fromStdString(w.Image()->imagePath), QString::fromStdString(spaced));
        // A quoted path keeps its quotes and fails.
        QuarnISOControl* shown = w.Image();
        SeenBox box;
        AnswerNextBox(QMessageBox::Ok, &box);
        // Still returns true, so the program keeps running; only the error box shows the failure.
        QVERIFY(w.HandleCommandLine({QStringLiteral("\"") + images_[1] + QStringLiteral("\"")}));
        QVERIFY(box.seen);
        QCOMPARE(box.title, QStringLiteral("ERROR"));
        QCOMPARE(w.Image(), shown);
        // The burn switch (any case) never opens an image: it shows the burn dialog (and the
        // note that no writer was found), and the program ends when the dialog closes.
        QTimer closer;
        // Every 10 ms any open modal window is closed, so the burn dialog and its note return
        // control and HandleCommandLine can finish.
        closer.setInterval(10);
        connect(&closer, &QTimer::timeout, [] {
            if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
        });
        closer.start();
        // A false result means the program should end.
        QVERIFY(!w.HandleCommandLine({QStringLiteral("/CDBURNER")}));
        closer.stop();
        QCOMPARE(w.Image(), shown);
    }

    void languageMenu() {
        TISOMakerForm w;
        auto* view = w.menuBar()->findChild<QMenu*>(QStringLiteral("View1"));
        QVERIFY(view != nullptr);
        auto* language = w.findChild<QMenu*>(QStringLiteral("LanguageMenu"));
        QVERIFY(language != nullptr);
        // The language submenu must be the first entry of View, with a separator right after it.
        QCOMPARE(view->actions().first()->menu(), language);
        QVERIFY(view->actions().at(1)->isSeparator());
        QList<QAction*> rows;
        for (QAction* a : language->actions())
            if (a->isCheckable()) rows << a;
        QCOMPARE(rows.size(), 16);
        QCOMPARE(rows[0]->text(), QStringLiteral("English"));
        QCOMPARE(rows[15]->text(), QStringLiteral("Korea"));
        QVERIFY(rows[0]->isChecked());
        // A language row is enabled exactly when its resource exists, matched row by row with
        // kLanguageTable.
        for (int i = 0; i < 16; ++i) QCOMPARE(rows[i]->isEnabled(), HasLanguageResource(kLanguageTable[i].resourceId));
        // Choosing English stores it; a new window reads it back.
        rows[0]->trigger();
        QVERIFY(rows[0]->isChecked());
        QCOMPARE(ReadLanguageSetting(), QStringLiteral("English"));
        // The lower-case name still loads, while an unknown name is refused.
        QVERIFY(w.LoadLanguageByName(QStringLiteral("english")));
        QVERIFY(!w.LoadLanguageByName(QStringLiteral("Klingon")));
    }

    void webEntriesOnlyWithAnAddress() {
        {
            TISOMakerForm w;
            // With no web addresses stored, all four web entries stay hidden.
            for (const char* name : {"OnlineHelp1", "QuarnISOHomePage1", "ProductSupport1", "DVDtoVCDAVIDivXConverter1"})
                QVERIFY(!w.findChild<QAction*>(QString::fromLatin1(name))->isVisible());
            // The translators' entry opens the guide shipped with the program, without an address.
            QCOMPARE(w.findChild<QAction*>(QStringLiteral("TranslateItem"))->isVisible(), !TranslationGuidePath().isEmpty());
        }
        {
            QSettings s(SettingsFilePath(), QSettings::IniFormat);
            // Only the home page address is stored, so only its entry appears in the next window
            // and online help stays hidden.
            s.setValue("Web/HomePage", "https://example.org/quarniso");
        }
        TISOMakerForm w;
        QVERIFY(w.findChild<QAction*>(QStringLiteral("QuarnISOHomePage1"))->isVisible());
        QVERIFY(!w.findChild<QAction*>(QStringLiteral("OnlineHelp1"))->isVisible());
    }

    void workFolderRemovedAtExit() {
        QString work;
        {
            TISOMakerForm w;
            work = w.WorkDirectory();
            QVERIFY(!work.isEmpty());
            QVERIFY(QFileInfo(work).isDir());
            // A file left inside the work folder means removing it at exit must delete its
            // contents as well.
            quarn::test::WriteFile(work.toStdString() + "/left-over.txt", "x");
        }
        QVERIFY(!QFileInfo::exists(work));
        QVERIFY(QFileInfo(QDir::tempPath()).isDir());  // never the temporary folder itself
    }

    void closeAsksForAChangedImage() {
        TISOMakerForm w;
        w.show();
        // Making a folder changes the image, so closing has to ask about it.
        w.CurrentDirectory()->CreateFolder(nullptr);
        SeenBox box;
        AnswerNextBox(QMessageBox::Cancel, &box);
        // Cancel keeps the window open and close() returns false; the later No answer discards the
        // change and lets it close.
        QVERIFY(!w.close());
        QVERIFY(box.seen);
        QVERIFY(w.isVisible());
        AnswerNextBox(QMessageBox::No);
        QVERIFY(w.close());
    }

    void toolButtonsCarryTheirHints() {
        TISOMakerForm w;
        // Every tool button carries its hint for screen readers and key drivers.
        for (const char* name : {"ToolButton2", "ToolButton1", "SaveToolButton", "ISOUpButton", "ToolButton4", "NewFoldButton"}) {
            auto* b = w.findChild<QWidget*>(QString::fromLatin1(name));
            QVERIFY2(b != nullptr, name);
            // The object name is passed as the failure message so a missing button or an empty
            // hint points to the exact button.
            QVERIFY2(!b->accessibleName().isEmpty(), name);
        }
    }
};

int main(int argc, char** argv) {
    // Runs before the QApplication is built.
    PrepareEnvironment();
    QApplication app(argc, argv);
    // Captions such as "English" and the window title are compared as English text.
    UseEnglishLocale();
    SettingsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "settings_qtest.moc"
