// The pictures of the program's commands: the desktop's icon theme by freedesktop icon name
// (document-open, edit-delete, media-optical, ...), else our own drawing of the same name that is
// compiled into the program (resources/icons/<name>.svg), so the windows look complete on a
// system without an icon theme. Drawings with a "quarniso-" name exist only here.
#pragma once
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

namespace quarn {

// The theme's icon `name`, or our drawing of that name.
QIcon ThemedIcon(const char* name);
// Our drawing of `name` (":/icons/<name>.svg"), whatever the theme holds.
QIcon BundledIcon(const QString& name);
QString BundledIconPath(const QString& name);
// The names of every drawing compiled into the program.
QStringList BundledIconNames();

// The program's own icon (the theme's copy of the installed icon, else the compiled-in one).
QIcon ApplicationIcon();

// The boot indicator of the tree toolbar, `size` pixels square: the optical disc with the
// "default" emblem for a bootable image, the disc greyed for one that is not.
QPixmap BootIndicatorPicture(bool bootable, int size);

}  // namespace quarn
