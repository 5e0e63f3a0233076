// Viewing a file of the image: it is extracted into the work folder (overwriting an earlier copy)
// and then opened with the desktop's default application for it, or with the desktop's default
// application for plain text ("View with Text Editor"). Programs are started directly with the
// file as one argument, never through a shell; nothing is started when the extraction fails.
#pragma once
#include "engine/iso_node.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace quarn {

enum class ViewMode { DefaultApplication, TextEditor };

// The program line of the desktop's default application for plain text (from the MIME default
// and its desktop entry), with the field codes replaced by `file`. Empty when none is known.
QStringList PlainTextEditorCommand(const QString& file);

// The program and arguments of a desktop entry's Exec value with `file` in place of %f/%F/%u/%U
// (appended when there is none; other field codes are left out).
QStringList ExecLineCommand(const QString& exec, const QString& file);

// What starts the viewer; tests replace it. (mode, path of the extracted file)
extern std::function<void(ViewMode, const QString&)> ViewLaunchHook;

// Extracts the file `node` into `workFolder` and opens it. False (nothing started) when `node` is
// not a file or its extraction failed.
bool ViewImageFile(QuarnISONodeObject* node, const QString& workFolder, ViewMode mode);

}  // namespace quarn
