// The search window's result list (SearchResultModel).
#include "app/search_form.h"

#include "app/shell_icons.h"
#include "app/ui_text.h"

#include <QCollator>

#include <algorithm>
#include <numeric>

namespace quarn {

namespace {

// Walks the parent chain from the node's parent, so a node is never below itself, and an ancestor
// at any depth counts.
bool IsBelow(const QuarnISONodeObject* node, const QuarnISONodeObject* folder) {
    for (const QuarnISONodeObject* at = node->Parent(); at != nullptr; at = at->Parent())
        if (at == folder) return true;
    return false;
}

}  // namespace

SearchResultModel::SearchResultModel(QObject* parent) : QAbstractTableModel(parent) {
    captions_ = {QStringLiteral("Name"), QStringLiteral("Location"), QStringLiteral("Size"), QStringLiteral("Type"),
                 QStringLiteral("Time")};
    // Slot 0 is always the closed folder icon. EnsureShellInfo gives every folder that slot and
    // searches for file icons from slot 1.
    icons_ = {ClosedFolderIcon()};
}

void SearchResultModel::Clear() {
    beginResetModel();
    rows_.clear();
    // The icon list starts again with the closed folder only.
    icons_ = {ClosedFolderIcon()};
    endResetModel();
}

void SearchResultModel::Append(std::vector<Row> rows) {
    // An empty batch is skipped, since an insert with the last row before the first is not a valid
    // range.
    if (rows.empty()) return;
    const int first = int(rows_.size());
    beginInsertRows({}, first, first + int(rows.size()) - 1);
    for (Row& r : rows) rows_.push_back(std::move(r));
    endInsertRows();
}

void SearchResultModel::Drop(const QuarnISONodeObject* node, bool keepOwn) {
    const bool folder = node->IsFolder();
    // The rows that go, found before any is removed (their nodes are all still alive now).
    std::vector<int> gone;
    for (int i = 0; i < int(rows_.size()); ++i) {
        const QuarnISONodeObject* n = rows_[size_t(i)].node;
        // With keepOwn, a folder's own row stays while the rows below it go.
        if ((n == node && !keepOwn) || (folder && n != node && IsBelow(n, node))) gone.push_back(i);
    }
    // Rows are removed from the highest index down, so the collected indices stay valid. For {2,
    // 5}, row 5 goes first, then row 2.
    for (auto it = gone.rbegin(); it != gone.rend(); ++it) RemoveRow(*it);
}

void SearchResultModel::RemoveRow(int row) {
    if (row < 0 || row >= int(rows_.size())) return;
    beginRemoveRows({}, row, row);
    rows_.erase(rows_.begin() + row);
    endRemoveRows();
}

// A linear search giving the first row that shows `node`, or -1.
int SearchResultModel::RowOf(const QuarnISONodeObject* node) const {
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].node == node) return int(i);
    return -1;
}

// The cached type and icon are cleared so EnsureShellInfo asks again, and every column of the row
// is reported changed.
void SearchResultModel::RowChanged(int row) {
    if (row < 0 || row >= int(rows_.size())) return;
    rows_[size_t(row)].type.clear();
    rows_[size_t(row)].icon = -2;  // the type follows the new name
    emit dataChanged(index(row, 0), index(row, kColumnCount - 1));
}

// Filled lazily and cached in the row's mutable fields, so the const data() can fill them. File
// icons are shared by cacheKey: the first file with an icon adds it as slot 1, and a second file
// whose icon has the same key also gets slot 1. A null icon leaves -1, meaning no decoration.
void SearchResultModel::EnsureShellInfo(const Row& row) const {
    if (row.icon != -2) return;
    const QuarnISONodeObject* node = row.node;
    if (node->IsFolder()) {
        row.icon = 0;
        row.type = UiText(5, "Directory");
        return;
    }
    const ShellInfo info = node->IsLocal() ? ShellIconByPath(QString::fromStdString(node->localPath))
                                           : ShellIconByName(QString::fromStdString(node->name));
    row.type = info.typeName;
    row.icon = -1;
    if (info.icon.isNull()) return;
    for (int i = 1; i < icons_.size(); ++i) {
        if (icons_[i].cacheKey() == info.icon.cacheKey()) {
            row.icon = i;
            return;
        }
    }
    icons_.push_back(info.icon);
    row.icon = int(icons_.size() - 1);
}

QString SearchResultModel::Text(const Row& row, int column) const {
    const QuarnISONodeObject* node = row.node;
    switch (column) {
    case kName:
        return QString::fromStdString(node->name);
    case kLocation:
        return row.location;
    case kSize:
        // Folders show no size.
        return node->IsFolder() ? QString() : FormatThousands(node->dataLength);
    case kType:
        EnsureShellInfo(row);
        return row.type;
    case kTime:
        return QString::fromStdString(node->DateText());
    }
    return {};
}

// Sort keys are built once per row, before sorting, with a case-sensitive collator; the Size
// column compares dataLength as a number instead. Folders sort first; descending inverts the
// comparison, so folders then come last. With a stable sort, equal rows keep their current order
// in either direction.
void SearchResultModel::Sort(int column, Qt::SortOrder order) {
    const size_t n = rows_.size();
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseSensitive);
    std::vector<QCollatorSortKey> keys;
    if (column != kSize) {
        keys.reserve(n);
        for (const Row& r : rows_) keys.push_back(collator.sortKey(Text(r, column)));
    }
    auto compare = [&](size_t a, size_t b) -> int {
        const QuarnISONodeObject* x = rows_[a].node;
        const QuarnISONodeObject* y = rows_[b].node;
        if (x->IsFolder() != y->IsFolder()) return x->IsFolder() ? -1 : 1;
        if (column == kSize) return x->dataLength < y->dataLength ? -1 : (x->dataLength > y->dataLength ? 1 : 0);
        return keys[a].compare(keys[b]);
    };
    std::vector<size_t> idx(n);
    std::iota(idx.begin(), idx.end(), size_t{0});
    const bool descending = order == Qt::DescendingOrder;
    std::stable_sort(idx.begin(), idx.end(),
                     [&](size_t a, size_t b) { return descending ? compare(a, b) > 0 : compare(a, b) < 0; });
    // Persistent indexes, such as the selection and the current item, are moved to their rows' new
    // places. With idx {2, 0, 1}, newRow becomes {1, 2, 0}, so an index on old row 0 moves to row
    // 1.
    emit layoutAboutToBeChanged();
    const QModelIndexList before = persistentIndexList();
    std::vector<int> newRow(n);
    for (size_t i = 0; i < n; ++i) newRow[idx[i]] = int(i);
    std::vector<Row> sorted;
    sorted.reserve(n);
    for (size_t i : idx) sorted.push_back(std::move(rows_[i]));
    rows_ = std::move(sorted);
    QModelIndexList after;
    for (const QModelIndex& i : before) after.push_back(index(newRow[size_t(i.row())], i.column()));
    changePersistentIndexList(before, after);
    emit layoutChanged();
}

int SearchResultModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

int SearchResultModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant SearchResultModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(rows_.size())) return {};
    const Row& row = rows_[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return Text(row, index.column());
    case Qt::DecorationRole:
        if (index.column() != kName) break;
        EnsureShellInfo(row);
        // An icon of -1 gives no decoration.
        if (row.icon >= 0 && row.icon < icons_.size()) return icons_[row.icon];
        break;
    case Qt::TextAlignmentRole:
        if (index.column() == kSize) return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
        break;
    default:
        break;
    }
    return {};
}

bool SearchResultModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    // Only the Name column is edited. The handler decides whether the rename happens; with no
    // handler, no edit takes effect. A successful rename refreshes the whole row, including its
    // type.
    if (role != Qt::EditRole || index.column() != kName || index.row() >= int(rows_.size())) return false;
    if (!renameHandler || !renameHandler(rows_[size_t(index.row())].node, value.toString())) return false;
    RowChanged(index.row());
    return true;
}

Qt::ItemFlags SearchResultModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // A flat table: no row has children.
    Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    if (index.column() == kName) f |= Qt::ItemIsEditable;
    return f;
}

QVariant SearchResultModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= captions_.size()) return {};
    if (role == Qt::DisplayRole) return captions_[section];
    if (role == Qt::TextAlignmentRole && section == kSize)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
    return {};
}

// Only horizontal captions, by display or edit role; the signal makes the view repaint that header
// section.
bool SearchResultModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role) {
    if (orientation != Qt::Horizontal || section < 0 || section >= captions_.size()) return false;
    if (role != Qt::DisplayRole && role != Qt::EditRole) return false;
    captions_[section] = value.toString();
    emit headerDataChanged(orientation, section, section);
    return true;
}

}  // namespace quarn
