// Drag and drop of the image browser: entries dragged out of the list, the tree or a search
// window's results (to file managers, to another copy of the program, to the explorer pane),
// moved or copied between the image's folders, and files dropped in from outside.
#include "app/main_window.h"
#include "app/dnd/dnd_formats.h"
#include "app/dnd/drag_data.h"
#include "app/dnd/drag_source.h"
#include "app/dnd/drop_target.h"
#include "app/extract_form.h"
#include "app/item_view.h"
#include "app/models/iso_list_model.h"
#include "app/models/iso_tree_model.h"
#include "app/overwrite_query.h"
#include "app/search_form.h"
#include "app/ui_text.h"
#include "platform/fs.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QTimer>

#include <algorithm>


namespace quarn {

namespace {

std::vector<std::string> ImagePath(const QuarnISONodeObject* node) {
    std::vector<std::string> path;
    for (const QuarnISONodeObject* at = node; at != nullptr && at->Parent() != nullptr; at = at->Parent())
        path.push_back(at->name);
    std::reverse(path.begin(), path.end());
    return path;
}

bool Contains(const std::vector<QuarnISONodeObject*>& list, const QuarnISONodeObject* node) {
    return std::find(list.begin(), list.end(), node) != list.end();
}

bool IsWithin(const QuarnISONodeObject* node, const QuarnISONodeObject* folder) {
    for (const QuarnISONodeObject* at = node; at != nullptr; at = at->Parent())
        if (at == folder) return true;
    return false;
}

class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    // Message boxes and questions show the normal pointer.
    template <class F>
    auto Pause(F f) {
        QApplication::restoreOverrideCursor();
        auto result = f();
        QApplication::setOverrideCursor(Qt::WaitCursor);
        return result;
    }
};

}  // namespace

void TISOMakerForm::SetUpDragAndDrop() {
    for (ISOItemView* view : {ISOListView, ISOTreeView}) {
        view->setDragEnabled(true);  // a press on a selected row keeps the selection for a drag
        view->setDragDropMode(QAbstractItemView::NoDragDrop);
        view->setAutoScroll(true);
    }
    ISOListView->startDragHandler = [this](const QModelIndex&, const QPoint&) { StartImageDrag(true); };
    ISOTreeView->startDragHandler = [this](const QModelIndex& pressed, const QPoint& at) {
        // Only the selected folder, from where it was pressed, and never the root.
        const QModelIndex current = ISOTreeView->currentIndex();
        if (!pressed.isValid() || pressed != current || ISOTreeView->indexAt(at) != current) return;
        StartImageDrag(false);
    };
    auto accept = [](const dnd::DropEvent& e) { return e.data != nullptr && e.data->hasFormat(dnd::kUriListMime); };
    auto* list = new dnd::DropTarget(ISOListView->viewport());
    list->setObjectName(QStringLiteral("ISOListViewDropTarget"));
    list->enter = accept;
    list->over = [this](const dnd::DropEvent& e) { return ISOListViewDragOver(e); };
    list->leave = [this] { ISOViewsDragLeave(); };
    list->drop = [this](const dnd::DropEvent& e) { return ISOListViewDrop(e); };
    auto* tree = new dnd::DropTarget(ISOTreeView->viewport());
    tree->setObjectName(QStringLiteral("ISOTreeViewDropTarget"));
    tree->enter = accept;
    tree->over = [this](const dnd::DropEvent& e) { return ISOTreeViewDragOver(e); };
    tree->leave = [this] { ISOViewsDragLeave(); };
    tree->drop = [this](const dnd::DropEvent& e) { return ISOTreeViewDrop(e); };
}

bool TISOMakerForm::StartImageDrag(bool fromList) {
    if (currentDrag_ != nullptr || dnd::DragLoopRunning() || currentDir_ == nullptr || image_ == nullptr) return false;
    DragSourceInfo info;
    info.fromList = fromList;
    info.imageSerial = imageSerial_;
    if (fromList) {
        info.entries = SelectedListNodes();
        info.sourceDirectory = currentDir_;
    } else {
        QuarnISONodeTree* folder = treeModel_->Folder(ISOTreeView->currentIndex());
        if (folder == nullptr || folder->Parent() == nullptr) return false;
        info.entries.push_back(folder);
        info.sourceDirectory = folder->Parent();
    }
    if (info.entries.empty()) return false;
    for (const QuarnISONodeObject* node : info.entries) info.paths.push_back(ImagePath(node));

    QPointer<TISOMakerForm> self(this);
    auto* data = new dnd::DragData(
        [self, info](const QString& folder) {
            return self != nullptr ? self->ExtractDraggedEntries(folder, info) : QStringList();
        },
        [self](const QString& folder) {
            if (self != nullptr) self->AddDragTempDirectory(folder);
        });
    currentDrag_ = data;
    currentDragInfo_ = info;
    QWidget* source = fromList ? static_cast<QWidget*>(ISOListView) : static_cast<QWidget*>(ISOTreeView);
    dnd::RunDrag(source, data, Qt::MoveAction | Qt::CopyAction, Qt::CopyAction);
    if (self == nullptr) return true;
    currentDrag_ = nullptr;
    currentDragInfo_ = DragSourceInfo();
    return true;
}

bool TISOMakerForm::StartSearchDrag(TISOMakerSearch* window) {
    if (window == nullptr || currentDrag_ != nullptr || dnd::DragLoopRunning() || image_ == nullptr) return false;
    DragSourceInfo info;
    info.fromList = true;
    info.fromSearch = true;
    info.imageSerial = imageSerial_;
    // Results may lie one inside another: an entry inside a dragged folder goes with the folder.
    const std::vector<QuarnISONodeObject*> selected = window->SelectedNodes();
    for (QuarnISONodeObject* node : selected) {
        bool inside = false;
        for (const QuarnISONodeObject* other : selected)
            if (other != node && other->IsFolder() && IsWithin(node, other)) inside = true;
        if (!inside && node->Parent() != nullptr) info.entries.push_back(node);
    }
    if (info.entries.empty()) return false;
    for (const QuarnISONodeObject* node : info.entries) info.paths.push_back(ImagePath(node));

    QPointer<TISOMakerForm> self(this);
    auto* data = new dnd::DragData(
        [self, info](const QString& folder) {
            return self != nullptr ? self->ExtractDraggedEntries(folder, info) : QStringList();
        },
        [self](const QString& folder) {
            if (self != nullptr) self->AddDragTempDirectory(folder);
        });
    currentDrag_ = data;
    currentDragInfo_ = info;
    dnd::RunDrag(window->ISOSearchListView, data, Qt::MoveAction | Qt::CopyAction, Qt::CopyAction);
    if (self == nullptr) return true;
    currentDrag_ = nullptr;
    currentDragInfo_ = DragSourceInfo();
    return true;
}

std::vector<QuarnISONodeObject*> TISOMakerForm::ResolveDragEntries(const DragSourceInfo& drag) const {
    std::vector<QuarnISONodeObject*> found;
    if (image_ == nullptr || image_->root == nullptr || drag.imageSerial != imageSerial_) return found;
    for (size_t i = 0; i < drag.entries.size() && i < drag.paths.size(); ++i) {
        QuarnISONodeObject* at = image_->root.get();
        for (const std::string& name : drag.paths[i]) {
            if (at == nullptr || !at->IsFolder()) {
                at = nullptr;
                break;
            }
            at = static_cast<QuarnISONodeTree*>(at)->FindChild(name);
        }
        if (at != nullptr && at == drag.entries[i]) found.push_back(at);
    }
    return found;
}

QStringList TISOMakerForm::ExtractDraggedEntries(const QString& folder, const DragSourceInfo& drag) {
    const std::vector<QuarnISONodeObject*> entries = ResolveDragEntries(drag);
    QStringList names;
    for (const QuarnISONodeObject* node : entries) names << QString::fromStdString(SafeExtractName(node->name));
    // A failure shows the progress window's error box; the names of every entry are answered.
    if (!entries.empty()) ExtractEntries(this, entries, folder, true);
    return names;
}

void TISOMakerForm::AddDragTempDirectory(const QString& folder) {
    if (!folder.isEmpty() && !dragTempDirectories_.contains(folder)) dragTempDirectories_ << folder;
}

void TISOMakerForm::RemoveDragTempDirectories() {
    const std::string tmp = TempDirectory();
    for (const QString& folder : std::as_const(dragTempDirectories_)) {
        const std::string local = QFile::encodeName(folder).toStdString();
        if (!local.empty() && local != tmp && local != "/") RemoveFolderTree(local);
    }
    dragTempDirectories_.clear();
}

bool TISOMakerForm::CanDropInto(const QuarnISONodeTree* directory) const {
    if (currentDrag_ == nullptr) return true;  // a drag from outside goes anywhere
    const DragSourceInfo& drag = currentDragInfo_;
    // Search results go into any folder (never into themselves: the copy skips those).
    if (drag.fromSearch) return directory != nullptr;
    if (directory == nullptr || directory == drag.sourceDirectory) return false;
    for (const QuarnISONodeObject* at = directory; at != nullptr; at = at->Parent()) {
        // The ancestor that sits directly in the source folder: refused when it is dragged,
        // so that a folder never goes into itself or below itself.
        if (at->Parent() == drag.sourceDirectory) return !Contains(drag.entries, at);
    }
    return true;
}

QuarnISONodeTree* TISOMakerForm::ListDropDirectory(const dnd::DropEvent& e, bool highlight) {
    // A drag of search results goes where a drag from outside goes.
    const bool internal = currentDrag_ != nullptr && !currentDragInfo_.fromSearch;
    const QModelIndex at = ISOListView->indexAt(e.position);
    QuarnISONodeObject* node = at.isValid() ? listModel_->Node(at.row()) : nullptr;
    QuarnISONodeTree* target = nullptr;
    if (node == nullptr || !node->IsFolder()) {
        // A file or no item: the current folder, for drags from outside only.
        ISOListView->SetDropHighlight({});
        if (!internal) target = currentDir_;
    } else {
        auto* folder = static_cast<QuarnISONodeTree*>(node);
        bool allowed = true;
        if (internal) allowed = currentDragInfo_.fromList ? !Contains(currentDragInfo_.entries, folder) : CanDropInto(folder);
        if (allowed) target = folder;
        ISOListView->SetDropHighlight(highlight && allowed ? at : QModelIndex());
    }
    if (at.isValid()) ISOListView->scrollTo(at);
    return target;
}

QuarnISONodeTree* TISOMakerForm::TreeDropDirectory(const dnd::DropEvent& e, bool mark) {
    const QModelIndex at = ISOTreeView->indexAt(e.position);
    QuarnISONodeTree* folder = treeModel_->Folder(at);
    if (folder == nullptr) {
        ISOTreeView->SetDropHighlight({});
        return nullptr;
    }
    const bool allowed = currentDrag_ == nullptr || CanDropInto(folder);
    ISOTreeView->SetDropHighlight(mark && allowed ? at : QModelIndex());
    // The node above is brought into view when the node is the top one, so the tree can scroll up.
    const QModelIndex above = ISOTreeView->indexAbove(at);
    if (above.isValid() && ISOTreeView->indexAt(QPoint(1, 1)) == at.siblingAtColumn(0))
        ISOTreeView->scrollTo(above);
    else
        ISOTreeView->scrollTo(at);
    return allowed ? folder : nullptr;
}

void TISOMakerForm::ISOViewsDragLeave() {
    ISOListView->SetDropHighlight({});
    ISOTreeView->SetDropHighlight({});
}

Qt::DropAction TISOMakerForm::ISOListViewDragOver(const dnd::DropEvent& e) {
    if (ListDropDirectory(e, true) == nullptr) return Qt::IgnoreAction;
    return dnd::ChooseEffect(currentDrag_ != nullptr, e.modifiers);
}

Qt::DropAction TISOMakerForm::ISOTreeViewDragOver(const dnd::DropEvent& e) {
    if (TreeDropDirectory(e, true) == nullptr) return Qt::IgnoreAction;
    return dnd::ChooseEffect(currentDrag_ != nullptr, e.modifiers);
}

Qt::DropAction TISOMakerForm::ISOListViewDrop(const dnd::DropEvent& e) {
    QuarnISONodeTree* target = ListDropDirectory(e, false);
    ISOViewsDragLeave();
    if (target == nullptr) return Qt::IgnoreAction;
    const Qt::DropAction effect = dnd::ChooseEffect(currentDrag_ != nullptr, e.modifiers);
    if (currentDrag_ != nullptr) {
        // The work waits for the drag loop to end: the pointer is the drag's until then.
        const DragSourceInfo drag = currentDragInfo_;
        QPointer<TISOMakerForm> self(this);
        dnd::RunAfterDrag([self, target, effect, drag] {
            if (self != nullptr) self->CopyEntriesInImage(target, effect == Qt::MoveAction, drag);
        });
    } else {
        AddDroppedFiles(target, e.data);
    }
    return effect;
}

Qt::DropAction TISOMakerForm::ISOTreeViewDrop(const dnd::DropEvent& e) {
    QuarnISONodeTree* target = TreeDropDirectory(e, false);
    ISOViewsDragLeave();
    if (target == nullptr) return Qt::IgnoreAction;
    const Qt::DropAction effect = dnd::ChooseEffect(currentDrag_ != nullptr, e.modifiers);
    if (currentDrag_ != nullptr) {
        const DragSourceInfo drag = currentDragInfo_;
        QPointer<TISOMakerForm> self(this);
        dnd::RunAfterDrag([self, target, effect, drag] {
            if (self != nullptr) self->CopyEntriesInImage(target, effect == Qt::MoveAction, drag);
        });
    } else {
        AddDroppedFiles(target, e.data);
    }
    return effect;
}

void TISOMakerForm::CopyEntriesInImage(QuarnISONodeTree* directory, bool move, const DragSourceInfo& drag) {
    if (directory == nullptr) return;
    std::vector<QuarnISONodeObject*> entries = ResolveDragEntries(drag);
    // Only entries that were copied are deleted by a move: one skipped by "No", one not reached
    // after Cancel, and all of them after a failed copy stay where they are.
    std::vector<QuarnISONodeObject*> copied;
    OverwriteMemory answers;
    {
        WaitCursor wait;
        for (size_t i = 0; i < entries.size(); ++i) {
            QuarnISONodeObject* entry = entries[i];
            if (entry == directory || IsWithin(directory, entry)) continue;  // never into itself
            if (directory->HasChild(entry->name)) {
                QuarnISONodeObject* existing = directory->FindChild(entry->name);
                if (existing == entry) continue;  // already there
                bool cancel = false;
                const bool overwrite = wait.Pause(
                    [&] { return answers.AskOverwrite(this, QString::fromStdString(entry->name), cancel); });
                if (cancel) break;
                if (!overwrite) continue;
                // A folder that holds the dragged entry cannot make room for it.
                if (IsWithin(entry, existing)) continue;
                // Search results come from many folders: the entry replaced may be (or hold) one
                // still to come or one already copied; those go with it.
                auto within = [existing](const QuarnISONodeObject* n) { return IsWithin(n, existing); };
                entries.erase(std::remove_if(entries.begin() + std::ptrdiff_t(i) + 1, entries.end(), within), entries.end());
                copied.erase(std::remove_if(copied.begin(), copied.end(), within), copied.end());
                RemoveNode(existing);
            }
            QuarnISONodeObject* made = nullptr;
            const Status s = directory->CopyNode(*entry, &made);
            if (s != kOk) {
                wait.Pause([&] {
                    ShowError(s);
                    return 0;
                });
                copied.clear();  // the move is cancelled: nothing is deleted
                break;
            }
            if (made != nullptr && made->IsFolder()) treeModel_->AddFolder(static_cast<QuarnISONodeTree*>(made));
            copied.push_back(entry);
        }
        if (move && !copied.empty() && drag.fromSearch) {
            // Deleted as the search window's Delete deletes them (every search window told).
            for (QuarnISONodeObject* node : copied) RemoveNode(node);
        } else if (move && !copied.empty()) {
            // Deleted as the Delete command of the view they came from deletes them.
            std::vector<QuarnISONodeObject*> files;
            QuarnISONodeTree* filesParent = nullptr;
            for (QuarnISONodeObject* node : copied) {
                if (node->IsFolder()) {
                    RemoveNode(node);
                } else if (filesParent == nullptr || filesParent == node->Parent()) {
                    filesParent = node->Parent();
                    files.push_back(node);
                } else {
                    RemoveNode(node);
                }
            }
            if (filesParent != nullptr && !files.empty()) filesParent->RemoveChildren(files);
            ISOListView->clearSelection();
        }
        listModel_->Recount();
    }
    statusDirectory_->setText(DirectorySummary());
    ISOListViewChange();
    UpdateCapacityDisplay();
}

void TISOMakerForm::AddDroppedFiles(QuarnISONodeTree* directory, const QMimeData* data) {
    if (directory == nullptr || data == nullptr) return;
    const dnd::DroppedFiles dropped = dnd::ReadDroppedFiles(data);
    // Another copy's temporary folder: this copy removes it at exit.
    if (!dropped.handedFolder.isEmpty()) AddDragTempDirectory(dropped.handedFolder);
    if (dropped.Empty()) return;
    const QStringList paths = dropped.paths;
    const QStringList refused = dropped.refused;
    // The list is read now (the data lives only as long as the drop); a drag of this program
    // (from the explorer pane) is over before anything is asked.
    QPointer<TISOMakerForm> self(this);
    dnd::RunAfterDrag([self, directory, paths, refused] {
        if (self != nullptr) self->AddLocalPaths(directory, paths, refused);
    });
}

void TISOMakerForm::AddLocalPaths(QuarnISONodeTree* directory, const QStringList& paths, const QStringList& refused) {
    QStringList failures;
    for (const QString& item : refused) failures << item + QStringLiteral(": ") + UiStatusText(kCannotLoadFile);
    OverwriteMemory answers;
    {
        WaitCursor wait;
        for (const QString& path : paths) {
            std::string local = QFile::encodeName(path).toStdString();
            while (local.size() > 1 && local.back() == '/') local.pop_back();
            const std::string name = BaseName(local);
            if (directory->HasChild(name)) {
                bool cancel = false;
                const bool overwrite = wait.Pause(
                    [&] { return answers.AskOverwrite(this, QString::fromStdString(name), cancel); });
                if (cancel) break;
                if (!overwrite) continue;
                RemoveNode(directory->FindChild(name));
            }
            QuarnISONodeObject* made = nullptr;
            const Status s = directory->AddPath(local, &made);
            if (s != kOk) {
                // Refused alone: the other entries are still added.
                failures << path + QStringLiteral(": ") + UiStatusText(s);
                continue;
            }
            if (made != nullptr && made->IsFolder()) treeModel_->AddFolder(static_cast<QuarnISONodeTree*>(made));
        }
    }
    if (currentDir_ == directory) {
        listModel_->Recount();
        statusDirectory_->setText(DirectorySummary());
    }
    UpdateCapacityDisplay();
    if (!failures.isEmpty()) ShowErrorText(failures.join(QLatin1Char('\n')));
}

}  // namespace quarn
