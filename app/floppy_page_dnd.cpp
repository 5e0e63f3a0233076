// Drag and drop of the floppy image page: entries dragged out of the list or the tree (to file
// managers, to another copy of the program, to the explorer pane), moved between the image's
// folders, and files dropped in from outside. The formats, the data object with its delayed
// rendering and the drag loop are those of the image browser (app/dnd/).
//
// A drag inside the image always moves: a FAT volume has no copy of an entry.
#include "app/floppy_page.h"

#include "app/dnd/dnd_formats.h"
#include "app/dnd/drag_source.h"
#include "app/dnd/drop_target.h"
#include "app/item_view.h"
#include "app/main_window.h"
#include "app/models/fat_list_model.h"
#include "app/models/fat_tree_model.h"
#include "app/overwrite_query.h"
#include "app/ui_text.h"
#include "diskimage/fat_local.h"
#include "diskimage/fat_names.h"
#include "platform/fs.h"

#include <QApplication>
#include <QFile>
#include <QMimeData>

#include <algorithm>

namespace quarn {

namespace {

std::vector<std::string> ImagePath(const QuarnDIObject* node) {
    std::vector<std::string> path;
    for (const QuarnDIObject* at = node; at != nullptr && at->parent != nullptr; at = at->parent)
        path.push_back(at->name);
    std::reverse(path.begin(), path.end());
    return path;
}

bool Contains(const std::vector<QuarnDIObject*>& list, const QuarnDIObject* node) {
    return std::find(list.begin(), list.end(), node) != list.end();
}

// Whether `node` is one of `folder`'s children (by address: `node` may be gone).
bool HoldsChild(const QuarnFATTreeObject* folder, const QuarnDIObject* node) {
    for (const auto& child : folder->children)
        if (child.get() == node) return true;
    return false;
}

bool IsWithin(const QuarnDIObject* node, const QuarnDIObject* folder) {
    for (const QuarnDIObject* at = node; at != nullptr; at = at->parent)
        if (at == folder) return true;
    return false;
}

// The wait cursor, with the normal pointer back while a question or a message is shown.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    template <class F>
    auto Pause(F f) {
        QApplication::restoreOverrideCursor();
        auto result = f();
        QApplication::setOverrideCursor(Qt::WaitCursor);
        return result;
    }
};

}  // namespace

void TDiskImagePage::SetUpDragAndDrop() {
    for (ISOItemView* view : {DIListView, DITreeView}) {
        view->setDragEnabled(true);  // a press on a selected row keeps the selection for a drag
        view->setDragDropMode(QAbstractItemView::NoDragDrop);
        view->setAutoScroll(true);
    }
    DIListView->startDragHandler = [this](const QModelIndex&, const QPoint&) { StartDiskDrag(true); };
    DITreeView->startDragHandler = [this](const QModelIndex& pressed, const QPoint& at) {
        // Only the selected folder, from where it was pressed, and never the root.
        const QModelIndex current = DITreeView->currentIndex();
        if (!pressed.isValid() || pressed != current || DITreeView->indexAt(at) != current) return;
        StartDiskDrag(false);
    };
    auto accept = [](const dnd::DropEvent& e) { return e.data != nullptr && e.data->hasFormat(dnd::kUriListMime); };
    auto* list = new dnd::DropTarget(DIListView->viewport());
    list->setObjectName(QStringLiteral("DIListViewDropTarget"));
    list->enter = accept;
    list->over = [this](const dnd::DropEvent& e) { return DIListViewDragOver(e); };
    list->leave = [this] { DIViewsDragLeave(); };
    list->drop = [this](const dnd::DropEvent& e) { return DIListViewDrop(e); };
    auto* tree = new dnd::DropTarget(DITreeView->viewport());
    tree->setObjectName(QStringLiteral("DITreeViewDropTarget"));
    tree->enter = accept;
    tree->over = [this](const dnd::DropEvent& e) { return DITreeViewDragOver(e); };
    tree->leave = [this] { DIViewsDragLeave(); };
    tree->drop = [this](const dnd::DropEvent& e) { return DITreeViewDrop(e); };
}

// ---- drag out ----------------------------------------------------------------------------------

bool TDiskImagePage::StartDiskDrag(bool fromList) {
    if (currentDrag_ != nullptr || dnd::DragLoopRunning() || control_ == nullptr || currentFolder_ == nullptr || saving_)
        return false;
    DiskDragInfo info;
    info.fromList = fromList;
    info.imageSerial = imageSerial_;
    if (fromList) {
        info.entries = SelectedListNodes();
        info.sourceFolder = currentFolder_;
    } else {
        QuarnFATTreeObject* folder = SelectedTreeFolder();
        if (folder == nullptr || folder->IsRoot()) return false;
        info.entries.push_back(folder);
        info.sourceFolder = folder->parent;
    }
    if (info.entries.empty()) return false;
    for (const QuarnDIObject* node : info.entries) info.paths.push_back(ImagePath(node));

    QPointer<TDiskImagePage> self(this);
    QPointer<TISOMakerForm> window(window_);
    auto* data = new dnd::DragData(
        [self, info](const QString& folder) {
            return self != nullptr ? self->ExtractDraggedEntries(folder, info) : QStringList();
        },
        [window](const QString& folder) {
            if (window != nullptr) window->AddDragTempDirectory(folder);
        });
    currentDrag_ = data;
    currentDragInfo_ = info;
    QWidget* source = fromList ? static_cast<QWidget*>(DIListView) : static_cast<QWidget*>(DITreeView);
    dnd::RunDrag(source, data, Qt::MoveAction | Qt::CopyAction, Qt::CopyAction);
    if (self == nullptr) return true;
    currentDrag_ = nullptr;
    currentDragInfo_ = DiskDragInfo();
    return true;
}

std::vector<QuarnDIObject*> TDiskImagePage::ResolveDragEntries(const DiskDragInfo& drag) const {
    std::vector<QuarnDIObject*> found;
    if (control_ == nullptr || control_->Root() == nullptr || drag.imageSerial != imageSerial_ || saving_) return found;
    for (size_t i = 0; i < drag.entries.size() && i < drag.paths.size(); ++i) {
        QuarnDIObject* at = control_->Root();
        for (const std::string& name : drag.paths[i]) {
            if (at == nullptr || !at->IsFolder()) {
                at = nullptr;
                break;
            }
            at = at->FindChild(name);
        }
        if (at != nullptr && at == drag.entries[i]) found.push_back(at);
    }
    return found;
}

QStringList TDiskImagePage::ExtractDraggedEntries(const QString& folder, const DiskDragInfo& drag) {
    const std::vector<QuarnDIObject*> entries = ResolveDragEntries(drag);
    QStringList names;
    for (const QuarnDIObject* node : entries) names << QFile::decodeName(QByteArray::fromStdString(FatLocalName(node->name)));
    // A failure shows the progress window's error box; the names of every entry are answered.
    if (!entries.empty()) ExtractDiskEntries(window_, control_.get(), entries, folder, true);
    return names;
}

Qt::DropAction TDiskImagePage::DropOnExplorer(const QString& folder, const dnd::DropEvent& e) {
    if (currentDrag_ == nullptr || !dnd::IsOwnDrag(e.data) || folder.isEmpty()) return Qt::IgnoreAction;
    const DiskDragInfo drag = currentDragInfo_;
    QPointer<TDiskImagePage> self(this);
    dnd::RunAfterDrag([self, folder, drag] {
        if (self != nullptr) self->ExtractDraggedEntries(folder, drag);
    });
    return Qt::CopyAction;
}

// ---- where a drag may go -----------------------------------------------------------------------

bool TDiskImagePage::CanDropIntoDisk(const QuarnFATTreeObject* folder) const {
    if (currentDrag_ == nullptr) return true;  // a drag from outside goes anywhere
    const DiskDragInfo& drag = currentDragInfo_;
    if (folder == nullptr || folder == drag.sourceFolder) return false;
    for (const QuarnDIObject* at = folder; at != nullptr; at = at->parent) {
        // The ancestor that sits directly in the source folder: refused when it is dragged, so
        // that a folder never goes into itself or below itself.
        if (at->parent == drag.sourceFolder) return !Contains(drag.entries, at);
    }
    return true;
}

QuarnFATTreeObject* TDiskImagePage::ListDropFolder(const dnd::DropEvent& e, bool highlight) {
    const bool internal = currentDrag_ != nullptr;
    const QModelIndex at = DIListView->indexAt(e.position);
    QuarnDIObject* node = at.isValid() ? listModel_->Node(at.row()) : nullptr;
    QuarnFATTreeObject* target = nullptr;
    if (node == nullptr || !node->IsFolder()) {
        // A file or no item: the current folder, for drags from outside only.
        DIListView->SetDropHighlight({});
        if (!internal) target = currentFolder_;
    } else {
        auto* folder = static_cast<QuarnFATTreeObject*>(node);
        bool allowed = true;
        if (internal) allowed = currentDragInfo_.fromList ? !Contains(currentDragInfo_.entries, folder) : CanDropIntoDisk(folder);
        if (allowed) target = folder;
        DIListView->SetDropHighlight(highlight && allowed ? at.siblingAtColumn(0) : QModelIndex());
    }
    if (at.isValid()) DIListView->scrollTo(at);
    return target;
}

QuarnFATTreeObject* TDiskImagePage::TreeDropFolder(const dnd::DropEvent& e, bool mark) {
    const QModelIndex at = DITreeView->indexAt(e.position);
    QuarnFATTreeObject* folder = treeModel_->Folder(at);
    if (folder == nullptr) {
        DITreeView->SetDropHighlight({});
        return nullptr;
    }
    const bool allowed = CanDropIntoDisk(folder);
    DITreeView->SetDropHighlight(mark && allowed ? at : QModelIndex());
    // The item above is brought into view when the item is the top one, so the tree can scroll up.
    const QModelIndex above = DITreeView->indexAbove(at);
    if (above.isValid() && DITreeView->indexAt(QPoint(1, 1)) == at.siblingAtColumn(0))
        DITreeView->scrollTo(above);
    else
        DITreeView->scrollTo(at);
    return allowed ? folder : nullptr;
}

void TDiskImagePage::DIViewsDragLeave() {
    DIListView->SetDropHighlight({});
    DITreeView->SetDropHighlight({});
}

// ---- over and drop -----------------------------------------------------------------------------

// Within the page a drag moves; from outside it copies.
Qt::DropAction TDiskImagePage::DIListViewDragOver(const dnd::DropEvent& e) {
    if (control_ == nullptr || saving_ || ListDropFolder(e, true) == nullptr) return Qt::IgnoreAction;
    return currentDrag_ != nullptr ? Qt::MoveAction : Qt::CopyAction;
}

Qt::DropAction TDiskImagePage::DITreeViewDragOver(const dnd::DropEvent& e) {
    if (control_ == nullptr || saving_ || TreeDropFolder(e, true) == nullptr) return Qt::IgnoreAction;
    return currentDrag_ != nullptr ? Qt::MoveAction : Qt::CopyAction;
}

Qt::DropAction TDiskImagePage::DIListViewDrop(const dnd::DropEvent& e) {
    QuarnFATTreeObject* target = control_ != nullptr && !saving_ ? ListDropFolder(e, false) : nullptr;
    DIViewsDragLeave();
    return DropInto(target, e);
}

Qt::DropAction TDiskImagePage::DITreeViewDrop(const dnd::DropEvent& e) {
    QuarnFATTreeObject* target = control_ != nullptr && !saving_ ? TreeDropFolder(e, false) : nullptr;
    DIViewsDragLeave();
    return DropInto(target, e);
}

Qt::DropAction TDiskImagePage::DropInto(QuarnFATTreeObject* target, const dnd::DropEvent& e) {
    if (target == nullptr) return Qt::IgnoreAction;
    if (currentDrag_ == nullptr) {
        AddDroppedFiles(target, e.data);
        return Qt::CopyAction;
    }
    // The work waits for the drag loop to end: the pointer is the drag's until then. The target
    // is found again by its path then.
    const DiskDragInfo drag = currentDragInfo_;
    DiskDragInfo where;
    where.imageSerial = imageSerial_;
    where.entries = {target};
    where.paths = {ImagePath(target)};
    QPointer<TDiskImagePage> self(this);
    dnd::RunAfterDrag([self, where, drag] {
        if (self == nullptr) return;
        const std::vector<QuarnDIObject*> found = self->ResolveDragEntries(where);
        if (!found.empty()) self->MoveDiskEntries(static_cast<QuarnFATTreeObject*>(found.front()), drag);
    });
    return Qt::MoveAction;
}

// ---- moving inside the image -------------------------------------------------------------------

void TDiskImagePage::MoveDiskEntries(QuarnFATTreeObject* target, const DiskDragInfo& drag) {
    if (target == nullptr || control_ == nullptr) return;
    const std::vector<QuarnDIObject*> entries = ResolveDragEntries(drag);
    OverwriteMemory answers;
    {
        WaitCursor wait;
        for (QuarnDIObject* entry : entries) {
            if (entry->parent == target || IsWithin(target, entry)) continue;  // already there, or into itself
            if (QuarnDIObject* existing = target->FindChild(entry->name)) {
                bool cancel = false;
                const bool overwrite = wait.Pause(
                    [&] { return answers.AskOverwrite(window_, QString::fromStdString(entry->name), cancel); });
                if (cancel) break;
                // "No" leaves the entry where it is; a folder holding the entry cannot make room.
                if (!overwrite || IsWithin(entry, existing)) continue;
                RemoveEntry(existing);
            }
            QuarnFATTreeObject* movedFolder = entry->IsFolder() ? static_cast<QuarnFATTreeObject*>(entry) : nullptr;
            const bool wasShown = movedFolder != nullptr && currentFolder_ != nullptr && IsWithin(currentFolder_, movedFolder);
            if (movedFolder != nullptr) {
                // The list must not show a folder whose tree item goes.
                if (wasShown) SelectTreeFolder(movedFolder->parent);
                if (currentFolder_ != nullptr && IsWithin(currentFolder_, movedFolder)) ShowDiskFolder(movedFolder->parent);
                treeModel_->RemoveFolder(movedFolder);
            }
            QuarnFATTreeObject* oldParent = entry->parent;
            const Status s = target->MoveHere(entry);
            // The folder's tree item goes where the folder now is (back in place after a failure,
            // unless the engine could not put it back).
            if (movedFolder != nullptr && (HoldsChild(target, movedFolder) || HoldsChild(oldParent, movedFolder))) {
                treeModel_->AddFolder(movedFolder);
                if (wasShown && s == kOk) SelectTreeFolder(movedFolder);
            }
            if (s != kOk) {
                wait.Pause([&] {
                    ShowStatus(s);
                    return 0;
                });
                break;
            }
        }
        DIListView->clearSelection();
    }
    AfterListChange();
}

// ---- dropped from outside ----------------------------------------------------------------------

void TDiskImagePage::AddDroppedFiles(QuarnFATTreeObject* target, const QMimeData* data) {
    if (target == nullptr || data == nullptr) return;
    const dnd::DroppedFiles dropped = dnd::ReadDroppedFiles(data);
    // Another copy's temporary folder: this copy removes it at exit.
    if (!dropped.handedFolder.isEmpty()) window_->AddDragTempDirectory(dropped.handedFolder);
    if (dropped.Empty()) return;
    // The list is read now (the data lives only as long as the drop); a drag of this program
    // (from the explorer pane) is over before anything is asked. The target is found again by
    // its path then.
    DiskDragInfo where;
    where.imageSerial = imageSerial_;
    where.entries = {target};
    where.paths = {ImagePath(target)};
    QPointer<TDiskImagePage> self(this);
    dnd::RunAfterDrag([self, where, dropped] {
        if (self == nullptr) return;
        const std::vector<QuarnDIObject*> found = self->ResolveDragEntries(where);
        if (!found.empty())
            self->AddLocalPaths(static_cast<QuarnFATTreeObject*>(found.front()), dropped.paths, dropped.refused);
    });
}

void TDiskImagePage::AddLocalPaths(QuarnFATTreeObject* target, const QStringList& paths, const QStringList& refused) {
    QStringList failures;
    for (const QString& item : refused) failures << item + QStringLiteral(": ") + UiStatusText(kDIFileNotFound);
    OverwriteMemory answers;
    {
        WaitCursor wait;
        for (const QString& path : paths) {
            std::string local = QFile::encodeName(path).toStdString();
            while (local.size() > 1 && local.back() == '/') local.pop_back();
            const std::string name = LimitNodeName(BaseName(local));
            if (QuarnDIObject* old = target->FindChild(name)) {
                bool cancel = false;
                const bool overwrite = wait.Pause(
                    [&] { return answers.AskOverwrite(window_, QString::fromStdString(old->name), cancel); });
                if (cancel) break;
                if (!overwrite) continue;
                RemoveEntry(old);
            }
            QuarnDIObject* made = nullptr;
            const Status s = target->AddPath(local, &made);
            if (s != kOk) {
                // Refused alone: the other entries are still added.
                failures << path + QStringLiteral(": ") + UiStatusText(s);
                continue;
            }
            if (made != nullptr && made->IsFolder()) treeModel_->AddFolder(static_cast<QuarnFATTreeObject*>(made));
        }
    }
    AfterListChange();
    if (!failures.isEmpty()) ShowText(failures.join(QLatin1Char('\n')));
}

}  // namespace quarn
