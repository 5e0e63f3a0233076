// The pictures of the commands: with no icon theme every command that carries a picture shows
// our own drawing of its freedesktop name (so the windows look complete on a bare system); with a
// theme that has the name, the theme's icon wins; the compiled-in drawings all render; the boot
// indicator shows whether the image is bootable.
#include "app/app_icons.h"
#include "app/boot/boot_option_form.h"
#include "app/boot/boot_wizard_form.h"
#include "app/convertor_form.h"
#include "app/extract_form.h"
#include "app/file_browser_form.h"
#include "app/main_window.h"
#include "app/optical/burn_cd_form.h"
#include "app/optical/make_from_cdrom_form.h"
#include "app/search_form.h"
#include "support/app_test_support.h"
#include "support/test_util.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QTest>

#include <functional>
#include <memory>

using namespace quarn;
using namespace quarn::apptest;

namespace {

// An object of a window (an action or a button, both have an `icon` property) and the name of
// the picture it must show.
struct Expect {
    const char* object;
    const char* icon;
};

const Expect kMainWindow[] = {
    // File menu and the main toolbar.
    {"New2", "document-new"}, {"ToolButton2", "document-new"},
    {"Open1", "document-open"}, {"ToolButton1", "document-open"},
    {"Save1", "document-save"}, {"SaveToolButton", "document-save"},
    {"SaveAs1", "document-save-as"}, {"ToolButton26", "document-save-as"},
    {"Properties2", "document-properties"}, {"ToolButton35", "document-properties"},
    {"Exit1", "application-exit"},
    {"BurnCDwithISO1", "media-optical-burn"}, {"ToolButton33", "media-optical-burn"},
    {"MakeISOfromCDROM1", "drive-optical"}, {"ToolButton30", "drive-optical"},
    {"MakeBootImageFromDisk1", "media-floppy"}, {"ToolButton32", "media-floppy"},
    {"Explorer1", "system-file-manager"}, {"ExploreToolButton", "system-file-manager"},
    {"Help1", "help-contents"}, {"About2", "help-about"},
    // The tree toolbar and the boot commands.
    {"LoadBootImage1", "quarniso-boot-load"}, {"ToolButton5", "quarniso-boot-load"},
    {"MultiBootItem", "quarniso-multiboot"}, {"MultiBootBtn", "quarniso-multiboot"},
    {"ClearBootImage1", "edit-clear"}, {"ToolButton6", "edit-clear"},
    {"SaveBootImage1", "quarniso-boot-save"}, {"BootSaveToolButton", "quarniso-boot-save"},
    {"ToolButton37", "edit-find"},
    // The list toolbar and the list's and tree's pop-up menus.
    {"UpOneLevel1", "go-up"}, {"ISOUpButton", "go-up"},
    {"AddFiles1", "list-add"}, {"ToolButton4", "list-add"},
    {"Adddirectory1", "folder-add"}, {"ToolButton28", "folder-add"},
    {"NewFolder1", "folder-new"}, {"NewFoldButton", "folder-new"},
    {"Delete1", "edit-delete"}, {"ToolButton7", "edit-delete"}, {"Delete2", "edit-delete"},
    {"Rename1", "edit-rename"}, {"ToolButton8", "edit-rename"}, {"Rename2", "edit-rename"},
    {"Extract2", "document-export"}, {"ToolButton11", "document-export"}, {"Extract1", "document-export"},
    {"Search2", "edit-find"}, {"ToolButton38", "edit-find"}, {"Search1", "edit-find"},
    {"View2", "document-open"}, {"ViewwithNotepadexe1", "accessories-text-editor"},
    {"SelectAll1", "edit-select-all"}, {"Properties3", "document-properties"}, {"Property1", "document-properties"},
    // The floppy image page.
    {"DIAddFiles1", "list-add"}, {"AddDIFileBtn", "list-add"},
    {"DIAdddirectory1", "folder-add"}, {"AddDIFolderBtn", "folder-add"},
    {"DINewFolder1", "folder-new"}, {"NewDIFolderBtn", "folder-new"}, {"ToolButton39", "folder-new"},
    {"DIDelete1", "edit-delete"}, {"DelDIFileBtn", "edit-delete"}, {"ToolButton40", "edit-delete"},
    {"DITreeDelete1", "edit-delete"},
    {"DIRename1", "edit-rename"}, {"RenameDIBtn", "edit-rename"}, {"ToolButton42", "edit-rename"},
    {"DITreeRename1", "edit-rename"},
    {"DIExtract1", "document-export"}, {"DIExtractBtn", "document-export"}, {"DITreeExtract1", "document-export"},
    {"DIUpBtn", "go-up"}, {"DIView1", "document-open"}, {"DIViewwithNotepadexe1", "accessories-text-editor"},
    {"DISelectAll1", "edit-select-all"}, {"DIProperties1", "document-properties"},
    {"DITreeProperties1", "document-properties"},
    // The explorer pane.
    {"ToolButton24", "list-add"}, {"ExplorerUpToolButton", "go-up"}, {"ToolButton13", "view-refresh"},
    {"ExploreNewFoldToolButton", "folder-new"}, {"ExploreDeleteToolButton", "user-trash"},
    {"ToolButton18", "edit-cut"}, {"ToolButton20", "edit-copy"}, {"ToolButton21", "edit-paste"},
    {"ToolButton22", "view-list-icons"}, {"Refresh1", "view-refresh"}, {"Paste1", "edit-paste"},
    {"NewFolder2", "folder-new"}, {"Properties1", "document-properties"},
};

// The other windows with a tool button or a pop-up menu of commands.
struct WindowCase {
    const char* name;
    std::function<std::unique_ptr<QWidget>(TISOMakerForm&)> make;
    std::vector<Expect> expects;
};

std::vector<WindowCase> OtherWindows() {
    return {
        {"extract", [](TISOMakerForm& m) { return std::make_unique<TISOExtractForm>(&m, true); },
         {{"SpeedButton1", "folder-new"}}},
        {"convertor", [](TISOMakerForm& m) { return std::make_unique<TISOConvertorForm>(&m, ConvertorSetup{}); },
         {{"SpeedButton1", "document-open"}, {"SpeedButton2", "document-open"}}},
        {"make from disc", [](TISOMakerForm& m) { return std::make_unique<TISOMakeFromCDRomForm>(&m); },
         {{"SpeedButton1", "document-save-as"}}},
        {"burn", [](TISOMakerForm& m) { return std::make_unique<TISOBurnCDForm>(&m); },
         {{"BrowserBtn", "document-open"}}},
        {"boot options", [](TISOMakerForm& m) { return std::make_unique<TISOBootOptionForm>(&m); },
         {{"MBIFileBrwBtn", "document-open"}, {"ImageFileBrwBtn", "document-open"}}},
        {"boot item", [](TISOMakerForm& m) { return std::make_unique<TISOBootWizardForm>(&m, &m, QUARN_BOOT_ITEM{}, true); },
         {{"ImageFileBrwBtn", "document-open"}, {"FromCompBrwBtn", "document-open"}, {"FromImageBrwBtn", "document-open"}}},
        {"file browser", [](TISOMakerForm& m) { return std::make_unique<TISOFileBrowserForm>(&m, m.Image()->root.get()); },
         {{"UpButton", "go-up"}}},
        {"search", [](TISOMakerForm& m) { return std::make_unique<TISOMakerSearch>(&m, m.Image()->root.get()); },
         {{"OpenContainedFolder1", "folder-open"}, {"Extract1", "document-export"}, {"View1", "document-open"},
          {"ViewwithNotepadexe1", "accessories-text-editor"}, {"Rename1", "edit-rename"},
          {"Delete1", "edit-delete"}, {"SelectAll1", "edit-select-all"}}},
    };
}

QImage Render(const QIcon& icon, int size = 16) {
    return icon.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

int OpaquePixels(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) n += qAlpha(image.pixel(x, y)) > 128;
    return n;
}

// What each object of `window` named in `expects` shows; a line per fault.
QString CheckIcons(QWidget* window, const Expect* begin, const Expect* end) {
    QString faults;
    for (const Expect* e = begin; e != end; ++e) {
        const QList<QObject*> found = window->findChildren<QObject*>(QString::fromLatin1(e->object));
        if (found.isEmpty()) {
            faults += QStringLiteral("\n  %1: not found").arg(QString::fromLatin1(e->object));
            continue;
        }
        const QImage expected = Render(BundledIcon(QString::fromLatin1(e->icon)));
        for (QObject* o : found) {
            const QIcon shown = o->property("icon").value<QIcon>();
            if (shown.isNull())
                faults += QStringLiteral("\n  %1: no icon").arg(QString::fromLatin1(e->object));
            else if (Render(shown) != expected)
                faults += QStringLiteral("\n  %1: not the picture %2").arg(QString::fromLatin1(e->object),
                                                                          QString::fromLatin1(e->icon));
        }
    }
    return faults;
}

}  // namespace

class IconsTest : public QObject {
    Q_OBJECT
    quarn::test::TempDir dir_;

    // No theme can answer: an unknown theme name, searched for in an empty folder only.
    void UseNoTheme() {
        const QString empty = QString::fromStdString(dir_ / "no-themes");
        QDir().mkpath(empty);
        QIcon::setThemeSearchPaths({empty});
        QIcon::setFallbackSearchPaths({});
        QIcon::setThemeName(QStringLiteral("quarn-no-such-theme"));
    }

    // A theme of two pictures: document-new all red, media-optical all blue.
    void UseTestTheme() {
        const QString base = QString::fromStdString(dir_ / "themes");
        const QString theme = base + QStringLiteral("/quarn-test");
        QDir().mkpath(theme + QStringLiteral("/16x16/actions"));
        QDir().mkpath(theme + QStringLiteral("/16x16/devices"));
        QFile index(theme + QStringLiteral("/index.theme"));
        QVERIFY(index.open(QIODevice::WriteOnly));
        index.write("[Icon Theme]\nName=Quarn test\nComment=test\nDirectories=16x16/actions,16x16/devices\n\n"
                    "[16x16/actions]\nSize=16\nContext=Actions\nType=Fixed\n\n"
                    "[16x16/devices]\nSize=16\nContext=Devices\nType=Fixed\n");
        index.close();
        QImage red(16, 16, QImage::Format_ARGB32);
        red.fill(Qt::red);
        QVERIFY(red.save(theme + QStringLiteral("/16x16/actions/document-new.png")));
        QImage blue(16, 16, QImage::Format_ARGB32);
        blue.fill(Qt::blue);
        QVERIFY(blue.save(theme + QStringLiteral("/16x16/devices/media-optical.png")));
        QIcon::setThemeSearchPaths({base});
        QIcon::setFallbackSearchPaths({});
        QIcon::setThemeName(QStringLiteral("quarn-test"));
    }

private slots:
    void initTestCase() { UseEnglishLocale(); }

    // Every drawing compiled in renders at the sizes toolbars and menus use, and is not blank.
    void bundledDrawingsRender() {
        const QStringList names = BundledIconNames();
        QVERIFY2(names.size() >= 30, qPrintable(names.join(u' ')));
        for (const QString& name : names) {
            for (int size : {16, 22, 32}) {
                const QImage image = Render(BundledIcon(name), size);
                QVERIFY2(!image.isNull(), qPrintable(name));
                QCOMPARE(image.size(), QSize(size, size));
                QVERIFY2(OpaquePixels(image) > size * size / 10, qPrintable(QStringLiteral("%1 at %2 is blank").arg(name).arg(size)));
            }
        }
        // The application icon too (window icon and About).
        QVERIFY(OpaquePixels(Render(ApplicationIcon(), 48)) > 48 * 48 / 4);
        // A name with no drawing gives no icon (and a warning), never a picture of something else.
        QTest::ignoreMessage(QtWarningMsg, "quarniso: no compiled-in icon no-such-picture");
        QVERIFY(BundledIcon(QStringLiteral("no-such-picture")).isNull());
    }

    // The picture of every command of the main window (its pages and the explorer pane) and of
    // the other windows, with no icon theme: our drawing of the command's name.
    void commandsShowOurDrawingsWithoutTheme() {
        UseNoTheme();
        TISOMakerForm main;
        QString faults = CheckIcons(&main, std::begin(kMainWindow), std::end(kMainWindow));
        for (const WindowCase& c : OtherWindows()) {
            std::unique_ptr<QWidget> window = c.make(main);
            const QString f = CheckIcons(window.get(), c.expects.data(), c.expects.data() + c.expects.size());
            if (!f.isEmpty()) faults += QStringLiteral("\n %1:").arg(QString::fromLatin1(c.name)) + f;
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults));
        // The window icon of the program is its own.
        QVERIFY(!ApplicationIcon().isNull());
    }

    // A theme that has the name wins over our drawing; names it lacks still show ours.
    void themeIconsWinWhereTheThemeHasThem() {
        UseTestTheme();
        {
            TISOMakerForm main;
            for (const char* object : {"New2", "ToolButton2"}) {
                auto* o = main.findChild<QObject*>(QString::fromLatin1(object));
                QVERIFY2(o != nullptr, object);
                const QImage shown = Render(o->property("icon").value<QIcon>());
                QCOMPARE(shown.pixelColor(8, 8), QColor(Qt::red));
            }
            const Expect notInTheme[] = {{"Open1", "document-open"}, {"ToolButton8", "edit-rename"}};
            const QString faults = CheckIcons(&main, std::begin(notInTheme), std::end(notInTheme));
            QVERIFY2(faults.isEmpty(), qPrintable(faults));
            // The boot indicator draws the theme's disc (the emblem sits in the lower right).
            const QImage bootable = BootIndicatorPicture(true, 16).toImage();
            QCOMPARE(bootable.pixelColor(2, 2), QColor(Qt::blue));
        }
        UseNoTheme();
    }

    // The boot indicator on the tree toolbar: the disc with the emblem for a bootable image
    // (opened from a file xorriso made bootable), the greyed disc after the boot image is
    // cleared.
    void bootIndicatorFollowsTheImage() {
        UseNoTheme();
        const QImage yes = BootIndicatorPicture(true, 16).toImage();
        const QImage no = BootIndicatorPicture(false, 16).toImage();
        QVERIFY(OpaquePixels(yes) > 64);
        QVERIFY(OpaquePixels(no) > 64);
        QVERIFY(yes != no);

        const std::string src = dir_ / "bootsrc";
        QDir().mkpath(QString::fromStdString(src));
        quarn::test::WritePatternFile(src + "/boot.img", 2048, 7);
        const std::string iso = dir_ / "boot.iso";
        const auto made = quarn::test::Run({"xorriso", "-as", "mkisofs", "-quiet", "-b", "boot.img", "-no-emul-boot",
                                            "-boot-load-size", "4", "-o", iso, src});
        QVERIFY2(made.exitCode == 0, made.output.c_str());

        TISOMakerForm main;
        auto* indicator = main.findChild<QLabel*>(QStringLiteral("BootImager"));
        QVERIFY(indicator != nullptr);
        QCOMPARE(indicator->pixmap().toImage(), no);  // the empty new image
        QVERIFY(main.OpenImageFile(QString::fromStdString(iso)));
        QCOMPARE(indicator->pixmap().toImage(), yes);
        auto* clear = main.findChild<QAction*>(QStringLiteral("ClearBootImage1"));
        QVERIFY(clear != nullptr);
        clear->trigger();
        QCOMPARE(indicator->pixmap().toImage(), no);
    }
};

int main(int argc, char** argv) {
    PrepareEnvironment();
    QApplication app(argc, argv);
    IconsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "icons_qtest.moc"
