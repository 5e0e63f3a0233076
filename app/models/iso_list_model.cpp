/*
 * Serves the shown folder's children as a four-column table whose rows are the children in their
 * current vector order. Texts builds a row's strings lazily into rows_, keyed by node pointer.
 * EnsureShellInfo fills a node's type text and icon index from the shell only when a shown row or
 * a Type sort needs them. SetDirectory, Recount, SetEngineBusy and Sort each wrap their change in
 * a model reset and drop the cached texts. Sort reorders the folder's own children vector, so rows
 * and Node follow the new order afterwards. setData passes in-place renames to renameHandler.
 */
#include "app/models/iso_list_model.h"

#include "app/shell_icons.h"
#include "app/ui_text.h"

#include <QCollator>
#include <QCollatorSortKey>

#include <algorithm>
#include <numeric>

namespace quarn {

// The captions start in English; setHeaderData replaces them one section at a time.
ISOListModel::ISOListModel(QObject* parent)
    : QAbstractTableModel(parent),
      captions_{QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Type"), QStringLiteral("Time")} {}

void ISOListModel::SetDirectory(QuarnISONodeTree* folder) {
    beginResetModel();
    folder_ = folder;
    ForgetTexts();
    // Slots 0 and 1 are the folder icons; EnsureShellInfo searches from slot 2 and appends file
    // icons after them.
    icons_ = {ClosedFolderIcon(), OpenFolderIcon()};
    if (folder_ != nullptr)
        for (auto& child : folder_->children) child->iconIndex = 0;
    endResetModel();
    // Sort opens its own reset, so it is called after this one has ended rather than inside it.
    Sort(kName, Qt::AscendingOrder);
}

void ISOListModel::Recount() {
    beginResetModel();
    // With rows_ empty, the next Texts call sizes it to the current child count and rebuilds each
    // shown row.
    ForgetTexts();
    endResetModel();
}

void ISOListModel::SetEngineBusy(bool busy) {
    // The reset is needed because rowCount switches between 0 and the child count with busy_; a
    // repeated call with the same value does nothing.
    if (busy == busy_) return;
    beginResetModel();
    busy_ = busy;
    ForgetTexts();
    endResetModel();
}

QuarnISONodeObject* ISOListModel::Node(int row) const {
    // While busy no node is handed out, matching the 0 rows rowCount reports.
    if (busy_ || folder_ == nullptr || row < 0 || size_t(row) >= folder_->children.size()) return nullptr;
    return folder_->children[size_t(row)].get();
}

int ISOListModel::RowOf(const QuarnISONodeObject* node) const {
    if (busy_ || folder_ == nullptr) return -1;
    for (size_t i = 0; i < folder_->children.size(); ++i)
        if (folder_->children[i].get() == node) return int(i);
    return -1;
}

void ISOListModel::EnsureShellInfo(QuarnISONodeObject* node) const {
    // iconIndex 0 means not yet asked; -1 (no icon) and any slot from 2 up mean done, so each file
    // asks the shell at most once while its folder is shown. Folders use the fixed slots and are
    // skipped.
    if (node->IsFolder() || node->iconIndex != 0) return;
    // An entry with a local path is asked about by that path, any other by its name alone.
    const ShellInfo info = node->IsLocal() && !node->localPath.empty()
                               ? ShellIconByPath(QString::fromStdString(node->localPath))
                               : ShellIconByName(QString::fromStdString(node->name));
    node->typeText = info.typeName.toStdString();
    if (info.icon.isNull()) {
        // The type text is kept even when there is no icon, and -1 stops the lookup from
        // repeating.
        node->iconIndex = -1;
        return;
    }
    // Files of one type share their icon.
    for (int i = 2; i < icons_.size(); ++i) {
        if (icons_[i].cacheKey() == info.icon.cacheKey()) {
            node->iconIndex = i;
            return;
        }
    }
    icons_.push_back(info.icon);
    node->iconIndex = int(icons_.size() - 1);
}

void ISOListModel::Sort(int column, Qt::SortOrder sortOrder) {
    sortColumn_ = column;
    sortOrder_ = sortOrder;
    // The column and order are stored even when nothing can be sorted, so SortColumn and SortOrder
    // report the request.
    if (folder_ == nullptr || busy_) return;
    auto& children = folder_->children;
    const size_t n = children.size();
    // One key per entry, then the entries in key order (a comparison never converts a name).
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseSensitive);
    std::vector<QCollatorSortKey> textKeys;
    std::vector<std::string> dateKeys;
    // Collator keys are built once per entry for Name and Type; for Type, EnsureShellInfo first
    // fills each file's type text. Size compares dataLength directly and needs no keys.
    if (column == kName || column == kType) {
        textKeys.reserve(n);
        for (auto& child : children) {
            if (column == kType) EnsureShellInfo(child.get());
            const std::string& text = column == kName ? child->name : child->typeText;
            textKeys.push_back(collator.sortKey(QString::fromStdString(text)));
        }
    } else if (column == kTime) {
        dateKeys.reserve(n);
        // Time is ordered by comparing the DateText strings byte by byte.
        for (auto& child : children) dateKeys.push_back(child->DateText());
    }
    auto compare = [&](size_t a, size_t b) -> int {
        const QuarnISONodeObject& x = *children[a];
        const QuarnISONodeObject& y = *children[b];
        // Folders come before files whatever the column; in descending order the whole comparison
        // is inverted, so they come last.
        if (x.IsFolder() != y.IsFolder()) return x.IsFolder() ? -1 : 1;
        switch (column) {
        case kSize:
            return x.dataLength < y.dataLength ? -1 : (x.dataLength > y.dataLength ? 1 : 0);
        case kTime:
            return dateKeys[a].compare(dateKeys[b]);
        default:
            return textKeys[a].compare(textKeys[b]);
        }
    };
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t{0});
    const bool descending = sortOrder_ == Qt::DescendingOrder;
    // stable_sort over indices keeps entries with equal keys in their present order. Example,
    // ascending by Name over [file a.txt, folder B]: the folder test makes compare(1, 0) negative,
    // so order becomes [1, 0].
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return descending ? compare(a, b) > 0 : compare(a, b) < 0; });
    bool unchanged = true;
    // When the order is the identity the children vector is left alone, but the reset still
    // happens and cached texts are dropped.
    for (size_t i = 0; i < n && unchanged; ++i) unchanged = order[i] == i;
    beginResetModel();
    ForgetTexts();
    if (!unchanged) {
        // A new vector: the folder sees that its children are no longer in insertion order.
        std::vector<std::unique_ptr<QuarnISONodeObject>> sorted;
        sorted.reserve(n);
        for (size_t i : order) sorted.push_back(std::move(children[i]));
        children = std::move(sorted);
    }
    endResetModel();
}

int ISOListModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || busy_ || folder_ == nullptr) return 0;
    return int(folder_->children.size());
}

int ISOListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

const ISOListModel::RowTexts* ISOListModel::Texts(int row) const {
    QuarnISONodeObject* node = Node(row);
    if (node == nullptr) return nullptr;
    // rows_ is empty after ForgetTexts, so the first call after a change sizes it to the child
    // count with unmade entries.
    if (rows_.size() != folder_->children.size()) rows_.assign(folder_->children.size(), RowTexts{});
    RowTexts& texts = rows_[size_t(row)];
    // An entry is reused only if it was made for this very node; after a reorder the pointer
    // differs and the row is rebuilt.
    if (texts.node == node) return &texts;
    texts = RowTexts{};
    texts.node = node;
    texts.folder = node->IsFolder();
    texts.name = QString::fromStdString(node->name);
    texts.time = QString::fromStdString(node->DateText());
    if (texts.folder) {
        texts.icon = 0;
    } else {
        texts.size = FormatThousands(node->dataLength);
        EnsureShellInfo(node);
        texts.type = QString::fromStdString(node->typeText);
        // A file whose lookup found no icon (iconIndex -1) gets -1 here, so data offers no
        // decoration for it.
        texts.icon = node->iconIndex > 0 ? node->iconIndex : -1;
    }
    return &texts;
}

QString ISOListModel::DisplayText(const RowTexts& texts, int column) const {
    switch (column) {
    case kName:
        return texts.name;
    case kSize:
        return texts.size;
    case kType:
        return texts.folder ? UiText(5, "Directory") : texts.type;
    case kTime:
        return texts.time;
    default:
        return {};
    }
}

QVariant ISOListModel::data(const QModelIndex& index, int role) const {
    const RowTexts* texts = Texts(index.row());
    if (texts == nullptr) return {};
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
    // EditRole returns the shown text too, so an in-place editor opens with the current name.
    case Qt::EditRole:
        if (column < 0 || column >= kColumnCount) break;
        return DisplayText(*texts, column);
    case Qt::DecorationRole:
        // Only the Name column carries an icon, and only when the row has one.
        if (column != kName || texts->icon < 0) break;
        return Icon(texts->icon);
    case Qt::TextAlignmentRole:
        if (column == kSize) return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
        break;
    default:
        break;
    }
    return {};
}

bool ISOListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || index.column() != kName) return false;
    QuarnISONodeObject* node = Node(index.row());
    if (node == nullptr || !renameHandler) return false;
    if (!renameHandler(node, value.toString())) return false;
    // After a taken rename the row's cached texts are cleared so Texts rebuilds them, and every
    // column of the row is announced as changed.
    if (size_t(index.row()) < rows_.size()) rows_[size_t(index.row())] = RowTexts{};
    emit dataChanged(this->index(index.row(), 0), this->index(index.row(), kColumnCount - 1));
    return true;
}

Qt::ItemFlags ISOListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    // Only names are editable, matching setData, which accepts edits only in that column.
    if (index.column() == kName) f |= Qt::ItemIsEditable;
    return f;
}

QVariant ISOListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Only horizontal sections that have a caption answer.
    if (orientation != Qt::Horizontal || section < 0 || section >= captions_.size()) return {};
    if (role == Qt::DisplayRole) return captions_[section];
    if (role == Qt::TextAlignmentRole && section == kSize)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
    return {};
}

bool ISOListModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role) {
    if (orientation != Qt::Horizontal || section < 0 || section >= captions_.size()) return false;
    if (role != Qt::DisplayRole && role != Qt::EditRole) return false;
    captions_[section] = value.toString();
    emit headerDataChanged(orientation, section, section);
    return true;
}

}  // namespace quarn
