/*
 * Builds a file-system pane from a folder tree and a file list, which stacks an icon view and a
 * detail view sharing one selection, over two QFileSystemModel instances, with a path box and a
 * tool bar. SetCurrentFolder is the one place the shown folder changes: it re-roots both views,
 * moves the tree and rebuilds the path box, and the tree, the path box, Up, Refresh and opening a
 * folder all go through it. File operations work on SelectedPaths and report errors through
 * ShowFailures. Drags leave through dnd::RunDrag, and dropped files are copied by PasteFiles once
 * any drag loop of this program has ended.
 */
#include "app/explorer/explorer_pane.h"
#include "app/app_icons.h"
#include "app/shell_icons.h"
#include "app/dnd/dnd_formats.h"
#include "app/dnd/drag_source.h"
#include "app/explorer/file_clipboard.h"
#include "app/explorer/trash.h"
#include "app/ui_text.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QDrag>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

#ifdef QUARN_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#endif

namespace quarn {

// Lets tests replace opening a file that is neither a folder nor an .iso. While it is empty,
// QDesktopServices opens the file.
std::function<void(const QUrl&)> TExplorerPane::OpenUrlHook;

namespace {

// Folders and drives with the program's own pictures (the same as the image's tree shows);
// files keep the desktop's icon of their type.
class PaneIconProvider : public QFileIconProvider {
public:
    // Both lookup forms are overridden, so a model gets the closed-folder picture for folders
    // whichever form it asks through.
    QIcon icon(IconType type) const override {
        if (type == Folder) return ClosedFolderIcon();
        return QFileIconProvider::icon(type);
    }
    QIcon icon(const QFileInfo& info) const override {
        if (info.isDir()) return ClosedFolderIcon();
        return QFileIconProvider::icon(info);
    }
};

// A single provider lives for the whole run and is shared by both models.
QFileIconProvider* PaneIcons() {
    static PaneIconProvider provider;
    return &provider;
}

// Qt's views with the pane's drag start and rename refusal.
template <class View>
class PaneView : public View {
public:
    using View::View;
    std::function<void()> dragHook;
    std::function<bool()> editRefused;

protected:
    // Qt's own drag start is replaced entirely: with no hook set no drag happens, and the actions
    // Qt passes are not used.
    void startDrag(Qt::DropActions) override {
        if (dragHook) dragHook();
    }
    // While editRefused answers true, in-place rename is refused; returning false tells Qt that no
    // editor opened.
    bool edit(const QModelIndex& index, QAbstractItemView::EditTrigger trigger, QEvent* event) override {
        if (editRefused && editRefused()) return false;
        return View::edit(index, trigger, event);
    }
};

constexpr const char* kFileManagerService = "org.freedesktop.FileManager1";

}  // namespace

TExplorerPane::TExplorerPane(QWidget* parent) : QWidget(parent) {
    BuildViews();
    BuildToolBar();
    BuildMenus();
    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->addWidget(ExploreShellCombo, 1);
    top->addWidget(ExploreToolBar);
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName(QStringLiteral("ExploreSplitter"));
    splitter->addWidget(ExploreShellTree);
    splitter->addWidget(ExploreShellList);
    splitter->setStretchFactor(1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addLayout(top);
    layout->addWidget(splitter, 1);
    // The pane starts in the details style, showing the home folder.
    SetViewStyle(3);
    SetCurrentFolder(QDir::homePath());

    // The file managers' keys, over the list (either view) and the tree.
    auto key = [this](QKeySequence sequence, auto slot) {
        auto* a = new QAction(ExploreShellList);
        a->setShortcut(sequence);
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(a, &QAction::triggered, this, slot);
        ExploreShellList->addAction(a);
    };
    key(QKeySequence::Delete, [this] { DeleteSelected(); });
    key(QKeySequence::Cut, [this] { CutSelected(); });
    key(QKeySequence::Copy, [this] { CopySelected(); });
    key(QKeySequence::Paste, [this] { Paste(); });
    key(QKeySequence::Refresh, [this] { Refresh(); });
    key(QKeySequence(Qt::Key_Backspace), [this] { UpOneLevel(); });
    key(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N), [this] { NewFolder(); });
}

void TExplorerPane::BuildViews() {
    folderModel_ = new QFileSystemModel(this);
    folderModel_->setObjectName(QStringLiteral("ExploreFolderModel"));
    folderModel_->setIconProvider(PaneIcons());
    // The tree shows only folders and drives, without dot entries, rooted at "/" so the whole file
    // system can be browsed.
    folderModel_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    folderModel_->setReadOnly(false);
    folderModel_->setRootPath(QStringLiteral("/"));
    auto* tree = new PaneView<QTreeView>(this);
    // Renaming in the tree is refused while the dragRunning hook reports a running drag.
    tree->editRefused = [this] { return dragRunning && dragRunning(); };
    ExploreShellTree = tree;
    ExploreShellTree->setObjectName(QStringLiteral("ExploreShellTree"));
    ExploreShellTree->setModel(folderModel_);
    // Only the name column stays visible in the tree.
    for (int c = 1; c < folderModel_->columnCount(); ++c) ExploreShellTree->hideColumn(c);
    ExploreShellTree->setHeaderHidden(true);
    ExploreShellTree->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    ExploreShellTree->setDragEnabled(true);
    // A tree drag carries just the current folder, as a one-entry uri list, and allows only copy.
    tree->dragHook = [this] {
        const QString path = folderModel_->filePath(ExploreShellTree->currentIndex());
        if (path.isEmpty()) return;
        auto* data = new QMimeData;
        data->setData(dnd::kUriListMime, dnd::EncodeUriList({path}));
        dnd::RunDrag(ExploreShellTree, data, Qt::CopyAction, Qt::CopyAction);
    };
    connect(ExploreShellTree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &TExplorerPane::TreeSelectionChanged);

    fileModel_ = new QFileSystemModel(this);
    fileModel_->setObjectName(QStringLiteral("ExploreFileModel"));
    fileModel_->setIconProvider(PaneIcons());
    // System adds special entries such as device nodes and sockets. Hidden entries stay out
    // because Hidden is not in the filter.
    fileModel_->setFilter(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    fileModel_->setReadOnly(false);  // renames in place and new folders
    ExploreShellList = new QStackedWidget(this);
    ExploreShellList->setObjectName(QStringLiteral("ExploreShellList"));
    auto* icons = new PaneView<QListView>(ExploreShellList);
    auto* details = new PaneView<QTreeView>(ExploreShellList);
    iconView_ = icons;
    detailView_ = details;
    iconView_->setObjectName(QStringLiteral("ExploreShellListIcons"));
    detailView_->setObjectName(QStringLiteral("ExploreShellListDetails"));
    for (QAbstractItemView* v : {static_cast<QAbstractItemView*>(iconView_), static_cast<QAbstractItemView*>(detailView_)}) {
        v->setModel(fileModel_);
        v->setSelectionMode(QAbstractItemView::ExtendedSelection);
        v->setEditTriggers(QAbstractItemView::EditKeyPressed);
        v->setDragEnabled(true);
        v->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(v, &QWidget::customContextMenuRequested, this, &TExplorerPane::ShowListPopup);
        connect(v, &QAbstractItemView::activated, this, &TExplorerPane::OpenItem);
        ExploreShellList->addWidget(v);
        auto* target = new dnd::DropTarget(v->viewport());
        // Either view accepts a drag carrying text/uri-list. A position is then refused unless
        // DropFolderInList finds a writable folder there.
        target->enter = [](const dnd::DropEvent& e) { return e.data != nullptr && e.data->hasFormat(dnd::kUriListMime); };
        target->over = [this](const dnd::DropEvent& e) {
            return DropFolderInList(e.position).isEmpty() ? Qt::IgnoreAction : Qt::CopyAction;
        };
        target->drop = [this](const dnd::DropEvent& e) { return DropFiles(DropFolderInList(e.position), e); };
    }
    // One selection for both views: switching the style keeps it.
    detailView_->setSelectionModel(iconView_->selectionModel());
    detailView_->setRootIsDecorated(false);
    detailView_->setItemsExpandable(false);
    // Starts sorted by name, ascending; Arrange picks another column later.
    detailView_->setSortingEnabled(true);
    detailView_->sortByColumn(0, Qt::AscendingOrder);
    // Both views start drags through StartListDrag, which reads the shared selection and drags
    // from the current view.
    icons->dragHook = details->dragHook = [this] { StartListDrag(); };
    // The tree takes drops onto the folder under the pointer.
    auto* treeTarget = new dnd::DropTarget(ExploreShellTree->viewport());
    // The tree takes the same kind of drags as the list, but only onto a writable folder under the
    // pointer.
    treeTarget->enter = [](const dnd::DropEvent& e) { return e.data != nullptr && e.data->hasFormat(dnd::kUriListMime); };
    treeTarget->over = [this](const dnd::DropEvent& e) {
        return DropFolderInTree(e.position).isEmpty() ? Qt::IgnoreAction : Qt::CopyAction;
    };
    treeTarget->drop = [this](const dnd::DropEvent& e) { return DropFiles(DropFolderInTree(e.position), e); };

    ExploreShellCombo = new QComboBox(this);
    ExploreShellCombo->setObjectName(QStringLiteral("ExploreShellCombo"));
    ExploreShellCombo->setEditable(true);
    ExploreShellCombo->setInsertPolicy(QComboBox::NoInsert);
    // No completion from the list: it holds the folders above the shown one and deeper ones met
    // before, so completing a typed parent would carry Return back down to a child.
    ExploreShellCombo->setCompleter(nullptr);
    // The path box is at most 320 design pixels wide; the buttons keep the rest of the row.
    ExploreShellCombo->setMaximumWidth(int(320 * std::max(1.0, fontMetrics().height() / 13.0)));
    // A typed path is trimmed, native separators are turned to '/', and the result is cleaned, so
    // " /home/user/../tmp/ " becomes "/home/tmp". A path that is not an existing folder only
    // resets the box to the shown folder.
    auto go = [this](const QString& text) {
        const QString path = QDir::cleanPath(QDir::fromNativeSeparators(text.trimmed()));
        if (QFileInfo(path).isDir()) SetCurrentFolder(path);
        else UpdatePathBox();
    };
    // A folder picked from the list; a path typed and ended with Return (an editable box that
    // inserts nothing does not report Return as an activation).
    connect(ExploreShellCombo, &QComboBox::textActivated, this, go);
    connect(ExploreShellCombo->lineEdit(), &QLineEdit::returnPressed, this, [this, go] { go(ExploreShellCombo->currentText()); });
}

void TExplorerPane::BuildToolBar() {
    ExploreToolBar = new QToolBar(this);
    ExploreToolBar->setObjectName(QStringLiteral("ExploreToolBar"));
    ExploreToolBar->setIconSize(QSize(16, 16));
    // Buttons take no focus, so clicking one leaves keyboard focus, and with it the shortcuts, in
    // the list.
    auto button = [this](const char* name, const char* hint, const QIcon& icon, auto slot) {
        auto* b = new QToolButton(ExploreToolBar);
        b->setObjectName(QString::fromLatin1(name));
        b->setIcon(icon);
        b->setToolTip(QString::fromUtf8(hint));
        b->setAccessibleName(QString::fromUtf8(hint));
        b->setAutoRaise(true);
        b->setFocusPolicy(Qt::NoFocus);
        connect(b, &QToolButton::clicked, this, slot);
        ExploreToolBar->addWidget(b);
        return b;
    };
    // Hands the selected paths to addToImage. Nothing happens with an empty selection or when the
    // hook is unset.
    ToolButton24 = button("ToolButton24", "Add files to the current image file.", ThemedIcon("list-add"), [this] {
        const QStringList paths = SelectedPaths();
        if (!paths.isEmpty() && addToImage) addToImage(paths);
    });
    ExploreToolBar->addSeparator();
    ExplorerUpToolButton = button("ExplorerUpToolButton", "Up one level", ThemedIcon("go-up"),
                                  [this] { UpOneLevel(); });
    ToolButton13 = button("ToolButton13", "Refresh", ThemedIcon("view-refresh"), [this] { Refresh(); });
    ExploreNewFoldToolButton = button("ExploreNewFoldToolButton", "New Folder",
                                      ThemedIcon("folder-new"), [this] { NewFolder(); });
    ExploreDeleteToolButton = button("ExploreDeleteToolButton", "Delete the current selected file.",
                                     ThemedIcon("user-trash"), [this] { DeleteSelected(); });
    ExploreToolBar->addSeparator();
    ToolButton18 = button("ToolButton18", "Cut", ThemedIcon("edit-cut"), [this] { CutSelected(); });
    ToolButton20 = button("ToolButton20", "Copy", ThemedIcon("edit-copy"), [this] { CopySelected(); });
    ToolButton21 = button("ToolButton21", "Paste", ThemedIcon("edit-paste"), [this] { Paste(); });
    ExploreToolBar->addSeparator();
    ToolButton22 = button("ToolButton22", "View", ThemedIcon("view-list-icons"), [this] {
        ToolButton22->showMenu();
    });
}

void TExplorerPane::BuildMenus() {
    // Adds four checkable items in style order 0 to 3 and appends them to styleItems_. With both
    // menus built the list holds eight items, and an item's index modulo 4 is its style. Object
    // names get the suffix `n`, so Details in the second menu is "Details2".
    auto styleItems = [this](QMenu* menu, QActionGroup*& group, int n) {
        group = new QActionGroup(menu);
        const char* names[] = {"LargeIcons", "SmallIcons", "List", "Details"};
        const char* captions[] = {"Lar&ge Icons", "S&mall Icons", "&List", "&Details"};
        for (int i = 0; i < 4; ++i) {
            QAction* a = menu->addAction(QString::fromUtf8(captions[i]));
            a->setObjectName(QStringLiteral("%1%2").arg(QString::fromLatin1(names[i])).arg(n));
            a->setCheckable(true);
            group->addAction(a);
            connect(a, &QAction::triggered, this, [this, i] { SetViewStyle(i); });
            styleItems_ << a;
        }
    };
    ExplorePopupMenu = new QMenu(this);
    ExplorePopupMenu->setObjectName(QStringLiteral("ExplorePopupMenu"));
    styleItems(ExplorePopupMenu, styleGroup1_, 1);
    ToolButton22->setMenu(ExplorePopupMenu);
    ToolButton22->setPopupMode(QToolButton::InstantPopup);

    ExpPopupMenu = new QMenu(this);
    ExpPopupMenu->setObjectName(QStringLiteral("ExpPopupMenu"));
    QMenu* view = ExpPopupMenu->addMenu(QStringLiteral("&View"));
    view->setObjectName(QStringLiteral("View3"));
    styleItems(view, styleGroup2_, 2);
    QMenu* arrange = ExpPopupMenu->addMenu(QStringLiteral("Arrange &Icons"));
    arrange->setObjectName(QStringLiteral("ArrangeIcons1"));
    const char* sortNames[] = {"ByName1", "BySize1", "ByType1", "ByDate1"};
    const char* sortCaptions[] = {"By &Name", "By &Size", "By &Type", "By &Date"};
    // The index is the model column to sort by: 0 name, 1 size, 2 type, 3 date, in
    // QFileSystemModel's column order.
    for (int i = 0; i < 4; ++i) {
        QAction* a = arrange->addAction(QString::fromUtf8(sortCaptions[i]));
        a->setObjectName(QString::fromLatin1(sortNames[i]));
        connect(a, &QAction::triggered, this, [this, i] { Arrange(i); });
    }
    ExpPopupMenu->addSeparator();
    QAction* refresh = ExpPopupMenu->addAction(QStringLiteral("R&efresh"));
    refresh->setObjectName(QStringLiteral("Refresh1"));
    refresh->setIcon(ToolButton13->icon());
    connect(refresh, &QAction::triggered, this, &TExplorerPane::Refresh);
    ExpPopupMenu->addSeparator();
    QAction* paste = ExpPopupMenu->addAction(QStringLiteral("&Paste"));
    paste->setObjectName(QStringLiteral("Paste1"));
    paste->setIcon(ToolButton21->icon());
    connect(paste, &QAction::triggered, this, &TExplorerPane::Paste);
    ExpPopupMenu->addSeparator();
    QMenu* made = ExpPopupMenu->addMenu(QStringLiteral("Ne&w"));
    made->setObjectName(QStringLiteral("New1"));
    QAction* folder = made->addAction(QStringLiteral("&Folder"));
    folder->setObjectName(QStringLiteral("NewFolder2"));
    folder->setIcon(ThemedIcon("folder-new"));
    connect(folder, &QAction::triggered, this, [this] { NewFolder(); });
    ExpPopupMenu->addSeparator();
    Properties1 = ExpPopupMenu->addAction(QStringLiteral("P&roperties"));
    Properties1->setObjectName(QStringLiteral("Properties1"));
    Properties1->setIcon(ThemedIcon("document-properties"));
    connect(Properties1, &QAction::triggered, this, &TExplorerPane::ShowProperties);
    // Opening either menu checks the current style.
    for (QMenu* m : {ExplorePopupMenu, view})
        connect(m, &QMenu::aboutToShow, this, [this] { SetViewStyle(style_); });
}

// Style 3 is the detail view; styles 0 to 2 all use the list view.
QAbstractItemView* TExplorerPane::CurrentView() const {
    return style_ == 3 ? static_cast<QAbstractItemView*>(detailView_) : static_cast<QAbstractItemView*>(iconView_);
}

QString TExplorerPane::CurrentFolder() const { return fileModel_->rootPath(); }

void TExplorerPane::SetCurrentFolder(const QString& pathIn) {
    const QString path = QDir::cleanPath(pathIn);
    // A path that is not an existing folder is ignored, and nothing changes.
    if (!QFileInfo(path).isDir()) return;
    const QModelIndex root = fileModel_->setRootPath(path);
    iconView_->setRootIndex(root);
    detailView_->setRootIndex(root);
    // The old rows are gone, so the selection is cleared; one clear covers both views, which share
    // the selection.
    iconView_->selectionModel()->clear();
    const QModelIndex inTree = folderModel_->index(path);
    // Making the tree's item current fires TreeSelectionChanged, but by then the list's root is
    // already `path`, so it does not call back here.
    if (inTree.isValid() && ExploreShellTree->currentIndex() != inTree) {
        ExploreShellTree->setCurrentIndex(inTree);
        ExploreShellTree->scrollTo(inTree);
    }
    // Up is disabled only at "/".
    ExplorerUpToolButton->setEnabled(path != QLatin1String("/"));
    UpdatePathBox();
}

void TExplorerPane::UpdatePathBox() {
    // The folder and the folders above it, as a file manager's location box lists them.
    ExploreShellCombo->clear();
    // For /home/user/docs the box lists /home/user/docs, /home/user, /home and /. The loop stops
    // once absolutePath gives back the same path, or at "/".
    QString at = CurrentFolder();
    for (;;) {
        ExploreShellCombo->addItem(folderModel_->fileIcon(folderModel_->index(at)), at);
        const QString up = QFileInfo(at).absolutePath();
        if (up == at || at == QLatin1String("/")) break;
        at = up;
    }
    // Item 0 is always the shown folder.
    ExploreShellCombo->setCurrentIndex(0);
}

void TExplorerPane::TreeSelectionChanged() {
    const QString path = folderModel_->filePath(ExploreShellTree->currentIndex());
    if (!path.isEmpty() && path != CurrentFolder()) SetCurrentFolder(path);
}

QStringList TExplorerPane::SelectedPaths() const {
    // selectedRows reports only rows whose columns are all selected, which a selection made in the
    // icon view need not be. Then the column-0 indexes are collected instead. Both ways, rows are
    // sorted so paths follow the model's current order.
    QModelIndexList rows = iconView_->selectionModel()->selectedRows(0);
    if (rows.isEmpty()) {
        for (const QModelIndex& i : iconView_->selectionModel()->selectedIndexes())
            if (i.column() == 0) rows << i;
    }
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QStringList paths;
    for (const QModelIndex& i : rows) paths << fileModel_->filePath(i);
    return paths;
}

// Paths the model does not know are skipped. Whole rows are selected, so both views show the
// result.
void TExplorerPane::SelectPaths(const QStringList& paths) {
    QItemSelectionModel* s = iconView_->selectionModel();
    s->clear();
    for (const QString& p : paths) {
        const QModelIndex i = fileModel_->index(p);
        if (i.isValid()) s->select(i, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
}

void TExplorerPane::SetViewStyle(int style) {
    // Out-of-range styles are clamped: -1 gives 0 and 7 gives 3.
    style_ = std::clamp(style, 0, 3);
    if (style_ == 3) {
        ExploreShellList->setCurrentWidget(detailView_);
    } else {
        // Style 0 is 32-pixel icons on a fixed 96 by 64 grid, style 1 is small icons flowing left
        // to right, and style 2 is small icons flowing top to bottom in wrapped columns.
        iconView_->setViewMode(style_ == 0 ? QListView::IconMode : QListView::ListMode);
        iconView_->setIconSize(style_ == 0 ? QSize(32, 32) : QSize(16, 16));
        iconView_->setFlow(style_ == 2 ? QListView::TopToBottom : QListView::LeftToRight);
        iconView_->setWrapping(true);
        iconView_->setResizeMode(QListView::Adjust);
        iconView_->setMovement(QListView::Static);
        iconView_->setGridSize(style_ == 0 ? QSize(96, 64) : QSize());
        ExploreShellList->setCurrentWidget(iconView_);
    }
    // Checks the item of the current style in both menus and unchecks the others.
    for (int i = 0; i < styleItems_.size(); ++i) styleItems_[i]->setChecked(i % 4 == style_);
}

// Sorts the detail view's header and the model alike, so the icon view, which has no header,
// follows the same order.
void TExplorerPane::Arrange(int column) {
    detailView_->sortByColumn(column, Qt::AscendingOrder);
    fileModel_->sort(column, Qt::AscendingOrder);
}

void TExplorerPane::UpOneLevel() {
    const QString here = CurrentFolder();
    if (here != QLatin1String("/")) SetCurrentFolder(QFileInfo(here).absolutePath());
}

void TExplorerPane::Refresh() {
    // The models read the folders again (a change the file watcher missed shows up).
    const QString here = CurrentFolder();
    // The tree's current path is saved before the models reset, because the reset invalidates its
    // index. It is restored after SetCurrentFolder has moved the tree to `here`.
    const QString treeAt = folderModel_->filePath(ExploreShellTree->currentIndex());
    fileModel_->setRootPath(QString());
    folderModel_->setRootPath(QString());
    folderModel_->setRootPath(QStringLiteral("/"));
    SetCurrentFolder(here);
    if (!treeAt.isEmpty()) ExploreShellTree->setCurrentIndex(folderModel_->index(treeAt));
}

QString TExplorerPane::NewFolder() {
    const QString here = CurrentFolder();
    const QString base = QStringLiteral("New Folder");
    QString name = base;
    // Finds a free name: "New Folder", then "New Folder (2)", "New Folder (3)" and so on. With the
    // first two present, the new folder is "New Folder (3)".
    for (int n = 2; QFileInfo::exists(QDir(here).filePath(name)); ++n) name = QStringLiteral("%1 (%2)").arg(base).arg(n);
    const QModelIndex made = fileModel_->mkdir(fileModel_->index(here), name);
    if (!made.isValid()) {
        ShowFailures({QDir(here).filePath(name) + QStringLiteral(": the folder could not be made")});
        return {};
    }
    // The new folder becomes current in the shown view and opens for in-place rename. The method
    // returns its full path, or an empty string when mkdir failed.
    QAbstractItemView* view = CurrentView();
    view->setCurrentIndex(made);
    view->scrollTo(made);
    view->edit(made);
    return QDir(here).filePath(name);
}

// Every selected path is tried, even after a failure. Failures are gathered into a single error
// box; successes are not reported.
void TExplorerPane::DeleteSelected() {
    QStringList failures;
    for (const QString& path : SelectedPaths()) {
        const QString error = explorer::MoveToTrash(path);
        if (!error.isEmpty()) failures << path + QStringLiteral(": ") + error;
    }
    ShowFailures(failures);
}

void TExplorerPane::CutSelected() {
    const QStringList paths = SelectedPaths();
    // An empty selection leaves the clipboard as it was.
    if (!paths.isEmpty()) QApplication::clipboard()->setMimeData(explorer::MakeFileClipboardData(paths, true));
}

void TExplorerPane::CopySelected() {
    const QStringList paths = SelectedPaths();
    if (!paths.isEmpty()) QApplication::clipboard()->setMimeData(explorer::MakeFileClipboardData(paths, false));
}

void TExplorerPane::Paste() {
    const explorer::FileClipboard files = explorer::ReadFileClipboard(QApplication::clipboard()->mimeData());
    // Nothing happens when the clipboard offers no file paths. Whatever was pasted is selected
    // afterwards.
    if (files.paths.isEmpty()) return;
    QStringList made;
    ShowFailures(explorer::PasteFiles(files, CurrentFolder(), &made));
    // Cut files are moved once: the clipboard no longer offers them, as file managers do.
    if (files.cut) QApplication::clipboard()->clear();
    SelectPaths(made);
}

bool TExplorerPane::PropertiesAvailable() const {
#ifdef QUARN_HAVE_DBUS
    // Properties need a FileManager1 service on the session bus that is running or that the bus
    // can start. Both questions wait for the bus's reply. Without D-Bus support the answer is
    // always false.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || bus.interface() == nullptr) return false;
    const QString service = QString::fromLatin1(kFileManagerService);
    if (bus.interface()->isServiceRegistered(service).value()) return true;
    return bus.interface()->activatableServiceNames().value().contains(service);
#else
    return false;
#endif
}

void TExplorerPane::ShowProperties() {
#ifdef QUARN_HAVE_DBUS
    QStringList uris;
    const QStringList selected = SelectedPaths();
    // With nothing selected, the properties of the shown folder are asked for. The empty string
    // sent after the URIs is the startup id.
    for (const QString& p : selected.isEmpty() ? QStringList{CurrentFolder()} : selected)
        uris << QUrl::fromLocalFile(p).toString(QUrl::FullyEncoded);
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kFileManagerService),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QString::fromLatin1(kFileManagerService),
                                                       QStringLiteral("ShowItemProperties"));
    call << uris << QString();
    // Sent asynchronously: the reply is not awaited, and a failed call is not reported.
    QDBusConnection::sessionBus().asyncCall(call);
#endif
}

void TExplorerPane::OpenItem(const QModelIndex& index) {
    if (!index.isValid()) return;
    const QString path = fileModel_->filePath(index);
    const QFileInfo info(path);
    // Folders open in the pane itself.
    if (info.isDir()) {
        SetCurrentFolder(path);
        return;
    }
    // ".iso" after the last dot, in any case: opened here.
    if (info.fileName().section(QLatin1Char('.'), -1).compare(QLatin1String("iso"), Qt::CaseInsensitive) == 0 &&
        info.fileName().contains(QLatin1Char('.'))) {
        // For example "disk.ISO" goes to openImage, while a file named just "iso" has no dot and
        // goes to the desktop. With openImage unset, nothing opens.
        if (openImage) openImage(path);
        return;
    }
    const QUrl url = QUrl::fromLocalFile(path);
    if (OpenUrlHook)
        OpenUrlHook(url);
    else
        QDesktopServices::openUrl(url);
}

void TExplorerPane::ShowListPopup(const QPoint& at) {
    // The Paste item is found by its object name and is enabled only while the clipboard holds
    // file paths. Properties is checked again each time the menu opens.
    const bool pasteable = !explorer::ReadFileClipboard(QApplication::clipboard()->mimeData()).paths.isEmpty();
    for (QAction* a : ExpPopupMenu->findChildren<QAction*>())
        if (a->objectName() == QLatin1String("Paste1")) a->setEnabled(pasteable);
    Properties1->setEnabled(PropertiesAvailable());
    ExpPopupMenu->popup(CurrentView()->viewport()->mapToGlobal(at));
}

void TExplorerPane::StartListDrag() {
    const QStringList paths = SelectedPaths();
    // No second drag starts while a drag loop of this program runs.
    if (paths.isEmpty() || dnd::DragLoopRunning()) return;
    auto* data = new QMimeData;
    data->setData(dnd::kUriListMime, dnd::EncodeUriList(paths));
    // Besides the uri list, the paths travel as plain text, one per line, for targets that take
    // only text. Only copy is allowed.
    data->setText(paths.join(QLatin1Char('\n')));
    dnd::RunDrag(CurrentView(), data, Qt::CopyAction, Qt::CopyAction);
}

QString TExplorerPane::DropFolderInList(const QPoint& at) const {
    const QModelIndex index = CurrentView()->indexAt(at);
    // The folder under the pointer, else the list's own folder (over a file or empty space).
    QString folder = index.isValid() && fileModel_->isDir(index) ? fileModel_->filePath(index) : CurrentFolder();
    return QFileInfo(folder).isDir() && QFileInfo(folder).isWritable() ? folder : QString();
}

QString TExplorerPane::DropFolderInTree(const QPoint& at) const {
    const QModelIndex index = ExploreShellTree->indexAt(at);
    // In the tree, empty space refuses the drop instead of falling back to the shown folder.
    if (!index.isValid()) return {};
    const QString folder = folderModel_->filePath(index);
    return QFileInfo(folder).isDir() && QFileInfo(folder).isWritable() ? folder : QString();
}

Qt::DropAction TExplorerPane::DropFiles(const QString& folder, const dnd::DropEvent& e) {
    if (folder.isEmpty() || e.data == nullptr) return Qt::IgnoreAction;
    // A drag of this program's image: extracted straight into the folder.
    if (ownDrop && dnd::IsOwnDrag(e.data)) {
        // When ownDrop declines with Ignore, the drag is handled below as a plain file drop.
        const Qt::DropAction own = ownDrop(folder, e);
        if (own != Qt::IgnoreAction) return own;
    }
    // Anything else is a file drop as file managers take it: the files are copied here. The
    // list is read now (the data lives only as long as the drop); the copying waits for the end
    // of a drag loop of this program.
    explorer::FileClipboard files;
    files.paths = dnd::DecodeUriList(e.data->data(dnd::kUriListMime));
    QStringList already;
    for (const QString& p : files.paths)
        if (QFileInfo(QFileInfo(p).absolutePath()).canonicalFilePath() == QFileInfo(folder).canonicalFilePath()) already << p;
    for (const QString& p : already) files.paths.removeAll(p);  // dropped where they are: nothing to do
    if (files.paths.isEmpty()) return Qt::IgnoreAction;
    QPointer<TExplorerPane> self(this);
    // The pane may be gone by the time the deferred copy runs, which the guarded pointer catches.
    // Pasted files are selected only when the target is the shown folder.
    dnd::RunAfterDrag([self, files, folder] {
        if (self == nullptr) return;
        QStringList made;
        self->ShowFailures(explorer::PasteFiles(files, folder, &made));
        if (folder == self->CurrentFolder()) self->SelectPaths(made);
    });
    // Copy is answered at once, before any file is copied; failures show up later, from the
    // deferred work.
    return Qt::CopyAction;
}

void TExplorerPane::ShowFailures(const QStringList& failures) {
    // An empty list shows nothing. Otherwise a single box lists each failure on its own line.
    if (failures.isEmpty()) return;
    QMessageBox::critical(this, UiText(2, "ERROR"), failures.join(QLatin1Char('\n')), QMessageBox::Ok);
}

}  // namespace quarn
