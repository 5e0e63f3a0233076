// The explorer pane's place in the main window: shown and hidden by View > File Explorer, its
// "Add files" button, ".iso" files opened from it, and drops of the image's entries onto it.
#include "app/main_window.h"
#include "app/dnd/dnd_formats.h"
#include "app/dnd/drag_source.h"
#include "app/explorer/explorer_pane.h"
#include "app/floppy_page.h"

#include <QAction>
#include <QDir>
#include <QTreeView>
#include <QVBoxLayout>

namespace quarn {

void TISOMakerForm::BuildExplorerPane() {
    auto* layout = new QVBoxLayout(WEViewerGroup);
    layout->setContentsMargins(0, 0, 0, 0);
    explorerPane_ = new TExplorerPane(WEViewerGroup);
    layout->addWidget(explorerPane_);
    explorerPane_->addToImage = [this](const QStringList& paths) { AddPathsToCurrent(paths); };
    explorerPane_->openImage = [this](const QString& path) { OpenImageFromPane(path); };
    explorerPane_->dragRunning = [this] {
        return currentDrag_ != nullptr || (DIPageGroup != nullptr && DIPageGroup->CurrentDiskDrag() != nullptr);
    };
    explorerPane_->ownDrop = [this](const QString& folder, const dnd::DropEvent& e) { return DropOnExplorer(folder, e); };
    // At start-up the file system's root is open in the tree, and the home folder shown.
    explorerPane_->ExploreShellTree->expand(explorerPane_->ExploreShellTree->model()->index(0, 0));
    connect(Explorer1, &QAction::toggled, this, &TISOMakerForm::SetExplorerVisible);
}

void TISOMakerForm::OpenImageFromPane(const QString& path) {
    if (QuerySaveImage() == QMessageBox::Cancel) return;
    // A file that cannot be opened is reported and the current image stays.
    if (OpenImageFile(path)) AddReopenEntry(path);
}

Qt::DropAction TISOMakerForm::DropOnExplorer(const QString& folder, const dnd::DropEvent& e) {
    // Entries of the floppy image page: extracted from the disk image.
    if (currentDrag_ == nullptr && DIPageGroup != nullptr && DIPageGroup->CurrentDiskDrag() != nullptr)
        return DIPageGroup->DropOnExplorer(folder, e);
    if (currentDrag_ == nullptr || !dnd::IsOwnDrag(e.data) || folder.isEmpty()) return Qt::IgnoreAction;
    const DragSourceInfo drag = currentDragInfo_;
    QPointer<TISOMakerForm> self(this);
    dnd::RunAfterDrag([self, folder, drag] {
        if (self != nullptr) self->ExtractDraggedEntries(folder, drag);
    });
    return Qt::CopyAction;
}

}  // namespace quarn
