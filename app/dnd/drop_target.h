// A drop target: four handler slots over a widget (usually a view's viewport) for a drag that
// enters, moves over, leaves or is dropped on it. A missing enter handler refuses every drag; a
// missing over handler answers copy; a missing drop handler does nothing.
//
// Positions are in the widget's coordinates. An over or drop handler answers the effect it
// chose, Qt::IgnoreAction for a refusal (the pointer then shows that no drop is possible).
#pragma once
#include <QObject>
#include <QPoint>
#include <Qt>

#include <functional>

class QMimeData;
class QWidget;

namespace quarn::dnd {

struct DropEvent {
    QPoint position;
    const QMimeData* data = nullptr;
    Qt::KeyboardModifiers modifiers;
    Qt::DropActions offered;  // what the source allows
};

class DropTarget : public QObject {
    Q_OBJECT
public:
    // Installs itself on `widget` (which then accepts drops); the target belongs to the widget.
    explicit DropTarget(QWidget* widget);

    std::function<bool(const DropEvent&)> enter;
    std::function<Qt::DropAction(const DropEvent&)> over;
    std::function<void()> leave;
    std::function<Qt::DropAction(const DropEvent&)> drop;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool accepted_ = false;  // the current drag was accepted on entering
};

}  // namespace quarn::dnd
