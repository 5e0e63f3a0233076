// The drop source: runs the system's drag loop for a data object of this program and tells the
// data object when the drop has happened (the pointer button went up over a target; Escape
// cancels and leaves it unset), so that files are rendered only for a real drop.
//
// Work a drop target of this program does for a drag of this program runs after the drag loop
// has ended (RunAfterDrag): during the loop the pointer belongs to the drag, so a question box
// shown there could not be answered.
#pragma once
#include <QPointer>
#include <Qt>

#include <functional>

class QDrag;
class QMimeData;
class QWidget;

namespace quarn::dnd {

class DragData;

// Runs the drag of `data` (QDrag takes it over) from `source`; returns the effect the target
// chose. A DragData is told when the drop happens; any other data is a plain drag.
Qt::DropAction RunDrag(QWidget* source, QMimeData* data, Qt::DropActions allowed, Qt::DropAction defaultAction);

// True while RunDrag's loop runs.
bool DragLoopRunning();

// Runs `work` once the drag loop of this program has ended, or now when none runs.
void RunAfterDrag(std::function<void()> work);

// Tests replace the system's drag loop: the hook plays the part of the pointer and the targets
// (for example calls a view's drop handling) and returns the effect.
extern std::function<Qt::DropAction(QDrag&, QMimeData&)> DragExecHook;

}  // namespace quarn::dnd
