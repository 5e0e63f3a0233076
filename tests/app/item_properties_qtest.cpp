// Item properties and the text preview window (counts, 64-bit sizes and their texts, size on disk per sector, location, the
// Hide box and OK's rule) and viewing files of the image (extracted, then started; nothing
// started when the extraction fails or for a folder).
#include "app/file_view.h"
#include "app/item_properties_form.h"
#include "app/main_window.h"
#include "app/preview_form.h"
#include "support/app_test_support.h"
#include "support/test_util.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

using namespace quarn;
using namespace quarn::apptest;

// Qt test class that builds one ISO in initTestCase from a small source tree and drives the item
// properties window, the size-text helper, entry counting, the Hide box, viewing of image files
// and the editor command-line parser. Each test opens its own main window on that shared image, so
// one test's changes to flags or the modified state never reach another. The viewing test installs
// ViewLaunchHook to record each launch's mode and path, then clears it.
class ItemPropertiesTest : public QObject {
    Q_OBJECT
private:
    // Holds the source tree, the image and the work folders; every test reuses it, so names
    // created here must not clash.
    quarn::test::TempDir dir_;
    QString iso_;
    std::string src_;

    // Looks only among the direct children of the image root; nested entries are reached through a
    // found folder.
    static QuarnISONodeObject* Child(TISOMakerForm& w, const char* name) { return w.Image()->root->FindChild(name); }

private slots:
    void initTestCase() {
        src_ = dir_ / "src";
        // The sizes 1, 2049, 8 and 5000 are picked so that files fill one, two and three 2048-byte
        // sectors.
        quarn::test::Run({"mkdir", "-p", src_ + "/docs/deep"});
        quarn::test::WriteFile(src_ + "/one.txt", "x");
        quarn::test::WritePatternFile(src_ + "/two.bin", 2049, 1);
        quarn::test::WriteFile(src_ + "/docs/readme.txt", "read me\n");
        quarn::test::WritePatternFile(src_ + "/docs/deep/inner.dat", 5000, 2);
        const std::string out = MakeIsoWithXorriso(src_, dir_ / "p.iso");
        QVERIFY2(out.empty(), out.c_str());
        iso_ = QString::fromStdString(dir_ / "p.iso");
    }

    // Below 1024 only bytes show; from 1024 it is KB with one decimal, so 1048575 still reads
    // 1024.0 KB; 5368709120 checks a 64-bit value past 4 GiB.
    void sizeTexts_data() {
        QTest::addColumn<quint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << quint64(0) << "0 bytes (0 bytes)";
        QTest::newRow("below 1 KiB") << quint64(1023) << "1023 bytes (1,023 bytes)";
        QTest::newRow("1 KiB") << quint64(1024) << "1.0 KB (1,024 bytes)";
        QTest::newRow("2050") << quint64(2050) << "2.0 KB (2,050 bytes)";
        QTest::newRow("below 1 MiB") << quint64(1048575) << "1024.0 KB (1,048,575 bytes)";
        QTest::newRow("1.5 MiB") << quint64(1572864) << "1.5 MB (1,572,864 bytes)";
        QTest::newRow("past 4 GiB") << quint64(5368709120ull) << "5.0 GB (5,368,709,120 bytes)";
    }
    void sizeTexts() {
        QFETCH(quint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(SizeText(bytes), text);
    }

    // Two files of 1 and 2049 bytes in an image of 2048-byte sectors.
    void twoFilesNumbers() {
        TISOMakerForm w;
        QVERIFY(w.OpenImageFile(iso_));
        TISOFilePropForm form(&w, {Child(w, "one.txt"), Child(w, "two.bin")});
        QCOMPARE(form.NameLabel->text(), QStringLiteral("2 Files, 0 folders"));
        QCOMPARE(form.ContainsLabel->text(), QStringLiteral("2 Files, 0 folders"));
        QCOMPARE(form.SizeLabel->text(), QStringLiteral("2.0 KB (2,050 bytes)"));
        // Each file is rounded up to whole sectors: the 1-byte file takes 2048 and the 2049-byte
        // file takes 4096, so 2048 + 4096 = 6144.
        QCOMPARE(form.SizeOnLabel->text(), QStringLiteral("6.0 KB (6,144 bytes)"));
        QCOMPARE(form.LocationLabel->text(), QStringLiteral("\\"));
        QVERIFY(form.HideCheckBox->isEnabled());
        QCOMPARE(form.HideCheckBox->checkState(), Qt::Unchecked);
        QCOMPARE(form.CreatedLabel->text(), QString::fromStdString(Child(w, "one.txt")->DateText()));
    }

    void folderAndRoot() {
        TISOMakerForm w;
        QVERIFY(w.OpenImageFile(iso_));
        auto* docs = static_cast<QuarnISONodeTree*>(Child(w, "docs"));
        TISOFilePropForm one(&w, {docs});
        QCOMPARE(one.NameLabel->text(), QStringLiteral("docs"));
        QCOMPARE(one.TypefcLabel->text(), QStringLiteral("Folder"));
        QCOMPARE(one.ContainsLabel->text(), QStringLiteral("2 Files, 1 folders"));  // not itself
        // Sizes: the folders' directory data counts too.
        const auto* deep = docs->FindChild("deep");
        // The folder size adds the directory data of docs and deep to the 8-byte readme.txt and
        // the 5000-byte inner.dat.
        const uint64_t size = uint64_t(docs->dataLength) + deep->dataLength + 8 + 5000;
        QCOMPARE(one.SizeLabel->text(), SizeText(size));
        // On disk, readme.txt takes one sector (2048) and inner.dat's 5000 bytes take three
        // (6144), while the directory lengths are added unrounded.
        QCOMPARE(CountEntries({docs}, 2048).sizeOnDisk, uint64_t(docs->dataLength + deep->dataLength + 2048 + 6144));
        // Inside a folder: the location is the folder's path.
        TISOFilePropForm inner(&w, {deep->Parent()->FindChild("readme.txt")});
        QCOMPARE(inner.LocationLabel->text(), QStringLiteral("\\docs"));
        // The root: location "\" and no Hide.
        TISOFilePropForm root(&w, {w.Image()->root.get()});
        QCOMPARE(root.LocationLabel->text(), QStringLiteral("\\"));
        QVERIFY(!root.HideCheckBox->isEnabled());
        // No entries: closes at once.
        TISOFilePropForm none(&w, {});
        // An empty selection makes exec return Rejected without the window being used.
        QCOMPARE(none.exec(), int(QDialog::Rejected));
    }

    void hideRule() {
        TISOMakerForm w;
        QVERIFY(w.OpenImageFile(iso_));
        QuarnISONodeObject* a = Child(w, "one.txt");
        QuarnISONodeObject* b = Child(w, "two.bin");
        // Only a is hidden before the window opens, so the selection is mixed and the box starts
        // partially checked.
        a->flags |= 1;
        {  // mixed: grayed; OK untouched changes nothing
            TISOFilePropForm form(&w, {a, b});
            QCOMPARE(form.HideCheckBox->checkState(), Qt::PartiallyChecked);
            form.OkBtn->click();
            QCOMPARE(a->flags & 1, 1);
            QCOMPARE(b->flags & 1, 0);
            QCOMPARE(w.Image()->modified, uint8_t(0));
        }
        {  // checked: every entry hidden, the image modified
            TISOFilePropForm form(&w, {a, b});
            form.HideCheckBox->setCheckState(Qt::Checked);
            form.OkBtn->click();
            QCOMPARE(a->flags & 1, 1);
            QCOMPARE(b->flags & 1, 1);
            QCOMPARE(w.Image()->modified, uint8_t(1));
        }
        // Clears the flag so that the later checks for 1 show that their own OK set it again.
        w.Image()->SetModified(false);
        {  // all hidden: checked; Cancel changes nothing
            TISOFilePropForm form(&w, {a, b});
            QCOMPARE(form.HideCheckBox->checkState(), Qt::Checked);
            form.HideCheckBox->setCheckState(Qt::Unchecked);
            // BitBtn2 dismisses without applying, so b keeps the hidden bit set in the block
            // above.
            form.BitBtn2->click();
            QCOMPARE(b->flags & 1, 1);
        }
        {  // unchecked: cleared everywhere
            TISOFilePropForm form(&w, {a, b});
            form.HideCheckBox->setCheckState(Qt::Unchecked);
            form.OkBtn->click();
            QCOMPARE(a->flags & 1, 0);
            QCOMPARE(b->flags & 1, 0);
            QCOMPARE(w.Image()->modified, uint8_t(1));
        }
    }

    void viewing_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("workIsFile");
        QTest::addColumn<bool>("started");
        // The folder row starts nothing even though extraction has a valid target.
        QTest::newRow("file") << "two.bin" << false << true;
        QTest::newRow("folder") << "docs" << false << false;
        // A plain file stands where the work folder should be, so extraction fails and nothing may
        // start.
        QTest::newRow("failed extraction") << "two.bin" << true << false;
    }
    void viewing() {
        QFETCH(QString, entry);
        QFETCH(bool, workIsFile);
        QFETCH(bool, started);
        TISOMakerForm w;
        QVERIFY(w.OpenImageFile(iso_));
        // Separate names keep the failing row's file from blocking the folder that the other rows
        // extract into.
        const std::string work = dir_ / (workIsFile ? "work-file" : "work");
        if (workIsFile) quarn::test::WriteFile(work, "not a folder");
        // Both modes run per row, and the hook checks that the launch receives the mode passed in.
        for (ViewMode mode : {ViewMode::DefaultApplication, ViewMode::TextEditor}) {
            QStringList launched;
            ViewLaunchHook = [&](ViewMode m, const QString& path) {
                QVERIFY(m == mode);
                launched << path;
            };
            const bool ok = ViewImageFile(Child(w, entry.toUtf8().constData()), QString::fromStdString(work), mode);
            // Cleared before the comparisons, because a failing QCOMPARE returns early and would
            // leave the hook bound to locals that no longer exist.
            ViewLaunchHook = nullptr;
            QCOMPARE(ok, started);
            QCOMPARE(launched.size(), started ? 1 : 0);
            if (started) {
                // The file is extracted to work/entry, and its bytes must equal the source
                // two.bin.
                QCOMPARE(launched.front(), QString::fromStdString(work) + u'/' + entry);
                QVERIFY(quarn::test::ReadFile(launched.front().toStdString()) == quarn::test::ReadFile(src_ + "/two.bin"));
            }
        }
    }

    void editorCommandLine_data() {
        QTest::addColumn<QString>("exec");
        QTest::addColumn<QStringList>("command");
        // The space and semicolon check that the path stays one argument, neither split nor run
        // through a shell.
        const QString f = QStringLiteral("/tmp/a b; rm x.txt");
        QTest::newRow("%F") << "gedit %U" << QStringList{"gedit", f};
        QTest::newRow("%f among options") << "mousepad --new %f --x" << QStringList{"mousepad", "--new", f, "--x"};
        QTest::newRow("no field code") << "leafpad" << QStringList{"leafpad", f};
        // Quotes keep a program path with spaces whole; %i is removed, and %F, %U or %f become the
        // path.
        QTest::newRow("quoted program, %i dropped") << "\"/opt/my editor/ed\" %i %F" << QStringList{"/opt/my editor/ed", f};
        // An empty exec line yields no command at all.
        QTest::newRow("empty") << "" << QStringList{};
    }
    void editorCommandLine() {
        QFETCH(QString, exec);
        QFETCH(QStringList, command);
        QCOMPARE(ExecLineCommand(exec, QStringLiteral("/tmp/a b; rm x.txt")), command);
    }

    void previewWindow() {
        TISOPreviewForm form;
        QVERIFY(form.PrevMemo->toPlainText().isEmpty());
        QVERIFY(form.PrevMemo->isReadOnly());
        QCOMPARE(form.PrevMemo->lineWrapMode(), QPlainTextEdit::NoWrap);
        QVERIFY(form.PrevMemo->font().fixedPitch());
        QCOMPARE(form.PrevMemo->palette().color(QPalette::Base), QColor(Qt::black));
        QCOMPARE(form.PrevMemo->palette().color(QPalette::Text), QColor(Qt::white));
        QCOMPARE(form.windowTitle(), QStringLiteral("Preview"));
    }
};

int main(int argc, char** argv) {
    // UseEnglishLocale comes after the application exists, so sizes use the comma grouping, as in
    // 1,023.
    PrepareEnvironment();
    QApplication app(argc, argv);
    UseEnglishLocale();
    ItemPropertiesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "item_properties_qtest.moc"
