/*
 * Turns a widget's drag events into calls of the four handler slots, through an event filter that
 * consumes every drag event. accepted_ carries the answer of `enter` across the moves and the drop
 * of one drag and is reset on leave and on drop. Each effect a handler answers is narrowed by
 * Allowed to what the source offers before it goes back to the system.
 */
#include "app/dnd/drop_target.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QWidget>

namespace quarn::dnd {

// The target is a child of the widget and is deleted with it. Its filter sees the widget's events
// before the widget does.
DropTarget::DropTarget(QWidget* widget) : QObject(widget) {
    widget->setAcceptDrops(true);
    widget->installEventFilter(this);
}

namespace {

DropEvent From(const QDropEvent* e) {
    return {e->position().toPoint(), e->mimeData(), e->modifiers(), e->possibleActions()};
}

// The effect answered to the system: one the source allows (a move it refuses becomes a copy).
Qt::DropAction Allowed(Qt::DropAction wanted, Qt::DropActions offered) {
    // Examples: Move wanted with Copy|Move offered gives Move; Move wanted with only Copy offered
    // gives Copy; Copy wanted with only Move offered gives Ignore.
    if (wanted == Qt::IgnoreAction || (offered & wanted)) return wanted;
    if (wanted == Qt::MoveAction && (offered & Qt::CopyAction)) return Qt::CopyAction;
    return Qt::IgnoreAction;
}

void Answer(QDropEvent* e, Qt::DropAction action) {
    if (action == Qt::IgnoreAction) {
        e->ignore();
        return;
    }
    e->setDropAction(action);
    e->accept();
}

}  // namespace

bool DropTarget::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::DragEnter: {
        auto* e = static_cast<QDragEnterEvent*>(event);
        // A missing enter handler leaves accepted_ false, so every later move and the drop of this
        // drag are ignored.
        accepted_ = enter && enter(From(e));
        if (!accepted_) {
            e->ignore();
            return true;
        }
        // The first position is judged at once, as every following move is.
        const Qt::DropAction action = over ? Allowed(over(From(e)), e->possibleActions()) : Qt::CopyAction;
        e->setDropAction(action == Qt::IgnoreAction ? Qt::CopyAction : action);
        e->accept();  // entering is accepted; a refused position shows on the moves
        return true;
    }
    case QEvent::DragMove: {
        auto* e = static_cast<QDragMoveEvent*>(event);
        if (!accepted_) {
            e->ignore();
            return true;
        }
        // Without an over handler, a move answers copy when the source offers it and ignore when
        // it does not.
        Answer(e, over ? Allowed(over(From(e)), e->possibleActions()) : Allowed(Qt::CopyAction, e->possibleActions()));
        return true;
    }
    case QEvent::DragLeave:
        if (leave) leave();
        accepted_ = false;
        return true;
    case QEvent::Drop: {
        auto* e = static_cast<QDropEvent*>(event);
        // Cleared before the handler runs, so the next drag has to enter again to be accepted.
        const bool wasAccepted = accepted_;
        accepted_ = false;
        if (!wasAccepted || !drop) {
            // A drop that was never accepted, or that has no handler, ends like a leave, so
            // whatever `over` showed can be undone.
            if (leave) leave();
            e->ignore();
            return true;
        }
        Answer(e, Allowed(drop(From(e)), e->possibleActions()));
        return true;
    }
    default:
        // Every other event goes to QObject's default and on to the widget.
        return QObject::eventFilter(watched, event);
    }
}

}  // namespace quarn::dnd
