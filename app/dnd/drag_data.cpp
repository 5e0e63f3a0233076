#include "app/dnd/drag_data.h"
#include "app/dnd/dnd_formats.h"
#include "platform/fs.h"

#include <QDir>
#include <QFile>
#include <QUrl>

namespace quarn::dnd {

DragData::DragData(Renderer render, Keeper keeper, QObject* parent)
    : render_(std::move(render)), keeper_(std::move(keeper)) {
    setParent(parent);
}

DragData::~DragData() {
    if (rendered_ && !keep_ && !folder_.isEmpty()) RemoveFolderTree(QFile::encodeName(folder_).toStdString());
}

QStringList DragData::formats() const { return {kUriListMime, kFilesMime, kInternalMime}; }

bool DragData::hasFormat(const QString& mimeType) const { return formats().contains(mimeType); }

bool DragData::EnsureRendered() const {
    if (rendered_) return true;
    // Before the drop (a target looking at the data while the pointer moves), during an
    // extraction already running, or without anything to extract: no files.
    if (!dropped_ || rendering_ || !render_) return false;
    const std::string made = CreateWorkFolder();
    // On failure the operation names the temporary directory itself: never ours to fill or remove.
    if (made == TempDirectory() || !IsDirectory(made)) return false;
    folder_ = QFile::decodeName(QByteArray::fromStdString(made));
    rendering_ = true;
    ++renderCount_;
    names_ = render_(folder_);
    rendering_ = false;
    rendered_ = true;
    return true;
}

QStringList DragData::RenderedPaths() const {
    QStringList paths;
    for (const QString& name : names_) paths << QDir(folder_).filePath(name);
    return paths;
}

QVariant DragData::retrieveData(const QString& mimeType, QMetaType type) const {
    if (mimeType == kInternalMime) return InternalIdentity();
    // Nothing extracted (the entries went away meanwhile): nothing is handed out, and the empty
    // folder goes with the data object.
    if (mimeType == kUriListMime) {
        if (!EnsureRendered() || names_.isEmpty()) return {};
        keep_ = true;
        if (!handedToKeeper_ && keeper_) keeper_(folder_);
        handedToKeeper_ = true;
        const QByteArray bytes = EncodeUriList(RenderedPaths());
        // QMimeData::urls() asks for a list; a byte request gets the text.
        if (type.id() == QMetaType::QVariantList || type.id() == QMetaType::QUrl) {
            QVariantList urls;
            for (const QString& p : RenderedPaths()) urls << QUrl::fromLocalFile(p);
            return urls;
        }
        return bytes;
    }
    if (mimeType == kFilesMime) {
        if (!EnsureRendered() || names_.isEmpty()) return {};
        keep_ = true;  // the receiver removes it
        return EncodeUriList(QStringList{folder_} + RenderedPaths());
    }
    return QMimeData::retrieveData(mimeType, type);
}

}  // namespace quarn::dnd
