// The format conversions of the Tools menu, driven through their dialogs: each command's title,
// filters and default extensions; Convert usable only with both paths; the files written
// compared byte for byte with what `qconvert` writes for the same conversion (and an ISO taken
// to BIN and back compared with the original); a cancel leaving the partial destination without
// a cue sheet and without a message; failures (engine refusals, the destination being the
// source, the destination folder removed while the conversion runs) showing their status text.
#include "app/convert_progress_form.h"
#include "app/convertor_form.h"
#include "app/main_window.h"
#include "support/app_test_support.h"
#include "support/box_recorder.h"
#include "support/test_util.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <atomic>
#include <chrono>
#include <thread>

#include <sys/stat.h>

using namespace quarn;
using namespace quarn::apptest;
using namespace std::chrono_literals;

namespace {

// Uses lstat, so it reports on the path itself: a symbolic link counts as present even when its
// target is gone.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// What the convertor dialog showed when it opened.
struct ConvertorSeen {
    QString title;
    QStringList sourceFilters, destinationFilters;
    QString sourceSuffix, destinationSuffix;
    // Starts true so that, if the dialog callback never ran, the test's check that Convert began
    // disabled fails instead of passing silently.
    bool convertEnabledAtStart = true;
};

// Answers the next convertor dialog with the two paths and Convert.
void AnswerConvertor(const QString& source, const QString& destination, ConvertorSeen* seen = nullptr) {
    // The lambda captures by value, so the paths are copied. The `seen` pointer must stay valid
    // until the dialog opens; it does, because the callers trigger the command synchronously
    // within their own scope.
    WhenModal([=](QWidget* w) {
        auto* form = qobject_cast<TISOConvertorForm*>(w);
        // Any other modal window is closed after a warning, so the action's nested event loop
        // returns instead of hanging the test.
        if (form == nullptr) {
            qWarning("expected the convertor dialog, found %s", w->metaObject()->className());
            w->close();
            return;
        }
        if (seen != nullptr) {
            // The dialog's state is read before the paths are filled in, because filling them
            // enables Convert and the test wants the state at opening.
            seen->title = form->windowTitle();
            seen->sourceFilters = form->SrcOpenDialog->nameFilters();
            seen->destinationFilters = form->DstSaveDialog->nameFilters();
            seen->sourceSuffix = form->SrcOpenDialog->defaultSuffix();
            seen->destinationSuffix = form->DstSaveDialog->defaultSuffix();
            seen->convertEnabledAtStart = form->ConvertBitBtn->isEnabled();
        }
        // Both boxes must hold text before the click; convertorDialogRules shows Convert stays
        // disabled otherwise.
        form->SrcFileEdit->setText(source);
        form->DstFileEdit->setEditText(destination);
        form->ConvertBitBtn->click();
    });
}

// Holds the conversion's worker once it reports position `at` or beyond, until released.
class WorkerHold {
public:
    explicit WorkerHold(uint64_t at) {
        // Runs on the worker thread for each progress report. Reports below `at` pass straight
        // through. The exchange lets only the first report at or past `at` park the worker. For
        // example, with at = 300, report 299 passes, 300 waits until released, and 301 passes.
        ProgressWorkerHook = [this, at](uint64_t done, uint64_t) {
            if (done < at || held_.exchange(true)) return;
            while (!release_) std::this_thread::sleep_for(1ms);
        };
    }
    // Sets release_ before clearing the hook, so a worker parked inside the hook leaves its wait
    // rather than sleeping forever once the test ends.
    ~WorkerHold() {
        release_ = true;
        ProgressWorkerHook = nullptr;
    }
    bool Held() const { return held_; }
    void Release() { release_ = true; }

private:
    // Both flags are atomic because the worker thread writes held_ and reads release_, while the
    // window thread's poll timer does the opposite.
    std::atomic<bool> held_{false};
    std::atomic<bool> release_{false};
};

}  // namespace

// The fixture ISO is built once from a small tree, and the BIN is made from it by qconvert. Every
// test converts these two files or files written beside them in the temporary folder.
class ConvertTest : public QObject {
    Q_OBJECT
private:
    quarn::test::TempDir dir_;
    std::string iso_, bin_;

    // Returns an empty string when qconvert exits with 0 and its output otherwise, so callers can
    // pass the result straight to QVERIFY2 as the failure text.
    std::string QConvert(const std::string& verb, const std::string& source, const std::string& destination) {
        const auto r = quarn::test::Run({quarn::test::ProgramPath("qconvert"), verb, source, destination});
        return r.exitCode == 0 ? std::string() : r.output;
    }

private slots:
    void initTestCase() {
        UseEnglishLocale();
        const std::string src = dir_ / "src";
        quarn::test::Run({"mkdir", "-p", src + "/docs"});
        // A 3 MiB file makes the image long enough for a conversion to report position 300 and
        // still have more to write, which the cancel and folder-removal tests depend on.
        quarn::test::WritePatternFile(src + "/big.dat", 3u << 20, 7);
        quarn::test::WriteFile(src + "/docs/readme.txt", "read me\n");
        iso_ = dir_ / "disc.iso";
        const std::string made = MakeIsoWithXorriso(src, iso_);
        QVERIFY2(made.empty(), made.c_str());
        bin_ = dir_ / "disc.bin";
        // The BIN source comes from qconvert, not the app, so the rows that start from BIN do not
        // depend on the writer under test.
        const std::string out = QConvert("iso2bin", iso_, bin_);
        QVERIFY2(out.empty(), out.c_str());
    }

    // Clears any worker hook after each test so a hold left by one test cannot stall the next
    // one's conversion.
    void cleanup() { ProgressWorkerHook = nullptr; }

    // Each command: its dialog, and the files it writes against qconvert's.
    void conversionsMatchQconvert_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("verb");
        QTest::addColumn<bool>("fromBin");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("sourceKind");  // iso, bin or image: which filter the source has
        QTest::addColumn<QString>("sourceSuffix");
        QTest::addColumn<QString>("destinationKind");
        QTest::addColumn<QString>("destinationSuffix");
        QTest::newRow("ISO to BIN") << "ISOtoBIN1" << "iso2bin" << false << "ISO to BIN Convertor" << "iso"
                                    << "iso" << "bin" << "bin";
        QTest::newRow("BIN to ISO") << "BINtoISO1" << "bin2iso" << true << "BIN to ISO Convertor" << "bin"
                                    << "bin" << "iso" << "iso";
        QTest::newRow("Any format to ISO") << "AnyformattoISO1" << "any2iso" << true
                                           << "Any format to ISO Convertor" << "image" << "" << "iso" << "iso";
        QTest::newRow("Any format to BIN") << "AnyformattoBIN1" << "any2bin" << false
                                           << "Any format to BIN/CUE Converter" << "image" << "" << "bin" << "bin";
    }
    void conversionsMatchQconvert() {
        QFETCH(QString, action);
        QFETCH(QString, verb);
        QFETCH(bool, fromBin);
        QFETCH(QString, title);
        QFETCH(QString, sourceKind);
        QFETCH(QString, sourceSuffix);
        QFETCH(QString, destinationKind);
        QFETCH(QString, destinationSuffix);
        const std::string source = fromBin ? bin_ : iso_;
        const bool toBin = destinationKind == QLatin1String("bin");
        // The destination name carries the verb and ".out" plus the output extension, for example
        // "iso2bin.out.bin" for the ISO to BIN row.
        const std::string destination = dir_ / (verb.toStdString() + (toBin ? ".out.bin" : ".out.iso"));
        // The cue path swaps the last three characters for "cue", so "iso2bin.out.bin" becomes
        // "iso2bin.out.cue"; this holds only because both extensions have three letters.
        const std::string cue = destination.substr(0, destination.size() - 3) + "cue";

        // qconvert's files first, moved aside (the cue sheet names the destination as given).
        const std::string out = QConvert(verb.toStdString(), source, destination);
        // qconvert writes to the same path the app will use, since the cue sheet names the
        // destination. Its files are read into memory and then deleted so the app writes from
        // scratch.
        QVERIFY2(out.empty(), out.c_str());
        const std::string expected = quarn::test::ReadFile(destination);
        const std::string expectedCue = toBin ? quarn::test::ReadFile(cue) : std::string();
        quarn::test::Run({"rm", "-f", destination, cue});

        TISOMakerForm main;
        auto* command = main.findChild<QAction*>(action);
        QVERIFY(command != nullptr);
        QVERIFY(command->isEnabled());
        ConvertorSeen seen;
        BoxRecorder boxes;
        // The answer is registered before trigger() because trigger() runs the dialog modally and
        // does not return until the whole conversion has ended.
        AnswerConvertor(QString::fromStdString(source), QString::fromStdString(destination), &seen);
        command->trigger();
        QTest::qWait(30);
        QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join(u'|')));

        QCOMPARE(seen.title, title);
        // Convert must start disabled because the dialog opens with both paths empty.
        QVERIFY(!seen.convertEnabledAtStart);
        auto filterOf = [&](const QString& kind) {
            if (kind == QLatin1String("image")) return main.findChild<QFileDialog*>("ISOOpenDialog")->nameFilters();
            return QStringList{kind == QLatin1String("iso") ? QStringLiteral("*.ISO") : QStringLiteral("*.BIN")};
        };
        if (sourceKind == QLatin1String("image")) {
            QCOMPARE(seen.sourceFilters, filterOf(sourceKind));
        } else {
            // Only the first filter entry is required to contain the *.ISO or *.BIN pattern; its
            // label text is not checked.
            QVERIFY2(seen.sourceFilters.first().contains(filterOf(sourceKind).first()), qPrintable(seen.sourceFilters.join(u'|')));
        }
        QVERIFY2(seen.destinationFilters.first().contains(filterOf(destinationKind).first()),
                 qPrintable(seen.destinationFilters.join(u'|')));
        QCOMPARE(seen.sourceFilters.last(), QStringLiteral("All Files (*)"));
        QCOMPARE(seen.sourceSuffix, sourceSuffix);
        QCOMPARE(seen.destinationSuffix, destinationSuffix);

        QVERIFY(quarn::test::ReadFile(destination) == expected);
        // Only BIN output gets a cue sheet. The ISO rows both start from the qconvert BIN, so
        // their output must also equal the original ISO byte for byte.
        if (toBin) {
            QVERIFY(quarn::test::ReadFile(cue) == expectedCue);
        } else {
            QVERIFY(!Exists(cue));
            // Back from BIN: the ISO it was made from (xorriso leaves the system area zero).
            QVERIFY(quarn::test::ReadFile(destination) == quarn::test::ReadFile(iso_));
        }
    }

    // Convert is usable only while both paths are given; the browse buttons fill the boxes, the
    // save dialog adding the default extension to a name typed without one.
    void convertorDialogRules_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("destination");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("neither") << "" << "" << false;
        QTest::newRow("source only") << "a.iso" << "" << false;
        QTest::newRow("destination only") << "" << "b.bin" << false;
        QTest::newRow("both") << "a.iso" << "b.bin" << true;
        // Whitespace is not trimmed: a single blank in each box is enough to enable Convert.
        QTest::newRow("blanks count as text") << " " << " " << true;
    }
    void convertorDialogRules() {
        QFETCH(QString, source);
        QFETCH(QString, destination);
        QFETCH(bool, enabled);
        TISOConvertorForm form(nullptr, {QStringLiteral("T"), {QStringLiteral("All Files (*)")}, QStringLiteral("iso"),
                                         {QStringLiteral("All Files (*)")}, QStringLiteral("bin")});
        form.SrcFileEdit->setText(source);
        form.DstFileEdit->setEditText(destination);
        QCOMPARE(form.ConvertBitBtn->isEnabled(), enabled);
        // Emptied again: disabled.
        form.SrcFileEdit->clear();
        QVERIFY(!form.ConvertBitBtn->isEnabled());
    }
    void browseButtonsFillThePaths() {
        TISOConvertorForm form(nullptr, {QStringLiteral("T"), {QStringLiteral("All Files (*)")}, QStringLiteral("iso"),
                                         {QStringLiteral("All Files (*)")}, QStringLiteral("bin")});
        ChooseInNextFileDialog({QString::fromStdString(iso_)});
        form.SpeedButton1->click();
        QCOMPARE(form.SourcePath(), QString::fromStdString(iso_));
        // With only the source chosen, Convert stays disabled.
        QVERIFY(!form.ConvertBitBtn->isEnabled());
        ChooseInNextFileDialog({QString::fromStdString(dir_ / "chosen")});
        form.SpeedButton2->click();
        // The name "chosen" is picked without an extension and comes back as "chosen.bin", taken
        // from the "bin" default suffix given to the form.
        QCOMPARE(form.DestinationPath(), QString::fromStdString(dir_ / "chosen.bin"));
        QVERIFY(form.ConvertBitBtn->isEnabled());
    }

    // Cancel while the conversion runs: no message, the destination holds what was written
    // (the start of the full result), and no cue sheet.
    void cancelLeavesThePartialFile() {
        const std::string destination = dir_ / "cancelled.bin";
        const std::string full = dir_ / "full.bin";
        QVERIFY(QConvert("iso2bin", iso_, full).empty());
        TISOMakerForm main;
        // The hold parks the worker at position 300, so the cancel lands mid-file rather than
        // racing the conversion's end.
        WorkerHold hold(300);
        BoxRecorder boxes;
        QString progressTitle;
        AnswerConvertor(QString::fromStdString(iso_), QString::fromStdString(destination));
        // The progress window is the second modal window; it stays while the worker is held.
        QTimer poll;
        poll.setInterval(5);
        // The poll timer runs on the window thread inside the nested modal loops and acts once,
        // when the progress window is the active modal window and the worker is parked. It clicks
        // Cancel before releasing, so the stop request is already set when the worker resumes.
        connect(&poll, &QTimer::timeout, [&] {
            auto* form = qobject_cast<TISOConvertProgressForm*>(QApplication::activeModalWidget());
            if (form == nullptr || !hold.Held() || !progressTitle.isEmpty()) return;
            progressTitle = form->windowTitle();
            form->CancelBitBtn->click();
            hold.Release();
        });
        poll.start();
        // Returns only after both the convertor and progress windows have closed.
        main.findChild<QAction*>("ISOtoBIN1")->trigger();
        poll.stop();
        QTest::qWait(30);
        QCOMPARE(progressTitle, QStringLiteral("Convert ..."));
        QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join(u'|')));
        QVERIFY(Exists(destination));
        QVERIFY(!Exists(dir_ / "cancelled.cue"));
        const std::string partial = quarn::test::ReadFile(destination);
        const std::string complete = quarn::test::ReadFile(full);
        // With the hold at 300, the partial file has at least 300 × 2352 = 705,600 bytes, yet it
        // is shorter than the full conversion.
        QVERIFY2(partial.size() >= 300 * 2352 && partial.size() < complete.size(),
                 std::to_string(partial.size()).c_str());
        QCOMPARE(partial.size() % 2352, size_t(0));
        QVERIFY(complete.compare(0, partial.size(), partial) == 0);
    }

    // Failures reach the user as the status text in the ERROR box; nothing is written for a
    // refused conversion.
    void failuresShowTheirStatus_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("sourceName");  // under the test folder ("=iso": the fixture)
        QTest::addColumn<QString>("destinationName");
        QTest::addColumn<QString>("message");
        // A 32,768-byte all-zero ISO is refused with the size message.
        QTest::newRow("ISO of 32 KiB") << "ISOtoBIN1" << "small.iso" << "small.bin"
                                       << "The ISO file size must be large 32K";
        QTest::newRow("BIN without a descriptor") << "BINtoISO1" << "noise.bin" << "noise.iso" << "Unknown Error";
        QTest::newRow("source missing") << "AnyformattoISO1" << "missing.iso" << "missing.out.iso"
                                        << "Can't find the file or file isn't CD image file!";
        QTest::newRow("destination is the source") << "AnyformattoISO1" << "=iso" << "=iso"
                                                   << "Can't find the file or file isn't CD image file!";
        QTest::newRow("destination named .cue") << "ISOtoBIN1" << "=iso" << "disc.cue"
                                                       << "Can't find the file or file isn't CD image file!";
    }
    void failuresShowTheirStatus() {
        QFETCH(QString, action);
        QFETCH(QString, sourceName);
        QFETCH(QString, destinationName);
        QFETCH(QString, message);
        // Both inputs are rewritten for every row, so each row sees the same sources.
        quarn::test::WriteFile(dir_ / "small.iso", std::string(32768, '\0'));
        quarn::test::WritePatternFile(dir_ / "noise.bin", 40 * 2352, 5);
        auto path = [&](const QString& name) {
            return name == QLatin1String("=iso") ? iso_ : dir_ / name.toStdString();
        };
        const std::string source = path(sourceName), destination = path(destinationName);
        const std::string isoBefore = quarn::test::ReadFile(iso_);
        // The destination is recorded before the run. The "nothing written" check applies only to
        // paths that were absent, since "=iso" names an existing file.
        const bool destinationExisted = Exists(destination);
        TISOMakerForm main;
        BoxRecorder boxes;
        AnswerConvertor(QString::fromStdString(source), QString::fromStdString(destination));
        main.findChild<QAction*>(action)->trigger();
        // QTRY_COMPARE polls because the error box opens only after the job has ended.
        QTRY_COMPARE(boxes.texts, QStringList{message});
        QCOMPARE(boxes.titles, QStringList{QStringLiteral("ERROR")});
        QVERIFY(quarn::test::ReadFile(iso_) == isoBefore);
        if (!destinationExisted) QVERIFY(!Exists(destination));
    }

    // The destination's folder removed while the conversion writes: the status text, no crash,
    // no cue sheet.
    void destinationFolderRemovedMidway() {
        const std::string folder = dir_ / "vanishing";
        quarn::test::Run({"mkdir", "-p", folder});
        const std::string destination = folder + "/out.bin";
        TISOMakerForm main;
        WorkerHold hold(300);
        BoxRecorder boxes;
        AnswerConvertor(QString::fromStdString(iso_), QString::fromStdString(destination));
        QTimer poll;
        poll.setInterval(5);
        bool removed = false;
        // Removes the destination's folder while the worker is parked at 300. The writes after
        // release then fail, and the run must end with the write status text.
        connect(&poll, &QTimer::timeout, [&] {
            if (removed || !hold.Held()) return;
            removed = true;
            quarn::test::Run({"rm", "-rf", folder});
            hold.Release();
        });
        poll.start();
        main.findChild<QAction*>("ISOtoBIN1")->trigger();
        poll.stop();
        // Confirms the worker really reached position 300 before the conversion ended, so the
        // failure came from the removed folder.
        QVERIFY(removed);
        QTRY_COMPARE(boxes.texts, QStringList{QStringLiteral("Can't write CD image file!")});
        QVERIFY(!Exists(folder));
    }

    // The dialog in another language: its section and the conversion's numbered title.
    void translatedTexts() {
        TISOMakerForm main;
        QVERIFY(main.LoadLanguageByName(QStringLiteral("German")));
        QString title, group, convert, cancel;
        WhenModal([&](QWidget* w) {
            auto* form = qobject_cast<TISOConvertorForm*>(w);
            QVERIFY(form != nullptr);
            title = form->windowTitle();
            group = form->GroupBox1->title();
            convert = form->ConvertBitBtn->text();
            cancel = form->CancelBitBtn->text();
            form->CancelBitBtn->click();
        });
        main.findChild<QAction*>("ISOtoBIN1")->trigger();
        // English is restored before the comparisons, so the later tests run in English even if a
        // comparison here fails.
        QVERIFY(main.LoadLanguageByName(QStringLiteral("English")));
        QCOMPARE(title, QStringLiteral("ISO-zu-BIN-Konverter"));
        QCOMPARE(group, QStringLiteral("Quelldatei auswählen:"));
        QCOMPARE(convert, QStringLiteral("Umwandeln"));
        QCOMPARE(cancel, QStringLiteral("Abbrechen"));
    }

    // Cancel in the convertor dialog: nothing runs.
    void convertorCancelled() {
        TISOMakerForm main;
        const std::string destination = dir_ / "never.bin";
        BoxRecorder boxes;
        WhenModal([&](QWidget* w) {
            auto* form = qobject_cast<TISOConvertorForm*>(w);
            QVERIFY(form != nullptr);
            form->SrcFileEdit->setText(QString::fromStdString(iso_));
            form->DstFileEdit->setEditText(QString::fromStdString(destination));
            // Cancel closes the convertor dialog with both paths filled in; the test then checks
            // that no job ran and no box appeared.
            form->CancelBitBtn->click();
        });
        main.findChild<QAction*>("ISOtoBIN1")->trigger();
        QTest::qWait(30);
        QVERIFY(!Exists(destination));
        QVERIFY(boxes.texts.isEmpty());
    }
};

int main(int argc, char** argv) {
    // PrepareEnvironment is called before QApplication is constructed.
    PrepareEnvironment();
    QApplication app(argc, argv);
    ConvertTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "convert_qtest.moc"
