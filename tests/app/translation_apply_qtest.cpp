// Applying language texts to a real Qt window: components found by objectName, the property
// table, list columns, skipped paths, file dialog filters, and the program's own language.
#include <QAction>
#include <QDialog>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <memory>

#include "app/translation/qt_apply.h"
#include "app/translation/ui_text.h"

using namespace quarn;

namespace {

// A small window laid out like the main window's parts, every control named.
struct TestForm {
    // Its objectName chooses the section of the language text: ApplyToForm uses only lines under
    // the section of that exact name.
    QWidget window;
    QLabel* label;
    QPushButton* button;
    QToolButton* iconButton;
    QMenu* fileMenu;
    QAction* newAction;
    QTreeView* list;
    QStandardItemModel* model;
    QGroupBox* group;
    QTabWidget* tabs;
    QWidget* page;
    // Created under the window with the name ISOOpenDialog and a Windows-style filter, so a
    // language line can address it like a control; its Filter, NameFilters and Title are checked
    // after applying.
    DialogTexts* openDialog;
    // Parented to window but a QDialog, and so a window of its own: its button checks that
    // applying stops at window boundaries.
    QDialog* otherWindow;
    QPushButton* otherButton;

    // Builds every part inside one layout under window, so each named widget is a descendant that
    // a line can find by objectName.
    explicit TestForm(const QString& name) {
        window.setObjectName(name);
        // The title built-in marks an untouched window, so a test can tell whether a Caption line
        // reached it.
        window.setWindowTitle(QStringLiteral("built-in"));
        auto* layout = new QVBoxLayout(&window);
        auto* menuBar = new QMenuBar(&window);
        layout->setMenuBar(menuBar);
        fileMenu = menuBar->addMenu(QStringLiteral("&File"));
        fileMenu->setObjectName(QStringLiteral("File1"));
        newAction = fileMenu->addAction(QStringLiteral("New"));
        newAction->setObjectName(QStringLiteral("New2"));
        label = new QLabel(QStringLiteral("Total Size: 0M"));
        label->setObjectName(QStringLiteral("CapabilityLabel"));
        layout->addWidget(label);
        button = new QPushButton(QStringLiteral("&Cancel"));
        button->setObjectName(QStringLiteral("BitBtn5"));
        layout->addWidget(button);
        iconButton = new QToolButton;
        iconButton->setObjectName(QStringLiteral("ToolButton7"));
        layout->addWidget(iconButton);
        group = new QGroupBox(QStringLiteral("Files"));
        group->setObjectName(QStringLiteral("GroupBox1"));
        layout->addWidget(group);
        tabs = new QTabWidget;
        page = new QWidget;
        // Only the first page is named, so a TabSheet1 caption can change tab 0 and never tab 1.
        page->setObjectName(QStringLiteral("TabSheet1"));
        tabs->addTab(page, QStringLiteral("Label"));
        tabs->addTab(new QWidget, QStringLiteral("ISO"));
        layout->addWidget(tabs);
        list = new QTreeView;
        list->setObjectName(QStringLiteral("ISOListView"));
        // Four columns, numbered 0 to 3; a column number outside that range in the text must not
        // add columns.
        model = new QStandardItemModel(0, 4, list);
        model->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Size"),
                                          QStringLiteral("Type"), QStringLiteral("Time")});
        list->setModel(model);
        layout->addWidget(list);
        openDialog = new DialogTexts(&window, QStringLiteral("ISOOpenDialog"),
                                     QStringLiteral("All Files(*.*)|*.*"));
        // A window of its own held by this one: its components are not this window's.
        otherWindow = new QDialog(&window);
        otherWindow->setObjectName(QStringLiteral("ISOOWQueryForm"));
        otherButton = new QPushButton(QStringLiteral("keep"), otherWindow);
        // Named like a control of this window, so a ToolButton8 line under the ISOMakerForm
        // section would reach it if applying searched into other windows.
        otherButton->setObjectName(QStringLiteral("ToolButton8"));
    }

    // The horizontal header text of a column, the value a Columns.N.Caption line replaces.
    QString Header(int column) const {
        return model->headerData(column, Qt::Horizontal).toString();
    }
};

// Parses the text into a new language object; a refused text only logs the failing line, and the
// object is returned either way, so the comparisons that follow report the failure.
std::unique_ptr<QuarnMultiLanguage> Loaded(const std::string& text) {
    auto language = std::make_unique<QuarnMultiLanguage>();
    LanguageTextFailure failure;
    if (!language->LoadText(text, &failure)) {
        qWarning("language text refused at line %zu", failure.line);
    }
    return language;
}

}  // namespace

// Each slot builds its own window and language object, except programLanguage, which works on the
// program-wide language and clears it at both ends.
class TranslationApplyTest : public QObject {
    Q_OBJECT

private slots:
    // Columns are addressed by number: 2 renames Type to Typ, while 9, past the four columns, and
    // x, no number, are skipped without adding columns; Width sets the view's column width, and
    // Hint, which columns do not take, changes nothing.
    void columnsByNumber() {
        TestForm form(QStringLiteral("ISOMakerForm"));
        const auto language = Loaded(
            ":+ISOMakerForm\r\n"
            "ISOListView.Columns.2.Caption='Typ'\r\n"
            "ISOListView.Columns.9.Caption='none'\r\n"
            "ISOListView.Columns.x.Caption='none'\r\n"
            "ISOListView.Columns.0.Width=200\r\n"
            "ISOListView.Columns.1.Hint='no such column property'\r\n");
        // The section named like the window exists, so this returns true; windowWithoutSection
        // shows the false cases.
        QVERIFY(ApplyToForm(*language, &form.window));
        QCOMPARE(form.Header(0), QStringLiteral("Name"));
        QCOMPARE(form.Header(1), QStringLiteral("Size"));
        QCOMPARE(form.Header(2), QStringLiteral("Typ"));
        QCOMPARE(form.Header(3), QStringLiteral("Time"));
        QCOMPARE(form.model->columnCount(), 4);
        QCOMPARE(form.list->columnWidth(0), 200);
    }

    // Each line names a control and a property; one Caption maps to the Qt text of each kind of
    // control: window title, menu title, action text, button text, group title, tab text and label
    // text.
    void propertiesOfEachKindOfControl() {
        TestForm form(QStringLiteral("ISOMakerForm"));
        const auto language = Loaded(
            ":+ISOMakerForm\r\n"
            "Caption='Fenster'\r\n"
            "File1.Caption='&Datei'\r\n"
            "New2.Caption='Neu'\r\n"
            "New2.Hint='Neues Abbild'\r\n"
            "BitBtn5.Caption='&Abbrechen'\r\n"
            "ToolButton7.Hint='Ausgew\xC3\xA4hlte l\xC3\xB6schen'\r\n"
            "GroupBox1.Caption='Dateien'\r\n"
            "TabSheet1.Caption='Bezeichnung'\r\n"
            "CapabilityLabel.Caption='Gesamt'\r\n"
            "CapabilityLabel.Width=89\r\n"
            "BitBtn5.flat=1\r\n"
            "ISOOpenDialog.Filter='Alle Dateien(*.*)|*.*'\r\n"
            "ISOOpenDialog.Title='\xC3\x96" "ffnen'\r\n");
        QVERIFY(ApplyToForm(*language, &form.window));
        QCOMPARE(form.window.windowTitle(), QStringLiteral("Fenster"));
        QCOMPARE(form.fileMenu->title(), QStringLiteral("&Datei"));
        QCOMPARE(form.newAction->text(), QStringLiteral("Neu"));
        QCOMPARE(form.newAction->toolTip(), QStringLiteral("Neues Abbild"));
        // A Hint sets both the tool tip and the status tip of the action.
        QCOMPARE(form.newAction->statusTip(), QStringLiteral("Neues Abbild"));
        QCOMPARE(form.button->text(), QStringLiteral("&Abbrechen"));
        QVERIFY(form.button->isFlat());  // a Qt property of that exact name
        const QString hint = QString::fromUtf8("Ausgew\xC3\xA4hlte l\xC3\xB6schen");
        QCOMPARE(form.iconButton->toolTip(), hint);
        QCOMPARE(form.iconButton->statusTip(), hint);
        QCOMPARE(form.iconButton->accessibleName(), hint);  // icon only: its name for readers
        QCOMPARE(form.group->title(), QStringLiteral("Dateien"));
        QCOMPARE(form.tabs->tabText(0), QStringLiteral("Bezeichnung"));
        QCOMPARE(form.tabs->tabText(1), QStringLiteral("ISO"));
        QCOMPARE(form.label->text(), QStringLiteral("Gesamt"));
        QCOMPARE(form.label->minimumWidth(), 89);  // in a layout: the width is a minimum
        QCOMPARE(form.openDialog->Filter(), QStringLiteral("Alle Dateien(*.*)|*.*"));
        // The filter is kept as written and is also turned into a Qt name filter, the
        // description's (*.*) giving way to the pattern, with *.* becoming *.
        QCOMPARE(form.openDialog->NameFilters(), QStringList{QStringLiteral("Alle Dateien (*)")});
        QCOMPARE(form.openDialog->Title(), QString::fromUtf8("\xC3\x96" "ffnen"));
    }

    // Unknown controls or properties, a property of the wrong kind of control, a value of the
    // wrong type, objectName, a deeper path, a control of another window and a column path on a
    // non-list must all be skipped, with the valid last line still applied.
    void unknownPathsAreSkipped() {
        TestForm form(QStringLiteral("ISOMakerForm"));
        const auto language = Loaded(
            ":+ISOMakerForm\r\n"
            "NoSuchButton.Caption='x'\r\n"
            "NoSuchMenu.Item.Caption='x'\r\n"
            "BitBtn5.NoSuchProperty='x'\r\n"
            "BitBtn5.Filter='x|*.x'\r\n"
            "BitBtn5.Width='wide'\r\n"
            "BitBtn5.objectName='Renamed'\r\n"
            "BitBtn5.iconSize='big'\r\n"
            "CapabilityLabel.Hint.Deeper='x'\r\n"
            "ToolButton8.Caption='not mine'\r\n"
            "Columns.0.Caption='not a list'\r\n"
            "ISOListView.Caption='a list has no caption'\r\n"
            "BitBtn5.Caption='after the skipped ones'\r\n");
        QVERIFY(ApplyToForm(*language, &form.window));
        QCOMPARE(form.button->text(), QStringLiteral("after the skipped ones"));
        QVERIFY(!form.button->property("NoSuchProperty").isValid());
        QCOMPARE(form.button->objectName(), QStringLiteral("BitBtn5"));
        // The default icon size of a fresh button, to compare with after the text big was refused.
        const QSize iconSize = QPushButton().iconSize();
        QCOMPARE(form.button->iconSize(), iconSize);  // a text is no size
        // Filter is taken only by dialog components; a button gets no dynamic property of that
        // name.
        QVERIFY(!form.button->property("Filter").isValid());
        // ToolButton8 lives in otherWindow, so the ISOMakerForm section does not reach it.
        QCOMPARE(form.otherButton->text(), QStringLiteral("keep"));
        QCOMPARE(form.label->text(), QStringLiteral("Total Size: 0M"));
        QCOMPARE(form.Header(0), QStringLiteral("Name"));
        QCOMPARE(form.window.windowTitle(), QStringLiteral("built-in"));
    }

    void windowWithoutSection() {
        TestForm form(QStringLiteral("ISOMakerForm"));
        // No section, a property of the window's name, an empty tree: nothing changes.
        for (const char* text : {":+Other\r\nBitBtn5.Caption='x'\r\n", "ISOMakerForm='x'\r\n", ""}) {
            const auto language = Loaded(text);
            // False means no line was applied; the button keeps its built-in caption each time.
            QVERIFY(!ApplyToForm(*language, &form.window));
            QCOMPARE(form.button->text(), QStringLiteral("&Cancel"));
        }
        // Names are exact: a section for another letter case does not apply.
        const auto language = Loaded(":+isomakerform\r\nBitBtn5.Caption='x'\r\n");
        // The section is looked up by exact name, so isomakerform does not match ISOMakerForm.
        QVERIFY(!ApplyToForm(*language, &form.window));
        QCOMPARE(form.button->text(), QStringLiteral("&Cancel"));
    }

    // A real QFileDialog inside the window takes Filter as Qt name filters and Title as its window
    // title.
    void fileDialogFilterAndTitle() {
        QWidget window;
        window.setObjectName(QStringLiteral("Form"));
        auto* dialog = new QFileDialog;
        dialog->setObjectName(QStringLiteral("ISOSaveDialog"));
        dialog->setParent(&window, Qt::Widget);  // as a component inside the window
        const auto language = Loaded(
            ":+Form\r\nISOSaveDialog.Filter='*.ISO(ISO File)|*.iso'\r\n"
            "ISOSaveDialog.Title='Save ISO File'\r\n");
        QVERIFY(ApplyToForm(*language, &window));
        // The description keeps its own parentheses, since (ISO File) is no pattern list, and the
        // pattern is added after a blank.
        QCOMPARE(dialog->nameFilters(), QStringList{QStringLiteral("*.ISO(ISO File) (*.iso)")});
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Save ISO File"));
    }

    // Each row pairs a filter of description|pattern fields, repeated and joined by |, with the Qt
    // name filters NameFiltersFromWindowsFilter must return.
    void windowsFilterToNameFilters_data() {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("expected");
        // *.* becomes *, and the (*.*) written in the description is replaced by the pattern
        // field.
        QTest::newRow("all files") << "All Files(*.*)|*.*" << QStringList{"All Files (*)"};
        QTest::newRow("two kinds")
            << "CD Image files(*.ISO)|*.ISO|BIN Image files(*.BIN)|*.BIN"
            << QStringList{"CD Image files (*.ISO)", "BIN Image files (*.BIN)"};
        // Patterns split at semicolons, commas or blanks, repeats dropped and joined by blanks:
        // *.iso;*.bin;*.vcd;*.vcd gives *.iso *.bin *.vcd, and *.flp; *.ima gives *.flp *.ima.
        QTest::newRow("pattern list, repeated pattern")
            << "ISO Files(*.iso;*.bin;*.vcd;*.vcd)|*.iso;*.bin;*.vcd;*.vcd|Disk Image files(*.flp,*.ima)|*.flp; *.ima"
            << QStringList{"ISO Files (*.iso *.bin *.vcd)", "Disk Image files (*.flp *.ima)"};
        // An empty description leaves only the parenthesised patterns.
        QTest::newRow("description without patterns") << "|*.iso" << QStringList{"(*.iso)"};
        QTest::newRow("parentheses that are no patterns")
            << "*.ISO(ISO File)|*.iso" << QStringList{"*.ISO(ISO File) (*.iso)"};
        // A description with no pattern field after it yields no filter at all.
        QTest::newRow("description without a pattern part") << "Alone" << QStringList{};
        // The pairs are A with an empty pattern, dropped, and B with *.b, kept.
        QTest::newRow("empty pattern part") << "A||B|*.b" << QStringList{"B (*.b)"};
        QTest::newRow("empty") << "" << QStringList{};
    }
    void windowsFilterToNameFilters() {
        QFETCH(QString, filter);
        QFETCH(QStringList, expected);
        QCOMPARE(NameFiltersFromWindowsFilter(filter), expected);
    }

    // Works on the program-wide language through AppLanguage, so it starts and ends with ClearAll
    // to leave no loaded texts behind.
    void programLanguage() {
        // Nothing loaded: the built-in English.
        AppLanguage().ClearAll();
        QCOMPARE(UiText(2, "ERROR"), QStringLiteral("ERROR"));
        QCOMPARE(UiStatusText(5), QStringLiteral("Fail to read the ISO file"));
        // HasLanguageResource accepts 160 and refuses 0; LoadLanguageResource then takes the same
        // id.
        QVERIFY(HasLanguageResource(160));
        QVERIFY(!HasLanguageResource(0));
        // The compiled-in English text reaches a real window and the numbered strings.
        QVERIFY(LoadLanguageResource(160));
        // After the load, number 23 gives the loaded text rather than the fallback ? passed by the
        // caller.
        QCOMPARE(UiText(23, "?"), QStringLiteral("Query"));
        QCOMPARE(UiStatusText(6), QStringLiteral("Missing primary volume in the ISO file"));
        QWidget query;
        query.setObjectName(QStringLiteral("ISOOWQueryForm"));
        auto* layout = new QHBoxLayout(&query);
        const char* names[] = {"YesBtn", "NoBtn", "AllYesBtn", "AllNoBtn", "BitBtn5"};
        QList<QPushButton*> buttons;
        for (const char* name : names) {
            buttons.append(new QPushButton(QStringLiteral("-")));
            buttons.back()->setObjectName(QLatin1String(name));
            layout->addWidget(buttons.back());
        }
        // The one-argument ApplyToForm uses the program's loaded language, choosing the section by
        // the window's name ISOOWQueryForm.
        QVERIFY(ApplyToForm(&query));
        QCOMPARE(query.windowTitle(), QStringLiteral("Query for overwriting"));
        const QStringList captions{"&Yes", "&No", "Yes To &All", "No To A&ll", "&Cancel"};
        // Buttons are matched by objectName, so each caption is checked against the name at the
        // same position.
        for (int i = 0; i < buttons.size(); ++i) QCOMPARE(buttons[i]->text(), captions[i]);
        // A language the program does not hold changes nothing.
        bool anyAbsent = false;
        // Every table entry without a resource must fail to load; entries that have one are
        // skipped so the language loaded above stays in place.
        for (int i = 0; i < kLanguageCount; ++i) {
            if (HasLanguageResource(kLanguageTable[i].resourceId)) continue;
            anyAbsent = true;
            QVERIFY(!LoadLanguageResource(kLanguageTable[i].resourceId));
        }
        // Checked only when some load was tried: a failed load leaves the earlier language, so
        // number 23 still reads Query.
        if (anyAbsent) QCOMPARE(UiText(23, "?"), QStringLiteral("Query"));
        AppLanguage().ClearAll();
    }
};

// QTEST_MAIN builds the QApplication the widgets need and runs the private slots of
// TranslationApplyTest.
QTEST_MAIN(TranslationApplyTest)
#include "translation_apply_qtest.moc"
