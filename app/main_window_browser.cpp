// The image browser: the folder tree, the list of the current folder, sorting, summaries,
// navigation, keys and pop-up menus.
#include "app/main_window.h"
#include "app/item_view.h"
#include "app/file_view.h"
#include "app/models/iso_list_model.h"
#include "app/models/iso_tree_model.h"
#include "app/shell_icons.h"
#include "app/ui_text.h"
#include "platform/fs.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QTreeView>
#include <QUrl>

namespace quarn {

namespace {

QString FilesBytes(uint64_t count, uint64_t bytes) {
    QString text = UiText(4, "%d files  %s bytes");
    text.replace(QStringLiteral("%d"), QString::number(count));
    text.replace(QStringLiteral("%s"), FormatThousands(bytes));
    return text;
}

}  // namespace

// RebuildImageTree passes a null root when no image is open, so the tree empties, index(0,0) is
// invalid and the list is cleared through ShowDirectory(nullptr).
void TISOMakerForm::RebuildImageTree() {
    treeModel_->Rebuild(image_ != nullptr ? image_->root.get() : nullptr);
    const QModelIndex root = treeModel_->index(0, 0);
    if (!root.isValid()) {
        ShowDirectory(nullptr);
        return;
    }
    ISOTreeView->setCurrentIndex(root);  // shows it in the list
    ISOTreeView->expand(root);
    // Setting the current index normally shows the root through TreeSelectionChanged; this check
    // covers the case where the index was already current and no change was signalled, without
    // showing the folder twice.
    if (currentDir_ != treeModel_->Root()) ShowDirectory(treeModel_->Root());
}

void TISOMakerForm::TreeSelectionChanged() {
    QuarnISONodeTree* folder = treeModel_->Folder(ISOTreeView->currentIndex());
    // Skipping the folder already shown keeps a reselection from resetting the list's sort and
    // status texts.
    if (folder != nullptr && folder != currentDir_) ShowDirectory(folder);
}

void TISOMakerForm::SelectTreeFolder(QuarnISONodeTree* folder) {
    // Selection goes through the tree: the new current index reaches TreeSelectionChanged, which
    // shows the folder. A folder without a tree row is ignored.
    const QModelIndex at = treeModel_->IndexOf(folder);
    if (!at.isValid()) return;
    ISOTreeView->setCurrentIndex(at);
    ISOTreeView->scrollTo(at);
}

void TISOMakerForm::ShowDirectory(QuarnISONodeTree* folder) {
    currentDir_ = folder;
    listModel_->SetDirectory(folder);  // icons asked again, Name ascending
    // The header indicator is reset to match the model, so the next ListHeaderClick toggles from
    // Name ascending.
    ISOListView->header()->setSortIndicator(ISOListModel::kName, Qt::AscendingOrder);
    statusDirectory_->setText(DirectorySummary());
    ISOListViewChange();
    UpdateCommandStates();
}

QString TISOMakerForm::DirectorySummary() const {
    // While saving_ is set the summary is blank; otherwise it counts only direct children, with
    // childrenDataSize as the byte total.
    if (currentDir_ == nullptr || saving_) return {};
    return FilesBytes(currentDir_->children.size(), currentDir_->childrenDataSize);
}

QString TISOMakerForm::SelectionSummary() const {
    const QModelIndexList rows = ISOListView->selectionModel()->selectedRows();
    if (rows.isEmpty()) return {};
    uint64_t bytes = 0;
    for (const QModelIndex& row : rows)
        if (const QuarnISONodeObject* node = listModel_->Node(row.row())) bytes += node->dataLength;
    return FilesBytes(uint64_t(rows.size()), bytes);
}

void TISOMakerForm::ISOListViewChange() {
    statusSelection_->setText(SelectionSummary());
    UpdateCommandStates();
}

void TISOMakerForm::UpdateCommandStates() {
    const QModelIndexList rows = ISOListView->selectionModel()->selectedRows();
    // True for one or more selected rows, not only exactly one.
    const bool one = !rows.isEmpty();
    View2->setEnabled(one);
    ViewWithTextEditor1->setEnabled(one);
    Properties3->setEnabled(one);
    Rename1->setEnabled(one);
    Delete1->setEnabled(one);
    const bool haveFolder = currentDir_ != nullptr;
    AddFiles1->setEnabled(haveFolder);
    Adddirectory1->setEnabled(haveFolder);
    NewFolder1->setEnabled(haveFolder);
    SelectAll1->setEnabled(haveFolder);
    // The root has no Parent, so Up One Level is disabled there.
    UpOneLevel->setEnabled(haveFolder && currentDir_->Parent() != nullptr);
}

void TISOMakerForm::ListHeaderClick(int column) {
    Qt::SortOrder order = Qt::AscendingOrder;
    // Clicking the sorted column flips its order (Name ascending becomes descending); any other
    // column starts ascending.
    if (column == listModel_->SortColumn())
        order = listModel_->SortOrder() == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    listModel_->Sort(column, order);
    ISOListView->header()->setSortIndicator(column, order);
}

std::vector<QuarnISONodeObject*> TISOMakerForm::SelectedListNodes() const {
    std::vector<QuarnISONodeObject*> nodes;
    const QModelIndexList rows = ISOListView->selectionModel()->selectedRows();
    nodes.reserve(size_t(rows.size()));
    for (const QModelIndex& row : rows)
        if (QuarnISONodeObject* node = listModel_->Node(row.row())) nodes.push_back(node);
    return nodes;
}

void TISOMakerForm::OpenListEntry(const QModelIndex& index) {
    QuarnISONodeObject* node = listModel_->Node(index.row());
    if (node == nullptr) return;
    if (node->IsFolder()) {
        // A folder row is opened by selecting it in the tree, which then shows it in the list.
        SelectTreeFolder(static_cast<QuarnISONodeTree*>(node));
        return;
    }
    // A file: extracted into the work folder and opened with the desktop's default application.
    ViewImageFile(node, workDirectory_, ViewMode::DefaultApplication);
}

void TISOMakerForm::ShowListPopup(const QPoint& at) {
    // States are refreshed first so the menu's actions match the selection at the moment it opens.
    UpdateCommandStates();
    ISOViewPopupMenu->popup(ISOListView->viewport()->mapToGlobal(at));
}

void TISOMakerForm::ShowTreePopup(const QPoint& at) {
    const QModelIndex item = ISOTreeView->indexAt(at);
    // A right-click on a row makes it current; on empty space the menu acts on the folder already
    // current.
    if (item.isValid()) ISOTreeView->setCurrentIndex(item);
    QuarnISONodeTree* folder = treeModel_->Folder(ISOTreeView->currentIndex());
    // The root (no Parent) cannot be deleted from the tree menu.
    Delete2->setEnabled(folder != nullptr && folder->Parent() != nullptr);
    Rename2->setEnabled(folder != nullptr);
    ISOTreePopupMenu->popup(ISOTreeView->viewport()->mapToGlobal(at));
}

bool TISOMakerForm::eventFilter(QObject* watched, QEvent* event) {
    // Only key presses are handled; everything else goes to the base filter.
    if (event->type() != QEvent::KeyPress) return QMainWindow::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    // Keys are taken only while no in-place editor is open, so Delete, F2, Enter and Backspace
    // still reach the editor.
    if (watched == ISOListView && !ISOListView->IsEditing()) {
        if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier) {
            ToolButton7Click();
            return true;
        }
        if (key->key() == Qt::Key_F2 && key->modifiers() == Qt::NoModifier) {
            ToolButton8Click();
            return true;
        }
        // matches() uses the platform's binding for Select All rather than a fixed key.
        if (key->matches(QKeySequence::SelectAll)) {
            SelectAll1Click();
            return true;
        }
        // Enter is handled only with a valid current index; otherwise it falls through to default
        // handling.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && ISOListView->currentIndex().isValid()) {
            OpenListEntry(ISOListView->currentIndex());
            return true;
        }
        if (key->key() == Qt::Key_Backspace && key->modifiers() == Qt::NoModifier) {
            UpOneLevel->trigger();
            return true;
        }
    } else if (watched == ISOTreeView && !ISOTreeView->IsEditing()) {
        if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier &&
            !ISOListView->IsEditing()) {
            Delete2Click();
            return true;
        }
        if (key->key() == Qt::Key_F2 && key->modifiers() == Qt::NoModifier && ISOTreeView->currentIndex().isValid()) {
            Rename2Click();
            return true;
        }
    }
    // Keys not matched above, and keys in other watched objects, get the default handling.
    return QMainWindow::eventFilter(watched, event);
}

}  // namespace quarn
