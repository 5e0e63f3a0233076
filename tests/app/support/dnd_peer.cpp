// A small program of the drag-and-drop end-to-end test, standing for a file manager:
//   dnd_peer target RECORD       a window that takes file drops and writes to RECORD "enter"
//                                when a drag comes over it, and after a drop, for each URI it
//                                received, "exists PATH" or "missing URI", then "drop"
//   dnd_peer source PATH...      a window that starts a drag of PATHs as text/uri-list when the
//                                pointer moves with the button held over it
#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QWidget>

namespace {

class Peer : public QWidget {
public:
    Peer(bool target, QStringList args) : target_(target), args_(std::move(args)) {
        setWindowTitle(target ? QStringLiteral("dnd-peer-target") : QStringLiteral("dnd-peer-source"));
        setAcceptDrops(target);
        resize(300, 300);
    }

protected:
    void dragEnterEvent(QDragEnterEvent* e) override {
        if (!e->mimeData()->hasUrls()) return;
        e->acceptProposedAction();
        Record("enter\n");  // a drag reached this window (whether or not it is dropped)
    }
    void Record(const QByteArray& text) {
        QFile out(args_.value(0));
        if (out.open(QIODevice::WriteOnly | QIODevice::Append)) out.write(text);
    }
    void dragMoveEvent(QDragMoveEvent* e) override { e->acceptProposedAction(); }
    void dropEvent(QDropEvent* e) override {
        // Asked after the drop, as file managers ask: the source renders the files now.
        QByteArray record;
        for (const QUrl& url : e->mimeData()->urls()) {
            const QString path = url.toLocalFile();
            if (!path.isEmpty() && QFileInfo::exists(path))
                record += "exists " + QFile::encodeName(path) + '\n';
            else
                record += "missing " + url.toEncoded() + '\n';
        }
        e->acceptProposedAction();
        Record(record + "drop\n");
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (target_ || !(e->buttons() & Qt::LeftButton) || dragging_) return;
        dragging_ = true;
        QList<QUrl> urls;
        for (const QString& p : args_) urls << QUrl::fromLocalFile(QFileInfo(p).absoluteFilePath());
        auto* data = new QMimeData;
        data->setUrls(urls);
        auto* drag = new QDrag(this);
        drag->setMimeData(data);
        drag->exec(Qt::CopyAction);
        dragging_ = false;
    }

private:
    bool target_;
    QStringList args_;
    bool dragging_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) return 2;
    const bool target = args.takeFirst() == QLatin1String("target");
    Peer peer(target, args);
    peer.show();
    return app.exec();
}
