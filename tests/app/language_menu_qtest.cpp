// The main window's Language menu with translators' files in a temporary $XDG_DATA_HOME: a file
// with a new name is an extra row after the built-in ones and applies its text; a file named as a
// built-in row is used for that row; a broken file says "Failed to change language!" and the
// window falls back to English; the stored choice brings an extra language back at start-up.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

#include "app/main_window.h"
#include "app/settings.h"
#include "app/translation/language_table.h"
#include "app/ui_text.h"
#include "support/app_test_support.h"

using namespace quarn;
using namespace quarn::apptest;

namespace {

// A small language of its own: the File menu's caption and numbered string 2.
const QByteArray kEsperanto = ":+ISOMakerForm\r\nFile1.Caption=\"&Dosiero\"\r\n:-\r\n"
                              ":+Strings\r\n0=\"Esperanto\"\r\n2=\"ERARO\"\r\n:-\r\n";
// A section closed before any was opened: the whole text is refused.
const QByteArray kBroken = ":+ISOMakerForm\r\nFile1.Caption=\"&Kaputt\"\r\n:-\r\n:-\r\n";

QList<QAction*> Rows(TISOMakerForm& w) {
    QList<QAction*> rows;
    auto* menu = w.findChild<QMenu*>(QStringLiteral("LanguageMenu"));
    if (menu == nullptr) return rows;
    for (QAction* a : menu->actions())
        if (a->isCheckable()) rows << a;
    return rows;
}

QAction* Row(TISOMakerForm& w, const QString& name) {
    for (QAction* a : Rows(w))
        if (a->statusTip() == name) return a;
    return nullptr;
}

QString FileCaption(TISOMakerForm& w) {
    auto* file = w.findChild<QMenu*>(QStringLiteral("File1"));
    return file != nullptr ? file->title() : QStringLiteral("(no File menu)");
}

}  // namespace

class LanguageMenuTest : public QObject {
    Q_OBJECT

    QTemporaryDir data_;
    QString Folder() const { return data_.path() + QStringLiteral("/QuarnISO/languages"); }
    void Put(const QString& name, const QByteArray& bytes) {
        QDir().mkpath(Folder());
        QFile file(Folder() + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), bytes.size());
    }

private slots:
    void initTestCase() {
        UseEnglishLocale();
        QVERIFY(data_.isValid());
        qputenv("XDG_DATA_HOME", data_.path().toLocal8Bit());
    }
    void cleanup() {
        QDir(Folder()).removeRecursively();
        WriteLanguageSetting(QString());
        AppLanguage().ClearAll();
    }

    // Extra files are rows after the sixteen built-in ones, sorted by name; other names than
    // "*.lng" are no languages.
    void extraFilesAreRowsAfterTheBuiltInOnes() {
        Put(QStringLiteral("Esperanto.lng"), kEsperanto);
        Put(QStringLiteral("Broken.lng"), kBroken);
        Put(QStringLiteral("Notes.txt"), "not a language");
        Put(QStringLiteral("Tom & Jerry.lng"), kEsperanto);
        TISOMakerForm w;
        const QList<QAction*> rows = Rows(w);
        QCOMPARE(rows.size(), kLanguageCount + 3);
        for (int i = 0; i < kLanguageCount; ++i) QCOMPARE(rows[i]->statusTip(), QString::fromUtf8(kLanguageTable[i].name));
        QCOMPARE(rows[kLanguageCount]->statusTip(), QStringLiteral("Broken"));
        QCOMPARE(rows[kLanguageCount + 1]->statusTip(), QStringLiteral("Esperanto"));
        QCOMPARE(rows[kLanguageCount + 2]->statusTip(), QStringLiteral("Tom & Jerry"));
        QCOMPARE(rows[kLanguageCount + 2]->text(), QStringLiteral("Tom && Jerry"));  // no accelerator
        for (QAction* row : rows) QVERIFY(row->isEnabled());
        QVERIFY(rows[0]->isChecked());
        // The rows stay above the separator and the translators' entry.
        auto* menu = w.findChild<QMenu*>(QStringLiteral("LanguageMenu"));
        const int translate = menu->actions().indexOf(w.findChild<QAction*>(QStringLiteral("TranslateItem")));
        QCOMPARE(translate, kLanguageCount + 4);
        QVERIFY(menu->actions().at(translate - 1)->isSeparator());
    }

    // Choosing an extra row applies its text, checks it and stores it; a new window starts in it.
    void choosingAnExtraRowAppliesAndStoresIt() {
        Put(QStringLiteral("Esperanto.lng"), kEsperanto);
        {
            TISOMakerForm w;
            QCOMPARE(FileCaption(w), QStringLiteral("&File"));
            QAction* row = Row(w, QStringLiteral("Esperanto"));
            QVERIFY(row != nullptr);
            row->trigger();
            QVERIFY(row->isChecked());
            QCOMPARE(FileCaption(w), QStringLiteral("&Dosiero"));
            QCOMPARE(UiText(2, "ERROR"), QStringLiteral("ERARO"));
            QCOMPARE(ReadLanguageSetting(), QStringLiteral("Esperanto"));
            // Back to a built-in row.
            Row(w, QStringLiteral("English"))->trigger();
            QCOMPARE(FileCaption(w), QStringLiteral("&File"));
            Row(w, QStringLiteral("Esperanto"))->trigger();
        }
        AppLanguage().ClearAll();
        TISOMakerForm again;
        QCOMPARE(FileCaption(again), QStringLiteral("&Dosiero"));
        QVERIFY(Row(again, QStringLiteral("Esperanto"))->isChecked());
        // The stored name of a file that is gone: the window starts in English.
        QDir(Folder()).removeRecursively();
        AppLanguage().ClearAll();
        TISOMakerForm gone;
        QCOMPARE(FileCaption(gone), QStringLiteral("&File"));
        QVERIFY(Rows(gone).at(0)->isChecked());
        QCOMPARE(Rows(gone).size(), kLanguageCount);
    }

    // A file named as a built-in row is that row's text: no extra row.
    void aFileNamedAsARowIsThatRow() {
        Put(QStringLiteral("german.lng"), ":+ISOMakerForm\r\nFile1.Caption=\"&Datei (Entwurf)\"\r\n:-\r\n");
        TISOMakerForm w;
        QCOMPARE(Rows(w).size(), kLanguageCount);
        Row(w, QStringLiteral("German"))->trigger();
        QCOMPARE(FileCaption(w), QStringLiteral("&Datei (Entwurf)"));
    }

    // A broken file: the fixed English box, then the window is English again with English
    // checked, whatever language was in effect before; the stored choice stays.
    void aBrokenFileFallsBackToEnglish() {
        Put(QStringLiteral("Broken.lng"), kBroken);
        TISOMakerForm w;
        Row(w, QStringLiteral("French"))->trigger();
        QCOMPARE(ReadLanguageSetting(), QStringLiteral("French"));
        QVERIFY(FileCaption(w) != QStringLiteral("&File"));
        SeenBox box;
        AnswerNextBox(QMessageBox::Ok, &box);
        Row(w, QStringLiteral("Broken"))->trigger();
        QVERIFY(box.seen);
        QCOMPARE(box.title, QStringLiteral("ERROR"));
        QCOMPARE(box.text, QStringLiteral("Failed to change language!"));
        QCOMPARE(FileCaption(w), QStringLiteral("&File"));
        QCOMPARE(UiText(2, "ERROR"), QStringLiteral("ERROR"));
        QVERIFY(Row(w, QStringLiteral("English"))->isChecked());
        QVERIFY(!Row(w, QStringLiteral("Broken"))->isChecked());
        QCOMPARE(ReadLanguageSetting(), QStringLiteral("French"));
        // The other languages still work.
        Row(w, QStringLiteral("German"))->trigger();
        QCOMPARE(FileCaption(w), QStringLiteral("&Datei"));
        QVERIFY(w.LoadLanguageByName(QStringLiteral("ENGLISH")));
        QVERIFY(!w.LoadLanguageByName(QStringLiteral("Klingon")));
    }

    // "Help us translate QuarnISO" is offered while the translators' guide ships with the program.
    void theTranslatorsEntryOpensTheGuide() {
        TISOMakerForm w;
        QVERIFY(!TranslationGuidePath().isEmpty());
        QVERIFY(w.findChild<QAction*>(QStringLiteral("TranslateItem"))->isVisible());
    }
};

int main(int argc, char** argv) {
    PrepareEnvironment();
    QApplication app(argc, argv);
    LanguageMenuTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "language_menu_qtest.moc"
