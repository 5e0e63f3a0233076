/*
 * Builds a modal folder chooser over an image's node tree. The constructor mirrors every folder of
 * the tree into a QStandardItemModel, and each item keeps a raw pointer to its node under
 * kNodeRole. The model is shown in a read-only tree view without a header. Each selection change
 * runs SelectionChanged, which reads the node back through SelectedDirectory, enables OK only
 * while one is selected and shows that node's path below the tree. SelectDirectory finds an item
 * by walking from a node up to the root and then down the model, comparing stored pointers. The
 * items only point into the tree passed in, so that tree has to stay alive while the dialog hands
 * those pointers out.
 */
#include "app/dir_select_form.h"

#include "app/shell_icons.h"
#include "app/ui_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

namespace quarn {

namespace {
// The role under which each item stores its node as a void*. UserRole + 1 keeps it apart from the
// display and icon roles that the view reads.
constexpr int kNodeRole = Qt::UserRole + 1;
}

TISODirSelectForm::TISODirSelectForm(QWidget* owner, QuarnISONodeTree* root) : QDialog(owner) {
    setObjectName(QStringLiteral("ISODirSelectForm"));
    setWindowTitle(QStringLiteral("Choose directory from cd image file"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    Label1 = new QLabel(QStringLiteral("Choose directory"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    layout->addWidget(Label1);
    model_ = new QStandardItemModel(this);
    ISODirTreeView = new QTreeView(this);
    ISODirTreeView->setObjectName(QStringLiteral("ISODirTreeView"));
    ISODirTreeView->setModel(model_);
    ISODirTreeView->setHeaderHidden(true);
    ISODirTreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The minimum size is measured in text units, about 40 average characters wide and 16 lines
    // high, so it grows with the font.
    ISODirTreeView->setMinimumSize(fontMetrics().averageCharWidth() * 40, fontMetrics().height() * 16);
    Label1->setBuddy(ISODirTreeView);
    layout->addWidget(ISODirTreeView, 1);
    DirLabel = new QLabel(this);
    DirLabel->setObjectName(QStringLiteral("DirLabel"));
    DirLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(DirLabel);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    OKBitBtn = new QPushButton(QStringLiteral("OK"), this);
    OKBitBtn->setObjectName(QStringLiteral("OKBitBtn"));
    OKBitBtn->setDefault(true);
    CancelBitBtn = new QPushButton(QStringLiteral("Cancel"), this);
    CancelBitBtn->setObjectName(QStringLiteral("CancelBitBtn"));
    buttons->addWidget(OKBitBtn);
    buttons->addWidget(CancelBitBtn);
    layout->addLayout(buttons);
    connect(OKBitBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBitBtn, &QPushButton::clicked, this, &QDialog::reject);
    // The open folder icon while a folder is expanded.
    connect(ISODirTreeView, &QTreeView::expanded, this, [this](const QModelIndex& at) {
        // Only items below the root swap icons. The root has no valid parent, so it keeps its
        // drive icon whether it is open or closed.
        if (at.parent().isValid()) model_->itemFromIndex(at)->setIcon(OpenFolderIcon());
    });
    connect(ISODirTreeView, &QTreeView::collapsed, this, [this](const QModelIndex& at) {
        if (at.parent().isValid()) model_->itemFromIndex(at)->setIcon(ClosedFolderIcon());
    });

    // With a null root nothing is added, and the current-index step below is skipped too.
    if (root != nullptr) {
        QString caption = QString::fromStdString(root->name);
        while (caption.endsWith(u' ')) caption.chop(1);
        auto* item = new QStandardItem(DriveIcon(), caption);
        item->setData(QVariant::fromValue<void*>(root), kNodeRole);
        model_->appendRow(item);
        AddFolders(item, root);
    }
    // This is connected after the model is filled, so making the root current below already goes
    // through SelectionChanged.
    connect(ISODirTreeView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TISODirSelectForm::SelectionChanged);
    ApplyToForm(this);
    // The root starts as the current, selected item and is opened one level, so its child folders
    // show at once; expanding it reaches the expanded handler, which skips the root.
    if (root != nullptr) {
        const QModelIndex top = model_->index(0, 0);
        ISODirTreeView->setCurrentIndex(top);
        ISODirTreeView->expand(top);
    }
    // Also called directly because with a null root no selection signal ever fires; in that case
    // it leaves OK disabled and the label empty.
    SelectionChanged();
}

// Depth-first: each folder child gets a closed-folder item under `item` and then, recursively, its
// own subfolders, in the order of the node's children vector. Children that are not folders get no
// item. The cast relies on IsFolder() meaning the child is a QuarnISONodeTree.
void TISODirSelectForm::AddFolders(QStandardItem* item, QuarnISONodeTree* folder) {
    for (const auto& child : folder->children) {
        if (!child->IsFolder()) continue;
        auto* sub = static_cast<QuarnISONodeTree*>(child.get());
        auto* subItem = new QStandardItem(ClosedFolderIcon(), QString::fromStdString(sub->name));
        subItem->setData(QVariant::fromValue<void*>(sub), kNodeRole);
        item->appendRow(subItem);
        AddFolders(subItem, sub);
    }
}

// Uses the first selected row and returns null when nothing is selected. The node comes back from
// the pointer stored under kNodeRole.
QuarnISONodeTree* TISODirSelectForm::SelectedDirectory() const {
    const QModelIndexList rows = ISODirTreeView->selectionModel()->selectedRows();
    if (rows.isEmpty()) return nullptr;
    return static_cast<QuarnISONodeTree*>(rows.first().data(kNodeRole).value<void*>());
}

// Builds the chain from `folder` up through Parent(), so the folder comes first and the root last.
// The chain is then walked in reverse from the model's top level, and at each level the child
// whose stored pointer equals the next node is taken. For /A/B the chain is [B, A, root]: root is
// found among the top rows, A under root and B under A. If any level has no match, the method
// returns and leaves the current item unchanged.
void TISODirSelectForm::SelectDirectory(const QuarnISONodeTree* folder) {
    std::vector<const QuarnISONodeTree*> chain;
    for (const QuarnISONodeObject* at = folder; at != nullptr; at = at->Parent())
        chain.push_back(static_cast<const QuarnISONodeTree*>(at));
    QModelIndex index;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        QModelIndex found;
        for (int r = 0; r < model_->rowCount(index) && !found.isValid(); ++r) {
            const QModelIndex at = model_->index(r, 0, index);
            if (at.data(kNodeRole).value<void*>() == *it) found = at;
        }
        if (!found.isValid()) return;
        index = found;
    }
    ISODirTreeView->setCurrentIndex(index);
}

// OK follows the selection, and the label shows NodePath(folder, false) of the selected node, or
// nothing.
void TISODirSelectForm::SelectionChanged() {
    QuarnISONodeTree* folder = SelectedDirectory();
    OKBitBtn->setEnabled(folder != nullptr);
    DirLabel->setText(folder != nullptr ? QString::fromStdString(NodePath(folder, false)) : QString());
}

}  // namespace quarn
