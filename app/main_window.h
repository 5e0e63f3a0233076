// The main window (TISOMakerForm): owns the image being edited and hosts every command. Its
// start-up, layout, capacity display, recent list, settings and menus live in main_window*.cpp:
//   main_window.cpp          construction, layout, menus, capacity display, View and About menus
//   main_window_image.cpp    installing, opening and saving images, recent list, language menu
//   main_window_browser.cpp  the folder tree and the entry list (showing, sorting, navigation)
//   main_window_edit.cpp     the editing commands (add, new folder, rename, delete, select all)
#pragma once
#include "engine/iso_control.h"
#include "engine/iso_node.h"

#include <QMainWindow>
#include <QMessageBox>
#include <QStringList>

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
namespace quarn { class ISOItemView; }

namespace quarn {

class ISOListModel;
class ISOTreeModel;

class TISOMakerForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TISOMakerForm(QWidget* parent = nullptr);
    ~TISOMakerForm() override;

    // ---- start-up and images -------------------------------------------------------------
    // The command line after the program name: "/cdburner" (or "--cdburner"), or an image path.
    // Returns false when the program should end (the burn switch).
    bool HandleCommandLine(const QStringList& args);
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
    bool LoadLanguageByName(const QString& name);
    void LanguageItemClick(QAction* item);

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
    void Later(QAction* action);  // an entry whose window comes with a later issue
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

    std::unique_ptr<QuarnISOControl> image_;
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
    QMenu* LanguageMenu = nullptr;
    QMenu* ISOViewPopupMenu = nullptr;
    QMenu* ISOTreePopupMenu = nullptr;
    QFileDialog* ISOOpenDialog = nullptr;
    QFileDialog* ISOSaveDialog = nullptr;
    QFileDialog* AddFileOpenDialog = nullptr;
    QActionGroup* languageGroup_ = nullptr;
    std::vector<std::pair<int, QAction*>> languageItems_;  // table row, menu item

    // Commands (menu entries and pop-up entries).
    QAction *New2, *Open1, *Save1, *SaveAs1, *Properties2, *Exit1;
    QAction *Toolbar1, *Explorer1;
    QAction *Help1, *OnlineHelp1, *ProductSupport1, *QuarnISOHomePage1, *About2, *Converter1;
    QAction *AddFiles1, *Adddirectory1, *Rename1, *Delete1, *SelectAll1, *NewFolder1, *Search2, *Extract2,
        *View2, *ViewWithTextEditor1, *Properties3;
    QAction *Rename2, *Delete2, *Extract1, *Search1, *Property1;
    QAction *UpOneLevel, *LoadBootImage1, *SaveBootImage1, *ClearBootImage1;
    QToolButton *SaveToolButton = nullptr, *ExploreToolButton = nullptr, *BootSaveToolButton = nullptr;
};

}  // namespace quarn
