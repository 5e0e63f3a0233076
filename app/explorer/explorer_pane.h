// The explorer pane below the image browser: a folder tree of the local disks, a path box, a
// toolbar and a file list (Qt's file system model), with the commands of a file manager that
// follow the desktop's conventions (trash, the file managers' clipboard, the file manager's
// properties window over D-Bus), drags to and from the image, and drops from anywhere.
#pragma once
#include "app/dnd/drop_target.h"

#include <QModelIndex>
#include <QStringList>
#include <QWidget>

#include <functional>

class QAbstractItemView;
class QAction;
class QActionGroup;
class QComboBox;
class QFileSystemModel;
class QListView;
class QMenu;
class QStackedWidget;
class QToolBar;
class QToolButton;
class QTreeView;
class QUrl;

namespace quarn {

class TExplorerPane : public QWidget {
    Q_OBJECT
public:
    explicit TExplorerPane(QWidget* parent);

    // The folder the list shows.
    QString CurrentFolder() const;
    void SetCurrentFolder(const QString& path);
    // The selected items of the list (full paths), in list order.
    QStringList SelectedPaths() const;
    void SelectPaths(const QStringList& paths);
    // List view styles: 0 large icons, 1 small icons, 2 list, 3 details.
    void SetViewStyle(int style);
    int ViewStyle() const { return style_; }
    // Sort column: 0 name, 1 size, 2 type, 3 date.
    void Arrange(int column);

    // ---- commands ------------------------------------------------------------------------
    void UpOneLevel();
    void Refresh();
    // Makes "New Folder" (or a free variant) in the list's folder and starts its rename;
    // returns its path (empty on failure).
    QString NewFolder();
    void DeleteSelected();   // to the trash
    void CutSelected();
    void CopySelected();
    void Paste();            // into the list's folder
    void ShowProperties();   // the file manager's window for the list's folder
    bool PropertiesAvailable() const;
    // Double-click or Enter on a list item: a folder opens in the list; an ".iso" file (any
    // case) goes to `openImage`; anything else opens with the desktop's default application.
    void OpenItem(const QModelIndex& index);

    // ---- what the main window provides -----------------------------------------------------
    std::function<void(const QStringList& paths)> addToImage;   // "Add files to the current image file."
    std::function<void(const QString& path)> openImage;         // an ".iso" file was opened
    std::function<bool()> dragRunning;                          // refuses renames in the tree
    // A drop of this program's own drag onto `folder`: handled by the main window (extracted
    // straight into the folder). Answers Qt::IgnoreAction when the drag is not its own.
    std::function<Qt::DropAction(const QString& folder, const dnd::DropEvent& e)> ownDrop;
    // Opening with the default application (tests replace it).
    static std::function<void(const QUrl&)> OpenUrlHook;

    // Controls, named as the language texts know them.
    QTreeView* ExploreShellTree = nullptr;
    QComboBox* ExploreShellCombo = nullptr;
    QToolBar* ExploreToolBar = nullptr;
    QStackedWidget* ExploreShellList = nullptr;
    QListView* iconView_ = nullptr;
    QTreeView* detailView_ = nullptr;
    QMenu* ExplorePopupMenu = nullptr;
    QMenu* ExpPopupMenu = nullptr;
    QToolButton *ToolButton24 = nullptr, *ExplorerUpToolButton = nullptr, *ToolButton13 = nullptr,
                *ExploreNewFoldToolButton = nullptr, *ExploreDeleteToolButton = nullptr, *ToolButton18 = nullptr,
                *ToolButton20 = nullptr, *ToolButton21 = nullptr, *ToolButton22 = nullptr;
    QAction* Properties1 = nullptr;
    QFileSystemModel* fileModel_ = nullptr;
    QFileSystemModel* folderModel_ = nullptr;

private:
    void BuildToolBar();
    void BuildMenus();
    void BuildViews();
    QAbstractItemView* CurrentView() const;
    void TreeSelectionChanged();
    void ShowListPopup(const QPoint& at);
    void UpdatePathBox();
    void StartListDrag();
    QString DropFolderInList(const QPoint& at) const;
    QString DropFolderInTree(const QPoint& at) const;
    Qt::DropAction DropFiles(const QString& folder, const dnd::DropEvent& e);
    void ShowFailures(const QStringList& failures);

    int style_ = 3;
    QActionGroup* styleGroup1_ = nullptr;
    QActionGroup* styleGroup2_ = nullptr;
    QList<QAction*> styleItems_;  // both menus, four each
};

}  // namespace quarn
