// The search's two tests: WildcardMatch (a table, including where its single backtracking point
// differs from a full glob) and FileContainsText on local files and on files of an image (the
// text in the last bytes, across a chunk boundary, letter case, an extent past the image's end,
// zisofs files searched uncompressed).
#include "app/search_match.h"
#include "engine/iso_control.h"
#include "support/app_test_support.h"
#include "support/test_util.h"

#include <QCoreApplication>
#include <QTest>

#include <fstream>

using namespace quarn;
using namespace quarn::apptest;

class SearchMatchTest : public QObject {
    Q_OBJECT
private:
    quarn::test::TempDir dir_;

private slots:
    void wildcard_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("match");
        const struct {
            const char* pattern;
            const char* name;
            bool match;
        } rows[] = {
            {"", "", true},
            {"", "a", false},
            {"*", "", true},
            {"*", "anything.txt", true},
            {"*.txt", "readme.txt", true},
            {"*.txt", "README.TXT", true},  // case-insensitive
            {"*.TXT", "notes.txt.bak", false},
            {"a?c", "abc", true},
            {"a?c", "ac", false},
            {"?", "", false},
            {"abc", "ab", false},
            {"ab", "abc", false},
            {"a*", "a", true},
            {"*b", "aab", true},             // backtracking one name character at a time
            {"*ab", "aaab", true},
            {"a*b*c", "axxbyyc", true},
            {"a*b*c", "axxbyyd", false},
            {"*a*", "xxa", true},
            {"*.tar.gz", "x.tar.tar.gz", true},
            {"*a?c", "xabac", false},        // "?" ends the backtracking: a full glob would match
            {"*a?c", "xabc", true},
            {"*?b", "aab", false},           // the star state is dropped at "?"
            {"*ab*c", "abxabyc", true},
            {"*x*", "abc", false},
        };
        for (const auto& r : rows)
            QTest::newRow(qPrintable(QStringLiteral("%1 ~ %2").arg(QLatin1String(r.pattern), QLatin1String(r.name))))
                << QString::fromLatin1(r.pattern) << QString::fromLatin1(r.name) << r.match;
    }
    void wildcard() {
        QFETCH(QString, pattern);
        QFETCH(QString, name);
        QFETCH(bool, match);
        QCOMPARE(WildcardMatch(pattern, name), match);
    }

    // Where the text stands and what surrounds it (the search skips ahead by the bytes it has
    // seen: repeated letters, the text at the very start and end, letters of either case).
    void textPositions_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("found");
        const struct {
            const char* data;
            const char* text;
            bool found;
        } rows[] = {
            {"aaab", "aab", true},     {"abaab", "aab", true},   {"ababac", "abac", true},
            {"xyz", "x", true},        {"xyz", "z", true},       {"xyz", "XYZ", true},
            {"xyz", "xyzz", false},    {"NEEDLE", "needle", true}, {"needl", "needle", false},
            {"eedle needl", "needle", false}, {"a-b_c", "A-B_C", true}, {"[\x5b", "{", false},
            {"zzzzzzQz", "qZ", true},  {"abcabcabd", "abcabd", true},
        };
        for (const auto& r : rows)
            QTest::newRow(qPrintable(QStringLiteral("%1 in %2").arg(QLatin1String(r.text), QLatin1String(r.data))))
                << QByteArray(r.data) << QByteArray(r.text) << r.found;
    }
    void textPositions() {
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, text);
        QFETCH(bool, found);
        const std::string path = dir_ / "positions.bin";
        quarn::test::WriteFile(path, data.toStdString());
        QCOMPARE(LocalFileContainsText(path, uint64_t(data.size()), text.toStdString()), found);
    }

    void textInLocalFiles() {
        // 300 KiB with the word in its last bytes (past the first 256 KiB chunk).
        std::string data(300 * 1024, 'x');
        data.replace(data.size() - 6, 6, "NeEdLe");
        const std::string path = dir_ / "big.txt";
        quarn::test::WriteFile(path, data);
        QuarnISOControl control;
        QCOMPARE(control.NewImage(), kOk);
        QuarnISONodeObject* node = nullptr;
        QCOMPARE(control.root->AddPath(path, &node), kOk);
        QVERIFY(FileContainsText(*node, "needle"));
        QVERIFY(FileContainsText(*node, "xNEEDLE"));
        QVERIFY(!FileContainsText(*node, "needles"));
        // Across the 256 KiB boundary.
        std::string across(300 * 1024, '.');
        across.replace(256 * 1024 - 3, 6, "spread");
        quarn::test::WriteFile(dir_ / "across.txt", across);
        QCOMPARE(control.root->AddPath(dir_ / "across.txt", &node), kOk);
        QVERIFY(FileContainsText(*node, "SPREAD"));
        // Shorter than the text; a file that vanished.
        quarn::test::WriteFile(dir_ / "short.txt", "abc");
        QCOMPARE(control.root->AddPath(dir_ / "short.txt", &node), kOk);
        QVERIFY(!FileContainsText(*node, "abcd"));
        QVERIFY(FileContainsText(*node, "ABC"));
        std::remove((dir_ / "short.txt").c_str());
        QVERIFY(!FileContainsText(*node, "abc"));
    }

    void textInImageFiles() {
        const std::string src = dir_ / "isosrc";
        quarn::test::Run({"mkdir", "-p", src});
        std::string data(300 * 1024, 'y');
        data.replace(128 * 1024 - 2, 5, "Wordy");           // across the first 64-sector read
        data.replace(data.size() - 4, 4, "TAIL");           // the last bytes
        quarn::test::WriteFile(src + "/data.bin", data);
        QVERIFY(MakeIsoWithXorriso(src, dir_ / "t.iso").empty());
        QuarnISOControl control;
        QCOMPARE(control.OpenImage(dir_ / "t.iso"), kOk);
        QuarnISONodeObject* node = control.root->FindChild("data.bin");
        QVERIFY(node != nullptr);
        QVERIFY(FileContainsText(*node, "wordy"));
        QVERIFY(FileContainsText(*node, "tail"));
        QVERIFY(FileContainsText(*node, "yyyTAIL"));
        QVERIFY(!FileContainsText(*node, "TAILS"));
        QVERIFY(!FileContainsText(*node, "wordyz"));
        // An extent that runs past the end of the image: no match, no crash.
        node->extent = control.volumeSpaceSize + 100;
        QVERIFY(!FileContainsText(*node, "y"));
    }

    // A zisofs file is searched in its uncompressed bytes: words the compressed bytes do not
    // hold, across a zisofs block and a 256 KiB chunk, and at the end.
    void textInZisofsFiles() {
        const std::string src = dir_ / "zsrc";
        quarn::test::Run({"mkdir", "-p", src});
        std::string data;
        for (int i = 0; data.size() < 400 * 1024; ++i) data += "row " + std::to_string(i % 50) + " of plain text\n";
        data.replace(32 * 1024 - 3, 8, "Crossing");   // across the first zisofs block
        data.replace(256 * 1024 - 2, 5, "Chunk");     // across the first 256 KiB chunk
        data.replace(data.size() - 4, 4, "DONE");
        quarn::test::WriteFile(src + "/z.txt", data);
        const auto made = quarn::test::Run(
            {"xorriso", "-outdev", dir_ / "z.iso", "-map", src, "/", "-set_filter_r", "--zisofs", "/", "--"});
        QCOMPARE(made.exitCode, 0);
        QuarnISOControl control;
        QCOMPARE(control.OpenImage(dir_ / "z.iso"), kOk);
        QuarnISONodeObject* node = control.root->FindChild("z.txt");
        QVERIFY(node != nullptr);
        QCOMPARE(uint64_t(node->dataLength), uint64_t(data.size()));
        for (const char* word : {"crossing", "CHUNK", "plain tDONE", "row 49 of"}) QVERIFY2(FileContainsText(*node, word), word);
        QVERIFY(!FileContainsText(*node, "DONEX"));
        QVERIFY(!FileContainsText(*node, "row 50 of"));
    }
};

int main(int argc, char** argv) {
    PrepareEnvironment();
    QCoreApplication app(argc, argv);
    SearchMatchTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "search_match_qtest.moc"
