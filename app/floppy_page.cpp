// The floppy image page: layout, showing folders, summaries, pop-up states, keys and saving.
#include "app/floppy_page.h"
#include "app/app_icons.h"

#include "app/item_view.h"
#include "app/jobs/background_disposal.h"
#include "app/main_window.h"
#include "app/models/fat_list_model.h"
#include "app/models/fat_tree_model.h"
#include "app/save_dialog.h"
#include "app/shell_icons.h"
#include "app/ui_text.h"
#include "diskimage/di_jobs.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace quarn {

namespace {

// Paths cross into the engine as std::string in the local file-name encoding; FromLocalPath turns
// them back for display.
std::string LocalPath(const QString& path) { return QFile::encodeName(path).toStdString(); }
QString FromLocalPath(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

// Scales design pixel sizes by the font height over 13, never below 1. A 26-pixel font height
// gives 2.0, so the 241-pixel tree pane becomes 482 pixels.
double DesignScale(const QWidget* w) { return std::max(1.0, w->fontMetrics().height() / 13.0); }

}  // namespace

TDiskImagePage::TDiskImagePage(TISOMakerForm* window, QWidget* parent) : QWidget(parent), window_(window) {
    setObjectName(QStringLiteral("DIPageGroup"));
    BuildPage();
    // Back on the CD page, its limit label and gauge range are its own again.
    connect(window_->PageControl, &QStackedWidget::currentChanged, this, [this] {
        if (window_->PageControl->currentWidget() == window_->DIPage || window_->fcLabel1 == nullptr) return;
        // The CD text is put back only while the label still shows this page's text, so a text set
        // by someone else meanwhile is kept.
        if (!shownLimitText_.isEmpty() && window_->fcLabel1->text() == shownLimitText_)
            window_->fcLabel1->setText(cdLimitText_);
        shownLimitText_.clear();
        window_->CapabilityProgressBar->setRange(0, 360000);
    });
}

TDiskImagePage::~TDiskImagePage() {
    // The views let go of the nodes before the control (and its tree) goes; the window around
    // is going too, so nothing reports back to it.
    disconnect(listModel_, nullptr, this, nullptr);
    disconnect(DIListView->selectionModel(), nullptr, this, nullptr);
    disconnect(DITreeView->selectionModel(), nullptr, this, nullptr);
    // Both views drop their node pointers in the body, which runs before the members, control_
    // included, are destroyed.
    listModel_->SetFolder(nullptr);
    treeModel_->Clear();
}

void TDiskImagePage::BuildPage() {
    const double scale = DesignScale(this);
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName(QStringLiteral("DISplitter"));
    // Builds one pane, a toolbar above a view that takes all the spare height. It stores the new
    // toolbar and view in the members passed by reference.
    auto panel = [&](QToolBar*& bar, const char* barName, ISOItemView*& view, const char* viewName) {
        auto* w = new QWidget(splitter);
        auto* layout = new QVBoxLayout(w);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        bar = new QToolBar(w);
        bar->setObjectName(QString::fromLatin1(barName));
        bar->setIconSize(QSize(16, 16));
        view = new ISOItemView(w);
        view->setObjectName(QString::fromLatin1(viewName));
        layout->addWidget(bar);
        layout->addWidget(view, 1);
        return w;
    };
    splitter->addWidget(panel(ToolBar4, "ToolBar4", DITreeView, "DITreeView"));
    splitter->addWidget(panel(DIListToolBar, "DIListToolBar", DIListView, "DIListView"));
    splitter->setStretchFactor(1, 1);
    // The design widths 241 and 456 are scaled; stretch factor 1 gives any extra width to the list
    // pane.
    splitter->setSizes({int(241 * scale), int(456 * scale)});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter);

    auto action = [this](const char* name, const char* caption, QIcon icon = {}) {
        auto* a = new QAction(icon, QString::fromUtf8(caption), this);
        a->setObjectName(QString::fromLatin1(name));
        return a;
    };
    DIAddFiles1 = action("DIAddFiles1", "&Add Files ...", ThemedIcon("list-add"));
    DIAdddirectory1 = action("DIAdddirectory1", "Add &directory ...", ThemedIcon("folder-add"));
    DIExtract1 = action("DIExtract1", "E&xtract ...", ThemedIcon("document-export"));
    DIView1 = action("DIView1", "&View", ThemedIcon("document-open"));
    DIViewWithTextEditor1 = action("DIViewwithNotepadexe1", "View with &Text Editor", ThemedIcon("accessories-text-editor"));
    DIRename1 = action("DIRename1", "&Rename", ThemedIcon("edit-rename"));
    DIDelete1 = action("DIDelete1", "De&lete", ThemedIcon("edit-delete"));
    DISelectAll1 = action("DISelectAll1", "&Select All", ThemedIcon("edit-select-all"));
    DINewFolder1 = action("DINewFolder1", "&New Folder", ThemedIcon("folder-new"));
    DIProperties1 = action("DIProperties1", "&Properties ...", ThemedIcon("document-properties"));
    // The tree's actions reuse the list actions' icons but have their own handlers, which act on
    // the tree's current folder.
    DITreeExtract1 = action("DITreeExtract1", "E&xtract ...", DIExtract1->icon());
    DITreeRename1 = action("DITreeRename1", "&Rename", DIRename1->icon());
    DITreeDelete1 = action("DITreeDelete1", "&Delete", DIDelete1->icon());
    DITreeProperties1 = action("DITreeProperties1", "&Properties", DIProperties1->icon());
    connect(DIAddFiles1, &QAction::triggered, this, &TDiskImagePage::AddDIFileBtnClick);
    connect(DIAdddirectory1, &QAction::triggered, this, &TDiskImagePage::AddDIFolderBtnClick);
    connect(DIExtract1, &QAction::triggered, this, &TDiskImagePage::ExtractFromList);
    connect(DIView1, &QAction::triggered, this, [this] { ViewSelected(false); });
    connect(DIViewWithTextEditor1, &QAction::triggered, this, [this] { ViewSelected(true); });
    connect(DIRename1, &QAction::triggered, this, &TDiskImagePage::RenameDIBtnClick);
    connect(DIDelete1, &QAction::triggered, this, &TDiskImagePage::DeleteSelectedDiskEntries);
    connect(DISelectAll1, &QAction::triggered, this, &TDiskImagePage::SelectAllClick);
    connect(DINewFolder1, &QAction::triggered, this, &TDiskImagePage::NewDIFolderBtnClick);
    connect(DIProperties1, &QAction::triggered, this, &TDiskImagePage::ListProperties);
    connect(DITreeExtract1, &QAction::triggered, this, &TDiskImagePage::ExtractFromTree);
    connect(DITreeRename1, &QAction::triggered, this, &TDiskImagePage::ToolButton42Click);
    connect(DITreeDelete1, &QAction::triggered, this, &TDiskImagePage::DeleteSelectedDiskFolders);
    connect(DITreeProperties1, &QAction::triggered, this, &TDiskImagePage::TreeProperties);

    DIViewPopupMenu = new QMenu(this);
    DIViewPopupMenu->setObjectName(QStringLiteral("DIViewPopupMenu"));
    // The list pop-up holds all ten list actions; UpdatePopupStates enables them before each
    // showing.
    for (QAction* a : {DIAddFiles1, DIAdddirectory1, DIExtract1, DIView1, DIViewWithTextEditor1, DIRename1,
                       DIDelete1, DISelectAll1, DINewFolder1, DIProperties1})
        DIViewPopupMenu->addAction(a);
    DITreePopupMenu = new QMenu(this);
    DITreePopupMenu->setObjectName(QStringLiteral("DITreePopupMenu"));
    for (QAction* a : {DITreeExtract1, DITreeRename1, DITreeDelete1, DITreeProperties1}) DITreePopupMenu->addAction(a);

    // Toolbar buttons: icon-only, their hint as accessible name.
    auto button = [](QToolBar* bar, const char* name, const char* hint, const QIcon& icon,
                     const std::function<void()>& click) {
        auto* b = new QToolButton(bar);
        b->setObjectName(QString::fromLatin1(name));
        b->setIcon(icon);
        b->setToolTip(QString::fromUtf8(hint));
        b->setStatusTip(b->toolTip());
        b->setAccessibleName(b->toolTip());
        b->setAutoRaise(true);
        // Clicking a button leaves keyboard focus in the view, so the view's key filter keeps
        // receiving Delete, F2 and the other keys.
        b->setFocusPolicy(Qt::NoFocus);
        // The toolbar is the connection's context, so the connection ends when the toolbar is
        // destroyed.
        QObject::connect(b, &QToolButton::clicked, bar, click);
        bar->addWidget(b);
        return b;
    };
    button(ToolBar4, "ToolButton39", "New folder", DINewFolder1->icon(), [this] { ToolButton39Click(); });
    button(ToolBar4, "ToolButton40", "Delete the current selected files", DIDelete1->icon(),
           [this] { DeleteSelectedDiskFolders(); });
    button(ToolBar4, "ToolButton42", "Rename", DIRename1->icon(), [this] { ToolButton42Click(); });
    auto* picture = new QLabel(ToolBar4);
    picture->setObjectName(QStringLiteral("fcImager1"));
    picture->setPixmap(ThemedIcon("media-floppy").pixmap(16, 16));
    picture->setContentsMargins(6, 0, 6, 0);
    ToolBar4->addWidget(picture);
    button(DIListToolBar, "DIUpBtn", "Up one level", ThemedIcon("go-up"),
           [this] { DIUpBtnClick(); });
    button(DIListToolBar, "AddDIFileBtn", "Add Files", DIAddFiles1->icon(), [this] { AddDIFileBtnClick(); });
    button(DIListToolBar, "AddDIFolderBtn", "Add directory", DIAdddirectory1->icon(), [this] { AddDIFolderBtnClick(); });
    button(DIListToolBar, "NewDIFolderBtn", "New folder", DINewFolder1->icon(), [this] { NewDIFolderBtnClick(); });
    button(DIListToolBar, "DelDIFileBtn", "Delete the current selected files", DIDelete1->icon(),
           [this] { DeleteSelectedDiskEntries(); });
    button(DIListToolBar, "RenameDIBtn", "Rename", DIRename1->icon(), [this] { RenameDIBtnClick(); });
    button(DIListToolBar, "DIExtractBtn", "Extract ...", DIExtract1->icon(), [this] { ExtractFromList(); });

    treeModel_ = new FATTreeModel(this);
    // Renames made in the tree go through DITreeViewEdited, whose result the model receives.
    treeModel_->renameHandler = [this](QuarnFATTreeObject* f, const QString& t) { return DITreeViewEdited(f, t); };
    DITreeView->setModel(treeModel_);
    DITreeView->setHeaderHidden(true);
    DITreeView->setIndentation(int(19 * scale));
    // No click or key opens an editor by itself; renaming starts only from the Rename actions and
    // F2.
    DITreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DITreeView->setContextMenuPolicy(Qt::CustomContextMenu);
    // Key presses reach eventFilter before the view handles them.
    DITreeView->installEventFilter(this);
    connect(DITreeView, &QWidget::customContextMenuRequested, this, &TDiskImagePage::ShowTreePopup);
    // The list follows the tree's current item, not its selection.
    connect(DITreeView->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &TDiskImagePage::TreeSelectionChanged);

    listModel_ = new FATListModel(this);
    listModel_->renameHandler = [this](QuarnDIObject* n, const QString& t) { return DIListViewEdited(n, t); };
    DIListView->setModel(listModel_);
    DIListView->setRootIsDecorated(false);
    DIListView->setItemsExpandable(false);
    DIListView->setUniformRowHeights(true);
    DIListView->setAllColumnsShowFocus(true);
    DIListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    DIListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DIListView->setContextMenuPolicy(Qt::CustomContextMenu);
    DIListView->installEventFilter(this);
    QHeaderView* header = DIListView->header();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setStretchLastSection(false);
    // The loop reads one width for each column below kColumnCount, so this array needs an entry
    // for every list column.
    const int widths[] = {145, 115, 135, 150};
    for (int c = 0; c < FATListModel::kColumnCount; ++c) header->resizeSection(c, int(widths[c] * scale));
    connect(header, &QHeaderView::sectionClicked, this, &TDiskImagePage::DIListViewColumnClick);
    connect(DIListView, &QWidget::customContextMenuRequested, this, &TDiskImagePage::ShowListPopup);
    connect(DIListView, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& at) { OpenListEntry(at.row()); });
    connect(DIListView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TDiskImagePage::ListSelectionChanged);
    // A model reset drops the selection without emitting selectionChanged, so the status text and
    // pop-up states are refreshed here too.
    connect(listModel_, &QAbstractItemModel::modelReset, this, &TDiskImagePage::ListSelectionChanged);
    SetUpDragAndDrop();
}

// ---- images ------------------------------------------------------------------------------------

std::unique_ptr<QuarnFATControl> TDiskImagePage::OpenDiskImage(const QString& path, Status* status) {
    // Returns null when opening fails. The status is written only when the caller passes somewhere
    // to put it.
    auto control = std::make_unique<QuarnFATControl>();
    const Status s = control->OpenImage(LocalPath(path));
    if (status != nullptr) *status = s;
    if (s == kOk) return control;
    return nullptr;
}

// Example: the CD open fails with status X and the FAT open fails with kDIInvalidImage, so X is
// reported. Any other FAT failure is reported as it stands.
Status TDiskImagePage::OpenFailureStatus(Status cdStatus, Status diskStatus) {
    // A file that is no FAT volume at all (or cannot be read) is reported as the CD image it
    // was first taken for; a FAT volume with a broken chain or folder says what is broken.
    if (diskStatus == kOk || diskStatus == kDIInvalidImage || diskStatus == kDIOpenFailed) return cdStatus;
    return diskStatus;
}

void TDiskImagePage::SetDiskImageControl(std::unique_ptr<QuarnFATControl> control) {
    // Steps in order: show this page and close the search windows, then release the views from the
    // old tree before the old control is moved out.
    window_->PageControl->setCurrentWidget(window_->DIPage);
    window_->CloseSearchWindows();
    listModel_->SetFolder(nullptr);
    treeModel_->Clear();
    currentFolder_ = nullptr;
    std::unique_ptr<QuarnFATControl> old = std::move(control_);
    control_ = std::move(control);
    // imageSerial_ changes with every image installed here.
    ++imageSerial_;
    // The old control is disposed only after both views have let go of its nodes.
    DisposeInBackground(std::move(old));
    // A missing control or an empty path gives the new-image caption.
    if (control_ == nullptr || control_->path.empty())
        window_->SetCaption(UiText(1, "Quarn ISO Maker - New Disk image file"));
    else
        window_->SetCaption(QStringLiteral("Quarn ISO Maker - %1").arg(FromLocalPath(control_->path)));
    RebuildDiskTree();
    UpdateCapacityDisplay();
}

void TDiskImagePage::RebuildDiskTree() {
    // A null control rebuilds an empty tree, and the check below then clears the list.
    treeModel_->Rebuild(control_ != nullptr ? control_->Root() : nullptr);
    const QModelIndex root = treeModel_->index(0, 0);
    if (!root.isValid()) {
        ShowDiskFolder(nullptr);
        return;
    }
    DITreeView->setCurrentIndex(root);
    DITreeView->expand(root);
    // setCurrentIndex has usually shown the root already through TreeSelectionChanged. This call
    // covers the case where the current index did not change and no signal fired.
    if (currentFolder_ != treeModel_->Root()) ShowDiskFolder(treeModel_->Root());
}

void TDiskImagePage::UpdateCapacityDisplay() {
    // While a save runs, the worker writes the tree, so no space is asked for and the display
    // keeps its last values.
    if (saving_) return;
    uint64_t used = 0, total = 0;
    // A failed space query shows zero for both values rather than stale numbers.
    if (control_ == nullptr || control_->GetSpace(used, total) != kOk) used = total = 0;
    // The limit label belongs to the CD page too: its text there is kept (also when a language
    // was chosen meanwhile) and given back when the CD page shows again.
    if (window_->fcLabel1->text() != shownLimitText_) cdLimitText_ = window_->fcLabel1->text();
    // Example: a total of 1474560 bytes passes 1440 to FormatThousands for the limit text.
    shownLimitText_ = QStringLiteral("Max. %1K").arg(FormatThousands(total / 1024));
    window_->fcLabel1->setText(shownLimitText_);
    window_->CapabilityLabel->setText(QStringLiteral("Total Size: %1K").arg(FormatThousands(used / 1024)));
    // The gauge counts KiB: a FAT16 volume's bytes do not fit its range.
    window_->CapabilityProgressBar->setRange(0, int(std::min<uint64_t>(total / 1024, INT32_MAX)));
    window_->CapabilityProgressBar->setValue(int(std::min<uint64_t>(used / 1024, INT32_MAX)));
    // The star goes onto the window title only once; the window's modifiedMarkShown_ flag records
    // that it is there.
    if (control_ != nullptr && control_->modified && !window_->modifiedMarkShown_) {
        window_->setWindowTitle(window_->windowTitle() + QStringLiteral("*"));
        window_->modifiedMarkShown_ = true;
    }
}

// ---- showing folders -------------------------------------------------------------------------

void TDiskImagePage::TreeSelectionChanged() {
    QuarnFATTreeObject* folder = treeModel_->Folder(DITreeView->currentIndex());
    // An invalid index gives no folder and leaves the list as it is; the folder already shown is
    // not loaded again.
    if (folder != nullptr && folder != currentFolder_) ShowDiskFolder(folder);
}

QuarnFATTreeObject* TDiskImagePage::SelectedTreeFolder() const { return treeModel_->Folder(DITreeView->currentIndex()); }

void TDiskImagePage::SelectTreeFolder(QuarnFATTreeObject* folder) {
    const QModelIndex at = treeModel_->IndexOf(folder);
    if (!at.isValid()) return;
    DITreeView->setCurrentIndex(at);
    DITreeView->scrollTo(at);
}

void TDiskImagePage::ShowDiskFolder(QuarnFATTreeObject* folder) {
    currentFolder_ = folder;
    listModel_->SetFolder(folder);  // icons asked again, Name ascending
    // The header's indicator is reset to match the model, which SetFolder sorts by Name,
    // ascending.
    DIListView->header()->setSortIndicator(FATListModel::kName, Qt::AscendingOrder);
    window_->statusDirectory_->setText(FolderSummary());
    ListSelectionChanged();
}

QString TDiskImagePage::FolderSummary() const {
    if (currentFolder_ == nullptr || saving_) return {};
    return QStringLiteral("Total %1 files").arg(currentFolder_->children.size());
}

std::vector<QuarnDIObject*> TDiskImagePage::SelectedListNodes() const {
    std::vector<QuarnDIObject*> nodes;
    // selectedRows gives one index per fully selected row; rows the model has no node for are
    // skipped.
    for (const QModelIndex& row : DIListView->selectionModel()->selectedRows())
        if (QuarnDIObject* node = listModel_->Node(row.row())) nodes.push_back(node);
    return nodes;
}

QString TDiskImagePage::SelectionSummary() const {
    const std::vector<QuarnDIObject*> nodes = SelectedListNodes();
    if (nodes.empty()) return {};
    uint64_t bytes = 0;
    for (const QuarnDIObject* node : nodes) bytes += node->size;
    // The template's %d and %s are replaced as plain text, not printf-style. Example: 3 nodes of
    // 12345 bytes in all give the count "3" and the bytes FormatThousands(12345).
    QString text = UiText(4, "%d files  %s bytes");
    text.replace(QStringLiteral("%d"), QString::number(nodes.size()));
    text.replace(QStringLiteral("%s"), FormatThousands(bytes));
    return text;
}

void TDiskImagePage::ListSelectionChanged() {
    // The status bar is shared with the CD page, so this page writes the selection text only while
    // it is the page shown.
    if (window_->PageControl->currentWidget() == window_->DIPage) window_->statusSelection_->setText(SelectionSummary());
    UpdatePopupStates();
}

void TDiskImagePage::UpdatePopupStates() {
    const std::vector<QuarnDIObject*> selected = SelectedListNodes();
    DIView1->setEnabled(!selected.empty());
    DIRename1->setEnabled(!selected.empty());
    DIDelete1->setEnabled(!selected.empty());
    QuarnDIObject* current = listModel_->Node(DIListView->currentIndex().row());
    // The current row counts only while it is selected; otherwise the first selected node is used.
    // Example: current row 2 unselected, rows 4 and 5 selected, so row 4's node is used.
    if (current == nullptr || !DIListView->selectionModel()->isRowSelected(DIListView->currentIndex().row(), {}))
        current = selected.empty() ? nullptr : selected.front();
    // Only a file can be opened in the text editor.
    DIViewWithTextEditor1->setEnabled(current != nullptr && !current->IsFolder());
    const QuarnFATTreeObject* folder = SelectedTreeFolder();
    // The root folder can never be deleted from the tree.
    DITreeDelete1->setEnabled(folder != nullptr && !folder->IsRoot());
}

void TDiskImagePage::DIListViewColumnClick(int column) {
    Qt::SortOrder order = Qt::AscendingOrder;
    // Clicking the sorted column flips its order; any other column starts ascending. Example: Size
    // ascending, click Size, Size descending.
    if (column == listModel_->SortColumn())
        order = listModel_->SortOrder() == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    listModel_->Sort(column, order);
    DIListView->header()->setSortIndicator(column, order);
}

void TDiskImagePage::DIUpBtnClick() {
    // At the root, parent is null and nothing happens. Otherwise the tree's current item moves,
    // and the list follows through TreeSelectionChanged.
    if (currentFolder_ != nullptr && currentFolder_->parent != nullptr) SelectTreeFolder(currentFolder_->parent);
}

void TDiskImagePage::ShowListPopup(const QPoint& at) {
    // The states are refreshed before the pop-up shows, so the menu matches the current selection.
    UpdatePopupStates();
    DIViewPopupMenu->popup(DIListView->viewport()->mapToGlobal(at));
}

void TDiskImagePage::ShowTreePopup(const QPoint& at) {
    const QModelIndex item = DITreeView->indexAt(at);
    // A right-click on an item makes it the tree's current folder, so the tree actions act on it.
    // A click on empty space keeps the current folder.
    if (item.isValid()) DITreeView->setCurrentIndex(item);
    UpdatePopupStates();
    DITreePopupMenu->popup(DITreeView->viewport()->mapToGlobal(at));
}

bool TDiskImagePage::eventFilter(QObject* watched, QEvent* event) {
    // Only key presses are handled here; all other events pass on.
    if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    // Delete, F2 and Backspace act only with no modifier at all, so Shift+Delete goes on to the
    // view.
    const bool plain = key->modifiers() == Qt::NoModifier;
    // While an editor is open, every key goes to the editor.
    if (watched == DIListView && !DIListView->IsEditing()) {
        if (key->key() == Qt::Key_Delete && plain) {
            DeleteSelectedDiskEntries();
            return true;
        }
        if (key->key() == Qt::Key_F2 && plain) {
            RenameDIBtnClick();
            return true;
        }
        // Select-all is matched against the platform's key sequence instead of a fixed key.
        if (key->matches(QKeySequence::SelectAll)) {
            SelectAllClick();
            return true;
        }
        // Enter opens the current row whatever the modifiers, and only when a current row exists.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && DIListView->currentIndex().isValid()) {
            OpenListEntry(DIListView->currentIndex().row());
            return true;
        }
        if (key->key() == Qt::Key_Backspace && plain) {
            DIUpBtnClick();
            return true;
        }
    } else if (watched == DITreeView && !DITreeView->IsEditing()) {
        if (key->key() == Qt::Key_Delete && plain) {
            DeleteSelectedDiskFolders();
            return true;
        }
        if (key->key() == Qt::Key_F2 && plain) {
            ToolButton42Click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- saving ------------------------------------------------------------------------------------

Status TDiskImagePage::RunSave(const QString& target) {
    // The body keeps a raw pointer, so control_ must stay installed until TISOSaveForm::Run
    // returns.
    QuarnFATControl* control = control_.get();
    const std::string path = LocalPath(target);
    JobThread::Body body = [control, path](JobContext& context, JobThread&) {
        // An empty target saves to the image's own path; any other target is a save-as to that
        // path.
        return path.empty() ? SaveDiskImageJob(*control, context) : SaveDiskImageAsJob(*control, path, context);
    };
    // The views keep their hands off the tree while the worker writes it.
    saving_ = true;
    // The busy flag and saving_ stay set for the whole run. saving_ also keeps
    // UpdateCapacityDisplay and FolderSummary away from the tree.
    listModel_->SetEngineBusy(true);
    // With no target, the dialog is given the image's current path.
    const Status status = TISOSaveForm::Run(window_, target.isEmpty() ? FromLocalPath(control->path) : target, body);
    listModel_->SetEngineBusy(false);
    saving_ = false;
    return status;
}

void TDiskImagePage::Install(const QString& path, bool addToReopen) {
    // The saved file is read anew; if that fails the image in memory stays, without a message.
    std::unique_ptr<QuarnFATControl> reopened = OpenDiskImage(path);
    if (reopened == nullptr) {
        UpdateCapacityDisplay();
        return;
    }
    // The path joins the reopen list only on save-as, and only when the reopen worked.
    if (addToReopen) window_->AddReopenEntry(path);
    SetDiskImageControl(std::move(reopened));
}

void TDiskImagePage::SaveDiskImage() {
    // An image with no changes is not written.
    if (control_ == nullptr || !control_->modified) return;
    const Status status = RunSave(QString());
    if (status != kOk) {
        // The failed save leaves the image in memory unchanged. The capacity display is refreshed
        // now that saving_ is clear again.
        ShowStatus(status);
        UpdateCapacityDisplay();
        return;
    }
    // control_->path is still the old image's path at this point and is read before Install
    // replaces control_.
    Install(FromLocalPath(control_->path), false);
}

void TDiskImagePage::SaveDiskImageAs() {
    if (control_ == nullptr) return;
    // An empty path means the user cancelled the file dialog.
    const QString target = window_->AskSavePath();
    if (target.isEmpty()) return;
    const Status status = RunSave(target);
    if (status != kOk) {
        ShowStatus(status);
        UpdateCapacityDisplay();
        return;
    }
    Install(target, true);
}

QMessageBox::StandardButton TDiskImagePage::QuerySaveDiskImage() {
    // With nothing to save, Yes is returned so the caller goes on without asking.
    if (control_ == nullptr || !control_->modified) return QMessageBox::Yes;
    const QString text = UiText(21, "Do you want to save %s?").replace(QStringLiteral("%s"), FromLocalPath(control_->path));
    const auto answer = QMessageBox::question(window_, UiText(23, "Query"), text,
                                              QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                                              QMessageBox::Yes);
    if (answer == QMessageBox::Yes) {
        const Status status = RunSave(QString());
        if (status != kOk) {
            ShowStatus(status);
            return QMessageBox::Cancel;  // the changes are still only in memory: nothing is replaced
        }
        // After a successful save the image is not reopened here, so the flag is cleared directly.
        control_->modified = false;
    }
    // Any answer other than Yes or No, such as closing the box, becomes Cancel.
    return answer == QMessageBox::Yes || answer == QMessageBox::No ? answer : QMessageBox::Cancel;
}

void TDiskImagePage::ShowStatus(Status status) { ShowText(UiStatusText(status)); }

void TDiskImagePage::ShowText(const QString& text) {
    // Each error shows as a modal critical box over the main window with one OK button.
    QMessageBox::critical(window_, UiText(2, "ERROR"), text, QMessageBox::Ok);
}

}  // namespace quarn
