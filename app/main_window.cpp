/*
 * Builds and runs the main image-editing window around one QuarnISOControl, starting with an empty
 * image. Every toolbar button mirrors an action, so each command is wired once, on its action, and
 * reached from menu, pop-up and button alike. A 500 ms timer keeps the size display and the
 * title's modified mark current, and leaves the image alone while a save runs. Closing asks the
 * save question, and the destructor detaches search windows and models from the image before
 * removing the run's work folder.
 */
#include "app/main_window.h"
#include "app/item_view.h"

#include "app/about_form.h"
#include "app/app_icons.h"
#include "app/models/iso_list_delegate.h"
#include "app/help_form.h"
#include "app/models/iso_list_model.h"
#include "app/models/iso_tree_model.h"
#include "app/settings.h"
#include "app/shell_icons.h"
#include "app/extract_form.h"
#include "app/file_view.h"
#include "app/floppy_page.h"
#include "app/image_properties_form.h"
#include "app/item_properties_form.h"
#include "app/ui_text.h"
#include "platform/fs.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

namespace quarn {

namespace {

// The layout's design sizes are for an 8-point font; the desktop's font is usually larger.
double DesignScale(const QWidget* w) { return std::max(1.0, w->fontMetrics().height() / 13.0); }
// The window starts a little larger than its design size: the desktop font needs the room.
constexpr double kStartSize = 1.2;

}  // namespace

TISOMakerForm::TISOMakerForm(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("ISOMakerForm"));
    QCoreApplication::setApplicationName(QStringLiteral("QuarnISO"));

    // Construction: an empty new image is current from the start.
    image_ = std::make_unique<QuarnISOControl>();
    // NewImage gives the control its empty tree before RebuildImageTree below fills the tree view
    // from it.
    image_->NewImage();

    // The order matters: menus and pop-ups add the actions made by BuildActions, and BuildToolBars
    // puts buttons on ToolBar3 and ToolBar2, which BuildPages creates, and reuses Tools actions
    // that BuildMenus creates.
    BuildActions();
    BuildMenus();
    BuildPages();
    BuildToolBars();
    SetUpDragAndDrop();
    BuildExplorerPane();

    // FormCreate.
    ApplyToForm(this);
    // The run's work folder; a window made after an earlier one removed it gets a new one.
    std::string work = QuarnISOControl::WorkDirectory();
    if (!IsDirectory(work)) work = CreateWorkFolder();
    // decodeName turns the local 8-bit path into a QString; the destructor turns it back with
    // encodeName before removing the folder.
    workDirectory_ = QFile::decodeName(QByteArray::fromStdString(work));
    // The CD image page, not the disk page, is shown at start.
    PageControl->setCurrentWidget(ISOPage);
    RebuildImageTree();
    // These read widgets made by BuildToolBars: BootImager and ToolBar3 for the boot indicator,
    // the capacity label and bar for the size display.
    SetBootIndicator(image_->HasBootImage());
    UpdateCapacityDisplay();
    LoadReopenList();
    BuildLanguageMenu();
    const QString stored = ReadLanguageSetting();
    // With no stored language name the built-in texts stay.
    if (!stored.isEmpty()) LoadLanguageByName(stored);
    // SetCaption also clears the modified mark, so the first timer tick adds '*' only if the image
    // is already modified.
    SetCaption(UiText(1, "Quarn ISO Maker - New image file"));

    RefreshTimer = new QTimer(this);
    RefreshTimer->setObjectName(QStringLiteral("RefreshTimer"));
    // Every 500 ms UpdateCapacityDisplay refreshes the size and adds the modified mark when
    // needed; it returns early while saving_ is set.
    RefreshTimer->setInterval(500);
    connect(RefreshTimer, &QTimer::timeout, this, &TISOMakerForm::UpdateCapacityDisplay);
    // The timer is a child of the window and goes with it.
    RefreshTimer->start();
    ISOListView->setFocus();

    const double scale = DesignScale(this);
    // Example: a font 13 pixels high gives scale 1 and a start size of 836 by 668 (697 and 557
    // times 1.2); a 19.5-pixel font gives scale 1.5 and 1254 by 1002. The scale never goes below
    // 1.
    QSize size(int(697 * scale * kStartSize), int(557 * scale * kStartSize));
    if (const QScreen* screen = QApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // The size is clamped to the screen's available area and the window is centred in it;
        // without a primary screen the size is used unclamped and the position is left alone.
        size = size.boundedTo(area.size());
        resize(size);
        move(area.center() - QPoint(size.width() / 2, size.height() / 2));
    } else {
        resize(size);
    }
    // Runs after the default size and position, so a stored layout replaces them.
    RestoreWindowLayout();
}

TISOMakerForm::~TISOMakerForm() {
    // FormDestroy: the recent list is stored, the work folder removed (never the temporary
    // folder itself, which serves when no folder of our own could be made).
    SaveWindowLayout();
    SaveReopenList();
    CloseSearchWindows();  // they refer to the image's nodes
    RemoveDragTempDirectories();
    // The models are child objects of the window and so outlive the members freed once this body
    // ends; clearing them here leaves them holding no folder of the image.
    treeModel_->Clear();
    listModel_->SetDirectory(nullptr);
    const std::string work = QFile::encodeName(workDirectory_).toStdString();
    // An empty path means there is no work folder to remove.
    if (!work.empty() && work != TempDirectory()) RemoveFolderTree(work);
}

// Each action is a child of the window, which owns and frees it; an empty hint sets no status tip.
QAction* TISOMakerForm::MakeAction(const char* objectName, const QString& caption, const QString& hint) {
    auto* a = new QAction(caption, this);
    a->setObjectName(QString::fromLatin1(objectName));
    if (!hint.isEmpty()) a->setStatusTip(hint);
    return a;
}

void TISOMakerForm::BuildActions() {
    New2 = MakeAction("New2", QStringLiteral("&New"), QStringLiteral("Create new image file"));
    New2->setShortcut(QKeySequence::New);
    New2->setIcon(ThemedIcon("document-new"));
    Open1 = MakeAction("Open1", QStringLiteral("&Open ..."), QStringLiteral("Open image file."));
    Open1->setShortcut(QKeySequence::Open);
    Open1->setIcon(ThemedIcon("document-open"));
    Save1 = MakeAction("Save1", QStringLiteral("&Save"), QStringLiteral("Save the current image file."));
    Save1->setShortcut(QKeySequence::Save);
    Save1->setIcon(ThemedIcon("document-save"));
    SaveAs1 = MakeAction("SaveAs1", QStringLiteral("Save &As ..."), QStringLiteral("Save as"));
    SaveAs1->setIcon(ThemedIcon("document-save-as"));
    Properties2 = MakeAction("Properties2", QStringLiteral("&Properties ..."), QStringLiteral("Properties of image file"));
    Properties2->setIcon(ThemedIcon("document-properties"));
    connect(Properties2, &QAction::triggered, this, [this] {
        // Image properties are refused while the floppy page is shown, and a false return from
        // RunImageProperties ends the command without touching the label.
        if (RefuseOnFloppyPage()) return;
        QString label;
        // A label that is empty or equal to the root's name causes no rename; otherwise the rename
        // goes through ISOTreeViewEdited, the same path as editing the root in the tree.
        if (!RunImageProperties(this, image_.get(), &label)) return;
        // The root takes the new volume label.
        if (!label.isEmpty() && label.toStdString() != image_->root->name) ISOTreeViewEdited(image_->root.get(), label);
    });
    Exit1 = MakeAction("Exit1", QStringLiteral("E&xit"), QString());
    Exit1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    Exit1->setIcon(ThemedIcon("application-exit"));
    connect(New2, &QAction::triggered, this, &TISOMakerForm::New2Click);
    connect(Open1, &QAction::triggered, this, &TISOMakerForm::Open1Click);
    connect(Save1, &QAction::triggered, this, &TISOMakerForm::Save1Click);
    connect(SaveAs1, &QAction::triggered, this, &TISOMakerForm::SaveAs1Click);
    // Exit only closes the window, so it passes through closeEvent and its save question.
    connect(Exit1, &QAction::triggered, this, &QWidget::close);

    Toolbar1 = MakeAction("Toolbar1", QStringLiteral("&Toolbar"), QString());
    Toolbar1->setCheckable(true);
    Toolbar1->setChecked(true);
    Explorer1 = MakeAction("Explorer1", QStringLiteral("File &Explorer"), QStringLiteral("Show or hide File Explorer"));
    Explorer1->setCheckable(true);
    Explorer1->setIcon(ThemedIcon("system-file-manager"));

    Help1 = MakeAction("Help1", QStringLiteral("&Help"), QString());
    Help1->setShortcut(QKeySequence::HelpContents);
    Help1->setIcon(ThemedIcon("help-contents"));
    OnlineHelp1 = MakeAction("OnlineHelp1", QStringLiteral("&Online Help"), QString());
    ProductSupport1 = MakeAction("ProductSupport1", QStringLiteral("Product &Support"), QString());
    QuarnISOHomePage1 = MakeAction("QuarnISOHomePage1", QStringLiteral("QuarnISO Home &Page"), QString());
    About2 = MakeAction("About2", QStringLiteral("&About"), QString());
    About2->setIcon(ThemedIcon("help-about"));
    Converter1 = MakeAction("DVDtoVCDAVIDivXConverter1", QStringLiteral("DVD to VCD AVI DivX Converter ..."), QString());
    connect(Help1, &QAction::triggered, this, &TISOMakerForm::OpenHelp);
    // Each web entry names a key of the settings file, and OpenWebAddress reads the address for
    // that key only when the entry is clicked.
    connect(OnlineHelp1, &QAction::triggered, this, [this] { OpenWebAddress(QStringLiteral("OnlineHelp")); });
    connect(QuarnISOHomePage1, &QAction::triggered, this, [this] { OpenWebAddress(QStringLiteral("HomePage")); });
    connect(ProductSupport1, &QAction::triggered, this, [this] { OpenWebAddress(QStringLiteral("Support")); });
    connect(Converter1, &QAction::triggered, this, [this] { OpenWebAddress(QStringLiteral("Converter")); });
    connect(About2, &QAction::triggered, this, &TISOMakerForm::ShowAbout);
    // Web entries stay hidden while the settings file names no address for them.
    OnlineHelp1->setVisible(!ReadWebAddress(QStringLiteral("OnlineHelp")).isEmpty());
    QuarnISOHomePage1->setVisible(!ReadWebAddress(QStringLiteral("HomePage")).isEmpty());
    ProductSupport1->setVisible(!ReadWebAddress(QStringLiteral("Support")).isEmpty());
    Converter1->setVisible(!ReadWebAddress(QStringLiteral("Converter")).isEmpty());

    // The list's pop-up entries.
    View2 = MakeAction("View2", QStringLiteral("&View"), QString());
    View2->setIcon(ThemedIcon("document-open"));
    ViewWithTextEditor1 = MakeAction("ViewwithNotepadexe1", QStringLiteral("View with &Text Editor"), QString());
    ViewWithTextEditor1->setIcon(ThemedIcon("accessories-text-editor"));
    connect(ViewWithTextEditor1, &QAction::triggered, this, [this] {
        const QModelIndex at = ISOListView->currentIndex();
        // Only the current index's row picks the node from the list model; with no current index
        // nothing is opened.
        if (at.isValid()) ViewImageFile(listModel_->Node(at.row()), workDirectory_, ViewMode::TextEditor);
    });
    AddFiles1 = MakeAction("AddFiles1", QStringLiteral("&Add Files ..."), QStringLiteral("Add Files"));
    AddFiles1->setIcon(ThemedIcon("list-add"));
    Adddirectory1 = MakeAction("Adddirectory1", QStringLiteral("Add &directory ..."), QStringLiteral("Add directory"));
    Adddirectory1->setIcon(ThemedIcon("folder-add"));
    NewFolder1 = MakeAction("NewFolder1", QStringLiteral("&New Folder"), QStringLiteral("New folder"));
    NewFolder1->setIcon(ThemedIcon("folder-new"));
    Rename1 = MakeAction("Rename1", QStringLiteral("&Rename"), QStringLiteral("Rename"));
    Rename1->setIcon(ThemedIcon("edit-rename"));
    Delete1 = MakeAction("Delete1", QStringLiteral("De&lete"), QStringLiteral("Delete the current selected files"));
    Delete1->setIcon(ThemedIcon("edit-delete"));
    SelectAll1 = MakeAction("SelectAll1", QStringLiteral("&Select All"), QString());
    SelectAll1->setIcon(ThemedIcon("edit-select-all"));
    Search2 = MakeAction("Search2", QStringLiteral("Searc&h ..."), QStringLiteral("Search files or directories in CD image file"));
    Search2->setIcon(ThemedIcon("edit-find"));
    connect(Search2, &QAction::triggered, this, &TISOMakerForm::Search2Click);
    Extract2 = MakeAction("Extract2", QStringLiteral("E&xtract ..."), QStringLiteral("Extract ..."));
    Extract2->setIcon(ThemedIcon("document-export"));
    connect(Extract2, &QAction::triggered, this, [this] {
        // Extracts the list's selected entries; the tree's Extract passes the current folder
        // instead.
        RunExtractCommand(this, image_.get(), SelectedListNodes(), false);
    });
    Properties3 = MakeAction("Properties3", QStringLiteral("&Properties ..."), QString());
    Properties3->setIcon(ThemedIcon("document-properties"));
    connect(Properties3, &QAction::triggered, this, [this] {
        // A modal properties form for the entries selected in the list.
        TISOFilePropForm form(this, SelectedListNodes());
        form.exec();
    });
    connect(View2, &QAction::triggered, this, [this] {
        const QModelIndex at = ISOListView->currentIndex();
        if (at.isValid()) OpenListEntry(at);
    });
    connect(AddFiles1, &QAction::triggered, this, &TISOMakerForm::AddFiles1Click);
    connect(Adddirectory1, &QAction::triggered, this, &TISOMakerForm::Adddirectory1Click);
    connect(NewFolder1, &QAction::triggered, this, &TISOMakerForm::NewFoldButtonClick);
    // Rename and Delete go to the slots that carry the names of their toolbar buttons, ToolButton8
    // and ToolButton7.
    connect(Rename1, &QAction::triggered, this, &TISOMakerForm::ToolButton8Click);
    connect(Delete1, &QAction::triggered, this, &TISOMakerForm::ToolButton7Click);
    connect(SelectAll1, &QAction::triggered, this, &TISOMakerForm::SelectAll1Click);

    // The tree's pop-up entries.
    Rename2 = MakeAction("Rename2", QStringLiteral("&Rename"), QString());
    Delete2 = MakeAction("Delete2", QStringLiteral("&Delete"), QString());
    Extract1 = MakeAction("Extract1", QStringLiteral("E&xtract ..."), QString());
    // The tree's entries reuse the list entries' icons, so both pop-ups show the same pictures.
    Rename2->setIcon(Rename1->icon());
    Delete2->setIcon(Delete1->icon());
    Extract1->setIcon(Extract2->icon());
    connect(Extract1, &QAction::triggered, this, [this] {
        std::vector<QuarnISONodeObject*> folder;
        // With no current folder the vector stays empty.
        if (currentDir_ != nullptr) folder.push_back(currentDir_);
        RunExtractCommand(this, image_.get(), folder, true);
    });
    Search1 = MakeAction("Search1", QStringLiteral("&Search ..."), QString());
    Search1->setIcon(Search2->icon());
    connect(Search1, &QAction::triggered, this, &TISOMakerForm::Search1Click);
    Property1 = MakeAction("Property1", QStringLiteral("&Properties"), QString());
    Property1->setIcon(Properties3->icon());
    connect(Property1, &QAction::triggered, this, [this] {
        QuarnISONodeTree* folder = treeModel_->Folder(ISOTreeView->currentIndex());
        // The folder under the tree's current index comes first; the current directory serves when
        // that index names no folder, and with neither the form gets no entries.
        if (folder == nullptr) folder = currentDir_;
        std::vector<QuarnISONodeObject*> entries;
        if (folder != nullptr) entries.push_back(folder);
        TISOFilePropForm form(this, entries);
        form.exec();
    });
    connect(Rename2, &QAction::triggered, this, &TISOMakerForm::Rename2Click);
    connect(Delete2, &QAction::triggered, this, &TISOMakerForm::Delete2Click);

    UpOneLevel = MakeAction("UpOneLevel1", QStringLiteral("Up one level"), QStringLiteral("Up one level"));
    UpOneLevel->setIcon(ThemedIcon("go-up"));
    connect(UpOneLevel, &QAction::triggered, this, [this] {
        // The root has no parent, so Up does nothing there, and nothing with no current folder
        // either.
        if (currentDir_ != nullptr && currentDir_->Parent() != nullptr) SelectTreeFolder(currentDir_->Parent());
    });
    LoadBootImage1 = MakeAction("LoadBootImage1", QStringLiteral("&Load Boot Image ..."), QStringLiteral("Load boot image ..."));
    LoadBootImage1->setIcon(ThemedIcon("quarniso-boot-load"));
    connect(LoadBootImage1, &QAction::triggered, this, &TISOMakerForm::LoadBootImage1Click);
    SaveBootImage1 = MakeAction("SaveBootImage1", QStringLiteral("&Save Boot Image ..."), QStringLiteral("Save Boot Information"));
    SaveBootImage1->setIcon(ThemedIcon("quarniso-boot-save"));
    connect(SaveBootImage1, &QAction::triggered, this, &TISOMakerForm::SaveBootImage1Click);
    ClearBootImage1 = MakeAction("ClearBootImage1", QStringLiteral("&Clear Boot Image"), QStringLiteral("Clear boot information"));
    ClearBootImage1->setIcon(ThemedIcon("edit-clear"));
    connect(ClearBootImage1, &QAction::triggered, this, &TISOMakerForm::ClearBootImage1Click);
}

// Runs after BuildActions, since most entries are actions made there; the Tools menu makes three
// actions of its own here, which BuildToolBars later puts on buttons.
void TISOMakerForm::BuildMenus() {
    menuBar()->setObjectName(QStringLiteral("MainMenu1"));
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("File1"));
    file->addAction(New2);
    file->addAction(Open1);
    file->addAction(Save1);
    file->addAction(SaveAs1);
    file->addSeparator();
    // Reopen starts as an empty submenu; Reopen1 keeps it for the entries added later.
    Reopen1 = file->addMenu(QStringLiteral("&Reopen"));
    Reopen1->setObjectName(QStringLiteral("Reopen1"));
    file->addSeparator();
    file->addAction(Properties2);
    file->addSeparator();
    file->addAction(Exit1);

    QMenu* tools = menuBar()->addMenu(QStringLiteral("&Tools"));
    tools->setObjectName(QStringLiteral("Tools1"));
    MakeISOfromCDROM1 = MakeAction("MakeISOfromCDROM1", QStringLiteral("&Make ISO from CDROM"), QString());
    MakeISOfromCDROM1->setIcon(ThemedIcon("drive-optical"));
    connect(MakeISOfromCDROM1, &QAction::triggered, this, &TISOMakerForm::MakeISOfromCDROM1Click);
    tools->addAction(MakeISOfromCDROM1);
    BurnCDwithISO1 = MakeAction("BurnCDwithISO1", QStringLiteral("&Burn CD with ISO ..."), QString());
    BurnCDwithISO1->setIcon(ThemedIcon("media-optical-burn"));
    connect(BurnCDwithISO1, &QAction::triggered, this, &TISOMakerForm::BurnCDwithISO1Click);
    tools->addAction(BurnCDwithISO1);
    tools->addSeparator();
    BuildConvertMenu(tools);
    tools->addSeparator();
    tools->addAction(LoadBootImage1);
    tools->addAction(SaveBootImage1);
    tools->addAction(ClearBootImage1);
    MultiBootItem = MakeAction("MultiBootItem", QStringLiteral("Make Multi-Boot Image"), QString());
    MultiBootItem->setIcon(ThemedIcon("quarniso-multiboot"));
    connect(MultiBootItem, &QAction::triggered, this, &TISOMakerForm::MultiBootItemClick);
    tools->addAction(MultiBootItem);
    tools->addSeparator();
    tools->addAction(Converter1);
    tools->addAction(BootImageFromDiskAction());
    BuildTestBootMenu(tools);

    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    view->setObjectName(QStringLiteral("View1"));
    view->addAction(Toolbar1);
    view->addAction(Explorer1);

    QMenu* about = menuBar()->addMenu(QStringLiteral("&About"));
    about->setObjectName(QStringLiteral("About1"));
    about->addAction(Help1);
    about->addAction(OnlineHelp1);
    about->addAction(ProductSupport1);
    about->addAction(QuarnISOHomePage1);
    about->addSeparator();
    about->addAction(About2);

    // Both pop-up menus are shown by ShowListPopup and ShowTreePopup, which BuildPages connects to
    // the views' context-menu requests.
    ISOViewPopupMenu = new QMenu(this);
    ISOViewPopupMenu->setObjectName(QStringLiteral("ISOViewPopupMenu"));
    ISOViewPopupMenu->addAction(View2);
    ISOViewPopupMenu->addAction(ViewWithTextEditor1);
    ISOViewPopupMenu->addSeparator();
    ISOViewPopupMenu->addAction(AddFiles1);
    ISOViewPopupMenu->addAction(Adddirectory1);
    ISOViewPopupMenu->addAction(NewFolder1);
    ISOViewPopupMenu->addAction(Rename1);
    ISOViewPopupMenu->addAction(Delete1);
    ISOViewPopupMenu->addAction(SelectAll1);
    ISOViewPopupMenu->addSeparator();
    ISOViewPopupMenu->addAction(Search2);
    ISOViewPopupMenu->addAction(Extract2);
    ISOViewPopupMenu->addAction(Properties3);

    ISOTreePopupMenu = new QMenu(this);
    ISOTreePopupMenu->setObjectName(QStringLiteral("ISOTreePopupMenu"));
    ISOTreePopupMenu->addAction(Rename2);
    ISOTreePopupMenu->addAction(Delete2);
    ISOTreePopupMenu->addSeparator();
    ISOTreePopupMenu->addAction(Extract1);
    ISOTreePopupMenu->addAction(Search1);
    ISOTreePopupMenu->addAction(Property1);

    // The file dialogs are components of the window, so that the language texts reach them.
    const QString all = QStringLiteral("All Files (*)");
    ISOOpenDialog = new QFileDialog(this);
    ISOOpenDialog->setObjectName(QStringLiteral("ISOOpenDialog"));
    ISOOpenDialog->setFileMode(QFileDialog::ExistingFile);
    ISOOpenDialog->setAcceptMode(QFileDialog::AcceptOpen);
    // The first filter is the one selected when the dialog opens, so CD image types come first;
    // .ima appears under both the CD and the disk filters.
    ISOOpenDialog->setNameFilters({QStringLiteral(
        "ISO Files (*.iso *.bin *.img *.nrg *.cif *.ccd *.vcd *.fcd *.mdf *.bwt *.mds *.tao *.dao *.cdi *.lcd "
        "*.vaporcd *.vc4 *.ncd *.gcd *.gi *.p01 *.md1 *.xa *.c2d *.pdi *.ima *.raw *.cdr *.iso9660)"),
                                   QStringLiteral("Disk Image files (*.flp *.ima *.bif *.wbt)"), all});
    // A typed name without a suffix gets .iso added.
    ISOOpenDialog->setDefaultSuffix(QStringLiteral("iso"));
    ISOSaveDialog = new QFileDialog(this);
    ISOSaveDialog->setObjectName(QStringLiteral("ISOSaveDialog"));
    ISOSaveDialog->setAcceptMode(QFileDialog::AcceptSave);
    ISOSaveDialog->setFileMode(QFileDialog::AnyFile);
    ISOSaveDialog->setWindowTitle(QStringLiteral("Save ISO File"));
    ISOSaveDialog->setNameFilters({QStringLiteral("ISO File (*.iso)")});
    ISOSaveDialog->setDefaultSuffix(QStringLiteral("iso"));
    AddFileOpenDialog = new QFileDialog(this);
    AddFileOpenDialog->setObjectName(QStringLiteral("AddFileOpenDialog"));
    AddFileOpenDialog->setFileMode(QFileDialog::ExistingFiles);
    AddFileOpenDialog->setNameFilters({all});
    AddFileOpenDialog->setWindowTitle(QStringLiteral("Add Files"));
    ISOOpenDialog->setWindowTitle(QStringLiteral("Open"));
    for (QFileDialog* d : {ISOOpenDialog, ISOSaveDialog, AddFileOpenDialog}) {
        // Qt's own dialog: the same on every desktop, and reachable by tests and key drivers.
        d->setOption(QFileDialog::DontUseNativeDialog, true);
        // Case-insensitive patterns: *.ISO is found by *.iso.
        d->setFilter(d->filter() & ~QDir::CaseSensitive);
    }
}

// Makes a plain button that mirrors an action: the icon is copied once, the enabled state follows
// enabledChanged, and a click triggers the action. The checked state is not followed.
QToolButton* TISOMakerForm::MakeToolButton(QToolBar* bar, const char* objectName, const QString& hint, QAction* command) {
    auto* b = new QToolButton(bar);
    b->setObjectName(QString::fromLatin1(objectName));
    b->setIcon(command->icon());
    b->setToolTip(hint);
    b->setStatusTip(hint);
    b->setAccessibleName(hint);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus);  // like every toolbar: keys stay with the views
    b->setEnabled(command->isEnabled());
    connect(command, &QAction::enabledChanged, b, &QWidget::setEnabled);
    connect(b, &QToolButton::clicked, command, &QAction::trigger);
    bar->addWidget(b);
    return b;
}

void TISOMakerForm::BuildToolBars() {
    ISOToolBar = addToolBar(QStringLiteral("Toolbar"));
    ISOToolBar->setObjectName(QStringLiteral("ISOToolBar"));
    ISOToolBar->setMovable(false);
    MakeToolButton(ISOToolBar, "ToolButton2", QStringLiteral("Create new image file"), New2);
    MakeToolButton(ISOToolBar, "ToolButton1", QStringLiteral("Open image file."), Open1);
    SaveToolButton = MakeToolButton(ISOToolBar, "SaveToolButton", QStringLiteral("Save the current image file."), Save1);
    MakeToolButton(ISOToolBar, "ToolButton26", QStringLiteral("Save as"), SaveAs1);
    ISOToolBar->addSeparator();
    MakeToolButton(ISOToolBar, "ToolButton35", QStringLiteral("Properties of image file"), Properties2);
    MakeToolButton(ISOToolBar, "ToolButton33", QStringLiteral("Burn CD with ISO ..."), BurnCDwithISO1);
    MakeToolButton(ISOToolBar, "ToolButton30", QStringLiteral("Make CD image file from CDROM."), MakeISOfromCDROM1);
    MakeToolButton(ISOToolBar, "ToolButton32", QStringLiteral("Make boot image file from floppy disk.."),
                   BootImageFromDiskAction());
    ISOToolBar->addSeparator();
    ExploreToolButton = MakeToolButton(ISOToolBar, "ExploreToolButton", QStringLiteral("Show or hide File Explorer"), Explorer1);
    // Its checked state is set together with Explorer1's by SetExplorerVisible, since
    // MakeToolButton does not follow checked states.
    ExploreToolButton->setCheckable(true);
    ISOToolBar->addSeparator();
    CapabilityLabel = new QLabel(ISOToolBar);
    CapabilityLabel->setObjectName(QStringLiteral("CapabilityLabel"));
    // A minimum width of 89 design units, scaled by the font like the rest of the layout.
    CapabilityLabel->setMinimumWidth(int(89 * DesignScale(this)));
    ISOToolBar->addWidget(CapabilityLabel);
    CapabilityProgressBar = new QProgressBar(ISOToolBar);
    CapabilityProgressBar->setObjectName(QStringLiteral("CapabilityProgressBar"));
    // The range is in sectors, the same unit as nextFreeSector; UpdateCapacityDisplay caps its
    // value at 360000 to stay inside it.
    CapabilityProgressBar->setRange(0, 360000);
    CapabilityProgressBar->setTextVisible(false);
    CapabilityProgressBar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QPalette pal = CapabilityProgressBar->palette();
    pal.setColor(QPalette::Highlight, QColor(87, 165, 251));
    CapabilityProgressBar->setPalette(pal);
    ISOToolBar->addWidget(CapabilityProgressBar);
    fcLabel1 = new QLabel(ISOToolBar);
    fcLabel1->setObjectName(QStringLiteral("fcLabel1"));
    fcLabel1->setContentsMargins(6, 0, 6, 0);
    // The CD page's limit: the label's own caption, so that the language text replaces it.
    fcLabel1->setText(QStringLiteral("Max. 700M (10G for DVD)"));
    ISOToolBar->addWidget(fcLabel1);
    // The View menu's Toolbar entry shows and hides only this main toolbar, not the panels'
    // toolbars.
    connect(Toolbar1, &QAction::toggled, ISOToolBar, &QWidget::setVisible);

    // ToolBar3 and ToolBar2 were made by BuildPages as the panels' toolbars; the left one takes
    // the boot and search buttons, the right one the list commands.
    MakeToolButton(ToolBar3, "ToolButton5", QStringLiteral("Load boot image ..."), LoadBootImage1);
    MakeToolButton(ToolBar3, "MultiBootBtn", QStringLiteral("Make Multi-Boot CD/DVD Image"), MultiBootItem);
    MakeToolButton(ToolBar3, "ToolButton6", QStringLiteral("Clear boot information"), ClearBootImage1);
    // This button follows SaveBootImage1's enabled state, which SetBootIndicator sets.
    BootSaveToolButton = MakeToolButton(ToolBar3, "BootSaveToolButton", QStringLiteral("Save Boot Information"), SaveBootImage1);
    BootImager = new QLabel(ToolBar3);
    BootImager->setObjectName(QStringLiteral("BootImager"));
    BootImager->setContentsMargins(6, 0, 6, 0);
    ToolBar3->addWidget(BootImager);
    MakeToolButton(ToolBar3, "ToolButton37", QStringLiteral("Search files or directories in CD image file"), Search1);

    MakeToolButton(ToolBar2, "ISOUpButton", QStringLiteral("Up one level"), UpOneLevel);
    MakeToolButton(ToolBar2, "ToolButton4", QStringLiteral("Add Files"), AddFiles1);
    MakeToolButton(ToolBar2, "ToolButton28", QStringLiteral("Add directory"), Adddirectory1);
    MakeToolButton(ToolBar2, "NewFoldButton", QStringLiteral("New folder"), NewFolder1);
    MakeToolButton(ToolBar2, "ToolButton7", QStringLiteral("Delete the current selected files"), Delete1);
    MakeToolButton(ToolBar2, "ToolButton8", QStringLiteral("Rename"), Rename1);
    MakeToolButton(ToolBar2, "ToolButton11", QStringLiteral("Extract ..."), Extract2);
    MakeToolButton(ToolBar2, "ToolButton38", QStringLiteral("Search files or directories in CD image file"), Search2);
}

void TISOMakerForm::BuildPages() {
    const double scale = DesignScale(this);
    PageControl = new QStackedWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl1"));

    ISOPage = new QWidget(PageControl);
    ISOPage->setObjectName(QStringLiteral("ISOTabSheet"));
    ISOSplitter = new QSplitter(Qt::Horizontal, ISOPage);
    ISOSplitter->setObjectName(QStringLiteral("Splitter1"));
    // Builds one splitter panel: a toolbar with 16-pixel icons above a view that takes all extra
    // height. The new toolbar and view are written back through the reference parameters.
    auto panel = [&](QToolBar*& bar, const char* barName, ISOItemView*& view, const char* viewName) {
        auto* w = new QWidget(ISOSplitter);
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
    QWidget* left = panel(ToolBar3, "ToolBar3", ISOTreeView, "ISOTreeView");
    QWidget* right = panel(ToolBar2, "ToolBar2", ISOListView, "ISOListView");
    ISOSplitter->addWidget(left);
    ISOSplitter->addWidget(right);
    // Extra width goes to the list; the start widths are the design widths 241 and 456 scaled by
    // the font.
    ISOSplitter->setStretchFactor(1, 1);
    ISOSplitter->setSizes({int(241 * scale), int(456 * scale)});
    auto* pageLayout = new QVBoxLayout(ISOPage);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->addWidget(ISOSplitter);

    treeModel_ = new ISOTreeModel(this);
    // In-place edits in either view are handed to the window's rename methods through the models'
    // renameHandler.
    treeModel_->renameHandler = [this](QuarnISONodeTree* f, const QString& t) { return ISOTreeViewEdited(f, t); };
    ISOTreeView->setModel(treeModel_);
    ISOTreeView->setHeaderHidden(true);
    // No click or key starts an edit by itself; edits start only from code.
    ISOTreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ISOTreeView->setContextMenuPolicy(Qt::CustomContextMenu);
    // Both views' events pass through the window's eventFilter first.
    ISOTreeView->installEventFilter(this);
    connect(ISOTreeView, &QWidget::customContextMenuRequested, this, &TISOMakerForm::ShowTreePopup);
    connect(ISOTreeView->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &TISOMakerForm::TreeSelectionChanged);

    listModel_ = new ISOListModel(this);
    listModel_->renameHandler = [this](QuarnISONodeObject* n, const QString& t) { return ISOListViewEdited(n, t); };
    ISOListView->setModel(listModel_);
    ISOListView->setRootIsDecorated(false);
    ISOListView->setItemsExpandable(false);
    ISOListView->setUniformRowHeights(true);  // a folder of 100,000 entries scrolls without measuring rows
    ISOListView->setItemDelegate(new ISOListDelegate(ISOListView));  // cells painted without laying out texts
    ISOListView->setAllColumnsShowFocus(true);
    // Several entries can be selected at once, and Extract and Properties take them all through
    // SelectedListNodes.
    ISOListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ISOListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ISOListView->setContextMenuPolicy(Qt::CustomContextMenu);
    ISOListView->installEventFilter(this);
    QHeaderView* header = ISOListView->header();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setStretchLastSection(false);
    const int widths[] = {145, 115, 135, 150};
    // widths must hold at least kColumnCount entries; each design width is scaled like the rest of
    // the layout.
    for (int c = 0; c < ISOListModel::kColumnCount; ++c) header->resizeSection(c, int(widths[c] * scale));
    connect(header, &QHeaderView::sectionClicked, this, &TISOMakerForm::ListHeaderClick);
    connect(ISOListView, &QWidget::customContextMenuRequested, this, &TISOMakerForm::ShowListPopup);
    // A double click does what the View entry does: OpenListEntry on that index.
    connect(ISOListView, &QAbstractItemView::doubleClicked, this, &TISOMakerForm::OpenListEntry);
    connect(ISOListView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TISOMakerForm::ISOListViewChange);
    // A model reset clears the selection without emitting selectionChanged, so the reset is
    // connected as well.
    connect(listModel_, &QAbstractItemModel::modelReset, this, &TISOMakerForm::ISOListViewChange);

    DIPage = new QWidget(PageControl);
    DIPage->setObjectName(QStringLiteral("DITabSheet"));
    // BuildDiskPage fills DIPage; the stack then holds the CD page at index 0 and the disk page at
    // index 1.
    BuildDiskPage();
    PageControl->addWidget(ISOPage);
    PageControl->addWidget(DIPage);

    // The explorer pane below the pages; its content comes with the explorer pane.
    WEViewerGroup = new QWidget(this);
    WEViewerGroup->setObjectName(QStringLiteral("WEViewerGroup"));
    // The pages sit above the explorer pane, and only the pages stretch.
    MainSplitter = new QSplitter(Qt::Vertical, this);
    MainSplitter->setObjectName(QStringLiteral("Splitter2"));
    MainSplitter->addWidget(PageControl);
    MainSplitter->addWidget(WEViewerGroup);
    MainSplitter->setStretchFactor(0, 1);
    // Hidden until SetExplorerVisible shows it.
    WEViewerGroup->hide();
    setCentralWidget(MainSplitter);

    statusBar()->setObjectName(QStringLiteral("ISOStatusBar"));
    statusSelection_ = new QLabel(this);
    statusSelection_->setObjectName(QStringLiteral("StatusPanel1"));
    statusSelection_->setMinimumWidth(int(150 * scale));
    statusDirectory_ = new QLabel(this);
    statusDirectory_->setObjectName(QStringLiteral("StatusPanel2"));
    statusDirectory_->setMinimumWidth(int(50 * scale));
    // Permanent widgets sit at the right of the status bar and are not covered by status tips.
    statusBar()->addPermanentWidget(statusSelection_);
    statusBar()->addPermanentWidget(statusDirectory_);
}

void TISOMakerForm::SetCaption(const QString& caption) {
    // captionBase_ keeps the title without the modified mark; clearing modifiedMarkShown_ lets
    // UpdateCapacityDisplay add '*' again for this caption.
    captionBase_ = caption;
    modifiedMarkShown_ = false;
    setWindowTitle(caption);
}

void TISOMakerForm::UpdateCapacityDisplay() {
    // While a save runs on another thread the window does not read the image.
    if (FloppyPageActive()) {
        // On the disk page its own display is updated instead, even while saving_ is set.
        DIPageGroup->UpdateCapacityDisplay();
        return;
    }
    if (saving_ || image_ == nullptr) return;
    // Example: 1000 sectors of 2048 bytes make 2,048,000 bytes, shown as 1M after the integer
    // division by 1,048,576.
    const uint64_t bytes = uint64_t(image_->nextFreeSector) * image_->sectorSize;
    CapabilityLabel->setText(UiText(3, "Total Size: %dM").replace(QStringLiteral("%d"), QString::number(bytes / 1048576)));
    // Capped so that the value stays inside the bar's range and fits an int.
    CapabilityProgressBar->setValue(int(std::min<uint32_t>(image_->nextFreeSector, 360000)));
    // The mark is added once per caption and never taken off here; only SetCaption clears it.
    if (image_->modified != 0 && !modifiedMarkShown_) {
        setWindowTitle(windowTitle() + QStringLiteral("*"));
        modifiedMarkShown_ = true;
    }
}

void TISOMakerForm::SetBootIndicator(bool bootable) {
    // The disc with the bootable emblem, or greyed for an image that is not bootable.
    BootImager->setPixmap(BootIndicatorPicture(bootable, ToolBar3->iconSize().height()));
    // The tooltip doubles as the accessible name, so both tell the same boot state.
    BootImager->setToolTip(bootable ? QStringLiteral("Bootable") : QStringLiteral("Not bootable"));
    BootImager->setAccessibleName(BootImager->toolTip());
    // The boot image can be saved only from a bootable image (the menu entry and its button).
    SaveBootImage1->setEnabled(bootable);
}

// Keeps the pane, the menu entry and the button in step, since the button does not follow the
// action's checked state by itself.
void TISOMakerForm::SetExplorerVisible(bool visible) {
    WEViewerGroup->setVisible(visible);
    Explorer1->setChecked(visible);
    ExploreToolButton->setChecked(visible);
}

void TISOMakerForm::OpenHelp() {
    // The manual inside the program (help_form.h); one help window, brought to the front.
    if (auto* open = findChild<THelpForm*>()) {
        open->show();
        open->raise();
        open->activateWindow();
        return;
    }
    const QString folder = ManualFolder();
    if (folder.isEmpty()) {
        ShowErrorText(QStringLiteral("The manual (desktop.md) was not found beside the program."));
        return;
    }
    auto* help = new THelpForm(this, folder);
    help->setAttribute(Qt::WA_DeleteOnClose);
    help->show();
}

void TISOMakerForm::OpenWebAddress(const QString& key) {
    QString address = ReadWebAddress(key);
    if (address.isEmpty()) return;
    // A Support value without ':' is taken as a mail address and turned into a mailto link with a
    // fixed subject; every other value is opened as given.
    if (key == QLatin1String("Support") && !address.contains(u':'))
        address = QStringLiteral("mailto:") + address + QStringLiteral("?subject=I%20need%20help%20for%20QuarnISO!!!");
    QDesktopServices::openUrl(QUrl(address));
}

void TISOMakerForm::ShowAbout() {
    TAboutForm about(this);
    about.exec();
}

void TISOMakerForm::ShowError(Status status) { ShowErrorText(UiStatusText(status)); }

void TISOMakerForm::ShowErrorText(const QString& text) {
    // A modal box over the window; the call returns once the user has closed it.
    QMessageBox::critical(this, UiText(2, "ERROR"), text, QMessageBox::Ok);
}

void TISOMakerForm::closeEvent(QCloseEvent* event) {
    // FormCloseQuery: closing is allowed unless the save question is cancelled.
    if (QuerySaveImage() == QMessageBox::Cancel) {
        event->ignore();
        return;
    }
    event->accept();
}

}  // namespace quarn
