// Every window in every language: shown at the size it opens with, no caption is cut. A label,
// button, check box, radio button, group box title or tab needs at least the room its size hint
// asks for (a word-wrapped label the height its width needs); a window's menu bar and tool bars
// show all their entries (none pushed into an overflow menu); a list's column titles fit their
// columns. The main window switches language while it is open, as the View menu does; every
// other window is opened after the switch, as the user opens it.
//
// A new window is one line in Windows() below: its section name and how to open it.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/about_form.h"
#include "app/boot/boot_option_form.h"
#include "app/boot/boot_wizard_form.h"
#include "app/boot/multi_boot_form.h"
#include "app/convert_progress_form.h"
#include "app/convertor_form.h"
#include "app/dir_select_form.h"
#include "app/extract_form.h"
#include "app/file_browser_form.h"
#include "app/help_form.h"
#include "app/optical/burn_cd_form.h"
#include "app/optical/make_from_cdrom_form.h"
#include "app/search_form.h"
#include "app/image_properties_form.h"
#include "app/item_properties_form.h"
#include "app/main_window.h"
#include "app/overwrite_query.h"
#include "app/preview_form.h"
#include "app/save_dialog.h"
#include "app/translation/ui_text.h"
#include "support/app_test_support.h"
#include "support/disc_test_support.h"

using namespace quarn;

namespace {

struct WindowCase {
    const char* name;  // for the report
    std::function<std::unique_ptr<QWidget>(TISOMakerForm& main)> open;
};

// The body of a progress window's worker that runs until the window asks it to stop (when the
// window is destroyed), so that the window stays up while it is looked at.
void WaitForStop(const JobContext& context) {
    while (!context.StopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// The progress window of "Make ISO from CDROM" while it reads: an emulated drive whose first
// sector read waits, so that the window stays up while it is looked at. The gate opens when the
// window goes (its worker is waited for as its children are destroyed, after `destroyed`).
QTemporaryDir& Work() {
    static QTemporaryDir work;
    return work;
}

std::unique_ptr<QWidget> OpenReadingProgress(TISOMakerForm& main) {
    QTemporaryDir& work = Work();
    const std::string medium = work.filePath(QStringLiteral("disc.iso")).toStdString();
    test::WriteFile(medium, apptest::MinimalIso(40));
    auto gated = std::make_shared<apptest::GatedDrive>(apptest::LoadedDrive(EmulatedMedium::CdRom, medium), 0x28, 0);
    apptest::UseOnlyDrive(gated);
    TISOMakeFromCDRomForm make(&main);
    make.ISONameEdit->setText(work.filePath(QStringLiteral("read.iso")));
    auto progress = std::make_unique<TISOCDRomProgressForm>(&main, make);
    QObject::connect(progress.get(), &QObject::destroyed, [gated] { gated->Open(); });
    return progress;
}

// The windows of the program besides the main window, opened over `main`. One line per window.
std::vector<WindowCase> Windows() {
    return {
        {"ISOSaveForm", [](TISOMakerForm& m) {
             return std::make_unique<TISOSaveForm>(&m, QStringLiteral("/tmp/Neues Abbild.iso"), [](JobContext& c, JobThread&) {
                 WaitForStop(c);
                 return JobOutcome::Cancel();
             });
         }},
        {"ISOOWQueryForm", [](TISOMakerForm& m) { return std::make_unique<TISOOWQueryForm>(&m, QStringLiteral("a file with a rather long name.txt")); }},
        {"AboutForm", [](TISOMakerForm& m) { return std::make_unique<TAboutForm>(&m); }},
        {"QuarnPropertyForm", [](TISOMakerForm& m) { return std::make_unique<TQuarnPropertyForm>(&m, m.Image()); }},
        {"ISOExtractForm", [](TISOMakerForm& m) { return std::make_unique<TISOExtractForm>(&m, true); }},
        {"ISOExtractNotifyForm", [](TISOMakerForm& m) {
             return std::make_unique<TISOExtractNotifyForm>(
                 &m, [](JobContext& c) { WaitForStop(c); return Status(0); }, [] {}, [] { return true; });
         }},
        {"ISOFilePropForm", [](TISOMakerForm& m) { return std::make_unique<TISOFilePropForm>(&m, std::vector<QuarnISONodeObject*>{m.Image()->root.get()}); }},
        {"ISOPreviewForm", [](TISOMakerForm& m) { return std::make_unique<TISOPreviewForm>(&m); }},
        {"ISOHelpForm", [](TISOMakerForm& m) { return std::make_unique<THelpForm>(&m, QStringLiteral(QUARN_SOURCE_DIR "/docs")); }},
        {"ISOBootOptionForm", [](TISOMakerForm& m) { return std::make_unique<TISOBootOptionForm>(&m); }},
        {"ISOFileBrowserForm", [](TISOMakerForm& m) { return std::make_unique<TISOFileBrowserForm>(&m, m.Image()->root.get()); }},
        {"ISOMultiBootForm", [](TISOMakerForm& m) { return std::make_unique<TISOMultiBootForm>(&m); }},
        {"ISOBootWizardForm", [](TISOMakerForm& m) { return std::make_unique<TISOBootWizardForm>(&m, &m, QUARN_BOOT_ITEM{}, true); }},
        {"ISOConvertProgressForm", [](TISOMakerForm& m) {
             return std::make_unique<TISOConvertProgressForm>(&m, QString(), [](JobContext& c) { WaitForStop(c); return JobOutcome::Cancel(); });
         }},
        {"ISOConvertorForm", [](TISOMakerForm& m) { return std::make_unique<TISOConvertorForm>(&m, ConvertorSetup{}); }},
        {"ISOMakeFromCDRomForm", [](TISOMakerForm& m) { return std::make_unique<TISOMakeFromCDRomForm>(&m); }},
        {"ISOCDRomProgressForm", OpenReadingProgress},
        // A writer with a blank CD-R: the dialog as it is used (without a writer it closes after a box).
        {"ISOBurnCDForm", [](TISOMakerForm& m) {
             const std::string blank = Work().filePath(QStringLiteral("blank.img")).toStdString();
             test::WriteFile(blank, std::string());
             QFile::remove(Work().filePath(QStringLiteral("blank.img.disc")));
             apptest::UseOnlyDrive(apptest::LoadedDrive(EmulatedMedium::CdR, blank));
             return std::make_unique<TISOBurnCDForm>(&m);
         }},
        {"ISOMakerSearch", [](TISOMakerForm& m) { return std::make_unique<TISOMakerSearch>(&m, m.Image()->root.get()); }},
        {"ISODirSelectForm", [](TISOMakerForm& m) { return std::make_unique<TISODirSelectForm>(&m, m.Image()->root.get()); }},
    };
}

QString Path(QWidget* window, QObject* o) {
    return window->objectName() + u'.' + (o->objectName().isEmpty() ? QString::fromLatin1(o->metaObject()->className()) : o->objectName());
}

QString Need(const QString& what, const QString& text, int need, int have) {
    return QStringLiteral(" %1 \"%2\" needs %3 px, has %4").arg(what, text).arg(need).arg(have);
}

// Shown controls of `window` (not of windows inside it) whose caption does not fit, one line each.
QStringList Clipped(QWidget* window) {
    QStringList faults;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (w->window() != window || !w->isVisibleTo(window) || w->width() <= 0) continue;
        const QString at = Path(window, w);
        if (auto* label = qobject_cast<QLabel*>(w)) {
            if (label->text().isEmpty()) continue;
            if (label->wordWrap()) {
                const int need = label->heightForWidth(label->width());
                if (label->height() < need) faults << at + Need(QStringLiteral("height of"), label->text(), need, label->height());
            } else if (label->width() < label->sizeHint().width()) {
                faults << at + Need(QStringLiteral("width of"), label->text(), label->sizeHint().width(), label->width());
            }
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            if (button->text().isEmpty()) continue;
            if (button->width() < button->sizeHint().width())
                faults << at + Need(QStringLiteral("width of"), button->text(), button->sizeHint().width(), button->width());
        } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
            if (group->title().isEmpty()) continue;
            // The title with the frame's margins, as the group box measures it.
            QStyleOptionGroupBox option;
            option.initFrom(group);
            option.text = group->title();
            option.subControls = QStyle::SC_GroupBoxLabel | (group->isCheckable() ? QStyle::SC_GroupBoxCheckBox : QStyle::SC_None);
            const QRect title = group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
            const int need = title.left() + group->fontMetrics().horizontalAdvance(group->title());
            if (group->width() < need) faults << at + Need(QStringLiteral("title"), group->title(), need, group->width());
        } else if (auto* tabs = qobject_cast<QTabBar*>(w)) {
            // Each tab as wide as its text and the style's padding, and all of them on the bar.
            const int padding = tabs->style()->pixelMetric(QStyle::PM_TabBarTabHSpace, nullptr, tabs);
            for (int i = 0; i < tabs->count(); ++i) {
                QString text = tabs->tabText(i);
                text.remove(u'&');
                const int need = tabs->fontMetrics().horizontalAdvance(text) + padding;
                if (tabs->tabRect(i).width() < need || tabs->tabRect(i).right() >= tabs->width())
                    faults << at + Need(QStringLiteral("tab"), tabs->tabText(i), need, tabs->tabRect(i).width());
            }
        } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
            if (combo->width() < combo->minimumSizeHint().width())
                faults << at + Need(QStringLiteral("entries such as"), combo->currentText(), combo->minimumSizeHint().width(), combo->width());
        } else if (auto* bar = qobject_cast<QMenuBar*>(w)) {
            for (QAction* menu : bar->actions()) {
                if (!menu->isVisible()) continue;
                const QRect place = bar->actionGeometry(menu);
                if (place.isEmpty() || place.right() >= bar->width())
                    faults << at + QStringLiteral(" menu \"%1\" does not fit the menu bar (%2 px wide)").arg(menu->text()).arg(bar->width());
            }
        } else if (auto* tools = qobject_cast<QToolBar*>(w)) {
            for (QAction* item : tools->actions()) {
                QWidget* shown = tools->widgetForAction(item);
                if (!item->isVisible() || shown == nullptr) continue;
                if (!shown->isVisibleTo(tools))
                    faults << at + QStringLiteral(" item %1 is pushed out of the tool bar (%2 px wide)").arg(Path(window, shown)).arg(tools->width());
            }
        } else if (auto* view = qobject_cast<QTreeView*>(w)) {
            QHeaderView* header = view->header();
            if (header->isHidden()) continue;
            for (int c = 0; c < header->count(); ++c) {
                const QString title = view->model() ? view->model()->headerData(c, Qt::Horizontal).toString() : QString();
                if (title.isEmpty() || header->isSectionHidden(c)) continue;
                const int need = header->sectionSizeHint(c);
                if (header->sectionSize(c) < need)
                    faults << at + Need(QStringLiteral("column"), title, need, header->sectionSize(c));
            }
        }
    }
    // Menus open as wide as their entries; one wider than the screen would be cut.
    const int screen = QApplication::primaryScreen()->availableGeometry().width();
    for (QMenu* menu : window->findChildren<QMenu*>()) {
        if (menu->sizeHint().width() > screen)
            faults << Path(window, menu) + QStringLiteral(" menu wider than the screen (%1 px)").arg(menu->sizeHint().width());
    }
    return faults;
}

void Settle(QWidget* window) {
    window->show();
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

}  // namespace

class LayoutFitTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { apptest::UseEnglishLocale(); }

    // The check itself: a small window with cut captions of each kind is reported, control by
    // control; the same window laid out by its layout is not.
    void checkerSeesCutCaptions() {
        auto make = [](bool squeezed) {
            auto window = std::make_unique<QWidget>();
            window->setObjectName(QStringLiteral("Cut"));
            auto* label = new QLabel(QStringLiteral("A caption of some length"), window.get());
            label->setObjectName(QStringLiteral("Label"));
            auto* wrapped = new QLabel(QStringLiteral("A wrapped caption that needs a few lines at this width"), window.get());
            wrapped->setObjectName(QStringLiteral("Wrapped"));
            wrapped->setWordWrap(true);
            auto* button = new QPushButton(QStringLiteral("A long button caption"), window.get());
            button->setObjectName(QStringLiteral("Button"));
            auto* group = new QGroupBox(QStringLiteral("A group box title of some length"), window.get());
            group->setObjectName(QStringLiteral("Group"));
            auto* tools = new QToolBar(window.get());
            tools->setObjectName(QStringLiteral("Tools"));
            for (int i = 0; i < 6; ++i) tools->addAction(QStringLiteral("Entry %1").arg(i))->setObjectName(QStringLiteral("Item%1").arg(i));
            for (QAction* a : tools->actions()) tools->widgetForAction(a)->setObjectName(a->objectName());
            if (squeezed) {
                // Fixed places, as a window laid out by hand would have them.
                label->setGeometry(0, 0, 40, 30);
                wrapped->setGeometry(0, 30, 120, 16);
                button->setGeometry(0, 60, 40, 30);
                group->setGeometry(0, 90, 60, 40);
                tools->setGeometry(0, 130, 60, 30);
                window->resize(200, 200);
            } else {
                auto* layout = new QVBoxLayout(window.get());
                for (QWidget* w : std::initializer_list<QWidget*>{label, wrapped, button, group, tools}) layout->addWidget(w);
                wrapped->setMinimumWidth(120);
            }
            return window;
        };
        auto fit = make(false);
        Settle(fit.get());
        QCOMPARE(Clipped(fit.get()), QStringList());
        auto cut = make(true);
        Settle(cut.get());
        const QString found = Clipped(cut.get()).join(u'\n');
        for (const char* name : {"Cut.Label width", "Cut.Wrapped height", "Cut.Button width", "Cut.Group title", "pushed out"})
            QVERIFY2(found.contains(QString::fromLatin1(name)), qPrintable(QString::fromLatin1(name) + QStringLiteral(" not in:\n") + found));
    }

    void everyWindowInEveryLanguage() {
        TISOMakerForm main;
        Settle(&main);
        // A second main window shows the floppy image page (a FAT image made by mkfs.fat).
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString floppyImage = work.filePath(QStringLiteral("floppy.img"));
        QCOMPARE(QProcess::execute(QStringLiteral("mkfs.fat"),
                                   {QStringLiteral("-C"), QStringLiteral("-n"), QStringLiteral("LAYOUT"), floppyImage,
                                    QStringLiteral("1440")}),
                 0);
        TISOMakerForm floppy;
        QVERIFY(floppy.OpenImageFile(floppyImage));
        QVERIFY(floppy.FloppyPageActive());
        Settle(&floppy);
        QStringList faults;
        const std::vector<LanguageChoice> languages = AvailableLanguages();
        QVERIFY(languages.size() >= 16);
        for (const LanguageChoice& language : languages) {
            QVERIFY2(main.LoadLanguageByName(language.name), qPrintable(language.name));
            Settle(&main);
            for (const QString& fault : Clipped(&main)) faults << language.name + u' ' + fault;
            QVERIFY(floppy.LoadLanguageByName(language.name));
            Settle(&floppy);
            for (const QString& fault : Clipped(&floppy)) faults << language.name + u' ' + fault;
            for (const WindowCase& window : Windows()) {
                std::unique_ptr<QWidget> shown = window.open(main);
                QCOMPARE(shown->objectName(), QString::fromLatin1(window.name));
                Settle(shown.get());
                // A window that closed itself again was not looked at.
                QVERIFY2(shown->isVisible(), qPrintable(language.name + u' ' + QString::fromLatin1(window.name)));
                for (const QString& fault : Clipped(shown.get())) faults << language.name + u' ' + fault;
                shown->hide();
            }
        }
        if (!faults.isEmpty()) QFAIL(qPrintable(QStringLiteral("captions cut:\n  ") + faults.join(QStringLiteral("\n  "))));
    }
};

int main(int argc, char** argv) {
    apptest::PrepareEnvironment();
    QApplication app(argc, argv);
    LayoutFitTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "layout_fit_qtest.moc"
