// Every path of the English language text against the window it names: the component exists
// among the window's objects (or is a dialog's DialogTexts, or a view's Columns) and the
// property is one the translation layer sets on that kind of object. A path that does nothing
// leaves its control in English in every language.
#include <QApplication>
#include <QDir>
#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QTabWidget>
#include <QTest>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/about_form.h"
#include "app/boot/boot_option_form.h"
#include "app/boot/boot_wizard_form.h"
#include "app/boot/multi_boot_form.h"
#include "app/convert_progress_form.h"
#include "app/convertor_form.h"
#include "app/file_browser_form.h"
#include "app/dir_select_form.h"
#include "app/extract_form.h"
#include "app/help_form.h"
#include "app/image_properties_form.h"
#include "app/main_window.h"
#include "app/optical/burn_cd_form.h"
#include "app/optical/make_from_cdrom_form.h"
#include "app/overwrite_query.h"
#include "app/save_dialog.h"
#include "app/search_form.h"
#include "app/translation/multi_language.h"
#include "app/translation/qt_apply.h"
#include "resources/languages.h"
#include "support/app_test_support.h"

using namespace quarn;

namespace {

// Sections of windows the program does not have yet; each comes off this list with its window.
const std::set<std::string> kWindowsToCome = {
};

// Components of existing windows that come with a later part of the window (none at present);
// their paths come off this list when they are built.
const std::set<std::string> kComponentsToCome = {};

bool ComesLater(const std::string& path) {
    const size_t property = path.rfind('.');
    return property != std::string::npos && kComponentsToCome.count(path.substr(0, property)) > 0;
}

const QuarnMultiLanguage& English() {
    static QuarnMultiLanguage english;
    if (english.Empty()) {
        const auto bytes = FindLanguageResource(160);
        const bool loaded = english.LoadText(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        if (!loaded) qFatal("the English language text does not parse");
    }
    return english;
}

}  // namespace

class LanguageWindowsTest : public QObject {
    Q_OBJECT

    // Controls of the window showing a fixed English text that no path of its section names:
    // they would stay English in every language. Labels whose text the window sets from its
    // data (names, sizes, versions) are not texts to translate.
    static void Uncovered(QWidget* window, const QuarnMultiObj& section, std::string& faults) {
        for (QWidget* child : window->findChildren<QWidget*>()) {
            if (child->window() != window || child->objectName().isEmpty()) continue;
            QString shown;
            if (auto* label = qobject_cast<QLabel*>(child)) shown = label->text();
            if (auto* button = qobject_cast<QAbstractButton*>(child)) shown = button->text();
            if (auto* group = qobject_cast<QGroupBox*>(child)) shown = group->title();
            if (auto* tabs = qobject_cast<QTabWidget*>(child->parentWidget() ? child->parentWidget()->parentWidget() : nullptr)) {
                if (tabs->indexOf(child) >= 0) shown = tabs->tabText(tabs->indexOf(child));
            }
            Report(window, child, shown, section, faults);
        }
        // Menu items and menus of the window.
        for (QAction* action : window->findChildren<QAction*>()) {
            if (action->menu() != nullptr || action->isSeparator()) continue;
            QObject* owner = action->parent();
            // Menus are windows of their own but belong to the window that holds them.
            while (owner != nullptr && (!owner->isWidgetType() || qobject_cast<QMenu*>(owner))) {
                owner = owner->parent();
            }
            if (owner == nullptr || static_cast<QWidget*>(owner)->window() != window) continue;
            Report(window, action, action->text(), section, faults);
        }
    }

    static void Report(QWidget* window, QObject* child, const QString& shown,
                       const QuarnMultiObj& section, std::string& faults) {
        static const std::set<std::string> kDataLabels = {
            "ISOMakerForm.CapabilityLabel", "ISOMakerForm.StatusPanel1", "ISOMakerForm.StatusPanel2",
            "AboutForm.Version",            "ISOSaveForm.NameLabel",     "ISOOWQueryForm.MessageLabel",
            "ISOExtractForm.PathLabel",     "ISODirSelectForm.DirLabel",
            // Texts of numbered strings, and the action behind the icon-only ISOUpButton
            // (shown only as that button's tool tip, which ISOUpButton.Hint sets).
            "ISOMakerForm.TranslateItem",   "ISOMakerForm.UpOneLevel1",
        };
        {
            if (shown.trimmed().isEmpty() || child->objectName().isEmpty()) return;
            const std::string name = child->objectName().toStdString();
            const std::string path = window->objectName().toStdString() + "." + name;
            if (section.FindMember(name) == nullptr && !kDataLabels.count(path)) {
                faults += "\n  " + path + " shows \"" + shown.toStdString() + "\" but English has no text for it";
            }
        }
    }

    // Checks the English section named like the window, adding what reaches nothing to
    // `faults`; returns the section's name.
    static std::string Check(QWidget* window, std::string& faults) {
        const std::string name = window->objectName().toStdString();
        const QuarnMultiProperty* section = English().FindMember(name);
        if (section == nullptr || !section->IsObject()) {
            faults += "\n  no English section for the window " + name;
            return name;
        }
        Uncovered(window, static_cast<const QuarnMultiObj&>(*section), faults);
        const std::vector<std::string> misses =
            ApplySectionReportingMisses(static_cast<const QuarnMultiObj&>(*section), window);
        for (const std::string& path : misses) {
            if (!ComesLater(name + "." + path)) faults += "\n  " + name + "." + path;
        }
        return name;
    }

private slots:
    void initTestCase() { apptest::UseEnglishLocale(); }

    // Every window that exists, and every root section of English is either one of them, a
    // window to come, or the numbered strings.
    void everyPathOfEveryWindowApplies() {
        TISOMakerForm main;
        std::set<std::string> checked;
        std::vector<std::function<std::unique_ptr<QWidget>()>> makers = {
            [&] { return std::make_unique<TISOSaveForm>(&main, QStringLiteral("/tmp/x.iso"), main.Image()); },
            [&] { return std::make_unique<TISOOWQueryForm>(&main, QStringLiteral("name.txt")); },
            [&] { return std::make_unique<TAboutForm>(&main); },
            [&] { return std::make_unique<THelpForm>(&main, QStringLiteral(QUARN_SOURCE_DIR "/docs")); },
            [&] { return std::make_unique<TQuarnPropertyForm>(&main, main.Image()); },
            [&] { return std::make_unique<TISOExtractForm>(&main, true); },
            [&] {
                return std::make_unique<TISOExtractNotifyForm>(
                    &main, std::vector<QuarnISONodeObject*>{}, QDir::tempPath(), false);
            },
            [&] { return std::make_unique<TISOBootOptionForm>(&main); },
            [&] { return std::make_unique<TISOFileBrowserForm>(&main, main.Image()->root.get()); },
            [&] { return std::make_unique<TISOMultiBootForm>(&main); },
            [&] { return std::make_unique<TISOBootWizardForm>(&main, &main, QUARN_BOOT_ITEM{}, true); },
            [&] {
                return std::make_unique<TISOConvertProgressForm>(
                    &main, QString(), [](JobContext&) { return JobOutcome::Success(); });
            },
            [&] { return std::make_unique<TISOConvertorForm>(&main, ConvertorSetup{}); },
            [&] { return std::make_unique<TISOMakeFromCDRomForm>(&main); },
            [&] {
                // With no drive selected the reader ends at once; only the window is looked at.
                TISOMakeFromCDRomForm make(&main);
                return std::make_unique<TISOCDRomProgressForm>(&main, make);
            },
            [&] { return std::make_unique<TISOBurnCDForm>(&main); },
            [&] { return std::make_unique<TISOMakerSearch>(&main, main.Image()->root.get()); },
            [&] { return std::make_unique<TISODirSelectForm>(&main, main.Image()->root.get()); },
        };
        std::string faults;
        checked.insert(Check(&main, faults));
        for (auto& make : makers) {
            std::unique_ptr<QWidget> window = make();
            checked.insert(Check(window.get(), faults));
        }
        for (const auto& section : English().Children()) {
            const std::string& name = section->Name();
            if (name == "Strings" || checked.count(name) || kWindowsToCome.count(name)) continue;
            faults += "\n  an English section of no window: " + name;
        }
        if (!faults.empty()) QFAIL(("paths of English that reach nothing:" + faults).c_str());
    }

    // A text the window sets again as the image changes keeps the language's wording: the CD
    // page's limit label is the label's own caption.
    void capacityLimitKeepsTheLanguage() {
        TISOMakerForm main;
        QVERIFY(main.LoadLanguageByName(QStringLiteral("German")));
        auto* limit = main.findChild<QLabel*>(QStringLiteral("fcLabel1"));
        QVERIFY(limit != nullptr);
        QCOMPARE(limit->text(), QStringLiteral("Max. 700 MB (10 GB bei DVD)"));
        main.UpdateCapacityDisplay();
        QCOMPARE(limit->text(), QStringLiteral("Max. 700 MB (10 GB bei DVD)"));
        QVERIFY(main.LoadLanguageByName(QStringLiteral("English")));
        QCOMPARE(limit->text(), QStringLiteral("Max. 700M (10G for DVD)"));
    }
};

int main(int argc, char** argv) {
    apptest::PrepareEnvironment();
    QApplication app(argc, argv);
    LanguageWindowsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "language_windows_qtest.moc"
