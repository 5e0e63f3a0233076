// The editing commands: add files, add a folder, new folder, rename (list and tree), delete and
// select all. Every change of the tree goes through here, which keeps the tree view, the list and
// the capacity display in step.
#include "app/main_window.h"
#include "app/item_view.h"
#include "app/models/iso_list_model.h"
#include "app/models/iso_tree_model.h"
#include "app/overwrite_query.h"
#include "app/ui_text.h"
#include "platform/fs.h"
#include "platform/text.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QTimer>
#include <QTreeView>

namespace quarn {

namespace {

std::string LocalPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

// The entry name of a local path: the text after the last '/' (a trailing '/' ignored).
std::string EntryName(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return BaseName(path);
}

bool IsWithin(const QuarnISONodeObject* node, const QuarnISONodeTree* folder) {
    for (const QuarnISONodeObject* at = node; at != nullptr; at = at->Parent())
        if (at == folder) return true;
    return false;
}

class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

void TISOMakerForm::AddFiles1Click() {
    if (currentDir_ == nullptr) return;
    if (AddFileOpenDialog->exec() != QDialog::Accepted) return;
    AddPathsToCurrent(AddFileOpenDialog->selectedFiles());
}

void TISOMakerForm::AddPathsToCurrent(const QStringList& paths) {
    QuarnISONodeTree* folder = currentDir_;
    if (folder == nullptr || paths.isEmpty()) return;
    OverwriteMemory answers;  // the "to all" answer lives as long as this command
    {
        WaitCursor wait;
        for (const QString& path : paths) {
            const std::string local = LocalPath(path);
            const std::string name = EntryName(local);
            if (folder->HasChild(name)) {
                bool cancel = false;
                QApplication::restoreOverrideCursor();
                const bool overwrite = answers.AskOverwrite(this, QString::fromStdString(name), cancel);
                QApplication::setOverrideCursor(Qt::WaitCursor);
                if (cancel) break;
                if (!overwrite) continue;
                RemoveNode(folder->FindChild(name));
            }
            QuarnISONodeObject* made = nullptr;
            const Status s = folder->AddPath(local, &made);
            if (s != kOk) {
                QApplication::restoreOverrideCursor();
                ShowError(s);
                QApplication::setOverrideCursor(Qt::WaitCursor);
                break;  // what was added stays
            }
            if (made != nullptr && made->IsFolder()) treeModel_->AddFolder(static_cast<QuarnISONodeTree*>(made));
        }
    }
    if (currentDir_ == folder) {
        listModel_->Recount();
        statusDirectory_->setText(DirectorySummary());
    }
    UpdateCapacityDisplay();
}

void TISOMakerForm::Adddirectory1Click() {
    QuarnISONodeTree* folder = currentDir_;
    if (folder == nullptr) return;
    const QString chosen = QFileDialog::getExistingDirectory(
        this, UiText(25, "Please choose folder"), QString(),
        QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    if (chosen.isEmpty()) return;
    const std::string local = LocalPath(chosen);
    const std::string name = EntryName(local);
    if (folder->HasChild(name)) {
        // No overwrite is offered for folders.
        ShowErrorText(UiText(6, "%s has already been existed!").replace(QStringLiteral("%s"), QString::fromStdString(name)));
        return;
    }
    Status s = kOk;
    QuarnISONodeObject* made = nullptr;
    {
        WaitCursor wait;
        s = folder->AddPath(local, &made);
    }
    if (s != kOk) {
        ShowError(s);
    } else if (made != nullptr && made->IsFolder()) {
        treeModel_->AddFolder(static_cast<QuarnISONodeTree*>(made));
    }
    if (currentDir_ == folder) {
        listModel_->Recount();
        statusDirectory_->setText(DirectorySummary());
    }
    UpdateCapacityDisplay();
}

void TISOMakerForm::NewFoldButtonClick() {
    if (currentDir_ == nullptr) return;
    QuarnISONodeTree* made = nullptr;
    if (currentDir_->CreateFolder(nullptr, &made) != kOk || made == nullptr) return;
    treeModel_->AddFolder(made);
    listModel_->Recount();
    statusDirectory_->setText(DirectorySummary());
    UpdateCapacityDisplay();
    const int row = listModel_->RowOf(made);
    if (row < 0) return;
    const QModelIndex at = listModel_->index(row, ISOListModel::kName);
    ISOListView->setCurrentIndex(at);
    ISOListView->scrollTo(at);
    ISOListView->edit(at);
}

void TISOMakerForm::ToolButton8Click() {
    QModelIndex at = ISOListView->currentIndex();
    if (!at.isValid() || !ISOListView->selectionModel()->isRowSelected(at.row(), {})) {
        const QModelIndexList rows = ISOListView->selectionModel()->selectedRows();
        if (rows.isEmpty()) return;
        at = rows.first();
    }
    ISOListView->edit(listModel_->index(at.row(), ISOListModel::kName));
}

void TISOMakerForm::Rename2Click() {
    const QModelIndex at = ISOTreeView->currentIndex();
    if (at.isValid()) ISOTreeView->edit(at);
}

bool TISOMakerForm::ISOListViewEdited(QuarnISONodeObject* node, const QString& text) {
    // A refusal is shown once the editor has closed (a box in the middle of the edit would end it
    // a second time); the list keeps the old name.
    auto refuse = [this](QString message) {
        QTimer::singleShot(0, this, [this, message] { ShowErrorText(message); });
        return false;
    };
    if (currentDir_ == nullptr || node->Parent() != currentDir_) return false;
    if (text.isEmpty()) return refuse(UiText(7, "Name can not be empty!"));
    const std::string name = text.toStdString();
    // Compared without regard to case over every entry, the renamed one included: the same name
    // or a change of case only is refused too.
    if (currentDir_->HasChild(name))
        return refuse(UiText(6, "%s has already been existed!").replace(QStringLiteral("%s"), text));
    const Status s = node->Rename(name);
    if (s != kOk) return refuse(UiStatusText(s));
    node->iconIndex = 0;  // the type follows the new name
    if (node->IsFolder()) treeModel_->SetCaption(static_cast<QuarnISONodeTree*>(node), QString::fromStdString(node->name));
    UpdateCapacityDisplay();
    return true;
}

bool TISOMakerForm::ISOTreeViewEdited(QuarnISONodeTree* folder, const QString& typed) {
    auto refuse = [this](QString message) {
        QTimer::singleShot(0, this, [this, message] { ShowErrorText(message); });
        return false;
    };
    const QString text = typed.left(15);
    // An empty name is refused here as in the list.
    if (text.isEmpty()) return refuse(UiText(7, "Name can not be empty!"));
    const std::string name = text.toStdString();
    QuarnISONodeTree* parent = folder->Parent();
    if (parent != nullptr && parent->HasChild(name))
        return refuse(UiText(6, "%s has already been existed!").replace(QStringLiteral("%s"), text));
    const Status s = folder->Rename(name);
    if (s != kOk) return refuse(UiStatusText(s));
    if (parent == nullptr) {
        // The root's name is the volume label (at most 32 bytes).
        std::string label = name;
        while (label.size() > 32) label = Utf8Prefix(label, Utf8Length(label) - 1);
        image_->volumeLabel = label;
        image_->SetModified(true);
    }
    treeModel_->SetCaption(folder, QString::fromStdString(folder->name));
    if (parent != nullptr && parent == currentDir_) listModel_->Recount();
    UpdateCapacityDisplay();
    return true;
}

bool TISOMakerForm::RemoveNode(QuarnISONodeObject* node) {
    if (node == nullptr) return false;
    QuarnISONodeTree* parent = node->Parent();
    if (parent == nullptr) return false;  // the root is never removed
    // Every search window drops the node (and what lies below it) while it still exists.
    DropFromSearchWindows(node);
    if (!node->IsFolder()) return parent->RemoveChild(node) == kOk;
    auto* folder = static_cast<QuarnISONodeTree*>(node);
    // The list must not show a folder that is about to go.
    if (currentDir_ != nullptr && IsWithin(currentDir_, folder)) SelectTreeFolder(parent);
    if (currentDir_ != nullptr && IsWithin(currentDir_, folder)) ShowDirectory(parent);
    treeModel_->RemoveFolder(folder);
    if (parent->RemoveChild(folder) != kOk) {
        treeModel_->AddFolder(folder);  // refused: the item comes back
        return false;
    }
    return true;
}

void TISOMakerForm::ToolButton7Click() {
    if (currentDir_ == nullptr) return;
    {
        WaitCursor wait;
        QuarnISONodeTree* folder = currentDir_;
        std::vector<QuarnISONodeObject*> files;
        for (QuarnISONodeObject* node : SelectedListNodes()) {
            if (node->IsFolder())
                RemoveNode(node);
            else
                files.push_back(node);
        }
        // Files go in one pass over the folder (one by one shifts a large folder each time); the
        // search windows let go of them first, as RemoveNode does.
        for (QuarnISONodeObject* file : files) DropFromSearchWindows(file);
        if (!files.empty()) folder->RemoveChildren(files);
        ISOListView->clearSelection();
        listModel_->Recount();
    }
    statusDirectory_->setText(DirectorySummary());
    ISOListViewChange();
    UpdateCapacityDisplay();
}

void TISOMakerForm::Delete2Click() {
    QuarnISONodeTree* folder = treeModel_->Folder(ISOTreeView->currentIndex());
    if (folder == nullptr || folder->Parent() == nullptr) return;  // not the root
    {
        WaitCursor wait;
        RemoveNode(folder);
        ISOListView->clearSelection();
        listModel_->Recount();
    }
    statusDirectory_->setText(DirectorySummary());
    ISOListViewChange();
    UpdateCapacityDisplay();
}

void TISOMakerForm::SelectAll1Click() {
    ISOListView->selectAll();
    ISOListViewChange();
}

}  // namespace quarn
