/*
 * Extracts one file of the image into a work folder and then opens the extracted copy. Once
 * extraction succeeds, the test hook, when set, takes every launch. Otherwise the text-editor mode
 * tries the plain-text default application, and the desktop URL handler is the fallback for both
 * modes. The editor command comes from `xdg-mime`'s text/plain default: its desktop entry is
 * located, the entry's Exec value is split into arguments, and the file is put in place of the
 * field codes. When any of those steps gives nothing, the URL handler is used instead.
 */
#include "app/file_view.h"

#include "platform/fs.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>

namespace quarn {

// While this is set, ViewImageFile calls it after a successful extraction and reports true without
// starting any program itself.
std::function<void(ViewMode, const QString&)> ViewLaunchHook;

namespace {

// Splits a desktop entry's Exec value into arguments (double quotes and backslash escapes).
QStringList SplitExec(const QString& exec) {
    QStringList args;
    QString cur;
    bool quoted = false, have = false;
    for (int i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        // Backslash escapes count only inside quotes. Outside them a backslash stays an ordinary
        // character, and so does a backslash that ends the string.
        if (quoted && c == u'\\' && i + 1 < exec.size()) {
            cur += exec[++i];
        } else if (c == u'"') {
            quoted = !quoted;
            // `have` records that quotes were seen, so an empty quoted argument still counts: `a
            // "" b` gives three arguments, `a`, an empty one and `b`.
            have = true;
        } else if (!quoted && c.isSpace()) {
            // Runs of spaces add no empty arguments, because both `have` and `cur` are empty
            // between them.
            if (have || !cur.isEmpty()) args << cur;
            cur.clear();
            have = false;
        } else {
            cur += c;
        }
    }
    if (have || !cur.isEmpty()) args << cur;
    return args;
}

QString DefaultTextDesktopEntry() {
    QProcess query;
    query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("text/plain")});
    // Waits at most five seconds. A timeout or a non-zero exit gives an empty path, and
    // PlainTextEditorCommand then returns no command.
    if (!query.waitForFinished(5000) || query.exitCode() != 0) return {};
    // Only the first id of a semicolon list is used: "a.desktop;b.desktop" gives "a.desktop".
    const QString id = QString::fromUtf8(query.readAllStandardOutput()).trimmed().section(u';', 0, 0);
    if (id.isEmpty()) return {};
    return QStandardPaths::locate(QStandardPaths::ApplicationsLocation, id);
}

}  // namespace

QStringList PlainTextEditorCommand(const QString& file) {
    const QString entry = DefaultTextDesktopEntry();
    if (entry.isEmpty()) return {};
    QSettings desktop(entry, QSettings::IniFormat);
    desktop.beginGroup(QStringLiteral("Desktop Entry"));
    return ExecLineCommand(desktop.value(QStringLiteral("Exec")).toString(), file);
}

QStringList ExecLineCommand(const QString& exec, const QString& file) {
    QStringList out;
    bool placed = false;
    for (const QString& arg : SplitExec(exec)) {
        // Each of these four codes is replaced by the file, so an Exec value holding two of them
        // gets the file twice.
        if (arg == QLatin1String("%f") || arg == QLatin1String("%F") || arg == QLatin1String("%u") ||
            arg == QLatin1String("%U")) {
            out << file;
            placed = true;
        } else if (arg.size() == 2 && arg[0] == u'%') {
            continue;  // other field codes (%i, %c, %k) are left out
        } else {
            out << arg;
        }
    }
    // An empty Exec value, or one made only of dropped codes, gives no command, so the file is not
    // appended to nothing.
    if (out.isEmpty()) return {};
    if (!placed) out << file;
    return out;
}

bool ViewImageFile(QuarnISONodeObject* node, const QString& workFolder, ViewMode mode) {
    if (node == nullptr || node->IsFolder()) return false;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The work folder is converted to the local file-name encoding and created with owner-only
    // permissions before the extraction.
    const std::string folder = QFile::encodeName(workFolder).toStdString();
    MakeDirectory(folder, 0700);
    const Status s = node->Extract(folder, true, nullptr, nullptr);
    // The wait cursor covers only the extraction and is restored before the status is checked, so
    // a failure leaves no wait cursor behind.
    QApplication::restoreOverrideCursor();
    if (s != kOk) return false;
    // The opened path uses SafeExtractName of the node's name, not the raw name.
    const QString path = workFolder + u'/' + QString::fromStdString(SafeExtractName(node->name));
    if (ViewLaunchHook) {
        ViewLaunchHook(mode, path);
        return true;
    }
    if (mode == ViewMode::TextEditor) {
        const QStringList command = PlainTextEditorCommand(path);
        // The program and its arguments are passed separately, so no shell runs. If the program
        // cannot be started, the URL handler is tried next.
        if (!command.isEmpty() && QProcess::startDetached(command.front(), command.mid(1))) return true;
    }
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

}  // namespace quarn
