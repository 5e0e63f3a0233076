// Moving files to the desktop's trash as file managers do (the freedesktop.org trash layout,
// version 1.0): the file is renamed into "files/" of a trash directory on its own file system,
// and "info/<name>.trashinfo" records where it came from and when, so that file managers can
// list and restore it. A file is never copied into a trash on another file system: when its
// file system has no usable trash, it is left where it is and an error is returned.
#pragma once
#include <QString>

namespace quarn::explorer {

// The home trash: $XDG_DATA_HOME/Trash (default ~/.local/share/Trash).
QString HomeTrash();

// Moves `path` (a file, folder or link) to the trash. Empty on success, else what went wrong.
QString MoveToTrash(const QString& path);

}  // namespace quarn::explorer
