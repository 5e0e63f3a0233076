// Saving from the window: Save As and reopen (read back with isoinfo), Save in place, the
// caption's "*", the save dialog's texts, an error shown during a save, the save question.
#include "app/main_window.h"
#include "app/models/iso_list_model.h"
#include "app/save_dialog.h"
#include "support/app_test_support.h"
#include "support/iso_images.h"
#include "support/test_util.h"

#include <QApplication>
#include <QAbstractButton>
#include <QLabel>
#include <QTest>

#include <fstream>
#include <iterator>

#include <sys/stat.h>
#include <unistd.h>

using namespace quarn;
using namespace quarn::apptest;

namespace {

std::string IsoinfoExtract(const std::string& image, const std::string& path) {
    return quarn::test::Run({"isoinfo", "-R", "-i", image, "-x", path}).output;
}

}  // namespace

class SaveTest : public QObject {
    Q_OBJECT
private:
    quarn::test::TempDir dir_;
    QString iso_;
    std::string added_;

private slots:
    void initTestCase() {
        const std::string src = dir_ / "src";
        quarn::test::Run({"mkdir", "-p", src + "/docs"});
        quarn::test::WritePatternFile(src + "/one.bin", 70000, 1);
        quarn::test::WriteFile(src + "/docs/readme.txt", "read me\n");
        const std::string out = MakeIsoWithXorriso(src, dir_ / "s.iso");
        QVERIFY2(out.empty(), out.c_str());
        iso_ = QString::fromStdString(dir_ / "s.iso");
        added_ = dir_ / "added.dat";
        quarn::test::WritePatternFile(added_, 123457, 7);
    }

    void saveAsWritesAndReopens() {
        TISOMakerForm w;
        w.show();
        QVERIFY(w.OpenImageFile(iso_));
        w.AddPathsToCurrent({QString::fromStdString(added_)});
        QVERIFY(w.windowTitle().endsWith(QStringLiteral("*")));
        const QString target = QString::fromStdString(dir_ / "saved-as.iso");
        ChooseInNextFileDialog({target});
        w.SaveAs1Click();
        // The written image is opened anew: its path in the caption, no mark, in the recent list.
        QCOMPARE(QString::fromStdString(w.Image()->imagePath), target);
        QCOMPARE(w.windowTitle(), QStringLiteral("Quarn ISO Maker - ") + target);
        QCOMPARE(w.Image()->modified, uint8_t(0));
        QCOMPARE(w.ReopenList().last(), target);
        QVERIFY(ColumnTexts(w.ListModel(), 0).contains(QStringLiteral("added.dat")));
        // What an independent reader sees.
        const auto paths = quarn::test::IsoinfoPaths(target.toStdString(), "-R");
        const std::vector<std::string> expected = {"/added.dat", "/docs", "/docs/readme.txt", "/one.bin"};
        QCOMPARE(paths, expected);
        QVERIFY(IsoinfoExtract(target.toStdString(), "/added.dat") == quarn::test::ReadFile(added_));
        QVERIFY(IsoinfoExtract(target.toStdString(), "/one.bin") == quarn::test::ReadFile(dir_ / "src/one.bin"));
        // The source image is untouched.
        QCOMPARE(quarn::test::IsoinfoPaths(iso_.toStdString(), "-R").size(), size_t(3));
    }

    void saveInPlaceAndUnmodifiedSaveDoesNothing() {
        const std::string copy = dir_ / "inplace.iso";
        quarn::test::WriteFile(copy, quarn::test::ReadFile(iso_.toStdString()));
        TISOMakerForm w;
        w.show();
        QVERIFY(w.OpenImageFile(QString::fromStdString(copy)));
        // Not modified: Save does nothing at all (a dialog would wait here for an answer that never
        // comes; the file is not written).
        struct stat before {};
        QCOMPARE(stat(copy.c_str(), &before), 0);
        QuarnISOControl* opened = w.Image();
        w.Save1Click();
        struct stat after {};
        QCOMPARE(stat(copy.c_str(), &after), 0);
        QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        QCOMPARE(w.Image(), opened);
        // Modified: Save writes the image's own file and opens it again.
        const qsizetype recent = w.ReopenList().size();
        w.AddPathsToCurrent({QString::fromStdString(added_)});
        w.Save1Click();
        QVERIFY(w.Image() != opened);
        QCOMPARE(w.Image()->modified, uint8_t(0));
        QCOMPARE(w.ReopenList().size(), recent);  // Save adds nothing to the recent list
        const auto paths = quarn::test::IsoinfoPaths(copy, "-R");
        QVERIFY(std::find(paths.begin(), paths.end(), "/added.dat") != paths.end());
        QVERIFY(IsoinfoExtract(copy, "/added.dat") == quarn::test::ReadFile(added_));
    }

    void captionGetsOneMark() {
        TISOMakerForm w;
        w.show();
        QVERIFY(w.OpenImageFile(iso_));
        w.UpdateCapacityDisplay();
        QVERIFY(!w.windowTitle().endsWith(QStringLiteral("*")));
        w.CurrentDirectory()->CreateFolder(nullptr);  // a change made without the window's commands
        QVERIFY(!w.windowTitle().endsWith(QStringLiteral("*")));
        for (int i = 0; i < 3; ++i) w.UpdateCapacityDisplay();
        QCOMPARE(w.windowTitle().count(u'*'), 1);
        QTest::qWait(1100);  // the refresh timer fires twice more
        QCOMPARE(w.windowTitle().count(u'*'), 1);
        // Another image installed: the mark goes.
        AnswerNextBox(QMessageBox::No);
        w.New2Click();
        QCOMPARE(w.windowTitle(), QStringLiteral("Quarn ISO Maker - New image file"));
    }

    void saveDialogTextsAndStatus() {
        QuarnISOControl control;
        QCOMPARE(control.NewImage(), kOk);
        const QString target = QString::fromStdString(dir_ / "disc.iso");
        {
            TISOSaveForm form(nullptr, target, &control);
            QCOMPARE(form.windowTitle(), QStringLiteral("Saving disc.iso"));
            QCOMPARE(form.findChild<QLabel*>(QStringLiteral("NameLabel"))->text(), QStringLiteral("Now saving disc.iso ..."));
            QVERIFY(!form.CanClose());
            form.exec();
            QCOMPARE(form.CDStatus(), kOk);
            QCOMPARE(form.result(), int(QDialog::Accepted));
        }
        QVERIFY(quarn::test::ReadFile(target.toStdString()).size() >= 18 * 2048);
        // A never-saved image without a target: status 1 at once.
        QuarnISOControl fresh;
        QCOMPARE(fresh.NewImage(), kOk);
        QCOMPARE(TISOSaveForm::Run(nullptr, QString(), &fresh), Status(1));
    }

    void saveDialogCannotBeClosedWhileSaving() {
        QuarnISOControl control;
        QCOMPARE(control.NewImage(), kOk);
        TISOSaveForm form(nullptr, QString::fromStdString(dir_ / "closing.iso"), &control);
        form.show();
        // Escape and the window's close request are refused until the worker has reported.
        if (!form.CanClose()) {
            form.reject();
            form.close();
            QVERIFY(form.isVisible() || form.CanClose());
        }
        QTRY_VERIFY(form.CanClose());
        QCOMPARE(form.CDStatus(), kOk);
    }

    void errorDuringSaveIsShownOnce() {
        // A kernel attribute file claims 4096 bytes and gives a few: reading it fails part-way
        // through the save, as a local file that shrinks or breaks would.
        const std::string shortFile = "/sys/kernel/profiling";
        struct stat st {};
        std::ifstream in(shortFile, std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (stat(shortFile.c_str(), &st) != 0 || (!in.good() && content.empty()) || st.st_size <= off_t(content.size()))
            QSKIP("no file that reads shorter than its size on this machine");
        QuarnISOControl control;
        QCOMPARE(control.NewImage(), kOk);
        QCOMPARE(control.root->AddPath(shortFile), kOk);
        QStringList boxes;
        bool done = false;
        QObject watch;  // the last watcher goes with this test
        std::function<void(QWidget*)> answer = [&](QWidget* m) {
            if (auto* box = qobject_cast<QMessageBox*>(m)) {
                boxes << box->windowTitle() + u'|' + box->text();
                box->button(QMessageBox::Ok)->click();
            }
            if (!done) WhenModal(answer, &watch);  // the save dialog itself, or a further box
        };
        WhenModal(answer, &watch);
        const Status s = TISOSaveForm::Run(nullptr, QString::fromStdString(dir_ / "failed.iso"), &control);
        done = true;
        QCOMPARE(s, Status(kReadFailed));
        QCOMPARE(boxes, QStringList({QStringLiteral("ERROR|Fail to read the ISO file")}));
        // A failed save leaves no target behind.
        QVERIFY(access((dir_ / "failed.iso").c_str(), F_OK) != 0);
    }

    void saveQuestionBeforeReplacing() {
        TISOMakerForm w;
        w.show();
        QVERIFY(w.OpenImageFile(iso_));
        QuarnISOControl* opened = w.Image();
        // Not modified: replaced without a question.
        w.New2Click();
        QVERIFY(w.Image() != opened);
        QuarnISOControl* fresh = w.Image();
        w.CurrentDirectory()->CreateFolder(nullptr);
        // Modified: asked; Cancel keeps it.
        SeenBox box;
        AnswerNextBox(QMessageBox::Cancel, &box);
        w.New2Click();
        QVERIFY(box.seen);
        QCOMPARE(box.title, QStringLiteral("Query"));
        QCOMPARE(box.text, QStringLiteral("Do you want to save new image file?"));
        QCOMPARE(w.Image(), fresh);
        // No: replaced, nothing saved.
        AnswerNextBox(QMessageBox::No);
        w.New2Click();
        QVERIFY(w.Image() != fresh);
        QCOMPARE(w.Image()->modified, uint8_t(0));
    }
};

int main(int argc, char** argv) {
    PrepareEnvironment();
    QApplication app(argc, argv);
    UseEnglishLocale();
    SaveTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "save_qtest.moc"
