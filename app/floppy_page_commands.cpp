// The floppy image page's editing commands: add files and folders, new folder, delete, rename,
// select all, extract and view. Every change of the disk image's tree goes through here, which
// keeps the tree view, the list, the status panels and the capacity display in step.
#include "app/floppy_page.h"

#include "app/extract_form.h"
#include "app/file_view.h"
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
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>
#include <QUrl>

namespace quarn {

namespace {

// Converts a Qt path to the 8-bit local file name encoding with QFile::encodeName, the byte form
// the disk image engine's path functions take.
std::string LocalPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

// The entry name a local path gets in the image: the text after the last '/', as the engine
// limits names.
std::string EntryName(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // Trailing slashes are stripped first so "/home/a/docs/" yields "docs"; the loop keeps at
    // least one character, so "/" stays "/" before BaseName and LimitNodeName see it.
    return LimitNodeName(BaseName(path));
}

// True when `node` is `folder` itself or lies anywhere below it. The walk follows parent links
// until the root's null parent.
bool IsWithin(const QuarnDIObject* node, const QuarnDIObject* folder) {
    for (const QuarnDIObject* at = node; at != nullptr; at = at->parent)
        if (at == folder) return true;
    return false;
}

// Sets the wait cursor for a scope and restores it on every exit, including a break. Code that
// shows a dialog inside such a scope restores the cursor before it and sets it again after, so the
// override stack stays balanced for the destructor.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

// Extraction of disk image entries on the extract progress window's worker.
struct DiskExtractRun {
    // Progress state for one extraction. `node` is the entry last reported, `size` its byte size
    // (0 for a folder) and `lastPermille` the last fraction sent, in thousandths.
    JobContext* context;
    const QuarnDIObject* node = nullptr;
    uint64_t size = 0;
    uint64_t lastPermille = ~0ull;
};

}  // namespace

// Run after each change of the image's tree: recounts the list rows, refreshes the folder summary
// panel, reruns the list selection handling and updates the capacity display.
void TDiskImagePage::AfterListChange() {
    listModel_->Recount();
    window_->statusDirectory_->setText(FolderSummary());
    ListSelectionChanged();
    UpdateCapacityDisplay();
}

// ---- adding ------------------------------------------------------------------------------------

void TDiskImagePage::AddDIFileBtnClick() {
    // Nothing happens while no folder is shown.
    if (currentFolder_ == nullptr) return;
    if (window_->AddFileOpenDialog->exec() != QDialog::Accepted) return;
    AddPathsToCurrent(window_->AddFileOpenDialog->selectedFiles());
}

void TDiskImagePage::AddPathsToCurrent(const QStringList& paths) {
    // The folder is captured once, so every path of the batch goes into the folder that was shown
    // when the call began.
    QuarnFATTreeObject* folder = currentFolder_;
    if (folder == nullptr || paths.isEmpty()) return;
    // One answer memory serves every path of this call, so each conflict's query is asked through
    // the same object.
    OverwriteMemory answers;
    {
        WaitCursor wait;
        for (const QString& path : paths) {
            const std::string local = LocalPath(path);
            const std::string name = EntryName(local);
            // On a name conflict, cancel stops the whole batch, "no" skips this path and "yes"
            // removes the old entry (and its tree items) before the new one is added.
            if (QuarnDIObject* old = folder->FindChild(name)) {
                bool cancel = false;
                // The cursor is restored so the query shows the normal cursor, then set again so
                // the WaitCursor destructor still balances.
                QApplication::restoreOverrideCursor();
                const bool overwrite = answers.AskOverwrite(window_, QString::fromStdString(old->name), cancel);
                QApplication::setOverrideCursor(Qt::WaitCursor);
                if (cancel) break;
                if (!overwrite) continue;
                RemoveEntry(old);
            }
            QuarnDIObject* made = nullptr;
            // `made` receives the new node. On a failure the status is shown and the loop stops;
            // entries added earlier in the batch remain.
            const Status s = folder->AddPath(local, &made);
            if (s != kOk) {
                QApplication::restoreOverrideCursor();
                ShowStatus(s);
                QApplication::setOverrideCursor(Qt::WaitCursor);
                break;  // what was added stays
            }
            // Only a new folder needs a tree item; files appear in the list alone.
            if (made != nullptr && made->IsFolder()) treeModel_->AddFolder(static_cast<QuarnFATTreeObject*>(made));
        }
    }
    if (currentFolder_ == folder) listModel_->Recount();
    AfterListChange();
}

void TDiskImagePage::AddDIFolderBtnClick() {
    if (currentFolder_ == nullptr) return;
    const QString chosen = QFileDialog::getExistingDirectory(
        window_, UiText(25, "Please choose folder"), QString(),
        QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    if (!chosen.isEmpty()) AddFolderToCurrent(chosen);
}

void TDiskImagePage::AddFolderToCurrent(const QString& path) {
    QuarnFATTreeObject* folder = currentFolder_;
    if (folder == nullptr) return;
    const std::string local = LocalPath(path);
    const std::string name = EntryName(local);
    // Folder conflicts are refused outright. The message names the existing entry as it is stored,
    // which may differ in case from the chosen folder.
    if (QuarnDIObject* old = folder->FindChild(name)) {
        // No overwrite is offered for folders.
        ShowText(UiText(6, "%s has already been existed!").replace(QStringLiteral("%s"), QString::fromStdString(old->name)));
        return;
    }
    QuarnDIObject* made = nullptr;
    Status s = kOk;
    {
        WaitCursor wait;
        s = folder->AddPath(local, &made);
    }
    if (s != kOk)
        ShowStatus(s);
    else if (made != nullptr && made->IsFolder())
        treeModel_->AddFolder(static_cast<QuarnFATTreeObject*>(made));
    AfterListChange();
}

// ---- new folder --------------------------------------------------------------------------------

void TDiskImagePage::NewDIFolderBtnClick() {
    if (currentFolder_ == nullptr) return;
    QuarnDIObject* made = nullptr;
    // A null name is passed. A kOk result with no node returns silently, while a failure status is
    // shown.
    const Status s = currentFolder_->NewFolder(nullptr, &made);
    if (s != kOk || made == nullptr) {
        if (s != kOk) ShowStatus(s);
        return;
    }
    // The tree item comes first and the list is refreshed before RowOf, so the new row exists. The
    // row's name cell is then made current, scrolled to and opened for editing, and the typed name
    // goes through DIListViewEdited.
    treeModel_->AddFolder(static_cast<QuarnFATTreeObject*>(made));
    AfterListChange();
    const int row = listModel_->RowOf(made);
    if (row < 0) return;
    const QModelIndex at = listModel_->index(row, FATListModel::kName);
    DIListView->setCurrentIndex(at);
    DIListView->scrollTo(at);
    DIListView->edit(at);
}

void TDiskImagePage::ToolButton39Click() {
    if (currentFolder_ == nullptr) return;
    QuarnDIObject* made = nullptr;
    const Status s = currentFolder_->NewFolder(nullptr, &made);
    if (s != kOk || made == nullptr) {
        if (s != kOk) ShowStatus(s);
        return;
    }
    // AddFolder answers the new tree item's index; an invalid index means no name editing starts.
    const QModelIndex item = treeModel_->AddFolder(static_cast<QuarnFATTreeObject*>(made));
    AfterListChange();
    if (!item.isValid()) return;
    DITreeView->setCurrentIndex(item);
    DITreeView->scrollTo(item);
    DITreeView->edit(item);
}

// ---- delete ------------------------------------------------------------------------------------

bool TDiskImagePage::RemoveEntry(QuarnDIObject* node) {
    // The root has no parent, so it is never removed.
    if (node == nullptr || node->parent == nullptr) return false;  // the root stays
    QuarnFATTreeObject* parent = node->parent;
    if (node->IsFolder()) {
        auto* folder = static_cast<QuarnFATTreeObject*>(node);
        // The list must not show a folder that is about to go.
        if (currentFolder_ != nullptr && IsWithin(currentFolder_, folder)) SelectTreeFolder(parent);
        if (currentFolder_ != nullptr && IsWithin(currentFolder_, folder)) ShowDiskFolder(parent);
        treeModel_->RemoveFolder(folder);
    }
    // True only when the engine's deletion succeeded.
    return node->DeleteNode() == kOk;
}

void TDiskImagePage::DeleteSelectedDiskEntries() {
    if (currentFolder_ == nullptr) return;
    {
        WaitCursor wait;
        // The selection is read once before the loop. A failed removal is skipped silently, and
        // the selection is cleared because its rows are gone.
        for (QuarnDIObject* node : SelectedListNodes()) RemoveEntry(node);
        DIListView->clearSelection();
    }
    AfterListChange();
}

void TDiskImagePage::DeleteSelectedDiskFolders() {
    QuarnFATTreeObject* folder = SelectedTreeFolder();
    // The root is never deleted from the tree either.
    if (folder == nullptr || folder->IsRoot()) return;
    {
        WaitCursor wait;
        RemoveEntry(folder);
        DIListView->clearSelection();
    }
    AfterListChange();
}

void TDiskImagePage::SelectAllClick() {
    // The selection handling is run directly after selectAll, so the panels and pop-up states
    // follow the new selection.
    DIListView->selectAll();
    ListSelectionChanged();
}

// ---- rename ------------------------------------------------------------------------------------

void TDiskImagePage::RenameDIBtnClick() {
    // The current row is renamed when it is selected; otherwise the first selected row is. Editing
    // always opens in the name column.
    QModelIndex at = DIListView->currentIndex();
    if (!at.isValid() || !DIListView->selectionModel()->isRowSelected(at.row(), {})) {
        const QModelIndexList rows = DIListView->selectionModel()->selectedRows();
        if (rows.isEmpty()) return;
        at = rows.first();
    }
    DIListView->edit(listModel_->index(at.row(), FATListModel::kName));
}

void TDiskImagePage::ToolButton42Click() {
    // The typed name is handled by DITreeViewEdited.
    const QModelIndex at = DITreeView->currentIndex();
    if (at.isValid()) DITreeView->edit(at);
}

bool TDiskImagePage::DIListViewEdited(QuarnDIObject* node, const QString& text) {
    // A refusal is shown once the editor has closed; the list keeps the old name.
    auto refuse = [this](QString message) {
        // A zero-time timer shows the message after the editor has closed; returning false keeps
        // the old name.
        QTimer::singleShot(0, this, [this, message] { ShowText(message); });
        return false;
    };
    // Only entries of the folder shown in the list can be renamed this way.
    if (currentFolder_ == nullptr || node->parent != currentFolder_) return false;
    if (text.isEmpty()) return refuse(UiText(7, "Name can not be empty!"));
    const std::string name = text.toStdString();
    // Any entry of the folder, the renamed one included, letter case ignored: a change of case
    // alone is refused too.
    if (currentFolder_->FindChild(name) != nullptr || currentFolder_->FindChild(LimitNodeName(name)) != nullptr)
        return refuse(UiText(6, "%s has already been existed!").replace(QStringLiteral("%s"), text));
    // The engine may still refuse the name; its status text is then shown.
    const Status s = node->SetName(name);
    if (s != kOk) return refuse(UiStatusText(s));
    node->iconIndex = 0;  // the type follows the new name
    if (node->IsFolder())
        treeModel_->SetCaption(static_cast<QuarnFATTreeObject*>(node), QString::fromStdString(node->name));
    UpdateCapacityDisplay();
    return true;
}

bool TDiskImagePage::DITreeViewEdited(QuarnFATTreeObject* folder, const QString& typed) {
    auto refuse = [this](QString message) {
        QTimer::singleShot(0, this, [this, message] { ShowText(message); });
        return false;
    };
    // Typed text is cut to 10 characters for both the volume label and folder names, so
    // "MYDISKLABEL1" becomes "MYDISKLABE".
    const QString text = typed.left(10);
    if (folder->IsRoot()) {
        // The root's text is the volume label written at the next save; the root keeps its name.
        control_->SetVolumeLabel(text.toStdString());
        treeModel_->SetCaption(folder, text);
        UpdateCapacityDisplay();
        return true;
    }
    if (text.isEmpty()) return refuse(UiText(7, "Name can not be empty!"));
    const std::string name = text.toStdString();
    QuarnFATTreeObject* parent = folder->parent;
    // Unlike the list rename, a match with the folder itself is allowed, so a change of letter
    // case alone passes here. Only the limited form of the name is checked.
    const QuarnDIObject* same = parent->FindChild(LimitNodeName(name));
    if (same != nullptr && same != folder)
        return refuse(UiText(6, "%s has already been existed!").replace(QStringLiteral("%s"), text));
    const Status s = folder->SetName(name);
    if (s != kOk) return refuse(UiStatusText(s));
    treeModel_->SetCaption(folder, QString::fromStdString(folder->name));
    // When the renamed folder's parent is shown, its row in the list is recounted.
    if (parent == currentFolder_) listModel_->Recount();
    UpdateCapacityDisplay();
    return true;
}

// ---- extract and view --------------------------------------------------------------------------

void TDiskImagePage::ExtractFromList() { ExtractEntries(SelectedListNodes(), false); }

void TDiskImagePage::ExtractFromTree() {
    // The tree extracts only its selected folder, if any, and the dialog is forced to the
    // selected-entries choice.
    std::vector<QuarnDIObject*> folder;
    if (QuarnFATTreeObject* f = SelectedTreeFolder()) folder.push_back(f);
    ExtractEntries(folder, true);
}

Status ExtractDiskEntries(QWidget* owner, QuarnFATControl* control, const std::vector<QuarnDIObject*>& entries,
                          const QString& folder, bool overwrite) {
    // Without a control or entries nothing runs and kOk is answered.
    if (control == nullptr || entries.empty()) return kOk;
    // The cancel flag is shared by the form's cancel callback and the engine's loop. It is cleared
    // before the run and again after, so a later operation never starts already cancelled.
    control->cancel.store(false);
    const std::string destination = LocalPath(folder);
    // The lambda captures by value, so the worker holds its own copies of the entry list,
    // destination and flag.
    auto body = [control, entries, destination, overwrite](JobContext& context) {
        DiskExtractRun run{&context};
        auto progress = [&run](const QuarnDIObject& node, uint64_t done) {
            // A new node, or a progress call with zero bytes done, starts a new line: the node and
            // its size are recorded and its name is sent. Later calls report only when the
            // permille changes. For a 5000-byte file, 1234 bytes gives 246 and 1236 gives 247; a
            // size of 0 gives 1000.
            if (done == 0 || &node != run.node) {
                run.node = &node;
                run.size = node.IsFolder() ? 0 : node.size;
                run.lastPermille = 0;
                run.context->Progress(0, run.size, node.name);
                return;
            }
            const uint64_t permille = run.size == 0 ? 1000 : std::min<uint64_t>(1000, done * 1000 / run.size);
            if (permille == run.lastPermille) return;
            run.lastPermille = permille;
            run.context->Progress(done, run.size, {});
        };
        Status status = kOk;
        for (QuarnDIObject* entry : entries) {
            status = entry->ExtractNode(destination, overwrite, progress);
            // A stop request of the job is mirrored into the control's flag. The loop ends at the
            // first failure or cancel.
            if (context.StopRequested()) control->cancel.store(true);
            if (status != kOk || control->cancel.load()) break;
        }
        return status;
    };
    Status status = kOk;
    {
        // The form is destroyed at the end of this scope, before the flag is cleared.
        TISOExtractNotifyForm form(owner, body, [control] { control->cancel.store(true); },
                                   [control] { return control->cancel.load(); });
        form.exec();
        status = form.CDStatus();
    }
    control->cancel.store(false);
    // A cancel leaves the status at kOk, so only real failures show the box.
    if (status != kOk) QMessageBox::critical(owner, UiText(2, "ERROR"), UiStatusText(status), QMessageBox::Ok);
    return status;
}

void TDiskImagePage::ExtractEntries(const std::vector<QuarnDIObject*>& selected, bool forceSelected) {
    // Nothing is offered without an image root.
    if (control_ == nullptr || control_->Root() == nullptr) return;
    TISOExtractForm form(window_, !selected.empty());
    if (forceSelected) form.ForceSelected();
    ExtractChoice choice;
    // When ExtractDialogHook is set, it answers in place of the modal dialog.
    if (ExtractDialogHook) {
        choice = ExtractDialogHook(form);
    } else if (form.exec() == QDialog::Accepted) {
        choice = {true, form.SelectedPath(), form.AllFiles(), form.OpenFolderAfter(), form.Overwrite()};
    }
    // A declined dialog leaves the choice not accepted; an empty target folder also ends here.
    if (!choice.accepted || choice.folder.isEmpty()) return;
    std::vector<QuarnDIObject*> entries;
    // "All files" extracts the root as one entry, so the whole image is written out.
    if (choice.allFiles)
        entries.push_back(control_->Root());
    else
        entries = selected;
    if (entries.empty()) return;
    ExtractDiskEntries(window_, control_.get(), entries, choice.folder, choice.overwrite);
    // The folder is opened whatever the extraction's status was.
    if (choice.openFolder) {
        if (OpenFolderHook)
            OpenFolderHook(choice.folder);
        else
            QDesktopServices::openUrl(QUrl::fromLocalFile(choice.folder));
    }
}

void TDiskImagePage::OpenListEntry(int row) {
    QuarnDIObject* node = listModel_->Node(row);
    if (node == nullptr) return;
    // Double-clicking a folder selects it in the tree, and the list then shows that folder. A file
    // is made current and viewed.
    if (node->IsFolder()) {
        SelectTreeFolder(static_cast<QuarnFATTreeObject*>(node));
        return;
    }
    const QModelIndex at = listModel_->index(row, 0);
    DIListView->setCurrentIndex(at);
    ViewSelected(false);
}

void TDiskImagePage::ViewSelected(bool textEditor) {
    // The current row is used first; without one, the first selected entry is used.
    QuarnDIObject* node = listModel_->Node(DIListView->currentIndex().row());
    if (node == nullptr) {
        const std::vector<QuarnDIObject*> selected = SelectedListNodes();
        if (selected.empty()) return;
        node = selected.front();
    }
    if (node->IsFolder()) {
        // The default view of a folder opens it in the tree; the text editor view ignores folders.
        if (!textEditor) SelectTreeFolder(static_cast<QuarnFATTreeObject*>(node));
        return;
    }
    // Extracted into the work folder (overwriting an earlier copy), then opened.
    const QString work = window_->WorkDirectory();
    const std::string folder = LocalPath(work);
    // The work folder is created with owner-only permissions if needed. A failed extraction
    // returns without a message.
    MakeDirectory(folder, 0700);
    Status s = kOk;
    {
        WaitCursor wait;
        s = node->ExtractNode(folder, true, nullptr);
    }
    if (s != kOk) return;
    // The local name comes from FatLocalName of the entry's name, decoded back to a Qt string.
    const QString path = work + u'/' + QFile::decodeName(QByteArray::fromStdString(FatLocalName(node->name)));
    const ViewMode mode = textEditor ? ViewMode::TextEditor : ViewMode::DefaultApplication;
    if (ViewLaunchHook) {
        ViewLaunchHook(mode, path);
        return;
    }
    if (textEditor) {
        const QStringList command = PlainTextEditorCommand(path);
        // If the editor command is empty or fails to start, the file opens in its default
        // application.
        if (!command.isEmpty() && QProcess::startDetached(command.front(), command.mid(1))) return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

}  // namespace quarn
