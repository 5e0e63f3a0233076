/*
 * Implements the helpers behind the drag-and-drop formats: this run's identity string, encoding
 * and tolerant decoding of URI lists, the check a handed-over work folder must pass, reading a
 * drop's file lists and choosing the drop effect. IsOwnDrag compares a drag's internal format with
 * InternalIdentity, and ReadDroppedFiles combines DecodeUriList with IsHandedOverWorkFolder.
 */
#include "app/dnd/dnd_formats.h"
#include "platform/fs.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

namespace quarn::dnd {

// Built once, on the first call, and reused for the rest of the run. It is the pid, a space, then
// four random 32-bit words, each written as 8 lowercase hex digits padded with zeros. For pid 4242
// it reads "4242 " followed by 32 hex digits.
QByteArray InternalIdentity() {
    static const QByteArray identity = [] {
        quint32 words[4];
        QRandomGenerator::system()->fillRange(words);
        QByteArray id = QByteArray::number(qint64(::getpid())) + ' ';
        for (quint32 w : words) id += QByteArray::number(w, 16).rightJustified(8, '0');
        return id;
    }();
    return identity;
}

bool IsOwnDrag(const QMimeData* data) {
    return data != nullptr && data->hasFormat(kInternalMime) && data->data(kInternalMime) == InternalIdentity();
}

QByteArray EncodeUriList(const QStringList& paths) {
    QByteArray out;
    for (const QString& path : paths) {
        out += QUrl::fromLocalFile(path).toEncoded();
        out += "\r\n";
    }
    return out;
}

QStringList DecodeUriList(const QByteArray& bytes, QStringList* refused) {
    QStringList paths;
    for (QByteArray line : bytes.split('\n')) {
        line = line.trimmed();  // CR LF, or LF alone as some senders write
        // Blank lines and '#' comment lines are skipped and are not counted as refused.
        if (line.isEmpty() || line.startsWith('#')) continue;
        // In strict mode a line that is not a well-formed encoded URL comes out invalid and goes
        // to `refused`, exactly as written.
        QUrl url = QUrl::fromEncoded(line, QUrl::StrictMode);
        // file:///path and file://localhost/path are local; any other host or scheme is not.
        const bool local = url.isValid() && url.isLocalFile() &&
                           (url.host().isEmpty() || url.host() == QLatin1String("localhost"));
        if (local) url.setHost(QString());
        if (local && !url.toLocalFile().isEmpty()) {
            paths << url.toLocalFile();
        } else if (refused != nullptr) {
            *refused << QString::fromUtf8(line);
        }
    }
    return paths;
}

// The checks run in order: the path is absolute, and its last component matches the whole pattern,
// which allows uppercase hex only. lstat is used so that a symlink to a folder fails S_ISDIR, and
// the owner must equal this process's real uid. Any failure answers false.
bool IsHandedOverWorkFolder(const QString& path) {
    static const QRegularExpression name(QStringLiteral("^QuarnISO_[0-9A-F]{16}$"));
    const std::string local = QFile::encodeName(path).toStdString();
    if (!QFileInfo(path).isAbsolute() || !name.match(QString::fromStdString(BaseName(local))).hasMatch()) return false;
    struct stat st {};
    return ::lstat(local.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

DroppedFiles ReadDroppedFiles(const QMimeData* data) {
    DroppedFiles out;
    if (data == nullptr) return out;
    if (data->hasFormat(kFilesMime)) {
        // Another copy's list: its temporary folder first.
        out.paths = DecodeUriList(data->data(kFilesMime), &out.refused);
        // The first entry of the private list is always taken off `paths`, whether or not it
        // passes the check; only a folder that passes lands in handedFolder.
        if (!out.paths.isEmpty()) {
            const QString handed = out.paths.takeFirst();
            if (IsHandedOverWorkFolder(handed)) out.handedFolder = handed;
        }
    }
    // text/uri-list is read only when the private list gave neither paths nor refused entries. A
    // private list that held nothing but its folder leaves Empty() true, so the plain list is read
    // as well.
    if (out.Empty() && data->hasFormat(kUriListMime)) out.paths = DecodeUriList(data->data(kUriListMime), &out.refused);
    return out;
}

// An internal drag without modifiers moves. Holding Ctrl, or any drag from outside, copies.
Qt::DropAction ChooseEffect(bool internalDrag, Qt::KeyboardModifiers modifiers) {
    if (!internalDrag || (modifiers & Qt::ControlModifier)) return Qt::CopyAction;
    return Qt::MoveAction;
}

}  // namespace quarn::dnd
