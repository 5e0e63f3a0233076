/*
 * Mirrors the folder nodes of a FAT image as a tree of Item records, each holding its folder node,
 * its parent item and its owned child items, with the top item standing for the root node. Each
 * folder's viewItem points back at its item, so ItemOf reaches an item from a node in constant
 * time. Unlink clears these back links before items are freed, and RemoveFolder or Clear must run
 * before the nodes go. Model indexes carry the Item pointer, and RowOf finds an item's row through
 * a cached hint. Renames go through renameHandler, while SetCaption changes the shown text.
 */
#include "app/models/fat_tree_model.h"
#include "app/app_icons.h"

#include "app/shell_icons.h"

#include <QApplication>
#include <QIcon>
#include <QStyle>

namespace quarn {

namespace {

// Drops trailing spaces only; for example, "DISK   " becomes "DISK", and an all-space name gives
// an empty caption.
QString RootCaption(const std::string& name) {
    QString text = QString::fromStdString(name);
    while (!text.isEmpty() && text.back() == u' ') text.chop(1);
    return text;
}

QIcon FolderItemIcon() {
    // Closed, and open while selected: the two sizes a tree row asks for (plain and at twice the
    // pixel density), not every size the style holds (each is a picture to decode).
    static const QIcon icon = [] {
        QIcon i;
        for (int size : {16, 32}) {
            i.addPixmap(ClosedFolderIcon().pixmap(size, size), QIcon::Normal);
            i.addPixmap(OpenFolderIcon().pixmap(size, size), QIcon::Selected);
        }
        return i;
    }();
    return icon;
}

// This is the root row's icon, taken from the icon theme.
QIcon FloppyDriveIcon() {
    return ThemedIcon("media-floppy");
}

}  // namespace

FATTreeModel::FATTreeModel(QObject* parent) : QAbstractItemModel(parent) {}

FATTreeModel::~FATTreeModel() { Clear(); }

FATTreeModel::Item* FATTreeModel::ItemOf(const QuarnFATTreeObject* folder) {
    // The cast holds only while every viewItem was set by this model to one of its items.
    return folder != nullptr ? static_cast<Item*>(folder->viewItem) : nullptr;
}

void FATTreeModel::Unlink(Item* item) {
    // Depth first without recursion: the tree may be deep.
    std::vector<Item*> stack{item};
    while (!stack.empty()) {
        Item* it = stack.back();
        stack.pop_back();
        // The check leaves alone a node whose viewItem already points at a different item.
        if (it->node != nullptr && it->node->viewItem == it) it->node->viewItem = nullptr;
        for (auto& c : it->children) stack.push_back(c.get());
    }
}

void FATTreeModel::Clear() {
    if (!root_) return;
    beginResetModel();
    // Back links are cleared before the items are freed, so no node keeps a dangling viewItem.
    Unlink(root_.get());
    root_.reset();
    endResetModel();
}

// Walks the subtree below top with an explicit stack. It adds one item per folder child, skipping
// files, in the node's child order.
void FATTreeModel::FillTreeLevel(Item* top) {
    std::vector<Item*> stack{top};
    while (!stack.empty()) {
        Item* item = stack.back();
        stack.pop_back();
        for (auto& child : item->node->children) {
            if (!child->IsFolder()) continue;
            auto* folder = static_cast<QuarnFATTreeObject*>(child.get());
            auto made = std::make_unique<Item>();
            made->node = folder;
            made->parent = item;
            made->caption = QString::fromStdString(folder->name);
            folder->viewItem = made.get();
            // The sibling count before the push equals the new item's index, which seeds rowHint.
            made->rowHint = item->children.size();
            stack.push_back(made.get());
            item->children.push_back(std::move(made));
        }
    }
}

void FATTreeModel::Rebuild(QuarnFATTreeObject* root) {
    beginResetModel();
    // Same order as Clear: unlink first, then free.
    if (root_) Unlink(root_.get());
    root_.reset();
    if (root != nullptr) {
        root_ = std::make_unique<Item>();
        root_->node = root;
        root_->caption = RootCaption(root->name);
        root->viewItem = root_.get();
        FillTreeLevel(root_.get());
    }
    endResetModel();
}

// Appends the item as the last row of the parent's item, whatever place the folder has among the
// node's children. When the parent has no item, nothing is added and an invalid index is returned.
QModelIndex FATTreeModel::AddFolder(QuarnFATTreeObject* folder) {
    Item* parentItem = folder != nullptr ? ItemOf(folder->parent) : nullptr;
    if (parentItem == nullptr) return {};
    const int row = int(parentItem->children.size());
    beginInsertRows(createIndex(RowOf(parentItem), 0, parentItem), row, row);
    auto made = std::make_unique<Item>();
    made->node = folder;
    made->parent = parentItem;
    made->caption = QString::fromStdString(folder->name);
    folder->viewItem = made.get();
    Item* raw = made.get();
    parentItem->children.push_back(std::move(made));
    // Subfolders already below the new folder get their items inside the same insertion, as rows
    // under the new row.
    FillTreeLevel(raw);
    endInsertRows();
    return createIndex(row, 0, raw);
}

void FATTreeModel::RemoveFolder(QuarnFATTreeObject* folder) {
    Item* item = ItemOf(folder);
    // The root item has no parent, so it is never removed this way.
    if (item == nullptr || item->parent == nullptr) return;
    Item* parentItem = item->parent;
    const int row = RowOf(item);
    beginRemoveRows(createIndex(RowOf(parentItem), 0, parentItem), row, row);
    Unlink(item);
    parentItem->children.erase(parentItem->children.begin() + row);
    endRemoveRows();
}

void FATTreeModel::SetCaption(QuarnFATTreeObject* folder, const QString& caption) {
    Item* item = ItemOf(folder);
    if (item == nullptr) return;
    item->caption = caption;
    const QModelIndex at = createIndex(RowOf(item), 0, item);
    emit dataChanged(at, at);
}

// Tries the cached rowHint first, then falls back to a linear search that refreshes the hint, for
// example after an erase shifts later siblings down by one. The root, and an item not found, both
// give row 0.
int FATTreeModel::RowOf(const Item* item) const {
    if (item == nullptr || item->parent == nullptr) return 0;
    const auto& siblings = item->parent->children;
    if (item->rowHint < siblings.size() && siblings[item->rowHint].get() == item) return int(item->rowHint);
    for (size_t i = 0; i < siblings.size(); ++i) {
        if (siblings[i].get() == item) {
            item->rowHint = i;
            return int(i);
        }
    }
    return 0;
}

QModelIndex FATTreeModel::IndexOf(const QuarnFATTreeObject* folder) const {
    Item* item = ItemOf(folder);
    if (item == nullptr) return {};
    return createIndex(RowOf(item), 0, item);
}

QuarnFATTreeObject* FATTreeModel::Folder(const QModelIndex& index) const {
    if (!index.isValid()) return nullptr;
    return static_cast<Item*>(index.internalPointer())->node;
}

QModelIndex FATTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0) return {};
    // At the top level only row 0 exists, and only while there is a root.
    if (!parent.isValid()) return row == 0 && root_ ? createIndex(0, 0, root_.get()) : QModelIndex();
    auto* item = static_cast<Item*>(parent.internalPointer());
    if (size_t(row) >= item->children.size()) return {};
    return createIndex(row, 0, item->children[size_t(row)].get());
}

QModelIndex FATTreeModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) return {};
    Item* item = static_cast<Item*>(child.internalPointer())->parent;
    if (item == nullptr) return {};
    return createIndex(RowOf(item), 0, item);
}

int FATTreeModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return root_ ? 1 : 0;
    // Only column 0 has children.
    if (parent.column() != 0) return 0;
    return int(static_cast<Item*>(parent.internalPointer())->children.size());
}

int FATTreeModel::columnCount(const QModelIndex&) const { return 1; }

QVariant FATTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const Item* item = static_cast<Item*>(index.internalPointer());
    if (role == Qt::DisplayRole || role == Qt::EditRole) return item->caption;
    // The root row shows the floppy icon; every other row shows the folder icon.
    if (role == Qt::DecorationRole) return item->parent == nullptr ? FloppyDriveIcon() : FolderItemIcon();
    return {};
}

bool FATTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole || !renameHandler) return false;
    Item* item = static_cast<Item*>(index.internalPointer());
    // The caption is left as it is here; SetCaption changes it.
    return renameHandler(item->node, value.toString());
}

Qt::ItemFlags FATTreeModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // Every row, the root included, can be edited in place.
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable;
}

}  // namespace quarn
