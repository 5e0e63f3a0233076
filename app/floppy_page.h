// The floppy image page of the main window (DIPageGroup): an open FAT12/FAT16 disk image as a
// folder tree beside a list of the current folder, a toolbar above each, a pop-up menu on each,
// and the page's commands and its part of Save and Save As.
//   floppy_page.cpp           layout, showing folders, summaries, pop-up states, keys, saving
//   floppy_page_commands.cpp  add, new folder, delete, rename, select all, extract, view
//   floppy_properties.cpp     the item properties window over disk image entries
#pragma once
#include "diskimage/fat_control.h"

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <vector>

class QAction;
class QMenu;
class QToolBar;
class QToolButton;

namespace quarn {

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

    TISOMakerForm* window_;
    std::unique_ptr<QuarnFATControl> control_;
    QuarnFATTreeObject* currentFolder_ = nullptr;
    FATListModel* listModel_ = nullptr;
    FATTreeModel* treeModel_ = nullptr;
    bool saving_ = false;
    // The limit label's text of the CD page while this page shows its own.
    QString cdLimitText_;
    QString shownLimitText_;
};

// Extracts disk image entries into `folder` with the extract progress window shown modally; a
// non-zero status is shown in an "ERROR" box. Returns the status (0 also after a cancel).
Status ExtractDiskEntries(QWidget* owner, QuarnFATControl* control, const std::vector<QuarnDIObject*>& entries,
                          const QString& folder, bool overwrite);

}  // namespace quarn
