// The program's languages as the Language menu offers them: compiled-in texts, translators'
// files that override a row or add one, a broken file, English fallbacks, and every
// compiled-in text applied to a window at run time.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include "app/translation/language_table.h"
#include "app/translation/ui_text.h"

using namespace quarn;

namespace {

// German draft text with CRLF line ends. ":+Name" opens a section and ":-" closes it. It gives
// string 2 and the YesBtn caption but not string 82, so the tests can tell draft text, compiled-in
// German and English fallback apart.
const QByteArray kGermanDraft = ":+Strings\r\n0=\"Deutsch (Entwurf)\"\r\n2=\"ENTWURFSFEHLER\"\r\n:-\r\n"
                                ":+ISOOWQueryForm\r\nYesBtn.Caption=\"&Jawohl\"\r\n:-\r\n";

}  // namespace

class LanguageChoiceTest : public QObject {
    Q_OBJECT

private:
    // Serves as XDG_DATA_HOME, so translators' files land in QuarnISO/languages inside it and
    // never come from the real user's data folder.
    QTemporaryDir data_;
    QByteArray savedData_;
    // Tells an unset variable apart from a set but empty one, so cleanupTestCase can restore
    // either state exactly.
    bool hadData_ = false;

    // Must equal UserLanguageFolderPath(), which offersTheSixteenRows checks, or Put would write
    // where the program never looks.
    QString Folder() const { return data_.path() + QStringLiteral("/QuarnISO/languages"); }
    // Creates the folder on each call because cleanup deletes it after every test. A failed
    // QVERIFY here leaves only this helper, but QTest still records the failure.
    void Put(const QString& name, const QByteArray& bytes) {
        QDir().mkpath(Folder());
        QFile file(Folder() + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), bytes.size());
    }

private slots:
    // Runs before any language lookup, so every folder path below resolves inside the temporary
    // directory.
    void initTestCase() {
        QVERIFY(data_.isValid());
        hadData_ = qEnvironmentVariableIsSet("XDG_DATA_HOME");
        savedData_ = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", data_.path().toLocal8Bit());
    }
    void cleanupTestCase() {
        if (hadData_) qputenv("XDG_DATA_HOME", savedData_);
        else qunsetenv("XDG_DATA_HOME");
    }
    // Removes the files and clears the loaded text, so each test starts with no translators' files
    // and with English in effect.
    void cleanup() {
        QDir(Folder()).removeRecursively();
        AppLanguage().ClearAll();
    }

    // Without user files, the rows are kLanguageTable in its own order, none has a user file, and
    // each has a compiled-in text.
    void offersTheSixteenRows() {
        const std::vector<LanguageChoice> choices = AvailableLanguages();
        QCOMPARE(static_cast<int>(choices.size()), kLanguageCount);
        for (int i = 0; i < kLanguageCount; ++i) {
            QCOMPARE(choices[i].name, QString::fromUtf8(kLanguageTable[i].name));
            QCOMPARE(choices[i].resourceId, kLanguageTable[i].resourceId);
            QVERIFY(choices[i].userFile.isEmpty());
            QVERIFY(HasLanguageResource(choices[i].resourceId));
        }
        QCOMPARE(UserLanguageFolderPath(), Folder());
    }

    // Each compiled-in text, loaded while the program runs, re-labels an open window; no
    // English is left where the text has a translation.
    void everyTextAppliesToAnOpenWindow() {
        // The object name matches the ISOOWQueryForm section, so ApplyToForm finds it. The buttons
        // start as "built-in", so a matching caption proves the text was set.
        QWidget window;
        window.setObjectName(QStringLiteral("ISOOWQueryForm"));
        auto* layout = new QVBoxLayout(&window);
        QPushButton* buttons[5];
        const char* names[5] = {"YesBtn", "NoBtn", "AllYesBtn", "AllNoBtn", "BitBtn5"};
        for (int i = 0; i < 5; ++i) {
            buttons[i] = new QPushButton(QStringLiteral("built-in"));
            buttons[i]->setObjectName(QString::fromLatin1(names[i]));
            layout->addWidget(buttons[i]);
        }
        for (const LanguageChoice& choice : AvailableLanguages()) {
            QVERIFY2(LoadLanguage(choice), qPrintable(choice.name));
            QVERIFY(ApplyToForm(&window));
            // The expected captions are read from the text just loaded rather than written out per
            // language.
            const auto* section = static_cast<const QuarnMultiObj*>(AppLanguage().FindMember("ISOOWQueryForm"));
            QVERIFY(section != nullptr);
            for (int i = 0; i < 5; ++i) {
                const auto* component = static_cast<const QuarnMultiObj*>(section->FindMember(names[i]));
                QVERIFY(component != nullptr);
                QCOMPARE(buttons[i]->text(), QString::fromStdString(component->FindMember("Caption")->ValueText()));
            }
            QCOMPARE(window.windowTitle(),
                     QString::fromStdString(section->FindMember("Caption")->ValueText()));
            // Resource 160 is the English text, whose captions are the English ones, so only the
            // other rows must differ from "&Yes" and "English".
            if (choice.resourceId != 160) {
                QVERIFY2(buttons[0]->text() != QStringLiteral("&Yes"), qPrintable(choice.name));
                QVERIFY2(UiText(0, "English") != QStringLiteral("English"), qPrintable(choice.name));
            }
        }
    }

    // For example, resource 175 first gives "FEHLER". Once German.lng exists, the same id loads
    // the draft and gives "ENTWURFSFEHLER". The row keeps its place (index 4) and gains the file's
    // path.
    void aUserFileOverridesItsRow() {
        QVERIFY(LoadLanguageResource(175));
        QCOMPARE(UiText(2, "ERROR"), QStringLiteral("FEHLER"));
        Put(QStringLiteral("German.lng"), kGermanDraft);
        QVERIFY(HasLanguageResource(175));
        QVERIFY(LoadLanguageResource(175));
        QCOMPARE(UiText(2, "ERROR"), QStringLiteral("ENTWURFSFEHLER"));
        // What the draft lacks falls back to English, not to the compiled-in German.
        QCOMPARE(UiText(82, "'%s' has already been existed. Do you want to overwrite it?"),
                 QStringLiteral("'%s' has already been existed. Do you want to overwrite it?"));
        const std::vector<LanguageChoice> choices = AvailableLanguages();
        QCOMPARE(static_cast<int>(choices.size()), kLanguageCount);
        QCOMPARE(choices[4].name, QStringLiteral("German"));
        QCOMPARE(choices[4].userFile, Folder() + QStringLiteral("/German.lng"));
        // The compact file name of a row with blanks and brackets works too.
        Put(QStringLiteral("ChineseSimplified.lng"), ":+Strings\r\n2=\"CS\"\r\n:-\r\n");
        // Resource 161 takes the file ChineseSimplified.lng.
        QVERIFY(LoadLanguageResource(161));
        QCOMPARE(UiText(2, "ERROR"), QStringLiteral("CS"));
    }

    // A file matching no row becomes a last row with resourceId 0. FindLanguageChoice ignores
    // case, as "esperanto" and "KOREA" (174) show, and it accepts a null out-pointer for an
    // unknown name.
    void aNewFileIsAnExtraRow() {
        Put(QStringLiteral("Esperanto.lng"), ":+Strings\r\n0=\"Esperanto\"\r\n2=\"ERARO\"\r\n:-\r\n");
        const std::vector<LanguageChoice> choices = AvailableLanguages();
        QCOMPARE(static_cast<int>(choices.size()), kLanguageCount + 1);
        QCOMPARE(choices.back().name, QStringLiteral("Esperanto"));
        QCOMPARE(choices.back().resourceId, 0);
        LanguageChoice found;
        QVERIFY(FindLanguageChoice(QStringLiteral("esperanto"), &found));
        QCOMPARE(found.userFile, Folder() + QStringLiteral("/Esperanto.lng"));
        QVERIFY(LoadLanguage(found));
        QCOMPARE(UiText(2, "ERROR"), QStringLiteral("ERARO"));
        QVERIFY(!FindLanguageChoice(QStringLiteral("Klingon"), nullptr));
        QVERIFY(FindLanguageChoice(QStringLiteral("KOREA"), &found));
        QCOMPARE(found.resourceId, 174);
    }

    // A broken file fails the load (the caller says "Failed to change language!"); the strings
    // are English again and the compiled-in texts stay usable.
    void aBrokenOverrideFailsAndLeavesEnglish() {
        QVERIFY(LoadLanguageResource(170));
        QCOMPARE(UiText(2, "ERROR"), QStringLiteral("ERREUR"));
        // ":-" comes before any ":+", so the German load fails. It also empties the French loaded
        // before, which makes UiText return its English default.
        Put(QStringLiteral("German.lng"), ":-\r\n:+Strings\r\n2=\"KAPUTT\"\r\n");
        QVERIFY(!LoadLanguageResource(175));
        QVERIFY(AppLanguage().Empty());
        QCOMPARE(UiText(2, "ERROR"), QStringLiteral("ERROR"));
        QVERIFY(LoadLanguageResource(170));
        QCOMPARE(UiText(2, "ERROR"), QStringLiteral("ERREUR"));
        // An extra file that cannot be read leaves the language as it was.
        LanguageChoice gone{QStringLiteral("Gone"), 0, Folder() + QStringLiteral("/Gone.lng")};
        QVERIFY(!LoadLanguage(gone));
        QCOMPARE(UiText(2, "ERROR"), QStringLiteral("ERREUR"));
    }

    // The guide path must end in translating.md and must exist on disk.
    void theTranslatorsGuideIsFound() {
        const QString guide = TranslationGuidePath();
        QVERIFY(guide.endsWith(QStringLiteral("/translating.md")));
        QVERIFY(QFile::exists(guide));
    }
};

// Builds the application object and runs each private slot in turn, calling cleanup after each
// one.
QTEST_MAIN(LanguageChoiceTest)
#include "language_choice_qtest.moc"
