/*
 * Serves the entries of one FAT folder node as rows of a four-column table, reading names, sizes,
 * types and dates straight from the child nodes. Each node's iconIndex caches its shell lookup: 0
 * means not asked yet, -1 means no icon, and 2 or more is an index into icons_, whose slots 0 and
 * 1 hold the two folder icons. Sort reorders the folder's own children vector, so row order is
 * node order, and a model reset follows each change. While busy, every accessor reports no rows
 * and touches no node.
 */
#include "app/models/fat_list_model.h"

#include "app/shell_icons.h"
#include "app/ui_text.h"

#include <algorithm>

namespace quarn {

// The header captions start in English, and setHeaderData replaces them column by column.
FATListModel::FATListModel(QObject* parent)
    : QAbstractTableModel(parent),
      captions_{QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Type"), QStringLiteral("Time")} {}

void FATListModel::SetFolder(QuarnFATTreeObject* folder) {
    beginResetModel();
    folder_ = folder;
    // Starting the icon list again makes every stored index stale, so each child's iconIndex goes
    // back to 0 (not asked yet).
    icons_ = {ClosedFolderIcon(), OpenFolderIcon()};
    if (folder_ != nullptr)
        for (auto& child : folder_->children) child->iconIndex = 0;
    endResetModel();
    // A newly shown folder is always sorted by name, ascending, whatever column was sorted before.
    Sort(kName, Qt::AscendingOrder);
}

// An empty reset is enough, because rows are read live from the folder's children.
void FATListModel::Recount() {
    beginResetModel();
    endResetModel();
}

// The reset around the flag change makes views drop and re-ask every row, so no view keeps an
// index while the save runs.
void FATListModel::SetEngineBusy(bool busy) {
    if (busy == busy_) return;
    beginResetModel();
    busy_ = busy;
    endResetModel();
}

QuarnDIObject* FATListModel::Node(int row) const {
    // Busy, no folder, or a row out of range gives nullptr, which data and setData turn into
    // nothing.
    if (busy_ || folder_ == nullptr || row < 0 || size_t(row) >= folder_->children.size()) return nullptr;
    return folder_->children[size_t(row)].get();
}

int FATListModel::RowOf(const QuarnDIObject* node) const {
    if (busy_ || folder_ == nullptr) return -1;
    for (size_t i = 0; i < folder_->children.size(); ++i)
        if (folder_->children[i].get() == node) return int(i);
    return -1;
}

// Folders are skipped, and a non-zero iconIndex means the node was already asked; the type name is
// stored in the node's extension field either way.
void FATListModel::EnsureShellInfo(QuarnDIObject* node) const {
    if (node->IsFolder() || node->iconIndex != 0) return;
    // By the local file for entries added from one, else by the name.
    const ShellInfo info = !node->sourcePath.empty()
                               ? ShellIconByPath(QString::fromStdString(node->sourcePath))
                               : ShellIconByName(QString::fromStdString(node->name));
    node->extension = info.typeName.toStdString();
    if (info.icon.isNull()) {
        node->iconIndex = -1;
        return;
    }
    // The search starts at 2, past the folder icons, and an equal cache key reuses a slot. For
    // example, the first file with icon A gets 2, a second file with A also gets 2, and a file
    // with icon B gets 3.
    for (int i = 2; i < icons_.size(); ++i) {
        if (icons_[i].cacheKey() == info.icon.cacheKey()) {
            node->iconIndex = i;
            return;
        }
    }
    icons_.push_back(info.icon);
    node->iconIndex = int(icons_.size() - 1);
}

// Column and order are stored even when nothing can be sorted, so later calls and the view's sort
// indicator agree.
void FATListModel::Sort(int column, Qt::SortOrder sortOrder) {
    sortColumn_ = column;
    sortOrder_ = sortOrder;
    if (folder_ == nullptr || busy_) return;
    auto& children = folder_->children;
    // Type sorting compares the extension texts, which only EnsureShellInfo fills, so every file
    // is asked first.
    if (column == kType)
        for (auto& child : children) EnsureShellInfo(child.get());
    auto compare = [column](const QuarnDIObject& x, const QuarnDIObject& y) -> int {
        // Folders come before files in ascending order; descending turns the whole result around
        // and puts files first.
        if (x.IsFolder() != y.IsFolder()) return x.IsFolder() ? -1 : 1;
        switch (column) {
        case kSize:
            // This gives a three-way result; for example, sizes 100 and 2000 give -1.
            return x.size < y.size ? -1 : (x.size > y.size ? 1 : 0);
        case kType:
            return x.extension.compare(y.extension);
        case kTime:
            return x.dateText.compare(y.dateText);
        default:
            return x.name.compare(y.name);  // case-sensitive
        }
    };
    const bool descending = sortOrder_ == Qt::DescendingOrder;
    beginResetModel();
    // The folder's slots stay where they are: only the order of the children changes.
    std::stable_sort(children.begin(), children.end(), [&](const auto& a, const auto& b) {
        const int c = compare(*a, *b);
        // stable_sort keeps entries that compare equal in their previous order.
        return descending ? c > 0 : c < 0;
    });
    endResetModel();
}

int FATListModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || busy_ || folder_ == nullptr) return 0;
    return int(folder_->children.size());
}

int FATListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant FATListModel::data(const QModelIndex& index, int role) const {
    QuarnDIObject* node = Node(index.row());
    if (node == nullptr) return {};
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        switch (column) {
        case kName:
            return QString::fromStdString(node->name);
        case kSize:
            // Folders show no size.
            return node->IsFolder() ? QString() : FormatThousands(node->size);
        case kType:
            if (node->IsFolder()) return UiText(5, "Directory");
            EnsureShellInfo(node);
            return QString::fromStdString(node->extension);
        case kTime:
            return QString::fromStdString(node->dateText);
        }
        break;
    case Qt::DecorationRole:
        if (column != kName) break;
        if (node->IsFolder()) return icons_[0];
        EnsureShellInfo(node);
        // An iconIndex of -1 (no icon), or any index outside the list, gives no decoration.
        if (node->iconIndex > 0 && node->iconIndex < icons_.size()) return icons_[node->iconIndex];
        break;
    case Qt::TextAlignmentRole:
        if (column == kSize) return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
        break;
    default:
        break;
    }
    return {};
}

// Only the Name column is edited here. The renameHandler decides, and when it accepts, every
// column of the row is reported changed.
bool FATListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || index.column() != kName) return false;
    QuarnDIObject* node = Node(index.row());
    if (node == nullptr || !renameHandler) return false;
    if (!renameHandler(node, value.toString())) return false;
    emit dataChanged(this->index(index.row(), 0), this->index(index.row(), kColumnCount - 1));
    return true;
}

Qt::ItemFlags FATListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    if (index.column() == kName) f |= Qt::ItemIsEditable;
    return f;
}

QVariant FATListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Only horizontal headers of existing columns are answered.
    if (orientation != Qt::Horizontal || section < 0 || section >= captions_.size()) return {};
    if (role == Qt::DisplayRole) return captions_[section];
    if (role == Qt::TextAlignmentRole && section == kSize)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
    return {};
}

bool FATListModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role) {
    if (orientation != Qt::Horizontal || section < 0 || section >= captions_.size()) return false;
    if (role != Qt::DisplayRole && role != Qt::EditRole) return false;
    captions_[section] = value.toString();
    emit headerDataChanged(orientation, section, section);
    return true;
}

}  // namespace quarn
