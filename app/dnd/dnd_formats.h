// The formats files travel in when they are dragged or copied between this program, other copies
// of it and the desktop's file managers, and small helpers to read and write them. Shared by every
// view that drags or accepts drops (the image browser, the explorer pane, the floppy image page).
//
// - text/uri-list: the file-drop format every Linux file manager and toolkit speaks (RFC 2483:
//   one URI per line, lines ending in CR LF, '#' lines are comments).
// - application/x-quarniso-files: the same list, whose first entry is the sending copy's
//   temporary folder that the receiver takes over (removes at its exit).
// - application/x-quarniso-internal: the identity of the copy that started the drag, so a drop
//   can tell its own drags from those of another copy. A process id alone can repeat (two PID
//   namespaces, a sandbox, a reused id), so it is paired with a random id drawn once per run.
#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <Qt>

class QMimeData;

namespace quarn::dnd {

inline const QString kUriListMime = QStringLiteral("text/uri-list");
inline const QString kFilesMime = QStringLiteral("application/x-quarniso-files");
inline const QString kInternalMime = QStringLiteral("application/x-quarniso-internal");
// What file managers put on the clipboard next to text/uri-list: "copy" or "cut", then the URIs,
// one per line (GNOME's format, read by Nautilus, Thunar, Dolphin, PCManFM, Caja, Nemo).
inline const QString kGnomeCopiedFilesMime = QStringLiteral("x-special/gnome-copied-files");

// This run's identity: "<pid> <32 hex digits of a random id>".
QByteArray InternalIdentity();
// True when `data` carries the internal format of this very run.
bool IsOwnDrag(const QMimeData* data);

// text/uri-list bytes for local paths (absolute, percent-encoded file: URIs, CR LF after each).
QByteArray EncodeUriList(const QStringList& paths);

// The local paths of a text/uri-list text, in order. URIs that name no local file (http:,
// sftp:, a file: URI of another host) are left out and given in `refused` as they were written.
QStringList DecodeUriList(const QByteArray& bytes, QStringList* refused = nullptr);

// A work folder another copy hands over with its private list is removed by this copy at its
// exit, so it must be what that copy makes: an absolute path to a folder named QuarnISO_ and 16
// hexadecimal digits, a real folder (not a link), owned by this user.
bool IsHandedOverWorkFolder(const QString& path);

// What a drop onto a view of an image offers: the local paths in order, the entries that name no
// local file (as written), and the work folder another copy hands over with its private list
// (empty when there is none, or when what it names is not such a work folder).
struct DroppedFiles {
    QStringList paths;
    QStringList refused;
    QString handedFolder;
    bool Empty() const { return paths.isEmpty() && refused.isEmpty(); }
};
// The private list is read first, then text/uri-list.
DroppedFiles ReadDroppedFiles(const QMimeData* data);

// The effect of a drag over or onto an image view: copy for a drag from outside this program or
// with Ctrl held, move otherwise.
Qt::DropAction ChooseEffect(bool internalDrag, Qt::KeyboardModifiers modifiers);

}  // namespace quarn::dnd
