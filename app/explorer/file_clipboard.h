// Files on the clipboard, as file managers exchange them: text/uri-list with
// x-special/gnome-copied-files ("copy" or "cut", then the URIs: GNOME, Xfce, LXDE/LXQt, MATE,
// Cinnamon) and application/x-kde-cutselection (KDE's mark of a cut), plus the paths as plain
// text. Pasting copies the files into a folder, or moves them for a cut.
#pragma once
#include <QMimeData>
#include <QStringList>

namespace quarn::explorer {

struct FileClipboard {
    QStringList paths;
    bool cut = false;
};

// A clipboard object holding `paths` for a copy or a cut.
QMimeData* MakeFileClipboardData(const QStringList& paths, bool cut);
// The files a clipboard object offers (GNOME's list first, then text/uri-list).
FileClipboard ReadFileClipboard(const QMimeData* data);

// Copies (or moves, for a cut) `files` into `folder`. A name already there gets a free name
// ("name (2)", ...) so that nothing is overwritten; a file is never copied into itself. Returns
// one line per failure (empty on success); `made` receives the new paths.
QStringList PasteFiles(const FileClipboard& files, const QString& folder, QStringList* made = nullptr);

// Copies a file or a folder with everything in it to `target` (which must not exist).
bool CopyRecursively(const QString& source, const QString& target);

}  // namespace quarn::explorer
