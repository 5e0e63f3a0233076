// The tree and list views of the image browser: Qt's tree view that also tells whether one of
// its items is being renamed in place, starts drags through a handler, and shows the drop
// highlight of a drag moving over it.
#pragma once
#include <QPersistentModelIndex>
#include <QPoint>
#include <QTreeView>

#include <functional>

namespace quarn {

class ISOItemView : public QTreeView {
    Q_OBJECT
public:
    using QTreeView::QTreeView;
    bool IsEditing() const { return state() == QAbstractItemView::EditingState; }

    // Called when the pointer moves with the left button held after a press on an item (past
    // the desktop's drag distance); `pressed` is the item pressed, `at` the pointer now.
    std::function<void(const QModelIndex& pressed, const QPoint& at)> startDragHandler;

    // The item shown as the target of a drag (an invalid index removes the highlight).
    void SetDropHighlight(const QModelIndex& index);
    QModelIndex DropHighlight() const { return dropHighlight_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QPersistentModelIndex dropHighlight_;
    QPersistentModelIndex pressedIndex_;
    QPoint pressedAt_;
};

}  // namespace quarn
