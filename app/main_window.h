// The main window (TISOMakerForm): owns the image being edited and hosts every command. Its
// start-up, layout, capacity display, recent list, settings and menus live in main_window*.cpp:
//   main_window.cpp          construction, layout, menus, capacity display, View and About menus
//   main_window_image.cpp    installing, opening and saving images, recent list, language menu
//   main_window_browser.cpp  the folder tree and the entry list (showing, sorting, navigation)
//   main_window_edit.cpp     the editing commands (add, new folder, rename, delete, select all)
//   main_window_optical.cpp  making an image from a disc, burning (also the /cdburner start)
//   main_window_dnd.cpp      drag and drop of the image browser (out, in, and inside the image)
//   main_window_explorer.cpp the explorer pane's place in the window (app/explorer/)
#pragma once
#include "app/dnd/drag_data.h"
#include "app/translation/ui_text.h"
#include "engine/iso_control.h"
#include "engine/iso_node.h"

#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QAction;
class QActionGroup;
class QFileDialog;
class QLabel;
class QMenu;
class QProgressBar;
class QSplitter;
class QStackedWidget;
class QTimer;
class QToolBar;
class QToolButton;
class QTreeView;
class QMimeData;
namespace quarn { class ISOItemView; }
namespace quarn::dnd { class DropTarget; struct DropEvent; }
namespace quarn { class TExplorerPane; }
namespace quarn { class TISOMakerSearch; }

namespace quarn {

class ISOListModel;
class QuarnMultiBootImage;
class ISOTreeModel;
class TDiskImagePage;

class TISOMakerForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TISOMakerForm(QWidget* parent = nullptr);
    ~TISOMakerForm() override;

    // ---- start-up and images -------------------------------------------------------------
    // The command line after the program name: "/cdburner" (or "--cdburner"), or an image path.
    // Returns false when the program should end (the burn switch).
    bool HandleCommandLine(const QStringList& args);
    // Whether the first argument is the burn switch ("/cdburner" or "--cdburner", any case).
    static bool IsCdBurnerSwitch(const QStringList& args);
    void SetImageControl(std::unique_ptr<QuarnISOControl> control);
    bool OpenImageFile(const QString& path);
    QMessageBox::StandardButton QuerySaveImage();
    void UpdateCapacityDisplay();
    void SetBootIndicator(bool bootable);
    void CloseSearchWindows();

    // ---- recent images and language -------------------------------------------------------
    void AddReopenEntry(const QString& path);
    void LoadReopenList();
    void SaveReopenList();
    void BuildReopenMenu();
    void ReopenItemClick(QAction* item);
    void BuildLanguageMenu();
    // Loads the language of the menu row named `name` (any case) and applies it; false when
    // there is no such row or its text cannot be used (then English is in effect).
    bool LoadLanguageByName(const QString& name);
    void LanguageItemClick(QAction* item);
    bool ChooseLanguage(QAction* item);

    // ---- browser --------------------------------------------------------------------------
    void RebuildImageTree();
    void ShowDirectory(QuarnISONodeTree* folder);
    void ListHeaderClick(int column);
    void OpenListEntry(const QModelIndex& index);  // double click and "View"

    // ---- File commands --------------------------------------------------------------------
    void New2Click();
    void Open1Click();
    void Save1Click();
    void SaveAs1Click();
    // Saves the current image modally to `target` (empty: its own file); returns the status.
    Status RunSave(const QString& target);

    // ---- optical drives (main_window_optical.cpp) ----------------------------------------
    void MakeISOfromCDROM1Click();
    void BurnCDwithISO1Click();

    // ---- editing commands -----------------------------------------------------------------
    void AddFiles1Click();
    void Adddirectory1Click();
    // Adds local paths to the current folder with the overwrite query (add files and drops).
    void AddPathsToCurrent(const QStringList& paths);
    void NewFoldButtonClick();
    void ToolButton8Click();  // rename in the list
    void Rename2Click();      // rename in the tree
    void ToolButton7Click();  // delete in the list
    void Delete2Click();      // delete in the tree
    void SelectAll1Click();
    bool RemoveNode(QuarnISONodeObject* node);
    bool ISOListViewEdited(QuarnISONodeObject* node, const QString& text);
    bool ISOTreeViewEdited(QuarnISONodeTree* folder, const QString& text);

    // ---- format conversions and boot image from disk (main_window_convert.cpp) -----------
    void ISOtoBIN1Click();
    void BINtoISO1Click();
    void AnyformattoISO1Click();
    void AnyformattoBIN1Click();
    void MakeBootImageFromDisk1Click();
    // ---- test boot in a virtual machine (main_window_vm.cpp) -------------------------------
    // Tools > Test in a virtual machine > one of its four modes (boot/vm_boot.h).
    void TestBootClick(int mode);
    // Enables each mode or disables it with a hint naming the missing package.
    void UpdateTestBootMenu();
    // After a save as a new file: the warning that disk boot may not work, when the save kept
    // fields of the system area it could not update.
    void WarnDiskBoot(const QuarnISOControl& saved);
    // Starts the virtual machine (QEMU's argv); replaceable by tests. True when it started.
    std::function<bool(const QStringList& argv)> startVirtualMachine;
    // ---- boot commands (main_window_boot.cpp) ----------------------------------------------
    void LoadBootImage1Click();
    void SaveBootImage1Click();
    void ClearBootImage1Click();
    void MultiBootItemClick();
    // After a multi-boot menu was applied: the tree and list show the new entries, the boot
    // indicator and the capacity display follow.
    void AfterMultiBootApplied();
    // Applies a multi-boot menu to the image (wait cursor; a failure is shown) and shows the
    // result; returns the status.
    Status ApplyMultiBootMenu(QuarnMultiBootImage& menu);
    // Asks for a ".bif" file to write a boot image to (empty when cancelled).
    QString AskBootSavePath();
    // ---- floppy image page (main_window_floppy.cpp, floppy_page*.cpp) ----------------------------
    TDiskImagePage* DiskPage() const { return DIPageGroup; }
    bool FloppyPageActive() const;
    // On the floppy page: "Doesn't support the current opened image file!" and true (a CD-only
    // command then does nothing more).
    bool RefuseOnFloppyPage();
    // ---- drag and drop (main_window_dnd.cpp) -----------------------------------------------
    // What a drag of this window carries: the dragged entries, where they came from, and their
    // paths in the image (a file list asked for after the drag loop finds them again by path,
    // so an entry deleted meanwhile is left out rather than read after it is gone).
    struct DragSourceInfo {
        bool fromList = true;
        bool fromSearch = false;  // the selected results of a search window (no source directory)
        QuarnISONodeTree* sourceDirectory = nullptr;
        std::vector<QuarnISONodeObject*> entries;
        std::vector<std::vector<std::string>> paths;
        uint64_t imageSerial = 0;
    };
    // Starts a drag of the list's selection or of the tree's selected folder; false when none
    // could start (nothing selected, the root, a drag already running).
    bool StartImageDrag(bool fromList);
    // Starts a drag of the selected results of `window`; false when none could start.
    bool StartSearchDrag(TISOMakerSearch* window);
    // The drag of this program while its loop runs (none otherwise).
    dnd::DragData* CurrentDrag() const { return currentDrag_; }
    const DragSourceInfo& CurrentDragInfo() const { return currentDragInfo_; }
    bool CanDropInto(const QuarnISONodeTree* directory) const;
    Qt::DropAction ISOListViewDragOver(const dnd::DropEvent& e);
    Qt::DropAction ISOListViewDrop(const dnd::DropEvent& e);
    Qt::DropAction ISOTreeViewDragOver(const dnd::DropEvent& e);
    Qt::DropAction ISOTreeViewDrop(const dnd::DropEvent& e);
    void ISOViewsDragLeave();
    // Copies (or moves) the dragged entries into `directory` with the overwrite query.
    void CopyEntriesInImage(QuarnISONodeTree* directory, bool move, const DragSourceInfo& drag);
    // Adds the files a drop from outside offers to `directory` (another copy's private list
    // first, then text/uri-list). Entries that cannot be added are refused one by one.
    void AddDroppedFiles(QuarnISONodeTree* directory, const QMimeData* data);
    // Extracts the dragged entries into `folder` with the progress window (overwriting);
    // returns the names written there.
    QStringList ExtractDraggedEntries(const QString& folder, const DragSourceInfo& drag);
    // Folders removed with everything in them when the window goes.
    const QStringList& DragTempDirectories() const { return dragTempDirectories_; }
    void AddDragTempDirectory(const QString& folder);

    // ---- explorer pane (main_window_explorer.cpp) -------------------------------------------
    TExplorerPane* ExplorerPane() const { return explorerPane_; }
    // Opens an ".iso" file of the pane: the save question first, then the image.
    void OpenImageFromPane(const QString& path);
    // A drop of this window's own drag onto a folder of the pane: the dragged entries are
    // extracted straight into it, overwriting, without a temporary folder.
    Qt::DropAction DropOnExplorer(const QString& folder, const dnd::DropEvent& e);
    // ---- search windows (main_window_search.cpp) ---------------------------------------------
    // Opens a search window on `start` (Search1: the tree's folder; Search2: the list's selected
    // folder, else the folder shown).
    TISOMakerSearch* OpenSearchWindow(QuarnISONodeTree* start);
    void Search1Click();
    void Search2Click();
    const std::vector<TISOMakerSearch*>& SearchWindows() const { return searchWindows_; }
    void ForgetSearchWindow(TISOMakerSearch* window);
    // Every open search window drops `node` (and what lies below it) from its results.
    void DropFromSearchWindows(const QuarnISONodeObject* node);
    // Asks every running search to stop and waits for them (event loop running meanwhile).
    void StopSearches();
    // What a search window's commands need of the main window.
    void ShowFolderFromSearch(QuarnISONodeTree* folder);
    void SearchResultRenamed(QuarnISONodeObject* node);
    void SearchResultsDeleted();

    // ---- what tests and other windows look at ------------------------------------------------
    QuarnISOControl* Image() const { return image_.get(); }
    QuarnISONodeTree* CurrentDirectory() const { return currentDir_; }
    ISOListModel* ListModel() const { return listModel_; }
    ISOTreeModel* TreeModel() const { return treeModel_; }
    const QStringList& ReopenList() const { return reopenList_; }
    QString WorkDirectory() const { return workDirectory_; }
    QString SelectionSummary() const;  // status panel 1
    QString DirectorySummary() const;  // status panel 2

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildActions();
    void BuildMenus();
    void BuildToolBars();
    void BuildPages();
    QAction* MakeAction(const char* objectName, const QString& caption, const QString& hint);
    QToolButton* MakeToolButton(QToolBar* bar, const char* objectName, const QString& hint, QAction* command);
    void UpdateCommandStates();
    void ISOListViewChange();
    void ShowListPopup(const QPoint& at);
    void ShowTreePopup(const QPoint& at);
    void TreeSelectionChanged();
    void OpenHelp();
    void OpenWebAddress(const QString& key);
    void ShowAbout();
    void SetExplorerVisible(bool visible);
    void RestoreWindowLayout();  // main_window_desktop.cpp
    void SaveWindowLayout();
    void ShowError(Status status);
    void ShowErrorText(const QString& text);
    void SelectTreeFolder(QuarnISONodeTree* folder);
    std::unique_ptr<QuarnISOControl> TryOpen(const QString& path, Status& status);
    QString AskSavePath();
    void AfterSave(Status status, const QString& target, bool addToReopen);
    QStringList SelectedListNodesPaths() const;
    std::vector<QuarnISONodeObject*> SelectedListNodes() const;
    void SetCaption(const QString& caption);
    void BuildConvertMenu(QMenu* tools);
    void BuildTestBootMenu(QMenu* tools);
    QAction* BootImageFromDiskAction();  // MakeBootImageFromDisk1 (menu and ToolButton32), made once

    friend class TDiskImagePage;
    void BuildDiskPage();
    void SetUpDragAndDrop();
    void BuildExplorerPane();
    void RemoveDragTempDirectories();
    std::vector<QuarnISONodeObject*> ResolveDragEntries(const DragSourceInfo& drag) const;
    QuarnISONodeTree* ListDropDirectory(const dnd::DropEvent& e, bool highlight);
    QuarnISONodeTree* TreeDropDirectory(const dnd::DropEvent& e, bool mark);
    // Adds local paths to `directory` as Add Files does; a path that fails is reported and the
    // rest are still added. `refused` lists dropped items that name no local file.
    void AddLocalPaths(QuarnISONodeTree* directory, const QStringList& paths, const QStringList& refused);

    std::unique_ptr<QuarnISOControl> image_;
    uint64_t imageSerial_ = 0;  // counts the images installed (a drag remembers which one it came from)
    QPointer<dnd::DragData> currentDrag_;
    DragSourceInfo currentDragInfo_;
    QStringList dragTempDirectories_;
    TExplorerPane* explorerPane_ = nullptr;
    QuarnISONodeTree* currentDir_ = nullptr;
    bool modifiedMarkShown_ = false;
    bool saving_ = false;
    QString workDirectory_;
    QStringList reopenList_;
    QString captionBase_;

    // ---- controls (named as the language texts know them) --------------------------------
    ISOListModel* listModel_ = nullptr;
    ISOTreeModel* treeModel_ = nullptr;
    QToolBar* ISOToolBar = nullptr;
    QToolBar* ToolBar3 = nullptr;
    QToolBar* ToolBar2 = nullptr;
    QStackedWidget* PageControl = nullptr;
    QWidget* ISOPage = nullptr;
    QWidget* DIPage = nullptr;
    TDiskImagePage* DIPageGroup = nullptr;
    QSplitter* ISOSplitter = nullptr;
    QSplitter* MainSplitter = nullptr;
    QWidget* WEViewerGroup = nullptr;
    ISOItemView* ISOTreeView = nullptr;
    ISOItemView* ISOListView = nullptr;
    QLabel* CapabilityLabel = nullptr;
    QProgressBar* CapabilityProgressBar = nullptr;
    QLabel* fcLabel1 = nullptr;
    QLabel* BootImager = nullptr;
    QLabel* statusSelection_ = nullptr;
    QLabel* statusDirectory_ = nullptr;
    QTimer* RefreshTimer = nullptr;
    QMenu* Reopen1 = nullptr;
    QMenu* TestVirtualMachine1 = nullptr;
    QMenu* LanguageMenu = nullptr;
    QMenu* ISOViewPopupMenu = nullptr;
    QMenu* ISOTreePopupMenu = nullptr;
    QFileDialog* ISOOpenDialog = nullptr;
    QFileDialog* ISOSaveDialog = nullptr;
    QFileDialog* AddFileOpenDialog = nullptr;
    QActionGroup* languageGroup_ = nullptr;
    std::vector<TISOMakerSearch*> searchWindows_;  // SearchWindowList
    std::vector<std::pair<LanguageChoice, QAction*>> languageItems_;  // menu order

    // Commands (menu entries and pop-up entries).
    QAction *New2, *Open1, *Save1, *SaveAs1, *Properties2, *Exit1;
    QAction *Toolbar1, *Explorer1;
    QAction *Help1, *OnlineHelp1, *ProductSupport1, *QuarnISOHomePage1, *About2, *Converter1;
    QAction *AddFiles1, *Adddirectory1, *Rename1, *Delete1, *SelectAll1, *NewFolder1, *Search2, *Extract2,
        *View2, *ViewWithTextEditor1, *Properties3;
    QAction *Rename2, *Delete2, *Extract1, *Search1, *Property1;
    QAction *UpOneLevel, *LoadBootImage1, *SaveBootImage1, *ClearBootImage1;
    QAction *MakeISOfromCDROM1 = nullptr, *BurnCDwithISO1 = nullptr;
    QAction* MultiBootItem = nullptr;
    QToolButton *SaveToolButton = nullptr, *ExploreToolButton = nullptr, *BootSaveToolButton = nullptr;
};

}  // namespace quarn
