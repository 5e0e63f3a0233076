// Icons and type names of files, as a file manager shows them: from Qt's MIME database by name
// (no scratch files), or by the local file for entries that come from one.
#pragma once
#include <QIcon>
#include <QString>

#include <cstdint>

namespace quarn {

struct ShellInfo {
    QIcon icon;        // null when there is none
    QString typeName;  // "PNG image", "Plain text document", ...
};

// The icon and type name of a file named `name` (by its name only).
ShellInfo ShellIconByName(const QString& name);
// The icon and type name of the existing local file `path` (its name, and its content where the
// name says nothing).
ShellInfo ShellIconByPath(const QString& path);

QIcon ClosedFolderIcon();
QIcon OpenFolderIcon();
QIcon DriveIcon();

// "1,234,567": the decimal digits with a comma before every group of three (no locale).
QString FormatThousands(uint64_t value);

}  // namespace quarn
