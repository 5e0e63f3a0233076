// The floppy image page of the main window (DIPageGroup): an open FAT12/FAT16 disk image as a
// folder tree beside a list of the current folder, a toolbar above each, a pop-up menu on each,
// and the page's commands and its part of Save and Save As.
//   floppy_page.cpp           layout, showing folders, summaries, pop-up states, keys, saving
//   floppy_page_commands.cpp  add, new folder, delete, rename, select all, extract, view
//   floppy_properties.cpp     the item properties window over disk image entries
//   floppy_page_dnd.cpp       drag and drop: out, in, inside the image, onto the explorer pane
#pragma once
#include "app/dnd/drag_data.h"
#include "diskimage/fat_control.h"

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <vector>

class QAction;
class QMenu;
class QMimeData;
class QToolBar;
class QToolButton;

namespace quarn {

namespace dnd {
struct DropEvent;
}  // namespace dnd

class FATListModel;
class FATTreeModel;
class ISOItemView;
class TISOMakerForm;

class TDiskImagePage : public QWidget {
    Q_OBJECT
public:
    TDiskImagePage(TISOMakerForm* window, QWidget* parent);
    ~TDiskImagePage() override;

    // ---- images ---------------------------------------------------------------------------
    // A new control with the image at `path` open, or null (the status in `status`).
    static std::unique_ptr<QuarnFATControl> OpenDiskImage(const QString& path, Status* status = nullptr);
    // Which status an open that failed as CD image and as disk image reports: the disk image's
    // own when the file is a FAT volume whose content is damaged, else the CD image's.
    static Status OpenFailureStatus(Status cdStatus, Status diskStatus);
    // Shows the page with `control` (the previous control is destroyed on another thread).
    void SetDiskImageControl(std::unique_ptr<QuarnFATControl> control);
    void RebuildDiskTree();
    void ShowDiskFolder(QuarnFATTreeObject* folder);
    // Capacity label, limit label, gauge and modified mark of the main window for this page.
    void UpdateCapacityDisplay();
    // Save: only a modified image, in place, then opened anew. Save As: asks for a name.
    void SaveDiskImage();
    void SaveDiskImageAs();
    // Asks whether to save a modified image before it is replaced (Yes, No or Cancel).
    QMessageBox::StandardButton QuerySaveDiskImage();

    // ---- commands ---------------------------------------------------------------------------
    void DIUpBtnClick();
    void AddDIFileBtnClick();
    // Adds local files or folders to the current folder with the overwrite query.
    void AddPathsToCurrent(const QStringList& paths);
    void AddDIFolderBtnClick();
    // Adds one local folder (refused when the current folder has an entry of its name).
    void AddFolderToCurrent(const QString& path);
    void NewDIFolderBtnClick();   // list form: the new list item goes into name editing
    void ToolButton39Click();     // tree form: the new tree item goes into name editing
    void DeleteSelectedDiskEntries();
    void DeleteSelectedDiskFolders();
    void RenameDIBtnClick();
    void ToolButton42Click();
    void SelectAllClick();
    void ExtractFromList();
    void ExtractFromTree();
    void ViewSelected(bool textEditor);
    void OpenListEntry(int row);  // double click and "View"
    void ListProperties();
    void TreeProperties();
    bool DIListViewEdited(QuarnDIObject* node, const QString& text);
    bool DITreeViewEdited(QuarnFATTreeObject* folder, const QString& text);
    void DIListViewColumnClick(int column);

    // ---- drag and drop (floppy_page_dnd.cpp) ------------------------------------------------
    // What a drag of this page carries: the dragged entries, the folder they came from, and
    // their paths in the image (a file list asked for after the drag loop finds them again by
    // path, so an entry deleted or an image replaced meanwhile is never touched).
    struct DiskDragInfo {
        bool fromList = true;
        uint64_t imageSerial = 0;
        QuarnFATTreeObject* sourceFolder = nullptr;
        std::vector<QuarnDIObject*> entries;
        std::vector<std::vector<std::string>> paths;
    };
    // Starts a drag of the list's selection or of the tree's selected folder; false when none
    // could start (nothing selected, the root, a drag already running).
    bool StartDiskDrag(bool fromList);
    // The drag of this page while its loop runs (none otherwise).
    dnd::DragData* CurrentDiskDrag() const { return currentDrag_; }
    // Whether the running drag of this page may go into `folder` (any folder for other drags).
    bool CanDropIntoDisk(const QuarnFATTreeObject* folder) const;
    Qt::DropAction DIListViewDragOver(const dnd::DropEvent& e);
    Qt::DropAction DIListViewDrop(const dnd::DropEvent& e);
    Qt::DropAction DITreeViewDragOver(const dnd::DropEvent& e);
    Qt::DropAction DITreeViewDrop(const dnd::DropEvent& e);
    void DIViewsDragLeave();
    // Moves the dragged entries into `target` with the overwrite query.
    void MoveDiskEntries(QuarnFATTreeObject* target, const DiskDragInfo& drag);
    // A drop from outside this page: the files of its list are added to `target` once the drag
    // loop of this program (if one runs) is over.
    void AddDroppedFiles(QuarnFATTreeObject* target, const QMimeData* data);
    // Extracts the dragged entries into `folder` with the progress window (overwriting);
    // answers the local names of the top-level entries.
    QStringList ExtractDraggedEntries(const QString& folder, const DiskDragInfo& drag);
    // A drop of this page's own drag onto a folder of the explorer pane: extracted straight there.
    Qt::DropAction DropOnExplorer(const QString& folder, const dnd::DropEvent& e);

    // ---- what the window and tests look at --------------------------------------------------
    QuarnFATControl* Control() const { return control_.get(); }
    QuarnFATTreeObject* CurrentDiskFolder() const { return currentFolder_; }
    FATListModel* ListModel() const { return listModel_; }
    FATTreeModel* TreeModel() const { return treeModel_; }
    std::vector<QuarnDIObject*> SelectedListNodes() const;
    QString SelectionSummary() const;  // status panel 1
    QString FolderSummary() const;     // status panel 2
    void UpdatePopupStates();          // list and tree pop-up states

    ISOItemView* DITreeView = nullptr;
    ISOItemView* DIListView = nullptr;
    QToolBar* ToolBar4 = nullptr;
    QToolBar* DIListToolBar = nullptr;
    QMenu* DIViewPopupMenu = nullptr;
    QMenu* DITreePopupMenu = nullptr;
    // List pop-up entries.
    QAction *DIAddFiles1, *DIAdddirectory1, *DIExtract1, *DIView1, *DIViewWithTextEditor1, *DIRename1,
        *DIDelete1, *DISelectAll1, *DINewFolder1, *DIProperties1;
    // Tree pop-up entries.
    QAction *DITreeExtract1, *DITreeRename1, *DITreeDelete1, *DITreeProperties1;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildPage();
    void TreeSelectionChanged();
    void ListSelectionChanged();
    void SelectTreeFolder(QuarnFATTreeObject* folder);
    void ShowListPopup(const QPoint& at);
    void ShowTreePopup(const QPoint& at);
    // Removes an entry (and a folder's tree items); false for the root.
    bool RemoveEntry(QuarnDIObject* node);
    void AfterListChange();
    void ExtractEntries(const std::vector<QuarnDIObject*>& selected, bool forceSelected);
    void ShowStatus(Status status);
    void ShowText(const QString& text);
    Status RunSave(const QString& target);
    void Install(const QString& path, bool addToReopen);
    QuarnFATTreeObject* SelectedTreeFolder() const;
    void SetUpDragAndDrop();
    std::vector<QuarnDIObject*> ResolveDragEntries(const DiskDragInfo& drag) const;
    QuarnFATTreeObject* ListDropFolder(const dnd::DropEvent& e, bool highlight);
    QuarnFATTreeObject* TreeDropFolder(const dnd::DropEvent& e, bool mark);
    Qt::DropAction DropInto(QuarnFATTreeObject* target, const dnd::DropEvent& e);
    // Adds local paths to `target` (the overwrite query on a conflict); each failure, and each
    // entry in `refused`, is listed in one "ERROR" box at the end, the other entries still added.
    void AddLocalPaths(QuarnFATTreeObject* target, const QStringList& paths, const QStringList& refused);

    TISOMakerForm* window_;
    std::unique_ptr<QuarnFATControl> control_;
    QuarnFATTreeObject* currentFolder_ = nullptr;
    FATListModel* listModel_ = nullptr;
    FATTreeModel* treeModel_ = nullptr;
    bool saving_ = false;
    uint64_t imageSerial_ = 0;  // counts the images installed (a drag remembers its own)
    QPointer<dnd::DragData> currentDrag_;
    DiskDragInfo currentDragInfo_;
    // The limit label's text of the CD page while this page shows its own.
    QString cdLimitText_;
    QString shownLimitText_;
};

// Extracts disk image entries into `folder` with the extract progress window shown modally; a
// non-zero status is shown in an "ERROR" box. Returns the status (0 also after a cancel).
Status ExtractDiskEntries(QWidget* owner, QuarnFATControl* control, const std::vector<QuarnDIObject*>& entries,
                          const QString& folder, bool overwrite);

}  // namespace quarn
