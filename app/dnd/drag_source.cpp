#include "app/dnd/drag_source.h"
#include "app/dnd/drag_data.h"

#include <QCoreApplication>
#include <QDrag>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>

#include <vector>

namespace quarn::dnd {

std::function<Qt::DropAction(QDrag&, QMimeData&)> DragExecHook;

namespace {

int g_loops = 0;
std::vector<std::function<void()>> g_after;

// Watches the pointer during the drag loop: the button going up is the drop. Installed from
// inside the loop, after the toolkit's own filter, so it sees the release first.
class ReleaseWatch : public QObject {
public:
    explicit ReleaseWatch(DragData* data) : data_(data) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease && data_ != nullptr &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            data_->SetDropped(true);
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<DragData> data_;
};

}  // namespace

bool DragLoopRunning() { return g_loops > 0; }

void RunAfterDrag(std::function<void()> work) {
    if (g_loops > 0)
        g_after.push_back(std::move(work));
    else
        work();
}

Qt::DropAction RunDrag(QWidget* source, QMimeData* mime, Qt::DropActions allowed, Qt::DropAction defaultAction) {
    DragData* data = qobject_cast<DragData*>(mime);
    QPointer<DragData> watched(data);
    if (data != nullptr) data->SetDropped(false);
    auto* drag = new QDrag(source);
    drag->setMimeData(mime);
    ReleaseWatch watch(data);
    ++g_loops;
    Qt::DropAction result = Qt::IgnoreAction;
    if (DragExecHook) {
        result = DragExecHook(*drag, *mime);
        delete drag;
    } else {
        QTimer::singleShot(0, &watch, [&watch] { qApp->installEventFilter(&watch); });
        // The platform may keep the drag (and its data) after the loop, for a target that asks
        // for the files once the drop is over; it deletes them itself then.
        result = drag->exec(allowed, defaultAction);
        qApp->removeEventFilter(&watch);
    }
    --g_loops;
    // The loop is over: a request that comes now comes after the drop.
    if (watched != nullptr && result != Qt::IgnoreAction) watched->SetDropped(true);
    if (g_loops == 0) {
        std::vector<std::function<void()>> after;
        after.swap(g_after);
        for (auto& work : after) work();
    }
    return result;
}

}  // namespace quarn::dnd
