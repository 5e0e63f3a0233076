/*
 * Adds drag start and drop highlighting to Qt's tree view. A left press records the position and
 * item; a later move past the desktop drag distance hands both to startDragHandler once.
 * SetDropHighlight keeps the target row as a column-0 persistent index and repaints the old and
 * new rows, and drawRow paints that row as selected.
 */
#include "app/item_view.h"

#include <QApplication>
#include <QMouseEvent>

namespace quarn {

void ISOItemView::SetDropHighlight(const QModelIndex& index) {
    const QModelIndex old = dropHighlight_;
    // Stored at column 0 so that any column of a row compares equal to it.
    dropHighlight_ = index.isValid() ? index.siblingAtColumn(0) : QModelIndex();
    // Repeated drag moves over the same row cause no repaint.
    if (old == QModelIndex(dropHighlight_)) return;
    // The rect is widened by 2000 pixels on each side so the repaint covers the whole row across
    // columns, not just one cell.
    if (old.isValid()) viewport()->update(visualRect(old).adjusted(-2000, 0, 2000, 0));
    if (dropHighlight_.isValid()) viewport()->update(visualRect(dropHighlight_).adjusted(-2000, 0, 2000, 0));
}

void ISOItemView::mousePressEvent(QMouseEvent* event) {
    // Cleared on every press, so a press with another button cannot leave an earlier item behind
    // for a drag.
    pressedIndex_ = QPersistentModelIndex();
    if (event->button() == Qt::LeftButton) {
        pressedAt_ = event->position().toPoint();
        pressedIndex_ = indexAt(pressedAt_);
    }
    QTreeView::mousePressEvent(event);
}

void ISOItemView::mouseMoveEvent(QMouseEvent* event) {
    if (startDragHandler && (event->buttons() & Qt::LeftButton) && pressedIndex_.isValid() && !IsEditing() &&
        (event->position().toPoint() - pressedAt_).manhattanLength() >= QApplication::startDragDistance()) {
        const QModelIndex pressed = pressedIndex_;
        pressedIndex_ = QPersistentModelIndex();  // one drag per press
        startDragHandler(pressed, event->position().toPoint());
        return;
    }
    QTreeView::mouseMoveEvent(event);
}

void ISOItemView::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // Rows are matched through column 0, so every cell of the target row is drawn with the
    // selected state.
    if (dropHighlight_.isValid() && index.siblingAtColumn(0) == QModelIndex(dropHighlight_)) {
        QStyleOptionViewItem marked = option;
        marked.state |= QStyle::State_Selected;
        QTreeView::drawRow(painter, marked, index);
        return;
    }
    QTreeView::drawRow(painter, option, index);
}

}  // namespace quarn
