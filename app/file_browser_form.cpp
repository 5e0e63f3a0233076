/*
 * A modal browser over an image's folder tree in which the user chooses one file. The left tree is
 * built once from the node tree, and each item keeps its folder pointer under kNodeRole; a change
 * of the current tree item makes ISOFileBrowserListModel list that folder's children. The list
 * model keeps its own sorted copy of the rows and fills each file's shell icon and type only when
 * first needed; header clicks re-sort it. OK is enabled, and chosen_ is set, only while a file
 * (not a folder) is selected; double-clicking a folder moves the tree to it, and double-clicking
 * the chosen file accepts.
 */
#include "app/file_browser_form.h"
#include "app/app_icons.h"

#include "app/shell_icons.h"
#include "app/ui_text.h"

#include <QCollator>
#include <QCollatorSortKey>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QSplitter>
#include <QStandardItemModel>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>

namespace quarn {

namespace {

// The role under which each tree item keeps its folder pointer, read back when the current item
// changes and when SelectFolder searches.
constexpr int kNodeRole = Qt::UserRole + 1;

QString RootCaption(const std::string& name) {
    // Only trailing spaces are dropped from the root's caption; inner spaces stay.
    QString text = QString::fromStdString(name);
    while (!text.isEmpty() && text.back() == u' ') text.chop(1);
    return text;
}

}  // namespace

// ---- the list of the shown folder ----------------------------------------------------------

ISOFileBrowserListModel::ISOFileBrowserListModel(QObject* parent)
    : QAbstractTableModel(parent),
      captions_{QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Type"), QStringLiteral("Time")} {}

void ISOFileBrowserListModel::SetDirectory(const QuarnISONodeTree* folder) {
    beginResetModel();
    rows_.clear();
    if (folder != nullptr) {
        rows_.reserve(folder->children.size());
        // Rows start without an icon or type (known false); EnsureInfo fills them later.
        for (const auto& child : folder->children) rows_.push_back(Row{child.get(), false, {}, {}});
    }
    endResetModel();
    // Each new folder is shown sorted by name in ascending order, whatever the previous sort was.
    Sort(kName, Qt::AscendingOrder);
}

void ISOFileBrowserListModel::EnsureInfo(Row& row) const {
    // Folders never need shell info, because data gives them a fixed icon and type text; for a
    // file it is computed once and then cached.
    if (row.known || row.node->IsFolder()) return;
    // A local file with a path is looked up by its path; any other file only by its name.
    const ShellInfo info = row.node->IsLocal() && !row.node->localPath.empty()
                               ? ShellIconByPath(QString::fromStdString(row.node->localPath))
                               : ShellIconByName(QString::fromStdString(row.node->name));
    row.icon = info.icon;
    row.type = info.typeName;
    row.known = true;
}

void ISOFileBrowserListModel::Sort(int column, Qt::SortOrder order) {
    sortColumn_ = column;
    sortOrder_ = order;
    const size_t n = rows_.size();
    QCollator collator;
    // Case-sensitive collation keeps names that differ only in case apart.
    collator.setCaseSensitivity(Qt::CaseSensitive);
    std::vector<QCollatorSortKey> textKeys;
    std::vector<std::string> dateKeys;
    // Keys are made once per row before sorting, so compare does no string conversion; sorting by
    // type fills each row's type first.
    if (column == kName || column == kType) {
        textKeys.reserve(n);
        for (Row& row : rows_) {
            if (column == kType) EnsureInfo(row);
            textKeys.push_back(collator.sortKey(column == kName ? QString::fromStdString(row.node->name) : row.type));
        }
    } else if (column == kTime) {
        dateKeys.reserve(n);
        // Dates are compared as their text, character by character.
        for (const Row& row : rows_) dateKeys.push_back(row.node->DateText());
    }
    auto compare = [&](size_t a, size_t b) -> int {
        const QuarnISONodeObject& x = *rows_[a].node;
        const QuarnISONodeObject& y = *rows_[b].node;
        // Folders come before files in ascending order; descending order reverses this along with
        // everything else.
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
    // A permutation of indexes is sorted so the key vectors stay aligned with rows_; the stable
    // sort keeps rows with equal keys in their previous order.
    std::vector<size_t> at(n);
    std::iota(at.begin(), at.end(), size_t{0});
    const bool descending = order == Qt::DescendingOrder;
    std::stable_sort(at.begin(), at.end(),
                     [&](size_t a, size_t b) { return descending ? compare(a, b) > 0 : compare(a, b) < 0; });
    // The rows are moved into the new order inside a reset, so the views drop their indexes and
    // the selection.
    beginResetModel();
    std::vector<Row> sorted;
    sorted.reserve(n);
    for (size_t i : at) sorted.push_back(std::move(rows_[i]));
    rows_ = std::move(sorted);
    endResetModel();
}

QuarnISONodeObject* ISOFileBrowserListModel::Node(int row) const {
    // Out-of-range rows, including -1 from an invalid index, give nullptr.
    return row >= 0 && size_t(row) < rows_.size() ? rows_[size_t(row)].node : nullptr;
}

int ISOFileBrowserListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

int ISOFileBrowserListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant ISOFileBrowserListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || size_t(index.row()) >= rows_.size()) return {};
    // A non-const row from a const method, so EnsureInfo can fill its cache while the view paints.
    Row& row = rows_[size_t(index.row())];
    const QuarnISONodeObject* node = row.node;
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case kName:
            return QString::fromStdString(node->name);
        case kSize:
            // Folders show no size.
            return node->IsFolder() ? QString() : FormatThousands(node->dataLength);
        case kType:
            if (node->IsFolder()) return UiText(5, "Directory");
            EnsureInfo(row);
            return row.type;
        case kTime:
            return QString::fromStdString(node->DateText());
        }
    } else if (role == Qt::DecorationRole && index.column() == kName) {
        if (node->IsFolder()) return ClosedFolderIcon();
        EnsureInfo(row);
        return row.icon;
    } else if (role == Qt::TextAlignmentRole && index.column() == kSize) {
        return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
    }
    return {};
}

QVariant ISOFileBrowserListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Only the four horizontal captions exist; any other section or orientation has no header
    // data.
    if (orientation != Qt::Horizontal || section < 0 || section >= captions_.size()) return {};
    if (role == Qt::DisplayRole) return captions_[section];
    return {};
}

bool ISOFileBrowserListModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role) {
    if (orientation != Qt::Horizontal || section < 0 || section >= captions_.size()) return false;
    if (role != Qt::DisplayRole && role != Qt::EditRole) return false;
    // Replaces a caption and tells the header to repaint only that section.
    captions_[section] = value.toString();
    emit headerDataChanged(orientation, section, section);
    return true;
}

// ---- the window ----------------------------------------------------------------------------

TISOFileBrowserForm::TISOFileBrowserForm(QWidget* owner, QuarnISONodeTree* root) : QDialog(owner) {
    setObjectName(QStringLiteral("ISOFileBrowserForm"));
    setWindowTitle(QStringLiteral("ISO Files Browser"));
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QToolBar(this);
    bar->setObjectName(QStringLiteral("ToolBar1"));
    UpButton = new QToolButton(bar);
    UpButton->setObjectName(QStringLiteral("UpButton"));
    UpButton->setIcon(ThemedIcon("go-up"));
    UpButton->setToolTip(QStringLiteral("Up one level"));
    UpButton->setAccessibleName(UpButton->toolTip());
    bar->addWidget(UpButton);
    layout->addWidget(bar);

    auto* split = new QSplitter(Qt::Horizontal, this);
    ISOTreeView = new QTreeView(split);
    ISOTreeView->setObjectName(QStringLiteral("ISOTreeView"));
    ISOTreeView->setHeaderHidden(true);
    ISOTreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ISOListView = new QTreeView(split);
    ISOListView->setObjectName(QStringLiteral("ISOListView"));
    ISOListView->setRootIsDecorated(false);
    ISOListView->setItemsExpandable(false);
    ISOListView->setUniformRowHeights(true);
    ISOListView->setAllColumnsShowFocus(true);
    ISOListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ISOListView->setSelectionMode(QAbstractItemView::SingleSelection);
    split->setStretchFactor(1, 2);
    layout->addWidget(split, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    OkBtn = new QPushButton(QStringLiteral("OK"), this);
    OkBtn->setObjectName(QStringLiteral("OkBtn"));
    OkBtn->setDefault(true);
    OkBtn->setEnabled(false);
    CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    buttons->addWidget(OkBtn);
    buttons->addWidget(CancelBtn);
    layout->addLayout(buttons);
    connect(OkBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(UpButton, &QToolButton::clicked, this, &TISOFileBrowserForm::UpButtonClick);

    // The folders of the image, all at once (the dialog is short-lived and modal).
    treeModel_ = new QStandardItemModel(this);
    // With a null root the tree stays empty, the list stays empty and OK can never be enabled.
    if (root != nullptr) {
        auto* top = new QStandardItem(DriveIcon(), RootCaption(root->name));
        top->setData(QVariant::fromValue<void*>(root), kNodeRole);
        treeModel_->appendRow(top);
        // Folders are added depth-first with an explicit stack; each folder's subfolders are
        // appended to it in the node order before they are pushed, so siblings keep their order.
        std::vector<std::pair<QStandardItem*, QuarnISONodeTree*>> stack{{top, root}};
        while (!stack.empty()) {
            auto [item, folder] = stack.back();
            stack.pop_back();
            for (const auto& child : folder->children) {
                // Files are left out of the tree; they appear only in the list.
                if (!child->IsFolder()) continue;
                auto* sub = static_cast<QuarnISONodeTree*>(child.get());
                auto* made = new QStandardItem(ClosedFolderIcon(), QString::fromStdString(sub->name));
                made->setData(QVariant::fromValue<void*>(sub), kNodeRole);
                item->appendRow(made);
                stack.emplace_back(made, sub);
            }
        }
    }
    // Only the top-level items are made read-only here; NoEditTriggers on the view keeps the rest
    // from being edited.
    for (int r = 0; r < treeModel_->rowCount(); ++r) treeModel_->item(r)->setEditable(false);
    ISOTreeView->setModel(treeModel_);
    listModel_ = new ISOFileBrowserListModel(this);
    ISOListView->setModel(listModel_);
    ISOListView->header()->setSectionsClickable(true);
    ISOListView->header()->setSortIndicatorShown(true);
    ISOListView->setColumnWidth(0, 180);
    ISOListView->setColumnWidth(1, 120);  // room for the longest translation of "Size"
    connect(ISOListView->header(), &QHeaderView::sectionClicked, this, &TISOFileBrowserForm::ListHeaderClick);
    connect(ISOTreeView->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                // A current item without a pointer gives nullptr, which leaves the list empty.
                ShowDirectory(static_cast<QuarnISONodeTree*>(current.data(kNodeRole).value<void*>()));
            });
    connect(ISOListView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TISOFileBrowserForm::ListSelectionChanged);
    connect(ISOListView, &QTreeView::doubleClicked, this, &TISOFileBrowserForm::ListDoubleClicked);
    resize(620, 400);

    ApplyToForm(this);
    if (treeModel_->rowCount() > 0) {
        const QModelIndex top = treeModel_->index(0, 0);
        // Making the root current runs the currentChanged handler, so the list opens on the root
        // folder.
        ISOTreeView->setCurrentIndex(top);
        ISOTreeView->expand(top);
    }
}

void TISOFileBrowserForm::ShowDirectory(QuarnISONodeTree* folder) {
    shown_ = folder;
    listModel_->SetDirectory(folder);
    // The header's indicator follows the name sort that SetDirectory applied.
    ISOListView->header()->setSortIndicator(listModel_->SortColumn(), listModel_->SortOrder());
    // The reset dropped any selection, so OK is disabled again and chosen_ is cleared.
    ListSelectionChanged();
}

void TISOFileBrowserForm::ListSelectionChanged() {
    OkBtn->setEnabled(false);
    chosen_ = nullptr;
    const QModelIndexList rows = ISOListView->selectionModel()->selectedRows();
    if (rows.isEmpty()) return;
    QuarnISONodeObject* node = listModel_->Node(rows.first().row());
    if (node == nullptr || node->IsFolder()) return;
    chosen_ = node;
    OkBtn->setEnabled(true);
}

void TISOFileBrowserForm::SelectFolder(const QuarnISONodeTree* folder) {
    if (folder == nullptr) return;
    // Depth-first search of the whole tree for the item holding this pointer; making it current
    // shows that folder through the currentChanged handler.
    std::vector<QModelIndex> stack;
    for (int r = 0; r < treeModel_->rowCount(); ++r) stack.push_back(treeModel_->index(r, 0));
    while (!stack.empty()) {
        const QModelIndex at = stack.back();
        stack.pop_back();
        if (at.data(kNodeRole).value<void*>() == folder) {
            ISOTreeView->setCurrentIndex(at);
            ISOTreeView->scrollTo(at);
            return;
        }
        for (int r = 0; r < treeModel_->rowCount(at); ++r) stack.push_back(treeModel_->index(r, 0, at));
    }
}

void TISOFileBrowserForm::UpButtonClick() {
    // At the image's root Parent() is null, and nothing happens.
    if (shown_ != nullptr && shown_->Parent() != nullptr) SelectFolder(shown_->Parent());
}

void TISOFileBrowserForm::ListDoubleClicked(const QModelIndex& index) {
    QuarnISONodeObject* node = listModel_->Node(index.row());
    if (node == nullptr) return;
    // A folder opens in both panes; a file accepts only when it is already chosen_, which the
    // selection made by the double-click's first press sets.
    if (node->IsFolder())
        SelectFolder(static_cast<QuarnISONodeTree*>(node));
    else if (chosen_ == node)
        accept();
}

void TISOFileBrowserForm::ListHeaderClick(int column) {
    // A click on the sorted column flips the order; a click on any other column starts in
    // ascending order.
    Qt::SortOrder order = Qt::AscendingOrder;
    if (column == listModel_->SortColumn())
        order = listModel_->SortOrder() == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    listModel_->Sort(column, order);
    ISOListView->header()->setSortIndicator(column, order);
    // Sorting resets the model and drops the selection, so chosen_ and OK are updated again.
    ListSelectionChanged();
}

}  // namespace quarn
