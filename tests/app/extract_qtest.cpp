// Extraction from the window: the destination dialog's rules (files radios, home folder, new
// folder), extraction of selected and of all entries compared with the image's files, Cancel and
// the close box during a large file (the file is finished, nothing after it, no error, the folder
// still opened), and the first failure stopping the rest with its status shown.
#include "app/extract_form.h"
#include "app/item_view.h"
#include "app/main_window.h"
#include "app/models/iso_list_model.h"
#include "support/app_test_support.h"
#include "support/test_util.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QLineEdit>
#include <QTimer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeView>

#include <atomic>
#include <semaphore>

#include <sys/stat.h>

using namespace quarn;
using namespace quarn::apptest;

namespace {

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

void SelectRows(TISOMakerForm& w, const QStringList& names) {
    auto* list = w.findChild<ISOItemView*>(QStringLiteral("ISOListView"));
    list->clearSelection();
    const QStringList shown = ColumnTexts(w.ListModel(), 0);
    for (const QString& name : names) {
        const int row = int(shown.indexOf(name));
        QVERIFY2(row >= 0, qPrintable(name));
        list->selectionModel()->select(w.ListModel()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
}

}  // namespace

class ExtractTest : public QObject {
    Q_OBJECT
private:
    quarn::test::TempDir dir_;
    std::string src_;
    QString iso_;
    QStringList opened_;

    // Every extract command of a test answers the destination dialog with `choice`.
    void Answer(ExtractChoice choice, bool* sawSelectedEnabled = nullptr) {
        ExtractDialogHook = [choice, sawSelectedEnabled](TISOExtractForm& form) {
            if (sawSelectedEnabled != nullptr) *sawSelectedEnabled = form.SelRadioButton->isEnabled();
            return choice;
        };
    }
    QString Dest(const char* name) {
        const std::string d = dir_ / name;
        quarn::test::Run({"mkdir", "-p", d});
        return QString::fromStdString(d);
    }

private slots:
    void initTestCase() {
        src_ = dir_ / "src";
        quarn::test::Run({"mkdir", "-p", src_ + "/docs/deep", src_ + "/home"});
        quarn::test::WritePatternFile(src_ + "/a_big.bin", 48u << 20, 3);
        quarn::test::WritePatternFile(src_ + "/one.bin", 70001, 1);
        quarn::test::WriteFile(src_ + "/docs/readme.txt", "read me\n");
        quarn::test::WritePatternFile(src_ + "/docs/deep/inner.dat", 5000, 2);
        quarn::test::WriteFile(src_ + "/empty.txt", "");
        quarn::test::WriteFile(src_ + "/z_after.txt", "last\n");
        const std::string out = MakeIsoWithXorriso(src_, dir_ / "x.iso");
        QVERIFY2(out.empty(), out.c_str());
        iso_ = QString::fromStdString(dir_ / "x.iso");
        qputenv("HOME", QByteArray::fromStdString(dir_ / "home"));
        quarn::test::Run({"mkdir", "-p", dir_ / "home"});
        OpenFolderHook = [this](const QString& folder) { opened_ << folder; };
    }

    void cleanup() { ExtractDialogHook = nullptr; }

    void destinationDialogRules_data() {
        QTest::addColumn<bool>("haveSelection");
        QTest::addColumn<bool>("force");
        QTest::addColumn<bool>("selEnabled");
        QTest::addColumn<bool>("selChecked");
        QTest::newRow("nothing selected") << false << false << false << false;
        QTest::newRow("a selection") << true << false << true << true;
        QTest::newRow("tree pop-up") << false << true << true << true;
    }
    void destinationDialogRules() {
        QFETCH(bool, haveSelection);
        QFETCH(bool, force);
        QFETCH(bool, selEnabled);
        QFETCH(bool, selChecked);
        TISOExtractForm form(nullptr, haveSelection);
        if (force) form.ForceSelected();
        QCOMPARE(form.SelRadioButton->isEnabled(), selEnabled);
        QCOMPARE(form.SelRadioButton->isChecked(), selChecked);
        QCOMPARE(form.AllRadioButton->isChecked(), !selChecked);
        QCOMPARE(form.AllFiles(), !selChecked);
        // Defaults: open the folder, do not overwrite; the home folder selected, OK usable.
        QVERIFY(form.FolderCheckBox->isChecked());
        QVERIFY(!form.OWCheckBox->isChecked());
        const QString home = QDir::homePath();
        QCOMPARE(form.SelectedPath(), home);
        QCOMPARE(form.PathLabel->text(), home);
        QCOMPARE(form.PathLabel->toolTip(), home);
        QVERIFY(form.OkBitBtn->isEnabled());
        // No selected folder: OK is disabled.
        form.ExtractShellTree->setCurrentIndex(QModelIndex());
        QVERIFY(form.PathLabel->text().isEmpty());
        QVERIFY(!form.OkBitBtn->isEnabled());
    }

    void newFolderIsMadeAndRenamedInPlace() {
        const QString parent = Dest("newfolder");
        TISOExtractForm form(nullptr, false);
        form.show();
        form.SelectPath(parent);
        QCOMPARE(form.SelectedPath(), parent);
        const QString first = form.NewFolder();
        QCOMPARE(first, parent + QStringLiteral("/New Folder"));
        QVERIFY(QFileInfo(first).isDir());
        QCOMPARE(form.SelectedPath(), first);
        QVERIFY(form.ExtractShellTree->isPersistentEditorOpen(form.ExtractShellTree->currentIndex()) ||
                form.ExtractShellTree->findChild<QLineEdit*>() != nullptr);
        // A second one next to it gets the next free name.
        form.SelectPath(parent);
        QCOMPARE(form.NewFolder(), parent + QStringLiteral("/New Folder (2)"));
    }

    void extractSelectedAndAll() {
        TISOMakerForm w;
        w.show();
        QVERIFY(w.OpenImageFile(iso_));
        // Selected: a folder (with everything below it) and a file; nothing else.
        const QString sel = Dest("sel");
        SelectRows(w, {QStringLiteral("docs"), QStringLiteral("one.bin")});
        bool selEnabled = false;
        Answer({true, sel, false, true, false}, &selEnabled);
        opened_.clear();
        QCOMPARE(RunExtractCommand(&w, w.Image(), {w.Image()->root->FindChild("docs"), w.Image()->root->FindChild("one.bin")}, false), kOk);
        QVERIFY(selEnabled);
        QCOMPARE(opened_, QStringList{sel});
        const std::string s = sel.toStdString();
        QCOMPARE(quarn::test::Run({"diff", "-r", src_ + "/docs", s + "/docs"}).output, std::string());
        QVERIFY(quarn::test::ReadFile(s + "/one.bin") == quarn::test::ReadFile(src_ + "/one.bin"));
        QVERIFY(!Exists(s + "/a_big.bin"));
        QVERIFY(!Exists(s + "/z_after.txt"));

        // All files through the list's command: the whole image, the same as the source tree.
        const QString all = Dest("all");
        Answer({true, all, true, false, false});
        opened_.clear();
        w.findChild<QAction*>(QStringLiteral("Extract2"))->trigger();
        QVERIFY(opened_.isEmpty());  // "Open the folder" unchecked
        QCOMPARE(quarn::test::Run({"diff", "-r", src_, all.toStdString()}).output, std::string());
    }

    void treePopupExtractsTheSelectedFolder() {
        TISOMakerForm w;
        w.show();
        QVERIFY(w.OpenImageFile(iso_));
        w.ShowDirectory(static_cast<QuarnISONodeTree*>(w.Image()->root->FindChild("docs")));
        const QString dest = Dest("tree");
        bool selEnabled = false;
        Answer({true, dest, false, false, false}, &selEnabled);
        w.findChild<QAction*>(QStringLiteral("Extract1"))->trigger();
        QVERIFY(selEnabled);
        QCOMPARE(quarn::test::Run({"diff", "-r", src_ + "/docs", dest.toStdString() + "/docs"}).output, std::string());
        QVERIFY(!Exists(dest.toStdString() + "/one.bin"));
    }

    // Cancel during the large file, by the button and by the close box: the worker is held inside
    // the large file until the window thread has asked, so the request lands mid-file.
    void cancelDuringLargeFile_data() {
        QTest::addColumn<bool>("closeBox");
        QTest::newRow("Cancel button") << false;
        QTest::newRow("close box") << true;
    }
    void cancelDuringLargeFile() {
        QFETCH(bool, closeBox);
        TISOMakerForm w;
        w.show();
        QVERIFY(w.OpenImageFile(iso_));
        const QString dest = Dest(closeBox ? "cancel-close" : "cancel-button");
        Answer({true, dest, true, true, false});
        opened_.clear();
        std::atomic<bool> inBig{false};
        std::binary_semaphore asked{0};
        bool stillOpenAfterClose = false;
        ExtractWorkerHook = [&](TISOExtractNotifyForm& form, JobThread& thread) {
            // Runs on the worker: waits inside the large file until the window thread has asked.
            connect(&thread, &JobThread::Progress, &thread, [&, current = QString()](quint64 done, quint64, const QString& name) mutable {
                if (!name.isEmpty()) current = name;
                if (done > 0 && current == QLatin1String("a_big.bin") && !inBig.exchange(true)) asked.acquire();
            }, Qt::DirectConnection);
            auto* poll = new QTimer(&form);
            connect(poll, &QTimer::timeout, &form, [&, f = &form, poll] {
                if (!inBig || !f->isVisible()) return;
                poll->stop();
                if (closeBox) {
                    f->close();
                    stillOpenAfterClose = f->isVisible();
                } else {
                    QTest::mouseClick(f->CancelBitBtn, Qt::LeftButton);
                }
                asked.release();
            });
            poll->start(1);
        };
        const Status status = RunExtractCommand(&w, w.Image(), {}, false);
        ExtractWorkerHook = nullptr;
        QCOMPARE(status, kOk);  // a cancel reports no error
        QVERIFY(inBig);
        if (closeBox) QVERIFY(stillOpenAfterClose);  // the close waits for the worker
        const std::string d = dest.toStdString();
        // The file being written is finished; nothing after it is started.
        QVERIFY(quarn::test::ReadFile(d + "/a_big.bin") == quarn::test::ReadFile(src_ + "/a_big.bin"));
        QVERIFY(!Exists(d + "/z_after.txt"));
        QVERIFY(!Exists(d + "/one.bin"));
        QVERIFY(!Exists(d + "/empty.txt"));
        QCOMPARE(opened_, QStringList{dest});  // still opened after a cancel
        QCOMPARE(w.Image()->extractCancel.load(), uint8_t(0));  // cleared with the window
    }

    // The first failing entry stops the rest; its status is shown in an "ERROR" box.
    void firstFailureStopsAndIsShown_data() {
        QTest::addColumn<bool>("vanished");
        QTest::newRow("file in the way of a folder") << false;
        QTest::newRow("destination vanished") << true;
    }
    void firstFailureStopsAndIsShown() {
        QFETCH(bool, vanished);
        TISOMakerForm w;
        w.show();
        QVERIFY(w.OpenImageFile(iso_));
        QString dest = Dest(vanished ? "gone" : "blocked");
        if (vanished) {
            QVERIFY(QDir(dest).removeRecursively());
        } else {
            quarn::test::WriteFile(dest.toStdString() + "/docs", "a file where the folder goes");
        }
        // The box follows the progress window: answered once it is the modal window.
        SeenBox box;
        auto* poll = new QTimer(&w);
        connect(poll, &QTimer::timeout, &w, [&box, poll] {
            auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (shown == nullptr || !shown->isVisible()) return;
            poll->stop();
            box = {shown->windowTitle(), shown->text(), true};
            shown->button(QMessageBox::Ok)->click();
        });
        poll->start(5);
        const Status status = ExtractEntries(&w, {w.Image()->root->FindChild("docs"), w.Image()->root->FindChild("one.bin")}, dest, false);
        QVERIFY(status != kOk);
        QVERIFY(box.seen);
        QCOMPARE(box.title, QStringLiteral("ERROR"));
        QVERIFY(!box.text.isEmpty());
        QVERIFY(!Exists(dest.toStdString() + "/one.bin"));
        QVERIFY(!Exists(dest.toStdString() + "/docs/readme.txt"));
        if (vanished) QVERIFY(!Exists(dest.toStdString()));  // nothing made in its place
    }

    void noEntriesClosesAtOnce() {
        TISOExtractNotifyForm form(nullptr, {}, Dest("none"), false);
        QCOMPARE(form.exec(), int(QDialog::Accepted));
        QCOMPARE(form.CDStatus(), kOk);
    }
};

int main(int argc, char** argv) {
    PrepareEnvironment();
    QApplication app(argc, argv);
    UseEnglishLocale();
    ExtractTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "extract_qtest.moc"
