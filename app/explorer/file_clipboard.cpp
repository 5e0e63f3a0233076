/*
 * Builds and reads the clipboard formats that file managers exchange, and carries out a paste.
 * MakeFileClipboardData writes the same paths in several formats at once. ReadFileClipboard
 * prefers GNOME's list and otherwise falls back to text/uri-list with KDE's cut mark. PasteFiles
 * then copies or moves each path into a folder under a free name, using CopyRecursively for copies
 * and for moves that a rename cannot do.
 */
#include "app/explorer/file_clipboard.h"
#include "app/dnd/dnd_formats.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace quarn::explorer {

namespace {
const QString kKdeCut = QStringLiteral("application/x-kde-cutselection");
}

QMimeData* MakeFileClipboardData(const QStringList& paths, bool cut) {
    auto* data = new QMimeData;
    const QByteArray uris = dnd::EncodeUriList(paths);
    data->setData(dnd::kUriListMime, uris);
    // GNOME's list: the verb, then one URI a line, no line end after the last.
    QByteArray gnome = cut ? "cut" : "copy";
    for (const QByteArray& line : uris.split('\n')) {
        const QByteArray uri = line.trimmed();
        if (!uri.isEmpty()) gnome += '\n' + uri;
    }
    data->setData(dnd::kGnomeCopiedFilesMime, gnome);
    data->setData(kKdeCut, cut ? "1" : "0");
    data->setText(paths.join(QLatin1Char('\n')));
    return data;
}

FileClipboard ReadFileClipboard(const QMimeData* data) {
    FileClipboard out;
    if (data == nullptr) return out;
    if (data->hasFormat(dnd::kGnomeCopiedFilesMime)) {
        const QByteArray bytes = data->data(dnd::kGnomeCopiedFilesMime);
        const int eol = int(bytes.indexOf('\n'));
        // The verb is the first line, or all of the data when it has no line end; any verb other
        // than "cut" or "copy" falls through to text/uri-list.
        const QByteArray verb = (eol < 0 ? bytes : bytes.left(eol)).trimmed();
        if (verb == "cut" || verb == "copy") {
            out.cut = verb == "cut";
            // With no line end there are no URIs, so the paths stay empty.
            out.paths = dnd::DecodeUriList(eol < 0 ? QByteArray() : bytes.mid(eol + 1));
            return out;
        }
    }
    if (data->hasFormat(dnd::kUriListMime)) {
        out.paths = dnd::DecodeUriList(data->data(dnd::kUriListMime));
        // Without KDE's mark, or with any value but "1", the list counts as a copy.
        out.cut = data->hasFormat(kKdeCut) && data->data(kKdeCut).trimmed() == "1";
    }
    return out;
}

bool CopyRecursively(const QString& source, const QString& target) {
    const QFileInfo info(source);
    // A link is recreated pointing at the same target rather than followed, so a link to a folder
    // never copies that folder's contents.
    if (info.isSymLink()) return QFile::link(info.symLinkTarget(), target);
    if (!info.isDir()) return QFile::copy(source, target);
    // mkdir fails when the target already exists, so a copy never merges into an existing folder.
    if (!QDir().mkdir(target)) return false;
    bool ok = true;
    const QDir dir(source);
    for (const QString& name : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        ok = CopyRecursively(dir.filePath(name), QDir(target).filePath(name)) && ok;
    return ok;
}

namespace {

QString FreeName(const QString& folder, const QString& name) {
    QString candidate = QDir(folder).filePath(name);
    const QFileInfo info(name);
    // "photo.tar.gz" gives stem "photo.tar" and suffix ".gz", hence "photo.tar (2).gz"; ".bashrc"
    // has an empty base name, so it becomes ".bashrc (2)".
    const QString stem = info.completeBaseName().isEmpty() ? name : info.completeBaseName();
    const QString suffix = info.completeBaseName().isEmpty() || info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    // isSymLink also catches a dangling link, which exists() reports as absent.
    for (int n = 2; QFileInfo(candidate).exists() || QFileInfo(candidate).isSymLink(); ++n)
        candidate = QDir(folder).filePath(QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(suffix));
    return candidate;
}

}  // namespace

QStringList PasteFiles(const FileClipboard& files, const QString& folder, QStringList* made) {
    QStringList failures;
    // Canonical paths resolve links and "..", so the checks below compare real locations; a
    // missing folder gives an empty path.
    const QString into = QFileInfo(folder).canonicalFilePath();
    for (const QString& source : files.paths) {
        const QFileInfo info(source);
        if (!info.exists() && !info.isSymLink()) {
            failures << source + QStringLiteral(": no longer exists");
            continue;
        }
        const QString canonical = info.canonicalFilePath();
        // Pasting folder /a into /a/b fails, since "/a/b" starts with "/a/".
        if (info.isDir() && !canonical.isEmpty() && (into == canonical || into.startsWith(canonical + QLatin1Char('/')))) {
            failures << source + QStringLiteral(": a folder cannot go into itself");
            continue;
        }
        // Such an item is skipped without a failure line and is not added to `made`.
        if (files.cut && QFileInfo(info.absolutePath()).canonicalFilePath() == into) continue;  // already here
        const QString target = FreeName(folder, info.fileName());
        bool ok = false;
        if (files.cut) {
            ok = QFile::rename(source, target);  // same file system: one rename
            // When the rename fails, the item is copied and the original deleted; a failed delete
            // is reported, but the copy still counts as made.
            if (!ok && CopyRecursively(source, target)) {
                ok = info.isDir() && !info.isSymLink() ? QDir(source).removeRecursively() : QFile::remove(source);
                if (!ok) failures << source + QStringLiteral(": copied, but the original could not be removed");
                ok = true;
            }
        } else {
            ok = CopyRecursively(source, target);
        }
        if (!ok) {
            failures << source + QStringLiteral(": could not be ") + (files.cut ? QStringLiteral("moved") : QStringLiteral("copied"));
            continue;
        }
        if (made != nullptr) *made << target;
    }
    return failures;
}

}  // namespace quarn::explorer
